/*
 * Derives the program, library and test folders from BuildDir(), so one environment override moves
 * them together; an empty override counts as unset.
 */
#include "vztest/paths.h"

#include <cstdlib>

namespace vztest {

std::string BuildDir() {
  const char* env = std::getenv("VZTEST_BUILD_DIR");
  return env && *env ? env : VZTEST_BUILD_DIR;
}

std::string SourceDir() { return VZTEST_SOURCE_DIR; }
std::string BinDir() { return BuildDir() + "/bin"; }
std::string LibDir() { return BuildDir() + "/lib"; }
std::string TestsDir() { return BuildDir() + "/tests"; }
std::string VzhostPath() { return BinDir() + "/vzhost"; }

}  // namespace vztest
