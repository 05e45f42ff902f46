// The record classes' update and comparison rules, and the module statics.
#include "CYQT7Records.h"

namespace NAMESPACE_piYQT7 {

namespace {
// The constructor of m_LngFile below takes this array together with a literal 2, its number of
// entries, so a text added here needs that number raised as well.
const char* const kDefaultTexts[] = {"General error in piYQT7 plugin", "No information available for this error"};
}  // namespace

namespace NLS {
// Stays above TLX_MODULE_INFO_piYQT7, which takes its address: objects in one source file are
// constructed in order of definition, so the language file exists before the module information
// does.
TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile("piYQT7.nls", 0x656E, "utf-8", 1, kDefaultTexts, 2);
}  // namespace NLS

// The zero entry must stay last, as the list is handed to the module information without a length.
// The extern declaration in the header gives this const array its external linkage.
const TLX::Misc::CErrorMsg ErrorMsgList[] = {
    {0x21140001u, 0},
    {0, 0},
};

TLX::Misc::CModuleInfo TLX_MODULE_INFO_piYQT7(MODULE_NUMBER, "piYQT7", "P:2.3.19 F:2.3.19", &NLS::m_LngFile,
                                              ErrorMsgList);

// The four destructors are defaulted here rather than in the header; each is the virtual function
// that ties its class's vtable to this source file.
CYQT7Adapter::~CYQT7Adapter() = default;
CYQT7Port::~CYQT7Port() = default;
CYQT7PhysicalDrive::~CYQT7PhysicalDrive() = default;
CYQT7LogicalDrive::~CYQT7LogicalDrive() = default;

// Works by assigning the whole record and putting the host part back, so a field added to the
// class is taken over without a change here. The reserved slots are copied too.
void CYQT7Adapter::Update(const CYQT7Adapter& o) {
  PI::CObject base = *this;
  *this = o;
  // The cast selects the base class's assignment, which leaves the fields just taken from o alone.
  static_cast<PI::CObject&>(*this) = base;
  // Comes last, so that the change is counted on the restored host part.
  IncrementChangeCounter();
}

// Lists the fields by hand: one added to the class goes unnoticed until it is added here. The host
// part and the reserved slots are not compared. m_StatusReasons compares element by element, so
// the same reasons in another order count as a difference.
bool CYQT7Adapter::SameContents(const CYQT7Adapter& o) const {
  return m_Number == o.m_Number && m_ModelName == o.m_ModelName && m_DisplayName == o.m_DisplayName &&
         m_Location == o.m_Location && m_DriverVersion == o.m_DriverVersion && m_NumberChannels == o.m_NumberChannels &&
         m_IRQ == o.m_IRQ && m_PciBus == o.m_PciBus && m_PciDevice == o.m_PciDevice &&
         m_PciFunction == o.m_PciFunction && m_BIOSMemStart == o.m_BIOSMemStart && m_BIOSMemRange == o.m_BIOSMemRange &&
         m_GigaBoundary == o.m_GigaBoundary && m_Beeper == o.m_Beeper && m_AutoCheck == o.m_AutoCheck &&
         m_CheckInterval == o.m_CheckInterval && m_Smart == o.m_Smart && m_Hotspare == o.m_Hotspare &&
         m_ExtraSetting == o.m_ExtraSetting && m_WriteCacheDisk == o.m_WriteCacheDisk && m_WriteMode == o.m_WriteMode &&
         m_ModeSetting == o.m_ModeSetting && m_RebuildRate == o.m_RebuildRate &&
         m_MaxPhysicalDrives == o.m_MaxPhysicalDrives && m_MaxLogicalDrives == o.m_MaxLogicalDrives &&
         m_Status == o.m_Status && m_StatusReasons == o.m_StatusReasons;
}

bool CYQT7Port::SameContents(const CYQT7Port& o) const {
  return m_AdapterNumber == o.m_AdapterNumber && m_PortNumber == o.m_PortNumber && m_Name == o.m_Name &&
         m_Location == o.m_Location && m_MaxPhysicalDrives == o.m_MaxPhysicalDrives;
}

// m_TransferRate and m_Activity are compared as well, so a drive that merely changes its activity
// already differs. The three reserved areas are left out.
bool CYQT7PhysicalDrive::SameContents(const CYQT7PhysicalDrive& o) const {
  return m_AdapterNumber == o.m_AdapterNumber && m_PortNumber == o.m_PortNumber && m_DiskID == o.m_DiskID &&
         m_Vendor == o.m_Vendor && m_Model == o.m_Model && m_Name == o.m_Name && m_Location == o.m_Location &&
         m_Size == o.m_Size && m_RawSize == o.m_RawSize && m_Firmware == o.m_Firmware &&
         m_SerialNumber == o.m_SerialNumber && m_SmartFailed == o.m_SmartFailed && m_State == o.m_State &&
         m_TransferRate == o.m_TransferRate && m_Activity == o.m_Activity;
}

// A new m_LastCheck alone makes two records differ.
bool CYQT7LogicalDrive::SameContents(const CYQT7LogicalDrive& o) const {
  return m_AdapterNumber == o.m_AdapterNumber && m_ArrayID == o.m_ArrayID && m_Name == o.m_Name &&
         m_Location == o.m_Location && m_Size == o.m_Size && m_RawSize == o.m_RawSize && m_LastCheck == o.m_LastCheck &&
         m_RaidLevel == o.m_RaidLevel && m_StripeSize == o.m_StripeSize && m_ExtraValue == o.m_ExtraValue &&
         m_State == o.m_State && m_Activity == o.m_Activity;
}

}  // namespace NAMESPACE_piYQT7
