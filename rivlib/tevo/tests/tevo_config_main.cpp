// Prints the configuration text of the TEVO controllers of a scenario:
//   tevo_config [SCENARIO.json]   (default: the shipped scenario's TEVO section)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoLib.h"
#include "sim/core.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : TEVO_DEFAULT_SCENARIO;
  try {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "tevo_config: cannot read " << path << "\n";
      return 2;
    }
    nlohmann::json scenario = nlohmann::json::parse(in);
    // Only the TEVO section is taken over, and the clock is stepped whatever the scenario says. On
    // an object, operator[] turns a missing key into null instead of throwing.
    nlohmann::json only = {{"families", {{"tevo", scenario["families"]["tevo"]}}}, {"clock", {{"mode", "stepped"}}}};
    auto sys = sim::System::from_json(only);
    sim::Installed inst(*sys);
    char* text = nullptr;
    {
      // The library object ends with this block, while the text lives on and is released below
      // with delete[].
      TevoLib lib;
      lib.getSystemConfig(&text);
    }
    std::fputs(text ? text : "", stdout);
    delete[] text;
    // The list holds raw pointers, so the nodes are deleted first and the list is emptied
    // afterwards.
    for (TEVO_NODE* n : LinuxTevoConfigBuilder::TevoNodes) delete n;
    LinuxTevoConfigBuilder::TevoNodes.clear();
  } catch (const std::exception& e) {
    std::cerr << "tevo_config: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
