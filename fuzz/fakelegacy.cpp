// Feeds arbitrary JSON to the scripted legacy plug-in's fixture reader: a
// fixture is loaded or refused with a text, never half loaded; a loaded one
// answers its slots for every object it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FakeLegacy.h"

using namespace QUORPLUGIN;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FAKELEGACY::CFakeLegacy fake;
  std::string error;
  if (!fake.LoadFixture(text, error)) {
    if (error.empty() || !fake.Fixture().m_Adapters.empty() || !fake.Fixture().m_LogicalDrives.empty()) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  // What the slots hand out is a copy of the script: walking a copy leaves
  // the plug-in free to change its own.
  const FAKELEGACY::CFixture f = fake.Fixture();
  CProviderInfo provider;
  fake.ProviderGetInfo(provider);
  for (const auto& a : f.m_Adapters) {
    CIdentificationInfo id;
    id.AdapterID = a.first;
    CAdapterParameters params;
    fake.AdapterGetParameters(id, params);
    VCWrap::TVector<CPropertyInfo> props;
    fake.AdapterGetProperties(id, props);
    unsigned int count = 0;
    fake.AdapterPoll(id, count);
    VCWrap::TVector<CEventInfo> events;
    fake.AdapterGetEvents(id, events);
    VCWrap::TVector<COperationInfo> ops;
    fake.AdapterGetOperations(id, ops);
  }
  for (const auto& c : f.m_Channels) {
    CIdentificationInfo id;
    id.AdapterID = c.first.first;
    id.ChannelID = c.first.second;
    CChannelParameters params;
    fake.ChannelGetParameters(id, params);
    VCWrap::TVector<CPropertyInfo> props;
    fake.ChannelGetProperties(id, props);
  }
  for (const auto& d : f.m_PhysicalDrives) {
    CIdentificationInfo id;
    id.AdapterID = std::get<0>(d.first);
    id.ChannelID = std::get<1>(d.first);
    id.DeviceID = uint32_t(std::get<2>(d.first));
    CPhysicalDriveParameters params;
    fake.PhysicalDriveGetParameters(id, params);
    VCWrap::TVector<CPropertyInfo> props;
    fake.PhysicalDriveGetProperties(id, props);
  }
  for (const auto& l : f.m_LogicalDrives) {
    CIdentificationInfo id;
    id.AdapterID = l.first.first;
    id.LogicalDriveID = l.first.second;
    CLogicalDriveParameters params;
    fake.LogicalDriveGetParameters(id, params);
    VCWrap::TVector<CPropertyInfo> props;
    fake.LogicalDriveGetProperties(id, props);
    CLogicalDriveInfo info;
    fake.LogicalDriveGetConfiguration(id, info);
  }
  return 0;
}
