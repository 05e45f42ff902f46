/*
 * Hands the command line to ZanduMain and returns its result as the exit status.
 */
#include "zandu.h"

int main(int argc, char** argv) { return ZanduMain(argc, argv); }
