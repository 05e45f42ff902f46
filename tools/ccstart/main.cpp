/*
 * Program entry point that passes its arguments to CcstartMain and returns its status.
 */
#include "ccstart.h"

int main(int argc, char** argv) { return CcstartMain(argc, argv); }
