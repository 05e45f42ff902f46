// Answers of the spy server's model, opcode by opcode.
#include "sim/spy_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "spy/spyclient.h"

namespace spysim {

namespace {

// One array record is 28 fixed bytes followed by up to 73 member bytes, 101 in total. The records
// start at byte 4, so eight of them end at 4 + 101 * 8 = 812, which is exactly kTailAt. Changing
// one of these three constants means changing the others with it.
constexpr size_t kRecordSize = 101;
constexpr size_t kMaxArrays = 8;
constexpr size_t kTailAt = 812;

// Grows the vector with zero bytes when the word would end past it, so replies can be built by
// writing words in turn into an empty payload. The value goes in with the host's byte order, and
// memcpy allows offsets that are not aligned, which the array records need.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  if (v.size() < at + 4) v.resize(at + 4, 0);
  std::memcpy(v.data() + at, &x, 4);
}

// Reads in the host's byte order from any alignment. There is no length here to check against, so
// the caller must already know that four bytes are present.
uint32_t get32(const uint8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// A four-byte reply. The status is left as SpyReply sets it by default, as in text() and ok();
// only refuse() writes one.
SpyReply number(uint32_t v) {
  SpyReply r;
  put32(r.payload, 0, v);
  return r;
}

// The terminating zero is part of the payload, so an empty string still gives one byte. A string
// that would exceed SPY_PAYLOAD_MAX with its terminator is cut, and the last byte that remains is
// overwritten with zero so the reply still ends properly.
SpyReply text(const std::string& s) {
  SpyReply r;
  r.payload.assign(s.begin(), s.end());
  r.payload.push_back(0);
  if (r.payload.size() > SPY_PAYLOAD_MAX) {
    r.payload.resize(SPY_PAYLOAD_MAX);
    r.payload.back() = 0;
  }
  return r;
}

// A refusal carries a status and no payload.
SpyReply refuse(uint32_t status) {
  SpyReply r;
  r.status = status;
  return r;
}

SpyReply ok() { return SpyReply{}; }

// Every opcode the model answers (registration is the server's own).
const uint32_t kOpcodes[] = {
    SPY_GET_LD_CAPACITY,
    SPY_GET_LD_ID,
    SPY_GET_LD_LETTERS,
    SPY_GET_LD_MODE,
    SPY_GET_LD_NAME,
    SPY_GET_LD_NUMBER,
    SPY_GET_LD_STATUS,
    SPY_IS_MENU_ALLOWED,
    SPY_GET_LD_MODE_NUM,
    SPY_GET_PHYSICAL_DRIVES,
    SPY_GET_STRIPE_SIZE,
    SPY_GET_STRIPE_SIZE_NUM,
    SPY_GET_LD_STATE,
    SPY_GET_LD_CAPACITY_NUM,
    SPY_START_CC,
    SPY_STOP_CC,
    SPY_FAST_INITIALIZE,
    SPY_GET_LAST_OPERATION_STATUS,
    SPY_GET_STRIPE_COUNT,
    SPY_GET_SPAN_COUNT,
    SPY_GET_CONFIG,
    SPY_GET_NEXT_CONFIG,
    SPY_SAVE_CONFIG,
    SPY_DELETE_LD,
    SPY_GET_CONFIG_SPACE_LEFT,
    SPY_START_INITIALIZE,
    SPY_STOP_INITIALIZE,
    SPY_GET_OS_DRIVE_ID,
    SPY_GET_LD_START_LBA,
    SPY_GET_BEST_CONFIG,
    SPY_GET_BASE_ADDRESS,
    SPY_GET_BUS_ID,
    SPY_GET_CHANNEL_BASE_ADDRESS,
    SPY_GET_CHANNEL_CONTROL_ADDRESS,
    SPY_GET_CHANNELS_NUMBER,
    SPY_GET_CONTROLLER_NAME,
    SPY_GET_CONTROLLERS_NUMBER,
    SPY_GET_PCI_DEVICE_ID,
    SPY_GET_DRIVER_VERSION,
    SPY_GET_INTERRUPT,
    SPY_GET_MODEL,
    SPY_GET_REVISION,
    SPY_GET_ROM_VERSION,
    SPY_GET_ROM_VERSION_NUM,
    SPY_GET_FUNCTION_ID,
    SPY_GET_VENDOR_ID,
    SPY_GET_BUZZER,
    SPY_SET_BUZZER,
    SPY_GET_REBUILD_RATE,
    SPY_SET_REBUILD_RATE,
    SPY_GET_BIOS_STATE,
    SPY_SET_BIOS_STATE,
    SPY_GET_STOP_ON_ERROR,
    SPY_SET_STOP_ON_ERROR,
    SPY_GET_NEW_DEVICE_CONFIGURATION,
    SPY_SET_NEW_DEVICE_CONFIGURATION,
    SPY_GET_FAST_INIT,
    SPY_SET_FAST_INIT,
    SPY_GET_CC_STATE,
    SPY_SET_CC_STATE,
    SPY_GET_AUTO_REBUILD,
    SPY_SET_AUTO_REBUILD,
    SPY_GET_BOOT_LD,
    SPY_SET_BOOT_LD,
    SPY_GET_MODEL_NUM,
    SPY_BIOS_FLASH,
    SPY_GET_PCI_DEVICE_ID_NUM,
    SPY_GET_VENDOR_ID_NUM,
    SPY_SET_BEEP,
    SPY_GET_ADAPTER_SPEED,
    SPY_GET_ADAPTER_SPEED_NUM,
    SPY_GET_CONTROLLER_TYPE,
    SPY_GET_SBBM_SUPPORT,
    SPY_GET_SBBM_VERSION,
    SPY_GET_SUBSYSTEM_DEVICE_ID,
    SPY_GET_SUBSYSTEM_VENDOR_ID,
    SPY_GET_MAX_TARGET_PER_CHANNEL,
    SPY_GET_AUTO_RESUME,
    SPY_SET_AUTO_RESUME,
    SPY_GET_DISK_COERCION,
    SPY_GET_IN_LD_ID,
    SPY_GET_DRIVE_CAPACITY,
    SPY_GET_DRIVE_ERROR_COUNT,
    SPY_GET_DRIVE_ERROR_RECORD,
    SPY_GET_DRIVE_NAME,
    SPY_GET_DRIVE_CONNECTION,
    SPY_GET_DRIVES_NUMBER,
    SPY_GET_DRIVE_STATUS,
    SPY_GET_FIRMWARE,
    SPY_GET_DRIVE_MODEL,
    SPY_GET_SERIAL_NUMBER,
    SPY_GET_SMART_STATUS,
    SPY_GET_TRANSFER_MODE,
    SPY_GET_DRIVE_ID,
    SPY_GET_TRANSFER_MODE_NUM,
    SPY_GET_DRIVE_CAPACITY_NUM,
    SPY_GET_IN_CONTROLLER_NUMBER,
    SPY_GET_DRIVE_CONNECTION_NUM,
    SPY_SET_DRIVE_STATUS_FAIL,
    SPY_SET_DRIVE_STATUS_HOT_SPARE,
    SPY_SET_DRIVE_STATUS_ONLINE,
    SPY_GET_OPERATIONS_FOR_DRIVE,
    SPY_START_REBUILD,
    SPY_STOP_REBUILD,
    SPY_GET_IN_ARRAY_ID,
    SPY_GET_POSITION_IN_ARRAY,
    SPY_SET_CONNECTION_TRANSFER_MODE,
    SPY_GET_WRITE_CACHE,
    SPY_SET_WRITE_CACHE,
    SPY_GET_READ_AHEAD,
    SPY_SET_READ_AHEAD,
    SPY_GET_DRIVE_STATUS_NUM,
    SPY_GET_CONNECTION_TRANSFER_MODE,
    SPY_IDENTIFY_DRIVE,
    SPY_PREPARE_FOR_REMOVAL,
    SPY_GET_DRIVE_CONNECTION_STRING,
    SPY_GET_SMART_STATUS_NUM,
    SPY_SET_SMART_STATUS,
    SPY_GET_SBBM_ERROR_COUNT,
    SPY_GET_EVENT_Q_LEN,
    SPY_GET_EVENT_LAST_INDEX,
    SPY_GET_EVENT,
};

// Words of payload each request needs at least.
size_t argumentWords(uint32_t opcode) {
  // handle() compares this with the whole words received before it reads an argument, so an opcode
  // that reads arg(1) must be listed under 2. An opcode missing from the list gets 1, which covers
  // the usual case of a single id or index.
  switch (opcode) {
    case SPY_REGISTER:
    case SPY_UNREGISTER:
    case SPY_GET_LD_NUMBER:
    case SPY_GET_CONFIG:
    case SPY_GET_CONFIG_SPACE_LEFT:
    case SPY_GET_BEST_CONFIG:
    case SPY_GET_CONTROLLERS_NUMBER:
    case SPY_GET_DRIVER_VERSION:
    case SPY_GET_REVISION:
    case SPY_GET_SBBM_VERSION:
    case SPY_GET_DRIVES_NUMBER:
    case SPY_GET_EVENT_Q_LEN:
    case SPY_GET_EVENT_LAST_INDEX:
    case SPY_GET_NEXT_CONFIG:
    case SPY_SAVE_CONFIG:  // sized by their own handlers
      return 0;
    case SPY_GET_CHANNEL_BASE_ADDRESS:
    case SPY_GET_CHANNEL_CONTROL_ADDRESS:
    case SPY_GET_MAX_TARGET_PER_CHANNEL:
    case SPY_GET_DRIVE_ERROR_RECORD:
    case SPY_SET_CONNECTION_TRANSFER_MODE:
    case SPY_SET_BOOT_LD:
    case SPY_BIOS_FLASH:
    case SPY_SET_BUZZER:
    case SPY_SET_REBUILD_RATE:
    case SPY_SET_BIOS_STATE:
    case SPY_SET_STOP_ON_ERROR:
    case SPY_SET_NEW_DEVICE_CONFIGURATION:
    case SPY_SET_FAST_INIT:
    case SPY_SET_CC_STATE:
    case SPY_SET_AUTO_REBUILD:
    case SPY_SET_BEEP:
    case SPY_SET_AUTO_RESUME:
    case SPY_SET_WRITE_CACHE:
    case SPY_SET_READ_AHEAD:
    case SPY_SET_SMART_STATUS: return 2;
    default: return 1;
  }
}

std::string modeText(uint32_t mode) {
  switch (mode) {
    case 1: return "RAID 0";
    case 2: return "RAID 1";
    case 3: return "RAID 10";
    default: return "Unknown";
  }
}

// Takes the status codes the model itself sets: a failed member leaves 15 on a mode 1 drive and 2
// on the others, and a finished rebuild returns the status to 0.
std::string statusText(uint8_t status) {
  switch (status) {
    case 0: return "Optimal";
    case 1:
    case 2: return "Degraded";
    case 3:
    case 15: return "Failed";
    default: return "Unknown";
  }
}

std::string driveStatusText(uint8_t status) {
  switch (status) {
    case kDriveOnline: return "Online";
    case kDriveReady: return "Ready";
    case kDriveSpare: return "Hot Spare";
    case kDriveFailed: return "Failed";
    case kDriveRebuilding: return "Rebuilding";
    default: return "Unknown";
  }
}

std::string transferText(uint32_t mode) { return "UDMA " + std::to_string(mode); }

std::string mb(uint32_t v) { return std::to_string(v) + " MB"; }

// The stripe code of the image: 1 = 8 KB, doubling.
uint32_t stripeCode(uint32_t kb) {
  // The code counts units of 8 KB: 16 KB gives 2 and 64 KB gives 8. Sizes below 8 KB divide to 0
  // and are raised to 1. saveConfig() turns the code back by multiplying by 8.
  uint32_t code = kb / 8;
  return code == 0 ? 1 : code;
}

// Builds the record for a change of drive status. Byte 7 takes the status the drive has now, so
// the caller must store the new status first and pass the old one separately. Bytes 0 to 3 stay
// zero until pushEvent() writes the event number there.
std::array<uint8_t, 15> driveEvent(const SpyPhysicalDrive& d, uint8_t code, uint8_t oldStatus, uint8_t reason) {
  std::array<uint8_t, 15> e{};
  e[4] = code;
  e[5] = static_cast<uint8_t>(d.id);
  e[6] = static_cast<uint8_t>(d.connection);
  e[7] = d.status;
  e[8] = oldStatus;
  e[10] = reason;
  return e;
}

// Builds the record for a consistency check, with subcode 1 at its start and 10 at its end. The
// two counts are 16-bit values at bytes 9 and 11, an odd offset, hence memcpy. Only the low byte
// of the logical drive's id fits.
std::array<uint8_t, 15> checkEvent(const SpyLogicalDrive& ld, uint8_t subCode, int16_t c1, int16_t c2) {
  std::array<uint8_t, 15> e{};
  e[4] = 2;
  e[5] = subCode;
  e[6] = static_cast<uint8_t>(ld.id);
  std::memcpy(&e[9], &c1, 2);
  std::memcpy(&e[11], &c2, 2);
  return e;
}

}  // namespace

// Returns a pointer into the vector, or null when no id matches. Erasing from logicalDrives or
// replacing it, as SPY_DELETE_LD and saveConfig() do, invalidates the pointer.
SpyLogicalDrive* SpyModel::findLogicalDrive(uint32_t id) {
  for (auto& ld : logicalDrives)
    if (ld.id == id) return &ld;
  return nullptr;
}

SpyPhysicalDrive* SpyModel::findDrive(uint32_t id) {
  for (auto& d : physicalDrives)
    if (d.id == id) return &d;
  return nullptr;
}

// Configuration images name drives by connection while logical drives hold drive ids; this lookup
// converts from the first to the second.
SpyPhysicalDrive* SpyModel::findDriveByConnection(uint32_t connection) {
  for (auto& d : physicalDrives)
    if (d.connection == connection) return &d;
  return nullptr;
}

// Searches the member lists, since a physical drive holds no link back to its array. Null means
// that the drive is in no array, which several handlers use as their test for a free drive.
SpyLogicalDrive* SpyModel::logicalDriveOf(uint32_t driveId) {
  for (auto& ld : logicalDrives)
    if (std::find(ld.drives.begin(), ld.drives.end(), driveId) != ld.drives.end()) return &ld;
  return nullptr;
}

// The record is taken by value, so the number is written into the copy that gets queued. Numbers
// rise by one per event in queue order, and whatever the caller had in bytes 0 to 3 is replaced.
void SpyModel::pushEvent(std::array<uint8_t, 15> record) {
  uint32_t n = m_eventNumber++;
  std::memcpy(record.data(), &n, 4);
  events.push_back(record);
}

std::vector<uint8_t> SpyModel::configImage() const {
  std::vector<uint8_t> image(SPY_CONFIG_SIZE, 0);
  // The stored head goes in first because the array count below must overwrite its byte 3.
  std::copy(imageHead.begin(), imageHead.end(), image.begin());
  // The image has room for eight records; logical drives after the eighth are left out of it.
  size_t count = std::min(logicalDrives.size(), kMaxArrays);
  image[3] = static_cast<uint8_t>(count);
  for (size_t j = 0; j < count; ++j) {
    const SpyLogicalDrive& ld = logicalDrives[j];
    // Record 0 starts at byte 4 and record 1 at byte 105, so the words inside a record are
    // generally not aligned.
    size_t at = 4 + kRecordSize * j;
    image[at] = 0xA5;
    image[at + 1] = static_cast<uint8_t>(j);
    put32(image, at + 3, ld.arrayNumber);
    put32(image, at + 7, ld.mode);
    put32(image, at + 11, static_cast<uint32_t>(ld.drives.size()));
    put32(image, at + 15, ld.startLba);
    // Capacity is stored as 512-byte blocks, 2048 to the megabyte: 76319 MB becomes 156301312. The
    // product fits 32 bits for capacities below 2097152 MB.
    put32(image, at + 19, ld.capacityMB * 2048u);
    put32(image, at + 23, stripeCode(ld.stripeKB));
    // The member list may use only the 73 bytes left in the record; a longer one would run into
    // the next record. The word at offset 11 still holds the full number of drives, while byte 27
    // holds the number listed.
    size_t members = std::min<size_t>(ld.drives.size(), kRecordSize - 28);
    image[at + 27] = static_cast<uint8_t>(members);
    for (size_t k = 0; k < members; ++k) {
      uint32_t id = ld.drives[k];
      auto it = std::find_if(physicalDrives.begin(), physicalDrives.end(),
                             [id](const SpyPhysicalDrive& d) { return d.id == id; });
      // Members are written as connection numbers, not ids. An id with no physical drive is
      // written as 255, the value that proposeConfig() treats as an empty slot.
      image[at + 28 + k] = it == physicalDrives.end() ? 255 : static_cast<uint8_t>(it->connection);
    }
  }
  image[kTailAt] = static_cast<uint8_t>(physicalDrives.size());
  return image;
}

// Opcode 161: a proposal for the drives of the request image, one array
// record per level those drives allow.
SpyReply SpyModel::proposeConfig(const uint8_t* payload, size_t length) {
  // The drive selection lies behind the array records, at bytes 845 to 853, so the length has to
  // be checked before these fixed offsets are read.
  if (length < SPY_CONFIG_REQUEST_SIZE) return refuse(kBadRequest);
  unsigned spans = payload[845];
  // The request names drives by connection in two groups of four slots, where 255 marks an empty
  // slot. The second group counts only when more than one span is asked for; otherwise its bytes
  // are ignored.
  std::vector<uint8_t> first, all;
  for (size_t k = 0; k < 4; ++k)
    if (payload[846 + k] != 255) first.push_back(payload[846 + k]);
  all = first;
  if (spans > 1)
    for (size_t k = 0; k < 4; ++k)
      if (payload[850 + k] != 255) all.push_back(payload[850 + k]);
  if (all.empty()) return refuse(kBadRequest);
  uint32_t smallest = UINT32_MAX;
  for (uint8_t connection : all) {
    SpyPhysicalDrive* d = findDriveByConnection(connection);
    if (!d) return refuse(kUnknownObject);
    // Only drives that are ready and in no array can be proposed. One unsuitable drive refuses the
    // whole request.
    if (logicalDriveOf(d->id) || d->status != kDriveReady) return refuse(kNotNow);
    // Each member contributes only as much as the smallest drive has, so the sizes below are
    // computed from this capacity.
    smallest = std::min(smallest, d->capacityMB);
  }
  // Mode 1 is offered for any number of drives, mode 2 for exactly two, and mode 3 for four drives
  // or for two in the first of several spans. Two drives in one span therefore give modes 1 and 2,
  // and four drives give modes 1 and 3.
  std::vector<uint32_t> levels{1};
  if (all.size() == 2) levels.push_back(2);
  if (all.size() == 4 || (spans > 1 && first.size() == 2)) levels.push_back(3);

  // Starting from the current image keeps its head and tail. The records of the existing arrays
  // must then be cleared up to kTailAt, or they would remain behind and under the proposed ones.
  // Nothing in the model changes here.
  std::vector<uint8_t> image = configImage();
  image[3] = static_cast<uint8_t>(levels.size());
  std::fill(image.begin() + 4, image.begin() + kTailAt, 0);
  for (size_t j = 0; j < levels.size(); ++j) {
    size_t at = 4 + kRecordSize * j;
    image[at] = 0xA5;
    image[at + 1] = static_cast<uint8_t>(j);
    put32(image, at + 7, levels[j]);
    put32(image, at + 11, static_cast<uint32_t>(all.size()));
    uint32_t blocks = smallest * 2048u;
    // Mode 1 uses the full capacity and the mirrored modes half of it. Four drives of 152627 MB
    // have 312580096 blocks each, so mode 1 gets 1250320384 and mode 3 gets 625160192. The
    // multiplication is done in 32 bits before the halving.
    uint32_t size =
        levels[j] == 1 ? blocks * static_cast<uint32_t>(all.size()) : blocks * static_cast<uint32_t>(all.size()) / 2;
    put32(image, at + 19, size);
    // Stripe code 8 stands for 64 KB in stripeCode().
    put32(image, at + 23, 8);
    image[at + 27] = static_cast<uint8_t>(all.size());
    // The connections are copied as the request gave them, first group before second. There are at
    // most eight, well within the member bytes of a record.
    for (size_t k = 0; k < all.size(); ++k) image[at + 28 + k] = all[k];
  }
  SpyReply r;
  r.payload = std::move(image);
  return r;
}

// Opcode 162: the image becomes the configuration. Arrays it no longer
// holds are deleted; arrays new to it become logical drives.
SpyReply SpyModel::saveConfig(const uint8_t* payload, size_t length) {
  if (length < SPY_CONFIG_SIZE) return refuse(kBadRequest);
  // The count comes from the client. Capping it at eight keeps the record reads below inside the
  // length just checked.
  size_t count = std::min<size_t>(payload[3], kMaxArrays);
  // The new set of logical drives is built aside. A refusal during this loop returns before
  // anything in the model has changed, so a bad image has no partial effect.
  std::vector<SpyLogicalDrive> kept;
  for (size_t j = 0; j < count; ++j) {
    const uint8_t* rec = payload + 4 + kRecordSize * j;
    uint32_t arrayNumber = get32(rec + 3);
    auto same = std::find_if(logicalDrives.begin(), logicalDrives.end(),
                             [arrayNumber](const SpyLogicalDrive& ld) { return ld.arrayNumber == arrayNumber; });
    // An array number already known keeps its logical drive as it is, including name, status and
    // running activity. The other fields of its record are not read, so a save cannot resize such
    // an array or change its members.
    if (same != logicalDrives.end()) {
      kept.push_back(*same);
      continue;
    }
    SpyLogicalDrive ld;
    // The new id is one above the highest id among both the old drives and those gathered so far.
    // With ids 0, 1 and 2 present, two new arrays get 3 and 4, even if the same image drops drive
    // 2, so an id never passes from a dropped array to a new one within a save.
    uint32_t nextId = 0;
    for (const auto& l : logicalDrives) nextId = std::max(nextId, l.id + 1);
    for (const auto& l : kept) nextId = std::max(nextId, l.id + 1);
    ld.id = nextId;
    ld.arrayNumber = arrayNumber;
    ld.name = "Volume" + std::to_string(ld.id);
    ld.mode = get32(rec + 7);
    ld.startLba = get32(rec + 15);
    // Blocks go back to whole megabytes; a remainder below 2048 blocks is dropped.
    ld.capacityMB = get32(rec + 19) / 2048u;
    uint32_t code = get32(rec + 23);
    // A code of 0 is taken as 8 and gives 64 KB; otherwise the size is the code times 8, so 2
    // gives 16 KB.
    ld.stripeKB = (code == 0 ? 8 : code) * 8;
    // The member count is a byte from the client and could reach 255. The cap keeps the reads
    // inside this record.
    size_t members = std::min<size_t>(rec[27], kRecordSize - 28);
    for (size_t k = 0; k < members; ++k) {
      SpyPhysicalDrive* d = findDriveByConnection(rec[28 + k]);
      if (!d) return refuse(kUnknownObject);
      ld.drives.push_back(d->id);
    }
    kept.push_back(ld);
  }
  // Statuses follow membership in the new set. A ready drive that gained an array goes online, and
  // an online or rebuilding drive that lost its array becomes ready. Failed and spare drives keep
  // their status either way.
  for (auto& d : physicalDrives) {
    bool member = false;
    for (const auto& ld : kept)
      member = member || std::find(ld.drives.begin(), ld.drives.end(), d.id) != ld.drives.end();
    const uint8_t old = d.status;
    if (member && d.status == kDriveReady) d.status = kDriveOnline;
    if (!member && (d.status == kDriveOnline || d.status == kDriveRebuilding)) d.status = kDriveReady;
    // A saved image changes drives as the controller does: each change is queued.
    if (d.status != old) pushEvent(driveEvent(d, 1, old, 0));
  }
  // Replaces the whole vector, which ends arrays that were not kept and invalidates pointers to
  // logical drives obtained earlier.
  logicalDrives = std::move(kept);
  return ok();
}

// Called by advance() when an activity reaches 100 percent. The kind of activity is saved before
// it is reset, because both the last operation and the follow-up below depend on it. A finished
// initialization has no further effect and queues no event.
void SpyModel::finishActivity(SpyLogicalDrive& ld) {
  uint8_t was = ld.activity;
  ld.activity = kIdle;
  ld.percent = 0;
  // The three words that SPY_GET_LAST_OPERATION_STATUS returns: the activity that ended, 0 and
  // 100. Stopping an activity early does not touch them.
  ld.lastOperation = {{static_cast<int32_t>(was), 0, 100}};
  if (was == kRebuild) {
    ld.status = 0;
    // Only members marked as rebuilding go online; a member with another status keeps it. The
    // status is changed before the event is built, since driveEvent() reads the new one from the
    // drive.
    for (uint32_t id : ld.drives) {
      SpyPhysicalDrive* d = findDrive(id);
      if (d && d->status == kDriveRebuilding) {
        d->status = kDriveOnline;
        pushEvent(driveEvent(*d, 1, kDriveRebuilding, 0));
      }
    }
  } else if (was == kCheck) {
    // The counts reported at the end are those configured for this logical drive as check_errors,
    // not something measured during the run.
    pushEvent(checkEvent(ld, 10, ld.checkErrors[0], ld.checkErrors[1]));
  }
}

// Moves the model's time forward; activities progress only through this call. Zero or negative
// steps are ignored, so progress never runs backwards because of the clock.
void SpyModel::advance(int64_t ms) {
  if (ms <= 0) return;
  for (auto& ld : logicalDrives) {
    if (ld.activity == kIdle) continue;
    // Percent is fractional, so short steps add up without loss to rounding down: at 5 percent per
    // second, 2500 ms add 12.5. Whatever goes past 100 is discarded, since finishActivity() resets
    // the value to 0.
    ld.percent += ld.percentPerSecond * static_cast<double>(ms) / 1000.0;
    if (ld.percent >= 100) finishActivity(ld);
  }
}

// An opcode needs an entry in kOpcodes as well as a case in handle(); without the entry it is
// refused before the switches are reached.
bool answersOpcode(uint32_t opcode) {
  return std::find(std::begin(kOpcodes), std::end(kOpcodes), opcode) != std::end(kOpcodes);
}

SpyReply SpyModel::handle(uint32_t opcode, const uint8_t* payload, size_t length) {
  // An unknown opcode is that, whatever its payload: it needs none to be judged.
  if (!answersOpcode(opcode)) return refuse(kUnknownOpcode);
  // Only whole words count, so a payload of 7 bytes offers one argument.
  const size_t words = length / 4;
  // Does no bounds check of its own. An index is valid only below the number that argumentWords()
  // gives for the opcode, which the check below enforces.
  auto arg = [&](size_t i) { return get32(payload + 4 * i); };
  const size_t need = argumentWords(opcode);
  if (words < need) return refuse(kBadRequest);

  // Logical drives ------------------------------------------------------------
  if (opcode >= 100 && opcode < 200) {
    // These opcodes either carry no logical drive id or, for SPY_GET_LD_ID, a list position. They
    // must be answered before arg(0) is looked up as an id below, because several of them are
    // accepted with an empty payload.
    switch (opcode) {
      case SPY_GET_LD_NUMBER: return number(static_cast<uint32_t>(logicalDrives.size()));
      case SPY_GET_LD_ID:
        // Turns a position in the list into an id. A client can walk positions from 0 up to the
        // number of logical drives and use the ids in its other requests.
        return arg(0) < logicalDrives.size() ? number(logicalDrives[arg(0)].id) : refuse(kUnknownObject);
      case SPY_GET_CONFIG:
      case SPY_GET_CONFIG_SPACE_LEFT:
      // The three opcodes get the same answer, the image of the current configuration.
      case SPY_GET_BEST_CONFIG: {
        SpyReply r;
        r.payload = configImage();
        return r;
      }
      case SPY_GET_NEXT_CONFIG: return proposeConfig(payload, length);
      case SPY_SAVE_CONFIG: return saveConfig(payload, length);
      default: break;
    }
    SpyLogicalDrive* ld = findLogicalDrive(arg(0));
    if (!ld) return refuse(kUnknownObject);
    switch (opcode) {
      case SPY_GET_LD_CAPACITY: return text(mb(ld->capacityMB));
      case SPY_GET_LD_LETTERS: return text(ld->letters);
      case SPY_GET_LD_MODE: return text(modeText(ld->mode));
      case SPY_GET_LD_NAME: return text(ld->name);
      case SPY_GET_LD_STATUS: return text(statusText(ld->status));
      case SPY_IS_MENU_ALLOWED: {
        SpyReply r;
        // The reply is a full word of which only the first two bytes carry the value; the rest
        // stay zero.
        r.payload.resize(4, 0);
        std::memcpy(r.payload.data(), &ld->menuAllowed, 2);
        return r;
      }
      case SPY_GET_LD_MODE_NUM: return number(ld->mode);
      case SPY_GET_PHYSICAL_DRIVES: {
        // Lists positions in physicalDrives, not drive ids, separated by semicolons and in member
        // order, for example "2;3". SPY_GET_DRIVE_ID turns such a position into an id. A member id
        // without a physical drive adds nothing.
        std::string list;
        for (uint32_t id : ld->drives) {
          for (size_t i = 0; i < physicalDrives.size(); ++i) {
            if (physicalDrives[i].id != id) continue;
            if (!list.empty()) list += ';';
            list += std::to_string(i);
          }
        }
        return text(list);
      }
      case SPY_GET_STRIPE_SIZE: return text(std::to_string(ld->stripeKB) + " KB");
      case SPY_GET_STRIPE_SIZE_NUM: return number(ld->stripeKB);
      case SPY_GET_LD_STATE: {
        // The fraction is cut off, and the clamp keeps the value within the bits it is shifted
        // into. The word holds status in bits 0 to 7, activity in bits 8 to 15 and percent from
        // bit 16: status 2 at 42.7 percent while idle or busy gives 0x002A0002 plus the activity
        // shifted by 8.
        int pct = std::clamp(static_cast<int>(ld->percent), 0, 100);
        return number(ld->status | (uint32_t{ld->activity} << 8) | (static_cast<uint32_t>(pct) << 16));
      }
      case SPY_GET_LD_CAPACITY_NUM: return number(ld->capacityMB);
      case SPY_START_CC:
        // A check needs redundancy to compare, so mode 1 is refused, as is an array that is busy
        // or not optimal. Once started, it runs through advance(), and finishActivity() queues the
        // closing event.
        if (ld->mode == 1 || ld->activity != kIdle || ld->status != 0) return refuse(kNotNow);
        ld->activity = kCheck;
        ld->percent = 0;
        pushEvent(checkEvent(*ld, 1, 0, 0));
        return ok();
      case SPY_STOP_CC:
        // Stopping needs the matching activity: a rebuild or an initialization is not ended by
        // this opcode. No event is queued.
        if (ld->activity != kCheck) return refuse(kNotNow);
        ld->activity = kIdle;
        ld->percent = 0;
        return ok();
      case SPY_FAST_INITIALIZE:
        if (ld->activity != kIdle) return refuse(kNotNow);
        // A fast initialization is over at once. It is recorded as a completed operation and the
        // logical drive never leaves the idle state, so no progress can be seen.
        ld->lastOperation = {{kInit, 0, 100}};
        return ok();
      case SPY_START_INITIALIZE:
        if (ld->activity != kIdle) return refuse(kNotNow);
        // Unlike the fast variant, this one progresses with advance() and is recorded as the last
        // operation only when it reaches 100 percent.
        ld->activity = kInit;
        ld->percent = 0;
        return ok();
      case SPY_STOP_INITIALIZE:
        if (ld->activity != kInit) return refuse(kNotNow);
        ld->activity = kIdle;
        ld->percent = 0;
        return ok();
      case SPY_GET_LAST_OPERATION_STATUS: {
        SpyReply r;
        // put32() extends the empty payload at each turn, ending at 12 bytes.
        for (size_t i = 0; i < 3; ++i) put32(r.payload, 4 * i, static_cast<uint32_t>(ld->lastOperation[i]));
        return r;
      }
      case SPY_GET_STRIPE_COUNT: return number(static_cast<uint32_t>(ld->drives.size()));
      case SPY_GET_SPAN_COUNT: return number(ld->mode == 3 ? 2 : 1);
      case SPY_DELETE_LD: {
        if (ld->activity != kIdle) return refuse(kNotNow);
        // Frees the members before the array disappears. A failed or rebuilding member also
        // becomes ready here, whereas saveConfig() leaves a failed drive failed. Each change
        // queues an event; members that are already ready queue none.
        for (uint32_t id : ld->drives)
          if (SpyPhysicalDrive* d = findDrive(id); d != nullptr && d->status != kDriveReady) {
            const uint8_t old = d->status;
            d->status = kDriveReady;
            pushEvent(driveEvent(*d, 1, old, 0));
          }
        // The id is copied because ld points into the vector being changed: remove_if moves
        // elements, so reading ld->id inside the predicate could see another drive's id.
        uint32_t id = ld->id;
        logicalDrives.erase(std::remove_if(logicalDrives.begin(), logicalDrives.end(),
                                           [id](const SpyLogicalDrive& l) { return l.id == id; }),
                            logicalDrives.end());
        return ok();
      }
      case SPY_GET_OS_DRIVE_ID: {
        SpyReply r;
        // The id is a single byte, sent in the first byte of a four-byte reply.
        r.payload.assign(4, 0);
        r.payload[0] = ld->osDriveId;
        return r;
      }
      case SPY_GET_LD_START_LBA: return number(ld->startLba);
      default: return refuse(kUnknownOpcode);
    }
  }

  // Controller ------------------------------------------------------------------
  if (opcode >= 200 && opcode < 300) {
    // These answers belong to the model as a whole and need no payload, so they come before arg(0)
    // is read as a controller index.
    switch (opcode) {
      case SPY_GET_CONTROLLERS_NUMBER: return number(static_cast<uint32_t>(controllers.size()));
      case SPY_GET_DRIVER_VERSION: return text(driverVersion);
      case SPY_GET_REVISION: return text(revision);
      case SPY_GET_SBBM_VERSION: return text(sbbmVersion);
      default: break;
    }
    // Controllers are addressed by their position in the list, unlike logical and physical drives,
    // which have ids.
    if (arg(0) >= controllers.size()) return refuse(kUnknownObject);
    SpyController& c = controllers[arg(0)];
    switch (opcode) {
      case SPY_GET_BASE_ADDRESS: return text(c.baseAddress);
      case SPY_GET_BUS_ID: return text(c.busId);
      case SPY_GET_CHANNEL_BASE_ADDRESS:
      case SPY_GET_CHANNEL_CONTROL_ADDRESS: {
        if (arg(1) >= c.channels) return refuse(kUnknownObject);
        // Channels lie 0x10 apart from a base of 0x1F0 or 0x3F6, so channel 1 answers "0x200" or
        // "0x406". The addresses are computed and do not depend on the controller's own base
        // address text.
        uint32_t base = opcode == SPY_GET_CHANNEL_BASE_ADDRESS ? 0x1F0 : 0x3F6;
        char buf[16];
        snprintf(buf, sizeof buf, "0x%X", base + 0x10 * arg(1));
        return text(buf);
      }
      case SPY_GET_CHANNELS_NUMBER: return number(c.channels);
      case SPY_GET_CONTROLLER_NAME: return text(c.name);
      case SPY_GET_PCI_DEVICE_ID: return text(c.pciDeviceId);
      case SPY_GET_INTERRUPT: return text(c.interrupt);
      case SPY_GET_MODEL: return text(c.model);
      case SPY_GET_ROM_VERSION: return text(c.romVersion);
      case SPY_GET_ROM_VERSION_NUM: {
        SpyReply r;
        // Packs major into bytes 0 and 1, minor into 2 and 3, and build into 4 to 7.
        r.payload.resize(8, 0);
        std::memcpy(r.payload.data(), &c.romMajor, 2);
        std::memcpy(r.payload.data() + 2, &c.romMinor, 2);
        std::memcpy(r.payload.data() + 4, &c.romBuild, 4);
        return r;
      }
      case SPY_GET_FUNCTION_ID: return text(c.functionId);
      case SPY_GET_VENDOR_ID: return text(c.vendorId);
      case SPY_GET_MODEL_NUM: return number(c.modelNum);
      case SPY_BIOS_FLASH: {
        uint32_t n = arg(1);
        // The two required words guarantee at least 8 bytes, so the subtraction cannot go below
        // zero. Comparing this way round also avoids adding 8 to a large client value. Bytes after
        // the stated size are ignored.
        if (n > length - 8) return refuse(kBadRequest);
        c.bios.assign(payload + 8, payload + 8 + n);
        // The answer is the image as the flash now holds it.
        SpyReply r;
        r.payload = c.bios;
        return r;
      }
      case SPY_GET_PCI_DEVICE_ID_NUM: return number(c.pciDeviceIdNum);
      case SPY_GET_VENDOR_ID_NUM: return number(c.vendorIdNum);
      case SPY_SET_BEEP: c.beep = arg(1); return ok();
      case SPY_GET_ADAPTER_SPEED: return text(c.adapterSpeed);
      case SPY_GET_ADAPTER_SPEED_NUM: return number(c.adapterSpeedNum);
      case SPY_GET_CONTROLLER_TYPE: return text(c.controllerType);
      case SPY_GET_SBBM_SUPPORT: return number(c.sbbmSupport);
      case SPY_GET_SUBSYSTEM_DEVICE_ID: return number(c.subsystemDeviceId);
      case SPY_GET_SUBSYSTEM_VENDOR_ID: return number(c.subsystemVendorId);
      case SPY_GET_MAX_TARGET_PER_CHANNEL:
        // The value is kept per controller; the channel number only decides whether the request is
        // accepted.
        return arg(1) < c.channels ? number(c.maxTargetPerChannel) : refuse(kUnknownObject);
      case SPY_GET_DISK_COERCION: return number(c.diskCoercion);
      // Boot drive and rebuild rate are set here, ahead of the general pairs below, because their
      // values are checked first: the boot drive must be an existing id and the rate at most 100.
      // Both are stored under the get opcode, so the loop below answers their reads.
      case SPY_SET_BOOT_LD:
        if (!findLogicalDrive(arg(1))) return refuse(kUnknownObject);
        c.settings[SPY_GET_BOOT_LD] = arg(1);
        return ok();
      case SPY_SET_REBUILD_RATE:
        if (arg(1) > 100) return refuse(kBadRequest);
        c.settings[SPY_GET_REBUILD_RATE] = arg(1);
        return ok();
      default: break;
    }
    // Get/set pairs: the set opcode is the get opcode plus one.
    static const uint32_t kGets[] = {SPY_GET_BUZZER,
                                     SPY_GET_REBUILD_RATE,
                                     SPY_GET_BIOS_STATE,
                                     SPY_GET_STOP_ON_ERROR,
                                     SPY_GET_NEW_DEVICE_CONFIGURATION,
                                     SPY_GET_FAST_INIT,
                                     SPY_GET_CC_STATE,
                                     SPY_GET_AUTO_REBUILD,
                                     SPY_GET_BOOT_LD,
                                     SPY_GET_AUTO_RESUME};
    // A setting is stored under its get opcode, and a match on get + 1 writes the same entry. The
    // loop therefore depends on the numeric values of the opcodes, and a new pair must be
    // neighbours to work here.
    for (uint32_t get : kGets) {
      if (opcode == get) return number(c.settings[get]);
      if (opcode == get + 1) {
        c.settings[get] = arg(1);
        return ok();
      }
    }
    return refuse(kUnknownOpcode);
  }

  // Physical drives ---------------------------------------------------------------
  if (opcode >= 300 && opcode < 400) {
    if (opcode == SPY_GET_DRIVES_NUMBER) return number(static_cast<uint32_t>(physicalDrives.size()));
    // As with logical drives, this takes a list position and returns the id that the remaining
    // opcodes expect in arg(0).
    if (opcode == SPY_GET_DRIVE_ID)
      return arg(0) < physicalDrives.size() ? number(physicalDrives[arg(0)].id) : refuse(kUnknownObject);
    SpyPhysicalDrive* d = findDrive(arg(0));
    if (!d) return refuse(kUnknownObject);
    // Null for a drive outside any array. The cases below must test it before use.
    SpyLogicalDrive* ld = logicalDriveOf(d->id);
    // Saves the old status before overwriting it, as the event needs both. It queues an event even
    // if the status stays the same, unlike saveConfig(), which reports only real changes.
    auto setStatus = [&](uint8_t status, uint8_t reason) {
      uint8_t old = d->status;
      d->status = status;
      pushEvent(driveEvent(*d, 1, old, reason));
    };
    switch (opcode) {
      // UINT32_MAX means no logical drive, since 0 is a valid id. The array number and the
      // position in the array use the same marker.
      case SPY_GET_IN_LD_ID: return number(ld ? ld->id : UINT32_MAX);
      case SPY_GET_DRIVE_CAPACITY: return text(mb(d->capacityMB));
      case SPY_GET_DRIVE_ERROR_COUNT: return number(static_cast<uint32_t>(d->errors.size()));
      case SPY_GET_DRIVE_ERROR_RECORD: {
        if (arg(1) >= d->errors.size()) return refuse(kUnknownObject);
        SpyReply r;
        r.payload.assign(d->errors[arg(1)].begin(), d->errors[arg(1)].end());
        return r;
      }
      case SPY_GET_DRIVE_NAME: return text(d->name);
      case SPY_GET_DRIVE_CONNECTION:
      case SPY_GET_DRIVE_CONNECTION_STRING:
        // Two connections share a channel, the even one as master and the odd one as slave:
        // connection 5 reads "Channel 2 Slave".
        return text("Channel " + std::to_string(d->connection / 2) + (d->connection % 2 ? " Slave" : " Master"));
      case SPY_GET_DRIVE_STATUS: return text(driveStatusText(d->status));
      case SPY_GET_FIRMWARE: return text(d->firmware);
      case SPY_GET_DRIVE_MODEL: return text(d->model);
      case SPY_GET_SERIAL_NUMBER: return text(d->serial);
      case SPY_GET_SMART_STATUS: return text(d->smartStatus ? "Failure predicted" : "OK");
      case SPY_GET_TRANSFER_MODE: return text(transferText(d->transferMode));
      case SPY_GET_TRANSFER_MODE_NUM: return number(d->transferMode);
      case SPY_GET_DRIVE_CAPACITY_NUM: return number(d->capacityMB);
      case SPY_GET_IN_CONTROLLER_NUMBER: return number(d->controller);
      case SPY_GET_DRIVE_CONNECTION_NUM: return number(d->connection);
      case SPY_SET_DRIVE_STATUS_FAIL:
        setStatus(kDriveFailed, 1);
        if (ld) {
          // Mode 1 has no redundancy, so losing a member gives 15, shown as "Failed"; other modes
          // go to 2, shown as "Degraded".
          ld->status = ld->mode == 1 ? 15 : 2;
          // A rebuild or check is abandoned when a member fails, without an event or a
          // last-operation entry. An initialization keeps running.
          if (ld->activity == kRebuild || ld->activity == kCheck) {
            ld->activity = kIdle;
            ld->percent = 0;
          }
        }
        return ok();
      case SPY_SET_DRIVE_STATUS_HOT_SPARE:
        // Only a ready drive outside an array can become a spare.
        if (ld || d->status != kDriveReady) return refuse(kNotNow);
        setStatus(kDriveSpare, 0);
        return ok();
      // A member goes online and a free drive becomes ready. The status of the logical drive is
      // not changed by this.
      case SPY_SET_DRIVE_STATUS_ONLINE: setStatus(ld ? kDriveOnline : kDriveReady, 0); return ok();
      case SPY_GET_OPERATIONS_FOR_DRIVE: return number(d->operations);
      case SPY_START_REBUILD:
        // A rebuild needs a member of an idle array that has redundancy and is not optimal. The
        // drive stays in the rebuilding status until finishActivity() puts it online.
        if (!ld || ld->mode == 1 || ld->status == 0 || ld->activity != kIdle) return refuse(kNotNow);
        setStatus(kDriveRebuilding, 0);
        ld->activity = kRebuild;
        ld->percent = 0;
        return ok();
      case SPY_STOP_REBUILD:
        if (!ld || ld->activity != kRebuild) return refuse(kNotNow);
        // The array keeps its status and the drive stays marked as rebuilding, so
        // SPY_START_REBUILD is accepted again afterwards and starts from 0.
        ld->activity = kIdle;
        ld->percent = 0;
        return ok();
      case SPY_GET_IN_ARRAY_ID: return number(ld ? ld->arrayNumber : UINT32_MAX);
      case SPY_GET_POSITION_IN_ARRAY: {
        if (!ld) return number(UINT32_MAX);
        // The search succeeds because logicalDriveOf() found ld through this same list. Positions
        // start at 0.
        auto it = std::find(ld->drives.begin(), ld->drives.end(), d->id);
        return number(static_cast<uint32_t>(it - ld->drives.begin()));
      }
      case SPY_SET_CONNECTION_TRANSFER_MODE: d->connectionTransferMode = arg(1); return ok();
      case SPY_GET_WRITE_CACHE: return number(d->writeCache);
      case SPY_SET_WRITE_CACHE: d->writeCache = arg(1); return ok();
      case SPY_GET_READ_AHEAD: return number(d->readAhead);
      case SPY_SET_READ_AHEAD: d->readAhead = arg(1); return ok();
      case SPY_GET_DRIVE_STATUS_NUM: return number(d->status);
      case SPY_GET_CONNECTION_TRANSFER_MODE: return number(d->connectionTransferMode);
      // Changes nothing in the model, but an unknown drive id has already been refused above.
      case SPY_IDENTIFY_DRIVE: return ok();
      case SPY_PREPARE_FOR_REMOVAL:
        // Only a busy array prevents removal. Acceptance alone changes neither the drive nor its
        // array.
        if (ld && ld->activity != kIdle) return refuse(kNotNow);
        return ok();
      case SPY_GET_SMART_STATUS_NUM: return number(d->smartStatus);
      case SPY_SET_SMART_STATUS: d->smart = arg(1); return ok();
      case SPY_GET_SBBM_ERROR_COUNT: return number(d->sbbmErrors);
      default: return refuse(kUnknownOpcode);
    }
  }

  // Events ------------------------------------------------------------------------
  switch (opcode) {
    case SPY_GET_EVENT_Q_LEN: return number(static_cast<uint32_t>(events.size()));
    // For an empty queue the subtraction wraps to UINT32_MAX, which marks that there is no last
    // event.
    case SPY_GET_EVENT_LAST_INDEX: return number(static_cast<uint32_t>(events.size()) - 1u);
    case SPY_GET_EVENT: {
      // The argument is a position in the queue, not the number stored in the record. Reading does
      // not remove the event, so positions stay valid.
      if (arg(0) >= events.size()) return refuse(kUnknownObject);
      SpyReply r;
      r.payload.assign(events[arg(0)].begin(), events[arg(0)].end());
      return r;
    }
    default: return refuse(kUnknownOpcode);
  }
}

// --- JSON ---------------------------------------------------------------------------

namespace {

using nlohmann::json;

// Gives fits() the element type of a container, so that it can check the numbers in a JSON list
// against it. This general form returns the type itself; the vector and array forms below return
// what they hold.
template <typename T>
struct Element {
  using type = T;
};
template <typename T, typename A>
struct Element<std::vector<T, A>> {
  using type = T;
};
template <typename T, size_t N>
struct Element<std::array<T, N>> {
  using type = T;
};

// Whether the numbers in v fit T (or T's elements). A fraction or a value
// out of range would be converted without a word (a fraction past the range
// is undefined behaviour), so such a number is refused; everything else is
// left to get<T>(), which names a wrong type.
template <typename T>
bool fits(const json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    return true;  // every JSON number is one
  } else if constexpr (std::is_arithmetic_v<T>) {
    // The unsigned case comes first because a value above the signed 64-bit range would not
    // survive being read as int64_t below.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(std::numeric_limits<T>::max());
    if (v.is_number_integer()) {
      const int64_t x = v.get<int64_t>();
      // Negative and other values are compared separately so that signed and unsigned never mix.
      // For uint8_t the minimum is 0, so -1 is refused; for int16_t, -32768 still passes.
      return x < 0 ? x >= int64_t(std::numeric_limits<T>::min())
                   : uint64_t(x) <= uint64_t(std::numeric_limits<T>::max());
    }
    // A number that reaches this point is a floating-point one and is refused, even 2.0. Values
    // that are not numbers pass, leaving get<T>() to report the wrong type.
    return !v.is_number();
  } else {
    // A value that is not a list passes so that the conversion can name the error. In a list each
    // element is checked, and one bad number refuses the whole value.
    if (!v.is_array()) return true;
    for (const json& e : v)
      if (!fits<typename Element<T>::type>(e)) return false;
    return true;
  }
}

// A missing key leaves out untouched, so the value it holds before the call is the default. The
// range check must run before the conversion, and errors from the JSON library are rethrown with
// the key's name so that the faulty entry can be found.
template <typename T>
void take(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (!fits<T>(*it))
    throw std::runtime_error(std::string("spy: bad value of \"") + key + "\": not a whole number in range");
  try {
    out = it->get<T>();
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("spy: bad value of \"") + key + "\": " + e.what());
  }
}

// Accepts the activity as a number or a word, which is why it is read separately from take(). An
// unknown word is an error, and a value that is neither number nor string makes get<std::string>()
// throw.
uint8_t activityFrom(const json& v) {
  if (v.is_number()) {
    if (!fits<uint8_t>(v)) throw std::runtime_error("spy: bad activity: not a whole number in range");
    return v.get<uint8_t>();
  }
  std::string s = v.get<std::string>();
  if (s == "none" || s == "idle") return kIdle;
  if (s == "rebuild") return kRebuild;
  if (s == "check") return kCheck;
  if (s == "init" || s == "initialization") return kInit;
  throw std::runtime_error("spy: unknown activity \"" + s + "\"");
}

// Maps the names used in JSON to the get opcodes under which handle() stores the settings. The map
// is built on the first call and shared after that.
const std::map<std::string, uint32_t>& settingKeys() {
  static const std::map<std::string, uint32_t> keys = {{"buzzer", SPY_GET_BUZZER},
                                                       {"rebuild_rate", SPY_GET_REBUILD_RATE},
                                                       {"bios_state", SPY_GET_BIOS_STATE},
                                                       {"stop_on_error", SPY_GET_STOP_ON_ERROR},
                                                       {"new_device_configuration", SPY_GET_NEW_DEVICE_CONFIGURATION},
                                                       {"fast_init", SPY_GET_FAST_INIT},
                                                       {"cc_state", SPY_GET_CC_STATE},
                                                       {"auto_rebuild", SPY_GET_AUTO_REBUILD},
                                                       {"boot_logical_drive", SPY_GET_BOOT_LD},
                                                       {"auto_resume", SPY_GET_AUTO_RESUME}};
  return keys;
}

// Has an entry for each opcode in the pair loop of handle(). It must run before the JSON settings
// are applied, as it replaces the whole map.
void defaultSettings(SpyController& c) {
  c.settings = {{SPY_GET_BUZZER, 1},
                {SPY_GET_REBUILD_RATE, 50},
                {SPY_GET_BIOS_STATE, 0},
                {SPY_GET_STOP_ON_ERROR, 0},
                {SPY_GET_NEW_DEVICE_CONFIGURATION, 0},
                {SPY_GET_FAST_INIT, 1},
                {SPY_GET_CC_STATE, 0},
                {SPY_GET_AUTO_REBUILD, 0},
                {SPY_GET_BOOT_LD, 0},
                {SPY_GET_AUTO_RESUME, 1}};
}

}  // namespace

// Builds the model section by section; an absent section leaves its list empty. Physical drives
// must come before logical drives, whose member ids are looked up among them. Invalid input throws
// std::runtime_error, and no partly built model is returned.
SpyModel modelFromJson(const json& s) {
  if (!s.is_object()) throw std::runtime_error("spy: the section must be a JSON object");
  SpyModel m;
  take(s, "driver_version", m.driverVersion);
  take(s, "revision", m.revision);
  take(s, "sbbm_version", m.sbbmVersion);

  if (auto it = s.find("controllers"); it != s.end()) {
    if (!it->is_array()) throw std::runtime_error("spy: \"controllers\" must be an array");
    for (const json& j : *it) {
      SpyController c;
      defaultSettings(c);
      take(j, "name", c.name);
      take(j, "model", c.model);
      take(j, "controller_type", c.controllerType);
      take(j, "base_address", c.baseAddress);
      take(j, "bus_id", c.busId);
      take(j, "pci_device_id", c.pciDeviceId);
      take(j, "interrupt", c.interrupt);
      take(j, "rom_version", c.romVersion);
      take(j, "function_id", c.functionId);
      take(j, "vendor_id", c.vendorId);
      take(j, "adapter_speed", c.adapterSpeed);
      take(j, "channels", c.channels);
      take(j, "model_num", c.modelNum);
      take(j, "pci_device_id_num", c.pciDeviceIdNum);
      take(j, "vendor_id_num", c.vendorIdNum);
      take(j, "subsystem_device_id", c.subsystemDeviceId);
      take(j, "subsystem_vendor_id", c.subsystemVendorId);
      take(j, "adapter_speed_num", c.adapterSpeedNum);
      take(j, "sbbm_support", c.sbbmSupport);
      take(j, "max_target_per_channel", c.maxTargetPerChannel);
      take(j, "disk_coercion", c.diskCoercion);
      take(j, "rom_major", c.romMajor);
      take(j, "rom_minor", c.romMinor);
      take(j, "rom_build", c.romBuild);
      if (auto st = j.find("settings"); st != j.end()) {
        if (!st->is_object()) throw std::runtime_error("spy: controller \"settings\" must be an object");
        for (auto kv = st->begin(); kv != st->end(); ++kv) {
          auto key = settingKeys().find(kv.key());
          // A misspelt setting is reported here, whereas unknown keys elsewhere are ignored
          // because take() only looks up the names it is given.
          if (key == settingKeys().end()) throw std::runtime_error("spy: unknown setting \"" + kv.key() + "\"");
          // fits() lets values that are not numbers through, so is_number() is needed as well to
          // refuse a string or a boolean.
          if (!fits<uint32_t>(kv.value()) || !kv.value().is_number())
            throw std::runtime_error("spy: bad value of setting \"" + kv.key() + "\": not a whole number in range");
          c.settings[key->second] = kv.value().get<uint32_t>();
        }
      }
      m.controllers.push_back(c);
    }
  }

  if (auto it = s.find("physical_drives"); it != s.end()) {
    if (!it->is_array()) throw std::runtime_error("spy: \"physical_drives\" must be an array");
    uint32_t index = 0;
    for (const json& j : *it) {
      SpyPhysicalDrive d;
      d.id = index;
      // By default each drive is the master of its own channel: the third drive, index 2, gets
      // connection 4.
      d.connection = 2 * index;
      take(j, "id", d.id);
      take(j, "connection", d.connection);
      // The default name and serial are built from the id, so the id has to be read before them.
      // Id 3 gives "Drive3" and "SPY1003", unless the JSON names its own.
      d.name = "Drive" + std::to_string(d.id);
      d.serial = "SPY" + std::to_string(1000 + d.id);
      take(j, "name", d.name);
      take(j, "model", d.model);
      take(j, "serial", d.serial);
      take(j, "firmware", d.firmware);
      take(j, "capacity_mb", d.capacityMB);
      take(j, "status", d.status);
      take(j, "transfer_mode", d.transferMode);
      // The connection's mode defaults to the drive's own transfer mode, so it is copied after
      // that was read and before its own key is looked up.
      d.connectionTransferMode = d.transferMode;
      take(j, "connection_transfer_mode", d.connectionTransferMode);
      take(j, "write_cache", d.writeCache);
      take(j, "read_ahead", d.readAhead);
      take(j, "smart_status", d.smartStatus);
      take(j, "controller", d.controller);
      take(j, "operations", d.operations);
      take(j, "sbbm_errors", d.sbbmErrors);
      // Ids must be unique because findDrive() returns the first match, and a second drive with
      // the same id could never be reached.
      if (m.findDrive(d.id)) throw std::runtime_error("spy: drive id " + std::to_string(d.id) + " given twice");
      m.physicalDrives.push_back(d);
      ++index;
    }
  }

  if (auto it = s.find("logical_drives"); it != s.end()) {
    if (!it->is_array()) throw std::runtime_error("spy: \"logical_drives\" must be an array");
    uint32_t index = 0;
    for (const json& j : *it) {
      SpyLogicalDrive ld;
      ld.id = index;
      take(j, "id", ld.id);
      ld.arrayNumber = index;
      take(j, "array_number", ld.arrayNumber);
      // Follows the id just read, giving "Volume" and the number, the same form that saveConfig()
      // uses for new arrays.
      ld.name = "Volume" + std::to_string(ld.id);
      take(j, "name", ld.name);
      take(j, "letters", ld.letters);
      take(j, "mode", ld.mode);
      take(j, "status", ld.status);
      if (auto a = j.find("activity"); a != j.end()) ld.activity = activityFrom(*a);
      take(j, "percent", ld.percent);
      take(j, "percent_per_second", ld.percentPerSecond);
      take(j, "capacity_mb", ld.capacityMB);
      take(j, "stripe_kb", ld.stripeKB);
      take(j, "start_lba", ld.startLba);
      take(j, "os_drive_id", ld.osDriveId);
      take(j, "menu_allowed", ld.menuAllowed);
      take(j, "controller", ld.controller);
      take(j, "check_errors", ld.checkErrors);
      take(j, "drives", ld.drives);
      // Each member must name a drive already loaded. A ready member is put online to match its
      // membership; a status such as failed stays, so a degraded array can be described. No events
      // are queued for this.
      for (uint32_t id : ld.drives) {
        SpyPhysicalDrive* d = m.findDrive(id);
        if (!d)
          throw std::runtime_error("spy: logical drive " + std::to_string(ld.id) + " names unknown drive " +
                                   std::to_string(id));
        if (d->status == kDriveReady) d->status = kDriveOnline;
      }
      if (m.findLogicalDrive(ld.id))
        throw std::runtime_error("spy: logical drive id " + std::to_string(ld.id) + " given twice");
      m.logicalDrives.push_back(ld);
      ++index;
    }
  }

  if (auto it = s.find("events"); it != s.end()) {
    if (!it->is_array()) throw std::runtime_error("spy: \"events\" must be an array");
    for (const json& j : *it) {
      std::array<uint8_t, 15> e{};
      int v = 0;
      // Each line resets v to 0 after storing it. Without the reset, a key missing from the JSON
      // would take over the value of the key before it.
      take(j, "code", v), e[4] = static_cast<uint8_t>(v), v = 0;
      take(j, "drive", v), e[5] = static_cast<uint8_t>(v), v = 0;
      take(j, "connection", v), e[6] = static_cast<uint8_t>(v), v = 0;
      take(j, "status", v), e[7] = static_cast<uint8_t>(v), v = 0;
      take(j, "old_status", v), e[8] = static_cast<uint8_t>(v), v = 0;
      take(j, "insert_remove", v), e[9] = static_cast<uint8_t>(v), v = 0;
      take(j, "reason", v), e[10] = static_cast<uint8_t>(v), v = 0;
      take(j, "count", v);
      // The count takes two bytes, 11 and 12, like the second count in checkEvent().
      int16_t count = static_cast<int16_t>(v);
      std::memcpy(&e[11], &count, 2);
      // pushEvent() numbers the loaded events in the order listed, and events raised later
      // continue from there.
      m.pushEvent(e);
    }
  }
  return m;
}

// The built-in model goes through modelFromJson(), so it gets the same checks and defaults as a
// supplied one. Drives 0 to 4 are members of arrays, while drive 5 belongs to none and carries an
// explicit status. No events are listed, so the queue starts empty.
SpyModel defaultModel() {
  static const char* kDefault = R"({
    "controllers": [{"name": "SATA RAID Controller", "channels": 4}],
    "physical_drives": [
      {"id": 0, "connection": 0, "capacity_mb": 76319},
      {"id": 1, "connection": 2, "capacity_mb": 76319},
      {"id": 2, "connection": 4, "capacity_mb": 152627},
      {"id": 3, "connection": 6, "capacity_mb": 152627},
      {"id": 4, "connection": 8, "capacity_mb": 152627},
      {"id": 5, "connection": 10, "capacity_mb": 152627, "status": 2}
    ],
    "logical_drives": [
      {"id": 0, "name": "System", "letters": "C:", "mode": 2, "capacity_mb": 76319, "drives": [0, 1]},
      {"id": 1, "name": "Data", "letters": "D:", "mode": 2, "capacity_mb": 152627, "drives": [2, 3],
       "start_lba": 0, "os_drive_id": 129},
      {"id": 2, "name": "Scratch", "letters": "E:", "mode": 1, "capacity_mb": 152627, "drives": [4],
       "os_drive_id": 130}
    ]
  })";
  return modelFromJson(json::parse(kDefault));
}

}  // namespace spysim
