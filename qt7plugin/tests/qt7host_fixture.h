// Test fixture: libpiYQT7.so driven by the stand-in host's library (commands
// 1 to 11, the host's threads and wake-ups) over a simulated system with one
// QT7 controller, in stepped time. The plug-in's settings file lives in the
// program folder of the simulated system.
#pragma once

#include <gtest/gtest.h>

#include <vzhost/PluginHost.h>
#include <vztest/simulation.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/qt7.h"

namespace qt7host {

using nlohmann::json;

constexpr unsigned long long kPluginId = 0x0114000000000000ull;
const char* const kIni = "/opt/vzhost/bin/piYQT7.ini";

inline json DefaultScenario() {
  std::ifstream in(QT7_DEFAULT_SCENARIO);
  return json::parse(in);
}

inline json DefaultSection() { return DefaultScenario().at("families").at("qt7"); }

class Qt7Host : public vztest::SimTest {
 protected:
  // Boots the default machine with only the QT7 family (its section as given)
  // and loads the plug-in; `files` are put into the simulated system, `pci`
  // devices beside the machine's.
  bool Boot(const json& section = DefaultSection(), const json& files = json::object(),
            const json& faults = json::array(), const json& pci = json::array()) {
    json scenario = DefaultScenario();
    scenario["families"] = {{"qt7", section}};
    if (!faults.empty()) scenario["faults"] = faults;
    for (const json& device : pci) scenario["pci"].push_back(device);
    for (auto it = files.begin(); it != files.end(); ++it) scenario["files"][it.key()] = it.value();
    unsetenv("VZ_PI_CONFIG_DIR");
    if (!m_Sim.Boot(scenario)) return false;
    m_Fam = m_Sim.Family<simqt7::Qt7Family>("qt7");
    std::string error;
    const bool loaded = m_Host.Load(QT7_LIB, error);
    EXPECT_TRUE(loaded) << error;
    return loaded && m_Fam != nullptr;
  }
  void TearDown() override {
    if (m_Host.Loaded()) {
      m_Host.Stop();
      EXPECT_TRUE(m_Host.Unload());
    }
    m_Fam.reset();
    vztest::SimTest::TearDown();
  }

  // The event-poll thread has made itself the driver's signal owner (the
  // host starts it when it can; a signal before would reach no one).
  void ListensForSignals() {
    for (int i = 0; i < 400 && m_Sim.System().raise_sigio("/dev/hw3xx") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Waits until the worker is back in its wait. Each controller's sender
  // thread waits on the clock too, once the start has asked it.
  bool WorkerWaits() { return m_Sim.Clock().wait_blocked(1 + size_t(m_Fam->model().controllers())); }

  // Command 1 with what it printed.
  std::string Initialize(int& rc, std::vector<PI::CAdapterID>& ids) {
    testing::internal::CaptureStdout();
    rc = m_Host.Initialize(ids);
    return testing::internal::GetCapturedStdout();
  }
  std::vector<PI::CObject> Topology() {
    std::vector<PI::CObject> objects;
    EXPECT_EQ(0, m_Host.GetTopology(objects));
    return objects;
  }
  std::vector<PI::CObject> OfKind(int kind) {
    std::vector<PI::CObject> out;
    for (const PI::CObject& o : Topology())
      if (o.m_Type == kind) out.push_back(o);
    return out;
  }
  PI::CProperty Property(unsigned long long id, int property) {
    PI::CProperty p(PI::_PROPERTY_ID(property), false);
    const int rc = m_Host.GetProperty(id, p);
    EXPECT_EQ(0, rc) << "property " << property << " of 0x" << std::hex << id;
    return p;
  }
  std::string Text(unsigned long long id, int property) {
    std::string text;
    Property(id, property).GetValue(text);
    return text;
  }
  int Choice(unsigned long long id, int property) {
    int value = -1;
    Property(id, property).GetValue(value);
    return value;
  }
  std::string IniText() {
    try {
      return m_Sim.System().read_file(kIni);
    } catch (...) {
      return "";
    }
  }

  vzhost::CPluginHost m_Host;
  std::shared_ptr<simqt7::Qt7Family> m_Fam;
};

}  // namespace qt7host
