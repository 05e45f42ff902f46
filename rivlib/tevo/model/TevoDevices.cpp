/*
 * Turns recorded device definitions and inquiry answers into hard drive, tape, CD-ROM and
 * other-device objects, and sends the commands that change a hard drive. TevoHardDrive::build
 * looks up the definition, queries the disk, constructs the object, and then adds speeds,
 * world-wide names and phys, which depend on the interface type settled before. The other three
 * classes share TevoDeviceBuilder, which does the querying and leaves construction to a small
 * maker object. The builders return null if the definition is missing or the first inquiry fails,
 * so the channel builders must have filled the adapter's definitions beforehand.
 */
#include "model/TevoDevices.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Channel.h"
#include "RivDebug.h"
#include "Writer.h"
#include "commands/WkrArrayCommands.h"
#include "commands/WkrDeviceData.h"
#include "commands/WkrDeviceDef.h"
#include "commands/WkrProtocolSpecificPort.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoEnclosure.h"
#include "model/TevoSES2Enclosure.h"
#include "model/TevoSESEnclosure.h"

namespace {
void tevoDevTrace(unsigned long bit, const char* text) {
  if (universalDebugFlag & bit) fputs(text, stderr);
}

// n bytes of an inquiry field as a terminated text (dst has n + 1 bytes).
void tevoField(char* dst, const unsigned char* src, size_t n) {
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Compares only the prefix, because inquiry vendor fields are padded with spaces to 8 characters.
bool tevoVendorIs(const char* vendor, const char* prefix) { return strncmp(vendor, prefix, strlen(prefix)) == 0; }

// Five path bytes, the first four zero and the last the target: target 3 gives 0, 0, 0, 0, 3.
_LDTree tevoSlotPath(int target) {
  _LDTree t;
  memset(&t, 0, sizeof t);
  t.count = 5;
  t.path[4] = uint8_t(target);
  return t;
}
}  // namespace

// nonCoercedSize keeps the block count as reported, while coerce() later lowers size.
TevoHardDrive::TevoHardDrive(TevoAdapter* a, Channel* c, int id, int blocks, EnumPhysicalDeviceState s, const char* v,
                             const char* m, const char* serial, const char* firmware, bool pfa,
                             EnumHardDriveCacheMode cache, bool cacheSupported, bool selfTest, bool os, const char* fru,
                             _LDTree p, bool single, bool pfaSupport)
    : HardDrive(a, c, id, blocks, s, v, m, serial, firmware, pfa, cache, cacheSupported, selfTest, os, fru, pfaSupport),
      physicalPath(p),
      configuredSingle(single),
      nonCoercedSize(blocks) {
  // Only a first value, taken from the channel: build() changes it for SATA disks behind SAS, and
  // lastShown() copies it from the source drive.
  interfaceType = c ? EnumChannelType(c->getChannelType()) : EnumChannelType(0);
  tevoDevTrace(0x10, "Constructing TevoHardDrive\n");
}

TevoHardDrive::~TevoHardDrive() { tevoDevTrace(0x20, "Destructing TevoHardDrive\n"); }

TevoAdapter* TevoHardDrive::tevoAdapter() const { return static_cast<TevoAdapter*>(adapter.get()); }

bool TevoHardDrive::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoHardDrive") == 0) || HardDrive::isInstanceOf(name);
}

// Divides by 10 and doubles the result on a 16-bit bus: 1600 gives 160, or 320 at width 16. The
// third argument has no effect.
int TevoHardDrive::translateSpeed(unsigned long speed, int width, int) {
  int s = int(speed / 10);
  return width == 16 ? s * 2 : s;
}

// The same speed maps to a different value per channel type: 300 gives 301 on type 1 and 401 on
// type 4, and 320 gives 7 on type 0. A speed not in the table gives 0x7FFFFFFF.
int TevoHardDrive::getEnumeratedSpeed(int speed, int channelType) {
  static const int scsi[][2] = {{5, 1}, {10, 2}, {20, 3}, {40, 4}, {80, 5}, {160, 6}, {320, 7}};
  static const int serial[][2] = {{150, 0}, {300, 1}, {600, 2}};
  if (channelType == 0) {
    for (const auto& r : scsi)
      if (r[0] == speed) return r[1];
  } else if (channelType == 1 || channelType == 4) {
    for (const auto& r : serial)
      if (r[0] == speed) return (channelType == 1 ? 300 : 400) + r[1];
  }
  return 0x7FFFFFFF;
}

// Looks for the 0x55 0xAA mark that ends a master boot record, then at the type byte of the four
// 16-byte partition entries, found at 450, 466, 482 and 498. One non-zero type is enough; a null
// block or a missing mark counts as no partition.
bool TevoHardDrive::hasOSPartition(const ZDRX_MASTER_BOOT_RECORD* block) {
  if (!block || block->bytes[510] != 0x55 || block->bytes[511] != 0xAA) return false;
  for (int entry = 0; entry < 4; ++entry)
    if (block->bytes[446 + 16 * entry + 4] != 0) return true;
  return false;
}

// Makes a new drive under the given adapter and channel from the values held in k, without sending
// a command to the disk. It passes nonCoercedSize as the block count, so the copy starts uncoerced
// and coerce() can be applied to it afresh.
TevoHardDrive* TevoHardDrive::lastShown(const TevoHardDrive& k, TevoAdapter* adapter, Channel* channel) {
  auto* d = new TevoHardDrive(adapter, channel, k.getDeviceID(), k.nonCoercedSize, k.state, k.vendor, k.model,
                              k.serialNumber, k.firmwareLevel, k.pfaError, k.writeCacheEnable,
                              k.writeCacheEnableSupported, k.selfTestSupported, k.OSPartition, k.fruNumber,
                              k.physicalPath, k.configuredSingle, k.pfaSupported);
  d->setSpeed = k.setSpeed;
  d->negotiatedSpeed = k.negotiatedSpeed;
  d->enumeratedSetSpeed = k.enumeratedSetSpeed;
  d->enumeratedNegotiatedSpeed = k.enumeratedNegotiatedSpeed;
  // The constructor took the type from the channel, which is not the right one for a SATA disk
  // behind SAS.
  d->interfaceType = k.interfaceType;
  d->sataPort = k.sataPort;
  d->I_T_nexusLossTime = k.I_T_nexusLossTime;
  d->I_T_nexusLossTimeChangeable = k.I_T_nexusLossTimeChangeable;
  d->unsupportedDeviceReason = k.unsupportedDeviceReason;
  d->setWWN0(k.wwn0);
  d->setWWN1(k.wwn1);
  // Phys are created anew so that each drive has its own children; children of other classes are
  // not carried over.
  for (RaidObject* child : k.getChildren()) {
    if (!child->isInstanceOf("SASPhy")) continue;
    auto* p = static_cast<const SASPhy*>(child);
    d->addChild(new SASPhy(p->phyID, p->sasAddress, p->initiatorProtocols, p->targetProtocols, p->attachedPhyID,
                           p->attachedSasAddress, p->attachedInitiatorProtocols, p->attachedTargetProtocols,
                           p->attachedDeviceType, p->negotiatedLinkRate, p->progMinLinkRate, p->progMaxLinkRate,
                           p->hwMinLinkRate, p->hwMaxLinkRate, p->phyChangeCount, p->virtualPhy, p->pathTimeout,
                           p->routingType));
  }
  return d;
}

// Returns null without an adapter or channel, without a recorded definition, or if the first
// inquiry fails. Failures of the later queries only leave default values in place. The state
// argument holds only for a disk that is neither configured as single nor found to carry a
// partition.
TevoHardDrive* TevoHardDrive::build(TevoAdapter* adapter, Channel* channel, int target, int lun, _LDTree path,
                                    EnumPhysicalDeviceState state) {
  char vendor[9] = {}, model[15] = {}, serial[256] = {}, firmware[5] = {}, fru[13] = {};
  EnumHardDriveCacheMode cache = EnumHardDriveCacheMode(4);
  if (!adapter || !channel) return nullptr;
  WkrDeviceDef def;
  if (!adapter->getDeviceDef(channel->getChannelID(), target, lun, def)) return nullptr;
  int channelType = channel->getChannelType();
  bool sataChannel = channelType == 1;
  bool sataOnSas = def.isSAS() && (def.getSD_ExtendedAttributes() & 0x08);
  bool sataDrive = sataChannel || sataOnSas;
  // For definitions that are not SAS on channel types 0 and 1 the caller's path is replaced by one
  // made from the target number.
  if ((channelType == 0 || channelType == 1) && !def.isSAS()) path = tevoSlotPath(target);

  int size = int(def.getSD_Capacity());
  int ext = def.getSD_ExtendedAttributes();
  bool single = ext & 0x01, pfaError = ext & 0x02, pfaSupported = def.getSD_Capability() & 0x04;
  // Without feature 16 the cache mode stays at 4. With it, attribute bit 0x04 gives mode 0 if set
  // and 1 if clear.
  bool cacheSupported = adapter->getFeature(FeatureEnum(16)) > 0;
  if (cacheSupported) cache = EnumHardDriveCacheMode((ext & 0x04) ? 0 : 1);

  int id = adapter->getAdapterID();
  WkrInquiry inquiry(id, path, 36, lun);
  if (!inquiry.isCommandOK()) return nullptr;
  bool os = false;
  {
    WkrReadDevice block0(id, path, 0);
    // A failed read of block 0 leaves os false, so the disk is then treated as having no
    // partition.
    if (block0.isCommandOK())
      os = hasOSPartition(reinterpret_cast<const ZDRX_MASTER_BOOT_RECORD*>(block0.getOmbrelData()));
  }
  // A partition only counts on a disk that is not configured as single. State 6 also makes
  // coerce() leave the size alone.
  if (os && !single)
    state = EnumPhysicalDeviceState(6);
  else if (single)
    state = EnumPhysicalDeviceState(1);

  tevoField(vendor, inquiry.getVendorId(), 8);
  tevoField(model, inquiry.getProductId(), 14);
  tevoField(firmware, inquiry.getFirmware(), 4);
  strcpy(serial, "none");
  strcpy(fru, "none");
  if (tevoVendorIs(vendor, "QZR")) {
    WkrInquiry extra(id, path, 164, lun);
    if (extra.isCommandOK()) {
      tevoField(serial, extra.getSerialNumber(), 8);
      tevoField(fru, extra.getFruPartNumber(), 12);
      StringUtils::trim(serial);
      StringUtils::trim(fru);
    }
  } else if (!adapter->hadInquiryVPDFailure(path)) {
    WkrInquiryVPD vpd(id, path, 0);
    if (vpd.isCommandOK()) {
      std::string s = vpd.getUnitSerialNumber();
      // Only the first 8 characters of the serial number are kept for this vendor.
      if (tevoVendorIs(vendor, "SEAGATE") && s.size() > 8) s.resize(8);
      snprintf(serial, sizeof serial, "%s", s.c_str());
      StringUtils::trim(serial);
    } else if (vpd.getRet().getReturn() != -3 && vpd.getRet().getIOCTLReturn() == 0) {
      // Only the drive's own refusal is remembered: a request that never
      // reached it says nothing of the drive.
      adapter->registerInquiryVPDFailure(path);
    }
  }

  tevoDevTrace(0x01, "new TevoHardDrive\n");
  auto* d = new TevoHardDrive(adapter, channel, target, size, state, vendor, model, serial, firmware, pfaError, cache,
                              cacheSupported, false, os, fru, path, single, pfaSupported);
  // Parallel-SCSI and plain SATA definitions carry speed, width and offset, which translateSpeed
  // turns into a rate. SAS definitions carry a code instead: 0 means 150 and 1 means 300, and
  // another code leaves the drive's fields as they were constructed.
  if (!def.isSAS()) {
    int width = def.getSD_BWidth() & 0xFF, offset = def.getSD_SOffset() & 0xFF;
    d->setSpeed = translateSpeed(def.getSD_Speed(), width, offset);
    d->negotiatedSpeed = translateSpeed(def.getSD_CurrentSpeed(), width, offset);
    d->enumeratedSetSpeed = getEnumeratedSpeed(d->setSpeed, channelType);
    d->enumeratedNegotiatedSpeed = getEnumeratedSpeed(d->negotiatedSpeed, channelType);
  } else {
    auto sasRate = [sataDrive](unsigned long code, int32_t& speed, int32_t& enumerated) {
      if (code == 0) {
        speed = 150;
        enumerated = sataDrive ? 300 : 400;
      } else if (code == 1) {
        speed = 300;
        enumerated = sataDrive ? 301 : 401;
      }
    };
    sasRate(def.getSD_Speed(), d->setSpeed, d->enumeratedSetSpeed);
    sasRate(def.getSD_CurrentSpeed(), d->negotiatedSpeed, d->enumeratedNegotiatedSpeed);
    // Has to happen before the interface type is tested below, or a SATA disk on a type 4 channel
    // would be handled as a SAS disk.
    if (sataOnSas) d->setInterfaceType(EnumChannelType(1));
    if (sataChannel) d->sataPort = def.getSD_PortNumber();
  }
  // Reads d->getWWN(), so both halves of the name must be set before the call. Ownership of each
  // phy passes from the unique_ptr to the drive's child list.
  auto addPortPhys = [&](bool takeLossTime) {
    WkrProtocolSpecificPort port(id, d->physicalPath, d->getWWN());
    if (takeLossTime) {
      d->I_T_nexusLossTime = uint16_t(port.getITNexusLossTime());
      d->I_T_nexusLossTimeChangeable = port.getITNexusLossTimeChangeable();
    }
    for (int i = 0; i < port.getPhyCount(); ++i)
      if (auto phy = port.getPhy(uint8_t(i))) d->addChild(phy.release());
  };
  // SAS disks take their address from the inquiry data page if it has one and fall back to the ids
  // in the definition.
  if (int(d->getInterfaceType()) == 4) {
    WkrInquiryVPD vpd(id, d->physicalPath, 0);
    unsigned long low = 0, high = 0;
    if (vpd.getSASAddress(low, high)) {
      // high holds the first four bytes of the address as the page stores them
      d->setWWN0(uint32_t(high));
      d->setWWN1(uint32_t(low));
    } else {
      d->setWWN0(uint32_t(def.getSD_WorldWideID0()));
      d->setWWN1(uint32_t(def.getSD_WorldWideID1()));
    }
    addPortPhys(true);
  } else if (int(d->getInterfaceType()) == 1 && !sataChannel) {
    d->setWWN0(uint32_t(def.getSD_WorldWideID0()));
    d->setWWN1(uint32_t(def.getSD_WorldWideID1()));
    addPortPhys(false);
  }
  return d;
}

// Rounds the size down to a multiple of 100,000,000 bytes, so that disks of nearly equal size come
// out the same: 1,000,000 blocks are 512,000,000 bytes, cut to 500,000,000, which gives 976,562
// blocks. Call it once per object: those blocks are only 499,999,744 bytes, and a second call
// would go down to 400,000,000.
void TevoHardDrive::coerce() {
  if (int(state) == 6) return;
  // Computed in double because the byte count of a larger disk does not fit 32 bits.
  double bytes = double(int32_t(size)) * 512.0;
  double whole = std::floor(bytes / 100000000.0) * 100000000.0;
  size = int32_t(std::floor(whole / 512.0));
  size64 = uint64_t(uint32_t(size));
}

// Each target state is reached by a command of its own and only from certain present states. A
// wrong present state gives -2, a target without a case gives -1, and otherwise the command's own
// result is returned. The method itself does not assign state.
Ret TevoHardDrive::setState(EnumPhysicalDeviceState target) {
  int now = int(state);
  int id = adapter ? adapter->getAdapterID() : -1;
  switch (int(target)) {
    // Fails the drive on purpose. It needs feature 22 and is refused for disks configured as
    // single.
    case 2: {
      if (!adapter || adapter->getFeature(FeatureEnum(22)) == 0) return Ret(-1);
      if (configuredSingle) return Ret(-2);
      if (now != 0 && now != 1 && now != 4 && now != 5) return Ret(-2);
      WkrFailDrive fail(id, logicalPath);
      return fail.send();
    }
    // Releases a hot spare. An arrayUniqueID other than 0 and 0xFFFFFFFF means the spare is
    // assigned to one array, which takes a different command from a global spare.
    case 0:
      if (now != 4) return Ret(-2);
      if (arrayUniqueID != 0 && arrayUniqueID != 0xFFFFFFFF) return deleteAssignedHotSpare();
      return deleteGlobalHotSpare();
    // Only a free disk that belongs to no array can become a global spare.
    case 4:
      if (arrayUniqueID != 0 || now != 0) return Ret(-2);
      return createGlobalHotSpare();
    // Brings back a failed drive, and only one that is marked as a rebuild candidate.
    case 5: {
      if (now != 2 || !rebuildCandidate) return Ret(-2);
      WkrRecreateDevice recreate(id, logicalPath);
      return recreate.send();
    }
    default: return Ret(-1);
  }
}

// The changeable flag is read from the port page in build() for drives of interface type 4, so
// SATA disks are normally refused here with -1.
Ret TevoHardDrive::setITNexusLossTime(unsigned short t) {
  if (!I_T_nexusLossTimeChangeable) return Ret(-1);
  WkrProtocolSpecificPort port(adapter ? adapter->getAdapterID() : -1, physicalPath, wwn);
  port.setITNexusLossTime(t);
  return port.getRet();
}

// Tries the three enclosure managers in turn until one returns 0; if none does, the caller sees
// the last one's error.
Ret TevoHardDrive::identifyDevice(bool on) {
  Ret r = TevoSES2Manager::identify(this, on);
  if (r.getReturn() != 0) r = TevoSESManager::identify(this, on);
  if (r.getReturn() != 0) r = TevoSafteManager::identify(this, on);
  return r;
}

Ret TevoHardDrive::setWriteCacheEnable(bool enable) {
  if (!writeCacheEnableSupported) return Ret(-1);
  // The command takes 2 for on and 1 for off.
  WkrDriveCacheSettings settings(adapter ? adapter->getAdapterID() : -1, logicalPath, enable ? 2 : 1);
  return settings.send();
}

// Overwrites block 0 with zeros, which removes both the mark and the partition entries
// hasOSPartition looks for. The OSPartition value of this object is not updated here; a drive
// built afterwards reads the block again.
Ret TevoHardDrive::clearMBR() {
  WkrWriteDevice write(adapter ? adapter->getAdapterID() : -1, physicalPath);
  unsigned char zeros[512] = {};
  write.setPage(zeros, 0);
  return write.getRet();
}

void TevoHardDrive::writeTo(Writer* w) const {
  HardDrive::writeTo(w);
  w->writeULong("arrayUniqueID", arrayUniqueID);
  char text[48];
  w->writeString("LDPath", LDPathUtils::sPrintPath(logicalPath, text, int(sizeof text)));
  TevoAdapter* a = tevoAdapter();
  // A drive without an adapter writes 0 for both reserved areas instead of reading through a null
  // pointer.
  w->writeInt("reservedSectorsAtStart", a ? a->getReservedInBeginning() : 0);
  w->writeInt("reservedSectorsAtEnd", a ? a->getReservedInEnd() : 0);
  w->writeBool("configuredSingle", configuredSingle);
  w->writeBool("rebuildCandidate", rebuildCandidate);
}

// The shared scan of tape, CD-ROM and other devices.
struct TevoDeviceBuilder {
  // Each array is one byte longer than the field copied into it, to leave room for the terminator
  // tevoField writes.
  struct Texts {
    char vendor[9] = {}, model[15] = {}, serial[13] = {}, firmware[5] = {}, fru[13] = {};
  };

  // The make object supplies the path to query and then constructs the T, so a new device class
  // needs only a maker with a public path member and a matching call operator. Null is returned
  // before anything is constructed, if the definition or the inquiry is missing.
  template <typename T, typename Make>
  static T* build(const char* name, TevoAdapter* adapter, Channel* channel, int deviceID, int lun, bool extraInquiry,
                  Make make) {
    if (!adapter || !channel) return nullptr;
    bool sata = channel->getChannelType() == 1;
    WkrDeviceDef def;
    if (!adapter->getDeviceDef(channel->getChannelID(), deviceID, lun, def)) return nullptr;
    int id = adapter->getAdapterID();
    _LDTree path = make.path;
    WkrInquiry inquiry(id, path, 54, lun);
    if (!inquiry.isCommandOK()) return nullptr;
    Texts t;
    tevoField(t.vendor, inquiry.getVendorId(), 8);
    tevoField(t.model, inquiry.getProductId(), 14);
    tevoField(t.firmware, inquiry.getFirmware(), 4);
    strcpy(t.serial, "none");
    strcpy(t.fru, "none");
    // Only callers that set extraInquiry can get a serial and part number; for the others both
    // stay "none".
    if (extraInquiry && tevoVendorIs(t.vendor, "QZR")) {
      WkrInquiry extra(id, path, 164, 0);
      if (extra.isCommandOK()) {
        tevoField(t.serial, extra.getSerialNumber(), 8);
        tevoField(t.fru, extra.getFruPartNumber(), 12);
      }
    }
    if (universalDebugFlag & 0x01) fprintf(stderr, "new %s\n", name);
    T* d = make(t, def);
    int width = def.getSD_BWidth() & 0xFF, offset = def.getSD_SOffset() & 0xFF;
    d->setSpeed = TevoHardDrive::translateSpeed(def.getSD_Speed(), width, offset);
    d->negotiatedSpeed = TevoHardDrive::translateSpeed(def.getSD_CurrentSpeed(), width, offset);
    // Uses the hard drive's tables with the type of the channel, so a tape on a parallel-SCSI
    // channel at 160 gets the value 6.
    d->enumeratedSetSpeed = TevoHardDrive::getEnumeratedSpeed(d->setSpeed, channel->getChannelType());
    d->enumeratedNegotiatedSpeed = TevoHardDrive::getEnumeratedSpeed(d->negotiatedSpeed, channel->getChannelType());
    if (sata) d->sataPort = def.getSD_PortNumber();
    return d;
  }
};

namespace {
// The makers are filled by position as {a, c, id, p}, so the order of these members matters.
struct TevoTapeMaker {
  TevoAdapter* a;
  Channel* c;
  int id;
  _LDTree path;
  TevoTapeDrive* operator()(TevoDeviceBuilder::Texts& t, const WkrDeviceDef&) const {
    return new TevoTapeDrive(a, c, id, t.vendor, t.model, t.serial, t.firmware, t.fru, path);
  }
};
struct TevoCDROMMaker {
  TevoAdapter* a;
  Channel* c;
  int id;
  _LDTree path;
  TevoCDROMDrive* operator()(TevoDeviceBuilder::Texts& t, const WkrDeviceDef&) const {
    return new TevoCDROMDrive(a, c, id, t.vendor, t.model, t.serial, t.firmware, t.fru, path);
  }
};
struct TevoOtherMaker {
  TevoAdapter* a;
  Channel* c;
  int id;
  _LDTree path;
  TevoOtherDevice* operator()(TevoDeviceBuilder::Texts& t, const WkrDeviceDef& def) const {
    // The device type comes from the low 16 bits of the definition's field, which is why this
    // maker uses def and the other two ignore it.
    return new TevoOtherDevice(a, c, id, EnumPhysicalDeviceType(def.getSD_SCSIDevType() & 0xFFFF), t.vendor, t.model,
                               t.serial, t.firmware, t.fru, path);
  }
};
}  // namespace

// Defines the default and copy constructors, the destructor and isInstanceOf for one class. Name
// has to be a string literal, because it is joined with the trace texts at compile time. The
// default constructor clears path, which would otherwise hold random bytes.
#define TEVO_DEVICE_CLASS(Cls, Base, Name)                                \
  Cls::Cls() : Base() {                                                   \
    memset(&path, 0, sizeof path);                                        \
    tevoDevTrace(0x10, "Constructing " Name "\n");                        \
  }                                                                       \
  Cls::Cls(const Cls& o) : Base(o), path(o.path) {}                       \
  Cls::~Cls() { tevoDevTrace(0x20, "Destructing " Name "\n"); }           \
  bool Cls::isInstanceOf(const char* name) const {                        \
    return (name && strcmp(name, Name) == 0) || Base::isInstanceOf(name); \
  }

TEVO_DEVICE_CLASS(TevoTapeDrive, TapeDrive, "TevoTapeDrive")
TEVO_DEVICE_CLASS(TevoCDROMDrive, CDROMDrive, "TevoCDROMDrive")
TEVO_DEVICE_CLASS(TevoOtherDevice, OtherDevice, "TevoOtherDevice")
#undef TEVO_DEVICE_CLASS

TevoTapeDrive::TevoTapeDrive(TevoAdapter* a, Channel* c, int id, char* v, char* m, char* s, char* f, char* fru,
                             _LDTree p)
    : TapeDrive(a, c, id, v, m, s, f, fru), path(p) {
  tevoDevTrace(0x10, "Constructing TevoTapeDrive\n");
}

TevoCDROMDrive::TevoCDROMDrive(TevoAdapter* a, Channel* c, int id, char* v, char* m, char* s, char* f, char* fru,
                               _LDTree p)
    : CDROMDrive(a, c, id, v, m, s, f, fru), path(p) {
  tevoDevTrace(0x10, "Constructing TevoCDROMDrive\n");
}

TevoOtherDevice::TevoOtherDevice(TevoAdapter* a, Channel* c, int id, EnumPhysicalDeviceType type, char* v, char* m,
                                 char* s, char* f, char* fru, _LDTree p)
    : OtherDevice(a, c, id, type, v, m, s, f, fru), path(p) {
  tevoDevTrace(0x10, "Constructing TevoOtherDevice\n");
}

// Passes true for extraInquiry, the only one of the three builders to do so.
TevoTapeDrive* TevoTapeDrive::build(TevoAdapter* a, Channel* c, int id, int lun, _LDTree p) {
  return TevoDeviceBuilder::build<TevoTapeDrive>("TevoTapeDrive", a, c, id, lun, true, TevoTapeMaker{a, c, id, p});
}

TevoCDROMDrive* TevoCDROMDrive::build(TevoAdapter* a, Channel* c, int id, int lun, _LDTree p) {
  return TevoDeviceBuilder::build<TevoCDROMDrive>("TevoCDROMDrive", a, c, id, lun, false, TevoCDROMMaker{a, c, id, p});
}

// Leaves extraInquiry off like the CD-ROM builder, so serial and part number read "none" for these
// devices.
TevoOtherDevice* TevoOtherDevice::build(TevoAdapter* a, Channel* c, int id, int lun, _LDTree p) {
  return TevoDeviceBuilder::build<TevoOtherDevice>("TevoOtherDevice", a, c, id, lun, false,
                                                   TevoOtherMaker{a, c, id, p});
}
