// Life of the translation object, the structure queries, the pass-through
// stub and the registry entry points.
#include "APIFunction.h"
#include "ObjectRegistry.h"

namespace API_TRANSLATION_LAYER {

namespace {
// Translates between flat integer addresses (adapter, port, target, logical drive and so on) and
// the records that the legacy plug-in and the object registry work with. A structure query fills
// an identification record, asks the plug-in and picks one word out of the returned parameters.
// The registry calls pack the same kind of integers into a location and register or look up an
// object id under it. Plug-in failures become fixed values that differ by query: 0 for counts and
// the multi-level flag, -1 for a device type, and this constant for existence checks.
const int kFailure = 20000;
}  // namespace

// Shared by RegisterID and GetRegisteredObjectID, so the same arguments build the same location on
// both sides. All eleven parameters are plain ints, so swapping two of them still compiles and
// silently yields a different address. The target is the only one converted, through DeviceWord.
CIdentification MakeLocation(int operation, int property, int adapter, int port, int target, int logicalDrive, int fan,
                             int sensor, int powerSupply, int battery, int enclosure) {
  CIdentification loc;
  loc.OperationID = operation;
  loc.PropertyID = property;
  loc.AdapterID = adapter;
  loc.PortID = port;
  loc.TargetID = QUORPLUGIN::DeviceWord(target);
  loc.LogicalDriveID = logicalDrive;
  loc.FanID = fan;
  loc.TempSensorID = sensor;
  loc.PowerSupplyID = powerSupply;
  loc.BatteryID = battery;
  loc.EnclosureID = enclosure;
  return loc;
}

// The qualified call names this class's DefaultInitialize, so an override in a derived class is
// not run during construction.
APIFunction::APIFunction() : DataStructure() { APIFunction::DefaultInitialize(); }

APIFunction::APIFunction(QUORPLUGIN::IQUORAPI* legacy) : DataStructure(legacy) { APIFunction::DefaultInitialize(); }

APIFunction::~APIFunction() {
  m_pLegacyPlugin = nullptr;  // the wrapper owns and releases the plug-in
  m_vecUnresolvedEvents.clear();
}

void APIFunction::DefaultInitialize() {}

// ---- Structure queries ------------------------------------------------
// Each sends an address record that is zero except for the words it names.
// An unbound object answers as if the slot had failed.

int APIFunction::GetPluginAdapterCount() { return m_ProviderInfo.AdapterCount; }

// A result of 0 can mean no plug-in, a failed query or a true limit of zero; callers cannot tell
// these apart.
int APIFunction::GetAdapterMaxLogicalDrive(int adapter) {
  if (m_pLegacyPlugin == nullptr) return 0;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  QUORPLUGIN::CAdapterParameters params;
  if (m_pLegacyPlugin->AdapterGetParameters(id, params) != 0) return 0;
  return params.Words[QUORPLUGIN::CAdapterParameters::MaxLogicalDrives];
}

// Makes the same plug-in call as GetAdapterMaxLogicalDrive and differs only in the word it takes
// from the reply.
int APIFunction::GetAdapterPortCount(int adapter) {
  if (m_pLegacyPlugin == nullptr) return 0;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  QUORPLUGIN::CAdapterParameters params;
  if (m_pLegacyPlugin->AdapterGetParameters(id, params) != 0) return 0;
  return params.Words[QUORPLUGIN::CAdapterParameters::PortCount];
}

// The port travels in the record's ChannelID word, as it does in the physical drive queries.
int APIFunction::GetPortMaxPhysicalDrivesPerChannel(int adapter, int port) {
  if (m_pLegacyPlugin == nullptr) return 0;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = port;
  QUORPLUGIN::CChannelParameters params;
  if (m_pLegacyPlugin->ChannelGetParameters(id, params) != 0) return 0;
  return params.Words[QUORPLUGIN::CChannelParameters::MaxPhysicalDrives];
}

// Returns 0 when the drive exists, so the result must not be read as a boolean. Whatever nonzero
// code the plug-in gives is folded into 20000, and the parameters it fetched are dropped.
int APIFunction::CheckPhysicalDriveExist(int adapter, int port, int target) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = port;
  id.DeviceID = static_cast<uint32_t>(target);  // target below, 0 above
  QUORPLUGIN::CPhysicalDriveParameters params;
  return m_pLegacyPlugin->PhysicalDriveGetParameters(id, params) == 0 ? 0 : kFailure;
}

int APIFunction::GetPhysicalDriveDeviceType(int adapter, int port, int target) {
  // This check also covers the null plug-in, which is why the pointer is used below without a test
  // of its own.
  if (CheckPhysicalDriveExist(adapter, port, target) != 0) return -1;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = port;
  id.DeviceID = static_cast<uint32_t>(target);
  QUORPLUGIN::CPhysicalDriveParameters params;
  // A second, separate request, which can fail although the check just succeeded, so its result is
  // tested again.
  if (m_pLegacyPlugin->PhysicalDriveGetParameters(id, params) != 0) return -1;
  return params.Words[QUORPLUGIN::CPhysicalDriveParameters::DeviceType];
}

// Follows the convention of CheckPhysicalDriveExist, 0 for present and 20000 otherwise, but
// addresses the drive by adapter and logical drive alone, with no channel.
int APIFunction::CheckLogicalDriveExist(int adapter, int logicalDrive) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.LogicalDriveID = logicalDrive;
  QUORPLUGIN::CLogicalDriveParameters params;
  return m_pLegacyPlugin->LogicalDriveGetParameters(id, params) == 0 ? 0 : kFailure;
}

// A missing drive and a failed query both give 0, the same answer as a drive whose display word is
// 0. The existence check comes first because it also rejects an unbound object.
int APIFunction::GetLogicalDriveDisplayMultiLevelLD(int adapter, int logicalDrive) {
  if (CheckLogicalDriveExist(adapter, logicalDrive) != 0) return 0;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.LogicalDriveID = logicalDrive;
  QUORPLUGIN::CLogicalDriveParameters params;
  if (m_pLegacyPlugin->LogicalDriveGetParameters(id, params) != 0) return 0;
  return params.Words[QUORPLUGIN::CLogicalDriveParameters::DisplayMultiLevel];
}

int APIFunction::AdapterPassThrough(int, PI::COperation&) { return 0; }

// ---- Registry entry points ----------------------------------------------

int APIFunction::RegisterID(unsigned long long id, int operation, int property, int adapter, int port, int target,
                            int logicalDrive, int fan, int sensor, int powerSupply, int battery, int enclosure) {
  CIdentification loc = MakeLocation(operation, property, adapter, port, target, logicalDrive, fan, sensor, powerSupply,
                                     battery, enclosure);
  // Register reports success as true, whereas callers here expect 0, so the result is inverted:
  // true becomes 0 and false becomes 20000.
  return m_Registry->Register(id, loc) ? 0 : kFailure;
}

// Needs only the id, not the location it was registered under, and passes the result on unmapped.
int APIFunction::UnregisterID(unsigned long long id) { return DeleteObjectIDIdentInfo(id); }

// The reverse of RegisterID, from location to id. Each argument must match the value used at
// registration, including those that do not apply to the object, because all eleven go into the
// location.
int APIFunction::GetRegisteredObjectID(unsigned long long& id, int operation, int property, int adapter, int port,
                                       int target, int logicalDrive, int fan, int sensor, int powerSupply, int battery,
                                       int enclosure) {
  CIdentification loc = MakeLocation(operation, property, adapter, port, target, logicalDrive, fan, sensor, powerSupply,
                                     battery, enclosure);
  return GetObjectID(id, loc);
}

}  // namespace API_TRANSLATION_LAYER
