// Snapshot records of the Vorm plug-in: one AdapterInfo per adapter (with
// the vendor library's raw records byte for byte), one ChannelInfo per
// channel, one PhysicalDriveInfo per device and one LogicalDriveInfo per
// logical drive, the small bookkeeping records, and the lists' sort orders.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "vormlib/vormlib.h"

namespace NAMESPACE_DWYVormLib {

// Adapter kinds of the capability word.
constexpr uint32_t CAP_BREVIX = 0x40000000u;
constexpr uint32_t CAP_MPT = 0x20000000u;
constexpr uint32_t CAP_IS_SATA_RAID = 0x10000000u;

// Legacy choice values of the on/off settings.
constexpr int VAL_ENABLED = 2205;
constexpr int VAL_DISABLED = 2206;

struct CSaveDsk {
  int32_t m_Channel = -1;
  int32_t m_Target = -1;
  int32_t m_Lun = -1;
  int32_t m_Word4 = -1;
  bool operator==(const CSaveDsk& o) const {
    return m_Channel == o.m_Channel && m_Target == o.m_Target && m_Lun == o.m_Lun && m_Word4 == o.m_Word4;
  }
};

struct CSaveObject {
  int32_t m_Adapter = -1;
  int32_t m_Channel = -1;
  int32_t m_Target = -1;
  int32_t m_Lun = -1;
  int32_t m_LogicalDrive = -1;
  int32_t m_Id = -1;
  int32_t m_State[3] = {-1, -1, -1};
};

struct CPolledAdapter {
  uint32_t m_Adapter = 0;
  uint64_t m_LastPoll = 0;
  uint8_t m_Force = 0;
};

struct CSystemBuzzer {
  uint32_t m_Adapter = 0;
  int32_t m_AlarmState = VAL_DISABLED;
  uint8_t m_Sounding = 0;
  std::vector<CSaveDsk> m_Missing;
  std::vector<CSaveDsk> m_Reported;
};

class AdapterInfo {
 public:
  AdapterInfo();
  ~AdapterInfo() = default;
  AdapterInfo(const AdapterInfo&) = delete;
  AdapterInfo& operator=(const AdapterInfo& src);

  vormlib::ExtendedAdapterInfo m_ExtendedInfo;
  vormlib::BrevixArrayNew m_Config;
  vormlib::ArrayInfo m_ArrayInfo;
  vormlib::DriveDistribution m_DriveMap;
  uint8_t m_PredictFailMap[VORM_PREDICT_FAIL_MAP_SIZE];
  uint32_t m_Index;
  uint32_t m_ChannelCount;
  uint8_t m_InitiatorId;
  int32_t m_PciBus, m_PciDevice, m_PciFunction;
  int32_t m_PciSlot;
  uint8_t m_Activity;
  std::vector<CSaveDsk> m_SaveDsks;
  int32_t m_PatrolReadMode;
  int32_t m_PatrolReadDelay;
  uint8_t m_PatrolReadStarted;
  uint8_t m_PatrolReadAnnounced;
  int32_t m_PatrolReadStatusWord;
  uint8_t m_ClusterActive;
  uint8_t m_LogicalDriveFlags[40];
  std::vector<int32_t> m_ActivityList;
  int32_t m_ReadAhead, m_WriteCache;
  uint32_t m_Capabilities;
  int32_t m_BatteryState;
  int32_t m_BatteryType;
  int32_t m_BatteryValue1;
  int32_t m_BatteryCapacity;
  int32_t m_BatteryCycles;
  std::string m_BatteryDate;
  std::string m_BatteryName;
  int32_t m_ModelKind;
  uint64_t m_MemorySize;
  int32_t m_MemoryKind;
  std::string m_FirmwareText;
  std::string m_DriverName, m_DriverVersion;
  std::string m_Driver2Name, m_Driver2Version;
  std::string m_Driver3Name, m_Driver3Version;
  int32_t m_Raw56Enabled;
  int32_t m_Raw56Minutes;
  int32_t m_SystemAlarm;
  uint8_t m_HasSpecialOem;
  int32_t m_FastInit;
  int32_t m_AutoRebuild;
  int32_t m_NewDeviceConfiguration;
  int32_t m_CCState;
  int32_t m_BiosState;
  int32_t m_StopOnError;
  int32_t m_Raw164x65;
  int32_t m_Raw50A, m_Raw50B;
  int32_t m_Raw164x209;
  int32_t m_NVRAMLogPosition;
  // A full scan of the adapter lost a read: what the record and its objects
  // hold is not what the controller said, so the slots refuse to answer
  // until a poll has read the adapter again.
  bool m_Incomplete = false;
  // Of an incomplete adapter: its calls were not answered in the time the
  // start gives them (slow, or not answering): it is still being read, and
  // arrives later; its slots answer that it is busy.
  bool m_Late = false;
  // A full scan of the adapter got no answer for a drive or logical drive it
  // left out or for a value of a drive (PhysicalDriveInfo::m_Unread): the
  // adapter is shown, and the next poll scans it again.
  bool m_Partial = false;
  // What of it the scan left out and does not know from before
  // (kLeftOut... bits): the counts of those objects are not available.
  uint8_t m_LeftOut = 0;
  // The drives (channel, target) that scan left out: there all along, so
  // their arrival is no disk plugged in.
  std::vector<std::pair<unsigned, unsigned>> m_LeftOutDrives;
  // Spy-managed settings (ScanAdapter's unread bits) that the spy server
  // did not answer for: reported as not available, not as a default.
  uint32_t m_SpyLost = 0;
};

struct ChannelInfo {
  uint32_t m_Adapter = 0;
  uint32_t m_Channel = 0;
  uint32_t m_Bus = 0;
  int32_t m_ChannelState = 0;
  int32_t m_Termination = 0;
  int32_t m_Speed = 0;
  int32_t m_BusType = 0;
  int32_t m_ChannelType = 0;
};

class PhysicalDriveInfo {
 public:
  PhysicalDriveInfo();
  PhysicalDriveInfo(const PhysicalDriveInfo& src);
  PhysicalDriveInfo& operator=(const PhysicalDriveInfo& src);
  ~PhysicalDriveInfo();

  uint32_t m_Adapter;
  uint32_t m_Channel;
  uint32_t m_Bus;
  uint32_t m_Target;
  uint32_t m_Unit;
  uint32_t m_Lun;
  uint32_t m_DeviceType;
  uint32_t m_Size;
  uint32_t m_RawSize;
  int32_t m_BusType;
  uint32_t m_Activity;
  uint32_t m_State;
  int32_t m_Speed;
  int32_t m_DeviceKind;
  int32_t m_Interface;
  std::string m_Name;
  std::string m_Vendor;
  std::string m_Model;
  std::string m_Revision;
  std::string m_SerialNumber;
  vormlib::BrevixSafteChannelInfo* m_Enclosure;  // owned, or null
  uint64_t m_RotationalSpeed;
  uint8_t m_SpeedChanged;
  uint64_t m_CountersRefreshTime;
  uint32_t m_AdvancedData[3];
  // The spy server did not answer for the drive's serial number and
  // firmware: reported as not available, not as none.
  bool m_SpyLost = false;
  // Values whose query got no answer and that were never read before
  // (kDriveUnread... bits): reported as not available, not as none.
  uint32_t m_Unread = 0;
};

enum : uint8_t { kLeftOutDrives = 1u << 0, kLeftOutLogicalDrives = 1u << 1 };

// Values of a drive that a refused query leaves unread. Each has a fallback
// or "not available" at the first read; a later scan keeps the last known.
enum : uint32_t {
  kDriveUnreadRotation = 1u << 0,   // m_RotationalSpeed
  kDriveUnreadSerial = 1u << 1,     // m_SerialNumber
  kDriveUnreadRawSize = 1u << 2,    // m_RawSize
  kDriveUnreadState = 1u << 3,      // m_State (test unit ready)
  kDriveUnreadKind = 1u << 4,       // m_DeviceKind (command 0x7E)
  kDriveUnreadEnclosure = 1u << 5,  // m_Enclosure (enclosure status)
};

struct LogicalDriveInfo {
  uint32_t m_Adapter = 0;
  uint32_t m_Number = 0;
  uint32_t m_Array = 0;
  uint32_t m_Size = 0;
  int32_t m_RaidLevel = 0;
  int32_t m_StripeSize = 0;
  int32_t m_WritePolicy = 0;
  int32_t m_ReadPolicy = 0;
  int32_t m_CachePolicy = 0;
  int32_t m_State = 0;
  uint32_t m_Activity = 0;
  uint32_t m_SizeMB = 0;
  int32_t m_Degraded = 0;
  std::string m_DeviceName;
  // The spy server did not answer for the drive's members or state: its
  // slots refuse until a poll has read it again.
  bool m_SpyLost = false;
};

// Strict "less than" on the unsigned keys of each list.
bool predecA(const AdapterInfo* a, const AdapterInfo* b);
bool predecC(const ChannelInfo& a, const ChannelInfo& b);
bool predecP(const PhysicalDriveInfo& a, const PhysicalDriveInfo& b);
bool predecL(const LogicalDriveInfo& a, const LogicalDriveInfo& b);

}  // namespace NAMESPACE_DWYVormLib
