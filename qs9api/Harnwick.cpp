// The QS9 driver class: node check, nested open/close, request transport,
// caches of arrays, controllers and disk blocks, version checks, and the
// array and disk operations built on those caches.
#include "Harnwick.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "hwio/hwio.h"

namespace qs9 {
namespace {

const char kDevicePath[] = "/dev/zvkdev";
const char kProcDevices[] = "/proc/devices";
const char kScsiTable[] = "/proc/scsi/scsi";
const char kDriverName[] = "zvk_st";

// The leading decimal number of a /proc/devices line, whatever its width
// ("%3u" pads short numbers with blanks); -1 when there is none.
int LeadingMajor(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  long v = 0;
  size_t digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 9; ++i, ++digits) v = v * 10 + (line[i] - '0');
  if (digits == 0 || (i < line.size() && line[i] >= '0' && line[i] <= '9')) return -1;
  return int(v);
}

}  // namespace

Harnwick::Harnwick(int adapterid) : AdapterId(adapterid), m_hDevice(-1), m_hCount(0) {
  std::memset(&m_hwNotification, 0, sizeof m_hwNotification);
  m_percentage = 0;
  Initialize();
}

Harnwick::~Harnwick() { ExitInstance(); }

int Harnwick::ExitInstance() { return StopUtility(); }
int Harnwick::StopUtility() { return 1; }

int Harnwick::AscToInt(const char* text, int length) {
  if (!text) return -1;
  if (length < 0) length = int(std::strlen(text));
  int v = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Finds the driver's major number and keeps the node right; -1 when the driver
// is not there (the node is then left alone).
int Harnwick::CheckNode() {
  if (AdapterId != 0 && AdapterId != 1) return -1;
  std::string text;
  if (!hwio::read_text_file(kProcDevices, text)) return -1;
  int major_no = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t at = line.find(kDriverName);
    if (at == std::string::npos) continue;
    major_no = LeadingMajor(line.substr(0, at));
    break;
  }
  if (major_no < 0 || major_no > 0xFFF) return -1;
  struct stat st;
  bool ok = hwio::stat(kDevicePath, &st) == 0 && S_ISCHR(st.st_mode) && int(major(st.st_rdev)) == major_no;
  if (!ok) {
    hwio::unlink(kDevicePath);
    hwio::mknod(kDevicePath, S_IFCHR | 0644, makedev(unsigned(major_no), unsigned(AdapterId)));
  }
  return major_no;
}

int Harnwick::OpenHarnwick() {
  if (CheckNode() < 0) return -1;
  if (m_hDevice != -1) {
    ++m_hCount;
    return m_hDevice;
  }
  m_hCount = 0;
  m_hDevice = hwio::open(kDevicePath, O_RDWR);
  if (m_hDevice < 0) m_hDevice = -1;
  return m_hDevice;
}

int Harnwick::HarnwickIoControl(int descriptor, unsigned long request, void* buffer) {
  if (descriptor == -1) return -1;
  return hwio::ioctl(descriptor, request, buffer);
}

int Harnwick::CloseHarnwick(int descriptor) {
  if (m_hCount < 1) {
    m_hDevice = -1;
    return hwio::close(descriptor);
  }
  --m_hCount;
  return 1;
}

int Harnwick::Initialize() {
  m_ulFlag = 0;
  m_errno = 0;
  std::memset(ArrayDef, 0, sizeof ArrayDef);
  std::memset(KestrunAdapter, 0, sizeof KestrunAdapter);
  std::memset(blkDisk, 0, sizeof blkDisk);
  std::memset(blkDisk2, 0, sizeof blkDisk2);
  std::memset(m_as, 0, sizeof m_as);
  NumOfArray = NumOfController = NumOfDiskBlock = kUnknownCount;
  m_iMaintArray = -1;
  m_iMaintActivity = 0;
  m_bError = 0;
  int d = OpenHarnwick();
  if (d == -1) {
    m_ulFlag |= kFlagDeviceMissing;
    return 0;
  }
  NumOfArray = GetArrays(d);
  if (NumOfArray == kUnknownCount) NumOfArray = GetArrays(d);
  NumOfController = GetControllers(d);
  if (NumOfController == kUnknownCount) NumOfController = GetControllers(d);
  NumOfDiskBlock = GetDiskBlocks(d);
  if (NumOfDiskBlock == kUnknownCount) NumOfDiskBlock = GetDiskBlocks(d);
  CloseHarnwick(d);
  CheckError();
  return 1;
}

uint32_t Harnwick::GetNumOfArray(int descriptor) {
  bool own = descriptor == -1;
  int d = own ? OpenHarnwick() : descriptor;
  if (d == -1) return kUnknownCount;
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(d, kReqNumArrays, &n) != 0) n.number = kUnknownCount;
  if (own) CloseHarnwick(d);
  return n.number;
}

uint32_t Harnwick::GetArrays(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  ArraysReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  if (HarnwickIoControl(descriptor, kReqArrays, &r) != 0 || r.R != kOkWord) return kUnknownCount;
  std::memcpy(ArrayDef, &r.ary[AdapterId == 1 ? 4 : 0], sizeof ArrayDef);
  return GetNumOfArray(descriptor);
}

uint32_t Harnwick::GetNumOfController(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(descriptor, kReqNumControllers, &n) != 0) return kUnknownCount;
  return n.number;
}

uint32_t Harnwick::GetNumOfController() const {
  if (NumOfController == kUnknownCount || (m_ulFlag & kFlagDeviceMissing)) return 0;
  return NumOfController;
}

uint32_t Harnwick::KnownControllers() const {
  if (NumOfController == kUnknownCount) return 0;
  return NumOfController > 2 ? 2 : NumOfController;
}

uint32_t Harnwick::GetControllers(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  uint32_t count = GetNumOfController(descriptor);
  if (count == kUnknownCount) return kUnknownCount;
  uint32_t complete = 0;
  ControllerReply r;
  for (uint32_t i = 0; i < count && i < 2; ++i) {
    std::memset(&r, 0, sizeof r);
    r.index = i;
    r.R = kUnset;
    HarnwickIoControl(descriptor, kReqController, &r);
    KestrunAdapter[i] = r.ext;
    if (r.R == kControllerOk) ++complete;
  }
  return complete;
}

uint32_t Harnwick::GetDiskBlocks(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  DiskBlocksReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  HarnwickIoControl(descriptor, kReqDiskBlocks, &r);
  for (auto& b : blkDisk) b.blFlag = 0;
  uint32_t n = GetNumOfController(descriptor);
  if (n == kUnknownCount || r.R != kDiskBlocksOk) return kUnknownCount;
  uint32_t blocks = n * 8 > 16 || n > 2 ? 16 : n * 8;
  for (uint32_t i = 0; i < blocks; ++i) {
    BLOCK& b = r.blk[i];
    // Each object keeps only its own controller's disks.
    if ((b.blFlag & 1) && ((AdapterId == 0 && b.bCh >= 4) || (AdapterId == 1 && b.bCh <= 3))) b.blFlag &= ~1;
    blkDisk[i] = b;
  }
  return GetNumOfDiskBlock(-1);
}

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

int Harnwick::UpdateHarnwickInfo() {
  std::memcpy(blkDisk2, blkDisk, sizeof blkDisk);
  int d = OpenHarnwick();
  if (d == -1) return 0;
  NumOfDiskBlock = GetDiskBlocks(d);
  int changed = 0;
  for (int i = 0; i < 16; ++i)
    if (std::memcmp(&blkDisk[i], &blkDisk2[i], 4) != 0) changed = 1;
  NumOfArray = GetArrays(d);
  CheckError();
  NumOfController = GetControllers(d);
  CloseHarnwick(d);
  return changed;
}

int Harnwick::CheckError() {
  GetNumOfArray(-1);
  ARRAYINFO ai;
  for (int i = 0; i < 4; ++i) {
    if (!(ArrayDef[i].blFlag & 1)) continue;
    GetArray(i, &ai);
    if ((ArrayDef[i].blFlag & 0x1F) != 0x0F) return m_bError = 1;
  }
  uint32_t blocks = KnownControllers() * 8;
  DISKBLOCKINFO di;
  for (uint32_t i = 0; i < blocks && i < 16; ++i) {
    if (!(blkDisk[i].blFlag & 1)) continue;
    GetDiskBlock(int(i), &di);
    if (di.bBlkFlag > 15) return m_bError = 1;
  }
  return m_bError = 0;
}

int Harnwick::GetNotifyData() {
  int d = OpenHarnwick();
  if (d == -1) {
    m_ulFlag |= kFlagDeviceMissing;
    return 0;
  }
  HARNWICKNOTIFICATION n;
  std::memset(&n, 0, sizeof n);
  HarnwickIoControl(d, kReqNotification, &n);
  int got = 0;
  if (n.NotifyType != 0) {
    got = 1;
    m_hwNotification = n;
    if (n.NotifyType == 1) {
      NumOfController = GetControllers(d);
      if (NumOfController == kUnknownCount) NumOfController = GetControllers(d);
      NumOfDiskBlock = GetDiskBlocks(d);
      if (NumOfDiskBlock == kUnknownCount) NumOfDiskBlock = GetDiskBlocks(d);
      CheckError();
    }
  }
  CloseHarnwick(d);
  return got;
}

int Harnwick::GetLastNotifyData(HARNWICKNOTIFICATION* record) const {
  if (record) *record = m_hwNotification;
  return 1;
}

uint32_t Harnwick::CheckVersion(int descriptor) {
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(descriptor, kReqDriverVersion, &n) != 0) n.number = kUnset;
  if (n.number == kUnset) return m_errno = kErrNoDriver;
  uint32_t major_v = n.number & 0xFFFF, minor_v = (n.number >> 16) & 0xFF;
  m_errno = (major_v > 1 || (major_v == 1 && minor_v >= 11)) ? 0 : kErrOldDriver;
  return m_errno;
}

int Harnwick::GetDriverVersion(char* version, char* timestamp) {
  if (version) std::strcpy(version, "UNKNOWN");
  if (timestamp) std::strcpy(timestamp, "UNKNOWN");
  int d = OpenHarnwick();
  if (d == -1) return 0;
  StrDriverVersion v;
  std::memset(&v, 0, sizeof v);
  int ok = 0;
  if (HarnwickIoControl(d, kReqDriverVersion, &v) == 0 && v.version_length != 0 && v.timestamp_length != 0 &&
      v.version_length != kUnset) {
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
    if (m_errno == kErrOldDriver)
      std::sprintf(text, "This version of HwCheck utility require driver version %i.%i or later.", 1, 11);
    else if (m_errno == kErrNoDriver)
      std::strcpy(text, "Harnwick controller or driver not found.");
  }
  if (d != -1) CloseHarnwick(d);
  return m_errno;
}

// ---------------------------------------------------------------- arrays ---

int Harnwick::GetArray(int index, ARRAYINFO* info) const {
  std::memset(info, 0, sizeof *info);
  if ((m_ulFlag & kFlagDeviceMissing) || index < 0 || index > 3) return 0;
  const ARY& a = ArrayDef[index];
  for (int k = 0; k < 8; ++k)
    if ((a.strm[k].blFlag & 3) == 3) info->strm[info->NumberDisks++] = a.strm[k];
  std::memcpy(info->Name, a.Name, sizeof info->Name);
  info->Name[63] = 0;
  info->hStripeBlockSize = a.hStripeBlockSize;
  info->blFlag = a.blFlag;
  info->bWidth = a.bWidth;
  info->bLogicalWidth = a.bLogicalWidth;
  info->NumberOfCylinders = uint16_t(a.hCyl + 1);
  info->NumberOfHeads = uint16_t(a.bHd + 1);
  info->SectorsPerTrack = a.bSctr;
  info->ulSize = a.wSize;
  info->Status = (a.blFlag & 0x0E) != 0x0E ? 1 : 0;
  switch (a.blRAID) {
    case 0: info->RAID = 0; break;
    case 1: info->RAID = a.bWidth / 2 < 2 ? 1 : 2; break;
    case 2: info->RAID = 4; break;
    case 4: info->RAID = 5; break;
    case 8: info->RAID = 3; break;
    case 16: info->RAID = 6; break;
    default: info->RAID = -1; break;
  }
  return 1;
}

int Harnwick::GetArrayId(int* ids) const {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (ArrayDef[i].blFlag & 1) ids[n++] = i;
  return n;
}

int Harnwick::UpdateArrayStatus(int) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  ArrayStatusReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  int rc = HarnwickIoControl(d, kReqArrayStatus, &r);
  CloseHarnwick(d);
  if (rc != 0) return 0;  // nothing learnt; keep what is cached
  int result = 0;
  const ARRAYSTATUS* src = &r.as[AdapterId == 1 ? 4 : 0];
  for (int i = 0; i < 4; ++i) {
    if (std::memcmp(&src[i], &m_as[i], sizeof(ARRAYSTATUS)) == 0) continue;
    if (src[i].status != m_as[i].status) result = 2;
    m_as[i].status = src[i].status;
    m_as[i].runion.percentage = src[i].runion.percentage;
    int st = src[i].status;
    if (st == 1 || st == 2 || st == 3 || st == 4 || st == 8) {
      m_iMaintArray = i;
      m_iMaintActivity = st;
      if (src[i].runion.percentage == m_percentage && m_percentage != 0) continue;
      m_percentage = src[i].runion.percentage;
      if (result < 1) result = 1;
      continue;
    }
    if (i == m_iMaintArray && m_iMaintActivity != 0) {
      m_iMaintArray = -1;
      m_iMaintActivity = 0;
      result = 2;
    }
    m_as[i] = src[i];
  }
  return result;
}

int Harnwick::GetArrayStatus(int index, ARRAYSTATUS* status) const {
  if (index < 0 || index > 3) return 255;
  if (status) *status = m_as[index];
  return m_as[index].status;
}

int Harnwick::RenameArray(int index, const char* name) {
  if (index < 0 || index > 3) return 0;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  RenameArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.f.aryid = uint32_t(AdapterId * 4 + index);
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

void Harnwick::WriteScsiLine(const char* line) {
  int fd = hwio::open(kScsiTable, O_WRONLY);
  if (fd < 0) return;
  hwio::write(fd, line, std::strlen(line) + 1);  // the terminating zero byte goes too
  hwio::close(fd);
}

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
  for (int i = 0; i < count; ++i) r.f.DiskID[i] = uint8_t(AdapterId * 8 + (diskids ? diskids[i] : 0));
  r.f.nStripeBlockSize = uint8_t(stripe & 0xFF);
  if (name) std::strncpy(r.f.Arrayname, name, 31);
  r.f.dwStatus = -1;
  uint32_t result = 0;
  if (HarnwickIoControl(d, kReqCreateArray, &r) == 0 && r.R == kOkWord) {
    result = uint32_t(r.f.dwStatus);
    if (result != 0) {
      char line[48];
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
      std::snprintf(line, sizeof line, "scsi remove-single-device 0 0 %d 0", AdapterId * 4 + index);
      WriteScsiLine(line);
    }
  }
  CloseHarnwick(d);
  return result;
}

uint32_t Harnwick::CheckIntegrity(int index, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (ArrayDef[index].blRAID == 0 || ArrayDef[index].blRAID == 16) return kErrSyncInvalid;
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.verify.ulArrayIndex = uint32_t(AdapterId * 4 + index);
  return HarnwickCheckIntegrityThread(&f);
}

uint32_t Harnwick::HarnwickCheckIntegrityThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  int local = int(f->verify.ulArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  m_as[local].status = 3;
  m_as[local].runion.percentage = -1;
  m_percentage = 0;
  IOCTL_HARNWICK_CHECKINTEGRITY_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.bID = uint16_t(f->verify.ulArrayIndex);
  c.ulFlag = m_ulFlag;
  int rc = HarnwickIoControl(d, kReqCheckIntegrity, &c);
  CloseHarnwick(d);
  m_ulFlag &= ~((1u << 30) | (1u << 28));
  m_as[local].status = -1;
  return rc == 0 && c.Status == 1 ? 1 : 0;
}

uint32_t Harnwick::RebuildArray(int index, int diskinarray, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (ArrayDef[index].blRAID == 0 || ArrayDef[index].blRAID == 16) return kErrRebuildInvalid;
  if (m_ulFlag & (1u << 30)) return kErrUtilityRunning;  // an earlier utility never finished
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.rebuild.usArrayIndex = uint16_t(AdapterId * 4 + index);
  f.rebuild.usDiskInArray = uint16_t(diskinarray);
  return HarnwickRebuildThread(&f);
}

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
  for (int i = 0; i + 1 < length; i += 2) {
    char t = text[i];
    text[i] = text[i + 1];
    text[i + 1] = t;
  }
  return 1;
}

int Harnwick::GetDiskBlock(int channel, int position, DISKBLOCKINFO* info, uint32_t adapter) {
  std::memset(info, 0, sizeof *info);
  if (adapter == 0xFFFFFFFF) adapter = uint32_t(AdapterId);
  if ((m_ulFlag & kFlagDeviceMissing) || NumOfController == kUnknownCount) return 0;
  if (adapter >= KnownControllers() || channel < 0 || channel > 3 || position < 0 || position > 1) return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[adapter];
  const IDENTIFY_DATA2& id = ext.IdentifyData[channel * 2 + position];
  const char* raw = reinterpret_cast<const char*>(id.w);
  std::memcpy(info->Name, raw + IDENTIFY_DATA2::kModel * 2, 40);
  std::memcpy(info->FirmwareVersion, raw + IDENTIFY_DATA2::kFwRev * 2, 8);
  std::memcpy(info->SerialNumber, raw + IDENTIFY_DATA2::kSerial * 2, 20);
  SwapEndianStr(info->Name, 40);
  SwapEndianStr(info->FirmwareVersion, 8);
  SwapEndianStr(info->SerialNumber, 20);
  for (int i = 39; i >= 0 && (info->Name[i] == ' ' || info->Name[i] == 0); --i) info->Name[i] = 0;

  uint32_t drvch = uint32_t(channel);
  for (uint32_t c = 0; c < adapter; ++c) drvch += KestrunAdapter[c].NumberChannels;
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
  info->bArray = 4;
  for (int j = 0; j < 4 && info->bArray == 4; ++j)
    for (int k = 0; k < 8; ++k) {
      const STRM& s = ArrayDef[j].strm[k];
      if (s.blFlag == 0 || s.bIndex != found) continue;
      if (!((s.blFlag & 1) || (b.blFlag & 3) < 3)) continue;
      info->bArray = uint8_t(j);
      info->bStrmFlag = s.blFlag;
      break;
    }
  info->bBlkFlag = b.blFlag;
  info->Status = 3;
  if ((b.blFlag & 3) == 3) info->Status = 2;
  if ((b.blFlag & 3) == 1) info->Status = 3;
  if ((b.blFlag & 7) == 3) info->Status = 4;

  uint32_t cyls = id.w[IDENTIFY_DATA2::kCyls], heads = id.w[IDENTIFY_DATA2::kHeads],
           sectors = id.w[IDENTIFY_DATA2::kSectors];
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
  info->wSize = uint32_t(sectors * heads * cyls);
  uint16_t w63 = id.w[IDENTIFY_DATA2::kDmaMword], w88 = id.w[IDENTIFY_DATA2::kDmaUltra];
  info->DmaCycleTimingMode = (w63 & 0x400) ? 2 : (w63 & 0x200) ? 1 : 0;
  info->UDMAMode = 0;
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

int Harnwick::GetDiskBlock(int index, DISKBLOCKINFO* info) {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || index < 0 || index >= 16 || !(blkDisk[index].blFlag & 1)) return 0;
  uint32_t rest = blkDisk[index].bCh;
  uint32_t n = KnownControllers();
  uint32_t c = 0;
  while (c < n && KestrunAdapter[c].NumberChannels <= rest) {
    rest -= KestrunAdapter[c].NumberChannels;
    ++c;
  }
  if (c >= n) return 0;
  return GetDiskBlock(int(rest), blkDisk[index].bID & 1, info, c);
}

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

const char* Harnwick::GetDiskBlockString(int index) {
  static char text[128];
  text[0] = 0;
  if (index < 0 || index >= 16) return text;
  DISKBLOCKINFO info;
  GetDiskBlock(index, &info);
  std::snprintf(text, sizeof text, "%.40s (%s %d, %s)", info.Name, "", info.bCh + 1, "");
  return text;
}

}  // namespace qs9
