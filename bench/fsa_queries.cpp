// The device queries the FSA binding builds its configuration from, against
// a simulated FSA controller with 16 disks (each with a slice, 14 in
// enclosure slots) and 8 mirrors over them: a whole storage-device walk,
// one named device and one SMART record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "fsa/queries.h"
#include "fsa/storage.h"
#include "sim/core.h"
#include "sim/fsa.h"

namespace {

// The adapter's serial number, which it reports in its misc status and the
// open takes as its own: the partitions are this adapter's.
const char* const kOwner = "0x1A2B3C4D";

// Describes one adapter in JSON, installs it and keeps the handle of a read-only open, which the
// queries below share. Disks, slices, partition entries and containers refer to each other by
// number, so the loops in the constructor have to agree.
struct QueryRig {
  std::unique_ptr<sim::System> sys;
  void* handle = nullptr;
  QueryRig() {
    nlohmann::json disks = nlohmann::json::array(), slices = nlohmann::json::array(), table = nlohmann::json::array(),
                   containers = nlohmann::json::array(), slots = nlohmann::json::array();
    // Target t and slice drive t are the same disk, which lets the mirrors below name their
    // members by slice number. Targets 0 to 13 also get a slot; 14 and 15 have none.
    for (int t = 0; t < 16; ++t) {
      disks.push_back({{"bus", 0}, {"target", t}, {"blocks", 2000000}});
      slices.push_back({{"drive", t}, {"usable", 1900000}, {"max", 1900000}, {"mbr", false}});
      if (t < 14) slots.push_back({{"target", t}});
    }
    for (int c = 0; c < 8; ++c) {
      for (int m = 0; m < 2; ++m) {
        // Entries count from 1 and slices from 0, two for each mirror. Container 3, member 1 gives
        // entry 8 on slice 7; the last, container 7, member 1, gives entry 16 on slice 15, so each
        // disk is used once.
        const int e = 2 * c + m + 1;
        table.push_back({{"entry", e},
                         {"start", 128},
                         {"length", 100000},
                         {"slice", 2 * c + m},
                         {"container", c},
                         {"type", 2},
                         {"members", 2},
                         {"index", m},
                         {"owner", kOwner}});
      }
      // These are the values e took for m = 0 and m = 1, so container 3 lists entries 7 and 8.
      containers.push_back({{"number", c}, {"type", 2}, {"entries", {2 * c + 1, 2 * c + 2}}, {"blocks", 100000}});
    }
    nlohmann::json adapter = {{"options", "0x10000"},
                              {"serial", {kOwner, 0}},
                              {"disks", disks},
                              {"enclosures", {{{"kind", "SES"}, {"target", 15}, {"slots", slots}}}},
                              {"config", {{"slices", slices}, {"table", table}, {"containers", containers}}},
                              {"services", {{"buses", 1}}}};
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    sys = sim::System::from_json(nlohmann::json{{"families", {{"fsa", {{"adapters", {adapter}}}}}}}, o);
    sim::install(*sys);
    FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, nullptr);
  }
  // The handle is closed while the simulated system it was opened on is still installed.
  ~QueryRig() {
    FsaCloseAdapter(handle);
    sim::uninstall();
  }
};

QueryRig& TheQueryRig() {
  static QueryRig rig;
  return rig;
}

void BM_StorageDeviceWalk(benchmark::State& state) {
  QueryRig& r = TheQueryRig();
  FSA_STORAGE_DEVICE_INFO info;
  for (auto _ : state) {
    int n = 0;
    std::memset(&info, 0, sizeof info);
    // A null address with 1 as the second argument starts the walk. Each later call passes the
    // device just returned and gets the one after it, until a status other than success.
    FSA_STATUS s = FsaGetStorageDeviceInfo(r.handle, 1, nullptr, &info);
    while (s == FSA_STS_SUCCESS) {
      ++n;
      // Copied out because the next call writes into info while it still needs the address to
      // continue from.
      const FSA_STORAGE_DEVICE after = info.deviceAddress;
      s = FsaGetStorageDeviceInfo(r.handle, 1, &after, &info);
    }
    // The loop ends the same way whether the devices ran out or a query failed, so the count tells
    // them apart. It must match the number of disks the rig creates.
    if (n != 16) {
      state.SkipWithError("walk did not see 16 disks");
      break;
    }
  }
}
BENCHMARK(BM_StorageDeviceWalk);

void BM_StorageDeviceNamed(benchmark::State& state) {
  QueryRig& r = TheQueryRig();
  FSA_STORAGE_DEVICE_INFO info;
  // Disk 7 has a slice, an enclosure slot and a place in a mirror (entry 8 of container 3).
  // Passing 0 as the second argument asks for this very device, where the walk passes 1.
  const FSA_STORAGE_DEVICE d = {0, {0, 7, 0, 0, 0}};
  for (auto _ : state) {
    if (FsaGetStorageDeviceInfo(r.handle, 0, &d, &info) != FSA_STS_SUCCESS) {
      state.SkipWithError("query failed");
      break;
    }
  }
}
BENCHMARK(BM_StorageDeviceNamed);

void BM_SmartRecord(benchmark::State& state) {
  QueryRig& r = TheQueryRig();
  FSA_SMART_DATA smart;
  const FSA_STORAGE_DEVICE d = {0, {0, 7, 0, 0, 0}};
  for (auto _ : state) {
    // A successful status is not enough: a device that reports no SMART support would otherwise be
    // timed as if it had given a record.
    if (FsaGetSmartDeviceInfo(r.handle, 0, &d, &smart) != FSA_STS_SUCCESS || !smart.smartSupported) {
      state.SkipWithError("SMART query failed");
      break;
    }
  }
}
BENCHMARK(BM_SmartRecord);

}  // namespace
