// Global and assigned hot spares of a TEVO adapter, and a spare taking a
// failed member's place: the array metadata on the disks changes first,
// then one firmware request tells the controller.
#include <cstring>
#include <vector>

#include "Channel.h"
#include "ObjectTree.h"
#include "commands/WkrArrayCommands.h"
#include "commands/WkrMetaData.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLogicalDrive.h"

namespace {
// The metadata's member table has 16 entries.
constexpr unsigned kSpareMemberSlots = 16;

// Builds the -2 result for a request turned down by a check of the library itself. The API code
// names the check; unsignedReturn separates checks that share a code, as deleteAssignedHotSpare
// does with 16 and 1, 2 or 3.
Ret tevoSpareRefusal(int api, uint32_t unsignedReturn = 0) {
  Ret r(-2);
  r.setAPIReturn(api);
  r.setUnsignedReturn(unsignedReturn);
  return r;
}

// Keeps the return of the command that failed and replaces just its unsigned return with a step
// number, so the caller can tell how far the sequence got before it stopped.
Ret tevoSpareStep(Ret r, uint32_t step) {
  r.setUnsignedReturn(step);
  return r;
}

// Seconds since the epoch on the seam's clock.
unsigned long tevoSpareNow() { return static_cast<unsigned long>(hwio::now_ms() / 1000); }

// A disk without a channel counts as channel 0 in the entries written here, whereas tevoSpareMatch
// never matches such a disk.
int tevoSpareChannelId(const TevoHardDrive* d) { return d->getChannel() ? d->getChannel()->getChannelID() : 0; }

// Describes the whole disk as one extent from block 0, with the size itself as the end: a disk of
// 204800 blocks gets capacity 204800 and end 204800. State 0 is the one activateHotSpare takes as
// healthy.
void tevoSpareEntry(WkrBasicStoredMember* e, const TevoHardDrive* d, unsigned short state) {
  e->setSM_State(state);
  e->setSM_PhysType(0);
  e->setPD_Capacity(uint32_t(d->getSize()));
  e->setPD_Start(0);
  e->setPD_End(uint32_t(d->getSize()));
  e->setPU_SCSIBusIndex(uint16_t(tevoSpareChannelId(d)));
  e->setPU_Device(uint16_t(d->getDeviceID()));
}

void tevoSpareClearEntry(WkrBasicStoredMember* e) {
  e->setSM_State(0);
  e->setSM_PhysType(0);
  e->setPD_Capacity(0);
  e->setPD_Start(0);
  e->setPD_End(0);
  e->setPU_SCSIBusIndex(0);
  e->setPU_Device(0);
}

// Can yield null for an index the record does not hold, so callers test an entry once before they
// use it freely.
WkrBasicStoredMember* tevoSpareMember(WkrMetaData& md, unsigned i) {
  return static_cast<WkrBasicStoredMember*>(md.getStoredMember(int(i)));
}

// The member disk an entry names: the first whose device and channel match.
HardDrive* tevoSpareMatch(const std::vector<HardDrive*>& drives, WkrBasicStoredMember* e) {
  if (!e) return nullptr;
  for (HardDrive* d : drives)
    if (d->isInstanceOf("TevoHardDrive") && d->getDeviceID() == int(e->getPU_Device()) && d->getChannel() &&
        d->getChannel()->getChannelID() == int(e->getPU_SCSIBusIndex()))
      return d;
  return nullptr;
}

// Translates a disk's state in the model into the state kept in the metadata: 2 and 4 become 1,
// all others 0. The write loops skip entries with 1, and activateHotSpare counts them as failed.
unsigned short tevoSpareStoredState(HardDrive* d) {
  int s = int(d->getState());
  return (s == 2 || s == 4) ? 1 : 0;
}

std::vector<TevoHardDrive*> tevoSpareDisks(TevoAdapter* a) {
  FilterCollection all(a);
  all.apply("TevoHardDrive", false);
  std::vector<TevoHardDrive*> out;
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<TevoHardDrive*>(all.elementAt(i)));
  return out;
}

// Thirteen characters and three zero bytes fill the 16 bytes exactly, with no terminator beyond
// them. The array is static, so the pointer stays valid after the return.
const unsigned char* tevoSpareSignature() {
  static const unsigned char sig[16] = {'Z', 'E', 'N', 'D', 'R', 'I', 'X', ' ', 'A', 'R', 'R', 'A', 'Y', 0, 0, 0};
  return sig;
}
}  // namespace

// All refusals come before the block request, so a refused call changes nothing. After that the
// order is block, metadata on the disk, then the create request; unsigned return 1 or 2 tells
// whether the block or the write failed.
Ret TevoHardDrive::createGlobalHotSpare() {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  int limit = a->getLimit(Limit(10));
  if (limit == 0) return Ret(-1);
  // Disks in state 4 count when their array id is all ones; an assigned spare carries its array's
  // id and is left out. With a limit of 3 and three such disks the call returns -8.
  int spares = 0;
  for (TevoHardDrive* d : tevoSpareDisks(a))
    if (int(d->getState()) == 4 && d->getArrayUniqueID() == 0xFFFFFFFF) ++spares;
  if (spares >= limit) return Ret(-8);
  if (OSPartition) return tevoSpareRefusal(8);
  const int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
  WkrBlockUnblockIO io(id, logicalPath);
  io.block();
  if (!io.isCommandOK()) return tevoSpareStep(io.getRet(), 1);
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  md.clear();
  md.setSH_Signature(tevoSpareSignature());
  md.setSH_Version(1);
  md.setSH_Revision(1);
  md.setSH_SpareFlag(1);
  // "GlobalSpare" has 11 characters, copied without a terminator; the zeroed rest pads the alias
  // to its 16 bytes.
  unsigned char alias[16] = {};
  memcpy(alias, "GlobalSpare", 11);
  md.setSD_Alias(alias);
  md.setSD_ArrayId(0xFFFFFFFF);
  md.setSD_TotalBlocks(uint32_t(size));
  md.setSD_MemberIndex(0);
  md.setSD_NumHeads(255);
  md.setSD_NumSPT(63);
  md.setSD_NumCylinders(0);
  // The spare is entry 0 of its own record, which agrees with the member index 0 set above.
  if (WkrBasicStoredMember* e = tevoSpareMember(md, 0)) tevoSpareEntry(e, this, 0);
  WkrWriteMetaData write(id, physicalPath, mdSize);
  write.writeToDevice(md);
  if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 2);
  // The controller is sent the same record that was just written to the disk, so the two agree.
  std::vector<unsigned char> record(size_t(mdSize), 0);
  md.copyTo(record.data());
  WkrCreateSpare create(id, logicalPath, mdSize);
  return create.send(record.data());
}

// Writes an all-zero record over the spare's metadata and then asks the firmware to drop the
// spare. If the write fails the firmware request is not sent, and the result carries step 2.
Ret TevoHardDrive::deleteGlobalHotSpare() {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  if (a->getLimit(Limit(10)) == 0) return Ret(-1);
  const int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  md.clear();
  // Disks on a channel of type 4 or on a SATA-on-SAS channel are written through the logical path,
  // others through the physical one. A disk without a channel takes the physical path.
  bool sas = channel && (channel->getChannelType() == 4 || channel->isInstanceOf("TevoSataOnSASChannel"));
  WkrWriteMetaData write(id, sas ? logicalPath : physicalPath, mdSize);
  write.writeToDevice(md);
  if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 2);
  WkrDeleteSpare del(id, logicalPath, mdSize);
  return del.send();
}

// Adds this disk to an array as its spare. The array's record is read and checked in full before
// the first change; then it is updated in memory, written to the working members, written to the
// spare with the spare flag, and sent to the controller. With two members the spare becomes entry
// 2 and has member index 2.
Ret TevoHardDrive::createAssignedHotSpare(TevoBasicLogicalDrive* ld) {
  TevoAdapter* a = tevoAdapter();
  if (!a || !ld) return Ret(-2);
  std::vector<HardDrive*> members;
  ld->getHardDrives(members);
  if (a->getLimit(Limit(11)) == 0) return Ret(-1);
  const int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  {
    WkrReadMetaData read(id, ld->getPath(), mdSize);
    read.readFromArray(md);
    if (!read.isCommandOK()) return tevoSpareRefusal(14);
  }
  if (md.getSH_SpareFlag()) return tevoSpareRefusal(15);
  // The spare has to be at least as large as the largest member, since it may have to replace any
  // of them.
  for (HardDrive* m : members)
    if (int32_t(m->getSize()) > int32_t(size)) return tevoSpareRefusal(7);
  if (OSPartition) return tevoSpareRefusal(8);
  const unsigned n = md.getSD_NumMembers();
  // The spare takes the entry after the members: none is left past 15.
  if (n >= kSpareMemberSlots || !tevoSpareMember(md, n)) return tevoSpareRefusal(5);
  // Every entry is resolved to a disk before anything is blocked or written, so an entry that
  // names no member ends the call while all copies of the metadata still agree.
  std::vector<HardDrive*> entryDisk(n, nullptr);
  for (unsigned i = 0; i < n; ++i) {
    entryDisk[i] = tevoSpareMatch(members, tevoSpareMember(md, i));
    if (!entryDisk[i]) return tevoSpareRefusal(5);
  }
  WkrBlockUnblockIO io(id, logicalPath);
  io.block();
  if (!io.isCommandOK()) return tevoSpareStep(io.getRet(), 1);
  md.setSD_Timestamp(tevoSpareNow());
  md.setSD_SpareCnt(uint8_t(md.getSD_SpareCnt() + 1));
  // The stored states are refreshed from the model, so a member that failed since the last write
  // is recorded as failed and then skipped below.
  for (unsigned i = 0; i < n; ++i) tevoSpareMember(md, i)->setSM_State(tevoSpareStoredState(entryDisk[i]));
  tevoSpareEntry(tevoSpareMember(md, n), this, 0);
  for (unsigned i = 0; i < n; ++i) {
    if (tevoSpareMember(md, i)->getSM_State() == 1) continue;
    // The member index is what differs between the members' copies; it tells a disk which entry is
    // its own.
    md.setSD_MemberIndex(uint16_t(i));
    WkrWriteMetaData write(id, static_cast<TevoHardDrive*>(entryDisk[i])->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    // The step carries the entry as well: a failed write to member 1 gives 21.
    if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 20 + i);
  }
  // Set after the loop on purpose: the members' copies must not carry the spare flag, because a
  // later call that reads it from the array is refused with 15.
  md.setSD_MemberIndex(uint16_t(n));
  md.setSH_SpareFlag(1);
  {
    WkrWriteMetaData write(id, physicalPath, mdSize);
    write.writeToDevice(md);
    if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 30);
  }
  std::vector<unsigned char> record(size_t(mdSize), 0);
  md.copyTo(record.data());
  WkrCreateSpare create(id, logicalPath, mdSize);
  return create.send(record.data());
}

// Undoes createAssignedHotSpare. The array's record and the disk's own record must both confirm
// the assignment before anything is sent; then the firmware drops the spare, the disk's metadata
// is zeroed and the members get a record without it.
Ret TevoHardDrive::deleteAssignedHotSpare() {
  TevoAdapter* a = tevoAdapter();
  if (!a) return Ret(-2);
  if (a->getLimit(Limit(11)) == 0) return Ret(-1);
  const int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
  TevoBasicLogicalDrive* ld = nullptr;
  {
    FilterCollection all(a);
    all.apply("TevoBasicLogicalDrive", false);
    for (int i = 0; i < all.size() && !ld; ++i) {
      auto* x = static_cast<TevoBasicLogicalDrive*>(all.elementAt(i));
      if (x->getUniqueID() == arrayUniqueID) ld = x;
    }
  }
  WkrMetaData own(mdSize, a->getMaxSmpPages());
  // No array in the tree has the id this spare was assigned to, so there are no members to update:
  // the firmware request and the wipe of the disk are all that is needed.
  if (!ld) {
    WkrDeleteSpare del(id, logicalPath, mdSize);
    del.send();
    if (!del.isCommandOK()) return tevoSpareStep(del.getRet(), 1);
    own.clear();
    WkrWriteMetaData write(id, physicalPath, mdSize);
    write.writeToDevice(own);
    if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 2);
    return write.getRet();
  }
  std::vector<HardDrive*> members;
  ld->getHardDrives(members);
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  {
    WkrReadMetaData read(id, ld->getPath(), mdSize);
    read.readFromArray(md);
    if (!read.isCommandOK()) return tevoSpareRefusal(14);
  }
  // Besides refusing an array without spares, this keeps the 8-bit count from wrapping from 0 to
  // 255 when it is lowered further down.
  if (md.getSD_SpareCnt() == 0) return tevoSpareRefusal(16, 1);
  {
    WkrReadMetaData read(id, physicalPath, mdSize);
    read.readFromDevice(own);
    if (!read.isCommandOK()) return tevoSpareRefusal(14);
  }
  if (!own.getSH_SpareFlag()) return tevoSpareRefusal(16, 2);
  if (uint32_t(own.getSD_ArrayId()) != arrayUniqueID) return tevoSpareRefusal(16, 3);
  const unsigned n = md.getSD_NumMembers();
  // The count comes from the disks, so the vector is left empty for 16 or more; the next line then
  // refuses.
  std::vector<HardDrive*> entryDisk(n < kSpareMemberSlots ? n : 0, nullptr);
  if (n >= kSpareMemberSlots) return tevoSpareRefusal(5, 1);
  for (unsigned i = 0; i < n; ++i) {
    entryDisk[i] = tevoSpareMatch(members, tevoSpareMember(md, i));
    if (!entryDisk[i]) return tevoSpareRefusal(5, 1);
  }
  // The entry after the members is the one that gets cleared, so it must name this very disk by
  // device and channel. Otherwise another disk's assignment would be erased.
  WkrBasicStoredMember* spareEntry = tevoSpareMember(md, n);
  if (!spareEntry || int(spareEntry->getPU_Device()) != deviceID ||
      int(spareEntry->getPU_SCSIBusIndex()) != tevoSpareChannelId(this))
    return tevoSpareRefusal(5, 2);
  {
    // The firmware goes first: if it refuses, no metadata has been touched and the spare stays
    // assigned.
    WkrDeleteSpare del(id, logicalPath, mdSize);
    del.send();
    if (!del.isCommandOK()) return tevoSpareStep(del.getRet(), 3);
  }
  own.clear();
  {
    WkrWriteMetaData write(id, physicalPath, mdSize);
    write.writeToDevice(own);
    if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 4);
  }
  md.setSD_Timestamp(tevoSpareNow());
  md.setSD_SpareCnt(uint8_t(md.getSD_SpareCnt() - 1));
  for (unsigned i = 0; i < n; ++i) tevoSpareMember(md, i)->setSM_State(tevoSpareStoredState(entryDisk[i]));
  tevoSpareClearEntry(tevoSpareMember(md, n));
  for (unsigned i = 0; i < n; ++i) {
    if (tevoSpareMember(md, i)->getSM_State() == 1) continue;
    md.setSD_MemberIndex(uint16_t(i));
    WkrWriteMetaData write(id, static_cast<TevoHardDrive*>(entryDisk[i])->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 10 + i);
  }
  return Ret(0);
}

// Puts this disk in the place of an array's single failed member. Here the controller is told of
// the exchange first, then the metadata of all members is rewritten, and last the rebuild is
// started.
Ret TevoHardDrive::activateHotSpare(TevoBasicLogicalDrive* ld) {
  TevoAdapter* a = tevoAdapter();
  if (!a || !ld) return Ret(-2);
  std::vector<HardDrive*> members;
  ld->getHardDrives(members);
  // The spare may be a global or an assigned one, so one nonzero limit of the two is enough.
  if (a->getLimit(Limit(11)) == 0 && a->getLimit(Limit(10)) == 0) return Ret(-1);
  const int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
  WkrMetaData md(mdSize, a->getMaxSmpPages());
  {
    WkrReadMetaData read(id, ld->getPath(), mdSize);
    read.readFromArray(md);
    if (!read.isCommandOK()) return tevoSpareRefusal(14);
  }
  if (OSPartition) return tevoSpareRefusal(8);
  // A full table of 16 is accepted here, unlike when a spare is added, because the spare takes
  // over an existing entry.
  const unsigned n = md.getSD_NumMembers();
  // Entries past the table (or past what the record holds) cannot be judged.
  if (n > kSpareMemberSlots) return tevoSpareRefusal(17);
  for (unsigned i = 0; i < n; ++i)
    if (!tevoSpareMember(md, i)) return tevoSpareRefusal(17);
  // With stored states 0, 2, 0 the loop ends with failed 1, failedIndex 1 and healthyIndex 2: the
  // last healthy entry wins.
  int failed = 0, failedIndex = -1, healthyIndex = -1;
  std::vector<TevoHardDrive*> entryDisk(n, nullptr);
  for (unsigned i = 0; i < n; ++i) {
    WkrBasicStoredMember* e = tevoSpareMember(md, i);
    unsigned s = e->getSM_State();
    // Both 1 and 2 mean failed. The old disk is not looked up, and this disk takes its place in
    // entryDisk, so that the write loop reaches the spare in the right position.
    if (s == 1 || s == 2) {
      ++failed;
      failedIndex = int(i);
      entryDisk[i] = this;
      continue;
    }
    if (s == 0) healthyIndex = int(i);
    HardDrive* d = tevoSpareMatch(members, e);
    if (!d) return tevoSpareRefusal(5);
    entryDisk[i] = static_cast<TevoHardDrive*>(d);
  }
  // Without a healthy entry there is nothing to size the replacement by.
  if (failed != 1 || healthyIndex < 0) return tevoSpareRefusal(17);
  WkrBasicStoredMember* healthy = tevoSpareMember(md, unsigned(healthyIndex));
  // The space needed is the extent of a healthy member, not its disk's capacity. For an extent
  // from 0 to 204800, a spare of 204800 blocks is accepted; an end of 204801 refuses it with 7.
  uint32_t length = uint32_t(healthy->getPD_End()) - uint32_t(healthy->getPD_Start());
  if (uint32_t(size) < length) return tevoSpareRefusal(7);
  // A member is addressed by the array's path and one more byte, its index: array 0120 with failed
  // index 1 gives 012001.
  _LDTree slot{};
  slot.count = 1;
  slot.path[0] = uint8_t(failedIndex);
  _LDTree memberPath = LDPathUtils::concat(ld->getPath(), slot);
  {
    _ChangeDriveBlock block{};
    block.path = logicalPath;
    block.firstBlock = 0;
    block.lastBlock = length;
    WkrChangeDrive change(id, memberPath);
    change.send(&block);
    // Returned before the record is altered, so a refused exchange leaves the metadata on the
    // disks as it was.
    if (!change.isCommandOK()) return change.getRet();
  }
  auto now = tevoSpareNow();
  md.setSH_SpareFlag(0);
  md.setSD_Timestamp(now);
  md.setSD_CheckpointLba(0);
  md.setSD_VerifyDate(0);
  md.setSD_RecreateDate(now);
  md.setSD_MemberIndex(0);
  md.setSD_SpareCnt(0);
  WkrBasicStoredMember* e = tevoSpareMember(md, unsigned(failedIndex));
  // The new member starts in state 1 although it works, since its data has not been rebuilt yet.
  e->setSM_State(1);
  e->setSM_PhysType(0);
  e->setPD_Capacity(uint32_t(size));
  e->setPD_Start(0);
  // Start 0 and this end give the spare the same extent as the healthy member even on a larger
  // disk; the capacity above keeps the full size.
  e->setPD_End(length);
  e->setPU_SCSIBusIndex(uint16_t(tevoSpareChannelId(this)));
  e->setPU_Device(uint16_t(deviceID));
  // No entry is skipped here: the spare is in entryDisk too and needs the record as much as the
  // others. A failed write gives step 10 whichever member it was.
  for (unsigned i = 0; i < n; ++i) {
    md.setSD_MemberIndex(uint16_t(i));
    WkrWriteMetaData write(id, entryDisk[i]->getPhysicalPath(), mdSize);
    write.writeToDevice(md);
    if (!write.isCommandOK()) return tevoSpareStep(write.getRet(), 10);
  }
  // Comes last, so that the rebuild starts when all members already carry the new table. It is
  // sent to the member's path within the array, not to the disk's own.
  WkrRecreateDevice recreate(id, memberPath);
  return recreate.send();
}
