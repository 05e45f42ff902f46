/*
 * Builds a simulated system from a JSON section for a test and clears the process-wide state left
 * behind afterwards. start() creates the system, installs it and only then searches for
 * controllers; TearDown() takes the same things apart. The directory hook replaces two hwio
 * entries with wrappers that replay a sorted listing, and the other helpers build device paths and
 * scenario JSON.
 */
#include "tevo_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "AnswerGate.h"
#include "hwio/hwio.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"

// The bytes must fit in the path array. The rest of the structure stays zero, so {0, 1} gives
// count 2.
_LDTree tevoPath(std::initializer_list<uint8_t> bytes) {
  _LDTree t;
  memset(&t, 0, sizeof t);
  t.count = uint16_t(bytes.size());
  std::copy(bytes.begin(), bytes.end(), t.path);
  return t;
}

namespace {
hwio::readdir_fn gPrevReaddir = nullptr;
hwio::closedir_fn gPrevClosedir = nullptr;
std::map<DIR*, std::pair<std::vector<struct dirent>, size_t>> gListings;

// The first call for a directory drains the real listing, copies each entry and sorts the copies.
// Names 2, 0 and 10 come out as 10, 2, 0; names without a leading number count as 0 and keep their
// order.
struct dirent* tevoDescendingReaddir(DIR* d) {
  auto it = gListings.find(d);
  if (it == gListings.end()) {
    std::vector<struct dirent> all;
    while (struct dirent* e = gPrevReaddir(d)) all.push_back(*e);
    std::stable_sort(all.begin(), all.end(),
                     [](const dirent& a, const dirent& b) { return std::atoi(a.d_name) > std::atoi(b.d_name); });
    it = gListings.emplace(d, std::make_pair(all, size_t(0))).first;
  }
  auto& l = it->second;
  return l.second < l.first.size() ? &l.first[l.second++] : nullptr;
}

int tevoForgetClosedir(DIR* d) {
  // A later opendir may return the same address, which would otherwise find this used-up listing.
  gListings.erase(d);
  return gPrevClosedir(d);
}
}  // namespace

void tevoListDirectoriesDescending() {
  gPrevReaddir = reinterpret_cast<hwio::readdir_fn>(hwio::get("readdir"));
  gPrevClosedir = reinterpret_cast<hwio::closedir_fn>(hwio::get("closedir"));
  hwio::set_fn("readdir", &tevoDescendingReaddir);
  hwio::set_fn("closedir", &tevoForgetClosedir);
}

void TevoSim::start(const nlohmann::json& section) {
  nlohmann::json scenario = {{"families", {{"tevo", section}}}, {"clock", {{"mode", "stepped"}}}};
  sys = sim::System::from_json(scenario);
  inst = std::make_unique<sim::Installed>(*sys);
  fam = sys->family_as<simtevo::TevoFamily>("tevo");
  // A failed assertion leaves only start(), so discovery is skipped but the test body goes on.
  ASSERT_TRUE(fam);
  LinuxTevoConfigBuilder::findControllers(true);
}

void TevoSim::TearDown() {
  // The registries are process-wide: what one test read must not give the
  // next one its ids.
  TevoAdapter::lastRecoveryTime.clear();
  TevoAdapter::persistentLogicalDriveIDs.clear();
  TevoAdapter::inquiryVPDFailures.clear();
  // The controllers' lines wait on this simulation's clock.
  rivgate::Reset();
  // The installation was made from a reference to the system, so it goes first.
  inst.reset();
  sys.reset();
  for (TEVO_NODE* n : LinuxTevoConfigBuilder::TevoNodes) delete n;
  LinuxTevoConfigBuilder::TevoNodes.clear();
}

nlohmann::json tevoMirrorFirmware() {
  nlohmann::json devices = {{{"port", 0}, {"id", 0}, {"capacity", 204800}},
                            {{"port", 1}, {"id", 1}, {"capacity", 204800}},
                            {{"port", 2}, {"id", 2}, {"capacity", 204800}}};
  return {{"adapter", {{"interface", 5}}},
          {"devices", devices},
          {"logical_drives", {{{"access", 3}, {"name", "Mirror"}, {"members", {{{"device", 0}}, {{"device", 1}}}}}}}};
}

nlohmann::json tevoOneController() {
  return {{"controllers",
           {{{"driver", "TVRA"},
             {"host", 0},
             {"major", 240},
             {"disks",
              {{{"path", "0001"}, {"vendor", "TVSIM"}, {"model", "DISK A"}, {"serial", "SA"}},
               {{"path", "0002"}, {"vendor", "TVSIM"}, {"model", "DISK B"}, {"serial", "SB"}}}}}}}};
}
