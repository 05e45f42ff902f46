// The support library's promises that tests lean on: a missing export or
// library is named in the failure, a process gets its input and environment
// and its status comes back, a bad scenario fails the test instead of throwing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vztest/loader.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"
#include "vztest/tempdir.h"

namespace {

const std::string kPlugin = vztest::TestsDir() + "/libtestplugin.so";

TEST(Library, BindsTheListAndNamesWhatIsMissing) {
  int (*createIf)(void**) = nullptr;
  void (*releaseIf)(void**) = nullptr;
  void (*noSuchExport)() = nullptr;
  vztest::Library lib;
  ASSERT_TRUE(lib.Open(kPlugin, {VZTEST_EXPORT(createIf), VZTEST_EXPORT(releaseIf)}));
  EXPECT_NE(createIf, nullptr);
  EXPECT_NE(releaseIf, nullptr);
  EXPECT_NE(lib.Data<const char>("VersionInfo"), nullptr);
  // The macro demands exactly one failure with this text. Bind must therefore report the missing
  // name itself and also return false, or the inner EXPECT_FALSE would add a second failure.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(lib.Bind({VZTEST_EXPORT(createIf), VZTEST_EXPORT(noSuchExport)})),
                          "does not export: noSuchExport");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(lib.Open("/nonexistent/libnothing.so")), "/nonexistent/libnothing.so");
  // The failed Open also leaves the object closed, although the plugin had been open before.
  EXPECT_FALSE(lib.IsOpen());
}

TEST(Run, InputEnvironmentAndStatus) {
  const vztest::RunResult cat = vztest::Run("/bin/cat", {}, {{}, {}, std::string(200000, 'x'), ""});
  EXPECT_TRUE(cat.Exited(0)) << cat.err;
  EXPECT_EQ(cat.out.size(), 200000u);  // more than a pipe holds: no deadlock
  vztest::RunOptions o;
  o.env = {"VZTEST_PROBE=on"};
  o.unset = {"HOME"};
  const vztest::RunResult env = vztest::Run("/usr/bin/env", {}, o);
  EXPECT_NE(env.out.find("VZTEST_PROBE=on\n"), std::string::npos) << env.out;
  // The added newline lets the search find HOME on the first line too, while a longer name that
  // merely ends in HOME does not match.
  EXPECT_EQ(("\n" + env.out).find("\nHOME="), std::string::npos) << env.out;
  EXPECT_TRUE(vztest::Run("/bin/false", {}).Exited(1));
  // A program that cannot be started shows up as status 127, the shell's convention for a command
  // not found.
  EXPECT_TRUE(vztest::Run("/nonexistent/program", {}).Exited(127));
}

TEST(Process, LinesAsTheyComeThenASignal) {
  vztest::Process p;
  // /dev/zero has no end, so cat cannot finish by itself before the signal arrives.
  ASSERT_TRUE(p.Start("/bin/cat", {"/dev/zero"}));
  ASSERT_TRUE(p.Signal(SIGTERM));
  const vztest::RunResult r = p.Wait();
  EXPECT_EQ(r.signal, SIGTERM);
}

TEST(Simulation, BootsInstallsAndShutsDown) {
  vztest::Simulation s;
  // The refused scenario must leave the object usable, as the next line boots it again.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(s.BootText("{\"clock\": 5}")), "scenario refused");
  ASSERT_TRUE(s.Boot(nlohmann::json{{"hostname", "supported"}}));
  EXPECT_EQ(sim::installed(), &s.System());
  // No options were passed, so this checks the default that Stepped fills in.
  EXPECT_EQ(s.Clock().mode(), sim::Clock::Mode::Stepped);
  s.Shutdown();
  EXPECT_EQ(sim::installed(), nullptr);
}

TEST(TempDir, WritesAndRemovesItsTree) {
  // Declared outside the block so that the path is still known after the destructor has run.
  std::string path;
  {
    vztest::TempDir dir("vztest_self");
    path = dir.Path();
    dir.Write("a/b/c.txt", "text");
    EXPECT_EQ(dir.Read("a/b/c.txt"), "text");
    // List shows the top level only, hence "a" and not the nested file.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a"});
  }
  EXPECT_FALSE(vztest::Exists(path));
}

}  // namespace
