// The ra API: C-linkage functions over the two driver objects (one per
// adapter id). raInitialize chooses the current object; every other function
// works on it and opens and closes the driver itself. No locks: the caller
// serialises all calls.
#include "qs9api/raidapi.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "hwio/hwio.h"

using qs9::ARRAYINFO;
using qs9::ARRAYSTATUS;
using qs9::DISKBLOCKINFO;
using qs9::Harnwick;

namespace {

// Built when the library is loaded (each opens the driver once and fills its
// caches); destroyed at unload, entry 1 first.
Harnwick hws[2] = {Harnwick(0), Harnwick(1)};
Harnwick* theHarnwick = nullptr;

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

#define REQUIRE_INIT() \
  if (!theHarnwick) return reSApiNotInitialized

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
  const uint32_t* selector = pHandle ? static_cast<const uint32_t*>(*pHandle) : nullptr;
  theHarnwick = (selector && *selector == 1) ? &hws[1] : &hws[0];
  if (pHandle) *pHandle = nullptr;
  char text[256] = "";
  uint32_t err = theHarnwick->IsValid(text);
  if (err == qs9::kErrOldDriver || err == qs9::kErrNoDriver) {
    theHarnwick->m_errno = 0;
    return err == qs9::kErrOldDriver ? reSVersionMismatch : reSDriverNotFound;
  }
  if (pHandle) *pHandle = &theHarnwick;
  return reSOK;
}

RAAPI raeStatus raTerminate(void*) {
  REQUIRE_INIT();
  return reSOK;
}

RAAPI raeStatus raGetNumberOfAdapters(int* numAdapters) {
  REQUIRE_INIT();
  if (numAdapters) *numAdapters = int(theHarnwick->GetNumOfController());
  return reSOK;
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
  if (!theHarnwick->GetDriverVersion(v, t)) return reSGenericError;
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
  if (nArrays) *nArrays = int(count);
  int ids[4] = {0, 0, 0, 0};
  int n = theHarnwick->GetArrayId(ids);
  if (uint32_t(n) != count) {
    theHarnwick->UpdateHarnwickInfo();
    n = theHarnwick->GetArrayId(ids);
  }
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
  ARRAYINFO ai;
  if (!theHarnwick->GetArray(iArrayId, &ai)) return reSInvalidArrayId;
  if (nSize) *nSize = uint32_t(ai.SectorsPerTrack) * ai.NumberOfHeads * ai.NumberOfCylinders;
  if (nStripeBlockSize) *nStripeBlockSize = ai.hStripeBlockSize;
  if (eRaidMode) *eRaidMode = ai.RAID >= 0 && ai.RAID <= 6 ? raeRaidMode(ai.RAID) : reRaidModeUnknown;
  return reSOK;
}

RAAPI raeStatus raGetArrayStatus(int iArrayId, raeArrayFunctionalStatus* eAFStatus,
                                 raeArrayActivityStatus* eAAStatus, int* npercentdone) {
  REQUIRE_INIT();
  if (npercentdone) *npercentdone = 0;
  if (eAFStatus) *eAFStatus = reArrayFunctionalStatusUnknown;
  if (eAAStatus) *eAAStatus = reArrayActivityStatusUnknown;
  theHarnwick->UpdateArrayStatus();
  ARRAYSTATUS as;
  int code = theHarnwick->GetArrayStatus(iArrayId, &as);
  if (code == 255) return reSArrayStatusError;
  if (eAAStatus) *eAAStatus = raeArrayActivityStatus(ActivityOf(code));
  if (code >= 1 && code <= 8 && npercentdone) {
    int pct = as.runion.percentage;
    *npercentdone = pct < 0 || pct > 100 ? 0 : pct;
  }
  theHarnwick->UpdateHarnwickInfo();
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
  ARRAYINFO ai;
  if (!theHarnwick->GetArray(iArrayId, &ai)) return reSInvalidArrayId;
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
    static const char* const kDisk[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
    if (mounts.find(kDisk[iArrayId]) != std::string::npos) return reSArrayBusy;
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
    case raeStart: case raeStop: case raeContinue: *flag = 0; return true;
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
  uint32_t r = theHarnwick->ExpanConv(nArrayId, qs9::RaidModeToBlRaid(eNewMode), ids, count, nStripeSize,
                                      uint32_t(eHandle));
  return MapUtilityResult(r, kExpan);
}

RAAPI raeStatus raExpanConvMode(int nArrayId, int newnumDisk, int*, int* numMode, raeRaidMode* eNewMode) {
  REQUIRE_INIT();
  if (!numMode || !eNewMode) return reSGenericError;
  if (newnumDisk <= 0) return reSOK;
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
    case 1: case 2:
      if (newnumDisk % 2) set({4, 5}); else set({4, 5, 2});
      break;
    case 3:
      if (newnumDisk < old) set({0, 3, 4, 5}); else as_unknown();
      break;
    case 4: set({4, 5}); break;
    case 5: set({5}); break;
    default: break;
  }
  return reSOK;
}

}  // extern "C"
