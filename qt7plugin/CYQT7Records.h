// The QT7 plug-in's view of its controllers: one record class per kind of
// host object, built at every scan from the RAID API and merged into the
// front's lists, so that an object keeps its host id while its contents
// change. Each derives from the host's object record and owns its texts.
#pragma once

#include <cstdint>
#include <vector>

#include "pi/PIRecords.h"
#include "qt7plugin/raidapi.h"
#include "tlx/module.h"
#include "tlx/strings.h"

namespace NAMESPACE_piYQT7 {

using Text = TLX::Strings::CStringVar;

class QT7_API CYQT7Adapter : public PI::CObject {
 public:
  CYQT7Adapter() = default;
  CYQT7Adapter(const CYQT7Adapter&) = default;
  CYQT7Adapter& operator=(const CYQT7Adapter&) = default;
  ~CYQT7Adapter() override;

  // Takes every field of other after the host part, which stays (id, kind,
  // relations), and counts one change.
  void Update(const CYQT7Adapter& other);
  // Whether every field after the host part is the same.
  bool SameContents(const CYQT7Adapter& other) const;

  // The members' kinds and order are fixed, the classes being exported; the
  // reserved slots are those this front leaves unused.
  int m_Number = -1;
  Text m_ModelName, m_DisplayName;
  uint32_t m_NumberChannels = 0, m_IRQ = 0, m_BIOSMemStart = 0, m_BIOSMemRange = 0;
  Text m_Location;
  int m_PciBus = 0, m_PciDevice = 0, m_PciFunction = 0;
  uint32_t m_Reserved1 = 0;
  Text m_DriverVersion;
  uint32_t m_Reserved2[4] = {};
  uint32_t m_Reserved3[14] = {};
  int m_GigaBoundary = 0, m_Beeper = 0, m_AutoCheck = 0, m_CheckInterval = 0, m_Smart = 0, m_Hotspare = 0,
      m_ExtraSetting = 0, m_WriteCacheDisk = 0, m_WriteMode = 0, m_ModeSetting = 0, m_RebuildRate = 0;
  uint32_t m_MaxPhysicalDrives = 0, m_MaxLogicalDrives = 0;
  int m_Status = 0;
  uint32_t m_Reserved4[2] = {};
  std::vector<int> m_StatusReasons;
};

class QT7_API CYQT7Port : public PI::CObject {
 public:
  CYQT7Port() = default;
  CYQT7Port(const CYQT7Port&) = default;
  CYQT7Port& operator=(const CYQT7Port&) = default;
  ~CYQT7Port() override;
  bool SameContents(const CYQT7Port& other) const;

  int m_AdapterNumber = -1, m_PortNumber = -1;
  Text m_Name, m_Location;
  uint64_t m_MaxPhysicalDrives = 0;
};

class QT7_API CYQT7PhysicalDrive : public PI::CObject {
 public:
  CYQT7PhysicalDrive() = default;
  CYQT7PhysicalDrive(const CYQT7PhysicalDrive&) = default;
  CYQT7PhysicalDrive& operator=(const CYQT7PhysicalDrive&) = default;
  ~CYQT7PhysicalDrive() override;
  bool SameContents(const CYQT7PhysicalDrive& other) const;

  // Kinds and order fixed as the adapter's are; sizes are in megabytes.
  int m_AdapterNumber = -1, m_PortNumber = -1, m_DiskID = -1;
  Text m_Location;
  uint32_t m_Reserved1[4] = {};
  Text m_Vendor, m_Model, m_Name;
  uint32_t m_Size = 0, m_RawSize = 0;
  uint32_t m_Reserved2[2] = {};
  Text m_Firmware, m_SerialNumber;
  unsigned char m_SmartFailed = 0;
  int m_State = 0;
  uint32_t m_TransferRate = 0;
  int m_Activity = 0;
  uint32_t m_Reserved3 = 0;
};

class QT7_API CYQT7LogicalDrive : public PI::CObject {
 public:
  CYQT7LogicalDrive() = default;
  CYQT7LogicalDrive(const CYQT7LogicalDrive&) = default;
  CYQT7LogicalDrive& operator=(const CYQT7LogicalDrive&) = default;
  ~CYQT7LogicalDrive() override;
  bool SameContents(const CYQT7LogicalDrive& other) const;

  int m_AdapterNumber = -1, m_ArrayID = -1;
  Text m_Name, m_Location;
  uint64_t m_Size = 0, m_RawSize = 0, m_LastCheck = 0;
  int m_RaidLevel = 0, m_StripeSize = 0, m_ExtraValue = 0, m_State = 0, m_Activity = 0;
};

// Module statics: the language file, the module information and its error list.
namespace NLS {
QT7_API extern TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile;
}
QT7_API extern const TLX::Misc::CErrorMsg ErrorMsgList[];
QT7_API extern TLX::Misc::CModuleInfo TLX_MODULE_INFO_piYQT7;
constexpr unsigned MODULE_NUMBER = 276;

}  // namespace NAMESPACE_piYQT7
