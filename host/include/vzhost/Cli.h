// The command line of vzhost (see README.md, "The stand-in host").
#pragma once

#include <string>

namespace vzhost {

// Runs vzhost with these arguments; returns the exit code.
int RunCli(int argc, char** argv);

// The checks RunCli makes before it loads anything, for a caller that only
// wants to know whether input would be taken: true, or false with the usage
// error ("" for a request of the help text). A script command's file is not
// opened here.
bool CheckCommandLine(int argc, char** argv, std::string& error);
// Script text as a script file holds it; the error names the first bad line.
bool CheckScriptText(const std::string& text, std::string& error);

}  // namespace vzhost
