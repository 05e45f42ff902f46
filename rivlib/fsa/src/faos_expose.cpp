// A container as the operating system sees it: the SCSI disk of the
// controller's host that the driver maps it to, making the SCSI layer add or
// drop that disk, the removal and change steps the container engine brackets
// its work with, and the exposure entry points over them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "fsa/queries.h"
#include "fsa/trace.h"
#include "hwio/hwio.h"

namespace {

// Linux ioctl request numbers: the first asks an sd device for its SCSI address, the second tells
// the kernel to read a disk's partition table again.
const unsigned long kExGetIdlun = 0x5382;
const unsigned long kExBlkRrPart = 0x125F;
// Inclusive limit: containers 0 to 23 pass the range checks below, while 24 or a negative number
// is turned away without an error.
const int kExHighestExposed = 23;

void ExRecordFailure(const char* what, int err) {
  faux_NoteCallFailure(err);
  faux_FmtString(1194, 1195, what, err, err ? std::strerror(err) : "");
}

// Sends the query for a container with the address fields unknown; the
// ioctl's errno, 0 when it succeeded.
int ExQuery(FSAAPI_CONTEXT* ctx, int container, _UNIX_QUERY_DISK* q) {
  // Zeroed first so that flags and name start out empty if the driver fills nothing in. The -1
  // address fields leave the container number as the only key of the query.
  std::memset(q, 0, sizeof *q);
  q->containerNumber = container;
  q->bus = q->target = q->lun = q->instance = -1;
  int r = faos_Ioctl(ctx, aacabi::FSACTL_QUERY_DISK, rivgate::Arg(q, sizeof *q));
  // A failure with errno still 0 becomes EIO, since 0 would read as success to the callers.
  return r < 0 ? (errno ? errno : EIO) : 0;
}

// The disk name under a sysfs block folder: its link's last part, or the one
// entry of the folder.
std::string ExBlockName(const std::string& path) {
  // A link such as "../../block/sdb" gives "sdb"; when the path is no link it is read as a folder
  // and the first entry besides "." and ".." is taken. The result is empty when neither works.
  char target[256];
  ssize_t n = hwio::readlink(path.c_str(), target, sizeof target - 1);
  if (n > 0) {
    // readlink writes no terminator, so the string is built from the returned length.
    std::string t(target, size_t(n));
    size_t slash = t.find_last_of('/');
    std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
    return name.substr(0, name.find_first_of(" \t\n"));
  }
  std::string name;
  if (DIR* d = hwio::opendir(path.c_str())) {
    while (struct dirent* e = hwio::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      name = e->d_name;
      break;
    }
    hwio::closedir(d);
  }
  return name;
}

std::string ExScanFile(int instance) { return "/sys/class/scsi_host/host" + std::to_string(instance) + "/scan"; }

std::string ExDeviceFolder(int instance, int bus, int target, int lun) {
  char path[160];
  // For instance 2, bus 0, target 3, lun 0 this gives /sys/class/scsi_host/host2/device/2:0:3:0.
  // An address field still at -1 prints as a huge unsigned number, which matches no folder.
  std::snprintf(path, sizeof path, "/sys/class/scsi_host/host%d/device/%u:%u:%u:%u", instance, unsigned(instance),
                unsigned(bus), unsigned(target), unsigned(lun));
  return path;
}

// True means that the file could be opened. faux_ExposeCtrToOs relies on this to choose between
// sysfs and /proc. Nothing is created when the file is absent.
bool ExWriteLine(const char* path, const std::string& line) {
  int fd = hwio::open(path, O_WRONLY);
  if (fd < 0) return false;
  hwio::write(fd, line.data(), line.size());
  hwio::close(fd);
  return true;
}

// The defaults stand for a disk not located: 99 is also what faux_getAdapterInstance gives for an
// unknown instance. The name holds nine characters and a terminator.
struct ExLocation {
  int instance = 99, bus = 0, target = 0, lun = 0;
  char name[10] = {};
};

// A failed query leaves through FsaThrowStatus, so a caller that gets a location back can go on
// without testing a status.
ExLocation ExLocate(FSAAPI_CONTEXT* ctx, int container) {
  ExLocation l;
  faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(ctx, container, &l.instance, &l.bus, &l.target, &l.lun, l.name);
  return l;
}

}  // namespace

// Turns the -1 that ExQuery puts in, and that remains if the driver names no host, into 99.
int faux_getAdapterInstance(const char*, int instance) { return instance == -1 ? 99 : instance; }

// Asks the driver for the container's SCSI address, then finds the disk name by comparing that
// address with those of the sd devices. Each output pointer may be null. The return is 1 in every
// case; failure is reported only by throwing.
int faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(FSAAPI_CONTEXT* ctx, int container, int* instance, int* bus,
                                                     int* target, int* lun, char* name10) {
  _UNIX_QUERY_DISK q;
  const int err = ExQuery(ctx, container, &q);
  // Probes sda to sdz. A device that cannot be opened is skipped, and a match replaces the name
  // the driver returned.
  for (char c = 'a'; c <= 'z'; ++c) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/sd%c", c);
    int fd = hwio::open(path, O_RDONLY);
    if (fd <= 0) {
      if (fd == 0) hwio::close(fd);
      continue;
    }
    uint32_t idlun[2] = {};
    if (hwio::ioctl(fd, kExGetIdlun, idlun) == 0) {
      // The first word packs host, channel, lun and id from the top byte down: 0x02000103 is host
      // 2, channel 0, lun 1, id 3. All four must match, because target numbers repeat on other
      // hosts.
      const int host = int(idlun[0] >> 24 & 0xFF), channel = int(idlun[0] >> 16 & 0xFF);
      const int id = int(idlun[0] & 0xFF), l = int(idlun[0] >> 8 & 0xFF);
      if (host == q.instance && channel == q.bus && id == q.target && l == q.lun)
        std::snprintf(q.name, sizeof q.name, "sd%c", c);
    }
    hwio::close(fd);
  }
  // For a container reported as unmapped, the name is taken from the sysfs folder of its address
  // instead, overriding a match from the loop above.
  if (q.unmapped) {
    const std::string block = ExDeviceFolder(q.instance, q.bus, q.target, q.lun) + "/block";
    struct stat st;
    if (hwio::lstat(block.c_str(), &st) == 0) {
      std::string name = ExBlockName(block);
      // The name is about to be joined to /dev/, so one that is empty, has a slash or is a dot
      // entry is refused and q.name stays as it was.
      if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        const std::string dev = "/dev/" + name;
        int fd = hwio::open(dev.c_str(), O_RDONLY);
        if (fd >= 0) {
          char byte;
          // The byte is discarded. Neither a failed open nor a failed read keeps the name from
          // being used.
          hwio::read(fd, &byte, 1);
          hwio::close(fd);
        }
        // Clearing the field and copying at most nine characters leaves no remains of a longer
        // earlier name.
        std::memset(q.name, 0, sizeof q.name);
        std::strncpy(q.name, name.c_str(), 9);
      }
    }
  }
  // Traced before the error is looked at, so failed queries appear in the log as well.
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 3,
                     "-- QUERY_DISK: container %d bus %d target %d lun %d valid %u locked %u deleted %u instance %d "
                     "name %.9s unmapped %u\n",
                     q.containerNumber, q.bus, q.target, q.lun, q.valid, q.locked, q.deleted, q.instance, q.name,
                     q.unmapped);
  // Thrown before any output is written: after a failed query the caller's variables keep their
  // values.
  if (err) {
    ExRecordFailure("QUERY_DISK", err);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
  if (bus) *bus = q.bus;
  if (target) *target = q.target;
  if (lun) *lun = q.lun;
  if (name10) {
    // The buffer must have room for ten bytes. Nine are copied over ten zeros, so the result is
    // terminated even when the name fills the field.
    std::memset(name10, 0, 10);
    std::memcpy(name10, q.name, 9);
  }
  if (instance) *instance = faux_getAdapterInstance(nullptr, q.instance);
  return 1;
}

FSA_CONTAINER_USAGE faos_CtrGetUsage(FSAAPI_CONTEXT* ctx, int container) {
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, unsigned(container));
  // A number above the adapter's maximum is answered without asking the driver.
  if (CT_GetInternalID(&id) > ctx->generalInfo.maxContainerNum) return FSA_CU_NONE;
  _UNIX_QUERY_DISK q;
  int err = ExQuery(ctx, container, &q);
  // A lock may pass, so a locked disk is asked about up to five more times, six queries in all,
  // with a pause before each repeat. An error or a released lock ends the wait at once.
  for (int again = 0; err == 0 && q.locked && again < 5; ++again) {
    faos_Sleep(1000);
    err = ExQuery(ctx, container, &q);
  }
  if (err) {
    ExRecordFailure("QUERY_DISK", err);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
  // The order decides when several flags are set: a disk both valid and locked counts as open,
  // which is the answer faos_PrepareCtrForRemoval refuses on.
  if (q.locked) return FSA_CU_UX_OPEN;
  if (q.deleted) return FSA_CU_UX_DELETED;
  if (q.valid) return q.unmapped ? FSA_CU_UX_UNMAPPED : FSA_CU_UX_VALID;
  return FSA_CU_UX_UNKNOWN;
}

// Makes the SCSI layer look for the disk at the container's address. A container out of range or
// an unknown handle is ignored silently, but a failed location query throws.
void faux_ExposeCtrToOs(void* handle, int container, int) {
  if (container < 0 || container > kExHighestExposed) return;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return;
  ExLocation l = ExLocate(ctx, container);
  char line[96];
  // The sysfs scan file takes channel, target and lun, for example "0 3 0"; the host is already
  // named by the file's path.
  std::snprintf(line, sizeof line, "%d %d %d\n", l.bus, l.target, l.lun);
  if (ExWriteLine(ExScanFile(l.instance).c_str(), line)) return;
  // Reached only when the scan file cannot be opened. The /proc command needs the host as its
  // first number: host 2, target 3, lun 0 becomes "scsi add-single-device 2 0 3 0".
  std::snprintf(line, sizeof line, "scsi add-single-device %d %d %d %d\n", l.instance, 0, l.target, l.lun);
  ExWriteLine("/proc/scsi/scsi", line);
}

void faux_UnExposeCtrToOs(void* handle, int container) {
  if (container < 0 || container > kExHighestExposed) return;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return;
  ExLocation l = ExLocate(ctx, container);
  // With sysfs the disk leaves through its own delete file; a scan line
  // would only find it again.
  int fd = hwio::open(ExScanFile(l.instance).c_str(), O_WRONLY);
  // The descriptor only shows whether sysfs offers this host; it is closed unwritten. With sysfs
  // present the /proc command below is not tried.
  if (fd >= 0) {
    hwio::close(fd);
    ExWriteLine((ExDeviceFolder(l.instance, l.bus, l.target, l.lun) + "/delete").c_str(), "1");
    return;
  }
  char line[96];
  std::snprintf(line, sizeof line, "scsi remove-single-device %d %d %d %d\n", l.instance, 0, l.target, l.lun);
  ExWriteLine("/proc/scsi/scsi", line);
}

// The disk has to be known to the SCSI layer before its partition table can be read again, hence
// the order. The result of the second step is not passed on.
void faos_ExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int dataFlag) {
  faux_ExposeCtrToOs(ctx->handle, container, dataFlag);
  faux_ReReadPartitionTable(ctx->handle, unsigned(container));
}

void faos_UnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container) { faux_UnExposeCtrToOs(ctx->handle, container); }

// Refuses a disk in use unless the caller insists. The test comes before the allocation, so a
// throw leaves no record behind. The record belongs to the caller; it is null when there is no
// host driver.
FAOS_CTR_REMOVE_BASE* faos_PrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int, int unconditional) {
  if (PCK_HasNoHostDriver(ctx)) return nullptr;
  if (!unconditional && faos_CtrGetUsage(ctx, container) == FSA_CU_UX_OPEN) FsaThrowStatus(FSA_STS_UX_DISK_OPEN);
  auto* r = new FAOS_CTR_REMOVE;
  r->words[1] = uint32_t(container);
  r->words[5] = uint32_t(unconditional);
  return r;
}

// Has the driver give up its disk first, and only then takes the disk out of the SCSI layer. If
// the driver refuses, the system's view stays as it was.
void faos_CtrRemovalComplete(FSAAPI_CONTEXT* ctx, int container, int, FAOS_CTR_REMOVE_BASE*) {
  if (PCK_HasNoHostDriver(ctx)) return;
  uint32_t record[2] = {0, uint32_t(container)};
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (faos_Ioctl(ctx, aacabi::FSACTL_DELETE_DISK, rivgate::Arg(record, sizeof record)) == 0) {
      faux_UnExposeCtrToOs(ctx->handle, container);
      return;
    }
    // errno is read before any other call can change it.
    const int err = errno ? errno : EIO;
    // Only EBUSY is worth another try: up to five attempts with four pauses between them. Another
    // error, or EBUSY on the fifth attempt, throws.
    if (err != EBUSY || attempt == 5) {
      ExRecordFailure("DELETE_DISK", err);
      FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
    }
    faos_Sleep(1000);
  }
}

// No preparation is needed here. The null record is acceptable to FsaCtrChangeComplete, as
// deleting null does nothing.
FAOS_CTR_CHANGE_BASE* faos_PrepareCtrForChange(FSAAPI_CONTEXT*, int) { return nullptr; }

// Exposes the container again so that the system scans the address and rereads the partition
// table. The outcome argument is unnamed, so this happens after a failed change too.
void faos_CtrChangeComplete(FSAAPI_CONTEXT* ctx, int container, int, FAOS_CTR_CHANGE_BASE*) {
  faos_ExposeCtrToOs(ctx, container, 0);
}

// The buffer must hold at least 51 bytes, the limit given to snprintf. Only the name matters:
// "sdb" gives "/dev/sdb", and a null or empty name gives an empty string.
char* faux_ContainerSpecialFile(char* buffer, int, int, int, int, const char* name) {
  buffer[0] = 0;
  if (name && name[0]) std::snprintf(buffer, 51, "%s/%.9s", "/dev", name);
  return buffer;
}

char* faos_ContainerSpecialFile(void* handle, char*, char* buffer, int container) {
  // Emptied before the first exit, so an empty string tells the caller that there is no special
  // file, even if the location query throws.
  buffer[0] = 0;
  if (container < 0 || container > kExHighestExposed) return buffer;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return buffer;
  ExLocation l = ExLocate(ctx, container);
  return faux_ContainerSpecialFile(buffer, l.instance, l.bus, l.target, l.lun, l.name);
}

// Returns 0 once the device was opened and -1 when there is no path or it cannot be opened; the
// ioctl's own result does not change that. A failed location query throws instead.
int faux_ReReadPartitionTable(void* handle, unsigned container) {
  char path[64];
  // A container number too large for int turns negative here and is refused by the range check,
  // leaving the path empty.
  faos_ContainerSpecialFile(handle, nullptr, path, int(container));
  int fd = path[0] ? hwio::open(path, O_RDONLY) : -1;
  if (fd < 0) return -1;
  hwio::ioctl(fd, kExBlkRrPart, nullptr);
  hwio::close(fd);
  return 0;
}

int faos_ReReadPartitionTable(void* handle, unsigned container) { return faux_ReReadPartitionTable(handle, container); }

// Plain substring search in the mount table, so "/dev/sdb" is also found in a line for
// "/dev/sdb1". Null text or an unreadable table counts as not mounted.
int faos_ContainerIsMounted(const char* text) {
  if (!text) return 0;
  int fd = hwio::open("/etc/mtab", O_RDONLY);
  if (fd < 0) return 0;
  // One byte more than is read at a time, for the terminator that strstr needs.
  char piece[1025];
  int found = 0;
  for (;;) {
    ssize_t n = hwio::read(fd, piece, 1024);
    if (n <= 0) break;
    piece[n] = 0;
    if (std::strstr(piece, text)) {
      found = 1;
      break;
    }
  }
  hwio::close(fd);
  return found;
}

int faos_CtrValid(FSAAPI_CONTEXT*, int) { return 1; }

// A null container is accepted and does nothing. The return is 1 either way; a failure to locate
// the disk leaves as a throw.
int faos_RestoreDriveLetters(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  if (container) faos_ExposeCtrToOs(ctx, int(container->internalId), 0);
  return 1;
}

// --- Fixed answers of this system ----------------------------------------------

int faos_DoesFileSystemNotTakeUpFullContainer(FSAAPI_CONTEXT*, int, uint32_t) {
  UtilPrintDebugFormatted("faos_DoesFileSystemNotTakeUpFullContainer\n");
  return 0;
}
unsigned long long faos_GetMaxExtensionForFileSys(FSAAPI_CONTEXT*, int, uint32_t* canExpand) {
  UtilPrintDebugFormatted("faos_GetMaxExtensionForFileSys\n");
  // The all-ones size returned below sets no limit by itself; it is this 0 that says the file
  // system cannot be extended.
  if (canExpand) *canExpand = 0;
  return ~0ull;
}
void faos_ExposeExtendedContainer(FSAAPI_CONTEXT*, int) { UtilPrintDebugFormatted("faos_ExposeExtendedContainer\n"); }
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, int, int) {
  UtilPrintDebugFormatted("faos_CtrIsSystemBootDevice\n");
  return 0;
}
// The overload that FsaCtrIsSystemBootDevice reaches, chosen by its int container argument.
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, int) {
  UtilPrintDebugFormatted("faos_CtrIsSystemBootDevice\n");
  return 0;
}
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, char) {
  UtilPrintDebugFormatted("faos_CtrIsSystemBootDevice\n");
  return 0;
}
int faos_CtrIsSystemDevice(FSAAPI_CONTEXT*, int) {
  UtilPrintDebugFormatted("faos_CtrIsSystemDevice\n");
  return 0;
}
int faos_DrvLtrIsSystemDevice(FSAAPI_CONTEXT*, char) {
  UtilPrintDebugFormatted("faos_DrvLtrIsSystemDevice\n");
  return 0;
}
int faos_DriveIsSystemBootDevice(FSAAPI_CONTEXT*, const FSA_STORAGE_DEVICE*) { return 0; }
int faos_DriveIsSystemDevice(FSAAPI_CONTEXT*, const FSA_STORAGE_DEVICE*) { return 0; }
char faos_updateDriveLetter(FSAAPI_CONTEXT*, int, char letter) { return letter; }

// --- Entry points ------------------------------------------------------------------

namespace {

// Both conditions must hold: a context of another connection kind is served whatever its
// remoteOsType says.
bool ExRemote(const FSAAPI_CONTEXT* ctx) { return ctx->connectionKind == 1 && ctx->generalInfo.remoteOsType != 1; }

// Boundary between the faos_ functions, which throw an FSA_STATUS, and the entry points, which
// return one. Exceptions of other types pass through.
template <typename Body>
FSA_STATUS ExRun(Body&& body) {
  try {
    body();
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS s) {
    return s;
  }
}

}  // namespace

FSA_STATUS FsaPrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int permanent, int force,
                                   FAOS_CTR_REMOVE_BASE** record) {
  // Cleared before the first return, so the caller finds either null or a record it owns and hands
  // to FsaCtrRemovalComplete.
  if (record) *record = nullptr;
  if (ExRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  if (PCK_HasNoHostDriver(ctx)) return FSA_STS_SUCCESS;
  return ExRun([&] {
    FAOS_CTR_REMOVE_BASE* r = faos_PrepareCtrForRemoval(ctx, container, permanent, force);
    // With nowhere to store it, the record is freed at once; the check for an open disk has still
    // been made.
    if (record)
      *record = r;
    else
      delete r;
  });
}

FSA_STATUS FsaCtrRemovalComplete(FSAAPI_CONTEXT* ctx, int container, int failed, FAOS_CTR_REMOVE_BASE* record) {
  // Answered before the record is taken over. FsaPrepareCtrForRemoval gives such a context a null
  // record, so there is nothing to free.
  if (ExRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  // The record has served its purpose whatever the outcome.
  struct Free {
    FAOS_CTR_REMOVE_BASE* r;
    ~Free() { delete r; }
  } done{record};
  // The record is freed when the function is left, after the body has run, so it stays valid
  // during the call.
  return ExRun([&] { faos_CtrRemovalComplete(ctx, container, failed, record); });
}

FSA_STATUS FsaExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int dataFlag) {
  if (ExRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  return ExRun([&] { faos_ExposeCtrToOs(ctx, container, dataFlag); });
}

FSA_STATUS FsaUnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container) {
  return ExRun([&] { faos_UnExposeCtrToOs(ctx, container); });
}

FSA_STATUS FsaPrepareCtrForChange(FSAAPI_CONTEXT* ctx, unsigned int container, FAOS_CTR_CHANGE_BASE** record) {
  if (record) *record = nullptr;
  if (ExRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  return ExRun([&] {
    FAOS_CTR_CHANGE_BASE* r = faos_PrepareCtrForChange(ctx, int(container));
    if (record)
      *record = r;
    else
      delete r;
  });
}

FSA_STATUS FsaCtrChangeComplete(FSAAPI_CONTEXT* ctx, int container, int failed, FAOS_CTR_CHANGE_BASE* record) {
  if (ExRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  // ExRun turns a thrown FSA_STATUS into a value, so the delete below is reached after such a
  // failure too.
  FSA_STATUS s = ExRun([&] { faos_CtrChangeComplete(ctx, container, failed, record); });
  delete record;
  return s;
}

FSA_STATUS FsaCtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container, int* answer) {
  if (ExRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  return ExRun([&] {
    const int a = faos_CtrIsSystemBootDevice(ctx, container);
    // Stored only on success; on an error status the caller's variable is unchanged.
    if (answer) *answer = a;
  });
}

// The handle versions resolve the handle and pass on a context. The typed pointer matches the
// context overload better than the void* one, so the call does not come back here.
extern "C" FSA_STATUS FsaPrepareCtrForRemoval(void* handle, int container, int permanent, int force,
                                              FAOS_CTR_REMOVE_BASE** record) {
  // Repeated here because an invalid handle returns before the context overload could clear it.
  if (record) *record = nullptr;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  return FsaPrepareCtrForRemoval(ctx, container, permanent, force, record);
}

extern "C" FSA_STATUS FsaCtrRemovalComplete(void* handle, int container, int failed, FAOS_CTR_REMOVE_BASE* record) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // Without a host driver there is no disk to delete, but the record was handed over and must
  // still be freed. This test precedes the remote one, so such a context gets success.
  if (PCK_HasNoHostDriver(ctx)) {
    delete record;
    return FSA_STS_SUCCESS;
  }
  return FsaCtrRemovalComplete(ctx, container, failed, record);
}

extern "C" FSA_STATUS FsaExposeCtrToOs(void* handle, int container, int dataFlag) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  return FsaExposeCtrToOs(ctx, container, dataFlag);
}

extern "C" FSA_STATUS FsaPrepareCtrForChange(void* handle, unsigned int container, FAOS_CTR_CHANGE_BASE** record) {
  if (record) *record = nullptr;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  return FsaPrepareCtrForChange(ctx, container, record);
}

extern "C" FSA_STATUS FsaCtrChangeComplete(void* handle, int container, int failed, FAOS_CTR_CHANGE_BASE* record) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  return FsaCtrChangeComplete(ctx, container, failed, record);
}

extern "C" FSA_STATUS FsaCtrIsSystemBootDevice(void* handle, int container, int* answer) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  return FsaCtrIsSystemBootDevice(ctx, container, answer);
}
