// A small library for the dynamic-library tests.
extern "C" __attribute__((visibility("default"))) int tlx_testlib_answer() { return 42; }
