// zandu.check: judges the DISPLAY report of zandu read from a stream and
// turns it into an exit status (0-255), writing at most one verdict line.
#pragma once

#include <stdio.h>

// The whole program: argv as main gets it, the report on In, verdicts to Out.
int ZndcRun(int argc, char** argv, FILE* In, FILE* Out);
