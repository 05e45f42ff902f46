/*
 * Builds the model of one logical drive from a controller's container record and writes it out as
 * attributes. The constructor registers the drive's operations, then turns the record's members
 * into chunks on hard drives, nested containers or child drives; on the way, losses are merged
 * into state, and parity and bad blocks are added up. updateFromRecord runs last, because it
 * refines that state and reads the list of nested containers. Some steps write into the record, so
 * writeTo later reports the adjusted values, not only those the controller gave.
 */
#include "FsaLogicalDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaOperationSets.h"
#include "RivDebug.h"
#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct_container.h"
#include "fsa/ct_snapshot.h"
#include "hwio/hwio.h"

namespace {

// The OS device of a container: 1 when its first sector holds a partition
// table, 0 when it holds none or cannot be read, 2 when it cannot be
// opened. Only a block device is opened, read-only and without waiting.
int32_t fsaExamineOsPartition(const FsaLogicalDriveInfo* record) {
  // The record is read by byte offset; the device path starts at byte 420 and need not be
  // zero-terminated, so strnlen bounds it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record->info());
  std::string path(reinterpret_cast<const char*>(bytes + 420), strnlen(reinterpret_cast<const char*>(bytes + 420), 50));
  struct utsname host;
  if (hwio::uname(&host) == 0) {
    const std::string name = host.sysname;
    // On these systems the bare disk node is not the whole disk: the suffix p0 names it, so the
    // path is extended before it is opened.
    if (name == "UnixWare" || name == "SunOS" || (name == "SCO_SV" && std::atoi(host.release) > 5)) path += "p0";
  }
  struct stat st;
  // The stat comes before the open because opening some other kind of file, a tape or a pipe for
  // instance, could have side effects or block.
  if (path.empty() || hwio::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 2;
  const int fd = hwio::open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return 2;
  uint8_t sector[512];
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the sector is full. End
  // of data or an error leaves it short, and a short sector counts as having no table.
  while (got < sizeof sector) {
    const ssize_t n = hwio::read(fd, sector + got, sizeof sector - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  hwio::close(fd);
  if (got < sizeof sector) return 0;
  // The four partition entries of a master boot record start at byte 446 and are 16 bytes long,
  // with the type at offset 4, hence 450, 466, 482 and 498. One non-zero type together with the
  // closing signature 55 AA makes a table.
  const bool typed = sector[450] != 0 || sector[466] != 0 || sector[482] != 0 || sector[498] != 0;
  return typed && sector[510] == 0x55 && sector[511] == 0xAA ? 1 : 0;
}

// The mount point of the container's OS device in the mount table, block by
// block as the table is read; "unknown" when it is not there.
std::string fsaMountPoint(const FsaLogicalDriveInfo* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record->info());
  std::string pattern(reinterpret_cast<const char*>(bytes + 420),
                      strnlen(reinterpret_cast<const char*>(bytes + 420), 51));
  // A path under rdsk names the raw device, while the mount table lists the block device under
  // dsk, so the path is rewritten before the search.
  const size_t rdsk = pattern.find("rdsk");
  if (rdsk != std::string::npos) pattern.replace(rdsk, 4, "dsk");
  if (pattern.empty()) return "unknown";
  const int fd = hwio::open("/etc/mtab", O_RDONLY, 0);
  if (fd < 0) return "unknown";
  std::string result = "unknown";
  std::vector<char> block(8191);
  for (;;) {
    const ssize_t n = hwio::read(fd, block.data(), block.size());
    if (n <= 0) break;
    const std::string text(block.data(), strnlen(block.data(), size_t(n)));
    const size_t at = text.find(pattern);
    if (at == std::string::npos) continue;
    // Reading starts at the match, so the first word is the device with whatever follows the
    // pattern. For the pattern /dev/sdb and the line "/dev/sdb1 /data ext4" the words are
    // /dev/sdb1 and /data, and /data is the result.
    std::istringstream words(text.substr(at));
    std::string device, mountPoint;
    words >> device >> mountPoint;
    result = mountPoint.substr(0, 79);
    break;
  }
  hwio::close(fd);
  return result;
}

}  // namespace

FsaLogicalDriveInfo::FsaLogicalDriveInfo(const FSA_CONTAINER_INFO_EXTND* record, const tag_FSA_CONTAINER_PARAMS* params)
    : copy(sizeof(FSA_CONTAINER_INFO_EXTND), 0) {
  // The record is copied whole, so this object outlives the caller's buffer and can be changed.
  // Without a record the copy stays all zero.
  if (record != nullptr) std::memcpy(copy.data(), record, copy.size());
  if (params != nullptr) {
    readCache = params->read;
    writeCache = params->write;
  }
}

// Reads a field by its byte offset. The copy through memcpy avoids misaligned access, as with the
// 64-bit field at 68, and an offset that does not fit gives 0 instead of reading past the end.
uint32_t FsaLogicalDriveInfo::word(size_t offset) const {
  uint32_t v = 0;
  if (offset + 4 <= copy.size()) std::memcpy(&v, copy.data() + offset, 4);
  return v;
}

uint64_t FsaLogicalDriveInfo::word64(size_t offset) const {
  uint64_t v = 0;
  if (offset + 8 <= copy.size()) std::memcpy(&v, copy.data() + offset, 8);
  return v;
}

// The members the buffer holds, whatever the record claims.
uint32_t FsaLogicalDriveInfo::memberCount() const { return std::min<uint32_t>(word(260), 128); }

void FsaLogicalDriveInfo::setWord(size_t offset, uint32_t value) {
  if (offset + 4 <= copy.size()) std::memcpy(copy.data() + offset, &value, 4);
}

FsaLogicalDriveC::FsaLogicalDriveC(FsaLogicalDriveInfo* info, FsaAdapterC* owner, ArrayC* arr, unsigned long id,
                                   EnumRaidLevel level, unsigned long long data, unsigned long long parity,
                                   EnumLogicalDeviceState s, bool blocked, const std::vector<uint32_t>* above)
    : LogicalDriveC(owner, arr, id, level, data, parity, s, blocked), controller(owner), record(info) {
  rivdebug::constructing("FsaLogicalDriveC");
  // Comes before the record is evaluated, because updateFromRecord looks up the getTasks operation
  // on this drive.
  fsaRegisterLogicalDriveOperations(this,
                                    controller != nullptr && (controller->getGeneralInfo().supportedOptions & 0x1));
  // A drive without a record has no chunks and keeps the state it was given. With a record, owner
  // must not be null: the steps below use controller unchecked.
  if (record == nullptr) return;
  std::vector<uint32_t> ancestors;
  if (above != nullptr) ancestors = *above;
  // Word 64 tells what the members are: non-zero, partitions on disks; zero, numbers of other
  // containers.
  if (record->word(64) != 0)
    createChunks(record, 0, 0, ancestors);
  else
    addMembers(ancestors);
  record->drive = this;
  updateFromRecord();
}

// Merging only makes the state worse, so the order in which parts report does not hide a loss.
// State 1 beats the rest, 3 beats 8, and 8 replaces only 0 or 2. States 4 and 5 are not lost when
// 3 arrives but become 6 and 7. Example: 2 merged with 8 gives 8, then with 3 gives 3, and a later
// 8 changes nothing.
void FsaLogicalDriveC::mergeState(EnumLogicalDeviceState s) {
  const int32_t c = state;
  switch (static_cast<int32_t>(s)) {
    case 3:
      if (c == 1 || c == 6 || c == 7) break;
      state = EnumLogicalDeviceState(c == 4 ? 6 : c == 5 ? 7 : 3);
      break;
    case 1: state = EnumLogicalDeviceState(1); break;
    case 8:
      if (c == 0 || c == 2) state = EnumLogicalDeviceState(8);
      break;
    default: break;
  }
}

void FsaLogicalDriveC::addMembers(std::vector<uint32_t>& ancestors) {
  const bool volume = static_cast<int32_t>(raidLevel) == 14;
  const uint32_t type = record->word(28);
  // The ancestors are the containers on the path from the top down to here. Skipping a number
  // already on it stops a record that refers back to a container above it from causing endless
  // recursion.
  auto passedOver = [&ancestors](uint32_t number) {
    return std::find(ancestors.begin(), ancestors.end(), number) != ancestors.end();
  };
  uint32_t sum = 0;
  const uint32_t n = record->memberCount();
  ancestors.push_back(record->word(0));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t number = 0;
    std::memcpy(&number, record->member(i), 4);
    FsaLogicalDriveInfo* m = controller->getLogicalInfoByContainerNum(number);
    if (m == nullptr || m == record || passedOver(number)) continue;
    if (volume && (type == 5 || type == 6)) {
      // A snapshot of a RAID volume: the volume's parts are this drive's.
      ancestors.push_back(number);
      for (uint32_t j = 0; j < m->memberCount(); ++j) {
        uint32_t part = 0;
        std::memcpy(&part, m->member(j), 4);
        FsaLogicalDriveInfo* r = controller->getLogicalInfoByContainerNum(part);
        if (r != nullptr && !passedOver(part)) addVolumePart(r, ancestors);
      }
      ancestors.pop_back();
      // The snapshot takes over the volume's 16-byte name at offset 12 and its chunk size at 96,
      // since updateFromRecord reads both from this drive's own record.
      auto* to = reinterpret_cast<uint8_t*>(&record->mutableInfo());
      std::memcpy(to + 12, reinterpret_cast<const uint8_t*>(&m->info()) + 12, 16);
      record->setWord(96, m->word(96));
      if (m->word(472) != 0) record->setWord(472, m->word(472));
      snapshotTop = static_cast<int32_t>(m->word(0));
    } else if (volume) {
      addVolumePart(m, ancestors);
      if (m->word(472) != 0) record->setWord(472, m->word(472));
    } else {
      secondary.push_back(m);
      // Both flags are carried up from the members, because updateFromRecord judges redundancy by
      // this drive's own record. One member with word 252 at zero clears it here; one with word
      // 236 set sets it here.
      if (m->word(252) == 0) record->setWord(252, 0);
      if (m->word(236) != 0) record->setWord(236, 1);
      createChunks(m, secondary.size() - 1, 0, ancestors);
      sum += m->word(484);
    }
  }
  // Leaves the caller's list as it was found, so sibling containers are not mistaken for
  // ancestors.
  ancestors.pop_back();
  if (!volume) {
    // Set only after the loop, because createChunks writes badBlockCount as well.
    badBlockCount = sum;
    return;
  }
  badBlockCount = 0;
  // The children include the chunks too, so the sum is limited to logical drives whose parent is
  // this drive.
  for (StorObjectC* c : children)
    if (c != this && c->getParent() == this && c->isInstanceOf("FsaLogicalDrive"))
      badBlockCount += static_cast<FsaLogicalDriveC*>(c)->badBlockCount;
}

void FsaLogicalDriveC::addVolumePart(FsaLogicalDriveInfo* r, const std::vector<uint32_t>& ancestors) {
  // The record holds the size in bytes, the drive model counts 512-byte blocks: 1,048,576 bytes
  // become 2048 blocks.
  const unsigned long long blocks = r->word64(68) / 512;
  auto* part = new FsaLogicalDriveC(r, controller, array, r->word(0), getRaidLevelFromFsa(&r->info()), blocks, 0,
                                    EnumLogicalDeviceState(2), false, &ancestors);
  // The consumed chunk comes before the part in this drive's children, so
  // deleting this drive deletes the chunk while its owner still lists it.
  new LogicalDriveDataChunk(this, part, 0, blocks, 0, EnumChunkState(0));
  paritySpace += part->paritySpace;
  mergeState(part->state);
  // The part was constructed with the controller as its owner and is now moved below this drive.
  // It must leave the one list before it enters the other, so that a single parent owns it.
  controller->removeChild(part);
  addChild(part, true);
}

void FsaLogicalDriveC::createChunks(FsaLogicalDriveInfo* r, unsigned long group, unsigned long depth,
                                    std::vector<uint32_t>& ancestors) {
  const FSA_GENERAL_INFO2& gi = controller->getGeneralInfo();
  const uint32_t n = r->memberCount();
  // A container made of containers is followed down, and its members join this drive's secondary
  // list in the order met, each before its own members. Depth starts at 0, so four levels are
  // opened and a further nested list is ignored.
  if (r->word(64) == 0) {
    if (depth > 3) return;
    ancestors.push_back(r->word(0));
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t number = 0;
      std::memcpy(&number, r->member(i), 4);
      bool loop = false;
      for (uint32_t a : ancestors) loop = loop || a == number;
      FsaLogicalDriveInfo* m = controller->getLogicalInfoByContainerNum(number);
      if (loop || m == nullptr) continue;
      if (m->word(252) == 0) record->setWord(252, 0);
      if (m->word(236) != 0) record->setWord(236, 1);
      secondary.push_back(m);
      createChunks(m, i, depth + 1, ancestors);
    }
    ancestors.pop_back();
    return;
  }
  const bool perContainerBadBlocks = (gi.supportedOptions2 & 0x1000000) != 0;
  if (perContainerBadBlocks) badBlockCount = record->word(484);
  int missing = 0;
  unsigned long long first = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t* m = r->mutableMember(k);
    FSA_STORAGE_DEVICE address;
    std::memcpy(&address, m, sizeof address);
    HardDriveC* drive = getHardDriveFromFsa(controller, &address);
    // The address is rewritten in the record's own member, not just in the copy, so the partition
    // query further down uses the changed bytes too. The drive is then looked up anew, which may
    // give none.
    if (address.kind == 1 && drive != nullptr && !(drive->deviceState == 2 && drive->getDeviceID() == 0x7FFFFFFF)) {
      m[4] = m[5] = m[6] = 255;
      std::memcpy(&address, m, sizeof address);
      drive = getHardDriveFromFsa(controller, &address);
    }
    if (drive == nullptr) {
      Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, address.scsi.bus,
                static_cast<uint32_t>(fsaDeviceID(address)));
      drive = addDeadHardDrive(controller, addr);
    }
    uint64_t start = 0, length = 0;
    std::memcpy(&start, m + 12, 8);
    std::memcpy(&length, m + 20, 8);
    auto* chunk =
        new HardDriveDataChunk(this, drive, start / 512, length / 512, group, EnumChunkState(0), EnumChunkType(0));
    // Keeps the first non-zero length, in blocks, as the size of one member for the parity sums
    // below.
    if (first == 0) first = length / 512;
    FSA_PARTITION partition;
    std::memcpy(&partition, m, sizeof partition);
    FSA_PARTITION_INFO info;
    std::memset(&info, 0, sizeof info);
    // A partition the controller cannot describe counts as missing; its chunk remains, but without
    // an attachment.
    if (FsaGetFsaPartitionInfo(controller->getFsaHandle(), 0, &partition, &info) != 1) {
      ++missing;
      continue;
    }
    new FsaChunkAttach(chunk, &info);
    if (!perContainerBadBlocks) {
      uint32_t bad = 0;
      std::memcpy(&bad, reinterpret_cast<const uint8_t*>(&info) + 72, 4);
      badBlockCount += bad;
    }
    uint32_t type = 0;
    std::memcpy(&type, reinterpret_cast<const uint8_t*>(&info) + 28, 4);
    // A member counts as missing at most once, whether through its drive or its partition type.
    // Type 3 also marks the drive itself, and counts only when neither bit of 0xC is set in the
    // record's flags.
    if (drive->deviceState == 2) {
      ++missing;
    } else if (type == 2 || type == 4 || type == 5 || type == 7) {
      ++missing;
    } else if (type == 3) {
      drive->deviceState = EnumPhysicalDeviceState(5);
      if (!(record->word(480) & 0xC)) ++missing;
    }
  }
  // Adds the space not usable for data, by this drive's own level. One member's length goes to
  // redundancy in the first group, half of all in level 2: four members of 1000 blocks add 2000.
  // With nested containers this runs once for each one that holds partitions.
  switch (static_cast<int32_t>(raidLevel)) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 7:
    case 9:
    case 11: paritySpace += first; break;
    case 2: paritySpace += first * n / 2; break;
    case 16:
    case 17: {
      uint8_t options[340];
      std::memset(options, 0, sizeof options);
      // The limit of 64 members keeps the offsets inside the buffer: for 64 the last byte read is
      // 327 of 340.
      if (n <= 64 && FsaGetRaid6Options(controller->getFsaHandle(), options) == 1) {
        const uint32_t p = options[69 + 4 * n];
        uint16_t d = 0;
        std::memcpy(&d, options + 70 + 4 * n, 2);
        // Multiplied before dividing to keep precision. With six members of 1000 blocks, p = 2 and
        // d = 4, the result is 6000 * 2 / 6 = 2000.
        if (p + d != 0) paritySpace += first * n * p / (p + d);
      }
      break;
    }
    default: break;
  }
  if (missing == 0) return;
  // Uses the level of the container just read, not of the whole drive, since that level decides
  // how many losses are survived. Levels 16 and 17 go to 8, 3 and 1 for one, two and more missing
  // members; the others listed go to 3, then 1; the rest go straight to 1.
  const int32_t level = static_cast<int32_t>(getRaidLevelFromFsa(&r->info()));
  if ((level >= 1 && level <= 7) || (level >= 9 && level <= 12))
    mergeState(EnumLogicalDeviceState(missing == 1 ? 3 : 1));
  else if (level == 16 || level == 17)
    mergeState(EnumLogicalDeviceState(missing == 1 ? 8 : missing == 2 ? 3 : 1));
  else
    mergeState(EnumLogicalDeviceState(1));
}

void FsaLogicalDriveC::updateFromRecord() {
  const uint32_t type = record->word(28);
  // A snapshot drive is named and dated after the container it is built on.
  if ((type == 5 || type == 6) && !secondary.empty()) {
    const FsaLogicalDriveInfo* base = controller->getLogicalInfoByContainerNum(secondary[0]->word(0));
    if (base != nullptr) {
      const auto* from = reinterpret_cast<const uint8_t*>(&base->info());
      auto* to = reinterpret_cast<uint8_t*>(&record->mutableInfo());
      // Must precede the reading of the name below. Seven bytes from 88 cover the creation date
      // and time; byte 95, the creation method, stays the snapshot's own.
      std::memcpy(to + 12, from + 12, 16);
      std::memcpy(to + 88, from + 88, 7);
      record->setWord(480, record->word(480) | base->word(480));
    }
  }
  char name[17] = {0};
  std::memcpy(name, &record->info().containerName, 16);
  std::string text(name);
  // Names are padded with blanks, which are cut off; a name of blanks alone becomes empty.
  const size_t end = text.find_last_not_of(' ');
  logicalName = end == std::string::npos ? std::string() : text.substr(0, end + 1);
  const FsaLogicalDriveInfo* sizeFrom = record;
  if (type == 2 && (record->word(32) == 26 || record->word(32) == 50) && !secondary.empty()) sizeFrom = secondary[0];
  if (!secondary.empty() && (type == 5 || type == 6)) {
    // createChunks lists a nested container before its members, so when the first entry is itself
    // a composite (26 or 50), the second is the one that carries the chunk size.
    sizeFrom = (secondary[0]->word(32) == 26 || secondary[0]->word(32) == 50) && secondary.size() > 1 ? secondary[1]
                                                                                                      : secondary[0];
  }
  const uint32_t s = sizeFrom->word(96) / 1024;
  // Only powers of two from 2 to 1024 KB are accepted, otherwise 1. A chunk size of 65536 gives
  // 64; 98304 gives 96, which is no power of two, and so 1.
  stripeSize = (s >= 2 && s <= 1024 && (s & (s - 1)) == 0) ? static_cast<int32_t>(s) : 1;
  const uint32_t usage = record->word(40);
  osPartition = usage == 3 ? 2 : (usage == 0 || usage == 14 || usage == 16) ? 0 : 1;
  if (usage == 12 || usage == 17) osPartition = fsaExamineOsPartition(record);
  if (controller->getFeatures().getValue("featCacheSupport") != 0) {
    readCacheSetting = record->readCache != 0 ? 2 : 1;
    const uint32_t w = record->writeCache;
    writeCacheSetting = (w & 0x9) ? 3 : (w & 0x6) ? 2 : 1;
    // The setting is what was asked for, the state what is in effect. Flags of 8 give setting 3
    // but state 1, flags of 2 give 2 and 2. With flags of 1 the battery decides: status 1 to 4 or
    // 6 gives state 1, any other 2.
    if (w == 0 || (w & 0xC)) {
      writeCacheState = 1;
    } else if (writeCacheSetting == 3) {
      const int32_t b = controller->getBattery().status;
      writeCacheState = (b >= 1 && b <= 4) || b == 6 ? 1 : 2;
    } else {
      writeCacheState = 2;
    }
  } else {
    readCacheSetting = writeCacheSetting = writeCacheState = 0;
  }
  if (type == 5)
    snapshotType = 1;
  else if (type == 6)
    snapshotType = 2;
  if (snapshotType != 0) {
    // Has to come before the test of word 472 below, which sets the sub-state.
    if (!secondary.empty()) record->setWord(472, secondary[0]->word(472));
    snapshotBackupMode = (record->word(480) & 0x10) != 0;
    snapshotBackupComplete = (record->word(480) & 0x20) != 0;
    snapshotPartnerID = record->word(224);
  }
  if (type == 6 && !snapshotBackupMode && controller != nullptr) {
    FSA_SNAPSHOT_INFO statistics;
    std::memset(&statistics, 0, sizeof statistics);
    if (FsaSnapshot(controller->getFsaHandle(), 4, &record->info().container, nullptr, &statistics, 0) == 1) {
      uint32_t used;
      std::memcpy(&used, statistics.bytes + 4, 4);
      // Whole units only: 457 becomes 45, and anything below 10 becomes 0.
      snapshotCapacityUsed = used / 10;
    }
  }
  // Depends on the state the chunks have already produced: a drive at 8, 9 or 10 keeps it and gets
  // only the sub-state.
  if (record->word(236) != 0) {
    if (record->word(252) == 0 || (record->word(480) & 0xC))
      subState = 7;
    else if (state == 8 || state == 9 || state == 10)
      subState = 7;
    else
      mergeState(EnumLogicalDeviceState(3));
  }
  if (record->word(476) != 0) mergeState(EnumLogicalDeviceState(1));
  if (record->word(472) != 0) subState = 8;
  if (record->word(192) != 0) {
    auto* tasks = dynamic_cast<ApiGetTasks*>(getApiMethod("getTasks"));
    TaskCollection found;
    ApiParameterWriter error(4096);
    // Only the first task found is considered. It comes last, so its sub-state replaces one set
    // above.
    if (tasks != nullptr && tasks->getTasks(found, error) == 0 && !found.tasks.empty()) {
      const int32_t kind = found.tasks.front().taskType;
      if (kind == 1) {
        mergeState(EnumLogicalDeviceState(1));
        subState = 6;
      } else if (kind == 6) {
        const FsaLogicalDriveInfo* first = secondary.empty() ? record : secondary[0];
        if (first->word(28) != 45) mergeState(EnumLogicalDeviceState(3));
        subState = 7;
      }
    }
  }
}

FsaLogicalDriveC::~FsaLogicalDriveC() {
  // The record may already be gone with its controller: not touched here.
  rivdebug::destructing("FsaLogicalDriveC");
}

void FsaLogicalDriveC::writeTo(WriterC* w) const {
  LogicalDriveC::writeTo(w);
  if (morphPartner != nullptr) {
    w->write("morphType", static_cast<long long>(morphType));
    w->write("morphPartnerID", static_cast<unsigned long long>(morphPartner->getLogicalDriveID()));
  }
  if (!secondary.empty()) {
    std::string numbers;
    // For a snapshot the first entry is the container it is built on and is written separately.
    // Numbers 4, 5 and 6 give "5,6" here and 4 as the top container.
    for (size_t i = snapshotType != 0 ? 1 : 0; i < secondary.size(); ++i) {
      if (!numbers.empty()) numbers += ",";
      numbers += std::to_string(secondary[i]->word(0));
    }
    if (!numbers.empty()) w->write("fsaSecContainers", numbers.c_str());
    if (snapshotType != 0) w->write("fsaSnapshotTopContainer", static_cast<unsigned long long>(secondary[0]->word(0)));
  }
  // addMembers sets snapshotTop only for a volume, which adds nothing to secondary, so it does not
  // write the attribute twice.
  if (snapshotTop != -1) w->write("fsaSnapshotTopContainer", static_cast<long long>(snapshotTop));
  w->write("badBlockCount", static_cast<unsigned long long>(badBlockCount));
  w->write("snapshotType", static_cast<long long>(snapshotType));
  if (snapshotType != 0) {
    w->write("snapshotBUMode", snapshotBackupMode);
    w->write("snapshotBUComplete", snapshotBackupComplete);
    w->write("snapshotPartnerID", static_cast<unsigned long long>(snapshotPartnerID));
  }
  if (snapshotType == 2) {
    if (snapshotCapacityUsed != 0)
      w->write("snapshotCapacityUsed", static_cast<unsigned long long>(snapshotCapacityUsed));
    else
      w->write("snapshotCapacityUsed", static_cast<long long>(-1));
  }
  if (record == nullptr) return;
  // The map is read on the read-only handle the build holds; a controller
  // that wants a read-write handle for it leaves the attribute out.
  uint64_t map = 0;
  if (controller != nullptr &&
      FsaContainer(controller->getFsaHandle(), &record->info().container, FSA_CONTAINER_OPERATION(30), &map) == 1)
    w->write("snapshotTargets", static_cast<unsigned long long>(map));
  // The two helpers differ in sign only: a word of 0xFFFFFFFF is written as 4294967295 by u and as
  // -1 by sg.
  auto u = [w, this](const char* name, size_t at) {
    w->write(name, static_cast<unsigned long long>(record->word(at)));
  };
  auto sg = [w, this](const char* name, size_t at) {
    w->write(name, static_cast<long long>(static_cast<int32_t>(record->word(at))));
  };
  u("fsaUID", 4);
  u("fsaContainerNum", 0);
  for (const auto& a :
       {std::make_pair("fsaContainerType", 28), std::make_pair("fsaExtendedContainerType", 32),
        std::make_pair("fsaMirrorStatus", 36), std::make_pair("fsaContainerUsage", 40),
        std::make_pair("fsaNotConfigured", 44), std::make_pair("fsaReadOnly", 48), std::make_pair("fsaLocked", 52)})
    sg(a.first, size_t(a.second));
  const FSA_CONTAINER_INFO_EXTND& info = record->info();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  if (bytes[56] != 0) {
    const char letter[2] = {static_cast<char>(bytes[56]), 0};
    w->write("fsaDriveLetter", letter);
  } else {
    const std::string device(reinterpret_cast<const char*>(bytes + 420),
                             strnlen(reinterpret_cast<const char*>(bytes + 420), 51));
    w->write("fsaDriveLetter", device.empty() ? "none" : device.c_str());
  }
  sg("fsaDiskNumber", 60);
  u("fsaContainerDelay", 76);
  w->write("taskPriority", static_cast<long long>(getPriorityFromFsaDelay(record->word(76))));
  u("fsaCreationSerialNumber0", 80);
  u("fsaCreationSerialNumber1", 84);
  w->write("fsaCreationMonth", static_cast<unsigned long long>(bytes[88]));
  w->write("fsaCreationDay", static_cast<unsigned long long>(bytes[89]));
  uint16_t year;
  std::memcpy(&year, bytes + 90, 2);
  w->write("fsaCreationYear", static_cast<unsigned long long>(year));
  w->write("fsaCreationHour", static_cast<unsigned long long>(bytes[92]));
  w->write("fsaCreationMinute", static_cast<unsigned long long>(bytes[93]));
  w->write("fsaCreationSecond", static_cast<unsigned long long>(bytes[94]));
  w->write("fsaCreationMethod", static_cast<unsigned long long>(bytes[95]));
  u("fsaChunkSize", 96);
  sg("fsaMorphStatus", 100);
  sg("fsaTaskInProgress", 192);
  u("fsaCreationBuildNumber", 208);
  for (const auto& a :
       {std::make_pair("fsaRaid5IsNotRedundant", 236), std::make_pair("fsaUsedAsBootContainer", 240),
        std::make_pair("fsaFileSysCanBeExpanded", 244), std::make_pair("fsaPartitionNotTakeUpFullDisk", 248),
        std::make_pair("fsaRaid5InitiallyRedundant", 252), std::make_pair("fsaOrphanMorph", 256),
        std::make_pair("fsaUsedAsSystemContainer", 416), std::make_pair("fsaContainerIsQuickInit", 472),
        std::make_pair("fsaContainerIsUnconfig", 476)})
    sg(a.first, size_t(a.second));
  w->write("fsaReadCacheFlags", static_cast<unsigned long long>(record->readCache));
  w->write("fsaWriteCacheFlags", static_cast<unsigned long long>(record->writeCache));
  const uint32_t flags = record->word(480);
  if (controller != nullptr && controller->getFeatures().getValue("featCopyback") != 0)
    w->write("copybackInProgress", (flags & 0x8) != 0);
  int32_t raid5ee = 2147483647;
  if (controller != nullptr && controller->getFeatures().getValue("featRaid5EE") != 0 &&
      static_cast<int32_t>(raidLevel) == 7)
    raid5ee = (flags & 0x1) ? 2 : (flags & 0x2) ? 1 : (flags & 0x4) ? 3 : 0;
  w->write("Raid5EEState", static_cast<long long>(raid5ee));
  const uint32_t usage = record->word(40);
  // The temporary string lives until the end of the full expression, so its characters stay valid
  // during the write.
  w->write("unixMountPoint", usage == 12 || usage == 13 ? fsaMountPoint(record).c_str() : "none");
}
