// Working copies of one adapter for the poll: selected out of the snapshot
// under its read side, rescanned without it, merged back under its write
// side in one step.
#include <errno.h>

#include <algorithm>
#include <memory>
#include <new>

#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

int IQUORAPI_IMPL::SelectAdapter(int a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                                 std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                                 AdapterInfo* into) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "ENTER SelectAdapter (%d)", a);
  const uint32_t key = static_cast<uint32_t>(a);
  for (const AdapterInfo* found : m_Adapters) {
    if (found->m_Index != key) continue;
    AdapterInfo* copy = into != nullptr ? into : new (std::nothrow) AdapterInfo;
    if (copy == nullptr) {
      TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE SelectAdapter -> PE_MEMORY_ERROR, %d", errno);
      return QUORPLUGIN::PE_MEMORY_ERROR;
    }
    *copy = *found;
    adapters.push_back(copy);
    break;
  }
  if (adapters.empty()) {
    TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE SelectAdapter -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  for (const ChannelInfo& c : m_Channels)
    if (c.m_Adapter == key) channels.push_back(c);
  for (const PhysicalDriveInfo& d : m_PhysicalDrives)
    if (d.m_Adapter == key) drives.push_back(d);
  for (const LogicalDriveInfo& l : m_LogicalDrives)
    if (l.m_Adapter == key) logicalDrives.push_back(l);
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE SelectAdapter -> PE_SUCCESS");
  return 0;
}

int IQUORAPI_IMPL::MergeAdapter(int a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                                std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                                const std::vector<AdapterInfo*>& workAdapters,
                                const std::vector<ChannelInfo>& workChannels,
                                const std::vector<PhysicalDriveInfo>& workDrives,
                                const std::vector<LogicalDriveInfo>& workLogicalDrives) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "ENTER MergeAdapter (%d)", a);
  if (workAdapters.empty()) return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  // The adapter's snapshot record, when there is one, takes the working
  // copy in place: a poll then allocates no second 47 KB record. Otherwise
  // the copy is made before anything is removed, so a failed allocation
  // leaves the snapshot as it was.
  const uint32_t key = static_cast<uint32_t>(a);
  auto own = std::find_if(adapters.begin(), adapters.end(), [key](const AdapterInfo* x) { return x->m_Index == key; });
  std::unique_ptr<AdapterInfo> copy;
  if (own != adapters.end()) {
    copy.reset(*own);
    adapters.erase(own);
  } else {
    copy.reset(new (std::nothrow) AdapterInfo);
    if (!copy) {
      TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE MergeAdapter -> PE_MEMORY_ERROR, %d", errno);
      return QUORPLUGIN::PE_MEMORY_ERROR;
    }
  }
  *copy = *workAdapters.front();
  EraseAdapter(static_cast<unsigned>(a), adapters, channels, drives, logicalDrives);
  adapters.push_back(copy.release());
  channels.insert(channels.end(), workChannels.begin(), workChannels.end());
  drives.insert(drives.end(), workDrives.begin(), workDrives.end());
  logicalDrives.insert(logicalDrives.end(), workLogicalDrives.begin(), workLogicalDrives.end());
  std::sort(adapters.begin(), adapters.end(), predecA);
  std::sort(channels.begin(), channels.end(), predecC);
  std::sort(drives.begin(), drives.end(), predecP);
  std::sort(logicalDrives.begin(), logicalDrives.end(), predecL);
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE MergeAdapter -> PE_SUCCESS");
  return 0;
}

}  // namespace NAMESPACE_DWYVormLib
