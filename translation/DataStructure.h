// The translation object's base: the eighteen ordered translation tables
// that pair host values with legacy values, their lookups, the object-id
// registry, the host's adapter ids and the bound legacy plug-in.
//
// Lookup rule (every table): a negative key gives -1. Among the rows whose
// key side equals the key, the first row whose context equals the given
// context wins; failing that, the LAST row with an empty context; failing
// that, -1. With the empty context that is the first empty-context row.
// Tables are indexed by key when they are filled so that a lookup does not
// scan; the index keeps exactly the in-order semantics above.
//
// Rows change only through the fill functions, which end by indexing their
// table (FillTable does both). A table changed any other way is still
// looked up correctly, by a scan.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "pi/PIEnums.h"
#include "pi/PIRecords.h"
#include "quor/IQUORAPI.h"

#define APITL_API __attribute__((visibility("default")))

namespace API_TRANSLATION_LAYER {

// One table row: host value, legacy value, context word ("" = any context).
struct PIQuorID {
  int m_PIValue;
  int m_QUORValue;
  std::string m_Context;
};

typedef std::vector<PIQuorID> PIQuorTable;

// A legacy location of a host object. The first seven fields are laid out
// like those of QUORPLUGIN::CIdentificationInfo. -1 marks a word that does
// not apply; the reserved words are never compared and never stored.
struct CIdentification {
  int32_t OperationID = -1;
  int32_t PropertyID = -1;
  int32_t AdapterID = -1;
  int32_t PortID = -1;
  uint64_t TargetID = ~0ull;  // sign-extended target: -1 over all 64 bits
  int32_t LogicalDriveID = -1;
  int32_t Reserved[9] = {};
  int32_t FanID = -1;
  int32_t TempSensorID = -1;
  int32_t PowerSupplyID = -1;
  int32_t BatteryID = -1;
  int32_t EnclosureID = -1;

  // Every word but the reserved ones.
  bool SameLocation(const CIdentification& o) const {
    return OperationID == o.OperationID && PropertyID == o.PropertyID && AdapterID == o.AdapterID &&
           PortID == o.PortID && TargetID == o.TargetID && LogicalDriveID == o.LogicalDriveID && FanID == o.FanID &&
           TempSensorID == o.TempSensorID && PowerSupplyID == o.PowerSupplyID && BatteryID == o.BatteryID &&
           EnclosureID == o.EnclosureID;
  }
};

// One registry row: a host object id and its location.
struct piIDquorIdentInfo {
  unsigned long long m_ObjectID = 0;
  CIdentification m_Ident;
};

class CObjectRegistry;

// ---- Start-block search records (DataStructureLogicalDrive.cpp) -------------
// The area one existing logical drive occupies on one drive (512-byte blocks).
struct CConfArea {
  unsigned long long m_StartBlock = 0;
  unsigned long long m_BlockCount = 0;
};

// One member drive of a logical drive being placed: its size and the areas
// the adapter's existing logical drives hold on it.
struct CConfDrive {
  unsigned long long m_ObjectID = 0;
  unsigned long long m_TotalBlocks = 0;
  unsigned long long m_LargestGap = 0;
  std::vector<CConfArea> m_Areas;
};

// Orders areas by start block.
APITL_API bool CompareConfArea(const CConfArea& a, const CConfArea& b);
// ---- end of start-block search records -------------------------------------

class APITL_API DataStructure {
 public:
  // Positions of the tables in m_Tables, in member order.
  enum TableIndex {
    TBL_ACCESS_TYPE,
    TBL_ACTION_TYPE,
    TBL_CONFIRMATION_ID,
    TBL_CONFIRMATION_TYPE,
    TBL_HELP_PATH_ID,
    TBL_ICON_PATH_ID,
    TBL_JOB_TYPE,
    TBL_OPERATION_ID,
    TBL_PARAMETER_TYPE,
    TBL_PROPERTY_ID_ISENUM,
    TBL_PROPERTY_ID_ISNOTENUM,
    TBL_PROPERTY_TYPE,
    TBL_PROPERTY_VALUE,
    TBL_SUPPORTED_CLIENT,
    TBL_UNITS,
    TBL_SEVERITY,
    TBL_ERROR_CODES,
    TBL_EVENT_ID,
    TABLE_COUNT
  };

  DataStructure();
  explicit DataStructure(QUORPLUGIN::IQUORAPI* legacy);
  ~DataStructure();
  DataStructure(const DataStructure&) = delete;
  DataStructure& operator=(const DataStructure&) = delete;

  // ---- Tables ---------------------------------------------------------
  // Refills every table from scratch, in the fixed fill order.
  void DefaultInitialize();

  void FillVecAccessType();
  void FillVecActionType();
  void FillVecConfirmationID();
  void FillVecConfirmationType();
  void FillVecHelpPathID();
  void FillVecIconPathID();
  void FillVecJobType();
  void FillVecOperationID();
  void FillVecParameterType();
  void FillVecPropertyID_ISENUM();
  void FillVecPropertyID_ISNOTENUM();
  void FillVecPropertyType();
  void FillVecPropertyValue();
  void FillVecSupportedClient();
  void FillVecUnits();
  void FillVecSeverity();
  void FillVecErrorCodes();
  void FillVecEventID();

  // Replaces the rows of one table by `count` rows and indexes it. Every
  // fill function goes through here (or calls IndexTable last).
  void FillTable(PIQuorTable& table, const PIQuorID* rows, size_t count);
  // Rebuilds the index of one of this object's tables from its rows.
  void IndexTable(PIQuorTable& table);

  // ---- Generic lookup (toPI true: legacy key -> host value) ----------
  int GetID(PIQuorTable& table, int key, bool toPI, std::string context);
  int GetID(PIQuorTable& table, int key, bool toPI);
  // Looks in `count` consecutive tables in turn; the first result >= 0
  // wins, else the last table's result; count <= 0 gives -1.
  int GetID(int count, PIQuorTable* tables, int key, bool toPI, std::string context);
  int GetID(int count, PIQuorTable* tables, int key, bool toPI);

  // ---- Lookup families --------------------------------------------------
  int GetAccessType(int value, bool toPI, std::string context);
  int GetPIAccessType(int legacy, std::string context);
  int GetPIAccessType(int legacy);
  int GetQUORAccessType(PI::_ACCESS_TYPE host, std::string context);
  int GetQUORAccessType(PI::_ACCESS_TYPE host);

  int GetActionType(int value, bool toPI, std::string context);
  int GetPIActionType(int legacy, std::string context);
  int GetPIActionType(int legacy);
  int GetQUORActionType(PI::_ACTION_TYPE host, std::string context);
  int GetQUORActionType(PI::_ACTION_TYPE host);

  // Read only towards the host: the host operation or property id is looked
  // up in the legacy-value column; the row's host value is the answer.
  int GetConfirmationID(int value, bool toPI, std::string context);
  int GetPIConfirmationID(PI::_OPERATION_ID operation, std::string context);
  int GetPIConfirmationID(PI::_OPERATION_ID operation);
  int GetPIConfirmationID(PI::_PROPERTY_ID property, std::string context);
  int GetPIConfirmationID(PI::_PROPERTY_ID property);

  int GetConfirmationType(int value, bool toPI, std::string context);
  int GetPIConfirmationType(int legacy, std::string context);
  int GetPIConfirmationType(int legacy);
  int GetQUORConfirmation(PI::_CONFIRMATION_TYPE host, std::string context);
  int GetQUORConfirmation(PI::_CONFIRMATION_TYPE host);

  int GetErrorCode(int value, bool toPI, std::string context);
  int GetPIErrorCode(int legacy, std::string context);
  int GetPIErrorCode(int legacy);
  int GetQUORErrorCode(PI::_ERROR_CODE host, std::string context);
  int GetQUORErrorCode(PI::_ERROR_CODE host);

  int GetEventID(int value, bool toPI, std::string context);
  int GetPIEventID(int legacy, std::string context);
  int GetPIEventID(int legacy);
  int GetQUOREventID(PI::_EVT_ID host, std::string context);
  int GetQUOREventID(PI::_EVT_ID host);

  int GetJobType(int value, bool toPI, std::string context);
  int GetPIJobType(int legacy, std::string context);
  int GetPIJobType(int legacy);
  int GetQUORJobType(PI::_JOB_TYPE host, std::string context);
  int GetQUORJobType(PI::_JOB_TYPE host);

  int GetOperationID(int value, bool toPI, std::string context);
  int GetPIOperationID(int legacy, std::string context);
  int GetPIOperationID(int legacy);
  int GetQUOROperationID(PI::_OPERATION_ID host, std::string context);
  int GetQUOROperationID(PI::_OPERATION_ID host);

  int GetParameterType(int value, bool toPI, std::string context);
  int GetPIParameterType(int legacy, std::string context);
  int GetPIParameterType(int legacy);
  int GetQUORParameterType(PI::_PARAMETER_TYPE host, std::string context);
  int GetQUORParameterType(PI::_PARAMETER_TYPE host);

  // PropertyID_ISENUM first, then PropertyID_ISNOTENUM.
  int GetPropertyID(int value, bool toPI, std::string context);
  int GetPropertyID_ISENUM(int value, bool toPI, std::string context);
  int GetPropertyID_ISNOTENUM(int value, bool toPI, std::string context);
  int GetPIPropertyID(int legacy, std::string context);
  int GetPIPropertyID(int legacy);
  int GetQUORPropertyID(PI::_PROPERTY_ID host, std::string context);
  int GetQUORPropertyID(PI::_PROPERTY_ID host);

  int GetPropertyType(int value, bool toPI, std::string context);
  int GetPIPropertyType(int legacy, std::string context);
  int GetPIPropertyType(int legacy);
  int GetQUORPropertyType(PI::_PROPERTY_TYPE host, std::string context);
  int GetQUORPropertyType(PI::_PROPERTY_TYPE host);

  // Gated by the property id: -1 unless the property id has a row in
  // PropertyID_ISENUM (same direction and context).
  int GetPropertyValue(int value, bool toPI, int propertyId, std::string context);
  int GetPIPropertyValue(int legacy, std::string context);
  int GetPIPropertyValue(int legacy);
  int GetQUORPropertyValue(PI::_PROPERTY_VALUE host, std::string context);
  int GetQUORPropertyValue(PI::_PROPERTY_VALUE host);

  int GetSeverity(int value, bool toPI, std::string context);
  int GetPISeverity(int legacy, std::string context);
  int GetPISeverity(int legacy);
  int GetQUORSeverity(PI::_SEVERITY host, std::string context);
  int GetQUORSeverity(PI::_SEVERITY host);

  int GetSupportedClient(int value, bool toPI, std::string context);
  int GetPISupportedClient(int legacy, std::string context);
  int GetPISupportedClient(int legacy);
  int GetQUORDisplay(int host, std::string context);
  int GetQUORDisplay(int host);

  int GetUnits(int value, bool toPI, std::string context);
  int GetPIUnits(int legacy, std::string context);
  int GetPIUnits(int legacy);
  int GetQUORUnits(PI::_UNITS host, std::string context);
  int GetQUORUnits(PI::_UNITS host);

  // Their tables are empty and the context is ignored: always -1.
  int GetHelpPathID(int value, bool toPI, std::string context);
  int GetIconPathID(int value, bool toPI, std::string context);

  // ---- Binding ---------------------------------------------------------
  // Stores a non-null plug-in and reads its provider record, keeping the
  // slot's result; null changes nothing.
  void SetLegacyPlugin(QUORPLUGIN::IQUORAPI* legacy);
  // The result of the provider record's read: 0 before any.
  int GetProviderResult() const { return m_ProviderResult; }
  // Has no effect.
  void GetLegacyPlugin(QUORPLUGIN::IQUORAPI* legacy);
  // Keeps a copy of the host's ids and hands them to the plug-in.
  void SetAdapterIDs(std::vector<PI::CAdapterID>& ids);
  // Whether the host numbers adapters and has not numbered this one yet
  // (one that arrived after the host's start is numbered by a later call).
  bool AdapterUnnumbered(int adapter) const;

  // ---- Object-id registry (0 success, 20000 failure) --------------------
  int AddObjectIDIdentInfo(unsigned long long& id, CIdentification& location);
  int DeleteObjectIDIdentInfo(unsigned long long id);
  int DeleteObjectIDIdentInfo(CIdentification& location);
  int GetObjectID(unsigned long long& id, CIdentification& location);
  int GetIdentInfo(unsigned long long id, CIdentification& location);
  bool InVecpiIDquorIdentInfo(unsigned long long id);
  bool InVecpiIDquorIdentInfo(CIdentification& location);
  bool InVecpiIDquorIdentInfo(unsigned long long id, CIdentification& location);

  // ---- Logical-drive records (DataStructureLogicalDrive.cpp) ---------------
  // Host drives are named by registered object ids; a drive whose id (or
  // legacy location) is not registered does not convert: 20000.
  int GetCDrive(PI::CDrive& drive, QUORPLUGIN::CPhysicalDriveInfo& info);
  // The first `count` legacy drives (never more than the list holds); 20000
  // when none converted.
  int GetCDrive(std::vector<PI::CDrive>& drives, VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo>& infos,
                unsigned int count);
  int GetCPhysicalDriveInfo(PI::CDrive& drive, QUORPLUGIN::CPhysicalDriveInfo& info);
  // One legacy entry per host drive; 20000 as soon as one host drive is not
  // registered (the list then holds the drives before it).
  int GetCPhysicalDriveInfo(std::vector<PI::CDrive>& drives, VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo>& infos);
  int GetCContainer(PI::CContainer& container, QUORPLUGIN::CContainerInfo& info);
  int GetCContainer(std::vector<PI::CContainer>& containers, VCWrap::TVector<QUORPLUGIN::CContainerInfo>& infos);
  int GetCContainerInfo(PI::CContainer& container, QUORPLUGIN::CContainerInfo& info);
  int GetCContainerInfo(std::vector<PI::CContainer>& containers, VCWrap::TVector<QUORPLUGIN::CContainerInfo>& infos);
  int GetCLogicalDrive(PI::CLogicalDrive& drive, QUORPLUGIN::CLogicalDriveInfo& info);
  // Create request: level, options, name, per-drive size, start block and
  // containers. 20000 for a request that cannot be built safely (unknown
  // drives, too few drives or containers for the level, no room).
  int GetCLogicalDriveCreationInfoEx(PI::CLogicalDrive& drive, QUORPLUGIN::CLogicalDriveCreationInfoEx& info);
  // The same, also keeping clear of `accepted`: the areas that logical
  // drives accepted earlier in the same, still uncommitted, request take
  // on their members (the plug-in does not report those yet).
  int GetCLogicalDriveCreationInfoEx(PI::CLogicalDrive& drive, QUORPLUGIN::CLogicalDriveCreationInfoEx& info,
                                     const std::vector<CConfDrive>& accepted);
  // Reshape request for the existing logical drive registered as `objectId`.
  int GetCLogicalDriveCreationInfo(unsigned long long objectId, PI::CLogicalDrive& drive,
                                   QUORPLUGIN::CLogicalDriveCreationInfo& info);
  // Where a new logical drive starts on its member drives, and how many
  // blocks it takes on each (`size`: 0 asks for all the room there is).
  int GetNewStartBlock(PI::CLogicalDrive& drive, unsigned long long& start, unsigned long long& size);
  int GetNewStartBlock(PI::CLogicalDrive& drive, unsigned long long& start, unsigned long long& size,
                       const std::vector<CConfDrive>& accepted);
  // Smallest, over the drives, of each drive's largest free gap; also
  // stores each drive's gap. Always 0.
  int FindODUTotalBlocks(std::vector<CConfDrive>& drives, unsigned long long& out);
  // Blocks each member drive gives for a request of `size` blocks on the
  // legacy RAID level; false when the drive or container counts cannot
  // carry the level (never divides by zero).
  static bool SizePerDrive(int legacyLevel, unsigned long long size, int drives, int containers,
                           unsigned long long& perDrive);
  void GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPhysicalDriveInfo& drive);
  // 0 when a host logical drive can become a request without asking the
  // plug-in anything: every member drive registered, a size that fits 64
  // bits in blocks and, for a create (`perDrive`), enough drives and
  // containers for its level; else 20000.
  int CheckLogicalDriveRequest(PI::CLogicalDrive& drive, bool perDrive);
  // ---- end of logical-drive records ----------------------------------------

  // ---- Record conversions: properties, operations, events --------------
  // (DataStructureProperties.cpp, DataStructureOperations.cpp,
  // DataStructureEvents.cpp.) Single forms write into the record they are
  // given without clearing it; 0 or 20000 (id without a row). The list
  // forms replace their output list and keep only the records that
  // converted; they return 0.
  int GetCProperty(PI::CProperty& property, QUORPLUGIN::CPropertyInfo& info, std::string context);
  int GetCPropertyInfo(PI::CProperty& property, QUORPLUGIN::CPropertyInfo& info, std::string context);
  int GetCProperty(std::vector<PI::CProperty>& properties, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& infos,
                   std::string context);
  int GetCPropertyInfo(std::vector<PI::CProperty>& properties, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& infos,
                       std::string context);
  // Address record derived from a property: property word = its id, the
  // other object words -1; the reserved words are left as they were.
  void GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& info);

  // An information operation (advanced, action type 20102 or 20107) gives
  // 20000 here, so list forms leave it out of host lists.
  int GetCOperation(PI::COperation& operation, QUORPLUGIN::COperationInfo& info, std::string context,
                    QUORPLUGIN::CIdentificationInfo identification);
  int GetCOperationInfo(PI::COperation& operation, QUORPLUGIN::COperationInfo& info,
                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& parameters, std::string context);
  int GetCOperation(std::vector<PI::COperation>& operations, VCWrap::TVector<QUORPLUGIN::COperationInfo>& infos,
                    std::string context, QUORPLUGIN::CIdentificationInfo identification);
  int GetCOperationInfo(std::vector<PI::COperation>& operations, VCWrap::TVector<QUORPLUGIN::COperationInfo>& infos,
                        VCWrap::TVector<VCWrap::TVector<QUORPLUGIN::CPropertyInfo>>& parameterLists,
                        std::string context);
  void GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& info);

  // Legacy to host: 0 when the event is pinned and complete, non-zero
  // when it is to be held back for a retry.
  int GetCEvent(PI::CEvent& event, QUORPLUGIN::CEventInfo& info);
  int GetCEventInfo(PI::CEvent& event, QUORPLUGIN::CEventInfo& info);
  // Every record is appended whatever its conversion gave; the last
  // conversion's result (0 for an empty input).
  int GetCEvent(std::vector<PI::CEvent>& events, VCWrap::TVector<QUORPLUGIN::CEventInfo>& infos);
  int GetCEventInfo(std::vector<PI::CEvent>& events, VCWrap::TVector<QUORPLUGIN::CEventInfo>& infos);
  void GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CEventInfo& info);
  // ---- end of record conversions ------------------------------------------

  // ---- Tables (member order fixed) --------------------------------------
  PIQuorTable m_Tables[TABLE_COUNT];
  PIQuorTable& m_vecAccessType = m_Tables[TBL_ACCESS_TYPE];
  PIQuorTable& m_vecActionType = m_Tables[TBL_ACTION_TYPE];
  PIQuorTable& m_vecConfirmationID = m_Tables[TBL_CONFIRMATION_ID];
  PIQuorTable& m_vecConfirmationType = m_Tables[TBL_CONFIRMATION_TYPE];
  PIQuorTable& m_vecHelpPathID = m_Tables[TBL_HELP_PATH_ID];
  PIQuorTable& m_vecIconPathID = m_Tables[TBL_ICON_PATH_ID];
  PIQuorTable& m_vecJobType = m_Tables[TBL_JOB_TYPE];
  PIQuorTable& m_vecOperationID = m_Tables[TBL_OPERATION_ID];
  PIQuorTable& m_vecParameterType = m_Tables[TBL_PARAMETER_TYPE];
  PIQuorTable& m_vecPropertyID_ISENUM = m_Tables[TBL_PROPERTY_ID_ISENUM];
  PIQuorTable& m_vecPropertyID_ISNOTENUM = m_Tables[TBL_PROPERTY_ID_ISNOTENUM];
  PIQuorTable& m_vecPropertyType = m_Tables[TBL_PROPERTY_TYPE];
  PIQuorTable& m_vecPropertyValue = m_Tables[TBL_PROPERTY_VALUE];
  PIQuorTable& m_vecSupportedClient = m_Tables[TBL_SUPPORTED_CLIENT];
  PIQuorTable& m_vecUnits = m_Tables[TBL_UNITS];
  PIQuorTable& m_vecSeverity = m_Tables[TBL_SEVERITY];
  PIQuorTable& m_vecErrorCodes = m_Tables[TBL_ERROR_CODES];
  PIQuorTable& m_vecEventID = m_Tables[TBL_EVENT_ID];

 protected:
  // The registry: its rows in the order of registration, with an index by id
  // and one by location beside them (ObjectRegistry.h).
  std::unique_ptr<CObjectRegistry> m_Registry;
  std::vector<PI::CAdapterID> m_vecAdapterIDs;
  // The indexes of the adapters given a host number by any call so far.
  std::vector<int> m_vecNumberedAdapters;
  QUORPLUGIN::IQUORAPI* m_pLegacyPlugin = nullptr;
  QUORPLUGIN::CProviderInfo m_ProviderInfo;
  int m_ProviderResult = 0;

 private:
  struct CTableIndex;
  // Index of one of m_Tables, or null when `table` is not one of them.
  const CTableIndex* IndexOf(const PIQuorTable& table) const;
  std::unique_ptr<CTableIndex> m_Indexes[TABLE_COUNT];
};

// ---- Name-text and help ids of host properties (DataStructureProperties.cpp)
// The first row of the property whose context is empty or equal wins; no
// row gives the property id itself (name text) or 1 (help).
APITL_API int GetPIPropertyNlsID(PI::_PROPERTY_ID property, std::string context);
APITL_API int GetPIPropertyHelpID(PI::_PROPERTY_ID property, std::string context);
// ---- end of name-text and help ids -------------------------------------------

}  // namespace API_TRANSLATION_LAYER
