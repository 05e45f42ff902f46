// Construction and copying of the snapshot records.
#include "DWYVormLibRecords.h"

#include <string.h>

#include <new>

#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

// Only scalars are listed here. Strings and vectors start empty, the scan flags from m_Incomplete
// to m_SpyLost take their defaults from the header, and the raw library records are cleared in the
// body. Several fields start at something other than zero, such as -1 for the PCI position and
// VAL_DISABLED for m_Raw56Enabled, so a fresh record must not be cleared as a whole.
AdapterInfo::AdapterInfo()
    : m_Index(0),
      m_ChannelCount(0),
      m_InitiatorId(255),
      m_PciBus(-1),
      m_PciDevice(-1),
      m_PciFunction(-1),
      m_PciSlot(-1),
      m_Activity(0),
      m_PatrolReadMode(0),
      m_PatrolReadDelay(-1),
      m_PatrolReadStarted(0),
      m_PatrolReadAnnounced(0),
      m_PatrolReadStatusWord(-1),
      m_ClusterActive(0),
      m_ReadAhead(0),
      m_WriteCache(0),
      m_Capabilities(0),
      m_BatteryState(0),
      m_BatteryType(0),
      m_BatteryValue1(0),
      m_BatteryCapacity(0),
      m_BatteryCycles(0),
      m_ModelKind(2272),
      m_MemorySize(0),
      m_MemoryKind(2188),
      m_Raw56Enabled(VAL_DISABLED),
      m_Raw56Minutes(0),
      m_SystemAlarm(0),
      m_HasSpecialOem(0),
      m_FastInit(0),
      m_AutoRebuild(0),
      m_NewDeviceConfiguration(0),
      m_CCState(0),
      m_BiosState(0),
      m_StopOnError(0),
      m_Raw164x65(0),
      m_Raw50A(-1),
      m_Raw50B(-1),
      m_Raw164x209(-1),
      m_NVRAMLogPosition(0) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "ENTER AdapterInfo constructor");
  // These members have no initializer, so without the clearing they would hold indeterminate
  // bytes. Zeroing by size is right only while they stay plain data; a string or vector inside one
  // would be corrupted by it.
  memset(&m_ExtendedInfo, 0, sizeof(m_ExtendedInfo));
  memset(&m_Config, 0, sizeof(m_Config));
  memset(&m_ArrayInfo, 0, sizeof(m_ArrayInfo));
  memset(&m_DriveMap, 0, sizeof(m_DriveMap));
  memset(m_PredictFailMap, 0, sizeof(m_PredictFailMap));
  memset(m_LogicalDriveFlags, 0, sizeof(m_LogicalDriveFlags));
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE AdapterInfo constructor");
}

// The copy constructor is deleted, so a copy is made by constructing a record and assigning to it.
// The list is written by hand: a field added to the class but not here compiles and silently keeps
// the target's old value.
AdapterInfo& AdapterInfo::operator=(const AdapterInfo& s) {
  // Besides saving work, this keeps the memcpy calls below from being given the same buffer as
  // source and target, which memcpy does not allow.
  if (this == &s) return *this;
  m_ExtendedInfo = s.m_ExtendedInfo;
  m_Config = s.m_Config;
  m_ArrayInfo = s.m_ArrayInfo;
  m_DriveMap = s.m_DriveMap;
  memcpy(m_PredictFailMap, s.m_PredictFailMap, sizeof(m_PredictFailMap));
  m_Index = s.m_Index;
  m_ChannelCount = s.m_ChannelCount;
  m_InitiatorId = s.m_InitiatorId;
  m_PciBus = s.m_PciBus;
  m_PciDevice = s.m_PciDevice;
  m_PciFunction = s.m_PciFunction;
  m_PciSlot = s.m_PciSlot;
  m_Activity = s.m_Activity;
  m_SaveDsks = s.m_SaveDsks;
  m_PatrolReadMode = s.m_PatrolReadMode;
  m_PatrolReadDelay = s.m_PatrolReadDelay;
  m_PatrolReadStarted = s.m_PatrolReadStarted;
  m_PatrolReadAnnounced = s.m_PatrolReadAnnounced;
  m_PatrolReadStatusWord = s.m_PatrolReadStatusWord;
  m_ClusterActive = s.m_ClusterActive;
  memcpy(m_LogicalDriveFlags, s.m_LogicalDriveFlags, sizeof(m_LogicalDriveFlags));
  m_ActivityList = s.m_ActivityList;
  m_ReadAhead = s.m_ReadAhead;
  m_WriteCache = s.m_WriteCache;
  m_Capabilities = s.m_Capabilities;
  m_BatteryState = s.m_BatteryState;
  m_BatteryType = s.m_BatteryType;
  m_BatteryValue1 = s.m_BatteryValue1;
  m_BatteryCapacity = s.m_BatteryCapacity;
  m_BatteryCycles = s.m_BatteryCycles;
  m_BatteryDate = s.m_BatteryDate;
  m_BatteryName = s.m_BatteryName;
  m_ModelKind = s.m_ModelKind;
  m_MemorySize = s.m_MemorySize;
  m_MemoryKind = s.m_MemoryKind;
  m_FirmwareText = s.m_FirmwareText;
  m_DriverName = s.m_DriverName;
  m_DriverVersion = s.m_DriverVersion;
  m_Driver2Name = s.m_Driver2Name;
  m_Driver2Version = s.m_Driver2Version;
  m_Driver3Name = s.m_Driver3Name;
  m_Driver3Version = s.m_Driver3Version;
  m_Raw56Enabled = s.m_Raw56Enabled;
  m_Raw56Minutes = s.m_Raw56Minutes;
  m_SystemAlarm = s.m_SystemAlarm;
  m_HasSpecialOem = s.m_HasSpecialOem;
  m_FastInit = s.m_FastInit;
  m_AutoRebuild = s.m_AutoRebuild;
  m_NewDeviceConfiguration = s.m_NewDeviceConfiguration;
  m_CCState = s.m_CCState;
  m_BiosState = s.m_BiosState;
  m_StopOnError = s.m_StopOnError;
  m_Raw164x65 = s.m_Raw164x65;
  m_Raw50A = s.m_Raw50A;
  m_Raw50B = s.m_Raw50B;
  m_Raw164x209 = s.m_Raw164x209;
  m_NVRAMLogPosition = s.m_NVRAMLogPosition;
  // The flags must travel with the values they qualify; otherwise a copy of a half-read adapter
  // would pass for a complete one.
  m_Incomplete = s.m_Incomplete;
  m_Late = s.m_Late;
  m_Partial = s.m_Partial;
  m_LeftOut = s.m_LeftOut;
  m_LeftOutDrives = s.m_LeftOutDrives;
  m_SpyLost = s.m_SpyLost;
  return *this;
}

// m_Enclosure has to start null, because both assignment and the destructor act on whatever
// pointer they find. m_SpyLost and m_Unread get their defaults in the header.
PhysicalDriveInfo::PhysicalDriveInfo()
    : m_Adapter(0),
      m_Channel(0),
      m_Bus(0),
      m_Target(0),
      m_Unit(0),
      m_Lun(0),
      m_DeviceType(0),
      m_Size(0),
      m_RawSize(0),
      m_BusType(0),
      m_Activity(0),
      m_State(0),
      m_Speed(0),
      m_DeviceKind(2000),
      m_Interface(0),
      m_Enclosure(nullptr),
      m_RotationalSpeed(0),
      m_SpeedChanged(0),
      m_CountersRefreshTime(0),
      m_AdvancedData{0, 0, 0} {}

// Runs the default constructor first, since the assignment reads this object's own m_Enclosure to
// decide whether to allocate, reuse or delete.
PhysicalDriveInfo::PhysicalDriveInfo(const PhysicalDriveInfo& src) : PhysicalDriveInfo() { *this = src; }

// Copies deeply, so each record owns its own enclosure block. The class declares no move
// operations, so sorting or growing a list of drives also comes through these copies.
PhysicalDriveInfo& PhysicalDriveInfo::operator=(const PhysicalDriveInfo& s) {
  if (this == &s) return *this;
  m_Adapter = s.m_Adapter;
  m_Channel = s.m_Channel;
  m_Bus = s.m_Bus;
  m_Target = s.m_Target;
  m_Unit = s.m_Unit;
  m_Lun = s.m_Lun;
  m_DeviceType = s.m_DeviceType;
  m_Size = s.m_Size;
  m_RawSize = s.m_RawSize;
  m_BusType = s.m_BusType;
  m_Activity = s.m_Activity;
  m_State = s.m_State;
  m_Speed = s.m_Speed;
  m_DeviceKind = s.m_DeviceKind;
  m_Interface = s.m_Interface;
  m_Name = s.m_Name;
  m_Vendor = s.m_Vendor;
  m_Model = s.m_Model;
  m_Revision = s.m_Revision;
  m_SerialNumber = s.m_SerialNumber;
  m_RotationalSpeed = s.m_RotationalSpeed;
  m_SpeedChanged = s.m_SpeedChanged;
  m_CountersRefreshTime = s.m_CountersRefreshTime;
  for (int i = 0; i < 3; ++i) m_AdvancedData[i] = s.m_AdvancedData[i];
  m_SpyLost = s.m_SpyLost;
  m_Unread = s.m_Unread;
  // A source without enclosure data must also clear the target's, or the old drive's block would
  // stay attached to the new values.
  if (s.m_Enclosure == nullptr) {
    delete m_Enclosure;
    m_Enclosure = nullptr;
  } else {
    // A block already owned is overwritten in place. If a new one cannot be allocated, nothing is
    // thrown and the copy ends with a null m_Enclosure, so readers must test the pointer.
    if (m_Enclosure == nullptr) m_Enclosure = new (std::nothrow) vormlib::BrevixSafteChannelInfo;
    if (m_Enclosure != nullptr) *m_Enclosure = *s.m_Enclosure;
  }
  return *this;
}

PhysicalDriveInfo::~PhysicalDriveInfo() { delete m_Enclosure; }

// Compares through pointers, unlike the other three orders, so neither argument may be null.
bool predecA(const AdapterInfo* a, const AdapterInfo* b) { return a->m_Index < b->m_Index; }

bool predecC(const ChannelInfo& a, const ChannelInfo& b) {
  if (a.m_Adapter != b.m_Adapter) return a.m_Adapter < b.m_Adapter;
  return a.m_Channel < b.m_Channel;
}

// The first differing key decides: channel 1, target 9 sorts before channel 2, target 0 on the
// same adapter. m_Bus and m_Unit take no part, so records differing only there count as equal.
bool predecP(const PhysicalDriveInfo& a, const PhysicalDriveInfo& b) {
  if (a.m_Adapter != b.m_Adapter) return a.m_Adapter < b.m_Adapter;
  if (a.m_Channel != b.m_Channel) return a.m_Channel < b.m_Channel;
  if (a.m_Target != b.m_Target) return a.m_Target < b.m_Target;
  return a.m_Lun < b.m_Lun;
}

// Equal adapter and number give false both ways, as a strict order needs; m_Array is not
// considered.
bool predecL(const LogicalDriveInfo& a, const LogicalDriveInfo& b) {
  if (a.m_Adapter != b.m_Adapter) return a.m_Adapter < b.m_Adapter;
  return a.m_Number < b.m_Number;
}

}  // namespace NAMESPACE_DWYVormLib
