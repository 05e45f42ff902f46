// The front's library exports its seven symbols and nothing else of the front.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Lists what the built plug-in exports by running nm on it, then checks that the fixed entry names
// are there and that no symbol carries the front's namespace; it also loads the library to check
// its version text.
std::set<std::string> definedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, out)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Each nm line ends in the symbol's name, so the text after the last blank is the name.
    const size_t blank = text.rfind(' ');
    if (blank != std::string::npos) names.insert(text.substr(blank + 1));
  }
  pclose(out);
  return names;
}

TEST(FrontExports, SevenEntriesAndNothingElseOfTheFront) {
  const std::set<std::string> names = definedDynamicSymbols(FRONT_PLUGIN);
  // An empty set means nm gave nothing, and the loop over unwanted names would then pass without
  // checking.
  ASSERT_FALSE(names.empty());
  for (const char* name : {"createInterface", "releaseInterface", "stopInterface", "VersionInfo",
                           "TLX_MODULE_INFO_ZendrixRivlibFSA", "myHeapCheck", "myDummyHeapFunc"})
    EXPECT_EQ(names.count(name), 1u) << name;
  for (const std::string& n : names) EXPECT_EQ(n.find("NAMESPACE_ZendrixRivlibFSA"), std::string::npos) << n;

  void* library = dlopen(FRONT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto* version = static_cast<const char*>(dlsym(library, "VersionInfo"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "$Header: @(#) ZendrixRivlibFSA.so P2.3.19 F2.3.19 $");
  EXPECT_NE(dlsym(library, "createInterface"), nullptr);
  dlclose(library);
}

}  // namespace
