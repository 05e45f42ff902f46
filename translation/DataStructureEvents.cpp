// Event record conversion: a legacy event becomes a host event pinned to a
// registered object (its own, else its adapter's, else none), with the
// adapter's name and the location texts the host shows; and back.
//
// The legacy text is a fixed 200-byte field that need not be terminated,
// so it is never read past those 200 bytes.
#include <string.h>

#include <string>

#include "DataStructure.h"
#include "tlx/strings.h"

namespace API_TRANSLATION_LAYER {

namespace {

const int kFailure = 20000;
const int kNameProperty = 1001;

struct CRange {
  int m_First;
  int m_Last;
};

template <size_t N>
bool InRanges(const CRange (&ranges)[N], int id) {
  for (const CRange& r : ranges) {
    if (id >= r.m_First && id <= r.m_Last) return true;
  }
  return false;
}

// Host events whose first and source texts name the adapter.
const CRange kAdapterNameEvents[] = {
    {10003, 10112}, {10114, 10169}, {10173, 10187}, {10255, 10255}, {10267, 10267}, {10388, 10388},
    {10398, 10398}, {10406, 10411}, {10507, 10508}, {10514, 10517}, {10520, 10521}, {10528, 10534},
};

// Second text.
const CRange kChannelDeviceEvents[] = {
    {10017, 10017}, {10021, 10038}, {10040, 10041}, {10043, 10045}, {10052, 10054}, {10149, 10150},
    {10186, 10187}, {10255, 10255}, {10267, 10267}, {10516, 10517}, {10528, 10528}, {10533, 10533},
};
const CRange kLogicalDriveEvents[] = {
    {10055, 10071}, {10078, 10094}, {10142, 10148}, {10168, 10169}, {10388, 10388},
    {10398, 10398}, {10406, 10411}, {10514, 10515}, {10529, 10532},
};
const CRange kChannelEvents[] = {{10039, 10039}, {10135, 10141}};

// Third text.
const CRange kObjectIndexEvents[] = {{10031, 10031}, {10067, 10067}, {10084, 10084}, {10255, 10255}, {10529, 10532}};

// Numbers in event texts are written unsigned, as the host has always
// shown them.
std::string Num(int value) {
  TLX::Strings::CStringVar text;
  text.FormatUInt(static_cast<uint32_t>(value));
  return text.StdString();
}

std::string LegacyText(const QUORPLUGIN::CEventInfo& info) {
  return std::string(info.Text, strnlen(info.Text, sizeof(info.Text)));
}

}  // namespace

void DataStructure::GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CEventInfo& info) {
  id.OperationID = -1;
  id.PropertyID = -1;
  id.AdapterID = info.AdapterID;
  id.ChannelID = info.ChannelID;
  id.DeviceID = QUORPLUGIN::DeviceWord(info.DeviceID);
  id.LogicalDriveID = info.LogicalDriveID;
}

int DataStructure::GetCEvent(PI::CEvent& event, QUORPLUGIN::CEventInfo& info) {
  QUORPLUGIN::CIdentificationInfo address;
  GetCIdentificationInfo(address, info);
  CIdentification location;
  location.OperationID = address.OperationID;
  location.PropertyID = address.PropertyID;
  location.AdapterID = address.AdapterID;
  location.PortID = address.ChannelID;
  location.TargetID = address.DeviceID;
  location.LogicalDriveID = address.LogicalDriveID;
  switch (info.EventID) {
    case 10403: location.FanID = info.ObjectIndex; break;
    case 10404: location.TempSensorID = info.ObjectIndex; break;
    case 10405: location.PowerSupplyID = info.ObjectIndex; break;
    default: break;
  }

  int hostEvent = GetPIEventID(info.EventID);
  if (hostEvent == -1) hostEvent = 1;
  event.SetEventID(hostEvent);

  // The object's own id; failing that its adapter's (an object below the
  // adapter), else none. Only an adapter-level event without a registered
  // adapter is held back. The adapter's location carries no fan, sensor or
  // power-supply word, so those are dropped with the device.
  unsigned long long objectId = 0;
  if (GetObjectID(objectId, location) != 0) {
    if (location.LogicalDriveID != -1) {
      CIdentification adapterLevel = location;
      adapterLevel.LogicalDriveID = -1;
      GetObjectID(objectId, adapterLevel);
    } else if (location.TargetID != QUORPLUGIN::DeviceWord(-1)) {
      CIdentification adapterLevel = location;
      adapterLevel.PortID = -1;
      adapterLevel.TargetID = QUORPLUGIN::DeviceWord(-1);
      adapterLevel.FanID = adapterLevel.TempSensorID = adapterLevel.PowerSupplyID = -1;
      GetObjectID(objectId, adapterLevel);
    } else {
      return kFailure;
    }
  }
  event.SetID(objectId);
  event.SetSeverity(GetPISeverity(info.Severity));
  event.SetTime(info.Time);

  if (InRanges(kAdapterNameEvents, hostEvent)) {
    if (m_pLegacyPlugin == nullptr) return kFailure;
    QUORPLUGIN::CIdentificationInfo adapter;
    adapter.AdapterID = info.AdapterID;
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> properties;
    const int rc = m_pLegacyPlugin->AdapterGetProperties(adapter, properties);
    if (rc != 0) return GetPIErrorCode(rc);
    QUORPLUGIN::CPropertyInfo* name = nullptr;
    for (QUORPLUGIN::CPropertyInfo& p : properties) {
      if (p.GetID() == kNameProperty) {
        name = &p;
        break;
      }
    }
    // A name that is not a text counts as no name.
    if (name == nullptr || name->GetType() != QUORPLUGIN::PT_STRING) return 0;
    const int size = name->GetCurrentSize() > 0 ? name->GetCurrentSize() : 0;
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    name->GetValueAsString(&buffer[0], size + 1);
    const std::string text(buffer.c_str());
    event.SetText(0, text);
    event.SetSource(text);
  }

  const int channel = location.PortID;
  const int device = static_cast<int>(static_cast<uint32_t>(location.TargetID));
  const bool channelOnly = info.LocationForm == 3;

  std::string second;
  if (InRanges(kChannelDeviceEvents, hostEvent)) {
    second = channelOnly ? Num(channel) : Num(channel) + ":" + Num(device);
  } else if (InRanges(kLogicalDriveEvents, hostEvent)) {
    second = "(" + Num(location.LogicalDriveID) + ")";
  } else if (InRanges(kChannelEvents, hostEvent)) {
    second = "(" + Num(channel) + ")";
  } else if (hostEvent >= 10046 && hostEvent <= 10048) {
    second = "(" + Num(channel) + ":" + Num(device) + ")";
  } else if (hostEvent == 10049) {
    second = "(" + Num(location.FanID) + ")";
  } else if (hostEvent == 10050) {
    second = "(" + Num(location.TempSensorID) + ")";
  } else if (hostEvent == 10051) {
    second = "(" + Num(location.PowerSupplyID) + ")";
  }
  event.SetText(1, second);

  std::string third;
  if (hostEvent == 10017 || hostEvent == 10514) {
    third = LegacyText(info);
  } else if (InRanges(kObjectIndexEvents, hostEvent)) {
    third = Num(info.ObjectIndex);
  } else if (hostEvent >= 10049 && hostEvent <= 10051) {
    third = "(" + Num(channel) + ":" + Num(device) + ")";
  } else if (hostEvent == 10083) {
    third = channelOnly ? Num(channel) : Num(channel) + ":" + Num(device);
  }
  event.SetText(2, third);
  return 0;
}

int DataStructure::GetCEventInfo(PI::CEvent& event, QUORPLUGIN::CEventInfo& info) {
  CIdentification location;
  if (GetIdentInfo(event.GetID(), location) != 0) return kFailure;
  info.AdapterID = location.AdapterID;
  info.ChannelID = location.PortID;
  info.LogicalDriveID = location.LogicalDriveID;
  info.DeviceID = static_cast<int32_t>(static_cast<uint32_t>(location.TargetID));
  info.LUN = static_cast<int32_t>(static_cast<uint32_t>(location.TargetID >> 32));
  info.Time = event.GetTime();
  const int legacyEvent = GetQUOREventID(event.GetEventID());
  info.EventID = legacyEvent == -1 ? QUORPLUGIN::EVENT_ID_NONE : legacyEvent;
  info.Severity = GetQUORSeverity(event.GetSeverity());
  return 0;
}

int DataStructure::GetCEvent(std::vector<PI::CEvent>& events, VCWrap::TVector<QUORPLUGIN::CEventInfo>& infos) {
  events.clear();
  int result = 0;
  for (QUORPLUGIN::CEventInfo& info : infos) {
    PI::CEvent event;
    result = GetCEvent(event, info);
    events.push_back(event);
  }
  return result;
}

int DataStructure::GetCEventInfo(std::vector<PI::CEvent>& events, VCWrap::TVector<QUORPLUGIN::CEventInfo>& infos) {
  infos.clear();
  int result = 0;
  for (PI::CEvent& event : events) {
    QUORPLUGIN::CEventInfo info;
    result = GetCEventInfo(event, info);
    infos.push_back(info);
  }
  return result;
}

}  // namespace API_TRANSLATION_LAYER
