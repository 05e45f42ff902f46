/*
 * Runs the checker on the standard streams; its result is the exit status.
 */
#include "zandu_check.h"

int main(int argc, char** argv) { return ZndcRun(argc, argv, stdin, stdout); }
