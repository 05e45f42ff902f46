// The one object through which a wrapper plug-in drives a legacy plug-in:
// binding (inherited), the structure queries of the wrapper's scan, the
// pass-through stub, the object-id registry entry points and, in the units
// that build on it, one call per host request and object kind.
//
// The object takes no lock and starts no thread: calls that change its state
// (binding, adapter ids, registry, held-back events) need exclusive access;
// the others may run side by side.
#pragma once

#include <string>
#include <vector>

#include "DataStructure.h"

namespace API_TRANSLATION_LAYER {

class APITL_API APIFunction : public DataStructure {
 public:
  APIFunction();
  explicit APIFunction(QUORPLUGIN::IQUORAPI* legacy);
  ~APIFunction();

  // Hook both constructors call last; does nothing.
  void DefaultInitialize();

  // ---- Structure queries (neutral values instead of errors) ------------
  int GetPluginAdapterCount();
  int GetAdapterMaxLogicalDrive(int adapter);
  int GetAdapterPortCount(int adapter);
  int GetPortMaxPhysicalDrivesPerChannel(int adapter, int port);
  int CheckPhysicalDriveExist(int adapter, int port, int target);
  int GetPhysicalDriveDeviceType(int adapter, int port, int target);
  int CheckLogicalDriveExist(int adapter, int logicalDrive);
  int GetLogicalDriveDisplayMultiLevelLD(int adapter, int logicalDrive);

  // Calls no slot and leaves the operation untouched; 0.
  int AdapterPassThrough(int adapter, PI::COperation& operation);

  // ---- Object-id registry ------------------------------------------------
  // A location already registered keeps its id: 0, nothing changes. An id
  // already in use at another location: 20000.
  int RegisterID(unsigned long long id, int operation, int property, int adapter, int port, int target,
                 int logicalDrive, int fan, int sensor, int powerSupply, int battery, int enclosure);
  int UnregisterID(unsigned long long id);
  int GetRegisteredObjectID(unsigned long long& id, int operation, int property, int adapter, int port, int target,
                            int logicalDrive, int fan, int sensor, int powerSupply, int battery, int enclosure);

  // ---- Operation lists and checks (APIFunctionOperations.cpp) -----------
  // Lists are emptied first. Adapters and logical drives also list the
  // operations the layer carries out itself; batteries take theirs from the
  // adapter's list, SAS enclosures list nothing.
  int GetAdapterOperations(int adapter, std::vector<PI::COperation>& operations);
  int CheckAdapterOperation(int adapter, PI::COperation& operation);
  int GetPortOperations(int adapter, int port, std::vector<PI::COperation>& operations);
  int CheckPortOperation(int adapter, int port, PI::COperation& operation);
  int GetPhysicalDriveOperations(int adapter, int port, int device, std::vector<PI::COperation>& operations);
  int CheckPhysicalDriveOperation(int adapter, int port, int device, PI::COperation& operation);
  int GetLogicalDriveOperations(int adapter, int logicalDrive, std::vector<PI::COperation>& operations);
  int CheckLogicalDriveOperation(int adapter, int logicalDrive, PI::COperation& operation);
  int GetBatteryOperations(int adapter, std::vector<PI::COperation>& operations);
  int CheckBatteryOperation(int adapter, PI::COperation& operation);
  int GetSASZendrixEnclosureOperations(int adapter, int enclosure, std::vector<PI::COperation>& operations);
  int CheckSASZendrixEnclosureOperation(int adapter, int enclosure, PI::COperation& operation);

  // ---- Operation execution (APIFunctionOperations.cpp) --------------------
  // The operation is read and written in place. The layer's own operations
  // (50000, 50051, 50003, 50004 on an adapter; 50001, 50005 on a logical
  // drive) never reach the plug-in's execute slots.
  int ExecuteAdapterOperation(int adapter, PI::COperation& operation);
  int ExecutePortOperation(int adapter, int port, PI::COperation& operation);
  int ExecutePhysicalDriveOperation(int adapter, int port, int device, PI::COperation& operation);
  int ExecuteLogicalDriveOperation(int adapter, int logicalDrive, PI::COperation& operation);
  int ExecuteBatteryOperation(int adapter, PI::COperation& operation);
  int ExecuteSASZendrixEnclosureOperation(int adapter, int enclosure, PI::COperation& operation);

  // ---- Logical drives (APIFunctionLogicalDrive.cpp) -----------------------
  // Creates every logical drive of the operation, then commits. A failure
  // after drives were accepted cancels the adapter's pending configuration.
  int AdapterCreateLogicalDrive(int adapter, PI::COperation& operation);
  int AdapterDeleteLastLogicalDrive(int adapter);
  // Legacy failures read 20000; `drive` is untouched unless the plug-in
  // answered.
  int GetLogicalDriveConfiguration(int adapter, int logicalDrive, PI::CLogicalDrive& drive);
  int MigrateLogicalDrive(int adapter, int logicalDrive, PI::COperation& operation);
  int DeleteLogicalDrive(int adapter, int logicalDrive);

  // ---- RAID levels and migrations (APIFunctionLevels.cpp) ----------------
  int AdapterGetRaidLevelInformation(int adapter, PI::COperation& operation);
  // Legacy properties in the order 1012, 1038, 1013, 1147, 1150, 1151,
  // 1197; a record of another id or type counts as absent.
  int AdapterCreateCLevelVec(QUORPLUGIN::CAdapterParameters& params, QUORPLUGIN::CPropertyInfo& levels,
                             QUORPLUGIN::CPropertyInfo& stripeSizes, QUORPLUGIN::CPropertyInfo& settings,
                             QUORPLUGIN::CPropertyInfo& rules, QUORPLUGIN::CPropertyInfo& firstBound,
                             QUORPLUGIN::CPropertyInfo& secondBound, QUORPLUGIN::CPropertyInfo& controllerKind,
                             std::vector<PI::CLevel>& out);
  int AdapterGetRaidMigrationInformation(int adapter, PI::COperation& operation);
  // ---- end of logical drives, RAID levels, operation lists and execution ----

  // ---- Property calls, sub-objects and events ----------------------------
  // (APIFunctionProperties.cpp, APIFunctionSubObjects.cpp,
  // APIFunctionEvents.cpp.) Property id 1 asks for every property. Lists
  // are emptied first. Results are host codes: legacy results pass through
  // the result-code table.
  int GetPluginProperties(std::vector<PI::CProperty>& list);
  int GetPluginProperties(std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  // 20004 when the plug-in has no such property.
  int GetPluginProperty(PI::CProperty& property, PI::_PROPERTY_ID id);

  int GetAdapterProperties(int adapter, std::vector<PI::CProperty>& list);
  int GetAdapterProperties(int adapter, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int GetAdapterProperty(int adapter, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetAdapterProperty(int adapter, PI::CProperty& property);
  int SetAdapterProperties(int adapter, std::vector<PI::CProperty>& list);

  int GetPortProperties(int adapter, int port, std::vector<PI::CProperty>& list);
  int GetPortProperties(int adapter, int port, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  // The list call's failure, or 20004 when the port has no such property.
  int GetPortProperty(int adapter, int port, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetPortProperty(int adapter, int port, PI::CProperty& property);
  int SetPortProperties(int adapter, int port, std::vector<PI::CProperty>& list);

  int GetPhysicalDriveProperties(int adapter, int port, int device, std::vector<PI::CProperty>& list);
  int GetPhysicalDriveProperties(int adapter, int port, int device, std::vector<PI::CProperty>& list,
                                 PI::_PROPERTY_ID id);
  // The list call's failure, or 20004 when the drive has no such property.
  int GetPhysicalDriveProperty(int adapter, int port, int device, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetPhysicalDriveProperty(int adapter, int port, int device, PI::CProperty& property);
  int SetPhysicalDriveProperties(int adapter, int port, int device, std::vector<PI::CProperty>& list);

  int GetLogicalDriveProperties(int adapter, int logicalDrive, std::vector<PI::CProperty>& list);
  int GetLogicalDriveProperties(int adapter, int logicalDrive, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int GetLogicalDriveProperty(int adapter, int logicalDrive, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetLogicalDriveProperty(int adapter, int logicalDrive, PI::CProperty& property);
  int SetLogicalDriveProperties(int adapter, int logicalDrive, std::vector<PI::CProperty>& list);

  // Sub-objects, reached through their carrier: the adapter (battery), the
  // port (SAS enclosure) or the enclosure device (sensors, fans, power
  // supplies; the index only picks table rows and is never sent).
  int GetBatteryProperties(int adapter, std::vector<PI::CProperty>& list);
  int GetBatteryProperties(int adapter, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int GetBatteryProperty(int adapter, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetBatteryProperty(int adapter, PI::CProperty& property);
  int SetBatteryProperties(int adapter, std::vector<PI::CProperty>& list);

  int GetTemperatureSensorProperties(int adapter, int port, int device, int sensor, std::vector<PI::CProperty>& list);
  int GetTemperatureSensorProperties(int adapter, int port, int device, int sensor, std::vector<PI::CProperty>& list,
                                     PI::_PROPERTY_ID id);
  int GetTemperatureSensorProperty(int adapter, int port, int device, int sensor, PI::CProperty& property,
                                   PI::_PROPERTY_ID id);
  int SetTemperatureSensorProperty(int adapter, int port, int device, int sensor, PI::CProperty& property);
  int SetTemperatureSensorProperties(int adapter, int port, int device, int sensor, std::vector<PI::CProperty>& list);

  int GetFanProperties(int adapter, int port, int device, int fan, std::vector<PI::CProperty>& list);
  int GetFanProperties(int adapter, int port, int device, int fan, std::vector<PI::CProperty>& list,
                       PI::_PROPERTY_ID id);
  int GetFanProperty(int adapter, int port, int device, int fan, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetFanProperty(int adapter, int port, int device, int fan, PI::CProperty& property);
  int SetFanProperties(int adapter, int port, int device, int fan, std::vector<PI::CProperty>& list);

  int GetPowerSupplyProperties(int adapter, int port, int device, int supply, std::vector<PI::CProperty>& list);
  int GetPowerSupplyProperties(int adapter, int port, int device, int supply, std::vector<PI::CProperty>& list,
                               PI::_PROPERTY_ID id);
  int GetPowerSupplyProperty(int adapter, int port, int device, int supply, PI::CProperty& property,
                             PI::_PROPERTY_ID id);
  int SetPowerSupplyProperty(int adapter, int port, int device, int supply, PI::CProperty& property);
  int SetPowerSupplyProperties(int adapter, int port, int device, int supply, std::vector<PI::CProperty>& list);

  int GetSASZendrixEnclosureProperties(int adapter, int port, std::vector<PI::CProperty>& list);
  int GetSASZendrixEnclosureProperties(int adapter, int port, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int GetSASZendrixEnclosureProperty(int adapter, int port, PI::CProperty& property, PI::_PROPERTY_ID id);
  int SetSASZendrixEnclosureProperty(int adapter, int port, PI::CProperty& property);
  int SetSASZendrixEnclosureProperties(int adapter, int port, std::vector<PI::CProperty>& list);

  // Events: polls the adapter and hands out its events pinned to
  // registered objects; events of an unregistered adapter, and all events
  // of an adapter the host has not numbered yet, are held back.
  int GetResolvedAdapterEvents(int adapter, std::vector<PI::CEvent>& events);
  bool HasUnresolvedEvents();
  void ResetUnresolvedEvents();
  // Converts every held-back event once more and hands all of them out.
  int GetUnresolvedAdapterEvents(std::vector<PI::CEvent>& events);
  // ---- end of property calls, sub-objects and events ------------------------

 protected:
  // Legacy events whose object was not registered yet, kept for one retry.
  std::vector<QUORPLUGIN::CEventInfo> m_vecUnresolvedEvents;
};

// The location the registry keys an object by (target sign-extended,
// reserved words zero).
APITL_API CIdentification MakeLocation(int operation, int property, int adapter, int port, int target, int logicalDrive,
                                       int fan, int sensor, int powerSupply, int battery, int enclosure);

// ---- Sub-object items (APIFunctionProperties.cpp) ---------------------------
// Legacy properties and operations that a carrier (adapter, port, enclosure
// device) reports on behalf of a host object of its own. Carrier property
// lists leave them out; the sub-object calls pick them out in row order.
struct SubObjectItem {
  int m_ObjectType;       // host object kind: 19026 battery, 19019 SAS enclosure, ...
  std::string m_Context;  // context word of the carrier
  int m_LegacyID;         // legacy property or operation id
  int m_IsProperty;       // 1 property, 0 operation
  int m_Index;            // sub-object index (sensor, fan, power supply)
};
APITL_API extern const std::vector<SubObjectItem> SubObjectItemTable;
// ---- end of sub-object items ---------------------------------------------------

}  // namespace API_TRANSLATION_LAYER
