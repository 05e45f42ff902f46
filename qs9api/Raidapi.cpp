// The ra API: C-linkage functions over the two driver objects (one per
// adapter id). raInitialize chooses the current object and raSelectAdapter
// the calling thread's; every other function works on it and opens and
// closes the driver itself, under that object's lock.
#include "qs9api/raidapi.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Harnwick.h"
#include "hwio/hwio.h"

using qs9::ARRAYINFO;
using qs9::ARRAYSTATUS;
using qs9::DISKBLOCKINFO;
using qs9::Harnwick;

namespace {

// Built when the library is loaded, destroyed at unload, entry 1 first. They
// read nothing at the load: a controller that does not answer is waited for
// only on an object's own request thread, and no thread may start while the
// loader's lock is held. The first raInitialize reads both.
Harnwick hws[2] = {Harnwick(0, false), Harnwick(1, false)};
bool gLearned = false;
// The object raInitialize chose last.
std::atomic<Harnwick*> gChosen{nullptr};
// The calling thread's own choice: a caller that serves both controllers
// from several threads names each request's controller on its thread, and
// no other thread's choice can move that request to the other controller.
// In the static block: the leak checker's walk of the dynamic blocks of a
// thread that outlived an unload of this library crashed on them.
thread_local Harnwick* tChosen __attribute__((tls_model("initial-exec"))) = nullptr;

Harnwick* Chosen() { return tChosen ? tChosen : gChosen.load(); }

const char* const kStatusText[] = {
    "OK",
    "API Not Initialized",
    "Generic Error",
    "Function Not Supported",
    "No Adapter",
    "Driver Not Found",
    "Version Mismatch",
    "No Disk Present",
    "Invalid Array Id",
    "Array Status Error",
    "Cannot create Mailslot, max=4",
    "Cannot Delete: No Such Array Exists",
    "Cannot Create: Invalid Array Number",
    "Error Creating Array, Please Wait Driver Free",
    "Cannot Create: Invalid RAID Mode",
    "Cannot Create: Invalid Array Configuration",
    "Cannot Conversion: Target Size Too Small",
    "Cannot Conversion: Same Array Error",
    "Cannot Conversion: Invalid Disk",
    "Cannot DeleteArray:Array Busy",
    "Cannot Synchronize JBOD or Striping",
    "Cannot Rebuild JBOD or Striping",
    "Cannot Convert",
    "Driver is busy",
    "Not find the adapter",
    "This utility must be run by root",
};

constexpr raeStatus kOutOfRange = raeStatus(-1);

// Each object keeps the driver's state of its controller (the open device
// and its count, the cached tables), and a plug-in may call from several
// threads at once: one call at a time per object, so that a controller that
// answers late holds up only the calls on it.
std::recursive_mutex gObjectLocks[2];
std::recursive_mutex& LockOf(const Harnwick* h) { return gObjectLocks[h == &hws[1] ? 1 : 0]; }

#define REQUIRE_INIT()                           \
  Harnwick* const theHarnwick = Chosen();        \
  if (!theHarnwick) return reSApiNotInitialized; \
  std::lock_guard<std::recursive_mutex> raCall(LockOf(theHarnwick))

// The failure a function reports when the driver's data it needs never
// arrived: reSInvalidAdapter when the device could not be opened (as the
// utilities report it), reSGenericError when its requests failed. With no
// driver at all the functions answer "none" as they always did.
raeStatus Unread() {
  if (Chosen()->DriverAbsent()) return reSOK;
  return Chosen()->OpenFailed() ? reSInvalidAdapter : reSGenericError;
}

constexpr unsigned kArrays = qs9::kCacheArrays, kControllers = qs9::kCacheControllers,
                   kDisks = qs9::kCacheDisks | qs9::kCacheControllers, kAll = qs9::kCacheAll;

// reSOK when the caches a function reads hold the driver's data; else the
// failure (Unread).
raeStatus CacheFault(unsigned which) { return Chosen()->CachesValid(which) ? reSOK : Unread(); }

// Functions that read the caches without a refresh of their own first fill
// them when a failure (at the start or since) left them unfilled.
void Reload(unsigned which) {
  if (!Chosen()->CachesValid(which)) Chosen()->UpdateHarnwickInfo();
}

// Driver activity code -> API activity (-1 for codes outside the table).
int ActivityOf(int code) {
  static const int map[] = {0, 1, 2, 3, 4, 6, 7, 8, 5};
  return code >= 0 && code <= 8 ? map[code] : -1;
}

}  // namespace

namespace qs9 {
// The driver's array kind for a RAID mode; 0xFFFFFFFF for any unknown mode.
uint32_t RaidModeToBlRaid(int raidmode) {
  static const uint32_t map[] = {0, 1, 257, 8, 2, 4, 16};
  return raidmode >= 0 && raidmode <= 6 ? map[raidmode] : 0xFFFFFFFFu;
}
}  // namespace qs9

extern "C" {

// ------------------------------------------------------------------ frame ---

RAAPI raeStatus raInitialize(void** pHandle) {
  std::scoped_lock both(gObjectLocks[0], gObjectLocks[1]);
  // Requests stopped for an unload that left this library loaded start again.
  for (Harnwick& h : hws)
    if (h.RestartRequests()) gLearned = false;
  if (!gLearned) {
    // Each object opens the driver once and fills its caches; a later
    // raInitialize only chooses.
    gLearned = true;
    for (Harnwick& h : hws) h.Initialize();
  }
  const uint32_t* selector = pHandle ? static_cast<const uint32_t*>(*pHandle) : nullptr;
  Harnwick* const chosen = (selector && *selector == 1) ? &hws[1] : &hws[0];
  gChosen = tChosen = chosen;
  if (pHandle) *pHandle = nullptr;
  char text[256] = "";
  uint32_t err = chosen->IsValid(text);
  // The version is the driver's, whichever object asks: a chosen controller
  // that does not answer (its object finds the device but gets no version)
  // leaves it to the other's, as the driver is there.
  Harnwick& other = chosen == &hws[0] ? hws[1] : hws[0];
  if (err == qs9::kErrNoDriver && !chosen->OpenFailed() && !chosen->DriverAbsent() && other.IsValid(nullptr) == 0)
    err = chosen->m_errno = 0;
  if (err == qs9::kErrOldDriver || err == qs9::kErrNoDriver) {
    chosen->m_errno = 0;
    return err == qs9::kErrOldDriver ? reSVersionMismatch : reSDriverNotFound;
  }
  if (pHandle) *pHandle = &gChosen;
  return reSOK;
}

RAAPI raeStatus raSelectAdapter(ULONG AdapterId) {
  if (!gChosen) return reSApiNotInitialized;
  if (AdapterId > 1) return reSInvalidAdapter;
  tChosen = &hws[AdapterId];
  return reSOK;
}

RAAPI raeStatus raHostReads(BOOL bOn, BOOL* pLate) {
  if (pLate) *pLate = qs9::HostReadWasLate() ? 1 : 0;
  qs9::HostReads(bOn != 0);
  return reSOK;
}

RAAPI raeStatus raPollReads(BOOL bOn) {
  qs9::PollReads(bOn != 0);
  return reSOK;
}

RAAPI BOOL raAnswersSlowly(int AdapterId) { return qs9::AnswersSlowly(AdapterId) ? 1 : 0; }

RAAPI raeStatus raStopRequests(void) {
  // No object lock: the calls it ends hold them.
  for (Harnwick& h : hws) h.StopRequests();
  return reSOK;
}

RAAPI raeStatus raTerminate(void*) {
  REQUIRE_INIT();
  return reSOK;
}

RAAPI raeStatus raStartReads(BOOL bStarting) {
  std::scoped_lock both(gObjectLocks[0], gObjectLocks[1]);
  for (Harnwick& h : hws) {
    if (bStarting)
      h.BeginStart();
    else
      h.EndStart();
  }
  return reSOK;
}

RAAPI raeStatus raGetNumberOfAdapters(int* numAdapters) {
  Harnwick* const chosen = Chosen();
  if (!chosen) return reSApiNotInitialized;
  // The driver counts every controller, whichever object asks: when the
  // chosen one's controller does not answer, the other's tells the count,
  // so that a dead first controller still leaves the second one counted.
  raeStatus failure = reSOK;
  for (Harnwick* h : {chosen, chosen == &hws[0] ? &hws[1] : &hws[0]}) {
    std::lock_guard<std::recursive_mutex> call(LockOf(h));
    if (!h->CachesValid(kControllers)) h->UpdateHarnwickInfo();
    const raeStatus s = h->CachesValid(kControllers) || h->DriverAbsent() ? reSOK
                        : h->OpenFailed()                                 ? reSInvalidAdapter
                                                                          : reSGenericError;
    if (s == reSOK) {
      if (numAdapters) *numAdapters = int(h->GetNumOfController());
      return reSOK;
    }
    if (failure == reSOK) failure = s;
  }
  return failure;
}

RAAPI raeStatus raGetMaxChannelsPerAdapter(int* maxChannels) {
  REQUIRE_INIT();
  if (maxChannels) *maxChannels = 4;
  return reSOK;
}

RAAPI raeStatus raGetMaxDeviceInChannel(int iChannel, int* numMaxDevice) {
  REQUIRE_INIT();
  if (numMaxDevice) *numMaxDevice = iChannel >= 0 && iChannel <= 3 ? 1 : 0;
  return reSOK;
}

RAAPI raeStatus raGetDLLVersion(char* Version) {
  REQUIRE_INIT();
  if (Version) std::strcpy(Version, "1.30.0.55");
  return reSOK;
}

RAAPI raeStatus raGetDriverVersion(char* version, char* timestamp) {
  REQUIRE_INIT();
  char v[64] = "", t[64] = "";
  const int got = theHarnwick->GetDriverVersion(v, t);
  // The driver that gives no texts (reSGenericError) is told apart from a
  // request that did not come through.
  if (got < 0) return reSInvalidAdapter;
  if (got == 0) return reSGenericError;
  if (version) std::snprintf(version, 256, "%s", v);
  if (timestamp) std::snprintf(timestamp, 256, "%s", t);
  return reSOK;
}

RAAPI const char* raErrorDescription(raeStatus eStatus) {
  int s = int(eStatus);
  if (s == -1) return "Not Implemented for this platform";
  if (s >= 0 && s < int(sizeof kStatusText / sizeof kStatusText[0])) return kStatusText[s];
  return "Unknown Status";
}

// ----------------------------------------------------------------- arrays ---

RAAPI raeStatus raEnumerateAllArrays(int* nArrays, int* iArrayIds) {
  REQUIRE_INIT();
  uint32_t count = theHarnwick->GetNumOfArray(-1);
  int ids[4] = {0, 0, 0, 0};
  int n = theHarnwick->GetArrayId(ids);
  if (uint32_t(n) != count || !theHarnwick->CachesValid(kArrays)) {
    theHarnwick->UpdateHarnwickInfo();
    n = theHarnwick->GetArrayId(ids);
  }
  if (raeStatus s = CacheFault(kArrays)) return s;
  // Callers read as many ids as the count says: a driver count that still
  // differs (arrays of the other adapter, a failed or garbled reply) would
  // send them past the four entries listed here.
  if (nArrays) *nArrays = n;
  if (iArrayIds) std::memcpy(iArrayIds, ids, sizeof(int) * size_t(n));
  return reSOK;
}

RAAPI raeStatus raMapLogicalToPhysicalArray(int iLogical, int* iPhysical) {
  REQUIRE_INIT();
  if (iPhysical) *iPhysical = -1;
  if (iLogical < 0 || iLogical > 3) return reSNoSuchArray;
  if (iPhysical) *iPhysical = theHarnwick->MapLogicalToPhysicalArray(iLogical);
  return reSOK;
}

RAAPI raeStatus raGetArrayInfo(int ArrayId, rasArrayInfo* aryinfo) {
  REQUIRE_INIT();
  theHarnwick->UpdateHarnwickInfo();
  if (ArrayId < 0 || ArrayId > 3) return kOutOfRange;
  ARRAYINFO ai;
  if (!theHarnwick->GetArray(ArrayId, &ai)) return kOutOfRange;
  if (raeStatus s = CacheFault(kArrays)) return s;
  if (aryinfo) {
    static_assert(sizeof(rasArrayInfo) == 124, "rasArrayInfo is 124 bytes");
    std::memcpy(aryinfo, &ai, 120);
    aryinfo->ulSize = int32_t(uint32_t(ai.ulSize));
  }
  return reSOK;
}

RAAPI raeStatus raGetArrayName(int iArrayID, char* Name) {
  REQUIRE_INIT();
  if (iArrayID < 0 || iArrayID > 3) return kOutOfRange;
  rasArrayInfo info;
  raeStatus rc = raGetArrayInfo(iArrayID, &info);
  if (rc != reSOK) return rc;
  if (Name) std::snprintf(Name, 64, "%.63s", info.Name);
  return reSOK;
}

RAAPI raeStatus raGetArrayDescription(int iArrayId, raeRaidMode* eRaidMode, ULONG* nSize, int* nStripeBlockSize) {
  REQUIRE_INIT();
  Reload(kArrays);
  ARRAYINFO ai;
  if (!theHarnwick->GetArray(iArrayId, &ai)) return reSInvalidArrayId;
  if (raeStatus s = CacheFault(kArrays)) return s;
  if (nSize) *nSize = uint32_t(ai.SectorsPerTrack) * ai.NumberOfHeads * ai.NumberOfCylinders;
  if (nStripeBlockSize) *nStripeBlockSize = ai.hStripeBlockSize;
  if (eRaidMode) *eRaidMode = ai.RAID >= 0 && ai.RAID <= 6 ? raeRaidMode(ai.RAID) : reRaidModeUnknown;
  return reSOK;
}

RAAPI raeStatus raGetArrayStatus(int iArrayId, raeArrayFunctionalStatus* eAFStatus, raeArrayActivityStatus* eAAStatus,
                                 int* npercentdone) {
  REQUIRE_INIT();
  if (npercentdone) *npercentdone = 0;
  if (eAFStatus) *eAFStatus = reArrayFunctionalStatusUnknown;
  if (eAAStatus) *eAAStatus = reArrayActivityStatusUnknown;
  theHarnwick->UpdateArrayStatus();
  // Activities never read would show every array idle.
  raeStatus unread = theHarnwick->HaveArrayStatus() ? reSOK : Unread();
  ARRAYSTATUS as;
  int code = theHarnwick->GetArrayStatus(iArrayId, &as);
  if (code == 255) return reSArrayStatusError;
  if (unread) return unread;
  theHarnwick->UpdateHarnwickInfo();
  if (raeStatus s = CacheFault(kArrays)) return s;
  if (eAAStatus) *eAAStatus = raeArrayActivityStatus(ActivityOf(code));
  if (code >= 1 && code <= 8 && npercentdone) {
    int pct = as.runion.percentage;
    *npercentdone = pct < 0 || pct > 100 ? 0 : pct;
  }
  ARRAYINFO ai;
  if (theHarnwick->GetArray(iArrayId, &ai) && eAFStatus) {
    if ((ai.blFlag & 0x0E) != 0x0E)
      *eAFStatus = reArrayOffline;
    else if (ai.blFlag & 0x10)
      *eAFStatus = reArrayCritical;
    else
      *eAFStatus = reArrayFunctional;
  }
  return reSOK;
}

RAAPI raeStatus raEnumerateDisksInArray(int iArrayId, int* nDisks, int* idDisks) {
  REQUIRE_INIT();
  if (nDisks) *nDisks = 0;
  Reload(kAll);
  ARRAYINFO ai;
  if (!theHarnwick->GetArray(iArrayId, &ai)) return reSInvalidArrayId;
  // Without the disk blocks every member would read as device 0.
  if (raeStatus s = CacheFault(kAll)) return s;
  if (nDisks) *nDisks = int(ai.NumberDisks);
  for (uint32_t i = 0; i < ai.NumberDisks && i < 8; ++i) {
    DISKBLOCKINFO di;
    theHarnwick->GetDiskBlock(iArrayId, int(i), &di);
    if (idDisks) idDisks[i] = di.bCh * 2 + di.bID;
  }
  return reSOK;
}

RAAPI raeStatus raNeedUpdate(BOOL* update) {
  REQUIRE_INIT();
  int a = theHarnwick->UpdateHarnwickInfo();
  int b = theHarnwick->UpdateArrayStatus();
  if (raeStatus s = CacheFault(kAll)) return s;
  if (update) *update = (a || b) ? 1 : 0;
  return reSOK;
}

RAAPI raeStatus raRenameArray(ULONG arrayid, UCHAR* aryname) {
  REQUIRE_INIT();
  if (!aryname || !aryname[0]) return reSGenericError;
  // Ids 4-7 would name the other adapter's arrays or write past the table.
  if (arrayid > 3) return kOutOfRange;
  return theHarnwick->RenameArray(int(arrayid), reinterpret_cast<const char*>(aryname)) == 1 ? reSOK : kOutOfRange;
}

RAAPI raeStatus raCreateArray(UCHAR* name, raeRaidMode eMode, UCHAR numDisk, UCHAR* DiskIds, USHORT nStripeSize,
                              raeCreateAryFlag eCreateFlag) {
  REQUIRE_INIT();
  uint32_t kind = qs9::RaidModeToBlRaid(eMode);
  if (numDisk < 1 || numDisk > 8 || !DiskIds) return reSInvalidArrayConfiguration;
  if (kind == 1 && (numDisk < 2 || numDisk % 2 != 0)) return reSInvalidArrayConfiguration;
  if ((kind == 2 || kind == 4) && numDisk < 3) return reSInvalidArrayConfiguration;
  uint32_t mode = kind;
  if (kind == 4 && eCreateFlag != reFlagUnKnown && (eCreateFlag & reFlagRAID5Init)) mode += qs9::kCreateRaid5Init;
  if (eCreateFlag != reFlagUnKnown && (eCreateFlag & reFlagGigaBoundary)) mode += qs9::kCreateGigaBoundary;
  uint32_t r = theHarnwick->CreateArray(reinterpret_cast<const char*>(name), mode, DiskIds, numDisk, nStripeSize);
  if (r == 0) return reSErrorCreatingArray;
  if (r == qs9::kErrNoDevice) return reSInvalidAdapter;  // the driver could not be reached
  return reSOK;
}

RAAPI raeStatus raDeleteArray(int iArrayId) {
  REQUIRE_INIT();
  // Ids 4-7 would reach the other adapter's arrays; refuse before any request.
  if (iArrayId < 0 || iArrayId > 3) return reSNoSuchArray;
  std::string mounts;
  if (hwio::read_text_file("/proc/mounts", mounts)) {
    // The arrays are the driver's disks in the order of its array numbers,
    // which run across both controllers: the second one's are /dev/sde to
    // /dev/sdh, and a mount of the first one's says nothing about them.
    const std::string disk = std::string("/dev/sd") + char('a' + theHarnwick->AdapterId * 4 + iArrayId);
    if (mounts.find(disk) != std::string::npos) return reSArrayBusy;
  }
  return theHarnwick->DeleteArray(iArrayId) == 0 ? reSNoSuchArray : reSOK;
}

namespace {

enum Utility { kSync, kRebuild, kExpan };

raeStatus MapUtilityResult(uint32_t r, Utility u) {
  switch (r) {
    case 1: return reSOK;
    case 0: return u == kExpan ? reSOK : reSGenericError;
    case qs9::kErrBadArray: return reSInvalidArrayId;
    case qs9::kErrUtilityRunning: return reSDriverBusy;
    case qs9::kErrNoDevice: return reSInvalidAdapter;
    case qs9::kErrTransport: return reSGenericError;
    case qs9::kErrSyncInvalid: return u == kSync ? reSSyncInvalid : reSOK;
    case qs9::kErrRebuildInvalid: return u == kRebuild ? reSRebuildInvalid : reSOK;
    case qs9::kExpanTargetTooSmall: return u == kExpan ? reSTargetSizeToosmall : reSOK;
    case qs9::kExpanSameArray: return u == kExpan ? reSSameArrayError : reSOK;
    case qs9::kExpanInvalidDisk: return u == kExpan ? reSInvalidDisk : reSOK;
    case qs9::kExpanInvalid: return u == kExpan ? reSExpanInvalid : reSOK;
    default: return reSOK;
  }
}

bool SyncFlag(raeIgnoreFix h, bool check, uint32_t* flag) {
  switch (h) {
    case raeStart:
    case raeStop:
    case raeContinue: *flag = 0; return true;
    case raeFix: *flag = check ? 0 : 0x60001001; return true;
    case raeIgnore: *flag = 0x70001001; return true;
    case raePause: *flag = 3; return true;
    default: return false;
  }
}

}  // namespace

RAAPI raeStatus raArraySynchronize(int iArrayId, raeIgnoreFix eHandle) {
  REQUIRE_INIT();
  uint32_t flag;
  if (!SyncFlag(eHandle, false, &flag)) return reSGenericError;
  return MapUtilityResult(theHarnwick->CheckIntegrity(iArrayId, flag), kSync);
}

RAAPI raeStatus raCheckIntegrity(int ArrayId, raeIgnoreFix ehandle) {
  REQUIRE_INIT();
  if (ArrayId < 0 || ArrayId > 4) return kOutOfRange;
  uint32_t flag;
  if (!SyncFlag(ehandle, true, &flag)) return reSGenericError;
  return MapUtilityResult(theHarnwick->CheckIntegrity(ArrayId, flag), kSync);
}

RAAPI raeStatus raArrayRebuildDisk(int iArrayId, int iDiskinArray, raeIgnoreFix eHandle) {
  REQUIRE_INIT();
  if (eHandle < raeStart || eHandle > raeContinue) return reSGenericError;
  return MapUtilityResult(theHarnwick->RebuildArray(iArrayId, iDiskinArray, uint32_t(eHandle)), kRebuild);
}

RAAPI raeStatus raExpanConv(int nArrayId, raeRaidMode eNewMode, int newnumDisk, int* newDiskIds, int nStripeSize,
                            raeIgnoreFix eHandle) {
  REQUIRE_INIT();
  int ids[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int count = newnumDisk < 0 ? 0 : newnumDisk > 8 ? 8 : newnumDisk;
  if (count > 0 && !newDiskIds) return reSInvalidDisk;
  for (int i = 0; i < count; ++i) ids[i] = newDiskIds[i];
  uint32_t r =
      theHarnwick->ExpanConv(nArrayId, qs9::RaidModeToBlRaid(eNewMode), ids, count, nStripeSize, uint32_t(eHandle));
  return MapUtilityResult(r, kExpan);
}

RAAPI raeStatus raExpanConvMode(int nArrayId, int newnumDisk, int*, int* numMode, raeRaidMode* eNewMode) {
  REQUIRE_INIT();
  if (!numMode || !eNewMode) return reSGenericError;
  if (newnumDisk <= 0) return reSOK;
  Reload(kArrays);
  if (raeStatus s = CacheFault(kArrays)) return s;
  ARRAYINFO ai;
  theHarnwick->GetArray(nArrayId, &ai);  // a zeroed record (striping, no members) when it fails
  int old = int(ai.NumberDisks), total = old + newnumDisk;
  auto set = [&](std::initializer_list<int> modes) {
    *numMode = int(modes.size());
    int i = 0;
    for (int m : modes) eNewMode[i++] = raeRaidMode(m);
  };
  auto as_unknown = [&] {
    if (total <= 2)
      set({0, 1, 3});
    else if (total % 2 == 0)
      set({0, 1, 2, 3, 4, 5});
    else
      set({0, 3, 4, 5});
  };
  switch (ai.RAID) {
    case -1: as_unknown(); break;
    case 0:
      if (newnumDisk < old)
        set({0, 4, 5});
      else if (total <= 2)
        set({0, 1});
      else if (total % 2 == 0)
        set({0, 1, 2, 4, 5});
      else
        set({0, 4, 5});
      break;
    case 1:
    case 2:
      if (newnumDisk % 2)
        set({4, 5});
      else
        set({4, 5, 2});
      break;
    case 3:
      if (newnumDisk < old)
        set({0, 3, 4, 5});
      else
        as_unknown();
      break;
    case 4: set({4, 5}); break;
    case 5: set({5}); break;
    default: break;
  }
  return reSOK;
}

// ------------------------------------------- disks, channels, controller ---

namespace {

// Channel and position of a device id; false outside 0-7.
bool Place(int id, int* channel, int* position) {
  if (id < 0 || id > 7) return false;
  *channel = id / 2;
  *position = id - 2 * *channel;
  return true;
}

// The position form on the current adapter, "found" as the disk functions mean it.
bool FindDisk(int id, DISKBLOCKINFO* info) {
  int ch, pos;
  std::memset(info, 0, sizeof *info);
  if (!Place(id, &ch, &pos)) return false;
  return Chosen()->GetDiskBlock(ch, pos, info, 0xFFFFFFFFu) == 1 && info->Status != 0;
}

// Copies a fixed-width IDENTIFY text without its leading blanks, terminated.
void CopyTrimmedLeft(char* out, const char* field, size_t width) {
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  size_t n = 0;
  for (; i < width && field[i]; ++i) out[n++] = field[i];
  out[n] = 0;
}

}  // namespace

static_assert(sizeof(rasChannelInfo) == 52, "rasChannelInfo is 52 bytes");
static_assert(sizeof(rasControllerInfo) == 44, "rasControllerInfo is 44 bytes");
static_assert(sizeof(rasEvent) == 144 && offsetof(rasEvent, desc) == 16, "rasEvent is 144 bytes");
static_assert(sizeof(rasLogEvent) == sizeof(qs9::LOGEVENT), "rasLogEvent is the driver's logevent");
static_assert(sizeof(rasMaxibay) == 32 && sizeof(rasUniversalSwap) == 20, "enclosure records");

RAAPI raeStatus raScanChannel(int iAdapter, int iChannel, raeChannelType* eChType, int* nChannelId) {
  REQUIRE_INIT();
  if (eChType) *eChType = reChannelInvalid;
  theHarnwick->UpdateHarnwickInfo();
  // Without the controller count every adapter would read as out of range.
  if (raeStatus s = CacheFault(kControllers)) return s;
  if (iAdapter < 0 || uint32_t(iAdapter) >= theHarnwick->GetNumOfController()) return reSOK;
  if (iChannel < 0 || iChannel > 3) {
    if (eChType) *eChType = reChannelUnknown;
    if (nChannelId) *nChannelId = -1;
    return kOutOfRange;
  }
  if (eChType) *eChType = reChannelIde;
  if (nChannelId) *nChannelId = iChannel;
  return reSOK;
}

RAAPI raeStatus raGetChannelInfo(int ChannelId, rasChannelInfo* channelinfo) {
  REQUIRE_INIT();
  Reload(kControllers);
  qs9::CHANNELINFO ci;
  if (!theHarnwick->GetChannel(ChannelId, &ci)) return kOutOfRange;
  if (channelinfo) std::memcpy(channelinfo, &ci, sizeof ci);
  return reSOK;
}

RAAPI raeStatus raScanDevice(int iChannel, int iID, raeDeviceType* eDevType, int* nDeviceId) {
  REQUIRE_INIT();
  if (eDevType) *eDevType = reDeviceNone;
  if (nDeviceId) *nDeviceId = -1;
  theHarnwick->UpdateHarnwickInfo();
  DISKBLOCKINFO di;
  if (iChannel < 0 || iChannel > 3 || iID < 0 || iID > 1 || !FindDisk(iChannel * 2 + iID, &di)) return reSNoDiskPresent;
  if (eDevType) *eDevType = reDeviceIdeDisk;
  if (nDeviceId) *nDeviceId = iChannel * 2 + iID;
  return reSOK;
}

RAAPI raeStatus raEnumerateAllDisks(int* nDisks, int* idDisks) {
  REQUIRE_INIT();
  if (nDisks) *nDisks = 0;
  theHarnwick->UpdateHarnwickInfo();
  // Without the disk blocks the list would be empty, as if every disk were gone.
  if (raeStatus s = CacheFault(kDisks)) return s;
  int n = 0;
  for (int id = 0; id < 8; ++id) {
    DISKBLOCKINFO di;
    if (!FindDisk(id, &di) || (di.bBlkFlag & 3) != 3) continue;
    if (idDisks) idDisks[n] = id;
    ++n;
  }
  if (nDisks) *nDisks = n;
  return reSOK;
}

RAAPI raeStatus raGetDeviceName(int iDeviceID, char* sname) {
  REQUIRE_INIT();
  if (sname) sname[0] = 0;
  theHarnwick->UpdateHarnwickInfo();
  DISKBLOCKINFO di;
  if (!FindDisk(iDeviceID, &di)) return reSNoDiskPresent;
  char name[40];
  std::memcpy(name, di.Name, 39);
  name[39] = 0;
  for (int i = int(std::strlen(name)) - 1; i >= 0 && name[i] == ' '; --i) name[i] = 0;
  if (sname) std::memcpy(sname, name, std::strlen(name) + 1);
  return reSOK;
}

RAAPI raeStatus raGetDiskStatus(int iDeviceID, raeDiskFunctionalStatus* eDFStatus, raeDiskAssignmentStatus* eDAStatus,
                                raeDiskMaintenanceActivity* eDMStatus, raeDiskSMARTStatus* eDSStatus) {
  REQUIRE_INIT();
  if (eDFStatus) *eDFStatus = raeDiskFunctionalStatusUnknown;
  if (eDAStatus) *eDAStatus = raeDiskAssignmentStatusUnknown;
  if (eDMStatus) *eDMStatus = raeMaintenanceNone;
  if (eDSStatus) *eDSStatus = raeSMARTUnknown;
  theHarnwick->UpdateHarnwickInfo();
  DISKBLOCKINFO di;
  bool found = FindDisk(iDeviceID, &di);
  // Computed first and written only when every part was read: a request that
  // failed must not read as an idle disk or one without SMART.
  raeStatus failure = reSOK;
  raeDiskFunctionalStatus fs = raeDiskFunctionalStatusUnknown;
  raeDiskAssignmentStatus as = raeDiskAssignmentStatusUnknown;
  raeDiskMaintenanceActivity m = raeMaintenanceNone;
  raeDiskSMARTStatus sm = raeSMARTUnknown;
  if (found) {
    as = di.Status == 4 ? reDiskFree : reDiskAssigned;
    fs = di.Status == 3 ? reDiskOffline : (di.bBlkFlag & 0x20) ? reDiskFunctionalNeedsRebuilding : reDiskFunctional;
    if (di.Status != 4 && di.bArray < 4) {
      theHarnwick->UpdateArrayStatus();
      if (!theHarnwick->HaveArrayStatus()) failure = Unread();
      int act = theHarnwick->m_as[di.bArray].status;
      if ((di.bBlkFlag & 0x20) && (act == 1 || act == 2))
        m = raeMaintenanceRebuilding;
      else if (act == 3)
        m = raeMaintenanceSynchronizing;
      else if (act == 4)
        m = raeMaintenanceConverting;
      else if (act == 8)
        m = raeMaintenanceRaid5Initializing;
    }
  }
  int ch = 0, pos = 0;
  if (Place(iDeviceID, &ch, &pos)) {
    int state = 0;
    bool failed = false;
    theHarnwick->GetDiskSmartStatus(ch, pos, &state, &failed);
    if (failed && !failure) failure = Unread();
    switch (state) {
      case 1: sm = raeSMARTOK; break;
      case 0: sm = raeSMARTNotAvailable; break;
      case 2: sm = raeSMARTFail; break;
      case 3: sm = raeSMARTNotSupported; break;
      default: break;
    }
  }
  if (!found) {
    if (eDSStatus) *eDSStatus = sm;
    return reSNoDiskPresent;
  }
  if (failure) return failure;
  if (eDFStatus) *eDFStatus = fs;
  if (eDAStatus) *eDAStatus = as;
  if (eDMStatus) *eDMStatus = m;
  if (eDSStatus) *eDSStatus = sm;
  return reSOK;
}

RAAPI raeStatus raGetDiskInformation(int iDeviceID, char* SerialNumber, char* FirmwareVersion) {
  REQUIRE_INIT();
  Reload(kDisks);
  DISKBLOCKINFO di;
  if (!FindDisk(iDeviceID, &di)) return reSNoDiskPresent;
  if (SerialNumber) CopyTrimmedLeft(SerialNumber, di.SerialNumber, sizeof di.SerialNumber);
  if (FirmwareVersion) CopyTrimmedLeft(FirmwareVersion, di.FirmwareVersion, sizeof di.FirmwareVersion);
  return reSOK;
}

RAAPI raeStatus raGetDiskTiming(int iDeviceID, raeDiskTiming* eDiskTiming) {
  REQUIRE_INIT();
  Reload(kDisks);
  if (eDiskTiming) *eDiskTiming = reDiskTimingUnknown;
  DISKBLOCKINFO di;
  if (!FindDisk(iDeviceID, &di)) return reSNoDiskPresent;
  static const raeDiskTiming udma[] = {reDiskTimingUDMA0, reDiskTimingUDMA1, reDiskTimingUDMA2,
                                       reDiskTimingUDMA3, reDiskTimingUDMA4, reDiskTimingUDMA5};
  static const raeDiskTiming mdma[] = {reDiskTimingDMA0, reDiskTimingDMA1, reDiskTimingDMA2};
  if (eDiskTiming) {
    if (di.ValidBit & 4)
      *eDiskTiming = udma[di.UDMAMode <= 5 ? di.UDMAMode : 0];
    else
      *eDiskTiming = mdma[di.DmaCycleTimingMode <= 2 ? di.DmaCycleTimingMode : 0];
  }
  return reSOK;
}

RAAPI raeStatus raGetDiskSize(int iDeviceID, int* nBlocks, int* nBlockSize) {
  REQUIRE_INIT();
  Reload(kDisks);
  if (nBlocks) *nBlocks = -1;
  if (nBlockSize) *nBlockSize = -1;
  DISKBLOCKINFO di;
  if (!FindDisk(iDeviceID, &di)) return reSNoDiskPresent;
  if (nBlocks) *nBlocks = int(uint32_t(di.wSize));
  if (nBlockSize) *nBlockSize = 512;
  return reSOK;
}

RAAPI raeStatus raGetDiskDescription(int iDeviceID, ULONG* nLBA, int* nCyl, int* nHds, int* nSect) {
  REQUIRE_INIT();
  Reload(kDisks);
  if (nLBA) *nLBA = ULONG(-1);
  if (nCyl) *nCyl = -1;
  if (nHds) *nHds = -1;
  if (nSect) *nSect = -1;
  DISKBLOCKINFO di;
  if (!FindDisk(iDeviceID, &di)) return reSNoDiskPresent;
  if (nLBA) *nLBA = uint32_t(di.wSize);
  if (nCyl) *nCyl = int(di.NumberOfCylinders);
  if (nHds) *nHds = di.NumberOfHeads;
  if (nSect) *nSect = di.SectorsPerTrack;
  return reSOK;
}

RAAPI raeStatus raGetControllerInfo(int id, rasControllerInfo* controllerinfo) {
  REQUIRE_INIT();
  theHarnwick->WantController(id);
  Reload(kControllers);
  qs9::CONTROLLERINFO ci;
  if (!theHarnwick->GetController(id, &ci)) return kOutOfRange;
  // A controller the driver counts but whose record never came is asked
  // again; still unread, its information is a failure, not zeros.
  if (!theHarnwick->ControllerRead(id)) {
    theHarnwick->UpdateHarnwickInfo();
    if (!theHarnwick->ControllerRead(id) || !theHarnwick->GetController(id, &ci))
      return theHarnwick->OpenFailed() ? reSInvalidAdapter : reSGenericError;
  }
  if (controllerinfo) {
    const ULONG v[] = {ci.NumberChannels,   ci.BusMasterBase,    ci.IRQ,
                       ci.SlotNumber,       ci.BIOSMemStart,     ci.BIOSMemRange,
                       ci.pBaseAddressATA,  ci.pBaseAddressXOR,  ci.pBaseAddressSEQ,
                       ci.pBaseAddressMMIO, ci.pBaseAddressSDRAM};
    std::memcpy(controllerinfo, v, sizeof v);
  }
  return reSOK;
}

RAAPI raeStatus raGetDimmSize(ULONG AdapterId, ULONG* DimmSize) {
  REQUIRE_INIT();
  bool failed = false;
  uint32_t size = theHarnwick->GetDimmSize(AdapterId, &failed);
  if (failed) return reSGenericError;  // not a size the controller gave
  if (DimmSize) *DimmSize = size;
  return reSOK;
}

RAAPI raeStatus raZOTIdentifyDrive(ULONG uChannelID, UCHAR bCommand) {
  REQUIRE_INIT();
  theHarnwick->ZOTIdentifyDrive(uint8_t(uChannelID & 0xFF), bCommand);
  return reSOK;
}

// ----------------------------------------------------------------- events ---

RAAPI raeStatus raGetEvents(rasEvent* pEvents, int* numevents) {
  REQUIRE_INIT();
  if (numevents) *numevents = 0;
  if (!pEvents) return reSGenericError;  // fetching would take the events from the driver for nobody
  qs9::LOGEVENT ev[qs9::kMaxEvents];
  uint32_t n = 0;
  if (!theHarnwick->HasNewEvents(ev, &n) || n == 0) return kOutOfRange;
  for (uint32_t i = 0; i < n; ++i) {
    rasEvent& e = pEvents[i];
    uint32_t level = 0, code = 0, number = 0;
    char ts[1], shortText[qs9::kShortTextSize];
    uint32_t a = uint32_t(e.aID), d = uint32_t(e.dID);
    theHarnwick->GetErrorString(&ev[i], &level, e.desc, ts, &code, &a, &d, shortText, &number);
    e.aID = int(a);
    e.dID = int(d);
    e.eLevel = level == 0 ? reError : level == 1 ? reWarning : reInformational;
    e.eType =
        raeEventType(Harnwick::RaidTypeToApiTypeEvent(ev[i].id, int16_t(ev[i].ParamList[0] >> 16), ev[i].ParamList[1]));
  }
  if (numevents) *numevents = int(n);
  return reSOK;
}

RAAPI raeStatus raHasNewEvents(rasLogEvent* ev, ULONG* num) {
  REQUIRE_INIT();
  if (num) *num = 0;
  if (!ev) return reSGenericError;
  qs9::LOGEVENT local[qs9::kMaxEvents];
  uint32_t n = 0;
  if (!theHarnwick->HasNewEvents(local, &n) || n == 0) return kOutOfRange;
  std::memcpy(ev, local, sizeof(qs9::LOGEVENT) * n);
  if (num) *num = n;
  return reSOK;
}

RAAPI raeStatus raGetErrorString(rasLogEvent* pev, UINT* pErrorLevel, char* str, char* timestamp, UINT* pCode,
                                 UINT* aID, UINT* dID, char* IDString, DWORD* EventID) {
  REQUIRE_INIT();
  qs9::LOGEVENT e;
  std::memset(&e, 0, sizeof e);
  if (pev) std::memcpy(&e, pev, sizeof e);
  theHarnwick->GetErrorString(pev ? &e : nullptr, pErrorLevel, str, timestamp, pCode, aID, dID, IDString, EventID);
  return reSOK;
}

// ------------------------------------------------------------------ rates ---

namespace {

raeStatus GetRate(unsigned long req, int id, int* rate) {
  int ch, pos;
  if (!Place(id, &ch, &pos)) return reSNoDiskPresent;
  int r = Chosen()->GetRate(req, ch, pos);
  if (rate) *rate = r;
  return reSOK;
}

raeStatus SetRate(unsigned long req, int id, int rate) {
  int ch, pos;
  if (!Place(id, &ch, &pos)) return reSNoDiskPresent;
  return Chosen()->SetRate(req, ch, pos, uint8_t(rate & 0xFF)) == 0 ? reSOK : reSGenericError;
}

}  // namespace

RAAPI raeStatus raGetSynchronizationRate(int iDeviceID, int* iRate) {
  REQUIRE_INIT();
  return GetRate(qs9::kReqSyncRateGet, iDeviceID, iRate);
}
RAAPI raeStatus raSetSynchronizationRate(int iDeviceID, int iRate) {
  REQUIRE_INIT();
  return SetRate(qs9::kReqSyncRateSet, iDeviceID, iRate);
}
RAAPI raeStatus raGetRebuildRate(int iDeviceID, int* iRate) {
  REQUIRE_INIT();
  return GetRate(qs9::kReqRebuildRateGet, iDeviceID, iRate);
}
RAAPI raeStatus raSetRebuildRate(int iDeviceID, int iRate) {
  REQUIRE_INIT();
  return SetRate(qs9::kReqRebuildRateSet, iDeviceID, iRate);
}
RAAPI raeStatus raGetExpanConvRate(int iDeviceID, int* iRate) {
  REQUIRE_INIT();
  return GetRate(qs9::kReqExpanRateGet, iDeviceID, iRate);
}
RAAPI raeStatus raSetExpanConvRate(int iDeviceID, int iRate) {
  REQUIRE_INIT();
  return SetRate(qs9::kReqExpanRateSet, iDeviceID, iRate);
}

// ---------------------------------------------------- settings, policies ---

extern "C++" {
namespace {

template <typename T>
raeStatus ByteSetting(raeAction act, T* value, unsigned long get, unsigned long put) {
  if (act == reGET) {
    uint32_t v = Chosen()->GetByteSetting(get);
    if (value) *value = T(v);
  } else if (act == reSET) {
    Chosen()->SetByteSetting(put, uint8_t(value ? uint32_t(*value) & 0xFF : 0));
  }
  return reSOK;
}

// Gets leave the output alone unless the driver answered; a set the driver
// refused (or that never reached it) is an error when failOnSet.
raeStatus OnOff(raeAction act, BOOL* value, unsigned long get, unsigned long set, bool failOnGet) {
  if (act == reGET) {
    uint32_t v = 255;  // written only when the driver answered with a value
    int rc = Chosen()->GetOnOff(get, &v);
    if (rc == 0 && v != 255 && value) *value = BOOL(v);
    return rc != 0 && failOnGet ? reSGenericError : reSOK;
  }
  if (act == reSET) {
    if (!value) return reSGenericError;
    return Chosen()->SetOnOff(set, uint32_t(*value)) != 0 ? reSGenericError : reSOK;
  }
  return reSOK;
}

raeStatus Threshold(raeAction act, ULONG* value, unsigned long get, unsigned long set, uint32_t nodevice) {
  if (act == reGET) {
    uint32_t v = Chosen()->GetWord(get, nodevice);
    if (value) *value = v;
  } else if (act == reSET) {
    if (!value) return kOutOfRange;
    return Chosen()->SetWord(set, *value, 0) == 0 ? kOutOfRange : reSOK;
  }
  return reSOK;
}

}  // namespace
}  // extern "C++"

RAAPI raeStatus raOriginalChannelCount(raeAction act, int* count) {
  REQUIRE_INIT();
  return ByteSetting(act, count, qs9::kReqOrigChannelCountGet, qs9::kReqOrigChannelCountPut);
}
RAAPI raeStatus raChannelThreshold(raeAction act, int* count) {
  REQUIRE_INIT();
  return ByteSetting(act, count, qs9::kReqChannelThresholdGet, qs9::kReqChannelThresholdPut);
}
RAAPI raeStatus raMaintenanceLength(raeAction act, ULONG* length) {
  REQUIRE_INIT();
  return ByteSetting(act, length, qs9::kReqMaintLengthGet, qs9::kReqMaintLengthPut);
}
RAAPI raeStatus raSmartCheckEnabled(raeAction act, BOOL* benabled) {
  REQUIRE_INIT();
  return OnOff(act, benabled, qs9::kReqSmartCheckGet, qs9::kReqSmartCheckSet, false);
}
RAAPI raeStatus raWriteCacheEnabled(raeAction act, BOOL* benabled) {
  REQUIRE_INIT();
  return OnOff(act, benabled, qs9::kReqWriteCacheGet, qs9::kReqWriteCacheSet, true);
}
RAAPI raeStatus raHotSparesEnabled(raeAction act, BOOL* benabled) {
  REQUIRE_INIT();
  return OnOff(act, benabled, qs9::kReqHotSparesGet, qs9::kReqHotSparesSet, false);
}
RAAPI raeStatus raHotSwapEnabled(raeAction act, BOOL* benabled) {
  REQUIRE_INIT();
  return OnOff(act, benabled, qs9::kReqHotSwapGet, qs9::kReqHotSwapSet, true);
}
RAAPI raeStatus raAlarmBuzzerEnabled(raeAction act, BOOL* benabled) {
  REQUIRE_INIT();
  return OnOff(act, benabled, qs9::kReqAlarmGet, qs9::kReqAlarmSet, false);
}
RAAPI raeStatus raAutoRebuildEnabled(raeAction act, BOOL* benabled) {
  REQUIRE_INIT();
  return OnOff(act, benabled, qs9::kReqAutoRebuildGet, qs9::kReqAutoRebuildSet, false);
}
RAAPI raeStatus raReadThreshold(raeAction act, ULONG* count) {
  REQUIRE_INIT();
  return Threshold(act, count, qs9::kReqReadThresholdGet, qs9::kReqReadThresholdSet, 0);
}
RAAPI raeStatus raWriteThreshold(raeAction act, ULONG* count) {
  REQUIRE_INIT();
  return Threshold(act, count, qs9::kReqWriteThresholdGet, qs9::kReqWriteThresholdSet, 0);
}
RAAPI raeStatus raSubmitChannelThreshold(raeAction act, ULONG* count) {
  REQUIRE_INIT();
  return Threshold(act, count, qs9::kReqSubmitThresholdGet, qs9::kReqSubmitThresholdSet, 255);
}

RAAPI raeStatus raWriteMode(raeAction act, raeWriteMode* value) {
  REQUIRE_INIT();
  if (act == reGET) {
    uint32_t v = theHarnwick->GetWriteMode();
    if (value) {
      if (v == 0)
        *value = reWriteBack;
      else if (v == 1)
        *value = reWriteThrough;
      else if (v == 0xFFFFFFFFu)
        *value = reNotSupport;
    }
  } else if (act == reSET) {
    if (!value) return kOutOfRange;
    return theHarnwick->SetWriteMode(uint32_t(*value)) == 0 ? kOutOfRange : reSOK;
  }
  return reSOK;
}

RAAPI raeStatus raSetErrorPolicy(ULONG* ulPolicy) {
  REQUIRE_INIT();
  if (ulPolicy) theHarnwick->SetMaintenancePolicy(*ulPolicy);
  return reSOK;
}
RAAPI raeStatus raGetErrorPolicy(ULONG* ulPolicy) {
  REQUIRE_INIT();
  uint32_t w = theHarnwick->GetMaintenancePolicy();
  if (ulPolicy) *ulPolicy = w;
  return reSOK;
}
RAAPI raeStatus raSetInconsistencyPolicy(ULONG* ulPolicy) {
  REQUIRE_INIT();
  if (ulPolicy) theHarnwick->SetInconsistencyPolicy(*ulPolicy);
  return reSOK;
}
RAAPI raeStatus raGetInconsistencyPolicy(ULONG* ulPolicy) {
  REQUIRE_INIT();
  uint32_t w = theHarnwick->GetInconsistencyPolicy();
  if (ulPolicy) *ulPolicy = w;
  return reSOK;
}

RAAPI raeStatus raMaintenancePolicy(raeAction eAction, BOOL* fFix, raeErrorPolicy* ePolicy) {
  REQUIRE_INIT();
  if (eAction != reGET) {
    bool abort = ePolicy && *ePolicy == reAbort;
    theHarnwick->SetMaintenancePolicy(Harnwick::PolicyWord(!abort, abort, fFix && *fFix));
    return reSOK;
  }
  uint32_t w = theHarnwick->GetMaintenancePolicy();
  if (w == 255) return reSGenericError;  // no answer: no policy word has these bits
  if (fFix) *fFix = (w & 0x10000) ? 1 : 0;
  if (ePolicy) {
    if (w & 2) *ePolicy = reAbort;
    if (w & 1) *ePolicy = reSkip;
  }
  return reSOK;
}

RAAPI raeStatus raInconsistencyPolicy(raeAction eAction, raeErrorPolicy* ePolicy) {
  REQUIRE_INIT();
  if (eAction != reGET) {
    raeErrorPolicy p = ePolicy ? *ePolicy : reFix;
    theHarnwick->SetInconsistencyPolicy(Harnwick::PolicyWord(p == reSkip, p == reAbort, p != reSkip && p != reAbort));
    return reSOK;
  }
  uint32_t w = theHarnwick->GetInconsistencyPolicy();
  if (w == 255) return reSGenericError;  // no answer: no policy word has these bits
  if (ePolicy) {
    if (w & 2) *ePolicy = reAbort;
    if (w & 1) *ePolicy = reSkip;
    if (w & 0x10000) *ePolicy = reFix;
  }
  return reSOK;
}

// ------------------------------------------------------------------ battery ---

extern "C++" {
namespace {

// A battery value only when the driver gave one; otherwise 2 and the output untouched.
template <typename T, typename Q>
raeStatus BatteryValue(Q query, ULONG adapter, T* out) {
  bool failed = false;
  uint32_t v = (Chosen()->*query)(adapter, &failed);
  if (failed) return reSGenericError;
  if (out) *out = T(v);
  return reSOK;
}

// The BatteryStatus word of a smart battery as the API's battery status.
raeBatteryStatus ChargeStatus(uint32_t w) {
  if (w != 0x80) w &= ~0x80u;
  if (w & 0x0F)
    w &= 0x0F;
  else if (w & 0xDB00)
    w &= 0xDB00;
  else
    w &= 0xF0;
  if (w <= 7) return raeBatteryStatus(w);
  switch (w) {
    case 0x10: return reBatteryFullyDischarged;
    case 0x20: return reBatteryFullyCharged;
    case 0x30: return reBatteryFullyChargedFullyDischarged;
    case 0x40: return reBatteryDischarging;
    case 0x50: return reBatteryDischargingFullyDischarged;
    case 0x60: return reBatteryDischargingFullyCharged;
    case 0x80: return reBatteryInitialized;
    case 0x100: return reBatteryRemainingTimeAlarm;
    case 0x200: return reBatteryRemainingCapacityAlarm;
    case 0x800: return reBatteryTerminateDischargeAlarm;
    case 0x1000: return reBatteryOverTempAlarm;
    case 0x4000: return reBatteryTerminateChargeAlarm;
    case 0x8000: return reBatteryOverChargedAlarm;
    default: return reBatteryStatusUnknown;
  }
}

}  // namespace
}  // extern "C++"

RAAPI raeStatus raCheckBatteryBackModule(ULONG AdapterId, BOOL* bexist) {
  REQUIRE_INIT();
  return BatteryValue(&Harnwick::CheckBatteryBackModule, AdapterId, bexist);
}
RAAPI raeStatus raCheckBatteryPack(ULONG AdapterId, BOOL* bexist) {
  REQUIRE_INIT();
  return BatteryValue(&Harnwick::CheckBatteryPack, AdapterId, bexist);
}
RAAPI raeStatus raGetChargeStatus(ULONG AdapterId, raeBatteryStatus* status) {
  REQUIRE_INIT();
  uint32_t w = 0;
  raeStatus r = BatteryValue(&Harnwick::GetChargeStatus, AdapterId, &w);
  if (r == reSOK && status) *status = ChargeStatus(w);
  return r;
}
RAAPI raeStatus raGetChargeCycle(ULONG AdapterId, USHORT* cycle) {
  REQUIRE_INIT();
  return BatteryValue(&Harnwick::GetChargeCycle, AdapterId, cycle);
}
RAAPI raeStatus raGetBatteryTemperature(ULONG AdapterId, USHORT* temperature) {
  REQUIRE_INIT();
  return BatteryValue(&Harnwick::GetBatteryTemperature, AdapterId, temperature);
}
RAAPI raeStatus raGetBatteryVoltage(ULONG AdapterId, USHORT* voltage) {
  REQUIRE_INIT();
  return BatteryValue(&Harnwick::GetBatteryVoltage, AdapterId, voltage);
}

// ---------------------------------------------------------------- enclosure ---

RAAPI raeStatus raEnclosureType(int iDeviceID, raeEnclosureType* eEncType) {
  REQUIRE_INIT();
  // Odd ids are second positions; ids past the adapter's channels have no box.
  if ((iDeviceID & 1) || iDeviceID < 0 || iDeviceID > 7) {
    if (eEncType) *eEncType = raeNone;
    return reSOK;
  }
  int32_t t = theHarnwick->GetEnclosureType(iDeviceID / 2, 0);
  raeEnclosureType e;
  switch (uint32_t(t)) {
    case 1: e = raeCorvix; break;
    case 17: e = raeMaxibay; break;
    case 0x10000000: e = raeMaxibay1; break;
    case 0x10000002: e = raeOEM_1CH_1FAN; break;
    case 0x10000007: e = raeDornel_BACKPLANE; break;
    case 0x10000009: e = raeMaxibay4; break;
    case 0x1000000B: e = raeOEM_4CH_2FAN; break;
    case 0x1000001F: e = raeOEM_4CH_3FAN; break;
    case 0:
    case 0xFFFFFFFFu: e = raeUnknown; break;
    default: e = raeNone; break;
  }
  if (eEncType) *eEncType = e;
  return reSOK;
}

RAAPI raeStatus raGetEnclosureStatus(int iDeviceID, raeEnclosureType* eEncType, int* sSize, void* sEncData) {
  REQUIRE_INIT();
  raeEnclosureType type = raeNone;
  int size = 0;
  if (!(iDeviceID & 1) && iDeviceID >= 0 && iDeviceID <= 7) {
    // One open for all the queries; without a device there is nothing to report
    // (the type query's "no device" 0 would otherwise read as a universal swap box).
    int d = theHarnwick->OpenHarnwick();
    if (d == -1) {
      type = raeUnknown;
    } else {
      const int ch = iDeviceID / 2;
      uint32_t w[8];
      int32_t t = theHarnwick->GetEnclosureType(ch, 0);
      for (int i = 0; i < 3; ++i) w[i] = uint32_t(theHarnwick->GetFanStatus(ch, 0, i));
      for (int i = 0; i < 3; ++i) w[3 + i] = uint32_t(theHarnwick->GetTemperature(ch, 0, i));
      w[6] = uint32_t(theHarnwick->GetV5VStatus(ch, 0));
      w[7] = uint32_t(theHarnwick->GetV12VStatus(ch, 0));
      size = 32;
      switch (uint32_t(t)) {
        case 0xFFFFFFFFu:
          type = raeUnknown;
          size = 0;
          break;
        case 0: {
          type = raeUniversalSwap;
          size = 20;
          uint32_t key = (uint32_t(theHarnwick->EnclosureCommand(5, ch, 0)) & 0x40) ? 1 : 0;
          // A universal swap box has one fan and one sensor: written as rasUniversalSwap.
          const uint32_t u[8] = {w[0], w[3], w[6], w[7], key, 0, 0, 0};
          std::memcpy(w, u, sizeof w);
          break;
        }
        case 1:
          type = raeCorvix;
          size = 4;
          theHarnwick->EnclosureCommand(5, ch, 0);
          break;
        case 17:
          type = raeMaxibay;
          theHarnwick->EnclosureCommand(5, ch, 0);
          break;
        case 0x10000000: type = raeMaxibay1; break;
        case 0x10000002: type = raeOEM_1CH_1FAN; break;
        case 0x10000007: type = raeDornel_BACKPLANE; break;
        case 0x10000009: type = raeMaxibay4; break;
        case 0x1000000B: type = raeOEM_4CH_2FAN; break;
        case 0x1000001F: type = raeOEM_4CH_3FAN; break;
        case 0x10000091: type = raeOEM_SATA_BP_4HD; break;
        default:
          type = raeNone;
          size = 0;
          break;
      }
      if (sEncData) std::memcpy(sEncData, w, sizeof w);
      theHarnwick->CloseHarnwick(d);
    }
  }
  if (eEncType) *eEncType = type;
  if (sSize) *sSize = size;
  return reSOK;
}

// ----------------------------------------------------- controller state ---

RAAPI raeStatus raClearLog(void) {
  REQUIRE_INIT();
  theHarnwick->ClearLog();
  return reSOK;
}

RAAPI raeStatus raCheckBusy(BOOL* busy) {
  REQUIRE_INIT();
  uint32_t b = theHarnwick->CheckBusy();
  if (busy) *busy = BOOL(b);
  return reSOK;
}

RAAPI raeStatus raCleararrayinfo(ULONG* ch) {
  REQUIRE_INIT();
  uint32_t r = theHarnwick->Cleararrayinfo(ch ? *ch : 0);
  if (ch) *ch = r;
  return reSOK;
}

RAAPI raeStatus raGetHardwareType(ULONG AdapterId, raeHardwareType* eEncType) {
  REQUIRE_INIT();
  uint32_t t = theHarnwick->GetHardwareType(AdapterId);
  // 255: the request did not come through, which is no controller type.
  if (t == 255) return theHarnwick->OpenFailed() ? reSInvalidAdapter : reSGenericError;
  if (eEncType) {
    if (t == 0x4000)
      *eEncType = reHarnwickQS9B;
    else if (t == 0x150)
      *eEncType = reHarnwickQS9;
  }
  return reSOK;
}

}  // extern "C"
