// The one object through which a wrapper plug-in drives a legacy plug-in:
// binding (inherited), the structure queries of the wrapper's scan, the
// pass-through stub, the object-id registry entry points and, in the units
// that build on it, one call per host request and object kind.
//
// The object takes no lock and starts no thread: calls that change its state
// (binding, adapter ids, registry, held-back events) need exclusive access;
// the others may run side by side.
#pragma once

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
    int GetRegisteredObjectID(unsigned long long& id, int operation, int property, int adapter, int port,
                              int target, int logicalDrive, int fan, int sensor, int powerSupply, int battery,
                              int enclosure);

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

protected:
    // Legacy events whose object was not registered yet, kept for one retry.
    std::vector<QUORPLUGIN::CEventInfo> m_vecUnresolvedEvents;
};

// The location the registry keys an object by (target sign-extended,
// reserved words zero).
APITL_API CIdentification MakeLocation(int operation, int property, int adapter, int port, int target,
                                       int logicalDrive, int fan, int sensor, int powerSupply, int battery,
                                       int enclosure);

} // namespace API_TRANSLATION_LAYER
