/*
 * Turns a controller's configuration page and the metadata on its disks into logical drive
 * objects, and takes deleted ones out of the tree again. For an array, the metadata is read
 * through the array's own path, then the stored members are opened, matched by array id and hung
 * under their channels, while the logical drive receives a chunk for each extent it keeps. A disk
 * configured as a single drive takes a shorter way that tolerates unreadable metadata. Both ways
 * register the path with the adapter to obtain the drive's id. Dropping a deleted drive also
 * returns its disks to the free state.
 */
#include "model/TevoLogicalDrive.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Channel.h"
#include "RivDebug.h"
#include "Writer.h"
#include "commands/WkrConfigPages.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrMetaData.h"
#include "model/LDPathUtils.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"

TevoBasicLogicalDrive::TevoBasicLogicalDrive(TevoAdapter* a, int id, EnumLogicalDeviceState s, EnumRaidLevel level,
                                             int data, int parity, bool blocked, EnumLogicalDriveCacheMode cache,
                                             bool last, bool sub, _LDTree p, bool os, unsigned long unique, int subSt,
                                             unsigned short repId, unsigned short repBus)
    : BasicLogicalDrive(a, nullptr, id, s, level, data, parity, blocked, cache, last, os),
      path(p),
      subLogicalDrive(sub),
      uniqueID(uint32_t(unique)),
      subState(subSt),
      reportedID(repId),
      reportedBus(repBus) {
  numMissingMembers = 0;
  if (universalDebugFlag & 0x10) fputs("Constructing TevoBasicLogicalDrive\n", stderr);
}

TevoBasicLogicalDrive::~TevoBasicLogicalDrive() {
  if (universalDebugFlag & 0x20) fputs("Destructing TevoBasicLogicalDrive\n", stderr);
}

bool TevoBasicLogicalDrive::isInstanceOf(const char* n) const {
  return (n && strcmp(n, "TevoBasicLogicalDrive") == 0) || BasicLogicalDrive::isInstanceOf(n);
}

// The 16 bytes need no terminator, because the 17th byte of name stays zero. Control characters 1
// to 31 become spaces, while a zero byte is kept and ends the name; null gives an empty name.
void TevoBasicLogicalDrive::updateName(const unsigned char* sixteen) {
  memset(name, 0, sizeof name);
  if (sixteen) memcpy(name, sixteen, 16);
  for (int i = 0; i < 16; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 1 && c <= 31) name[i] = ' ';
  }
}

void TevoBasicLogicalDrive::setDescriptor(const char* text) {
  memset(descriptor, 0, sizeof descriptor);
  if (text) strncpy(descriptor, text, 32);
}

void TevoBasicLogicalDrive::writeTo(Writer* w) const {
  LogicalDrive::writeTo(w);
  w->writeInt("subState", subState);
  w->writeULong("uniqueID", uniqueID);
  w->writeBool("hasMissingMembers", numMissingMembers > 0);
  char text[48];
  w->writeString("LDPath", LDPathUtils::sPrintPath(path, text, int(sizeof text)));
  w->writeString("name", name);
  w->writeString("descriptor", descriptor);
}

// A drive left out frees its phys with it.
struct TevoSubtreeDeleter {
  void operator()(RaidObject* o) const {
    if (!o) return;
    o->deleteAllChildren();
    delete o;
  }
};

struct TevoLogicalDriveBuilder {
  // State and sub-state of a unit's status pair; single drives have no
  // sub-state 9.
  static void states(const WkrDeviceConfigPage* page, bool single, int& state, int& subState) {
    // Sub-status 2 overrides the state taken from the status: the pair (2, 0) gives state 3
    // without a sub-state, but (2, 2) gives state 1 with sub-state 6. 0x7FFFFFFF stands for no
    // sub-state.
    unsigned status = page->getDT_Status(), sub = page->getDT_SubStatus();
    state = status == 1 ? 1 : status == 2 ? 3 : 2;
    subState = 0x7FFFFFFF;
    if (sub == 1) subState = 5;
    if (sub == 2) {
      subState = 6;
      state = 1;
    }
    if (sub == 6 && !single) subState = 9;
  }

  static void finish(TevoBasicLogicalDrive* ld, TevoAdapter* a, const WkrMetaData& md) {
    ld->updateName(md.getSD_Alias());
    // The metadata holds twice the stripe size that createLogicalDrive was given, so a stored 128
    // becomes 64 again.
    ld->setStripeSize(md.getSD_DataStripe() >> 1);
    ld->setDescriptor(LinuxTevoConfigBuilder::getLogicalDriveDescriptor(a->getAdapterID(), ld->path).c_str());
  }

  static TevoBasicLogicalDrive* build(TevoAdapter* a, WkrDeviceConfigPage* page) {
    if (!a || !page) return nullptr;
    _LDTree rel = page->getDT_Path();
    // The joined path has to fit the fixed path array, so this is checked before concat.
    if (!LDPathUtils::fits(a->getPath(), rel)) return nullptr;
    _LDTree path = LDPathUtils::concat(a->getPath(), rel);
    int id = a->getAdapterID();
    WkrDeviceFuncPage func(id, path);
    int mdSize = a->getReservedSectorLayoutSize();
    WkrMetaData md(mdSize, a->getMaxSmpPages());
    {
      WkrReadMetaData read(id, path, mdSize);
      if (read.readFromArray(md).getReturn() != 0) return nullptr;
    }
    unsigned members = md.getSD_NumMembers();
    // Stays -1 unless the unit's status is 2 and a member reports physical state 3; the first such
    // member wins.
    int rebuildIndex = -1;
    if (page->getDT_Status() == 2)
      for (unsigned i = 0; i < members && i < 16; ++i)
        if (func.getDF_PhysState(int(i)) == 3) {
          rebuildIndex = int(i);
          break;
        }
    int state = 0, subState = 0;
    states(page, false, state, subState);
    // 2048 blocks make one unit of space, so 4096000 blocks give 2000. Going through uint32_t
    // keeps a count with the top bit set from turning negative.
    int mb = int(uint32_t(md.getSD_TotalBlocks()) >> 11);
    int level = 0, parity = 0, divisor = 1;
    // Mirrored levels report as much parity as data. Divisor 2 puts members 0 and 1 in chunk group
    // 0, members 2 and 3 in group 1.
    switch (page->getDT_AccessType()) {
      case 3: level = 1, parity = mb; break;
      case 4: level = 9, parity = mb, divisor = 2; break;
      default: break;
    }
    auto* ld = new TevoBasicLogicalDrive(a, a->registerLogicalDrive(path), EnumLogicalDeviceState(state),
                                         EnumRaidLevel(level), mb, parity, false, EnumLogicalDriveCacheMode(0), true,
                                         false, path, false, page->getDT_UniqueId(), subState, page->getDT_ReportedId(),
                                         page->getDT_ReportedBus());
    finish(ld, a, md);

    bool osDecided = false;
    // Members past what the record holds, or past 16, are never read.
    for (unsigned i = 0; i < members; ++i) {
      auto* sm = static_cast<WkrBasicStoredMember*>(md.getStoredMember(int(i)));
      if (!sm) break;
      int bus = sm->getPU_SCSIBusIndex(), device = sm->getPU_Device();
      // The stored end is the last block itself, hence the + 1: start 0 and end 999 are 1000
      // blocks.
      unsigned long start = sm->getPD_Start(), count = sm->getPD_End() - sm->getPD_Start() + 1;
      int group = divisor == 1 ? 0 : int(i) / divisor;
      Channel* channel = a->getChannel(bus);
      int stored = sm->getSM_State();
      // A member stored as missing is counted but gets neither a chunk nor a disk object.
      if (stored == 2) {
        ++ld->numMissingMembers;
        continue;
      }
      // A member whose path would not fit the 48 path bytes is left out.
      if (path.count >= 48) continue;
      // A member's logical path is the array's path with its index appended: below a path of two
      // bytes, member 3 gets path[2] = 3 and count 3.
      _LDTree memberPath = path;
      memberPath.path[memberPath.count++] = uint8_t(i);
      std::unique_ptr<TevoHardDrive, TevoSubtreeDeleter> drive;
      // Stored state 1 becomes physical state 2 and stored state 0 becomes 1. Other values build
      // no drive, and the member is left out below.
      if (stored == 1 || stored == 0)
        drive.reset(
            TevoHardDrive::build(a, channel, device, 0, memberPath, EnumPhysicalDeviceState(stored == 1 ? 2 : 1)));
      std::unique_ptr<Chunk> chunk(new Chunk(bus, device, int(start), int(count), 0, group));
      if (!drive) continue;
      // The disk's own metadata must name the same array, or a disk that was exchanged or reused
      // would be shown as a member. On a mismatch the unique_ptrs free the drive and the chunk.
      WkrMetaData own(mdSize, a->getMaxSmpPages());
      own.clear();
      {
        WkrReadMetaData read(id, drive->getPhysicalPath(), mdSize);
        if (read.readFromDevice(own).getReturn() != 0 || own.getSD_ArrayId() != md.getSD_ArrayId()) continue;
      }
      // No check can reject the member from here on, so ownership passes to the tree: the chunk to
      // the logical drive, the disk to its channel.
      TevoHardDrive* d = drive.release();
      ld->addChild(chunk.release());
      channel->addChild(d);
      d->setLogicalPath(memberPath);
      d->setArrayUniqueID(ld->uniqueID);
      if (stored == 0) {
        d->updateState(EnumPhysicalDeviceState(1));
      } else {
        d->updateState(EnumPhysicalDeviceState(2));
        if (md.getSD_CheckpointActivity() == 2 && rebuildIndex == -1) d->updateState(EnumPhysicalDeviceState(5));
      }
      // In a unit of status 2, a member stored as 1 is shown as rebuilding (state 5) only if the
      // firmware reports task type 6 and this is the index found above; otherwise it is marked as
      // a candidate.
      if (stored == 1 && page->getDT_Status() == 2) {
        WkrTestUnitReady ready(id, d->getPhysicalPath());
        ready.getPage();
        Progress progress;
        ld->getProgress(progress);
        if (int(progress.getType()) == 6 && rebuildIndex == int(i))
          d->updateState(EnumPhysicalDeviceState(5));
        else
          d->setRebuildCandidate(true);
      }
      // The partition flag comes from a disk in state 1 that can show the start of the array:
      // member 0 when striped, member 0 or 1 when mirrored. The first one that qualifies decides.
      if (!osDecided && state != 1 && int(d->getState()) == 1) {
        if (level == 0 && i == 0) {
          ld->OSPartition = d->getOSPartitionInfo();
          osDecided = true;
        } else if ((level == 1 || level == 9) && i <= 1) {
          ld->OSPartition = d->getOSPartitionInfo();
          osDecided = true;
        }
      }
    }
    return ld;
  }

  static TevoBasicLogicalDrive* buildSingle(TevoAdapter* a, TevoHardDrive* d, WkrDeviceConfigPage* page) {
    if (!a || !d || !page) return nullptr;
    _LDTree path = d->getLogicalPath();
    int id = a->getAdapterID(), mdSize = a->getReservedSectorLayoutSize();
    WkrMetaData md(mdSize, a->getMaxSmpPages());
    {
      WkrReadMetaData read(id, d->getPhysicalPath(), mdSize);
      // Unlike an array, a single drive is still built when its metadata cannot be read; name and
      // stripe size then come from the cleared record.
      if (read.readFromDevice(md).getReturn() != 0) md.clear();
    }
    WkrTestUnitReady ready(id, d->getPhysicalPath());
    ready.getPage();
    int state = 0, subState = 0;
    states(page, true, state, subState);
    unsigned long blocks = page->getDT_nBlocks();
    // A unit that reports no block count takes the size of the disk.
    if (blocks == 0) blocks = uint32_t(d->getSize());
    int mb = int(uint32_t(blocks) >> 11);
    bool blocked = page->getDT_SubStatus() == 5;
    auto* ld = new TevoBasicLogicalDrive(a, a->registerLogicalDrive(path), EnumLogicalDeviceState(state),
                                         EnumRaidLevel(15), mb, 0, blocked, EnumLogicalDriveCacheMode(0), true, false,
                                         path, d->getOSPartitionInfo(), page->getDT_UniqueId(), subState,
                                         page->getDT_ReportedId(), page->getDT_ReportedBus());
    finish(ld, a, md);
    int channelId = d->getChannel() ? d->getChannel()->getChannelID() : 0;
    ld->addChild(new Chunk(channelId, d->getDeviceID(), 0, int(blocks), 0, 0));
    d->setArrayUniqueID(ld->uniqueID);
    // State 1 marks the disk as used; createLogicalDrive accepts only disks in state 0.
    d->updateState(EnumPhysicalDeviceState(1));
    return ld;
  }
};

TevoBasicLogicalDrive* TevoBasicLogicalDrive::build(TevoAdapter* a, WkrDeviceConfigPage* page) {
  return TevoLogicalDriveBuilder::build(a, page);
}

TevoBasicLogicalDrive* TevoBasicLogicalDrive::buildSingle(TevoAdapter* a, TevoHardDrive* d, WkrDeviceConfigPage* page) {
  return TevoLogicalDriveBuilder::buildSingle(a, d, page);
}

// Removes the drives whose deletion succeeded, so that a tree that is kept instead of read again
// stays right. The disks survive, since they are children of their channels and the logical drive
// owns just the chunks.
void TevoConfig::dropDeletedLogicalDrives() {
  for (auto it = children.begin(); it != children.end();) {
    auto* ld = (*it)->isInstanceOf("TevoBasicLogicalDrive") ? static_cast<TevoBasicLogicalDrive*>(*it) : nullptr;
    if (!ld || !ld->isDeleted()) {
      ++it;
      continue;
    }
    // Its members are free disks now, as the next read will show them.
    std::vector<HardDrive*> members;
    // The disks are collected before deleteAllChildren frees the chunks that tie them to this
    // drive.
    ld->getHardDrives(members);
    for (HardDrive* d : members) {
      if (!d->isInstanceOf("TevoHardDrive")) continue;
      auto* disk = static_cast<TevoHardDrive*>(d);
      const int state = int(disk->getState());
      // Only states 1 and 5 go back to free; a disk in another state, such as 2, keeps it.
      if (state == 1 || state == 5) disk->updateState(EnumPhysicalDeviceState(0));
      disk->setArrayUniqueID(0);
    }
    // Unlinked before it is deleted, so children never holds a dangling pointer; erase also yields
    // the iterator to continue from.
    it = children.erase(it);
    ld->deleteAllChildren();
    delete ld;
    treeChanged();
  }
}
