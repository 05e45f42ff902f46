// Where the tree's pieces are: the build folder (programs in bin/, shared
// libraries in lib/, test programs and test plug-ins in tests/) and the
// source folder. VZTEST_BUILD_DIR in the environment overrides the build
// folder the library was configured with.
#pragma once

#include <string>

namespace vztest {

std::string BuildDir();
std::string SourceDir();
std::string BinDir();    // BuildDir()/bin
std::string LibDir();    // BuildDir()/lib
std::string TestsDir();  // BuildDir()/tests
// BinDir()/vzhost
std::string VzhostPath();

}  // namespace vztest
