// The QS9 driver class's caches and what is built on them: the array
// definitions, controller records and disk blocks and their refreshes, the
// version checks, the array operations, and the disk, channel and controller
// descriptions the ra functions hand out.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "HarnwickTexts.h"
#include "hwio/hwio.h"
#include "qs9api/raidapi.h"

namespace qs9 {

namespace {
// The kernel's SCSI device list. Writing a line to it attaches or detaches one device, addressed
// by host, channel, id and lun, which is how CreateArray and DeleteArray use it through
// WriteScsiLine.
const char kScsiTable[] = "/proc/scsi/scsi";
}  // namespace

// With -1 the method opens the device itself and closes it again; a caller's descriptor stays
// open. A failed open or request gives kUnknownCount. The cached NumOfArray is left alone, so
// storing the result is up to the caller.
uint32_t Harnwick::GetNumOfArray(int descriptor) {
  bool own = descriptor == -1;
  int d = own ? OpenHarnwick() : descriptor;
  if (d == -1) return kUnknownCount;
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(d, kReqNumArrays, &n) != 0) n.number = kUnknownCount;
  if (own) CloseHarnwick(d);
  return n.number;
}

// Refreshes ArrayDef, then asks for the count in a second request. The definitions can therefore
// be new even when kUnknownCount comes back, because that second request may fail by itself.
uint32_t Harnwick::GetArrays(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  ArraysReply r;
  std::memset(&r, 0, sizeof r);
  // Preset so that a reply the driver never filled in cannot pass for kOkWord.
  r.R = kUnset;
  if (HarnwickIoControl(descriptor, kReqArrays, &r) != 0 || r.R != kOkWord) return kUnknownCount;
  // The reply lists the arrays of both controllers in one row. The object with AdapterId 1 takes
  // its own from entry 4 on, so indexes into ArrayDef are local, 0 to 3.
  std::memcpy(ArrayDef, &r.ary[AdapterId == 1 ? 4 : 0], sizeof ArrayDef);
  return GetNumOfArray(descriptor);
}

uint32_t Harnwick::GetNumOfController(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(descriptor, kReqNumControllers, &n) != 0) return kUnknownCount;
  return n.number;
}

// Answers from the cache without touching the device, and turns "unknown" into 0 so that callers
// can use the result as a loop bound.
uint32_t Harnwick::GetNumOfController() const {
  if (NumOfController == kUnknownCount || (m_ulFlag & kFlagDeviceMissing)) return 0;
  return NumOfController;
}

// Bounds access to the per-controller records, of which two are handled: a driver count of 3 gives
// 2, an unknown count gives 0. Unlike the cached GetNumOfController, it ignores the device-missing
// mark.
uint32_t Harnwick::KnownControllers() const {
  if (NumOfController == kUnknownCount) return 0;
  return NumOfController > 2 ? 2 : NumOfController;
}

// A controller whose record never came has the four ports of every QS9
// controller: counted as none, the driver channels of the controller after it
// would be taken for its own, and that controller's disks found nowhere.
uint32_t Harnwick::ChannelsOf(uint32_t c) const {
  return c < 2 && m_bControllerRead[c] ? KestrunAdapter[c].NumberChannels : 4;
}

// Turns a channel of this object's controller into the driver's running number by adding the ports
// of the controllers before it. With AdapterId 1 and four ports on the first controller, channel 2
// becomes 6.
uint32_t Harnwick::DriverChannel(uint32_t channel) const {
  for (uint32_t c = 0; c < uint32_t(AdapterId) && c < 2; ++c) channel += ChannelsOf(c);
  return channel;
}

// Returns how many controllers count as present, not how many were read: skipped and unreadable
// ones are included, while one that answers with something other than kControllerOk is not.
uint32_t Harnwick::GetControllers(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  uint32_t count = GetNumOfController(descriptor);
  if (count == kUnknownCount) return kUnknownCount;
  uint32_t complete = 0, answered = 0;
  uint32_t n = count < 2 ? count : 2;
  // Each controller's record is its own: one that cannot be read keeps the
  // record it had (zeros in its place would read as a controller without
  // channels or disks) and, never read, is counted but reads as unread, so
  // that the controller beside it is still served under its own number.
  // This object's own record is asked first; the others only while it has
  // not answered, or once a caller asked for them by number: a dead
  // controller must not cost the refresh of another a time-out, nor make
  // its line silent. A controller before this one whose record was not
  // read places this one's channels with the four ports of every QS9
  // controller.
  ControllerReply r;
  const uint32_t own = uint32_t(AdapterId);
  for (uint32_t k = 0; k < n; ++k) {
    // Puts this object's own number first and shifts the ones before it back by one. With two
    // controllers and own 1 the order is 1, 0; with own 0 it is 0, 1. If own is outside the count,
    // the plain order is used.
    const uint32_t i = k == 0 && own < n ? own : k <= own && own < n ? k - 1 : k;
    if (i != own && answered != 0 && !(m_uAskedRecords & (1u << i))) {
      ++complete;
      continue;
    }
    std::memset(&r, 0, sizeof r);
    r.index = i;
    r.R = kUnset;
    if (HarnwickIoControl(descriptor, kReqController, &r) != 0) {
      ++complete;
      continue;
    }
    ++answered;
    // The record is cached whatever R says; R decides only whether the controller is counted.
    KestrunAdapter[i] = r.ext;
    m_bControllerRead[i] = true;
    if (r.R == kControllerOk) ++complete;
  }
  // Unknown is reported only if nothing answered now and no record was ever read. With an older
  // record still cached, the count stands.
  if (answered == 0 && n != 0 && !m_bControllerRead[0] && !m_bControllerRead[1]) return kUnknownCount;
  return complete;
}

// Replaces the cached disk blocks with the driver's and returns the number of usable ones. It also
// needs the controller count, because that decides how many entries of the reply are taken over.
uint32_t Harnwick::GetDiskBlocks(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  DiskBlocksReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  int rc = HarnwickIoControl(descriptor, kReqDiskBlocks, &r);
  uint32_t n = GetNumOfController(descriptor);
  // The cached blocks are cleared only for a reply that replaces them: a
  // failed read must not make every disk look gone.
  if (rc != 0 || n == kUnknownCount || r.R != kDiskBlocksOk) return kUnknownCount;
  // Clears the flags of all entries first, so that those beyond the blocks copied below do not
  // keep disks from an earlier, larger reply.
  for (auto& b : blkDisk) b.blFlag = 0;
  // Eight blocks per controller, at most 16: one controller gives 8, two give 16. The separate
  // test for n > 2 also catches counts so large that n * 8 wraps around; 0x20000000 * 8 would be
  // 0.
  uint32_t blocks = n * 8 > 16 || n > 2 ? 16 : n * 8;
  for (uint32_t i = 0; i < blocks; ++i) {
    BLOCK& b = r.blk[i];
    // Each object keeps only its own controller's disks.
    if ((b.blFlag & 1) && ((AdapterId == 0 && b.bCh >= 4) || (AdapterId == 1 && b.bCh <= 3))) b.blFlag &= ~1;
    // A block of the other controller is copied too, merely without its presence bit. Each block
    // must keep its position, because the bIndex of an array member is compared with the position
    // in blkDisk.
    blkDisk[i] = b;
  }
  // Counts from the cache just filled. While the device-missing mark is set this gives
  // kUnknownCount, so the mark has to be cleared before the read if the count is to be used.
  return GetNumOfDiskBlock(-1);
}

// With a descriptor it refreshes through GetDiskBlocks, which calls back with -1 to do the
// counting. A block counts when bits 0 and 1 are both set.
uint32_t Harnwick::GetNumOfDiskBlock(int descriptor) {
  if (descriptor != -1) return GetDiskBlocks(descriptor);
  if (m_ulFlag & kFlagDeviceMissing) return kUnknownCount;
  uint32_t n = 0;
  for (auto& b : blkDisk)
    if ((b.blFlag & 3) == 3) ++n;
  return n;
}

uint32_t Harnwick::GetNumOfDiskBlock() const {
  if (NumOfDiskBlock == kUnknownCount || (m_ulFlag & kFlagDeviceMissing)) return 0;
  return NumOfDiskBlock;
}

// Tests the caches named in the bit mask which; a cache is invalid while its count was never
// learnt. A mask of 0 tests only the device-missing mark.
bool Harnwick::CachesValid(unsigned which) const {
  if (m_ulFlag & kFlagDeviceMissing) return false;
  if ((which & kCacheArrays) && NumOfArray == kUnknownCount) return false;
  if ((which & kCacheControllers) && NumOfController == kUnknownCount) return false;
  return !(which & kCacheDisks) || NumOfDiskBlock != kUnknownCount;
}

// A read that fails keeps what the cache held (the next refresh tries again);
// a device that opens again ends a "missing" mark left by a failure at the start.
int Harnwick::UpdateHarnwickInfo() {
  // Copied before the refresh, so that the loop below can tell whether the disks changed. After a
  // failed read both copies are equal and no change is reported.
  std::memcpy(blkDisk2, blkDisk, sizeof blkDisk);
  int d = OpenHarnwick();
  if (d == -1) return 0;
  m_ulFlag &= ~kFlagDeviceMissing;
  uint32_t n = GetDiskBlocks(d);
  if (n != kUnknownCount) NumOfDiskBlock = n;
  int changed = 0;
  // Only the first four bytes of each block are compared, and only disk blocks make the result 1;
  // new array definitions or controller records do not.
  for (int i = 0; i < 16; ++i)
    if (std::memcmp(&blkDisk[i], &blkDisk2[i], 4) != 0) changed = 1;
  n = GetArrays(d);
  if (n != kUnknownCount) NumOfArray = n;
  CheckError();
  n = GetControllers(d);
  if (n != kUnknownCount) NumOfController = n;
  CloseHarnwick(d);
  return changed;
}

// Recomputes m_bError from the caches and stops at the first array or disk that is not in order.
// Entries without the presence bit are passed over.
int Harnwick::CheckError() {
  GetNumOfArray(-1);
  ARRAYINFO ai;
  for (int i = 0; i < 4; ++i) {
    if (!(ArrayDef[i].blFlag & 1)) continue;
    GetArray(i, &ai);
    // The low five bits must be exactly 0x0F. 0x0D fails because bit 1 is clear, 0x1F because bit
    // 4 is set; higher bits are masked off, so 0x2F passes.
    if ((ArrayDef[i].blFlag & 0x1F) != 0x0F) return m_bError = 1;
  }
  uint32_t blocks = KnownControllers() * 8;
  DISKBLOCKINFO di;
  for (uint32_t i = 0; i < blocks && i < 16; ++i) {
    if (!(blkDisk[i].blFlag & 1)) continue;
    GetDiskBlock(int(i), &di);
    // Any flag above the low four bits counts as an error, for example 0x11. A block GetDiskBlock
    // cannot place comes back zeroed and passes.
    if (di.bBlkFlag > 15) return m_bError = 1;
  }
  return m_bError = 0;
}

// Fetches one pending notification and returns 1 if there was one. Type 1 also re-reads
// controllers and disk blocks, each with a second try, and a read that fails twice leaves the
// cached count. If the device does not open, it is marked missing until UpdateHarnwickInfo
// succeeds in opening it.
int Harnwick::GetNotifyData() {
  int d = OpenHarnwick();
  if (d == -1) {
    m_ulFlag |= kFlagDeviceMissing;
    return 0;
  }
  HARNWICKNOTIFICATION n;
  // The zeroed record is what makes a request that delivers nothing read as NotifyType 0, that is,
  // no notification; the request's return code is not looked at.
  std::memset(&n, 0, sizeof n);
  HarnwickIoControl(d, kReqNotification, &n);
  int got = 0;
  if (n.NotifyType != 0) {
    got = 1;
    m_hwNotification = n;
    if (n.NotifyType == 1) {
      uint32_t c = GetControllers(d);
      if (c == kUnknownCount) c = GetControllers(d);
      if (c != kUnknownCount) NumOfController = c;
      c = GetDiskBlocks(d);
      if (c == kUnknownCount) c = GetDiskBlocks(d);
      if (c != kUnknownCount) NumOfDiskBlock = c;
      CheckError();
    }
  }
  CloseHarnwick(d);
  return got;
}

// Returns 1 even if no notification has arrived yet, so the result does not tell whether the
// record is a real one.
int Harnwick::GetLastNotifyData(HARNWICKNOTIFICATION* record) const {
  if (record) *record = m_hwNotification;
  return 1;
}

uint32_t Harnwick::CheckVersion(int descriptor) {
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(descriptor, kReqDriverVersion, &n) != 0) n.number = kUnset;
  if (n.number == kUnset) return m_errno = kErrNoDriver;
  // The major number is in the low 16 bits, the minor in bits 16 to 23. 0x000B0001 is 1.11 and
  // accepted, 0x000A0001 is 1.10 and too old; a major of 2 or more passes with any minor. IsValid
  // prints the same minimum in its message, so change both together.
  uint32_t major_v = n.number & 0xFFFF, minor_v = (n.number >> 16) & 0xFF;
  m_errno = (major_v > 1 || (major_v == 1 && minor_v >= 11)) ? 0 : kErrOldDriver;
  return m_errno;
}

// Returns 1 with both texts filled, 0 if the driver answered without usable texts, and -1 if the
// device or the request failed. In the last two cases the buffers read "UNKNOWN". Either pointer
// may be null.
int Harnwick::GetDriverVersion(char* version, char* timestamp) {
  if (version) std::strcpy(version, "UNKNOWN");
  if (timestamp) std::strcpy(timestamp, "UNKNOWN");
  int d = OpenHarnwick();
  if (d == -1) return -1;
  StrDriverVersion v;
  std::memset(&v, 0, sizeof v);
  int ok = 0;
  const int rc = HarnwickIoControl(d, kReqDriverVersion, &v);
  if (rc != 0) ok = -1;
  if (rc == 0 && v.version_length != 0 && v.timestamp_length != 0 && v.version_length != kUnset) {
    // Lengths are cut to 50 and the zero byte goes after that, so a caller's buffer needs 51
    // bytes: a reported length of 60 puts the terminator at index 50.
    uint32_t vl = v.version_length > 50 ? 50 : v.version_length;
    uint32_t tl = v.timestamp_length > 50 ? 50 : v.timestamp_length;
    // Terminated after the driver's text, so no rest of "UNKNOWN" trails a shorter one.
    if (version) {
      std::memcpy(version, v.version, vl);
      version[vl] = 0;
    }
    if (timestamp) {
      std::memcpy(timestamp, v.timestamp, tl);
      timestamp[tl] = 0;
    }
    ok = 1;
  }
  CloseHarnwick(d);
  return ok;
}

// Returns 0 or the error code, which also stays in m_errno. The text is written only on an error.
// Its buffer must hold more than 200 bytes, since "or later." is appended after the formatted
// message.
uint32_t Harnwick::IsValid(char* text) {
  int d = OpenHarnwick();
  if (d == -1) {
    m_errno = kErrNoDriver;
  } else {
    // The version is checked here too, so that a driver older than the one
    // this library needs is reported instead of being used.
    CheckVersion(d);
  }
  if (text) {
    if (m_errno == kErrOldDriver) {
      std::snprintf(text, 200, TXT(IDS_ERR_VERSION), 1, 11);
      std::strncat(text, "or later.", 32);
    } else if (m_errno == kErrNoDriver) {
      std::snprintf(text, 200, "%s", TXT(IDS_ERR_DRVNOTFOUND));
    }
  }
  if (d != -1) CloseHarnwick(d);
  return m_errno;
}

// ---------------------------------------------------------------- arrays ---

int Harnwick::GetArray(int index, ARRAYINFO* info) const {
  // Cleared before the checks, so a refused index leaves an empty description. An unused array
  // slot is still described and returns 1; callers have to test bit 0 of blFlag, as CheckError
  // does.
  std::memset(info, 0, sizeof *info);
  if ((m_ulFlag & kFlagDeviceMissing) || index < 0 || index > 3) return 0;
  const ARY& a = ArrayDef[index];
  // Packs the usable members to the front. If only slots 0 and 2 have both flag bits set, they
  // become entries 0 and 1 and NumberDisks is 2, so a position here is not the slot in ArrayDef.
  for (int k = 0; k < 8; ++k)
    if ((a.strm[k].blFlag & 3) == 3) info->strm[info->NumberDisks++] = a.strm[k];
  std::memcpy(info->Name, a.Name, sizeof info->Name);
  info->Name[63] = 0;
  info->hStripeBlockSize = a.hStripeBlockSize;
  info->blFlag = a.blFlag;
  info->bWidth = a.bWidth;
  info->bLogicalWidth = a.bLogicalWidth;
  // Cylinders and heads are stored one below their count, sectors per track are not: hCyl 1023
  // gives 1024 cylinders.
  info->NumberOfCylinders = uint16_t(a.hCyl + 1);
  info->NumberOfHeads = uint16_t(a.bHd + 1);
  info->SectorsPerTrack = a.bSctr;
  info->ulSize = a.wSize;
  // 0 needs bits 1 to 3 all set: 0x0F gives 0, 0x0B gives 1.
  info->Status = (a.blFlag & 0x0E) != 0x0E ? 1 : 0;
  switch (a.blRAID) {
    case 0: info->RAID = 0; break;
    // Code 1 covers two levels, told apart by width: two or three disks give 1, four or more give
    // 2. Codes not listed here come out as -1.
    case 1: info->RAID = a.bWidth / 2 < 2 ? 1 : 2; break;
    case 2: info->RAID = 4; break;
    case 4: info->RAID = 5; break;
    case 8: info->RAID = 3; break;
    case 16: info->RAID = 6; break;
    default: info->RAID = -1; break;
  }
  return 1;
}

// Writes the local indexes of the arrays in use, in ascending order, and returns how many. The
// caller's buffer needs room for four.
int Harnwick::GetArrayId(int* ids) const {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (ArrayDef[i].blFlag & 1) ids[n++] = i;
  return n;
}

// Polls the driver and merges the answer into m_as. Returns 2 if a status changed, 1 if only the
// progress of a running activity moved, and 0 if nothing did or the poll failed. The argument is
// not used.
int Harnwick::UpdateArrayStatus(int) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  ArrayStatusReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  int rc = HarnwickIoControl(d, kReqArrayStatus, &r);
  CloseHarnwick(d);
  if (rc != 0) return 0;  // nothing learnt; keep what is cached
  m_bHaveStatus = true;
  int result = 0;
  const ARRAYSTATUS* src = &r.as[AdapterId == 1 ? 4 : 0];
  for (int i = 0; i < 4; ++i) {
    if (std::memcmp(&src[i], &m_as[i], sizeof(ARRAYSTATUS)) == 0) continue;
    if (src[i].status != m_as[i].status) result = 2;
    m_as[i].status = src[i].status;
    m_as[i].runion.percentage = src[i].runion.percentage;
    int st = src[i].status;
    // These values are treated as a running activity; 2, 3 and 4 are the ones the rebuild,
    // integrity check and expansion methods set themselves.
    if (st == 1 || st == 2 || st == 3 || st == 4 || st == 8) {
      m_iMaintArray = i;
      m_iMaintActivity = st;
      // An unchanged percentage is not reported again: 40 after 40 adds nothing, 41 after 40 gives
      // at least 1. A percentage of 0 is let through each time, so the start of an activity is not
      // lost.
      if (src[i].runion.percentage == m_percentage && m_percentage != 0) continue;
      m_percentage = src[i].runion.percentage;
      if (result < 1) result = 1;
      continue;
    }
    // The array that was being followed has left its activity. Forgetting it here makes its end
    // show up as one change of state.
    if (i == m_iMaintArray && m_iMaintActivity != 0) {
      m_iMaintArray = -1;
      m_iMaintActivity = 0;
      result = 2;
    }
    m_as[i] = src[i];
  }
  return result;
}

// Reads the cache filled by UpdateArrayStatus. A bad index gives 255 and leaves the caller's
// record untouched.
int Harnwick::GetArrayStatus(int index, ARRAYSTATUS* status) const {
  if (index < 0 || index > 3) return 255;
  if (status) *status = m_as[index];
  return m_as[index].status;
}

// Returns 1 on success, 255 if the device does not open, and 0 for a bad index or a refused
// request.
int Harnwick::RenameArray(int index, const char* name) {
  if (index < 0 || index > 3) return 0;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  RenameArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  // The driver numbers arrays across controllers, four to each: index 2 of the second object is 6.
  // The other array requests use the same sum.
  r.f.aryid = uint32_t(AdapterId * 4 + index);
  // At most 63 characters go into the zeroed field, so the name stays terminated. A null name is
  // sent as an empty one.
  if (name) std::strncpy(reinterpret_cast<char*>(r.f.aryname), name, 63);
  int rc = HarnwickIoControl(d, kReqRenameArray, &r);
  CloseHarnwick(d);
  // A transport failure leaves R at its preset; only a served request counts.
  if (rc == 0 && r.R != 0) {
    std::memcpy(ArrayDef[index].Name, r.f.aryname, 64);
    return 1;
  }
  return 0;
}

// Failures are dropped silently, so callers cannot tell whether the kernel took the line.
void Harnwick::WriteScsiLine(const char* line) {
  int fd = hwio::open(kScsiTable, O_WRONLY);
  if (fd < 0) return;
  hwio::write(fd, line, std::strlen(line) + 1);  // the terminating zero byte goes too
  hwio::close(fd);
}

// Returns kErrNoDevice if the device does not open, 0 if the request fails or is not confirmed,
// and otherwise the driver's dwStatus. A nonzero status also has the new array attached as a SCSI
// device.
uint32_t Harnwick::CreateArray(const char* name, uint32_t mode, const uint8_t* diskids, int count, int stripe) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  CreateArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.f.blRAID = mode;
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  r.f.nDisk = uint8_t(count);
  // Local disk numbers become driver numbers, eight to a controller: disk 3 of the second object
  // is sent as 11.
  for (int i = 0; i < count; ++i) r.f.DiskID[i] = uint8_t(AdapterId * 8 + (diskids ? diskids[i] : 0));
  r.f.nStripeBlockSize = uint8_t(stripe & 0xFF);
  if (name) std::strncpy(r.f.Arrayname, name, 31);
  r.f.dwStatus = -1;
  uint32_t result = 0;
  if (HarnwickIoControl(d, kReqCreateArray, &r) == 0 && r.R == kOkWord) {
    result = uint32_t(r.f.dwStatus);
    if (result != 0) {
      char line[48];
      // The SCSI id is taken from blRAID as it stands after the request, the field that carried
      // mode on the way in. The line must therefore be built after the call and not from mode.
      std::snprintf(line, sizeof line, "scsi add-single-device 0 0 %u 0", unsigned(r.f.blRAID & 0xFF));
      WriteScsiLine(line);
    }
  }
  CloseHarnwick(d);
  return result;
}

uint32_t Harnwick::DeleteArray(int index) {
  if (index < 0 || index > 3) return 0;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  DeleteArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.f.bPhysIndex = uint32_t(AdapterId * 4 + index);
  r.f.dwStatus = -1;
  uint32_t result = 0;
  if (HarnwickIoControl(d, kReqDeleteArray, &r) == 0 && r.R == kOkWord) {
    result = uint32_t(r.f.dwStatus);
    if (result != 0) {
      char line[48];
      // Here the id is the driver's array number: index 2 of the second object gives "0 0 6 0".
      // The line is written only after the driver has confirmed the deletion.
      std::snprintf(line, sizeof line, "scsi remove-single-device 0 0 %d 0", AdapterId * 4 + index);
      WriteScsiLine(line);
      // Gone from the cache too: a refresh that fails after the deletion
      // must not show the array as it was.
      std::memset(&ArrayDef[index], 0, sizeof ArrayDef[index]);
      std::memset(&m_as[index], 0, sizeof m_as[index]);
    }
  }
  CloseHarnwick(d);
  return result;
}

uint32_t Harnwick::CheckIntegrity(int index, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  // Tested on the driver's raw codes, not on the levels GetArray reports; for it these two are 0
  // and 6. RebuildArray refuses the same two.
  if (ArrayDef[index].blRAID == 0 || ArrayDef[index].blRAID == 16) return kErrSyncInvalid;
  // The flag reaches the worker through m_ulFlag and not through the frame, so it has to be stored
  // before the call below.
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.verify.ulArrayIndex = uint32_t(AdapterId * 4 + index);
  // An ordinary call in spite of the name: the caller waits here until the driver's request
  // returns.
  return HarnwickCheckIntegrityThread(&f);
}

uint32_t Harnwick::HarnwickCheckIntegrityThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  // Back to the local index, for m_as. The check that follows protects that array against a frame
  // carrying a number of another controller.
  int local = int(f->verify.ulArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  // Set before the request, so that GetArrayStatus shows the check as running while the request is
  // still being served.
  m_as[local].status = 3;
  m_as[local].runion.percentage = -1;
  m_percentage = 0;
  IOCTL_HARNWICK_CHECKINTEGRITY_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.bID = uint16_t(f->verify.ulArrayIndex);
  c.ulFlag = m_ulFlag;
  int rc = HarnwickIoControl(d, kReqCheckIntegrity, &c);
  CloseHarnwick(d);
  // Each utility clears bit 30 and one bit of its own: 28 here, 29 for a rebuild, 27 for an
  // expansion. RebuildArray refuses to start while bit 30 is set.
  m_ulFlag &= ~((1u << 30) | (1u << 28));
  // No longer the running value: the next real status UpdateArrayStatus gets differs from -1 and
  // is reported as a change.
  m_as[local].status = -1;
  return rc == 0 && c.Status == 1 ? 1 : 0;
}

uint32_t Harnwick::RebuildArray(int index, int diskinarray, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (ArrayDef[index].blRAID == 0 || ArrayDef[index].blRAID == 16) return kErrRebuildInvalid;
  if (m_ulFlag & (1u << 30)) return kErrUtilityRunning;  // an earlier utility never finished
  // Must stay below the test of bit 30, because it overwrites the word that test reads.
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.rebuild.usArrayIndex = uint16_t(AdapterId * 4 + index);
  f.rebuild.usDiskInArray = uint16_t(diskinarray);
  return HarnwickRebuildThread(&f);
}

// Returns the driver's own Status, or 0 if the request itself failed; HarnwickExpanConvThread
// reports that failure as kErrTransport instead.
uint32_t Harnwick::HarnwickRebuildThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  int local = int(f->rebuild.usArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  m_as[local].status = 2;
  m_as[local].runion.percentage = -1;
  // Forgets the progress of an earlier activity, so that UpdateArrayStatus does not take the first
  // equal percentage for an unchanged one.
  m_percentage = 0;
  IOCTL_HARNWICK_REBUILD_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.bID = f->rebuild.usArrayIndex;
  c.ulFlag = m_ulFlag;
  c.RebuildDisk = f->rebuild.usDiskInArray;
  int rc = HarnwickIoControl(d, kReqRebuild, &c);
  m_percentage = 0;
  CloseHarnwick(d);
  m_ulFlag &= ~((1u << 30) | (1u << 29));
  m_as[local].status = -1;
  if (rc != 0) return 0;
  return c.Status;
}

// Takes only the disks to be added; the present width comes from the cached definition, so
// ArrayDef should be current. Counts outside 0 to 8 are clamped.
uint32_t Harnwick::ExpanConv(int index, uint32_t newkind, const int* diskids, int count, int stripe, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.expanconv.usArrayIndex = uint16_t(AdapterId * 4 + index);
  f.expanconv.usNewRAID = uint16_t(newkind & 0xFFFF);
  f.expanconv.usNewnumDisk = uint16_t(count);
  f.expanconv.usOldnumDisk = ArrayDef[index].bWidth;
  for (int i = 0; i < count; ++i) f.expanconv.usNewDiskIds[i] = uint16_t(AdapterId * 8 + (diskids ? diskids[i] : 0));
  f.expanconv.usStripeSize = uint16_t(stripe);
  return HarnwickExpanConvThread(&f);
}

uint32_t Harnwick::HarnwickExpanConvThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  int local = int(f->expanconv.usArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  IOCTL_HARNWICK_EXPANCONV_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.nPhysIndex = f->expanconv.usArrayIndex;
  c.ulFlag = m_ulFlag;
  c.nNewRAID = f->expanconv.usNewRAID;
  // The driver gets the total after the expansion, but only the ids of the added disks: a
  // three-disk array given two more sends 5 and a list of two.
  c.nNewDisk = uint16_t(f->expanconv.usOldnumDisk + f->expanconv.usNewnumDisk);
  for (int i = 0; i < 8 && i < f->expanconv.usNewnumDisk; ++i) c.nNewDiskIDs[i] = f->expanconv.usNewDiskIds[i];
  c.nStripeBlockSize = f->expanconv.usStripeSize;
  m_as[local].status = 4;
  m_as[local].runion.percentage = -1;
  m_percentage = 0;
  int rc = HarnwickIoControl(d, kReqExpanConv, &c);
  m_percentage = 0;
  CloseHarnwick(d);
  m_ulFlag &= ~((1u << 30) | (1u << 27));
  m_as[local].status = -1;
  if (rc != 0) return kErrTransport;
  return c.Status;
}

// ----------------------------------------------------------------- disks ---

int Harnwick::SwapEndianStr(char* text, int length) {
  // ATA identify texts keep two characters in each 16-bit word, in swapped order: "BADC" becomes
  // "ABCD". The last character of an odd length stays where it is.
  for (int i = 0; i + 1 < length; i += 2) {
    char t = text[i];
    text[i] = text[i + 1];
    text[i + 1] = t;
  }
  return 1;
}

// Describes the disk at a channel and position of one controller; the adapter value 0xFFFFFFFF
// stands for this object's own. It joins the identify data with the driver's block and the array
// membership. Without a matching block it returns 0, although the name, firmware and serial number
// are already filled in.
int Harnwick::GetDiskBlock(int channel, int position, DISKBLOCKINFO* info, uint32_t adapter) {
  std::memset(info, 0, sizeof *info);
  if (adapter == 0xFFFFFFFF) adapter = uint32_t(AdapterId);
  if ((m_ulFlag & kFlagDeviceMissing) || NumOfController == kUnknownCount) return 0;
  if (adapter >= KnownControllers() || channel < 0 || channel > 3 || position < 0 || position > 1) return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[adapter];
  // Two positions per channel: channel 2, position 1 is entry 5.
  const IDENTIFY_DATA2& id = ext.IdentifyData[channel * 2 + position];
  const char* raw = reinterpret_cast<const char*>(id.w);
  std::memcpy(info->Name, raw + IDENTIFY_DATA2::kModel * 2, 40);
  std::memcpy(info->FirmwareVersion, raw + IDENTIFY_DATA2::kFwRev * 2, 8);
  std::memcpy(info->SerialNumber, raw + IDENTIFY_DATA2::kSerial * 2, 20);
  SwapEndianStr(info->Name, 40);
  SwapEndianStr(info->FirmwareVersion, 8);
  SwapEndianStr(info->SerialNumber, 20);
  for (int i = 39; i >= 0 && (info->Name[i] == ' ' || info->Name[i] == 0); --i) info->Name[i] = 0;

  // Blocks carry the driver's running channel number, so the ports of the controllers before this
  // one are added before the search.
  uint32_t drvch = uint32_t(channel);
  for (uint32_t c = 0; c < adapter; ++c) drvch += ChannelsOf(c);
  int found = -1;
  for (int i = 0; i < 16; ++i) {
    const BLOCK& b = blkDisk[i];
    if ((b.blFlag & 1) && b.bCh == drvch && int(b.bID & 1) == position) {
      found = i;
      break;
    }
  }
  if (found < 0) return 0;
  const BLOCK& b = blkDisk[found];
  // 4 means "in no array", one past the last valid index; it also keeps the outer loop going until
  // a member matches.
  info->bArray = 4;
  for (int j = 0; j < 4 && info->bArray == 4; ++j)
    for (int k = 0; k < 8; ++k) {
      const STRM& s = ArrayDef[j].strm[k];
      if (s.blFlag == 0 || s.bIndex != found) continue;
      // A member entry without its presence bit still counts if the disk itself is not fully
      // usable, so a failed disk can still be shown with its array.
      if (!((s.blFlag & 1) || (b.blFlag & 3) < 3)) continue;
      info->bArray = uint8_t(j);
      info->bStrmFlag = s.blFlag;
      break;
    }
  info->bBlkFlag = b.blFlag;
  // Later lines override earlier ones, so the order matters. Low bits 7 give 2, low bits 3 first
  // give 2 and then 4, and low bits 1 or 5 give 3.
  info->Status = 3;
  if ((b.blFlag & 3) == 3) info->Status = 2;
  if ((b.blFlag & 3) == 1) info->Status = 3;
  if ((b.blFlag & 7) == 3) info->Status = 4;

  uint32_t cyls = id.w[IDENTIFY_DATA2::kCyls], heads = id.w[IDENTIFY_DATA2::kHeads],
           sectors = id.w[IDENTIFY_DATA2::kSectors];
  // Large ATA disks report a fixed 16383 cylinders, so from there on the count is derived from the
  // sector capacity. 156301488 sectors with 16 heads and 63 sectors per track give 155061
  // cylinders.
  if (cyls > 16382) {
    uint32_t lba;
    if ((id.w[IDENTIFY_DATA2::kCmdSupport2] & 0x4400) == 0x4400)
      lba = id.w[IDENTIFY_DATA2::kMax48Lba] | uint32_t(id.w[IDENTIFY_DATA2::kMax48Lba + 1]) << 16;
    else
      lba = id.w[IDENTIFY_DATA2::kLbaCapacity] | uint32_t(id.w[IDENTIFY_DATA2::kLbaCapacity + 1]) << 16;
    // A disk that reports no heads or sectors has no geometry to derive.
    cyls = heads && sectors ? lba / heads / sectors : 0;
  }
  info->NumberOfCylinders = cyls;
  info->NumberOfHeads = uint16_t(heads);
  info->SectorsPerTrack = uint16_t(sectors);
  // Counted in sectors. For a derived geometry this is the capacity rounded down to whole
  // cylinders.
  info->wSize = uint32_t(sectors * heads * cyls);
  uint16_t w63 = id.w[IDENTIFY_DATA2::kDmaMword], w88 = id.w[IDENTIFY_DATA2::kDmaUltra];
  info->DmaCycleTimingMode = (w63 & 0x400) ? 2 : (w63 & 0x200) ? 1 : 0;
  info->UDMAMode = 0;
  // The high byte of this word marks the selected Ultra DMA mode, searched from the top: bit 13
  // gives 5, bit 9 gives 1. Mode 0 and no mode selected both read as 0.
  for (int bit = 13; bit >= 9; --bit)
    if (w88 & (1u << bit)) {
      info->UDMAMode = uint16_t(bit - 8);
      break;
    }
  info->Capabilities = uint16_t(id.w[IDENTIFY_DATA2::kCapability] >> 8);
  info->ValidBit = id.w[IDENTIFY_DATA2::kFieldValid];
  info->bAdapter = uint8_t(adapter);
  info->bCh = uint8_t(channel);
  info->bID = uint8_t(position);
  return 1;
}

// Looks a disk up by its position in blkDisk and hands over to the channel and position form. An
// absent block, or a channel beyond the known controllers, gives 0 and an empty description.
int Harnwick::GetDiskBlock(int index, DISKBLOCKINFO* info) {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || index < 0 || index >= 16 || !(blkDisk[index].blFlag & 1)) return 0;
  uint32_t rest = blkDisk[index].bCh;
  uint32_t n = KnownControllers();
  uint32_t c = 0;
  // Undoes the driver's running channel number by taking off each controller's ports: with four
  // ports on the first, channel 6 leaves 2 on controller 1.
  while (c < n && ChannelsOf(c) <= rest) {
    rest -= ChannelsOf(c);
    ++c;
  }
  if (c >= n) return 0;
  return GetDiskBlock(int(rest), blkDisk[index].bID & 1, info, c);
}

// The member number counts in the packed list GetArray builds, not in the slots of ArrayDef.
int Harnwick::GetDiskBlock(int array, int member, DISKBLOCKINFO* info) {
  std::memset(info, 0, sizeof *info);
  if ((m_ulFlag & kFlagDeviceMissing) || array < 0 || array > 3 || member < 0 || member > 7) return 0;
  ARRAYINFO ai;
  GetArray(array, &ai);
  const STRM& s = ai.strm[member];
  if ((s.blFlag & 0xD8) || uint32_t(member) >= ai.NumberDisks) {
    GetDiskBlock(int(s.bIndex), info);
    info->Status = 3;
    std::memset(info->Name, 0, sizeof info->Name);
    std::memcpy(info->Name, "???", 3);
    return 0;
  }
  return GetDiskBlock(int(s.bIndex), info);
}

// The returned text belongs to the object and is overwritten by its next call. A bad index gives
// an empty text, never null.
const char* Harnwick::GetDiskBlockString(int index) {
  // The object's own: the two objects are called side by side.
  char* const text = m_DiskText;
  text[0] = 0;
  if (index < 0 || index >= 16) return text;
  DISKBLOCKINFO info;
  GetDiskBlock(index, &info);
  // The precision stops at the 40 bytes a model name can fill without leaving room for a
  // terminator. Channels are shown counted from 1.
  std::snprintf(text, sizeof m_DiskText, "%.40s (%s %d, %s)", info.Name, "", info.bCh + 1, "");
  return text;
}

// ------------------------------------------------ channels and controllers ---

int Harnwick::GetChannel(int channel, CHANNELINFO* info) const {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || uint32_t(AdapterId) >= KnownControllers() || channel < 0 || channel > 3 ||
      (m_ulFlag & kFlagDeviceMissing))
    return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[AdapterId];
  std::snprintf(info->Name, sizeof info->Name, "%s %ld", "", long(channel + 1));
  // Each channel has two entries in DevicePresent: channel 1 uses entries 2 and 3.
  info->NumberDisks = (ext.DevicePresent[channel * 2] ? 1 : 0) + (ext.DevicePresent[channel * 2 + 1] ? 1 : 0);
  info->Status = info->NumberDisks ? 1 : 5;
  // The record carries addresses for the first two channels only.
  if (channel < 2) {
    info->BaseIoAddress1 = ext.BaseIoAddress1[channel];
    info->BaseIoAddress2 = ext.BaseIoAddress2[channel];
  }
  info->LogicalChannelNumber = uint32_t(channel);
  return 1;
}

// Describes any known controller, not just this object's own, from the cached record. A controller
// that was never read still returns 1, with whatever its record holds.
int Harnwick::GetController(int index, CONTROLLERINFO* info) const {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || index < 0 || uint32_t(index) >= KnownControllers()) return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[index];
  std::snprintf(info->Name, sizeof info->Name, TXT(IDS_CONTROLERNAME), index + 1);
  info->NumberChannels = ext.NumberChannels;
  info->BusMasterBase = ext.BusMasterBase;
  info->IRQ = ext.InterruptLine;
  info->SlotNumber = ext.lSlotNum;
  info->BIOSMemStart = ext.ExpansionROM;
  info->Status = 0;
  info->BIOSMemRange = 65535;
  return 1;
}

// The return value is 0 in every case; the outcome is in the two pointers, each of which may be
// null.
int Harnwick::GetDiskSmartStatus(int channel, int position, int* state, bool* failed) {
  if (state) *state = 0;
  if (failed) *failed = true;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  DiskByteRequest r{kUnset, uint8_t(AdapterId & 0xFF), uint8_t(channel), uint8_t(position), 255};
  int rc = HarnwickIoControl(d, kReqSmartState, &r);
  // 255 is the value sent in, so finding it again means the driver supplied no state, and the
  // caller's state stays 0.
  if (rc == 0 && r.value != 255 && state) *state = r.value;
  if (failed) *failed = rc != 0;
  CloseHarnwick(d);
  return 0;
}

// The result alone cannot show an error, since 255 stands for failure but is not excluded as a
// size; callers need failed for that.
uint32_t Harnwick::GetDimmSize(uint32_t adapter, bool* failed) {
  if (failed) *failed = true;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StrDriverVersion v;
  std::memset(&v, 0, sizeof v);
  // The request reuses the version structure: the controller number goes in through
  // version_length, and the size comes back at byte 56.
  v.version_length = adapter;
  int rc = HarnwickIoControl(d, kReqDimmSize, &v);
  CloseHarnwick(d);
  if (rc != 0) return 255;
  if (failed) *failed = false;
  uint32_t size;
  std::memcpy(&size, reinterpret_cast<const char*>(&v) + 56, 4);
  return size;
}

// Returns 1 once the device could be opened, whether or not the request succeeded; 0 means only
// that it did not open.
int Harnwick::ZOTIdentifyDrive(uint8_t channel, uint8_t command) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  // The driver numbers channels across the controllers: without this
  // controller's offset the request would reach the first controller's port.
  IdentifyDriveRequest r{uint8_t(DriverChannel(channel)), command};
  HarnwickIoControl(d, kReqIdentifyDrive, &r);
  CloseHarnwick(d);
  return 1;
}
}  // namespace qs9
