// The command line of vzhost (see README.md, "The stand-in host").
#pragma once

namespace vzhost {

// Runs vzhost with these arguments; returns the exit code.
int RunCli(int argc, char** argv);

}  // namespace vzhost
