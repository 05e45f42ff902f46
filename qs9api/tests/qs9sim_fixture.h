// Test fixture: a simulated system with a QS9 controller behind the seam and
// the real libhwqs9raidapi.so loaded afresh (its driver objects are built at
// load time, so the library is loaded only once the driver is in place).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qs9api/raidapi.h"
#include "sim/core.h"
#include "sim/qs9_family.h"

namespace qs9test {

using nlohmann::json;

#define QS9_FUNCS(X)                                                                                                   \
  X(raInitialize)                                                                                                      \
  X(raTerminate) X(raGetNumberOfAdapters) X(raGetMaxChannelsPerAdapter) X(raGetMaxDeviceInChannel) X(raGetDLLVersion)  \
      X(raGetDriverVersion) X(raErrorDescription) X(raEnumerateAllArrays) X(raMapLogicalToPhysicalArray) X(            \
          raGetArrayInfo) X(raGetArrayName) X(raGetArrayDescription) X(raGetArrayStatus) X(raEnumerateDisksInArray)    \
          X(raNeedUpdate) X(raRenameArray) X(raCreateArray) X(raDeleteArray) X(raArraySynchronize) X(raCheckIntegrity) \
              X(raArrayRebuildDisk) X(raExpanConvMode) X(raExpanConv) X(raScanChannel) X(raGetChannelInfo)             \
                  X(raScanDevice) X(raEnumerateAllDisks) X(raGetDeviceName) X(raGetDiskStatus) X(raGetDiskInformation) \
                      X(raGetDiskTiming) X(raGetDiskSize) X(raGetDiskDescription) X(raGetControllerInfo)               \
                          X(raGetDimmSize) X(raZOTIdentifyDrive) X(raGetEvents) X(raHasNewEvents) X(raGetErrorString)  \
                              X(raGetSynchronizationRate) X(raSetSynchronizationRate) X(raGetRebuildRate)              \
                                  X(raSetRebuildRate) X(raGetExpanConvRate) X(raSetExpanConvRate)                      \
                                      X(raOriginalChannelCount) X(raChannelThreshold) X(raMaintenanceLength)           \
                                          X(raSmartCheckEnabled) X(raWriteCacheEnabled) X(raHotSparesEnabled)          \
                                              X(raHotSwapEnabled) X(raAlarmBuzzerEnabled) X(raAutoRebuildEnabled)      \
                                                  X(raReadThreshold) X(raWriteThreshold) X(raSubmitChannelThreshold)   \
                                                      X(raWriteMode) X(raSetErrorPolicy) X(raGetErrorPolicy)           \
                                                          X(raSetInconsistencyPolicy) X(raGetInconsistencyPolicy)      \
                                                              X(raMaintenancePolicy) X(raInconsistencyPolicy)          \
                                                                  X(raCheckBatteryBackModule) X(raCheckBatteryPack)    \
                                                                      X(raGetChargeStatus) X(raGetChargeCycle)         \
                                                                          X(raGetBatteryTemperature)                   \
                                                                              X(raGetBatteryVoltage)                   \
                                                                                  X(raEnclosureType)                   \
                                                                                      X(raGetEnclosureStatus)          \
                                                                                          X(raClearLog) X(raCheckBusy) \
                                                                                              X(raCleararrayinfo)      \
                                                                                                  X(raGetHardwareType) \
                                                                                                      X(raSelectAdapter) X(raStartReads)

struct Api {
  void* lib = nullptr;
#define DECL(n) decltype(&::n) n = nullptr;
  QS9_FUNCS(DECL)
#undef DECL
  void load() {
    lib = dlopen(QS9API_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
#define BIND(n)                                         \
  n = reinterpret_cast<decltype(&::n)>(dlsym(lib, #n)); \
  ASSERT_NE(n, nullptr) << #n;
    QS9_FUNCS(BIND)
#undef BIND
  }
  // The library's exported message-text pointer of that name.
  const char** text(const char* name) { return lib ? static_cast<const char**>(dlsym(lib, name)) : nullptr; }
  void unload() {
    if (lib) dlclose(lib);
    lib = nullptr;
  }
};

// One adapter, eight disks: array 0 a mirror of devices 0 and 2, array 1
// distributed parity over 4, 6 and 1, array 2 striping over 5 and 7; device 3
// is free and serves as the hot spare.
inline json standard_adapter() {
  json disks = json::array();
  const char* models[] = {"SIMDISK A40", "SIMDISK B40", "SIMDISK C40", "SIMDISK D40",
                          "SIMDISK E40", "SIMDISK F40", "SIMDISK G40", "SIMDISK H40"};
  for (int id = 0; id < 8; ++id)
    disks.push_back({{"channel", id / 2},
                     {"position", id % 2},
                     {"model", models[id]},
                     {"serial", "SN00" + std::to_string(id)},
                     {"firmware", "FW1"},
                     {"sectors", 78165360}});
  return {
      {"disks", disks},
      {"arrays", json::array({{{"index", 0}, {"name", "System"}, {"mode", "mirroring"}, {"disks", {0, 2}}},
                              {{"index", 1}, {"name", "Data"}, {"mode", "distributed-parity"}, {"disks", {4, 6, 1}}},
                              {{"index", 2}, {"name", "Scratch"}, {"mode", "striping"}, {"disks", {5, 7}}}})}};
}

inline json standard_section(int adapters = 1) {
  json a = json::array();
  for (int i = 0; i < adapters; ++i) a.push_back(standard_adapter());
  return {{"major", 254}, {"ms_per_percent", 100}, {"adapters", a}};
}

class Qs9Sim : public ::testing::Test {
 protected:
  std::unique_ptr<sim::System> sys;
  std::shared_ptr<simqs9::Qs9Family> fam;
  Api api;

  void Boot(const json& section, bool load = true, const json& files = json::object()) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    json scenario = {{"families", {{"qs9", section}}}, {"files", files}};
    sys = sim::System::from_json(scenario, o);
    sim::install(*sys);
    fam = sys->family_as<simqs9::Qs9Family>("qs9");
    ASSERT_TRUE(fam);
    if (load) api.load();
  }
  // Boots and selects the object of the given adapter id.
  void BootInit(const json& section, uint32_t selector = 0) {
    Boot(section);
    void* h = &selector;
    ASSERT_EQ(api.raInitialize(&h), reSOK);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    api.unload();
    sim::uninstall();
    fam.reset();
    sys.reset();
  }
  simqs9::Qs9Model& model() { return fam->model(); }
  std::vector<sim::IoctlRecord> Requests(unsigned long code) {
    std::vector<sim::IoctlRecord> out;
    for (auto& r : sys->ioctl_log())
      if (r.code == code) out.push_back(r);
    return out;
  }
  uint32_t Word(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
    return v;
  }
};

}  // namespace qs9test
