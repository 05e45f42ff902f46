// Logical-drive creation (requests wait until the host commits or cancels
// them) and deletion, with the chunk helpers that the joining and reshaping
// of drives use too.
#include <cstring>
#include <utility>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "Front.h"
#include "FrontReaders.h"
#include "LogicalDrive.h"

namespace RIVFRONT_NAMESPACE {

namespace {

// Queues logical-drive requests, turns them into library calls, and deletes drives. A request is
// copied into m_PendingCreations; a commit takes out those that name its adapter and passes them
// one by one to InternalCreateLogicalDrive, while a cancel takes them out and drops them. Creation
// gathers chunks in a LogicalDriveSpec through addChunk and then makes one library call with the
// whole spec, so a refused chunk means no call. Where several locks are held, m_LibLock comes
// first, then m_Lock, then m_ListLock. The chunk helpers take neither m_LibLock nor m_Lock;
// InternalCreateLogicalDrive holds both while it calls addChunk.
const char* const SRC_CREATE = RIVFRONT_SOURCE("Adapter");

using CreateListGuard = std::lock_guard<std::recursive_mutex>;

// The text goes in as an argument of "%s", so a percent sign in it is printed and not read as a
// format.
void createTrace(int level, const char* text) { TLX_TRACE(level, RIVFRONT_MODULE_INFO, SRC_CREATE).Printf("%s", text); }

// Entries in use of a container and containers in use of a request: the
// counts, cut to what the lists really hold.
size_t drivesInUse(const QUORPLUGIN::CContainerInfo& c) {
  // A negative count becomes 0 before the cast, which would otherwise make it a huge size_t. With
  // DriveCount 5 and three entries in Drives the answer is 3, with DriveCount 2 it is 2, so a loop
  // up to it stays inside the list.
  const size_t n = c.DriveCount > 0 ? static_cast<size_t>(c.DriveCount) : 0;
  return n < c.Drives.size() ? n : c.Drives.size();
}
size_t containersInUse(const QUORPLUGIN::CLogicalDriveCreationInfoEx& r) {
  // Same cut as in drivesInUse. InternalCreateLogicalDrive refuses a request for which this gives
  // 0.
  const size_t n = r.ContainerCount > 0 ? static_cast<size_t>(r.ContainerCount) : 0;
  return n < r.Containers.size() ? n : r.Containers.size();
}

// One matching drive is enough: a request whose drives name adapters 0 and 1 goes to whichever of
// the two is committed or cancelled first. A request with no drives in use matches no adapter.
bool requestNamesAdapter(const QUORPLUGIN::CLogicalDriveCreationInfoEx& r, uint32_t adapter) {
  for (size_t i = 0; i < containersInUse(r); ++i)
    for (size_t j = 0; j < drivesInUse(r.Containers[i]); ++j)
      if (static_cast<uint32_t>(r.Containers[i].Drives[j].AdapterID) == adapter) return true;
  return false;
}

// A null adapter gives kNotSet, so the address built from it carries no adapter ID and the null
// pointer is not called through.
uint32_t chunkAdapterId(Adapter* a) { return a ? static_cast<uint32_t>(a->getAdapterID()) : kNotSet; }

}  // namespace

// ---------------------------------------------------------------------------
// The two-step creation.

int IQUORAPI_IMPL::AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo&,
                                               QUORPLUGIN::CLogicalDriveCreationInfoEx& request) {
  createTrace(2, "ENTER AdapterCreateLogicalDriveEx()");
  try {
    // The order library lock, plug-in lock, list mutex is the one the other methods keep; taking
    // them in another order here could deadlock against those. The guards let go in reverse order
    // when the block ends.
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CreateListGuard lists(m_ListLock);
    // Stores a copy and checks nothing, so an unknown level, a missing drive or too large a size
    // shows only in the answer of the commit.
    m_PendingCreations.push_back(request);
  } catch (...) {
    return QUORPLUGIN::PE_MEMORY_ERROR;
  }
  createTrace(2, "LEAVE AdapterCreateLogicalDriveEx()");
  return 0;
}

// The adapter's requests leave the pending list under the inner mutex; they
// are created (or dropped) after it is released, as a creation takes the
// plug-in lock, which ranks before the inner mutex.
static VCWrap::TVector<QUORPLUGIN::CLogicalDriveCreationInfoEx> takeRequestsOf(
    VCWrap::TVector<QUORPLUGIN::CLogicalDriveCreationInfoEx>& pending, std::recursive_mutex& lock, uint32_t adapter) {
  VCWrap::TVector<QUORPLUGIN::CLogicalDriveCreationInfoEx> taken;
  CreateListGuard lists(lock);
  for (auto it = pending.begin(); it != pending.end();) {
    if (requestNamesAdapter(*it, adapter)) {
      // The request is moved out before erase destroys its place in the list. erase returns the
      // element after it, so this branch must not advance the iterator as well, or the next
      // request would be skipped.
      taken.push_back(std::move(*it));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// The requests leave the pending list before the first one is tried, so one that fails is not kept
// for a second commit; the host has to queue it again. If none names the adapter, the loop has
// nothing to do and the invalid-adapter answer stands.
int IQUORAPI_IMPL::AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo& id) {
  createTrace(2, "ENTER AdapterCommitConfiguration()");
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  int result = 0;
  try {
    VCWrap::TVector<QUORPLUGIN::CLogicalDriveCreationInfoEx> requests =
        takeRequestsOf(m_PendingCreations, m_ListLock, adapter);
    if (requests.empty()) {
      createTrace(2, "LEAVE AdapterCommitConfiguration -> PE_INVALID_ADAPTER_ID");
      result = QUORPLUGIN::PE_INVALID_ADAPTER_ID;
    }
    // Every request is attempted; the first failure is the answer.
    for (QUORPLUGIN::CLogicalDriveCreationInfoEx& r : requests) {
      const int one = InternalCreateLogicalDrive(adapter, r);
      if (result == 0) result = one;
    }
  } catch (...) {
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  createTrace(2, "LEAVE AdapterCommitConfiguration()");
  return result;
}

// The list that takeRequestsOf returns is a temporary, and its end is what drops the requests.
// Only its emptiness is looked at, to tell the host that nothing was waiting for this adapter.
int IQUORAPI_IMPL::AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo& id) {
  createTrace(2, "ENTER AdapterCancelConfiguration()");
  try {
    if (takeRequestsOf(m_PendingCreations, m_ListLock, static_cast<uint32_t>(id.AdapterID)).empty()) {
      createTrace(2, "LEAVE AdapterCancelConfiguration -> PE_INVALID_ADAPTER_ID");
      return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  createTrace(2, "LEAVE AdapterCancelConfiguration()");
  return 0;
}

// Checks and translates the request, adds one chunk for each drive in use, then calls the library
// once. The adapter comes from adapterIndex alone; the AdapterID in the drive entries serves only
// to pick requests in requestNamesAdapter.
int IQUORAPI_IMPL::InternalCreateLogicalDrive(unsigned adapterIndex, QUORPLUGIN::CLogicalDriveCreationInfoEx& request) {
  createTrace(2, "ENTER InternalCreateLogicalDrive()");
  if (containersInUse(request) == 0) {
    createTrace(2, "LEAVE InternalCreateLogicalDrive -> PE_INVALID_PARAMETER");
    return QUORPLUGIN::PE_INVALID_PARAMETER;
  }
  TLX::Threading::CSyncGuard library;
  m_LibLock.ReadLock(library, -1);
  TLX::Threading::CSyncGuard guard;
  m_Lock.ReadLock(guard, -1);
  CController* c = nullptr;
  // Also fetches the controller, whose InitMode and TaskRate are needed below. A nonzero answer
  // goes straight back to the caller, before anything is built.
  if (int leave = FindSlotTarget(SRC_CREATE, "InternalCreateLogicalDrive", adapterIndex, &c)) return leave;
  // Names the adapter only. The same address finds the adapter object in the tree and tells the
  // library where to create the drive.
  Addr at(kNotSet, kNotSet, kNotSet, kNotSet, kNotSet);
  at.setAdapterID(adapterIndex);
  // A level or stripe size the tables do not know would reach the library
  // as whatever the drive description held before.
  EnumRaidLevel level = EnumRaidLevel(0);
  EnumStripeSize stripe = EnumStripeSize(1);
  if (A2MRaidLevel(static_cast<unsigned>(request.RaidLevel), level) != 0 ||
      A2MStripeSize(static_cast<unsigned>(request.StripeSize), stripe) != 0) {
    createTrace(2, "LEAVE InternalCreateLogicalDrive -> PE_INVALID_PARAMETER");
    return QUORPLUGIN::PE_INVALID_PARAMETER;
  }
  // One byte longer than request.Name and filled with zeros: the field is copied whole, and a name
  // that uses all of it still ends in a zero.
  char name[sizeof request.Name + 1] = {};
  std::memcpy(name, request.Name, sizeof request.Name);
  LogicalDriveSpec spec(level, stripe, name);
  uint32_t initMode = kNotSet, taskRate = kNotSet;
  {
    // Both settings are copied under the list mutex, which is released again before the slower
    // search and library work starts.
    CreateListGuard lists(m_ListLock);
    initMode = c->InitMode;
    taskRate = c->TaskRate;
  }
  // InitMode 2184 gives init method 1 and 2183 gives 2; other values, an unset one included, give
  // 0.
  spec.initMethod = initMode == 2184 ? 1 : initMode == 2183 ? 2 : 0;
  // TaskRate 2283 gives priority 1 and 2281 gives 0; other values fall to 2, so an unset rate does
  // not end up as 0.
  spec.taskPriority = taskRate == 2283 ? 1 : taskRate == 2281 ? 0 : 2;

  int result = 0;
  for (size_t i = 0; i < containersInUse(request); ++i) {
    const QUORPLUGIN::CContainerInfo& container = request.Containers[i];
    for (size_t j = 0; j < drivesInUse(container); ++j) {
      const QUORPLUGIN::CPhysicalDriveInfo& e = container.Drives[j];
      void* record = nullptr;
      unsigned kind = 0;
      // Only the return value matters here: the drive has to be in the snapshot before the library
      // tree is searched. That the object is a hard drive is tested later, in usableHardDrive.
      if (FindPhysicalDevice(m_Rivlib, record, kind, adapterIndex, static_cast<uint32_t>(e.ChannelID),
                             static_cast<uint32_t>(e.DeviceID), static_cast<uint32_t>(e.LUN)) != 0) {
        result = QUORPLUGIN::PE_ERROR;
        // Leaves the inner loop only. Later containers may still add chunks to the spec, but
        // result is not set back to 0 in these loops, so the library call below is skipped.
        break;
      }
      // The adapter object is this call's own: other slots search at once.
      Adapter* adapter = nullptr;
      // The class name is tested before the static_cast, here and on the found object, as the cast
      // itself checks nothing.
      if (m_System && m_System->isInstanceOf("System")) {
        RaidObject* found = m_System->getObject(at);
        if (found && found->isInstanceOf("Adapter")) adapter = static_cast<Adapter*>(found);
      }
      if (!adapter) {
        result = QUORPLUGIN::PE_ERROR;
        break;
      }
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_CREATE)
          .Printf("InternalCreateLogicalDrive() Ch:%d Id:%d Size:%d GrpNum:%d Name:%s ", e.ChannelID, e.DeviceID,
                  static_cast<int>(request.Size), static_cast<int>(i), name);
      // The container index becomes the chunk's group: drives of the first container get group 0,
      // those of the second group 1.
      if (addChunk(m_System, adapter, e.ChannelID, e.DeviceID, request.Size, static_cast<unsigned long>(i), &spec) !=
          0) {
        result = QUORPLUGIN::PE_ERROR;
        break;
      }
    }
  }
  if (result == 0) {
    // The options are applied in list order, so the later of two that set the same field wins:
    // 2134 followed by 2133 leaves readCache at 2. A field with no matching option keeps the
    // spec's own default.
    for (int32_t option : request.Options) {
      if (option == 2134) spec.readCache = 1;
      if (option == 2133) spec.readCache = 2;
      if (option == 2210) spec.writeCache = 1;
      if (option == 2209) spec.writeCache = 2;
      if (option == 2211) spec.writeCache = 3;
    }
    // Without a library the made-up result -2 takes the same failure path as a refusal by the
    // library, and the host gets PE_COMMAND_ERROR.
    Ret r = m_Lib ? m_Lib->createLogicalDrive(at, spec) : Ret(-2);
    if (r.getReturn() != 0) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_CREATE)
          .Printf("InternalCreateLogicalDrive (createLogicalDrive) Ret: %d APIRet: %d", r.getReturn(),
                  r.getAPIReturn());
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
  }
  createTrace(2, "LEAVE InternalCreateLogicalDrive()");
  return result;
}

// ---------------------------------------------------------------------------
// Chunk helpers.

namespace {

// The drive at the address when it may take a new chunk; the answer is 0
// with the drive, or the refusal.
int usableHardDrive(System* system, Addr at, HardDrive*& drive, IQUORAPI_IMPL& front) {
  // Cleared first, so that a refusal leaves no old pointer with the caller; it is set only on the
  // path that returns 0.
  drive = nullptr;
  if (!system || !system->isInstanceOf("System")) return QUORPLUGIN::PE_ERROR;
  RaidObject* found = system->getObject(at);
  if (!found || !found->isInstanceOf("HardDrive")) {
    createTrace(1, "InternalCreateLogicalDrive (addChunk) no HD found");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  auto* hd = static_cast<HardDrive*>(found);
  const int state = static_cast<int>(hd->getState());
  // A drive in state 2, 4 or 6 takes no new chunk. The task check follows, since it needs an
  // object already known to be a hard drive.
  if (state == 2 || state == 4 || state == 6) {
    createTrace(1, "InternalCreateLogicalDrive (addChunk) wrong DevState");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  if (front.hardDriveHasTasks(system, hd)) {
    createTrace(1, "InternalCreateLogicalDrive (addChunk) HD has Tasks");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  drive = hd;
  return 0;
}

}  // namespace

// Looks for room on one drive and appends a chunk to spec, which must not be null and is changed
// only on success. The drive itself is not altered on disk here; the space is used when the
// library later gets the spec.
int IQUORAPI_IMPL::addChunk(System* system, Adapter* adapter, int channel, int device, unsigned long long size,
                            unsigned long group, LogicalDriveSpec* spec) {
  const Addr at(chunkAdapterId(adapter), kNotSet, kNotSet, static_cast<uint32_t>(channel),
                static_cast<uint32_t>(device));
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_CREATE)
      .Printf("addChunk Apt:%d ChID:%d DevID:%d size:%d GrpNum:%d", at.getAdapterID(), channel, device,
              static_cast<int>(size), static_cast<int>(group));
  HardDrive* drive = nullptr;
  const int usable = usableHardDrive(system, at, drive, *this);
  if (usable != 0) return usable;
  // length goes in as the wanted size. After FindAdequate it is read as the size of the extent
  // found, and start as the extent's first block.
  unsigned long long start = 0, length = size;
  {
    // The free-space list lives in the shared library tree, and is built
    // only from a fresh list: a second build over an old one misplaces
    // extents.
    CreateListGuard lists(m_ListLock);
    drive->getFreeSpace() = FreeSpaceVector();
    drive->InitFreeSpace(0);
    drive->getFreeSpace().FindAdequate(start, length);
  }
  // Clears the low seven bits, which rounds down to a multiple of 128: a size of 1000 becomes 896,
  // and a size of 100 becomes 0. In the second case length < rounded can never be true, which is
  // why the length of 0 is tested separately.
  const unsigned long long rounded = size & ~0x7FULL;
  // No extent at all holds a size below 128 either: the chunk would land at
  // block 0, inside the adapter's reserve.
  if (length < rounded || (size != 0 && length == 0)) {
    createTrace(1, "InternalCreateLogicalDrive (addChunk) Not enough free space");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  // The chunk takes the rounded size and not the length found, so a larger extent is not used up
  // whole.
  spec->chunks.push_back(ChunkSpec(static_cast<uint32_t>(channel), static_cast<uint32_t>(device), start, rounded,
                                   static_cast<uint32_t>(group), EnumChunkType(0)));
  return 0;
}

// Differs from addChunk in that the caller gives the position: start and count go into the chunk
// unchanged, with no search for free space and no rounding. The tests of the drive's state and
// tasks are the same.
int IQUORAPI_IMPL::addChunk4Morph(System* system, Adapter* adapter, int channel, int device, unsigned long long start,
                                  unsigned long long count, unsigned long group, LogicalDriveSpec* spec) {
  const Addr at(chunkAdapterId(adapter), kNotSet, kNotSet, static_cast<uint32_t>(channel),
                static_cast<uint32_t>(device));
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_CREATE)
      .Printf("addChunk Apt:%d ChID:%d DevID:%d GrpNum:%d", at.getAdapterID(), channel, device,
              static_cast<int>(group));
  HardDrive* drive = nullptr;
  const int usable = usableHardDrive(system, at, drive, *this);
  if (usable != 0) return usable;
  spec->chunks.push_back(ChunkSpec(static_cast<uint32_t>(channel), static_cast<uint32_t>(device), start, count,
                                   static_cast<uint32_t>(group), EnumChunkType(0)));
  return 0;
}

// Adds an existing logical drive, instead of a hard drive, as a member of spec. The drive must be
// found, hold no OS partition, be in a state other than 4, 6 or 9 and have no tasks. Both at and
// spec are used without a null test.
int IQUORAPI_IMPL::createRaidVolume(System* system, Addr* at, LogicalDriveSpec* spec) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_CREATE)
      .Printf("createRaidVolume Apt:%d LogDrvID:%d", at->getAdapterID(), at->getLogicalDriveID());
  if (!system || !system->isInstanceOf("System")) return QUORPLUGIN::PE_ERROR;
  RaidObject* found = system->getObject(*at);
  if (!found || !found->isInstanceOf("LogicalDrive")) {
    createTrace(1, "InternalCreateLogicalDrive (createRaidVolume) logicalDrive not found");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  auto* drive = static_cast<LogicalDrive*>(found);
  if (drive->hasOSPartition()) {
    createTrace(1, "InternalCreateLogicalDrive (createRaidVolume) logicalDrive has OSPartition");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  const int state = static_cast<int>(drive->getState());
  if (state == 4 || state == 6 || state == 9) {
    TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_CREATE)
        .Printf("InternalCreateLogicalDrive (createRaidVolume) wrong DevState %d", state);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  if (logDriveHasTasks(system, drive)) {
    createTrace(1, "InternalCreateLogicalDrive (createRaidVolume) LogDrive has Tasks");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  // The member is named by its logical-drive ID alone; the other fields stay as the default
  // constructor leaves them.
  ChunkSpec member;
  member.setLogicalID(at->getLogicalDriveID());
  spec->chunks.push_back(member);
  return 0;
}

// ---------------------------------------------------------------------------
// Deletion.

int IQUORAPI_IMPL::AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo& id) {
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_CREATE, "AdapterDeleteLogicalDrive", adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    // The snapshot must list at least one logical drive, otherwise the search below would leave
    // last at -1 and there would be no drive to name.
    if (FindController(m_Rivlib, c, adapter) != 0 || c->LogicalDrives.empty()) {
      createTrace(2, "LEAVE AdapterDeleteLogicalDrive -> PE_INVALID_ADAPTER_ID");
      return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
    }
    // The request names only an adapter, so the drive with the highest ID is the one deleted: with
    // IDs 0, 3 and 1 it is drive 3.
    int32_t last = -1;
    for (const CLogicalDrive* l : c->LogicalDrives)
      if (static_cast<int32_t>(l->LogicalDriveID) > last) last = static_cast<int32_t>(l->LogicalDriveID);
    const int result =
        InternalDeleteLogicalDrive(Addr(adapter, kNotSet, static_cast<uint32_t>(last), kNotSet, kNotSet));
    // The different refusals of InternalDeleteLogicalDrive reach the host as one code; the trace
    // keeps the original number.
    if (result != 0) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_CREATE)
          .Printf("AdapterDeleteLogicalDrive (DeleteLogicalDrive) %d", result);
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Takes no lock itself; AdapterDeleteLogicalDrive holds m_LibLock and m_Lock around the call. A
// missing tree, an unknown drive and a drive that may not be deleted all leave PE_ERROR, while a
// failed library call gives PE_COMMAND_ERROR.
int IQUORAPI_IMPL::InternalDeleteLogicalDrive(Addr at) {
  createTrace(1, "InternalDeleteLogicalDrive() start");
  int result = QUORPLUGIN::PE_ERROR;
  if (m_System && m_System->isInstanceOf("System")) {
    // The search result is this call's own.
    RaidObject* found = findLogicalDrive(m_System, at);
    if (found && found->isInstanceOf("LogicalDrive")) {
      auto* drive = static_cast<LogicalDrive*>(found);
      const int state = static_cast<int>(drive->getState());
      // These are the states that createRaidVolume refuses too. An OS partition blocks the
      // deletion only with driver builds above 2406; with build 2406 or lower hasOSPartition is
      // not even asked.
      if (state != 4 && state != 6 && state != 9 && !(gDriverBuildNumber > 2406u && drive->hasOSPartition())) {
        Ret r = m_Lib ? m_Lib->deleteLogicalDrive(at) : Ret(-2);
        if (r.getReturn() != 0) {
          TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_CREATE)
              .Printf("AdapterDeleteLogicalDrive (InternalDeleteLogicalDrive) Ret: %d APIRet: %d", r.getReturn(),
                      r.getAPIReturn());
          result = QUORPLUGIN::PE_COMMAND_ERROR;
        } else {
          result = 0;
        }
      }
    }
  }
  createTrace(1, "InternalDeleteLogicalDrive() end");
  return result;
}

}  // namespace RIVFRONT_NAMESPACE
