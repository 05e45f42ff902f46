// Physical-drive slots of the QS9 plug-in. A QS9 port carries one disk, at
// position 0; a drive exists when its disk number (channel * 2) is among the
// adapter's present disks. Properties and operations of a drive are not
// offered yet: lists come back empty, operations answer "not supported".
#include "KestrunRaidAPIQS9.h"
#include "tlx/trace.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_PHYSICALDRIVE, __VA_ARGS__)

int IQUORAPI_IMPL::CheckPhysicalDrive(const CIdentificationInfo& id, const char* slot, bool needDisk) {
    if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
        TRACE(2, "LEAVE %s -> PE_INVALID_ADAPTER_ID", slot);
        return 8;
    }
    if (static_cast<uint32_t>(id.ChannelID) > 3) {
        TRACE(2, "LEAVE %s -> PE_INVALID_CHANNEL_ID", slot);
        return 9;
    }
    if (static_cast<uint32_t>(id.DeviceID) != 0) {
        TRACE(2, "LEAVE %s -> PE_INVALID_PHYSICALDRIVE_ID", slot);
        return 10;
    }
    if (needDisk) {
        AdapterInfo* info = Adapter(id.AdapterID);
        const int32_t disk = id.ChannelID * 2;
        bool present = false;
        for (int i = 0; info != nullptr && i < info->diskCount && i < MAX_DISKS && !present; ++i)
            present = info->diskIds[i] == disk;
        if (!present) {
            TRACE(2, "LEAVE %s -> PE_INVALID_PHYSICALDRIVE_ID", slot);
            return 10;
        }
    }
    return 0;
}

int IQUORAPI_IMPL::PhysicalDriveGetParameters(CIdentificationInfo& id, QUORPLUGIN::CPhysicalDriveParameters& params) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveGetParameters", true)) return r;
    params.Words[0] = 0;
    return 0;
}

int IQUORAPI_IMPL::PhysicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    props.clear();
    return CheckPhysicalDrive(id, "PhysicalDriveGetProperties", true);
}

int IQUORAPI_IMPL::PhysicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveSetProperty", false)) return r;
    TRACE(2, "LEAVE PhysicalDriveSetProperty -> PE_INVALID_PROPERTY");
    return 4;
}

int IQUORAPI_IMPL::PhysicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveSetProperties", false)) return r;
    TRACE(2, "LEAVE PhysicalDriveSetProperties -> PE_INVALID_PROPERTY");
    return 4;
}

int IQUORAPI_IMPL::PhysicalDriveGetOperations(CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    ops.clear();
    return CheckPhysicalDrive(id, "PhysicalDriveGetOperations", true);
}

int IQUORAPI_IMPL::PhysicalDriveExecuteOperation(CIdentificationInfo& id, QUORPLUGIN::COperationInfo&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveExecuteOperation", true)) return r;
    TRACE(2, "LEAVE PhysicalDriveExecuteOperation -> PE_INVALID_OPERATION");
    return 5;
}

int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                               VCWrap::TVector<CPropertyInfo>& params) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    params.clear();
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveGetAdvancedOperationParameters", true)) return r;
    return 5;
}

int IQUORAPI_IMPL::PhysicalDriveExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveExecuteAdvancedOperation", true)) return r;
    TRACE(2, "LEAVE PhysicalDriveExecuteAdvancedOperation -> PE_INVALID_OPERATION");
    return 5;
}

int IQUORAPI_IMPL::PhysicalDriveCheckOperationGroup(CIdentificationInfo&) { return 0; }

int IQUORAPI_IMPL::PhysicalDriveCheckOperation(CIdentificationInfo& id) {
    TLX::Threading::CSyncGuard guard;
    m_Lock.WriteLock(guard, -1);
    if (int r = CheckPhysicalDrive(id, "PhysicalDriveCheckOperation", true)) return r;
    return 5;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
