// A simulated system with TEVO controllers behind the seam, discovery run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/TevoBlock.h"
#include "sim/core.h"
#include "sim/tevo_family.h"

// A device path of the given bytes.
_LDTree tevoPath(std::initializer_list<uint8_t> bytes);

// Makes readdir list numbered entries from the highest number down, so that
// tests can name the order a driver directory is listed in.
void tevoListDirectoriesDescending();

class TevoSim : public ::testing::Test {
 protected:
  void start(const nlohmann::json& tevoSection);
  void TearDown() override;
  simtevo::TevoFamily& family() { return *fam; }
  std::vector<simtevo::TevoRequest> requests() { return fam->requests(); }

  std::unique_ptr<sim::System> sys;
  std::unique_ptr<sim::Installed> inst;
  std::shared_ptr<simtevo::TevoFamily> fam;
};

// A SAS controller's firmware with three disks on ports 0 to 2, the first
// two a mirror.
nlohmann::json tevoMirrorFirmware();

// One controller "TVRA" (host 0, major 240) with disks at paths 00 01 and 00 02.
nlohmann::json tevoOneController();
