// What the host changes or asks of a TEVO logical drive: its creation, its
// tasks and their progress, its name, state, cache and deletion.
#include <cstring>
#include <vector>

#include "Channel.h"
#include "ObjectTree.h"
#include "commands/WkrArrayCommands.h"
#include "commands/WkrConfigPages.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrMetaData.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLogicalDrive.h"

namespace {
// Fills the address fields that do not apply, so that a lookup or an address names just the levels
// that are set.
constexpr uint32_t kLdUnset = 0x7FFFFFFF;

// Refuses a request with -2 and an API code that tells which check failed; unsignedReturn can
// carry the offending value, as it does for a bad stripe size.
Ret tevoLdRefusal(int api, uint32_t unsignedReturn = 0) {
  Ret r(-2);
  r.setAPIReturn(api);
  r.setUnsignedReturn(unsignedReturn);
  return r;
}

// Keeps the command's own error and adds how far creation had come: 20 for writing metadata, 30
// for defining the device, 40 for defining the array.
Ret tevoLdWithStep(Ret r, uint32_t step) {
  r.setUnsignedReturn(step);
  return r;
}

// Level 0 gives 0x40, level 2 gives 0x08 and anything else 0x10. getProgress maps the byte back,
// so the two must be changed together.
unsigned char tevoPriorityByte(int level) { return level == 0 ? 0x40 : level == 2 ? 0x08 : 0x10; }

std::vector<Chunk*> tevoLdChunks(RaidObject* ld) {
  FilterCollection all(ld);
  all.apply("Chunk", false);
  std::vector<Chunk*> out;
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<Chunk*>(all.elementAt(i)));
  return out;
}

// The TEVO hard drive at (channel, device) of the adapter, or null.
TevoHardDrive* tevoLdDisk(TevoAdapter* a, uint32_t channel, uint32_t device) {
  // The lookup leaves the logical drive fields unset and goes by channel and device. The class
  // check makes the cast valid when another kind of object sits at that address.
  RaidObject* o = a->getObject(uint32_t(a->getAdapterID()), kLdUnset, kLdUnset, channel, device);
  return o && o->isInstanceOf("TevoHardDrive") ? static_cast<TevoHardDrive*>(o) : nullptr;
}

// Looks at the logical drives in this adapter's tree, so an id used on another controller does not
// count.
bool tevoLdUniqueIdInUse(TevoAdapter* a, uint32_t id) {
  FilterCollection all(a);
  all.apply("TevoBasicLogicalDrive", false);
  for (int i = 0; i < all.size(); ++i)
    if (static_cast<TevoBasicLogicalDrive*>(all.elementAt(i))->getUniqueID() == id) return true;
  return false;
}
}  // namespace

// The cast holds because the constructor accepts nothing but a TevoAdapter. Callers test the
// result for null.
TevoAdapter* TevoBasicLogicalDrive::tevoAdapter() const { return static_cast<TevoAdapter*>(adapter.get()); }

// Levels other than 0, 1, 9 and 15 are turned away with -1, apart from the -2 that the checks
// further down use.
Ret TevoAdapter::createLogicalDrive(Addr addr, LogicalDriveSpec& spec) {
  int level = int(spec.raidLevel);
  if (level != 0 && level != 1 && level != 9 && level != 15) return Ret(-1);
  return TevoBasicLogicalDrive::createLogicalDrive(this, addr, spec);
}

// Lifts the blocks on a best-effort basis: results are ignored, so one disk that fails does not
// keep the others blocked.
void TevoBasicLogicalDrive::unblockDrives(TevoAdapter* a, TevoHardDrive** drives, int count) {
  for (int i = 0; i < count; ++i) {
    if (!drives[i]) continue;
    WkrBlockUnblockIO io(a->getAdapterID(), drives[i]->getLogicalPath());
    io.unblock();
  }
}

// Works in phases: check the request, block the disks, write metadata to each, define the device,
// then set the cache and start the initialisation. Refusals in the first phase leave nothing to
// undo; a step that fails between blocking and the start of the initialisation unblocks the
// members before it returns.
Ret TevoBasicLogicalDrive::createLogicalDrive(TevoAdapter* a, Addr, LogicalDriveSpec& spec) {
  if (!a) return Ret(-2);
  const size_t n = spec.chunks.size();
  if (n == 0) return tevoLdRefusal(1);
  // What the request alone shows is refused before anything is asked of the
  // controller: the member table holds 16 drives, and a disk named twice
  // would be blocked, written and defined twice.
  if (n > 16) return tevoLdRefusal(3);
  for (size_t i = 1; i < n; ++i)
    for (size_t k = 0; k < i; ++k)
      if (spec.chunks[k].channelID == spec.chunks[i].channelID && spec.chunks[k].deviceID == spec.chunks[i].deviceID)
        return tevoLdRefusal(6);
  const int id = a->getAdapterID();
  WkrControllerFuncPage cf(id, a->getPath());
  if (!cf.isCommandOK()) return tevoLdRefusal(0);
  const int level = int(spec.raidLevel);
  // The first chunk sets the size for the whole array; the member loop refuses a chunk of another
  // size with code 12.
  const unsigned long long nb = spec.chunks[0].numBlocks;
  unsigned fewest = 0, most = 0, feature = 0;
  unsigned long long total = 0;
  unsigned short redundancy = 0;
  bool supported = true;
  // Each level takes its member limits from the controller and its own feature number. Three
  // chunks of 1000 blocks give a total of 3000 at level 0, while level 1 counts one copy and gives
  // 1000.
  switch (level) {
    case 0:
      fewest = cf.getCF_MinMemberPerRAID0(), most = cf.getCF_MaxMemberPerRAID0(), feature = 0, total = nb * n;
      break;
    case 1:
      fewest = cf.getCF_MinMemberPerRAID1(), most = cf.getCF_MaxMemberPerRAID1(), feature = 1, total = nb;
      redundancy = 1;
      break;
    case 9:
      fewest = cf.getCF_MinMemberPerRAID10(), most = cf.getCF_MaxMemberPerRAID10(), feature = 4, total = 2 * nb;
      redundancy = 1;
      break;
    case 15: fewest = most = 1, feature = 11, total = nb; break;
    default: supported = false;
  }
  // Single drives have a limit per adapter. With a limit of 8, the eighth is accepted and the
  // ninth refused, because the existing ones are counted before the new one.
  if (level == 15) {
    FilterCollection all(a);
    all.apply("LogicalDrive", false);
    int singles = 0;
    for (int i = 0; i < all.size(); ++i)
      if (int(static_cast<LogicalDrive*>(all.elementAt(i))->getRaidLevel()) == 15) ++singles;
    if (singles >= a->getLimit(Limit(12))) return tevoLdRefusal(4);
  }
  if (!supported || a->getFeature(FeatureEnum(feature)) <= 0) return tevoLdRefusal(2);
  // The metadata holds no more members than the adapter's member pages.
  if (n < fewest || n > most || n > a->getMaxSmpPages()) return tevoLdRefusal(3);

  TevoHardDrive* members[16] = {};
  // These checks run for every member before the first disk is blocked. The API codes tell them
  // apart: 12 unequal size, 5 no such disk, 6 not free, 7 too small, 8 holds an OS partition.
  for (size_t i = 0; i < n; ++i) {
    const ChunkSpec& c = spec.chunks[i];
    if (c.numBlocks != nb) return tevoLdRefusal(12);
    TevoHardDrive* d = tevoLdDisk(a, c.channelID, c.deviceID);
    if (!d) return tevoLdRefusal(5);
    if (int(d->getState()) != 0) return tevoLdRefusal(6);
    members[i] = d;
    if (static_cast<unsigned long long>(static_cast<long long>(d->getSize())) < c.numBlocks) return tevoLdRefusal(7);
    if (d->getOSPartitionInfo()) return tevoLdRefusal(8);
    WkrTestUnitReady ready(id, d->getPhysicalPath());
    ready.getPage();
  }
  if (level == 0 || level == 9) {
    int s = int(spec.stripeSize);
    if (s != 16 && s != 32 && s != 64) return tevoLdRefusal(11, uint32_t(s));
  } else {
    // Without striping the size is fixed at 1. This writes to the caller's spec, and the metadata
    // below relies on the value.
    spec.stripeSize = EnumStripeSize(1);
  }
  const int stripe = int(spec.stripeSize);
  const unsigned char priority = tevoPriorityByte(spec.taskPriority);
  const int count = int(n);

  // All disks are tried even after a failure, and then all are unblocked, so there is no need to
  // track which ones were blocked.
  bool blockFailed = false;
  for (int i = 0; i < count; ++i) {
    WkrBlockUnblockIO io(id, members[i]->getLogicalPath());
    if (io.block() != Ret(0)) blockFailed = true;
  }
  if (blockFailed) {
    unblockDrives(a, members, count);
    return tevoLdRefusal(19);
  }

  // 0 is what a disk outside any array carries and must never name one; all ones is excluded too.
  // The product wraps at 32 bits and can be 0, so the draw repeats until the id is usable and new
  // to this adapter.
  uint32_t arrayId = 0;
  do {
    arrayId = uint32_t(hwio::rand()) * uint32_t(hwio::rand());
  } while (arrayId == 0 || arrayId == 0xFFFFFFFF || tevoLdUniqueIdInUse(a, arrayId));

  const int mdSize = a->getReservedSectorLayoutSize();
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  md.clear();
  unsigned char sixteen[16] = {};
  // The text takes 13 of the 16 bytes; the other three stay zero.
  memcpy(sixteen, "ZENDRIX ARRAY", 13);
  md.setSH_Signature(sixteen);
  md.setSH_Version(1);
  md.setSH_Revision(1);
  md.setSH_SpareFlag(0);
  unsigned char alias[16] = {};
  // At most 15 characters are copied, so the alias on disk ends with a zero byte.
  memcpy(alias, spec.logicalName, strnlen(spec.logicalName, 15));
  md.setSD_Alias(alias);
  md.setSD_ArrayId(arrayId);
  md.setSD_Timestamp(static_cast<unsigned long>(hwio::now_ms() / 1000));
  md.setSD_TotalBlocks(static_cast<unsigned long>(uint32_t(total)));
  md.setSD_CheckpointLba(0);
  md.setSD_VerifyDate(0);
  md.setSD_RecreateDate(0);
  md.setSD_MemberIndex(0);
  md.setSD_NumMembers(uint16_t(count));
  md.setSD_NumHeads(255);
  md.setSD_NumSPT(63);
  md.setSD_NumCylinders(0);
  // Stored doubled, so 64 is written as 128, and 0 means no striping.
  // TevoLogicalDriveBuilder::finish halves it when the drive is read back.
  md.setSD_DataStripe(stripe == 1 ? 0 : uint16_t(stripe * 2));
  md.setSD_PhysDriveIndex(0);
  md.setSD_CheckpointActivity(0);
  md.setSD_SpareCnt(0);
  md.setSD_IVRPriority(priority);
  md.setLR_RedundancyStripe(uint16_t(stripe * 2));
  md.setLR_RedundancyType(redundancy);
  md.setLR_RedundancyState(0);
  md.setLR_RedundancySubstate(0);
  for (int i = 0; i < count; ++i) {
    auto* sm = static_cast<WkrBasicStoredMember*>(md.getStoredMember(i));
    if (!sm) continue;
    const ChunkSpec& c = spec.chunks[size_t(i)];
    // A stored state of 0 is what the builder later turns into physical state 1, a working member.
    sm->setSM_State(0);
    sm->setSM_PhysType(0);
    sm->setPD_Capacity(uint32_t(c.numBlocks));
    sm->setPD_Start(uint32_t(c.startBlock));
    // The end is the last block that belongs to the extent: start 0 with 1000 blocks ends at 999.
    // The builder adds the one back.
    sm->setPD_End(uint32_t(c.startBlock + c.numBlocks - 1));
    sm->setPU_SCSIBusIndex(uint16_t(c.channelID));
    sm->setPU_Device(uint16_t(c.deviceID));
  }

  // All members get the same record except for the member index, which tells each disk its place
  // in the array.
  for (int i = 0; i < count; ++i) {
    md.setSD_MemberIndex(uint16_t(i));
    WkrWriteMetaData write(id, members[i]->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    if (!write.isCommandOK()) {
      unblockDrives(a, members, count);
      return tevoLdWithStep(write.getRet(), 20);
    }
  }

  Ret result;
  // A single drive keeps the path of its disk; an array gets a new one from the firmware below.
  // The cache and initialisation steps address whichever applies.
  _LDTree newPath = members[0]->getLogicalPath();
  if (level == 15) {
    WkrConfigureSingleDrive single(id, newPath);
    single.send(true);
    if (!single.isCommandOK()) {
      unblockDrives(a, members, count);
      return tevoLdWithStep(single.getRet(), 30);
    }
    result = single.getRet();
  } else {
    // The loop above left the index at the last member, and the record that defines the device has
    // to carry index 0.
    md.setSD_MemberIndex(0);
    std::vector<unsigned char> record(size_t(mdSize), 0);
    md.copyTo(record.data());
    WkrDefineLogicalDevice define(id, members[0]->getLogicalPath(), mdSize);
    define.send(record.data());
    if (!define.isCommandOK()) {
      unblockDrives(a, members, count);
      return tevoLdWithStep(define.getRet(), 30);
    }
    _LDTree rel = define.getNewPath();
    // A path the firmware names past the 48 path bytes cannot be addressed.
    if (!LDPathUtils::fits(a->getPath(), rel)) {
      unblockDrives(a, members, count);
      return tevoLdWithStep(Ret(-5), 30);
    }
    // The firmware's path is relative to the adapter, while the commands that follow need the full
    // one.
    newPath = LDPathUtils::concat(a->getPath(), rel);
    // The count fills the first two bytes and the entries start at byte 4, 60 bytes apart: the
    // path first, the first block at 52 and the last block at 56. Entry 2 thus starts at byte 124
    // and has its first block at 176.
    std::vector<unsigned char> block(size_t(a->getDefineArrayBlockSize()), 0);
    tevo::put16(block.data(), uint16_t(count));
    for (int i = 0; i < count; ++i) {
      unsigned char* e = block.data() + 4 + 60 * i;
      _LDTree p = members[i]->getLogicalPath();
      memcpy(e, &p, sizeof p);
      const ChunkSpec& c = spec.chunks[size_t(i)];
      tevo::put32(e + 52, uint32_t(c.startBlock));
      tevo::put32(e + 56, uint32_t(c.startBlock + c.numBlocks - 1));
    }
    WkrDefineArray array(id, newPath, int(block.size()));
    array.send(block.data());
    if (!array.isCommandOK()) {
      unblockDrives(a, members, count);
      return tevoLdWithStep(array.getRet(), 40);
    }
    result = array.getRet();
  }

  // Cache values other than 1, 2 and 4 send nothing and leave the controller's setting alone. The
  // device is already defined here, so an error from this step does not mean that it was not
  // created.
  int wc = spec.writeCache;
  if (a->getFeature(FeatureEnum(16)) != 0 && (wc == 1 || wc == 2 || wc == 4)) {
    WkrDriveCacheSettings cache(id, newPath, wc);
    cache.send();
    if (!cache.isCommandOK()) {
      unblockDrives(a, members, count);
      return cache.getRet();
    }
  }
  // The new array is blocked as well as its members before it is initialised. If the start fails,
  // both are undone, the array first.
  if (spec.initMethod == 1 || spec.initMethod == 2) {
    WkrBlockUnblockIO io(id, newPath);
    Ret blocked = io.block();
    if (blocked.getReturn() != 0) {
      unblockDrives(a, members, count);
      return blocked;
    }
    WkrInitializeArray init(id, newPath, spec.initMethod);
    Ret started = init.send();
    if (started.getReturn() != 0) {
      io.unblock();
      unblockDrives(a, members, count);
      return started;
    }
    // The initialisation runs: the firmware's end-of-task event lifts the
    // blocks, whatever the priority request gives.
    WkrSetPriority prio(id, newPath, spec.taskPriority);
    result = prio.send();
  }
  return result;
}

// Fills progress from the firmware's function page. Type 0 means that no task runs, which
// abortTask, setName and deleteLogicalDrive test for.
Ret TevoBasicLogicalDrive::getProgress(Progress& progress) {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  const int id = a->getAdapterID();
  Addr device(uint32_t(id), kLdUnset, uint32_t(logicalDriveID), kLdUnset, kLdUnset);
  // A single drive is reported as idle without asking the controller.
  if (int(raidLevel) == 15) {
    progress.setStatus(EnumTaskState(0));
    progress.setType(EnumTaskType(0));
    progress.setLogicalDrive(uint32_t(logicalDriveID));
    progress.setPercent(0);
    progress.setDeviceAddr(device);
    return Ret(0);
  }
  WkrDeviceFuncPage page(id, path);
  if (!page.isCommandOK()) return page.getRet();
  uint32_t current = uint32_t(page.getDF_CrntPoint()), end = uint32_t(page.getDF_EndPoint());
  uint32_t percent = 0;
  // An end point of 0 gives 0 percent instead of a division by zero. The product is formed in
  // double because current * 100 could exceed 32 bits; 250 of 1000 gives 25.
  if (end != 0) percent = uint32_t(static_cast<unsigned long long>(double(current) * 100.0 / double(end))) & 0xFFFF;
  progress.setPercent(percent);
  progress.setLogicalDrive(uint32_t(logicalDriveID));
  progress.setDeviceAddr(device);
  unsigned function = page.getDF_Function();
  int state = 2, type = 0;
  // Function 2 becomes type 6, the one the builder looks for when it marks a rebuilding member. An
  // unknown function counts as idle.
  switch (function) {
    case 1: type = 5; break;
    case 2: type = 6; break;
    case 3: type = 1; break;
    case 4: type = 2; break;
    default: state = 0, type = 0;
  }
  progress.setStatus(EnumTaskState(state));
  progress.setType(EnumTaskType(type));
  const int mdSize = a->getReservedSectorLayoutSize();
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  WkrReadMetaData read(id, path, mdSize);
  read.readFromArray(md);
  // The metadata only refines the type and the priority, so a failed read still returns success,
  // with priority 1 assumed.
  if (!read.isCommandOK()) {
    progress.setPriority(EnumPriorityLevel(1));
    return Ret(0);
  }
  // Bit 0 of the flags tells two tasks apart that share function 1: type 4 when it is set, type 5
  // when it is not.
  if (function == 1 && (md.getSH_TevoFlags() & 1)) progress.setType(EnumTaskType(4));
  unsigned char byte = page.getDF_Priority();
  // A page without a priority falls back to the byte in the metadata, which createLogicalDrive
  // stored there.
  if (byte == 0) byte = md.getSD_IVRPriority();
  progress.setPriority(EnumPriorityLevel(byte == 0x10 ? 1 : byte == 0x40 ? 0 : 2));
  return Ret(0);
}

// The task id is ignored, as the path alone selects what to abort. The call then waits for the
// task to disappear, asking up to 30 times with a pause between: -9 means that progress could not
// be read, -7 that the task was still there at the end.
Ret TevoBasicLogicalDrive::abortTask(unsigned long) {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  WkrAbortTask abort(a->getAdapterID(), path);
  abort.send();
  if (!abort.isCommandOK()) return abort.getRet();
  Progress progress;
  for (int poll = 0; poll < 30; ++poll) {
    if (getProgress(progress).getReturn() != 0) return Ret(-9);
    if (int(progress.getType()) == 0) return Ret(0);
    LinuxTevoConfigBuilder::threadSleep(1000);
  }
  return Ret(-7);
}

// The block is lifted here only if the start fails; once the initialisation runs it stays, as in
// createLogicalDrive. The result is that of the priority request, so an error can come back
// although the task has started.
Ret TevoBasicLogicalDrive::initialize(EnumInitMethod method, EnumPriorityLevel priority) {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  const int id = a->getAdapterID();
  WkrBlockUnblockIO io(id, path);
  Ret blocked = io.block();
  if (blocked.getReturn() != 0) return blocked;
  WkrInitializeArray init(id, path, int(method));
  Ret started = init.send();
  if (started.getReturn() != 0) {
    io.unblock();
    return started;
  }
  WkrSetPriority prio(id, path, int(priority));
  return prio.send();
}

Ret TevoBasicLogicalDrive::verify() {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  WkrServiceVerifyDevice v(a->getAdapterID(), path, false, true);
  return v.send();
}

// Sends the same command as verify; the third argument, true instead of false, is the only
// difference.
Ret TevoBasicLogicalDrive::synchronize() {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  WkrServiceVerifyDevice v(a->getAdapterID(), path, true, true);
  return v.send();
}

// Passes the request to each member disk and returns 0 whatever they answer.
Ret TevoBasicLogicalDrive::identifyDevice(bool on) {
  std::vector<HardDrive*> drives;
  getHardDrives(drives);
  for (HardDrive* d : drives) d->identifyDevice(on);
  return Ret(0);
}

// Writes the new alias into the metadata of every disk it can read that belongs to the array, with
// the array blocked meanwhile. A running task refuses the change with code 10, but a failed
// progress query does not stop it.
Ret TevoBasicLogicalDrive::setName(const char* newName) {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  if (!newName) newName = "";
  {
    Progress progress;
    if (getProgress(progress).getReturn() == 0 && int(progress.getType()) != 0) return tevoLdRefusal(10);
  }
  const int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
  WkrBlockUnblockIO io(id, path);
  Ret blocked = io.block();
  if (blocked.getReturn() != 0) return blocked;
  // All 16 bytes may be used, so a full-length name has no terminator within the alias field; the
  // 17th byte is spare.
  unsigned char alias[17] = {};
  strncpy(reinterpret_cast<char*>(alias), newName, 16);
  WkrMetaData md(mdSize, a->getMaxSmpPages());

  FilterCollection disks(a);
  disks.apply("TevoHardDrive", false);
  for (int i = 0; i < disks.size(); ++i) {
    auto* d = static_cast<TevoHardDrive*>(disks.elementAt(i));
    // Disks in state 4 that carry this array's id are renamed too, ahead of the members reached
    // through the chunks. A write error here ends the call at once.
    if (int(d->getState()) != 4 || d->getArrayUniqueID() != uniqueID) continue;
    WkrReadMetaData read(id, d->getPhysicalPath(), mdSize);
    read.readFromDevice(md);
    if (!read.isCommandOK()) continue;
    md.setSD_Alias(alias);
    WkrWriteMetaData write(id, d->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    if (!write.isCommandOK()) {
      io.unblock();
      return write.getRet();
    }
  }
  Ret result(0);
  for (Chunk* c : tevoLdChunks(this)) {
    TevoHardDrive* d = tevoLdDisk(a, uint32_t(c->getChannelID()), uint32_t(c->getDeviceID()));
    if (!d) continue;
    // The record is read back first so that only the alias changes; the member index and the rest
    // differ from disk to disk. A failed write is remembered while the other members are still
    // renamed.
    WkrReadMetaData read(id, d->getPhysicalPath(), mdSize);
    read.readFromDevice(md);
    if (!read.isCommandOK()) continue;
    md.setSD_Alias(alias);
    WkrWriteMetaData write(id, d->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    if (!write.isCommandOK()) result = write.getRet();
  }
  Ret unblocked = io.unblock();
  // io now holds the outcome of the unblock. If that failed, the name in memory stays as it was; a
  // failed member write alone does not prevent the update.
  if (!io.isCommandOK()) return unblocked;
  memset(name, 0, sizeof name);
  strncpy(name, newName, 16);
  return result;
}

// The one change offered is to state 2, from state 1 without sub-state 6. A wrong target or an
// absent feature gives -1, an unsuitable current state -2.
Ret TevoBasicLogicalDrive::setState(EnumLogicalDeviceState target) {
  TevoAdapter* a = tevoAdapter();
  if (!a || a->getFeature(FeatureEnum(198)) == 0) return Ret(-1);
  if (int(target) != 2) return Ret(-1);
  if (int(state) != 1 || subState == 6) return Ret(-2);
  WkrReactivateArray reactivate(a->getAdapterID(), path);
  return reactivate.send();
}

Ret TevoBasicLogicalDrive::setBootable(bool bootable) {
  TevoAdapter* a = tevoAdapter();
  if (!a || a->getFeature(FeatureEnum(197)) == 0) return Ret(-1);
  WkrMarkArrayBootable mark(a->getAdapterID(), path);
  return mark.send(bootable);
}

// The task id plays no part; the priority applies to whatever runs at this path.
Ret TevoBasicLogicalDrive::setTaskPriority(unsigned long, EnumPriorityLevel priority) {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  WkrSetPriority prio(a->getAdapterID(), path, int(priority));
  return prio.send();
}

Ret TevoBasicLogicalDrive::setWriteCacheEnable(bool on) {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  WkrDriveCacheSettings cache(a->getAdapterID(), path, on ? 2 : 1);
  return cache.send();
}

// Stops a running task, blocks the drive, wipes the members' metadata and then removes the unit in
// the firmware. The object itself stays alive and is only marked, so pointers to it hold until
// dropDeletedLogicalDrives frees it.
Ret TevoBasicLogicalDrive::deleteLogicalDrive() {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  const int id = a->getAdapterID();
  const bool single = int(raidLevel) == 15;
  if (!single) {
    Progress progress;
    Ret r = getProgress(progress);
    if (r.getReturn() != 0) return r;
    if (int(progress.getType()) != 0) {
      // The abort comes before the block and waits until the task is gone, so an array whose task
      // will not stop is left untouched.
      Ret aborted = abortTask(kLdUnset);
      if (aborted.getReturn() != 0) return aborted;
    }
  }
  WkrBlockUnblockIO io(id, path);
  Ret blocked = io.block();
  if (blocked.getReturn() != 0) return blocked;
  if (!single && a->getFeature(FeatureEnum(16)) != 0) {
    // 2 is the value setWriteCacheEnable sends for on. If the command fails, the deletion ends
    // here, before any metadata is cleared.
    WkrDriveCacheSettings cache(id, path, 2);
    cache.send();
    if (!cache.isCommandOK()) {
      io.unblock();
      return cache.getRet();
    }
  }
  const int mdSize = a->getReservedSectorLayoutSize();
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  for (Chunk* c : tevoLdChunks(this)) {
    TevoHardDrive* d = tevoLdDisk(a, uint32_t(c->getChannelID()), uint32_t(c->getDeviceID()));
    if (!d) continue;
    // A cleared record no longer carries the array id by which the builder recognises a member.
    md.clear();
    WkrWriteMetaData write(id, d->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    d->clearMBR();
  }
  Ret result;
  if (single) {
    // A single drive has no array to delete; it is undone with the command that configured it,
    // sent with false.
    WkrConfigureSingleDrive unconfigure(id, path);
    result = unconfigure.send(false);
  } else {
    WkrServiceArrayDelete del(id, path);
    result = del.send();
  }
  if (result.getReturn() == 0) {
    // Gives back the path that the builder registered. The block is lifted only in the other
    // branch, where the drive still exists.
    a->unregisterLogicalDrive(path);
    deleted = true;
  } else
    io.unblock();
  return result;
}
