// Test helper: a translation object bound to the scripted legacy plug-in
// (linked in), with the plug-in's call log at hand.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"

class BoundFakeTest : public ::testing::Test {
 protected:
  // Loads the fixture, binds, and forgets the binding's own calls.
  void Load(const char* fixture) {
    std::string error;
    ASSERT_TRUE(m_Fake.LoadFixture(fixture, error)) << error;
    m_Api.SetLegacyPlugin(&m_Fake);
    m_Fake.Calls().clear();
  }
  std::vector<int> Slots() const {
    std::vector<int> out;
    for (const FAKELEGACY::CCall& c : const_cast<FAKELEGACY::CFakeLegacy&>(m_Fake).Calls()) out.push_back(c.m_Slot);
    return out;
  }
  const FAKELEGACY::CCall& Call(size_t i) { return m_Fake.Calls().at(i); }
  // Fails the slot without letting it do any work.
  void FailSlot(int slot, int legacyResult) {
    m_Fake.SetHook([slot, legacyResult](int s, QUORPLUGIN::CIdentificationInfo&, int& result) {
      if (s != slot) return false;
      result = legacyResult;
      return true;
    });
  }

  FAKELEGACY::CFakeLegacy m_Fake;
  API_TRANSLATION_LAYER::APIFunction m_Api;
};

inline QUORPLUGIN::CIdentificationInfo Address(int adapter, int channel = 0, uint64_t device = 0, int logicalDrive = 0,
                                               int operation = 0, int property = 0) {
  QUORPLUGIN::CIdentificationInfo id;
  id.OperationID = operation;
  id.PropertyID = property;
  id.AdapterID = adapter;
  id.ChannelID = channel;
  id.DeviceID = device;
  id.LogicalDriveID = logicalDrive;
  return id;
}

// Every word, the reserved ones included.
inline bool SameAddress(const QUORPLUGIN::CIdentificationInfo& a, const QUORPLUGIN::CIdentificationInfo& b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

inline std::vector<int> Ids(const std::vector<PI::CProperty>& list) {
  std::vector<int> out;
  for (const PI::CProperty& p : list) out.push_back(p.GetID());
  return out;
}
