/*
 * Represents one FSA controller in the storage tree: it opens the adapter, copies its
 * general-information record into fields and feature flags, and writes all of that out through a
 * writer. The constructor seeds the name and a few record words from the enumeration entry, and
 * fsaOpen then either takes the open handles over from the matching controller of the previous
 * tree or opens new ones. The full record read afterwards drives rebuildFeatures, and the alarm
 * and battery refreshes follow it. Handles and pending events belong to one controller object at a
 * time, so moving them clears the giver. The list of failed inquiries is shared by all controllers
 * and guarded by a lock.
 */
#include "FsaAdapterC.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FsaBuild.h"
#include "FsaLock.h"
#include "FsaLogicalDrive.h"
#include "FsaOperationSets.h"
#include "RivDebug.h"
#include "RivlibC.h"
#include "fsa/adapter.h"
#include "fsa/ct_snapshot.h"
#include "fsa/diskset.h"
#include "fsa/flash.h"
#include "fsa/settings.h"

namespace {

// Records are read by byte offset. Copying with memcpy avoids unaligned access and aliasing
// trouble; the value is taken in host byte order. There is no bounds check, so the caller must
// know that offset + 4 lies inside the record.
uint32_t fsaAdWord(const void* record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

uint16_t fsaAdHalf(const void* record, size_t offset) {
  uint16_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 2);
  return v;
}

// Same read as fsaAdHalf but sign-extended, so the bytes FF FF give -1 here and 65535 there. Used
// for values such as temperatures that may be below zero.
int16_t fsaAdSigned16(const void* record, size_t offset) {
  int16_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 2);
  return v;
}

// Writing counterpart of fsaAdWord, with the same rule: the record must hold four bytes at the
// offset.
void fsaAdPutWord(void* record, size_t offset, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &v, 4);
}

// Host and adapter names of a general-information record as "\\host\adapter".
std::string fsaAdOwnerName(const FSA_GENERAL_INFO2& info) {
  std::string host, adapter;
  WCharToString(host, info.hostName, 51);
  WCharToString(adapter, info.adapterName, 16);
  return "\\\\" + host + "\\" + adapter;
}

// Identifies a device by the first eight bytes of its WWN, held as two words. Both words must be
// equal for a match.
struct FsaInquiryFailure {
  uint32_t wwn0, wwn1;
};

// The list is created on first use and lives until the process ends, so entries outlast the
// controller objects of any one tree. Callers hold FsaBindLock for as long as they use the
// reference.
std::vector<FsaInquiryFailure>& fsaInquiryFailures() {
  static std::vector<FsaInquiryFailure> list;
  return list;
}

FsaInquiryFailure fsaAdWwnOf(const PhysicalDeviceC* device) {
  FsaInquiryFailure e{0, 0};
  std::memcpy(&e.wwn0, device->wwn, 4);
  std::memcpy(&e.wwn1, device->wwn + 4, 4);
  return e;
}

}  // namespace

// Gives text such as "5.2-0" for major 5, minor 2, dash 0. The build number is left out; writeTo
// writes it as a separate value.
std::string fsaRevisionText(const FSA_REVISION& r) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u-%u", unsigned(r.major), unsigned(r.minor), unsigned(r.dash));
  return text;
}

// The type is checked before the downcast, so a null pointer or a controller of another kind gives
// an empty string.
std::string fsaAdapterNameOf(const AdapterC* controller) {
  if (controller == nullptr || !controller->isInstanceOf("FsaController")) return std::string();
  return static_cast<const FsaAdapterC*>(controller)->getAdapterName();
}

// The handle is borrowed: the controller still owns and closes it. A null result means no
// controller, another kind of controller, or an FSA controller that is not open.
void* fsaHandleOf(const AdapterC* controller) {
  if (controller == nullptr || !controller->isInstanceOf("FsaController")) return nullptr;
  return static_cast<const FsaAdapterC*>(controller)->getFsaHandle();
}

// The order matters. The records are zeroed before setFsaInfo writes single words into them,
// fsaOpen needs the adapter name from setFsaInfo, and registerMethods comes last because it looks
// at the battery state that fsaOpen has read.
FsaAdapterC::FsaAdapterC(const _tagFSA_ADAPTER_ENUM_INFO* info, SystemC* sys, unsigned long id,
                         EnumControllerStatus status, const char* vendorText, const char* modelText, const char* bios,
                         int slot, bool unattendedMode)
    : AdapterC(sys, EnumAdapterType(1280), id, status, bios, "", "", slot, unattendedMode) {
  vendor = vendorText != nullptr ? vendorText : "";
  model = modelText != nullptr ? modelText : "";
  std::memset(&generalInfo, 0, sizeof generalInfo);
  std::memset(batteryRecord, 0, sizeof batteryRecord);
  rivdebug::constructing("FsaAdapterC");
  if (info != nullptr) setFsaInfo(info);
  fsaOpen();
  ownerId = FsaGetOwnerId(fsaHandle);
  partnerOwnerId = FsaGetOwnerId(partnerHandle);
  ownerName = fsaAdOwnerName(generalInfo).substr(0, 70);
  // The partner's name needs a general-information query of its own. Without a partner handle the
  // name stays as it was initialised.
  if (partnerHandle != nullptr) {
    FSA_GENERAL_INFO2 partner;
    std::memset(&partner, 0, sizeof partner);
    FsaGetGeneralInformation2Ex(partnerHandle, 0, &partner);
    partnerOwnerName = fsaAdOwnerName(partner).substr(0, 72);
  }
  registerMethods();
}

// The saved write handle was obtained through this controller, so it is released before the
// controller's own handle is closed. After a takeover the handle is null and fsaClose does
// nothing, which keeps the new owner's handle open.
FsaAdapterC::~FsaAdapterC() {
  rivdebug::destructing("FsaAdapterC");
  for (FsaLogicalDriveInfo* r : containers) delete r;
  containers.clear();
  savedWriteHandle.reset();
  fsaClose();
}

void FsaAdapterC::registerMethods() {
  new FsaBuildAdapterConfig(this);
  fsaRegisterControllerOperations(this);
  // Calibration is offered only if a battery is reported (status 3 is what applyBatteryRecord sets
  // when the record's first valid bit is clear) and it asks for reconditioning.
  if (battery.status != 3 && battery.reconditionRequired) new FsaStartBatteryCalibration(this);
}

// This is more than a test: on a closed controller it runs the whole of fsaOpen, which can replace
// the general information, the features and the controller status. A false result means that this
// new attempt failed as well.
bool FsaAdapterC::isFsaOpen() {
  if (fsaHandle != nullptr) return true;
  fsaOpen();
  return fsaHandle != nullptr;
}

// Gets a handle by takeover or by a fresh open, then reads the record, verify state, PCI ids,
// alarm and battery through it. If no handle can be had, it sets status 5 and returns before any
// of those reads.
void FsaAdapterC::fsaOpen() {
  // Take the handles over from the same controller of the previous tree, so
  // the controller is opened once and its event channel persists.
  RivlibC* root = system != nullptr ? system->getRivlib() : nullptr;
  SystemC* previous = root != nullptr ? root->getSystem() : nullptr;
  // During the first build there is no previous tree, and a controller inside the current tree
  // must not search its own siblings. Both cases fall through to a fresh open.
  if (previous != nullptr && previous != system) {
    for (StorObjectC* child : previous->childList()) {
      if (std::strcmp(child->typeName(), "FsaController") != 0) continue;
      auto* old = static_cast<FsaAdapterC*>(child);
      // Name and serial number must both match. The name alone could now belong to a different
      // adapter, for instance after the hardware was changed and renumbered.
      if (old == this || old->generalInfo.serialNumber != generalInfo.serialNumber || old->adapterName != adapterName)
        continue;
      fsaHandle = old->fsaHandle;
      partnerHandle = old->partnerHandle;
      tookOver = true;
      firstPollPending = old->firstPollPending;
      // Events collected by the old controller but not yet delivered move along with the handle,
      // so replacing the tree does not lose them.
      pendingEvents.swap(old->pendingEvents);
      // Clearing the old pointers transfers ownership: the old controller's destructor then finds
      // no handle and leaves the shared one open.
      old->fsaHandle = nullptr;
      old->partnerHandle = nullptr;
      break;
    }
  }
  if (fsaHandle == nullptr) {
    // The adapter is opened read-only here; write access is obtained separately, see
    // openSavedWriteHandle.
    const FSA_STATUS s = FsaOpenAdapter2A(adapterName.c_str(), nullptr, 10467, FSA_ACC_READ_ONLY, 1,
                                          fsaPasswordCallback, this, &fsaHandle, &partnerHandle);
    // Status 418 is accepted like 1, and the handle is then used as usual. For other statuses both
    // pointers are reset, since isFsaOpen and fsaClose judge by the pointer alone.
    if (s != 1 && s != 418) {
      fsaHandle = nullptr;
      partnerHandle = nullptr;
      controllerStatus = EnumControllerStatus(5);
      return;
    }
  }
  FSA_GENERAL_INFO2 record;
  std::memset(&record, 0, sizeof record);
  if (FsaGetGeneralInformation2Ex(fsaHandle, 0, &record) == 1) {
    controllerStatus = EnumControllerStatus(0);
    // This replaces the whole record, including the words seeded from the enumeration entry, and
    // rebuilds the features from it.
    setFsaInfo(&record);
    // The verify state is three words: running, and its two progress words.
    uint32_t verifying[3] = {0, 0, 0};
    FSA_BG_VERIFY_PARAMS params;
    std::memset(&params, 0, sizeof params);
    FSA_STATUS last = FsaVerifyContainerGetInfo2(fsaHandle, verifying, &params);
    if (last == 1) {
      const uint32_t rate = params.words[1];
      // Shifts the reported rates 1, 2 and 3 down to 0, 1 and 2; other values pass through
      // unchanged. A reported 3 is stored as 2, for example.
      dataScrubRate = rate == 1 ? 0 : rate == 2 ? 1 : rate == 3 ? 2 : rate;
    } else {
      // If the newer query fails, the older one is tried. The running word is cleared first, so a
      // value left by the failed call cannot count as running.
      verifying[0] = 0;
      last = FsaVerifyContainerGetInfo(fsaHandle, verifying);
    }
    if (last == 1 && verifying[0] != 0) dataScrubbingActive = true;
    FSA_PCI_IDS ids{0, 0, 0, 0};
    if (FsaGetPCIIds(fsaHandle, &ids) == 1) {
      pciIds[0] = ids.vendor;
      pciIds[1] = ids.device;
      pciIds[2] = ids.subsystemVendor;
      pciIds[3] = ids.subsystem;
    }
  } else {
    // The handle is closed even if it was taken over, and fsaClose also sets controller status 5.
    // infoReadFailed tells this case apart from an open that failed.
    infoReadFailed = true;
    fsaClose();
  }
  // Both run after setFsaInfo because the alarm refresh first tests the supported-options word of
  // the record just read.
  refreshAlarmState();
  refreshBatteryState();
}

// Reverses the takeover in fsaOpen when the previous controller is to go on being used. If that
// one already has a handle of its own, both keep what they have, and this controller will close
// its own handle.
void FsaAdapterC::handBack(FsaAdapterC* previous) {
  if (previous->fsaHandle == nullptr) {
    previous->fsaHandle = fsaHandle;
    previous->partnerHandle = partnerHandle;
    fsaHandle = nullptr;
    partnerHandle = nullptr;
  }
  previous->firstPollPending = firstPollPending;
  // After the swap this object holds the previous controller's old events, and the next line
  // discards them. The previous controller ends up with exactly the events collected here.
  previous->pendingEvents.swap(pendingEvents);
  pendingEvents.clear();
}

void FsaAdapterC::dropDeletedLogicalDrives() {
  // Drives built on others go first, so none is left naming freed space.
  std::vector<unsigned long> doomed;
  // Swapping empties the member list at once, so each recorded id is handled by one call and ids
  // added later wait for the next.
  doomed.swap(deletedLogicalDrives);
  DeleteTopLogicals tops;
  // The first pass takes the drives that DeleteTopLogicals matches, the second pass the rest. If a
  // top drive and a drive beneath it are both listed, the top one is gone before the lower one is
  // freed.
  for (bool consumers : {true, false}) {
    std::vector<StorObjectC*> gone;
    for (StorObjectC* child : childList())
      if (child->isInstanceOf("LogicalDrive") && tops.isMatch(child) == consumers &&
          std::find(doomed.begin(), doomed.end(), static_cast<LogicalDriveC*>(child)->getLogicalDriveID()) !=
              doomed.end())
        gone.push_back(child);
    // Matches are gathered first and deleted afterwards, because deleting a child while walking
    // the child list would disturb the walk.
    for (StorObjectC* child : gone) deleteChild(child);
  }
}

// Does nothing when no handle is held, so it may be called repeatedly or after the handle was
// given away. In that case the controller status is left alone as well.
void FsaAdapterC::fsaClose() {
  if (fsaHandle == nullptr) return;
  FsaCloseAdapter(fsaHandle);
  fsaHandle = nullptr;
  partnerHandle = nullptr;
  controllerStatus = EnumControllerStatus(5);
}

// Fills in what is known before the adapter is opened: name, vendor, model and six words of the
// general-information record. Those words keep these values if the full record cannot be read.
void FsaAdapterC::setFsaInfo(const _tagFSA_ADAPTER_ENUM_INFO* info) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(info);
  adapterName.clear();
  WCharToString(adapterName, reinterpret_cast<const wchar_t*>(bytes + 416), 17);
  char product[19] = {0};
  WCharToBuff(product, reinterpret_cast<const wchar_t*>(bytes + 484), 18);
  const std::string text(product, strnlen(product, 18));
  // In this case the product text has no vendor in front, so the whole text becomes the model and
  // the vendor is filled in.
  if (fsaAdWord(bytes, 584) == 4 && text.compare(0, 3, "QZR") != 0) {
    vendor = "QZR";
    model = text;
  } else {
    // Splits at the first blank: "AB 12 X" gives vendor "AB" and model "12 X". Without a blank the
    // whole text is the vendor and the model is empty.
    const size_t blank = text.find(' ');
    vendor = text.substr(0, blank);
    model = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  }
  auto* gi = reinterpret_cast<uint8_t*>(&generalInfo);
  fsaAdPutWord(gi, 544, fsaAdWord(bytes, 556));
  fsaAdPutWord(gi, 756, fsaAdWord(bytes, 564));
  fsaAdPutWord(gi, 644, fsaAdWord(bytes, 568));
  fsaAdPutWord(gi, 648, fsaAdWord(bytes, 572));
  fsaAdPutWord(gi, 672, fsaAdWord(bytes, 584));
  fsaAdPutWord(gi, 784, fsaAdWord(bytes, 588));
}

// Stores the full record and derives the plain fields from it. rebuildFeatures has to come last,
// since it reads the stored copy and not the argument.
void FsaAdapterC::setFsaInfo(const FSA_GENERAL_INFO2* info) {
  std::memcpy(&generalInfo, info, sizeof generalInfo);
  const uint16_t slot = generalInfo.pciPhysicalSlot;
  // 0xFFFF means that no physical slot is known; it becomes 0x7FFFFFFF, while real slot numbers
  // are kept as they are.
  physicalSlot = slot == 0xFFFF ? 0x7FFFFFFF : slot;
  firmwareVersion = fsaRevisionText(generalInfo.firmwareVersion);
  driverVersion = fsaRevisionText(generalInfo.miniportDriverVersion);
  biosVersion = fsaRevisionText(generalInfo.biosVersion);
  installedMemory = generalInfo.totalMemSize;
  cacheMemory = generalInfo.bufferMemSize;
  rebuildFeatures();
}

// Turns the option words of the record into named features. A name can be absent, present with 0,
// or present with a value, and callers such as writeTo test for presence, so absent and 0 are not
// the same.
void FsaAdapterC::rebuildFeatures() {
  AdapterFeaturesC& f = features;
  // Start from an empty list: remove whatever the previous read set.
  static const char* const allNames[] = {"featRaid0",
                                         "featMorphRaid0ToRaid0",
                                         "featExpandRaid0",
                                         "featMorphRaid0ToRaid5",
                                         "featMorphRaid0ToRaid10",
                                         "featSimpleVolume",
                                         "featMorphSimpleVolumeToRaid1",
                                         "featRaid1",
                                         "featExpandRaid1",
                                         "featMorphRaid1ToRaid0",
                                         "featMorphRaid1ToSimpleVolume",
                                         "featMorphRaid1ToRaid5",
                                         "featMorphRaid1ToRaid10",
                                         "featRaid5",
                                         "featMorphRaid5ToRaid5",
                                         "featExpandRaid5",
                                         "featMorphRaid5ToRaid0",
                                         "featMorphRaid5ToRaid10",
                                         "featRaid10",
                                         "featMorphRaid10ToRaid10",
                                         "featCopyback",
                                         "featRaid5EE",
                                         "featMorphRaid5EEToRaid5EE",
                                         "featRaid1E",
                                         "featRaid6",
                                         "featMorphRaid6ToRaid6",
                                         "featRaid60",
                                         "featPersistentEventLog",
                                         "featEnableHDDCache",
                                         "featMorphRaid5ToRaid5EE",
                                         "featMorphRaid5ToRaid6",
                                         "featExpandRaid5EE",
                                         "featMorphRaid5EEToRaid5",
                                         "featExpandRaid6",
                                         "featMorphRaid6ToRaid5",
                                         "featExpandRaid10",
                                         "featMorphRaid10ToRaid0",
                                         "featMorphRaid10ToRaid5",
                                         "featRaid50",
                                         "featMorphRaid50ToRaid0",
                                         "featMorphRaid50ToRaid5",
                                         "featMorphRaid50ToRaid10",
                                         "featSpannedVolume",
                                         "featRaidVolume",
                                         "featCacheSupport",
                                         "featReadCacheChangeable",
                                         "featBuildNormal",
                                         "featBuildClear",
                                         "featBuildQuick",
                                         "maxLogicalDriveMembers",
                                         "maxSpannedVolumeMembers",
                                         "maxRaidVolumeMembers",
                                         "maxRaid0Members",
                                         "maxRaid5Members",
                                         "maxDedicatedSparesPerLogicalDrive",
                                         "maxGlobalSpares",
                                         "minStripeSize",
                                         "maxStripeSize",
                                         "maxTopLevelLogicalDrives",
                                         "maxTotalLogicalDrives",
                                         "maxConfiguredDrives",
                                         "maxTargetID",
                                         "maxChannels",
                                         "featClustering",
                                         "featSnapshot",
                                         "maxSnapshots",
                                         "feat64BitLBA",
                                         "featFastInit",
                                         "featMixedArrays",
                                         "featSasProtectSataArrays",
                                         "featSataProtectSasArrays",
                                         "featHeatSensor",
                                         "featSecureErase",
                                         "featLongSerialNumber",
                                         "featBkgrndScrubInDays"};
  // setIf does nothing when its condition is false, so without this removal a feature the adapter
  // has lost since the last read would stay set. A feature added below therefore needs its name in
  // the list above.
  for (const char* name : allNames) f.remove(name);

  const void* gi = &generalInfo;
  // S1 and S2 are the two supported-options words that writeTo also reports. M gates the expand
  // and morph features, and R carries the RAID 5 bit and the cache bit.
  const uint32_t S1 = fsaAdWord(gi, 772), S2 = fsaAdWord(gi, 788), M = fsaAdWord(gi, 840), R = fsaAdWord(gi, 848);
  const bool R5 = (R & 0x20000) != 0;
  auto setIf = [&f](bool condition, const char* name, int value = 1) {
    if (condition) f.set(name, value);
  };
  f.set("featRaid0", 1);
  setIf(R5, "featMorphRaid0ToRaid0");
  setIf(M & 0x1, "featExpandRaid0");
  // Overrides the value set two statements earlier. With R5 set and M equal to 0 the feature is
  // first 1 and then 0; with R5 clear and bit 0 of M set it stays absent.
  setIf(!(M & 0x1), "featMorphRaid0ToRaid0", 0);
  setIf((M & 0x100) && R5, "featMorphRaid0ToRaid5");
  setIf(M & 0x400, "featMorphRaid0ToRaid10");
  f.set("featSimpleVolume", 1);
  setIf(M & 0x100000, "featMorphSimpleVolumeToRaid1");
  f.set("featRaid1", 1);
  setIf(M & 0x10, "featExpandRaid1");
  setIf(M & 0x80, "featMorphRaid1ToRaid0");
  setIf(M & 0x200000, "featMorphRaid1ToSimpleVolume");
  setIf((M & 0x40000) && R5, "featMorphRaid1ToRaid5");
  setIf(M & 0x80000, "featMorphRaid1ToRaid10");
  setIf(R5, "featRaid5");
  setIf(R5, "featMorphRaid5ToRaid5");
  setIf(R5 && (M & 0x2), "featExpandRaid5");
  setIf(R5 && (M & 0x200), "featMorphRaid5ToRaid0");
  setIf(R5 && (M & 0x20000), "featMorphRaid5ToRaid10");
  f.set("featRaid10", 1);
  setIf(R5, "featMorphRaid10ToRaid10");
  setIf(S2 & 0x80000000u, "featCopyback");
  setIf((S2 & 0x10000000) && R5, "featRaid5EE");
  setIf((S2 & 0x10000000) && R5, "featMorphRaid5EEToRaid5EE");
  setIf(S2 & 0x8000000, "featRaid1E");
  setIf(S2 & 0x20000000, "featRaid6");
  setIf(S2 & 0x20000000, "featMorphRaid6ToRaid6");
  setIf(S2 & 0x40000000, "featRaid60");
  setIf(S2 & 0x10, "featPersistentEventLog");
  setIf(S2 & 0x4, "featEnableHDDCache");
  // Read back from the list, so the RAID 5EE and RAID 6 features must be set above this line. The
  // morph and expand features that depend on them then need both the level and their own bit in M.
  const bool r5ee = f.exists("featRaid5EE"), r6 = f.exists("featRaid6");
  setIf(r5ee && (M & 0x4000), "featMorphRaid5ToRaid5EE");
  setIf(r6 && (M & 0x1000), "featMorphRaid5ToRaid6");
  setIf(r5ee && (M & 0x40), "featExpandRaid5EE");
  setIf(r5ee && (M & 0x8000), "featMorphRaid5EEToRaid5");
  setIf(r6 && (M & 0x4), "featExpandRaid6");
  setIf(r6 && (M & 0x2000), "featMorphRaid6ToRaid5");
  // Without the expand bit, the RAID 10 to RAID 10 morph that R5 may have enabled above is
  // withdrawn again, so this must stay after that line.
  if (M & 0x8)
    f.set("featExpandRaid10", 1);
  else
    f.remove("featMorphRaid10ToRaid10");
  setIf(M & 0x800, "featMorphRaid10ToRaid0");
  setIf((M & 0x10000) && R5, "featMorphRaid10ToRaid5");
  // One model gets RAID 50 reported as 0 even if its option bits claim support. The test relies on
  // vendor and model as setFsaInfo split them from the enumeration entry or the constructor
  // received them.
  const bool excluded = model == "LX-Q8" && vendor == "TIRN";
  f.set("featRaid50", R5 && (S1 & 0x20) && !excluded ? 1 : 0);
  f.set("featMorphRaid50ToRaid0", 0);
  f.set("featMorphRaid50ToRaid5", 0);
  f.set("featMorphRaid50ToRaid10", 0);
  f.set("featSpannedVolume", 1);
  f.set("featRaidVolume", 1);
  setIf(R & 0x40000, "featCacheSupport");
  setIf(R & 0x40000, "featReadCacheChangeable");
  f.set("featBuildNormal", 1);
  f.set("featBuildClear", 1);
  f.set("featBuildQuick", 1);
  f.set("maxLogicalDriveMembers", int(fsaAdWord(gi, 576)));
  f.set("maxSpannedVolumeMembers", int(fsaAdWord(gi, 580)));
  f.set("maxRaidVolumeMembers", int(fsaAdWord(gi, 580)));
  f.set("maxRaid0Members", int(fsaAdWord(gi, 584)));
  f.set("maxRaid5Members", int(fsaAdWord(gi, 588)));
  f.set("maxDedicatedSparesPerLogicalDrive", int(fsaAdWord(gi, 592)));
  f.set("maxGlobalSpares", int(fsaAdWord(gi, 596)));
  // The record holds bytes and the feature holds units of 1024, so 65536 becomes 64.
  f.set("minStripeSize", int(fsaAdWord(gi, 608) / 1024));
  f.set("maxStripeSize", int(fsaAdWord(gi, 616) / 1024));
  f.set("maxTopLevelLogicalDrives", int(fsaAdWord(gi, 632)));
  // The record holds the highest container number, and numbering starts at 0, so a highest number
  // of 63 means 64 drives.
  f.set("maxTotalLogicalDrives", int(fsaAdWord(gi, 628) + 1));
  f.set("maxConfiguredDrives", int(fsaAdWord(gi, 628) + 1));
  const uint32_t ports = fsaAdWord(gi, 784);
  // An adapter with a port count is shown as one channel with a target per port: 8 ports give a
  // highest target of 7. With a count of 0, the bus count and devices per bus are used instead.
  f.set("maxTargetID", int(ports != 0 ? ports - 1 : fsaAdWord(gi, 572)));
  f.set("maxChannels", int(ports != 0 ? 1 : fsaAdWord(gi, 568)));
  f.set("featClustering", 0);
  // Clustering was just set to 0, so the feature is present either way and this line only raises
  // it to 1.
  setIf(fsaAdWord(gi, 756) != 0, "featClustering");
  // Three outcomes: absent without bit 0 of S1, otherwise 2 or 1 depending on the bit in S2.
  setIf(S1 & 0x1, "featSnapshot", (S2 & 0x400000) ? 2 : 1);
  f.set("maxSnapshots", int(generalInfo.maxSnapshots));
  setIf(S1 & 0x40000, "feat64BitLBA");
  setIf(S2 & 0x800000, "featFastInit");
  // This bit is inverted: a set bit forbids mixing, so a clear bit gives 1 for all three features.
  const int mixed = (S2 & 0x20) ? 0 : 1;
  f.set("featMixedArrays", mixed);
  f.set("featSasProtectSataArrays", mixed);
  f.set("featSataProtectSasArrays", mixed);
  setIf(S1 & 0x80000, "featHeatSensor");
  setIf(S2 & 0x40, "featSecureErase");
  setIf(S2 & 0x2000000, "featLongSerialNumber");
  setIf(S2 & 0x4000000, "featBkgrndScrubInDays");
}

// State 0 stands for no alarm support or a failed query, 1 for a reported state of 1, and 2 for
// any other reported state. The reset at the start keeps an old state from surviving a failure.
void FsaAdapterC::refreshAlarmState() {
  alarmState = 0;
  if (!(generalInfo.supportedOptions & 0x800)) return;
  FSA_ALARM record{0, 0, 0};
  if (FsaAlarm(fsaHandle, 0, &record, nullptr) == 1) alarmState = record.state == 1 ? 1 : 2;
}

void FsaAdapterC::refreshBatteryState() {
  FSA_BATTERY_INFO record;
  std::memset(&record, 0, sizeof record);
  // A failed query leaves the fields as they are.
  if (FsaBattery(fsaHandle, 2, &record) != 1) return;
  applyBatteryRecord(reinterpret_cast<const uint8_t*>(&record));
}

// The first word says which values are valid and the word at offset 8 holds the state bits. The
// tests run in order of precedence and the first that applies ends the method. Valid 0x21 with
// state 0x19 passes all the early tests and ends with status 9, because bit 0x10 is set and marked
// valid.
void FsaAdapterC::applyBatteryRecord(const uint8_t* record) {
  std::memcpy(batteryRecord, record, sizeof batteryRecord);
  const uint32_t valid = fsaAdWord(record, 0), state = fsaAdWord(record, 8);
  BatteryInfoC& b = battery;
  b.status = 3;
  if (!(valid & 0x1)) return;
  // Status 5 is the normal result, kept when none of the later tests replaces it.
  b.status = 5;
  if (!(state & 0x1)) {
    b.status = 4;
    return;
  }
  // This state bit counts only if its valid bit is set; a record that does not mark it valid goes
  // on to the next test.
  if ((valid & 0x20000) && !(state & 0x80)) {
    b.status = 1;
    return;
  }
  if (!(state & 0x8)) {
    b.status = 6;
    return;
  }
  // Each figure is copied only if its own valid bit is set, so one that is not reported keeps its
  // previous value.
  if (valid & 0x80) b.currentDraw = fsaAdHalf(record, 26);
  if (valid & 0x4) b.fullCapacity = fsaAdHalf(record, 18);
  if (valid & 0x2) b.remainingCapacity = fsaAdHalf(record, 20);
  if ((valid & 0x20) && (state & 0x10))
    b.status = 9;
  else if (state & 0x4)
    b.status = 7;
  b.reconditionRequired = false;
  b.tempWarning = (valid & 0x1000) && (state & 0x20);
}

// Adds one child per port that answers. The record is zeroed anew for each port, so nothing from
// one port shows up in the next, and a port whose query fails is skipped without ending the loop.
void FsaAdapterC::initSasPhyInfo() {
  if (generalInfo.numSasPorts == 0 || fsaHandle == nullptr) return;
  for (uint32_t i = 0; i < generalInfo.maxNumPorts; ++i) {
    uint8_t record[64];
    std::memset(record, 0, sizeof record);
    if (FsaGetAdapterSasPhyInfo(fsaHandle, i, record, nullptr) != 1) continue;
    addChild(new SasPhyC(SasPhyC::fsaPhyEntity, record), true);
  }
}

// Returns the first record with that container number, or null. The record still belongs to this
// controller, so the pointer is good only until clearContainerRecords or the destructor runs.
FsaLogicalDriveInfo* FsaAdapterC::getLogicalInfoByContainerNum(unsigned long number) {
  for (FsaLogicalDriveInfo* r : containers)
    if (r->info().container.internalId == number) return r;
  return nullptr;
}

// Takes ownership: the record must come from new and must not be added twice, because
// clearContainerRecords and the destructor delete each entry.
void FsaAdapterC::addContainerRecord(FsaLogicalDriveInfo* record) { containers.push_back(record); }

void FsaAdapterC::clearContainerRecords() {
  for (FsaLogicalDriveInfo* r : containers) delete r;
  containers.clear();
}

void FsaAdapterC::openSavedWriteHandle() {
  // Releases the old grabber before the new one is built. With the assignment alone, the new one
  // would be constructed while the old one still held its handle.
  savedWriteHandle.reset();
  savedWriteHandle = std::make_unique<FsaWriteHandleGrabber>(this, nullptr);
}

void FsaAdapterC::closeSavedWriteHandle() { savedWriteHandle.reset(); }

// Null when no write handle was saved. The handle belongs to the grabber and must not be used
// after closeSavedWriteHandle.
void* FsaAdapterC::getSavedWriteHandle() const { return savedWriteHandle ? savedWriteHandle->handle : nullptr; }

// Duplicates are not filtered: a device added twice has two entries and needs two calls of
// delInquiryFailure before hadInquiryFailure returns false.
void FsaAdapterC::addInquiryFailure(const PhysicalDeviceC* device) {
  FsaBindLock lock;
  fsaInquiryFailures().push_back(fsaAdWwnOf(device));
}

bool FsaAdapterC::hadInquiryFailure(const PhysicalDeviceC* device) {
  FsaBindLock lock;
  const FsaInquiryFailure e = fsaAdWwnOf(device);
  for (const FsaInquiryFailure& f : fsaInquiryFailures())
    if (f.wwn0 == e.wwn0 && f.wwn1 == e.wwn1) return true;
  return false;
}

bool FsaAdapterC::delInquiryFailure(const PhysicalDeviceC* device) {
  FsaBindLock lock;
  const FsaInquiryFailure e = fsaAdWwnOf(device);
  auto& list = fsaInquiryFailures();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->wwn0 == e.wwn0 && it->wwn1 == e.wwn1) {
      // Erasing invalidates the iterator, so the method returns at once. The result tells the
      // caller whether there was an entry to remove.
      list.erase(it);
      return true;
    }
  return false;
}

// Most values come from the stored record, so they are as old as the last read. Copyback and the
// RAID 1E and RAID 6 limits are queried from the adapter while writing, and if a limits query
// fails, its entries are left out.
void FsaAdapterC::writeTo(WriterC* w) const {
  AdapterC::writeTo(w);
  const void* gi = &generalInfo;
  auto u = [w](const char* name, unsigned long long v) { w->write(name, v); };
  auto s = [w](const char* name, long long v) { w->write(name, v); };
  auto revision = [w](const char* text, const char* build, const FSA_REVISION& r) {
    w->write(text, fsaRevisionText(r).c_str());
    w->write(build, static_cast<unsigned long long>(r.BN));
  };
  u("fsaBuildNum", generalInfo.firmwareVersion.BN);
  w->write("asyncRescanActive", asyncRescanActive);
  w->write("dataScrubbingActive", dataScrubbingActive);
  u("dataScrubErrCount", dataScrubErrCount);
  u("dataScrubFixedErrCount", dataScrubFixedErrCount);
  u("dataScrubRate", dataScrubRate);
  u("pciVendor", pciIds[0]);
  u("pciDevice", pciIds[1]);
  u("pciSubVendor", pciIds[2]);
  u("pciSubDevice", pciIds[3]);
  char serial[16] = {0};
  if (features.exists("featLongSerialNumber")) {
    // The long serial number is twelve characters spread over three words of the record, the last
    // of them apart from the other two. The short form is the number in hex, so 0x1000 is written
    // as "1000".
    std::memcpy(serial, static_cast<const uint8_t*>(gi) + 644, 4);
    std::memcpy(serial + 4, static_cast<const uint8_t*>(gi) + 648, 4);
    std::memcpy(serial + 8, static_cast<const uint8_t*>(gi) + 868, 4);
    serial[12] = 0;
  } else {
    std::snprintf(serial, sizeof serial, "%x", generalInfo.serialNumber);
  }
  w->write("serialNumber", serial);
  revision("stagedFwVersion", "stagedFwBuildNum", generalInfo.stagedFwVersion);
  revision("fsaApiVersion", "fsaApiBuildNum", generalInfo.apiVersion);
  revision("fsaServiceVersion", "fsaServiceBuildNum", generalInfo.serviceVersion);
  revision("fsaFileSysDriverVersion", "fsaFileSysDriverBuildNum", generalInfo.fileSysDriverVersion);
  revision("fsaMiniportDriverVersion", "fsaMiniportDriverBuildNum", generalInfo.miniportDriverVersion);
  revision("fsaFirmwareVersion", "fsaFirmwareBuildNum", generalInfo.firmwareVersion);
  revision("fsaMonitorVersion", "fsaMonitorBuildNum", generalInfo.monitorVersion);
  revision("fsaHardwareVersion", "fsaHardwareBuildNum", generalInfo.hardwareVersion);
  revision("fsaBiosVersion", "fsaBiosBuildNum", generalInfo.biosVersion);
  revision("fwBootVersion", "fwBootBuildNum", generalInfo.fwBootVersion);
  s("fsaAdapterType", int32_t(fsaAdWord(gi, 544)));
  s("fsaProcessorType", int32_t(fsaAdWord(gi, 548)));
  u("fsaProcessorSpeed", fsaAdWord(gi, 552));
  u("fsaExecutionMemSize", fsaAdWord(gi, 560));
  u("fsaNumBuses", fsaAdWord(gi, 568));
  u("fsaDevsPerBus", fsaAdWord(gi, 572));
  u("fsaMaxPerContainer", fsaAdWord(gi, 576));
  u("fsaMaxPerVolSet", fsaAdWord(gi, 580));
  u("fsaMaxPerStripeSet", fsaAdWord(gi, 584));
  u("fsaMaxPerRaid5Set", fsaAdWord(gi, 588));
  u("fsaMaxFailoverPerSet", fsaAdWord(gi, 592));
  u("fsaMaxGlobalFailover", fsaAdWord(gi, 596));
  s("fsaDeadDrive", int32_t(fsaAdWord(gi, 604)));
  u("fsaMinChunk", fsaAdWord(gi, 608));
  u("fsaMaxChunk", fsaAdWord(gi, 616));
  u("fsaChunkGranularity", fsaAdWord(gi, 612));
  u("fsaSpaceAlignment", fsaAdWord(gi, 620));
  u("fsaMaxContainerNum", fsaAdWord(gi, 628));
  u("fsaMaxAccessibleContainers", fsaAdWord(gi, 632));
  u("fsaMaxPartsPerDisk", fsaAdWord(gi, 640));
  u("serialNum", fsaAdWord(gi, 644));
  u("fsaSerialNum2", fsaAdWord(gi, 648));
  s("fsaOs", int32_t(fsaAdWord(gi, 652)));
  s("fsaPciBusId", fsaAdSigned16(gi, 660));
  s("fsaPciSlotNum", fsaAdSigned16(gi, 662));
  s("fsaExpansionSupported", int32_t(fsaAdWord(gi, 664)));
  u("fsaOem", fsaAdWord(gi, 672));
  u("fsaClusterEnabled", fsaAdWord(gi, 756));
  s("fsaClusterChanMask", int32_t(fsaAdWord(gi, 760)));
  s("fsaAccessType", int32_t(fsaAdWord(gi, 764)));
  s("fsaBatteryPlatform", int32_t(fsaAdWord(gi, 768)));
  u("fsaSupportedOptions", fsaAdWord(gi, 772));
  u("fsaSupportedOptions2", fsaAdWord(gi, 788));
  s("fsaAlarmState", int32_t(fsaAdWord(gi, 776)));
  u("fsaOemId", fsaAdWord(gi, 780));
  u("fsaMaxNumPorts", fsaAdWord(gi, 784));
  u("fsaPCIPhysicalSlot", fsaAdHalf(gi, 792));
  s("versionMatchStatus", versionMatchStatus);
  uint32_t copyback = 0;
  // If the feature is missing, or the query fails without storing a value, copyback stays 0 and is
  // written as false.
  if (features.exists("featCopyback") && features.getValue("featCopyback") != 0) FsaGetCopyback(fsaHandle, &copyback);
  w->write("copyBackEnabled", copyback != 0);
  u("numSasPorts", fsaAdWord(gi, 796));
  static const struct {
    const char* name;
    size_t offset;
  } vpd[] = {{"vpdAssemblyPn", 800}, {"vpdFruPn", 808}, {"vpdBatteryFruPn", 816}, {"vpdECVersion", 824}};
  for (const auto& field : vpd) {
    char text[9] = {0};
    // These fields are eight bytes wide and may be filled completely, so the ninth byte of the
    // buffer provides the terminator.
    SafeAsciiCopy(text, static_cast<const uint8_t*>(gi) + field.offset, 8);
    text[8] = 0;
    w->write(field.name, text);
  }
  if (fsaHandle != nullptr && (features.exists("featRaid1E") || features.exists("featRaid6"))) {
    FSA_CONTAINER_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    if (FsaGetContainerOptions(fsaHandle, &options) == 1) {
      // One query serves both limits, but each is written only for a level the adapter supports.
      if (features.exists("featRaid1E")) u("maxRaid1EMembers", fsaAdWord(&options, 100));
      if (features.exists("featRaid6")) u("maxRaid6Members", fsaAdWord(&options, 68));
    }
  }
  if (fsaHandle != nullptr && features.exists("featRaid6")) {
    uint8_t r6[340];
    std::memset(r6, 0, sizeof r6);
    if (FsaGetRaid6Options(fsaHandle, r6) == 1) {
      u("maxRaid6MajorCycle", fsaAdWord(r6, 8));
      std::string counts;
      // The entry count comes from the adapter, so it is limited to what fits after the 84-byte
      // header: (340 - 84) / 4 = 64 entries.
      const uint32_t n = std::min<uint32_t>(fsaAdWord(r6, 12), (340 - 84) / 4);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = r6 + 84 + 4 * i;
        char group[48];
        // Each entry is two bytes and a 16-bit value. The bytes 4 and 16 with the value 2 give
        // "4,16,2", and entries are joined with semicolons.
        std::snprintf(group, sizeof group, "%d,%d,%d", e[0], e[1], fsaAdHalf(e, 2));
        if (!counts.empty()) counts += ";";
        counts += group;
      }
      w->write("raid6DriveCounts", counts.c_str());
    }
  }
  if (features.exists("featHeatSensor")) {
    // Read as signed values, so temperatures and thresholds below zero are written correctly.
    s("heatSensorTemperature", fsaAdSigned16(gi, 852));
    s("heatSensorThresholdLo", fsaAdSigned16(gi, 856));
    s("heatSensorThresholdHi", fsaAdSigned16(gi, 858));
  }
}
