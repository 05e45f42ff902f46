// Runs zandu's code in this process against a simulated system installed
// behind the seam (the shared seam the code calls), capturing what it prints.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vztest/process.h"
#include "vztest/simulation.h"
#include "zandu.h"

namespace zandutest {

using nlohmann::json;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "exit " << o.exit << "\n--- stdout\n" << o.out << "--- stderr\n" << o.err;
}

// A parallel SCSI controller with one disk, as a controller entry.
inline json PlainController(unsigned ioc = 0) {
  return {{"ioc", ioc},
          {"device_id", "0x0030"},
          {"bus", 2 + ioc},
          {"targets", json::array({{{"id", 0}, {"serial", "PLAIN0"}}})}};
}

inline json Scenario(const json& controllers, const json& extra = json::object()) {
  json mpt = {{"controllers", controllers}};
  for (auto it = extra.begin(); it != extra.end(); ++it) mpt[it.key()] = it.value();
  return {{"families", {{"mpt", mpt}}}};
}

inline std::string ScenarioFile(const std::string& name) {
  return std::string(ZANDU_TEST_DIR) + "/scenarios/" + name + ".json";
}

class ZanduTest : public vztest::SimTest {
 protected:
  // Standard input reads `input` and then ends.
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    std::string in = ::testing::TempDir() + "zandu_stdin_" + std::to_string(::getpid()) + ".txt";
    {
      FILE* f = std::fopen(in.c_str(), "w");
      if (f) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
      }
    }
    if (!std::freopen(in.c_str(), "r", stdin)) ADD_FAILURE() << "cannot give the program its input";
    args.insert(args.begin(), "zandu");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.exit = ZanduMain(int(args.size()), argv.data());
    fflush(stdout);
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    std::remove(in.c_str());
    return o;
  }
};

// The whole program as a process against a scenario file.
inline vztest::RunResult RunSim(const std::string& scenario, const std::vector<std::string>& args,
                                const vztest::RunOptions& options = {}) {
  std::vector<std::string> all = {scenario};
  all.insert(all.end(), args.begin(), args.end());
  return vztest::Run(ZANDU_SIM, all, options);
}

// The whole program as a process against a scenario given as JSON.
inline vztest::RunResult RunSimJson(const json& scenario, const std::vector<std::string>& args,
                                    const vztest::RunOptions& options = {}) {
  std::string path = ::testing::TempDir() + "zandu_scenario_" + std::to_string(::getpid()) + ".json";
  std::ofstream(path) << scenario.dump();
  vztest::RunResult r = RunSim(path, args, options);
  std::remove(path.c_str());
  return r;
}

}  // namespace zandutest
