// The adapter configuration image: the metadata records of a controller's
// arrays, spares and single disks, saved and given back. Parallel-SCSI and
// SATA records go back to the same disks; SAS records are rebuilt on free
// disks of matching size and interface.
#include <cstring>
#include <vector>

#include "Channel.h"
#include "ObjectTree.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrMetaData.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLogicalDrive.h"

namespace {
constexpr uint32_t kImageHeaderSize = 1024;
// Three words (12 bytes), 20 slots of 4 bytes and the write-cache word: 12 + 80 + 4 = 96.
constexpr uint32_t kImageRecordFixed = 96;  // kind, lengths, slots, write cache
// The path is stored as the raw bytes of _LDTree, so a change to that struct's layout makes images
// saved earlier unreadable.
constexpr uint32_t kImagePathSize = 52;
constexpr uint32_t kImageSlots = 20;
constexpr uint32_t kImageNoSlot = 0x7FFFFFFF;

// The cast is unchecked: className has to name T itself or a class derived from it.
template <typename T>
std::vector<T*> tevoImageObjects(RaidObject* root, const char* className) {
  FilterCollection all(root);
  all.apply(className, false);
  std::vector<T*> out;
  for (int i = 0; i < all.size(); ++i) out.push_back(static_cast<T*>(all.elementAt(i)));
  return out;
}

// Compares the 13 characters without a terminator, since the signature field need not end in a
// zero byte.
bool tevoImageSigned(const WkrMetaData& md) { return memcmp(md.getSH_Signature(), "ZENDRIX ARRAY", 13) == 0; }

// Appends one record: kind at 0, path length at 4, metadata length at 8, slots from 12, write
// cache at 92, path at 96 and metadata at 148. setConfiguration reads the same offsets, so both
// have to change together.
void tevoImageAppend(std::vector<uint8_t>& image, uint32_t kind, const uint32_t* slots, uint32_t writeCache,
                     const _LDTree& path, const WkrMetaData& md) {
  size_t at = image.size();
  image.resize(at + kImageRecordFixed + kImagePathSize + size_t(md.getSize()), 0);
  // Taken only after the resize, which may move the whole image to another address.
  uint8_t* r = image.data() + at;
  tevo::put32(r, kind);
  tevo::put32(r + 4, kImagePathSize);
  tevo::put32(r + 8, uint32_t(md.getSize()));
  for (uint32_t i = 0; i < kImageSlots; ++i) tevo::put32(r + 12 + 4 * i, slots[i]);
  tevo::put32(r + 92, writeCache);
  memcpy(r + kImageRecordFixed, &path, kImagePathSize);
  md.copyTo(r + kImageRecordFixed + kImagePathSize);
}

bool tevoImageReady(int id, TevoHardDrive* d) {
  WkrTestUnitReady ready(id, d->getPhysicalPath());
  ready.getPage();
  return true;  // every disk counts as ready: the answer decides nothing
}
}  // namespace

// Collects the image in memory first and copies it out only if it fits. Disks or arrays whose
// metadata cannot be read or lacks the signature are left out without an error, so success does
// not mean that every disk has a record.
Ret TevoAdapter::getConfiguration(Buffer& buffer) {
  const int id = getAdapterID(), mdSize = getReservedSectorLayoutSize();
  auto disks = tevoImageObjects<TevoHardDrive>(this, "TevoHardDrive");
  auto lds = tevoImageObjects<TevoBasicLogicalDrive>(this, "TevoBasicLogicalDrive");
  bool sataOnSas = !tevoImageObjects<RaidObject>(this, "TevoSataOnSASChannel").empty();
  std::vector<uint8_t> image(kImageHeaderSize, 0);
  memcpy(image.data(), "TEVO", 4);
  tevo::put32(image.data() + 4, kImageHeaderSize);
  tevo::put32(image.data() + 8, 1);
  uint32_t records = 0;
  WkrMetaData md(mdSize, getMaxSmpPages());
  uint32_t slots[kImageSlots];
  // Fills the shared md, so each record has to be appended before the next device is read.
  auto readDevice = [&](TevoHardDrive* d) {
    tevoImageReady(id, d);
    WkrReadMetaData read(id, d->getPhysicalPath(), mdSize);
    read.readFromDevice(md);
    return read.isCommandOK() && tevoImageSigned(md);
  };
  // Kind 0 records hold one disk's metadata each and are tied to that disk's path. The class check
  // keeps SATA disks on SAS pages out of this branch although their channels report type 1.
  if ((channelType == 0 || channelType == 1) && !sataOnSas) {
    for (TevoHardDrive* d : disks) {
      if (!readDevice(d)) continue;
      for (uint32_t& s : slots) s = kImageNoSlot;
      tevoImageAppend(image, 0, slots, 0, d->getPhysicalPath(), md);
      ++records;
    }
  } else if (channelType == 4 || sataOnSas) {
    for (TevoBasicLogicalDrive* ld : lds) {
      // Level 15 is what setConfiguration gives an array of one member; those disks are saved by
      // the loop below if they are marked configuredSingle.
      if (int(ld->getRaidLevel()) == 15 || int(ld->getState()) != 2) continue;
      WkrReadMetaData read(id, ld->getPath(), mdSize);
      read.readFromArray(md);
      if (!read.isCommandOK() || !tevoImageSigned(md)) continue;
      for (uint32_t& s : slots) s = kImageNoSlot;
      uint32_t writeCache = 0;
      auto chunks = tevoImageObjects<Chunk>(ld, "Chunk");
      // Slot j belongs to chunk j, and setConfiguration asks for member j's disk by this interface
      // type. A chunk whose disk is not found keeps kImageNoSlot, and the last disk found decides
      // the write-cache word.
      for (size_t j = 0; j < chunks.size() && j < kImageSlots; ++j) {
        RaidObject* o =
            getObject(uint32_t(id), kImageNoSlot, kImageNoSlot, chunks[j]->getChannelID(), chunks[j]->getDeviceID());
        if (!o || !o->isInstanceOf("HardDrive")) continue;
        auto* disk = static_cast<HardDrive*>(o);
        slots[j] = uint32_t(disk->getInterfaceType());
        writeCache = uint32_t(disk->getWriteCacheEnable());
      }
      tevoImageAppend(image, 1, slots, writeCache, ld->getPath(), md);
      ++records;
    }
    for (TevoHardDrive* d : disks) {
      // State 4 is a hot spare, the state TevoHardDrive::setState enters through
      // createGlobalHotSpare.
      if (int(d->getState()) != 4 && !d->isConfiguredSingle()) continue;
      if (!readDevice(d)) continue;
      for (uint32_t& s : slots) s = kImageNoSlot;
      slots[0] = uint32_t(d->getInterfaceType());
      tevoImageAppend(image, 1, slots, 0, d->getPhysicalPath(), md);
      ++records;
    }
  }
  // Record count and total size are known only now, so these two header words are filled in last.
  tevo::put32(image.data() + 12, records);
  tevo::put32(image.data() + 16, uint32_t(image.size()));
  // A buffer that is too small gets nothing at all rather than a cut-off image.
  if (buffer.getSize() < image.size() || !buffer.getAddr()) return Ret(-3);
  memcpy(buffer.getAddr(), image.data(), image.size());
  return Ret(0);
}

// Checks the whole image first, then applies it by the kind of the first record, which stands for
// all of them. A record that fails does not stop the ones after it; any such failure turns the
// final result into -9.
Ret TevoAdapter::setConfiguration(Buffer& buffer) {
  Ret refused(-2);
  refused.setAPIReturn(21);
  const uint8_t* image = buffer.getAddr();
  const uint32_t length = buffer.getSize();
  // The minimum length also keeps length - at from wrapping below zero in the first round of the
  // loop.
  if (!image || length < kImageHeaderSize + 4 || memcmp(image, "TEVO", 4) != 0) return refused;
  const uint32_t count = tevo::le32(image + 12);
  if (count == 0) return Ret(0);
  const int id = getAdapterID(), mdSize = getReservedSectorLayoutSize();
  // Every record must lie inside the buffer with the lengths this adapter
  // writes before any of them is applied.
  std::vector<uint32_t> offsets;
  uint32_t at = kImageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < kImageRecordFixed) return refused;
    uint32_t pathLength = tevo::le32(image + at + 4), metaLength = tevo::le32(image + at + 8);
    if (pathLength != kImagePathSize || metaLength != uint32_t(mdSize)) return refused;
    // at never passes length, so the subtractions cannot wrap, and both lengths were compared with
    // known values before being added. With 1024 bytes of metadata a record takes 96 + 52 + 1024 =
    // 1172 bytes.
    if (length - at - kImageRecordFixed < pathLength + metaLength) return refused;
    offsets.push_back(at);
    at += kImageRecordFixed + pathLength + metaLength;
  }
  const uint32_t kind = tevo::le32(image + kImageHeaderSize);
  if (kind != 0 && kind != 1) return Ret(0);

  auto disks = tevoImageObjects<TevoHardDrive>(this, "TevoHardDrive");
  WkrMetaData md(mdSize, getMaxSmpPages());
  bool failed = false;
  if (kind == 0) {
    for (uint32_t off : offsets) {
      _LDTree path;
      memcpy(&path, image + off + kImageRecordFixed, kImagePathSize);
      TevoHardDrive* disk = nullptr;
      for (TevoHardDrive* d : disks)
        if (LDPathUtils::equals(d->getPhysicalPath(), path)) disk = d;
      // A disk that is no longer at its saved path is passed over and does not count as a failure.
      if (!disk) continue;
      tevoImageReady(id, disk);
      md.copyFrom(image + off + kImageRecordFixed + kImagePathSize);
      WkrWriteMetaData write(id, disk->getPhysicalPath(), mdSize);
      write.writeToDevice(md);
      if (!write.isCommandOK()) failed = true;
    }
    return Ret(failed ? -9 : 0);
  }

  std::vector<HardDrive*> freeDisks;
  for (TevoHardDrive* d : disks)
    if (int(d->getState()) == 0) freeDisks.push_back(d);
  // The free disk of the interface type closest above the size, taken off the list.
  auto take = [&](uint32_t minimum, uint32_t type) -> TevoHardDrive* {
    int k = getIndexOfClosestReadyDrive(freeDisks, minimum, type);
    if (k < 0) return nullptr;
    auto* d = static_cast<TevoHardDrive*>(freeDisks[size_t(k)]);
    // Taking the disk off the list keeps a second member or a later record from getting it again.
    freeDisks.erase(freeDisks.begin() + k);
    return d;
  };
  auto channelOf = [](TevoHardDrive* d) { return uint32_t(d->getChannel() ? d->getChannel()->getChannelID() : 0); };
  for (uint32_t off : offsets) {
    const uint8_t* r = image + off;
    md.copyFrom(r + kImageRecordFixed + kImagePathSize);
    uint32_t slots[kImageSlots];
    for (uint32_t i = 0; i < kImageSlots; ++i) slots[i] = tevo::le32(r + 12 + 4 * i);
    const uint32_t w = tevo::le32(r + 92);
    LogicalDriveSpec spec;
    memset(spec.logicalName, 0, sizeof spec.logicalName);
    spec.chunks.clear();
    spec.raidLevel = EnumRaidLevel(0x7FFFFFFF);
    spec.stripeSize = EnumStripeSize(1);
    spec.readCache = 2;
    spec.writeCache = 2;
    spec.initMethod = 0;
    spec.taskPriority = 2;
    const unsigned n = md.getSD_NumMembers();
    auto* first = static_cast<WkrBasicStoredMember*>(md.getStoredMember(0));
    // Fewer than two members means a spare or a single disk. Array id 0xFFFFFFFF marks a spare,
    // which takes a disk of any size; one member without redundancy becomes a level 15 array;
    // anything else is skipped.
    if (n < 2) {
      if (uint32_t(md.getSD_ArrayId()) == 0xFFFFFFFF) {
        TevoHardDrive* d = take(0, slots[0]);
        if (!d || d->setState(EnumPhysicalDeviceState(4)).getReturn() != 0) failed = true;
      } else if (md.getLR_RedundancyType() == 0 && n == 1 && first) {
        uint32_t capacity = uint32_t(first->getPD_Capacity()), start = uint32_t(first->getPD_Start());
        TevoHardDrive* d = take(capacity, slots[0]);
        if (!d) {
          failed = true;
          continue;
        }
        spec.addChunk(channelOf(d), uint32_t(d->getDeviceID()), start, capacity, 0, EnumChunkType(0));
        spec.raidLevel = EnumRaidLevel(15);
        spec.stripeSize = EnumStripeSize(1);
        spec.writeCache = 1;
        spec.initMethod = 3;
        spec.taskPriority = 1;
        if (TevoBasicLogicalDrive::createLogicalDrive(this, Addr(), spec).getReturn() != 0) failed = true;
      }
      continue;
    }
    // More members than the member table holds cannot be rebuilt.
    if (n > 16 || !first) {
      failed = true;
      continue;
    }
    unsigned type = md.getLR_RedundancyType();
    // Redundancy type 1 gives level 1 for exactly two members and level 9 for more, so three
    // members give 9. Types above 1 give 0x7FFFFFFF.
    int level = type == 0 ? 0 : type == 1 ? (n == 2 ? 1 : 9) : 0x7FFFFFFF;
    spec.raidLevel = EnumRaidLevel(level);
    // The stored stripe is halved, so 128 becomes 64, except for level 1, which takes the fixed
    // value 1.
    spec.stripeSize = EnumStripeSize(level == 1 ? 1 : md.getSD_DataStripe() >> 1);
    spec.readCache = 2;
    spec.writeCache = w == 0 ? 2 : (w >= 1 && w <= 4) ? 1 : 2;
    spec.initMethod = level == 0 ? 3 : 1;
    // An alias of 16 characters may lack a terminator, hence the bounded length; after a shorter
    // name the zeros from the memset remain.
    size_t nameLength = strnlen(reinterpret_cast<const char*>(md.getSD_Alias()), 16);
    memcpy(spec.logicalName, md.getSD_Alias(), nameLength);
    unsigned char prio = md.getSD_IVRPriority();
    spec.taskPriority = prio == 64 ? 0 : prio == 8 ? 2 : 1;
    uint32_t capacity = uint32_t(first->getPD_Capacity()), start = uint32_t(first->getPD_Start());
    bool complete = true;
    // The first member's start and capacity serve for all chunks. n is at most 16 here, so i stays
    // inside the 20 slots.
    for (unsigned i = 0; i < n; ++i) {
      TevoHardDrive* d = take(capacity, slots[i]);
      if (!d) {
        complete = false;
        continue;
      }
      spec.addChunk(channelOf(d), uint32_t(d->getDeviceID()), start, capacity, 0, EnumChunkType(0));
    }
    // The array is created only when a disk was found for each member, so no array starts out with
    // a gap.
    if (!complete || TevoBasicLogicalDrive::createLogicalDrive(this, Addr(), spec).getReturn() != 0) failed = true;
  }
  return Ret(failed ? -9 : 0);
}
