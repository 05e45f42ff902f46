// The drive-locate thread: repeats the blink command of a drive, or of every
// member of a logical drive, every 200 ms on the seam's clock until it is
// told to stop. One locate runs at a time; a start stops the running one
// first, and every stop waits for the thread to end (it is never cancelled).
#include <stdio.h>
#include <string.h>

#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

#define LOCTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, __VA_ARGS__)

constexpr int kBlinkIntervalMs = 200;

// The drives to blink; the caller holds the snapshot's read side. False when
// the adapter is not in the snapshot.
bool LocateTargets(const std::vector<AdapterInfo*>& adapters, int adapter, int channelOrDrive, int target, int lun,
                   uint32_t& capabilities, std::vector<QUORPLUGIN::CPhysicalDriveInfo>& drives) {
  size_t pos = 0;
  if (IQUORAPI_IMPL::FindAdapterListIndex(static_cast<unsigned>(adapter), adapters, pos) != 0) return false;
  const AdapterInfo& A = *adapters[pos];
  capabilities = A.m_Capabilities;
  // A lun of -1 means that channelOrDrive is a logical drive number and target is not used; any
  // other lun names one physical drive, which is listed as given without a look at the
  // configuration.
  if (lun != -1) {
    QUORPLUGIN::CPhysicalDriveInfo d;
    d.AdapterID = adapter;
    d.ChannelID = channelOrDrive;
    d.DeviceID = target;
    d.LUN = lun;
    drives.push_back(d);
    return true;
  }
  // The cast turns a negative number into a huge one, so the one test below catches both ends. The
  // list then stays empty, and LocateLoop reports a bad physical drive rather than a bad adapter.
  const unsigned n = static_cast<unsigned>(channelOrDrive);
  if (n >= VORM_MAX_LOGICAL_DRIVES) return true;
  for (unsigned s = 0; s < ConfigSpans(A.m_Config, n); ++s)
    for (unsigned m = 0; m < ConfigMembers(A.m_Config, n); ++m) {
      unsigned c = 0, t = 0;
      ConfigMember(A.m_Config, n, s, m, c, t);
      QUORPLUGIN::CPhysicalDriveInfo d;
      d.AdapterID = adapter;
      d.ChannelID = static_cast<int32_t>(c);
      d.DeviceID = static_cast<int32_t>(t);
      drives.push_back(d);
    }
  return true;
}

void NameLocateThread() {
  char name[48];
  snprintf(name, sizeof(name), "DWYVormLib::LocateDrive (x%lx)", TLX::Internals::Linux::CThreadCB_::CurrentThreadId());
  TLX::Internals::Linux::CThreadCB_::SetName(name);
}

}  // namespace

// Blinks on the calling thread and returns only when the loop ends. The targets are copied under
// the snapshot's read side and the guard's scope closes before the loop, so a long locate does not
// hold up a snapshot writer.
int IQUORAPI_IMPL::LocateDrive(int adapter, int channelOrDrive, int target, int lun) {
  NameLocateThread();
  uint32_t caps = 0;
  std::vector<QUORPLUGIN::CPhysicalDriveInfo> drives;
  {
    TLX::Threading::CSyncGuard guard;
    m_SnapshotLock.ReadLock(guard, -1);
    if (!LocateTargets(m_Adapters, adapter, channelOrDrive, target, lun, caps, drives)) {
      LOCTRACE(2, "LEAVE LocateDrive -> PE_INVALID_ADAPTER_ID");
      return 0;
    }
  }
  return LocateLoop(adapter, caps, channelOrDrive, target, std::move(drives));
}

int IQUORAPI_IMPL::LocateLoop(int adapter, uint32_t capabilities, int channelOrDrive, int target,
                              std::vector<QUORPLUGIN::CPhysicalDriveInfo> drives) {
  if (drives.empty()) {
    LOCTRACE(2, "LEAVE LocateDrive -> PE_INVALID_PHYSICALDRIVE_ID");
    return 0;
  }
  const bool mpt = (capabilities & CAP_MPT) != 0;
  // The zero interval lets the first blink go out at once. A timeout is the normal way round the
  // loop, and any other wait result ends it. The restart comes after the commands, so the time
  // they take adds to the 200 ms.
  TLX::Threading::CWaitInterval interval(0);
  while (m_LocateStop.Wait(interval.Remaining()) == TLX::TLX_WAIT_TIMEOUT) {
    // On an MPT adapter one command does the round and a failure is only traced, so the blinking
    // goes on. A failed passthrough ends the whole loop instead, and the members after it get no
    // command.
    if (mpt) {
      const int status = m_API.Command(VORM_DRIVE_IDENTIFY, adapter, channelOrDrive, target, 0, nullptr);
      if (status != 0) {
        LOCTRACE(16, "LocateDrive: DRIVE_IDENTIFY failed, error code = %d", status);
      }
    } else {
      for (const QUORPLUGIN::CPhysicalDriveInfo& d : drives) {
        VormRawCommand raw;
        memset(&raw, 0, sizeof(raw));
        raw.command = 200;
        raw.subCommand = 148;
        raw.params[0] = static_cast<uint32_t>(d.ChannelID);
        raw.params[1] = static_cast<uint32_t>(d.DeviceID);
        raw.params[2] = static_cast<uint32_t>(d.LUN);
        raw.direction = 2;
        const int status = m_API.Raw(adapter, raw);
        if (status != 0) {
          LOCTRACE(16, "LocateDrive: ISSUE_VORMLIB_PASSTHRU failed, error code = %d", status);
          return 0;
        }
      }
    }
    interval.Restart(kBlinkIntervalMs);
  }
  if (mpt) m_API.Command(VORM_DRIVE_IDENTIFY_END, adapter, channelOrDrive, target, 0, nullptr);
  return 1;
}

void IQUORAPI_IMPL::StartLocate(int adapter, int channelOrDrive, int target, int lun, int logicalDrive) {
  std::lock_guard<std::mutex> control(m_LocateControl);
  // A worker that ended by itself is still joinable, and assigning over a joinable std::thread
  // would terminate the process, so it is joined first. The worker does not take m_LocateControl,
  // so holding it here cannot block the join.
  if (m_LocateWorker.joinable()) {
    m_LocateStop.Set();
    m_LocateWorker.join();
  }
  uint32_t caps = 0;
  std::vector<QUORPLUGIN::CPhysicalDriveInfo> drives;
  const bool found = LocateTargets(m_Adapters, adapter, channelOrDrive, target, lun, caps, drives);
  // The reset belongs between the join and the new thread: any earlier, the old worker could miss
  // its stop and the join would hang; without it, the new worker would see the old stop and quit
  // before its first blink.
  m_LocateStop.Reset();
  {
    std::lock_guard<std::mutex> lock(m_LocateMutex);
    m_LocateAdapter = adapter;
    m_LocateChannel = logicalDrive < 0 ? channelOrDrive : -1;
    m_LocateTarget = logicalDrive < 0 ? target : -1;
    m_LocateLun = logicalDrive < 0 ? lun : -1;
    m_LocateLogicalDrive = logicalDrive;
    // Set before the thread exists, so that a worker that ends at once is the last to write the
    // flag.
    m_LocateActive = true;
  }
  try {
    m_LocateWorker = std::thread([this, found, adapter, caps, channelOrDrive, target, drives]() mutable {
      NameLocateThread();
      if (!found) {
        LOCTRACE(2, "LEAVE LocateDrive -> PE_INVALID_ADAPTER_ID");
      } else {
        LocateLoop(adapter, caps, channelOrDrive, target, std::move(drives));
      }
      std::lock_guard<std::mutex> lock(m_LocateMutex);
      m_LocateActive = false;
    });
  } catch (...) {
    LOCTRACE(16, "StartLocate: the thread could not be started");
    std::lock_guard<std::mutex> lock(m_LocateMutex);
    m_LocateActive = false;
  }
}

bool IQUORAPI_IMPL::StopLocate() {
  std::lock_guard<std::mutex> control(m_LocateControl);
  if (!m_LocateWorker.joinable()) return false;
  m_LocateStop.Set();
  // The join comes before m_LocateMutex is taken, because the worker needs that mutex to clear its
  // flag; the other order would deadlock.
  m_LocateWorker.join();
  std::lock_guard<std::mutex> lock(m_LocateMutex);
  m_LocateAdapter = m_LocateChannel = m_LocateTarget = m_LocateLun = m_LocateLogicalDrive = -1;
  m_LocateActive = false;
  return true;
}

bool IQUORAPI_IMPL::LocateRunning() {
  std::lock_guard<std::mutex> lock(m_LocateMutex);
  return m_LocateActive;
}

#undef LOCTRACE

}  // namespace NAMESPACE_DWYVormLib
