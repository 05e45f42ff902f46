// The system scan: one adapter record per adapter the vendor library
// manages, with its extended information, capability word and settings.
#include <new>

#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

int IQUORAPI_IMPL::ScanSystem(std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& /*channels*/,
                              std::vector<PhysicalDriveInfo>& /*drives*/,
                              std::vector<LogicalDriveInfo>& /*logicalDrives*/, bool /*all*/) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "ENTER ScanSystem");
  int result = 0;
  for (uint32_t i = 0; i < m_AdapterCount; ++i) {
    AdapterInfo* a = new (std::nothrow) AdapterInfo();
    if (a == nullptr) {
      TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE ScanSystem -> PE_MEMORY_ERROR");
      return QUORPLUGIN::PE_MEMORY_ERROR;
    }
    a->m_Index = i;
    const int status = m_API.Command(VORM_GET_EXTENDED_ADAPTER_INFO, static_cast<int>(i), 0, 0, VORM_EXTENDED_INFO_SIZE,
                                     &a->m_ExtendedInfo);
    if (status != 0) {
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE,
                 "ScanAdapter: GET_EXTENDED_ADAPTER_INFO failed, error code = %d", status);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    a->m_Capabilities = GetCapabilities(a->m_ExtendedInfo.controllerType());
    GetConfigValue(i, "ReadAhead", a->m_ReadAhead);
    GetConfigValue(i, "WriteCache", a->m_WriteCache);
    GetConfigValue(i, "SystemAlarm", a->m_SystemAlarm);
    adapters.push_back(a);
  }
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE ScanSystem -> %d", result);
  return result;
}

void IQUORAPI_IMPL::ReapplyDriveSettings(size_t adapters) {
  for (size_t i = 0; i < adapters && i < m_Adapters.size(); ++i) {
    const AdapterInfo& a = *m_Adapters[i];
    for (const PhysicalDriveInfo& p : m_PhysicalDrives) {
      if (p.m_Adapter != a.m_Index) continue;
      SetPhysicalWriteCache(static_cast<int>(p.m_Adapter), static_cast<int>(p.m_Channel), static_cast<int>(p.m_Target),
                            static_cast<int>(p.m_Lun), a.m_WriteCache == VAL_ENABLED);
      SetPhysicalReadAhead(static_cast<int>(p.m_Adapter), static_cast<int>(p.m_Channel), static_cast<int>(p.m_Target),
                           static_cast<int>(p.m_Lun), a.m_ReadAhead == VAL_ENABLED);
    }
  }
}

int IQUORAPI_IMPL::SetPhysicalWriteCache(int, int, int, int, bool) { return QUORPLUGIN::PE_COMMAND_ERROR; }
int IQUORAPI_IMPL::SetPhysicalReadAhead(int, int, int, int, bool) { return QUORPLUGIN::PE_COMMAND_ERROR; }

void IQUORAPI_IMPL::StartPollThreads() {}

}  // namespace NAMESPACE_DWYVormLib
