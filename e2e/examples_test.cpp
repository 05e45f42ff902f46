// The README's example sessions (e2e/examples/*.vzs), each run the way its
// first line says, so that the README cannot show a session that no longer
// works: every command must answer 0.
#include <glob.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"

namespace {

using nlohmann::json;

// glob returns its matches sorted by name, and OneSessionPerFamily compares the list in that
// order. No match or a failed glob gives an empty list.
std::vector<std::string> Examples() {
  std::vector<std::string> files;
  glob_t g{};
  if (glob((vztest::SourceDir() + "/e2e/examples/*.vzs").c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) files.push_back(g.gl_pathv[i]);
  globfree(&g);
  return files;
}

// "/src/e2e/examples/qs9.vzs" gives "qs9". The result also names the parameterized test, so it
// must be unique and hold no dots or slashes.
std::string Stem(const std::string& path) {
  const std::string base = path.substr(path.rfind('/') + 1);
  return base.substr(0, base.find('.'));
}

class ReadmeExample : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadmeExample, EveryCommandSucceeds) {
  std::ifstream in(GetParam());
  std::string line, run;
  size_t commands = 0;
  while (std::getline(in, line)) {
    // Only the first such line is taken, and 17 is the length of "build/bin/vzhost ". A later one
    // starts with '#', so it isn't counted as a command either.
    if (line.compare(0, 2, "# ") == 0 && line.find("build/bin/vzhost ") != std::string::npos && run.empty())
      run = line.substr(line.find("build/bin/vzhost ") + 17);
    else if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] != '#')
      ++commands;
  }
  // "# build/bin/vzhost ARGS script e2e/examples/NAME.vzs": the arguments as
  // written from the source folder, with build/ the build folder.
  ASSERT_FALSE(run.empty()) << GetParam() << " names no command line";
  std::istringstream words(run);
  std::vector<std::string> args{"--json"};
  std::string scriptPath;
  for (std::string w; words >> w;) {
    if (w == "script") {
      words >> scriptPath;
      break;
    }
    // Dropping five characters keeps the slash: "build/lib" becomes BuildDir() + "/lib".
    if (w.compare(0, 6, "build/") == 0) w = vztest::BuildDir() + w.substr(5);
    args.push_back(w);
  }
  ASSERT_EQ(vztest::SourceDir() + "/" + scriptPath, GetParam()) << "the line runs another file";
  args.push_back("script");
  args.push_back(GetParam());
  vztest::RunOptions options;
  options.unset.push_back("VZ_PI_CONFIG_DIR");
  options.unset.push_back("VZ_SCENARIO_DIR");
  vztest::RunResult r = vztest::RunVzhost(args, options);
  EXPECT_TRUE(r.Exited(0)) << r;
  // With exceptions off, bad output gives a discarded value, so the assertion below can print the
  // whole run.
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r;
  ASSERT_EQ(doc["plugins"].size(), 1u) << r;
  const json& results = doc["plugins"][0]["results"];
  // Without this count, a session that stopped early with only successes would pass the loop
  // below.
  ASSERT_EQ(results.size(), commands) << r;
  for (const json& s : results) EXPECT_EQ(s["result"]["code"], 0) << s.dump();
}

// An empty or incomplete folder would just give ReadmeExample fewer cases, so the expected names
// are spelled out here.
TEST(ReadmeExamples, OneSessionPerFamily) {
  std::vector<std::string> names;
  for (const std::string& f : Examples()) names.push_back(Stem(f));
  EXPECT_EQ(names, (std::vector<std::string>{"fsa", "qs9", "qt7", "tevo", "vorm"}));
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReadmeExample, ::testing::ValuesIn(Examples()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return Stem(p.param); });

}  // namespace
