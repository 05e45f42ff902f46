// Logical-drive slots of the QS9 plug-in. A logical drive is one array of
// the library, numbered by its index on the adapter. Only its existence is
// reported yet: properties and the configuration come back empty,
// operations, settings and reshaping answer "not supported".
#include "KestrunRaidAPIQS9.h"
#include "tlx/trace.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_LOGICALDRIVE, __VA_ARGS__)

int IQUORAPI_IMPL::CheckLogicalDrive(const CIdentificationInfo& id, const char* slot, bool needArray) {
    if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
        TRACE(2, "LEAVE %s -> PE_INVALID_ADAPTER_ID", slot);
        return 8;
    }
    bool found = static_cast<uint32_t>(id.LogicalDriveID) < static_cast<uint32_t>(MAX_ARRAYS);
    if (found && needArray) {
        AdapterInfo* info = Adapter(id.AdapterID);
        found = false;
        for (int i = 0; info != nullptr && i < info->arrayCount && i < MAX_ARRAYS && !found; ++i)
            found = info->arrayIds[i] == id.LogicalDriveID;
    }
    if (!found) {
        TRACE(2, "LEAVE %s -> PE_INVALID_LOGICALDRIVE_ID", slot);
        return 11;
    }
    return 0;
}

int IQUORAPI_IMPL::LogicalDriveGetParameters(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveParameters& params) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveGetParameters", true)) return r;
    params.Words[0] = 0;
    return 0;
}

int IQUORAPI_IMPL::LogicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    props.clear();
    return CheckLogicalDrive(id, "LogicalDriveGetProperties", true);
}

int IQUORAPI_IMPL::LogicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo&) {
    if (int r = CheckLogicalDrive(id, "InternalLogicalDriveSetProperty", false)) return r;
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    return 4;
}

int IQUORAPI_IMPL::LogicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
    if (int r = CheckLogicalDrive(id, "LogicalDriveSetProperties", false)) return r;
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    return 4;
}

int IQUORAPI_IMPL::LogicalDriveGetConfiguration(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveInfo&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveGetConfiguration", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::LogicalDriveGetOperations(CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    ops.clear();
    return CheckLogicalDrive(id, "LogicalDriveGetOperations", true);
}

int IQUORAPI_IMPL::LogicalDriveExecuteOperation(CIdentificationInfo& id, QUORPLUGIN::COperationInfo&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveExecuteOperation", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                              VCWrap::TVector<CPropertyInfo>& params) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    params.clear();
    if (int r = CheckLogicalDrive(id, "LogicalDriveGetAdvancedOperationParameters", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveExecuteAdvancedOperation", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::LogicalDriveMorph(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveMorph", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(CIdentificationInfo& id) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveCheckOperation", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperation(CIdentificationInfo& id) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    if (int r = CheckLogicalDrive(id, "LogicalDriveCheckOperation", true)) return r;
    return 5;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
