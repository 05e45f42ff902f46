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
