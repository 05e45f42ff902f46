// Logical-drive work the layer does itself instead of passing one legacy
// operation through: create (50000) and delete the last (50051) on an
// adapter, read the configuration (50005) and migrate (50001) on a logical
// drive, and the exported delete of one logical drive.
#include "APIFunction.h"

namespace API_TRANSLATION_LAYER {

namespace {

const int kFailure = 20000;
const int kLegacyDeleteLogicalDrive = 8009;

}  // namespace

int APIFunction::AdapterCreateLogicalDrive(int adapter, PI::COperation& operation) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  const int count = operation.GetLogicalDriveCount();
  if (count <= 0) return kFailure;
  // A request that cannot be built reaches no slot at all.
  for (int i = 0; i < count; ++i) {
    if (CheckLogicalDriveRequest(operation.GetLogicalDrive(i), true) != 0) return kFailure;
  }

  // Areas of the drives accepted so far: the plug-in reports them only
  // after the commit, and a later drive of this request must not be
  // placed over them.
  std::vector<CConfDrive> accepted;
  for (int i = 0; i < count; ++i) {
    PI::CLogicalDrive& drive = operation.GetLogicalDrive(i);
    QUORPLUGIN::CLogicalDriveCreationInfoEx request;
    int result = GetCLogicalDriveCreationInfoEx(drive, request, accepted);
    if (result == 0) result = GetPIErrorCode(m_pLegacyPlugin->AdapterCreateLogicalDriveEx(id, request), "ADAPTER");
    if (result != 0) {
      // The host is told the whole request failed: drives accepted so
      // far must not be built by the next commit.
      if (i > 0) m_pLegacyPlugin->AdapterCancelConfiguration(id);
      return result;
    }
    for (PI::CContainer& c : drive.m_Containers) {
      for (PI::CDrive& d : c.m_Drives) {
        CConfDrive used;
        used.m_ObjectID = d.GetObjectID();
        used.m_Areas.push_back(CConfArea{request.StartBlock, request.Size});
        accepted.push_back(used);
      }
    }
  }
  return GetPIErrorCode(m_pLegacyPlugin->AdapterCommitConfiguration(id), "ADAPTER");
}

int APIFunction::AdapterDeleteLastLogicalDrive(int adapter) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  return GetPIErrorCode(m_pLegacyPlugin->AdapterDeleteLogicalDrive(id), "ADAPTER");
}

int APIFunction::DeleteLogicalDrive(int adapter, int logicalDrive) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.LogicalDriveID = logicalDrive;
  id.OperationID = kLegacyDeleteLogicalDrive;
  QUORPLUGIN::COperationInfo record;
  record.OperationID = kLegacyDeleteLogicalDrive;
  const int result = GetPIErrorCode(m_pLegacyPlugin->LogicalDriveCheckOperation(id), "LOGICALDRIVE");
  if (result != 0) return result;
  return GetPIErrorCode(m_pLegacyPlugin->LogicalDriveExecuteOperation(id, record), "LOGICALDRIVE");
}

int APIFunction::GetLogicalDriveConfiguration(int adapter, int logicalDrive, PI::CLogicalDrive& drive) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.LogicalDriveID = logicalDrive;
  QUORPLUGIN::CLogicalDriveParameters params;
  if (m_pLegacyPlugin->LogicalDriveGetParameters(id, params) != 0) return kFailure;
  QUORPLUGIN::CLogicalDriveInfo configuration;
  if (m_pLegacyPlugin->LogicalDriveGetConfiguration(id, configuration) != 0) return kFailure;
  return GetCLogicalDrive(drive, configuration);
}

int APIFunction::MigrateLogicalDrive(int adapter, int logicalDrive, PI::COperation& operation) {
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  id.LogicalDriveID = logicalDrive;
  unsigned long long objectId = 0;
  if (GetRegisteredObjectID(objectId, -1, -1, adapter, -1, -1, logicalDrive, -1, -1, -1, -1, -1) != 0) {
    return kFailure;
  }
  const int count = operation.GetLogicalDriveCount();
  if (count <= 0) return kFailure;
  for (int i = 0; i < count; ++i) {
    if (CheckLogicalDriveRequest(operation.GetLogicalDrive(i), false) != 0) return kFailure;
  }

  int result = kFailure;
  for (int i = 0; i < count; ++i) {
    QUORPLUGIN::CLogicalDriveCreationInfo request;
    result = GetCLogicalDriveCreationInfo(objectId, operation.GetLogicalDrive(i), request);
    if (result != 0) return result;
    result = GetPIErrorCode(m_pLegacyPlugin->LogicalDriveMorph(id, request), "LOGICALDRIVE");
    if (result != 0) return result;
  }
  return result;
}

}  // namespace API_TRANSLATION_LAYER
