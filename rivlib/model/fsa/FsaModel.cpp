/*
 * Builds the objects below a controller from the configuration parser and sends their commands to
 * the fsax binding. A typical parse constructor sets the links to its parent, then build() walks
 * the element: attributes collect in a list, nested elements construct children from the same
 * parser, and typed fields are read from the list when the element has ended. Parents thus create
 * their children before their own IDs are known. Commands carry an address made from the object's
 * IDs, and writeTo() hands the typed fields to a writer.
 */
#include "FsaModel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FsaAdapter.h"
#include "FsaBuild.h"
#include "FsaEnclosure.h"
#include "FsaSes2.h"
#include "FsaTasks.h"
#include "RivDebug.h"
#include "Writer.h"
#include "rivfsax/fsax.h"

using fsabuild::buildOrRelease;
using fsabuild::named;
using fsabuild::readInt;
using fsabuild::readUInt;

namespace {

// Builds the devices of one channel element.
void buildChannelDevices(RaidObject* channel, FsaAdapter* adapter, Channel* self, SimpleXmlParser& parser,
                         XmlAttributeList_C& attributes, bool sas) {
  // A device constructor can throw halfway through the channel. The devices already attached are
  // deleted here and the exception goes on to the channel's own constructor.
  try {
    // Each branch constructs a device that reads its own element from the same parser, so the walk
    // resumes behind it. channel and self are the same object, once as the owner of the child list
    // and once as the link the device keeps. An element with no branch creates nothing, and that
    // includes SESEnclosureDevice outside a SAS channel.
    fsabuild::walkElement(parser, "Channel", attributes, [&](const char* element) {
      if (named(element, "HardDrive"))
        channel->addChild(new FsaHardDrive(adapter, self, parser));
      else if (named(element, "TapeDrive"))
        channel->addChild(new FsaTapeDrive(adapter, self, parser));
      else if (named(element, "CDROMDrive"))
        channel->addChild(new FsaCDROMDrive(adapter, self, parser));
      else if (named(element, "PhysicalDevice"))
        channel->addChild(new FsaOtherDevice(adapter, self, parser));
      else if (named(element, "Enclosure"))
        channel->addChild(new FsaEnclosure(adapter, self, parser));
      else if (sas && named(element, "SESEnclosureDevice"))
        channel->addChild(new FsaSes2Enclosure(adapter, self, parser));
    });
  } catch (...) {
    channel->deleteAllChildren();
    throw;
  }
}

// A template because the three channel classes each declare these fields themselves. Call it after
// the walk, when attributes is full.
template <typename C>
void readChannelFields(C& c) {
  c.clustered = c.attributes.GetBool("isClustered");
  c.paused = c.attributes.GetBool("isPaused");
  c.fsaChannelStatus = readInt(c.attributes, "fsaChannelStatus");
  c.partnerScsiID = readInt(c.attributes, "fsaPartnerScsiID");
}

// Splits a comma-separated ID list. "3,,7" gives 3 and 7, since empty parts are skipped; null
// gives an empty list, and a part that is not a number becomes 0 through strtoul.
std::vector<uint32_t> assignedIds(const char* text) {
  std::vector<uint32_t> ids;
  if (!text) return ids;
  const char* p = text;
  while (*p) {
    const char* comma = std::strchr(p, ',');
    // Without a further comma the part runs to the terminator, and the loop ends after it.
    const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (n > 0) {
      std::string token(p, n);
      ids.push_back(static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, 10)));
    }
    if (!comma) break;
    // A trailing comma leaves p on the terminator, so "3," ends the loop with one ID.
    p = comma + 1;
  }
  return ids;
}

}  // namespace

// Channels ------------------------------------------------------------------

FsaSCSIChannel::FsaSCSIChannel() { rivdebug::constructing("FsaSCSIChannel"); }
FsaSCSIChannel::FsaSCSIChannel(FsaAdapter* a, int id, int initiator, EnumSpeed speed)
    : SCSIChannel(a, id, initiator, speed), fsaAdapter(a) {
  rivdebug::constructing("FsaSCSIChannel");
}
// The attribute list is not copied, so the typed fields are what a copy carries.
FsaSCSIChannel::FsaSCSIChannel(const FsaSCSIChannel& o)
    : SCSIChannel(o),
      fsaAdapter(o.fsaAdapter),
      clustered(o.clustered),
      paused(o.paused),
      fsaChannelStatus(o.fsaChannelStatus),
      partnerScsiID(o.partnerScsiID) {
  rivdebug::constructing("FsaSCSIChannel");
}
// adapter is the base class's link and fsaAdapter the typed one to the same controller. Both are
// set before build(), which hands fsaAdapter to the devices.
FsaSCSIChannel::FsaSCSIChannel(FsaAdapter* a, SimpleXmlParser& parser) : fsaAdapter(a) {
  adapter = a;
  rivdebug::constructing("FsaSCSIChannel");
  buildOrRelease(this, [&] { build(parser); });
}
FsaSCSIChannel::~FsaSCSIChannel() { rivdebug::destructing("FsaSCSIChannel"); }
bool FsaSCSIChannel::isInstanceOf(const char* name) const {
  return named(name, "FsaSCSIChannel") || SCSIChannel::isInstanceOf(name);
}
void FsaSCSIChannel::build(SimpleXmlParser& parser) {
  // The devices are built first: the walk that creates them also fills attributes. While a device
  // constructor runs, this channel's channelID is therefore not read yet.
  buildChannelDevices(this, fsaAdapter, this, parser, attributes, false);
  channelID = static_cast<int32_t>(readUInt(attributes, "channelID"));
  initiatorID = readInt(attributes, "initiatorID");
  transferSpeed = EnumSpeed(readInt(attributes, "channelSpeed"));
  readChannelFields(*this);
}

FsaSATAChannel::FsaSATAChannel() { rivdebug::constructing("FsaSATAChannel"); }
FsaSATAChannel::FsaSATAChannel(FsaAdapter* a, int id, EnumSpeed speed, int ports)
    : SATAChannel(a, id, speed, ports), fsaAdapter(a) {
  rivdebug::constructing("FsaSATAChannel");
}
FsaSATAChannel::FsaSATAChannel(const FsaSATAChannel& o)
    : SATAChannel(o),
      fsaAdapter(o.fsaAdapter),
      clustered(o.clustered),
      paused(o.paused),
      fsaChannelStatus(o.fsaChannelStatus),
      partnerScsiID(o.partnerScsiID) {
  rivdebug::constructing("FsaSATAChannel");
}
FsaSATAChannel::FsaSATAChannel(FsaAdapter* a, SimpleXmlParser& parser) : fsaAdapter(a) {
  adapter = a;
  rivdebug::constructing("FsaSATAChannel");
  buildOrRelease(this, [&] { build(parser); });
}
FsaSATAChannel::~FsaSATAChannel() { rivdebug::destructing("FsaSATAChannel"); }
bool FsaSATAChannel::isInstanceOf(const char* name) const {
  return named(name, "FsaSATAChannel") || SATAChannel::isInstanceOf(name);
}
// There is no initiator ID here; the port count comes from numPortsMapped instead. SES enclosure
// elements are not accepted under this channel.
void FsaSATAChannel::build(SimpleXmlParser& parser) {
  buildChannelDevices(this, fsaAdapter, this, parser, attributes, false);
  channelID = static_cast<int32_t>(readUInt(attributes, "channelID"));
  portCount = readInt(attributes, "numPortsMapped");
  transferSpeed = EnumSpeed(readInt(attributes, "channelSpeed"));
  readChannelFields(*this);
}

FsaSASChannel::FsaSASChannel() { rivdebug::constructing("FsaSASChannel"); }
FsaSASChannel::FsaSASChannel(FsaAdapter* a, int id, EnumSpeed speed) : SASChannel(a, id, speed), fsaAdapter(a) {
  rivdebug::constructing("FsaSASChannel");
}
FsaSASChannel::FsaSASChannel(const FsaSASChannel& o)
    : SASChannel(o),
      fsaAdapter(o.fsaAdapter),
      clustered(o.clustered),
      paused(o.paused),
      fsaChannelStatus(o.fsaChannelStatus),
      partnerScsiID(o.partnerScsiID) {
  rivdebug::constructing("FsaSASChannel");
}
FsaSASChannel::FsaSASChannel(FsaAdapter* a, SimpleXmlParser& parser) : fsaAdapter(a) {
  adapter = a;
  rivdebug::constructing("FsaSASChannel");
  buildOrRelease(this, [&] { build(parser); });
}
FsaSASChannel::~FsaSASChannel() { rivdebug::destructing("FsaSASChannel"); }
bool FsaSASChannel::isInstanceOf(const char* name) const {
  return named(name, "FsaSASChannel") || SASChannel::isInstanceOf(name);
}
void FsaSASChannel::build(SimpleXmlParser& parser) {
  // The true flag lets SESEnclosureDevice elements become FsaSes2Enclosure children, which the
  // other two channel types ignore.
  buildChannelDevices(this, fsaAdapter, this, parser, attributes, true);
  channelID = static_cast<int32_t>(readUInt(attributes, "channelID"));
  transferSpeed = EnumSpeed(readInt(attributes, "channelSpeed"));
  readChannelFields(*this);
}

// SAS phys ------------------------------------------------------------------

FsaSASPhy::FsaSASPhy(unsigned char phy, std::string address, unsigned char initiator, unsigned char target,
                     unsigned char attachedPhy, std::string attachedAddress, unsigned char attachedInitiator,
                     unsigned char attachedTarget, EnumSASDeviceType deviceType, EnumSASNegotiatedLinkRate negotiated,
                     EnumSASProgrammedLinkRate progMin, EnumSASProgrammedLinkRate progMax,
                     EnumSASHardwareLinkRate hwMin, EnumSASHardwareLinkRate hwMax, unsigned char changes,
                     bool isVirtual, unsigned char timeout, EnumSASRoutingType routing)
    : SASPhy(phy, std::move(address), initiator, target, attachedPhy, std::move(attachedAddress), attachedInitiator,
             attachedTarget, deviceType, negotiated, progMin, progMax, hwMin, hwMax, changes, isVirtual, timeout,
             routing) {}
// build() runs without buildOrRelease() because a phy attaches no children.
FsaSASPhy::FsaSASPhy(SimpleXmlParser& parser) { build(parser); }
bool FsaSASPhy::isInstanceOf(const char* name) const { return named(name, "FsaSASPhy") || SASPhy::isInstanceOf(name); }
void FsaSASPhy::build(SimpleXmlParser& parser) {
  // The empty callback means that nested elements create nothing.
  fsabuild::walkElement(parser, "SASPhy", attributes, [](const char*) {});
  // Keeps the low eight bits, so 256 would be stored as 0.
  auto byte = [&](const char* name) { return static_cast<uint8_t>(readUInt(attributes, name)); };
  phyID = byte("phyID");
  initiatorProtocols = byte("initiatorProtocols");
  targetProtocols = byte("targetProtocols");
  attachedPhyID = byte("attachedPhyID");
  attachedInitiatorProtocols = byte("attachedInitiatorProtocols");
  attachedTargetProtocols = byte("attachedTargetProtocols");
  phyChangeCount = byte("phyChangeCount");
  pathTimeout = byte("pathTimeout");
  attachedDeviceType = EnumSASDeviceType(readInt(attributes, "attachedDeviceType"));
  // Attribute and field names differ here: negPhyLinkRate feeds negotiatedLinkRate, and the
  // programmed and hardware rates carry a Phy in their attribute names too.
  negotiatedLinkRate = EnumSASNegotiatedLinkRate(readInt(attributes, "negPhyLinkRate"));
  progMinLinkRate = EnumSASProgrammedLinkRate(readInt(attributes, "progMinPhyLinkRate"));
  progMaxLinkRate = EnumSASProgrammedLinkRate(readInt(attributes, "progMaxPhyLinkRate"));
  hwMinLinkRate = EnumSASHardwareLinkRate(readInt(attributes, "hwMinPhyLinkRate"));
  hwMaxLinkRate = EnumSASHardwareLinkRate(readInt(attributes, "hwMaxPhyLinkRate"));
  routingType = EnumSASRoutingType(readInt(attributes, "routingType"));
  virtualPhy = attributes.GetBool("virtualPhy");
  sasAddress = attributes.GetValue("SASaddress");
  attachedSasAddress = attributes.GetValue("attachedSASaddress");
}

// Chunks ----------------------------------------------------------------------

FsaChunk::FsaChunk(int channel, int device, int start, int count, int reservedWord, int groupNum)
    : Chunk(channel, device, start, count, reservedWord, groupNum) {
  rivdebug::constructing("FsaChunk");
}
FsaChunk::FsaChunk(const FsaChunk& o)
    : Chunk(o),
      chunkType(o.chunkType),
      chunkState(o.chunkState),
      chunkID(o.chunkID),
      logicalDriveID(o.logicalDriveID),
      consumerLogicalID(o.consumerLogicalID) {}
// Must list the same fields as the copy constructor and operator==, or an assigned chunk could
// stop comparing equal to its source.
FsaChunk& FsaChunk::operator=(const FsaChunk& o) {
  Chunk::operator=(o);
  chunkType = o.chunkType;
  chunkState = o.chunkState;
  chunkID = o.chunkID;
  logicalDriveID = o.logicalDriveID;
  consumerLogicalID = o.consumerLogicalID;
  return *this;
}
FsaChunk::FsaChunk(SimpleXmlParser& parser) { build(parser); }
FsaChunk::~FsaChunk() { rivdebug::destructing("FsaChunk"); }
bool FsaChunk::operator==(const FsaChunk& o) const {
  return Chunk::operator==(o) && chunkType == o.chunkType && chunkState == o.chunkState && chunkID == o.chunkID &&
         logicalDriveID == o.logicalDriveID && consumerLogicalID == o.consumerLogicalID;
}
bool FsaChunk::isInstanceOf(const char* name) const { return named(name, "FsaChunk") || Chunk::isInstanceOf(name); }
void FsaChunk::writeTo(Writer* w) const {
  Chunk::writeTo(w);
  w->writeULong("chunkID", chunkID);
  w->writeInt("chunkType", chunkType);
  w->writeInt("chunkState", chunkState);
  // A drive ID that was absent from the element goes out as the 0x7FFFFFFF that build() put in its
  // place.
  w->writeULong("logicalDriveID", logicalDriveID);
  w->writeULong("consumerLogicalID", consumerLogicalID);
}
void FsaChunk::build(SimpleXmlParser& parser) {
  fsabuild::walkElement(parser, "Chunk", chunkAttributes, [](const char*) {});
  const XmlAttributeList_C& a = chunkAttributes;
  // 0x7FFFFFFF marks an attribute that is absent, which keeps a missing channel apart from channel
  // 0. The same rule holds for the device and the two logical drive IDs below.
  channelID = a.Exists("channelID") ? static_cast<int32_t>(readUInt(a, "channelID")) : 0x7FFFFFFF;
  deviceID = a.Exists("deviceID") ? static_cast<int32_t>(readUInt(a, "deviceID")) : 0x7FFFFFFF;
  startSector = readInt(a, "startBlock");
  numSectors = readInt(a, "numBlocks");
  // Read a second time as 64-bit values, for block numbers that do not fit the 32-bit reads above.
  startSector64 = a.GetU64("startBlock");
  numSectors64 = a.GetU64("numBlocks");
  reserved = 0;
  group = readInt(a, "groupNum");
  chunkID = readUInt(a, "chunkID");
  chunkType = readInt(a, "chunkType");
  chunkState = readInt(a, "chunkState");
  logicalDriveID = a.Exists("logicalDriveID") ? readUInt(a, "logicalDriveID") : 0x7FFFFFFF;
  consumerLogicalID = a.Exists("consumerLogicalID") ? readUInt(a, "consumerLogicalID") : 0x7FFFFFFF;
}
// Finds a drive through the tree: the controller comes from the chunk's ancestors, and the root is
// asked for an address with that controller and the drive ID. A chunk that hangs under no
// controller gives null, as does an ID that leads to something other than a logical drive. The
// result belongs to the tree.
LogicalDrive* FsaChunk::logicalDriveWithId(uint32_t id) {
  uint32_t controller = 0;
  if (!controllerAbove(controller)) return nullptr;
  Addr at(controller, RIV_NOT_SET, id, RIV_NOT_SET, RIV_NOT_SET);
  RaidObject* found = getRoot()->getObject(at);
  return found && found->isInstanceOf("LogicalDrive") ? static_cast<LogicalDrive*>(found) : nullptr;
}
LogicalDrive* FsaChunk::getLogicalDevice() { return logicalDriveWithId(logicalDriveID); }
// May name a different drive from getLogicalDevice(), since it follows consumerLogicalID.
LogicalDrive* FsaChunk::getConsumerLogicalDevice() { return logicalDriveWithId(consumerLogicalID); }

// Logical drives --------------------------------------------------------------

FsaBasicLogicalDrive::FsaBasicLogicalDrive(FsaAdapter* a, Array* r, int id, EnumLogicalDeviceState s,
                                           EnumRaidLevel level, int data, int parity, bool blocked,
                                           EnumLogicalDriveCacheMode writeCache, bool last, bool os)
    : BasicLogicalDrive(a, r, id, s, level, data, parity, blocked, writeCache, last, os), fsaAdapter(a) {
  rivdebug::constructing("FsaBasicLogicalDrive");
}
// fsaAdapter has to be set before build(), which passes it on to member drives.
FsaBasicLogicalDrive::FsaBasicLogicalDrive(FsaAdapter* a, SimpleXmlParser& parser) : fsaAdapter(a) {
  adapter = a;
  buildOrRelease(this, [&] { build(parser); });
}
FsaBasicLogicalDrive::FsaBasicLogicalDrive(const FsaBasicLogicalDrive& o)
    : BasicLogicalDrive(o),
      fsaAdapter(o.fsaAdapter),
      disksetID(o.disksetID),
      subState(o.subState),
      bTaskInProgress(o.bTaskInProgress),
      bQuickInit(o.bQuickInit),
      bUnconfig(o.bUnconfig),
      bReadOnly(o.bReadOnly),
      bLocked(o.bLocked) {
  // logicalName is a fixed array, so the whole block is copied; driveAttributes is not.
  std::memcpy(logicalName, o.logicalName, sizeof logicalName);
}
FsaBasicLogicalDrive::~FsaBasicLogicalDrive() { rivdebug::destructing("FsaBasicLogicalDrive"); }
bool FsaBasicLogicalDrive::isInstanceOf(const char* name) const {
  return named(name, "FsaBasicLogicalDrive") || BasicLogicalDrive::isInstanceOf(name);
}

// Reads one LogicalDrive element whose members may be LogicalDrive elements too. own tells them
// apart: it is false at the first start event, which is this drive, and true at a later one, which
// opens a member. The member's constructor runs this same method for its own part, so nested
// elements come out as a tree of drives.
void FsaBasicLogicalDrive::build(SimpleXmlParser& parser) {
  bool own = false;
  do {
    const char* element = parser.getElementName();
    if (named(element, "LogicalDrive")) {
      if (fsabuild::startsElement(parser) && own) {
        // A member drive reads its whole element, members of its own included.
        addChild(new FsaBasicLogicalDrive(fsaAdapter, parser));
        // Goes straight to parseNext(). The parser now stands on the member's end event, and
        // falling through would take that as the end of this drive and leave the loop early.
        continue;
      }
      own = true;
      if (parser.getAttributeName()) driveAttributes.Append(parser.getAttributeName(), parser.getAttributeValue());
      // Leaves the parser on this element's end, which is where an outer build() expects it.
      if (fsabuild::endsElement(parser)) break;
    } else if (named(element, "Chunk") && fsabuild::startsElement(parser)) {
      // The chunk consumes its own element, so a start event is the signal to create one.
      addChild(new FsaChunk(parser));
    }
  } while (parser.parseNext());

  // From here the list holds the drive's own attributes; those of members went to the member
  // objects.
  const XmlAttributeList_C& a = driveAttributes;
  logicalDriveID = readInt(a, "logicalDriveID");
  state = EnumLogicalDeviceState(readInt(a, "state"));
  raidLevel = EnumRaidLevel(readInt(a, "raidLevel"));
  dataSpace = a.GetU64("dataSpace");
  paritySpace = a.GetU64("paritySpace");
  blockedAccess = a.GetBool("blockedAccess");
  writeCacheMode = EnumLogicalDriveCacheMode(readInt(a, "writeCacheState"));
  // Not taken from the text: a parsed drive has this cleared.
  lastDriveInArray = false;
  OSPartition = a.GetBool("osPartition");
  stripeSize = readInt(a, "stripeSize");
  snapshotType = readInt(a, "snapshotType");
  snapshotBUMode = a.GetBool("snapshotBUMode");
  snapshotBUComplete = a.GetBool("snapshotBUComplete");
  snapshotPartnerID = readUInt(a, "snapshotPartnerID");
  // The drive letter, mount point and names are fixed arrays, hence the size passed with each
  // copy.
  copyFixedText(driveLetter, sizeof driveLetter, a.GetValue("fsaDriveLetter"));
  usedAsBootContainer = a.GetBool("fsaUsedAsBootContainer");
  copyFixedText(mountPoint, sizeof mountPoint, a.GetValue("unixMountPoint"));
  copyFixedText(secondaryContainers, sizeof secondaryContainers, a.GetValue("fsaSecContainers"));
  morphType = readInt(a, "morphType");
  morphPartnerID = readInt(a, "morphPartnerID");
  badBlockCount = readInt(a, "badBlockCount");
  numMissingMembers = readInt(a, "numMissingMembers");
  // arrayID in the text is the disk set's ID; FsaDiskset reads its disksetID from an attribute of
  // the same name, which ties the two together.
  disksetID = readUInt(a, "arrayID");
  copyFixedText(logicalName, sizeof logicalName, a.GetValue("logicalName"));
  subState = readInt(a, "subState");
  raid5EEState = readInt(a, "Raid5EEState");
  readCacheSetting = readInt(a, "readCacheSetting");
  writeCacheSetting = readInt(a, "writeCacheSetting");
  bTaskInProgress = a.GetBool("fsaTaskInProgress");
  bQuickInit = a.GetBool("fsaContainerIsQuickInit");
  bUnconfig = a.GetBool("fsaContainerIsUnconfig");
  bReadOnly = a.GetBool("fsaReadOnly");
  bLocked = a.GetBool("fsaLocked");
  uniqueID = readUInt(a, "fsaUID");
  // Date and time are arrays with 1 in slot 0. The date follows as month, day, year and the time
  // as hour, minute, second with a closing 0, so 14:30:05 gives 1, 14, 30, 5, 0.
  creationDate[0] = 1;
  creationDate[1] = static_cast<int32_t>(readUInt(a, "fsaCreationMonth"));
  creationDate[2] = static_cast<int32_t>(readUInt(a, "fsaCreationDay"));
  creationDate[3] = static_cast<int32_t>(readUInt(a, "fsaCreationYear"));
  creationTime[0] = 1;
  creationTime[1] = static_cast<int32_t>(readUInt(a, "fsaCreationHour"));
  creationTime[2] = static_cast<int32_t>(readUInt(a, "fsaCreationMinute"));
  creationTime[3] = static_cast<int32_t>(readUInt(a, "fsaCreationSecond"));
  creationTime[4] = 0;
}

void FsaBasicLogicalDrive::writeTo(Writer* w) const {
  // Starts from LogicalDrive, not from the direct base BasicLogicalDrive, and adds the fields
  // below itself, the snapshot ones included.
  LogicalDrive::writeTo(w);
  w->writeULong("disksetID", disksetID);
  w->writeString("logicalName", logicalName);
  w->writeInt("subState", subState);
  w->writeInt("readCacheSetting", readCacheSetting);
  w->writeInt("writeCacheSetting", writeCacheSetting);
  w->writeBool("bTaskInProgress", bTaskInProgress);
  w->writeBool("bQuickInit", bQuickInit);
  w->writeBool("bUnconfig", bUnconfig);
  w->writeBool("bReadOnly", bReadOnly);
  w->writeBool("bLocked", bLocked);
  w->writeULong("uniqueID", uniqueID);
  w->writeInt("snapshotType", snapshotType);
  w->writeBool("snapshotBUMode", snapshotBUMode);
  w->writeBool("snapshotBUComplete", snapshotBUComplete);
  w->writeULong("snapshotPartnerID", snapshotPartnerID);
}

// Address of this drive for the binding: controller and logical drive are filled, the other parts
// stay RIV_NOT_SET. Without an adapter the controller part is RIV_NOT_SET as well, and the call
// still goes out.
Addr FsaBasicLogicalDrive::driveAddr() const {
  return Addr(adapter ? static_cast<uint32_t>(adapter->getAdapterID()) : RIV_NOT_SET, RIV_NOT_SET,
              static_cast<uint32_t>(logicalDriveID), RIV_NOT_SET, RIV_NOT_SET);
}
// The flag separates the two calls: true synchronizes with repair, false verifies.
Ret FsaBasicLogicalDrive::synchronize() { return fsaxSynchronizeLogicalDrive(driveAddr(), true); }
Ret FsaBasicLogicalDrive::verify() { return fsaxSynchronizeLogicalDrive(driveAddr(), false); }
Ret FsaBasicLogicalDrive::setName(const char* name) { return fsaxSetLogicalDriveName(driveAddr(), name); }
Ret FsaBasicLogicalDrive::setState(EnumLogicalDeviceState s) { return fsaxSetLogicalDriveState(driveAddr(), s); }
Ret FsaBasicLogicalDrive::deleteLogicalDrive() { return fsaxDeleteLogicalDrive(driveAddr()); }
Ret FsaBasicLogicalDrive::identifyDevice(bool on) {
  // The binding's option is 0 for on and 1 for off.
  return fsaxIdentifyDevice(driveAddr(), EnumIdentifyOption(on ? 0 : 1));
}
Ret FsaBasicLogicalDrive::setTaskPriority(unsigned long task, EnumPriorityLevel level) {
  // Tasks are addressed by controller and task number, so the drive's own ID is left out.
  Addr controller(adapter ? static_cast<uint32_t>(adapter->getAdapterID()) : RIV_NOT_SET);
  return fsaxSetTaskPriority(controller, task, level);
}
Ret FsaBasicLogicalDrive::modify(const LogicalDriveSpec& spec) { return fsaxModifyLogicalDrive(driveAddr(), spec); }
Ret FsaBasicLogicalDrive::setCache(EnumLogicalDriveCacheMode first, EnumLogicalDriveCacheMode second) {
  return fsaxSetLogicalDriveCache(driveAddr(), first, second);
}
Ret FsaBasicLogicalDrive::createSnapshot(const Addr& target, bool flag) {
  return fsaxCreateSnapshot(driveAddr(), target, flag);
}
Ret FsaBasicLogicalDrive::removeSnapshot() { return fsaxRemoveSnapshot(driveAddr()); }
// GetProgressFromXml() reports its outcome through r, which is returned unchanged; the query uses
// this drive's address.
Ret FsaBasicLogicalDrive::getProgress(ProgressCollection& tasks) {
  Ret r;
  GetProgressFromXml(tasks, driveAddr(), r);
  return r;
}
Ret FsaBasicLogicalDrive::getProgress(Progress& progress) {
  ProgressCollection tasks;
  Ret r = getProgress(tasks);
  // progress is overwritten only by a found task. A result of 0 with no task leaves the caller's
  // object as it was, so preset it to tell the cases apart.
  if (r.getReturn() == 0 && tasks.getProgressCount() > 0) progress = tasks.getCollection().front();
  return r;
}

// Disk sets -------------------------------------------------------------------

FsaDiskset::FsaDiskset(FsaAdapter* a, unsigned long id, EnumClusterState s, const char* text, bool spares)
    : adapter(a), disksetID(static_cast<uint32_t>(id)), clusterState(s), bSparePool(spares) {
  copyFixedText(name, sizeof name, text);
  rivdebug::constructing("FsaDiskset");
}
// build() attaches no children here, so it is called without buildOrRelease().
FsaDiskset::FsaDiskset(FsaAdapter* a, SimpleXmlParser& parser) : adapter(a) { build(parser); }
FsaDiskset::FsaDiskset(const FsaDiskset& o)
    : RaidObject(o),
      adapter(o.adapter),
      disksetID(o.disksetID),
      clusterState(o.clusterState),
      bSparePool(o.bSparePool) {
  std::memcpy(name, o.name, sizeof name);
}
// Does not assign the RaidObject part, so whatever the base holds stays with the target.
FsaDiskset& FsaDiskset::operator=(const FsaDiskset& o) {
  if (this == &o) return *this;
  adapter = o.adapter;
  disksetID = o.disksetID;
  clusterState = o.clusterState;
  std::memcpy(name, o.name, sizeof name);
  bSparePool = o.bSparePool;
  return *this;
}
FsaDiskset::~FsaDiskset() { rivdebug::destructing("FsaDiskset"); }
// Matches when the set's own address key equals the given one; a set without an adapter matches
// nothing.
bool FsaDiskset::operator==(const Addr& a) const {
  Addr key;
  return addressKey(key) && sameIds(key, a);
}
bool FsaDiskset::addressKey(Addr& key) const {
  if (!adapter) return false;
  // The set's ID goes into the second part, while driveAddr() puts a drive ID into the third, so
  // set 2 and logical drive 2 have different keys.
  key = Addr(static_cast<uint32_t>(adapter->getAdapterID()), disksetID, RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET);
  return true;
}
// Adapters are compared by pointer, so equal sets from two separately built trees are different.
bool FsaDiskset::operator==(const FsaDiskset& o) const {
  return adapter == o.adapter && disksetID == o.disksetID && clusterState == o.clusterState &&
         std::strcmp(name, o.name) == 0 && bSparePool == o.bSparePool;
}
bool FsaDiskset::isInstanceOf(const char* n) const { return named(n, "FsaDiskset") || RaidObject::isInstanceOf(n); }
void FsaDiskset::writeTo(Writer* w) const {
  w->writeULong("disksetID", disksetID);
  w->writeInt("clusterState", clusterState);
  w->writeString("name", name);
  w->writeBool("bSparePool", bSparePool);
}
void FsaDiskset::build(SimpleXmlParser& parser) {
  fsabuild::walkElement(parser, "Array", disksetAttributes, [](const char*) {});
  disksetID = static_cast<uint32_t>(readInt(disksetAttributes, "arrayID"));
  clusterState = EnumClusterState(readInt(disksetAttributes, "clusterState"));
  copyFixedText(name, sizeof name, disksetAttributes.GetValue("fsaDiskSetLabel"));
  bSparePool = disksetAttributes.GetBool("fsaDiskSetSparePool");
}

// Hard drives -----------------------------------------------------------------

FsaHardDrive::FsaHardDrive(FsaAdapter* a, Channel* c, int id, int blocks, EnumPhysicalDeviceState s, const char* v,
                           const char* m, const char* serial, const char* firmware, bool pfa,
                           EnumHardDriveCacheMode cache, bool cacheSupported, bool selfTest, bool os, const char* fru,
                           bool pfaSupport)
    : HardDrive(a, c, id, blocks, s, v, m, serial, firmware, pfa, cache, cacheSupported, selfTest, os, fru,
                pfaSupport) {
  rivdebug::constructing("FsaHardDrive");
}
// The base is default-constructed here, so both parent links are set by hand before the element is
// read.
FsaHardDrive::FsaHardDrive(FsaAdapter* a, Channel* c, SimpleXmlParser& parser) {
  adapter = a;
  channel = c;
  buildOrRelease(this, [&] { build(parser); });
}
FsaHardDrive::FsaHardDrive(const FsaHardDrive& o)
    : HardDrive(o),
      maxUsableBlocks(o.maxUsableBlocks),
      numUsableBlocks(o.numUsableBlocks),
      scsiID(o.scsiID),
      scsiLUN(o.scsiLUN),
      scsiDeviceType(o.scsiDeviceType),
      clusterState(o.clusterState),
      arrayID(o.arrayID),
      pfaEnabled(o.pfaEnabled),
      spareType(o.spareType),
      isCandidateSpare(o.isCandidateSpare) {
  taskInProgress = o.taskInProgress;
  unsupportedDeviceReason = o.unsupportedDeviceReason;
}
FsaHardDrive::~FsaHardDrive() { rivdebug::destructing("FsaHardDrive"); }
bool FsaHardDrive::isInstanceOf(const char* name) const {
  return named(name, "FsaHardDrive") || HardDrive::isInstanceOf(name);
}

void FsaHardDrive::build(SimpleXmlParser& parser) {
  // Chunks and phys become children as they are met, each reading its own element; other nested
  // elements create nothing.
  fsabuild::walkElement(parser, "HardDrive", attributes, [&](const char* element) {
    if (named(element, "Chunk"))
      addChild(new FsaChunk(parser));
    else if (named(element, "SASPhy"))
      addChild(new FsaSASPhy(parser));
  });
  const XmlAttributeList_C& a = attributes;
  FSA_READ_DEVICE_IDENTITY(a);
  // Cut to 32 signed bits: 3000000000 blocks show up as -1294967296. size64 on the next line holds
  // the full number.
  size = static_cast<int32_t>(readUInt(a, "numBlocks"));
  size64 = a.GetU64("numBlocks");
  pfaError = a.GetBool("smartError");
  writeCacheEnable = EnumHardDriveCacheMode(readInt(a, "cacheMode"));
  writeCacheEnableSupported = a.GetBool("cacheSupported");
  selfTestSupported = a.GetBool("selfTestSupported");
  OSPartition = a.GetBool("osPartition");
  pfaSupported = a.GetBool("smartSupported");
  // One attribute feeds three fields, so the set speed is the negotiated one rather than a
  // separate value.
  setSpeed = negotiatedSpeed = enumeratedNegotiatedSpeed = readInt(a, "negotiatedSpeed");
  // A drive can be assigned to several IDs: "0,2" is stored as 0 and 2.
  setAssignedTo(assignedIds(a.GetValue("assignedTo")));
  maxUsableBlocks = readUInt(a, "fsaMaxUsableBlocks");
  numUsableBlocks = readUInt(a, "fsaNumUsableBlocks");
  scsiID = readInt(a, "scsiID");
  scsiLUN = readInt(a, "scsiLUN");
  scsiDeviceType = readInt(a, "scsiDeviceType");
  clusterState = readInt(a, "clusterState");
  arrayID = readUInt(a, "arrayID");
  pfaEnabled = a.GetBool("smartEnabled");
  spareType = readInt(a, "spareType");
  // Kept as a number here; writeTo() turns it back into a flag.
  taskInProgress = a.GetBool("fsaTaskInProgress") ? 1 : 0;
  isCandidateSpare = a.GetBool("fsaIsCandidateSpare");
  unsupportedDeviceReason = readUInt(a, "unsupportedDeviceReason");
}

void FsaHardDrive::writeTo(Writer* w) const {
  HardDrive::writeTo(w);
  w->writeULong("maxUsableBlocks", maxUsableBlocks);
  w->writeLong("scsiID", scsiID);
  w->writeLong("scsiLUN", scsiLUN);
  w->writeLong("scsiDeviceType", scsiDeviceType);
  w->writeInt("clusterState", clusterState);
  // Written under the name disksetID, the same one the logical drives and disk sets use, so output
  // can be matched across them.
  w->writeULong("disksetID", arrayID);
  w->writeBool("pfaEnabled", pfaEnabled);
  w->writeInt("spareType", spareType);
  w->writeBool("taskInProgress", taskInProgress != 0);
  w->writeBool("isCandidateSpare", isCandidateSpare);
}

Ret FsaHardDrive::identifyDevice(bool on) { return fsaxIdentifyDevice(deviceAddr(), EnumIdentifyOption(on ? 0 : 1)); }
Ret FsaHardDrive::identifyDevice(EnumIdentifyOption option) { return fsaxIdentifyDevice(deviceAddr(), option); }
Ret FsaHardDrive::setState(EnumPhysicalDeviceState s) { return fsaxSetDeviceState(deviceAddr(), s); }
Ret FsaHardDrive::scsiPassThruCommand(SCSICommand& command) { return fsaxScsiPassThru(deviceAddr(), command); }
Ret FsaHardDrive::setWriteCacheEnable(bool on) {
  // Refused locally: the binding is not called for a drive that reported no cache support.
  if (!writeCacheEnableSupported) return Ret(-1);
  return fsaxSetWriteCacheEnable(deviceAddr(), on);
}
// Mode 0 switches the cache on and any other mode switches it off.
Ret FsaHardDrive::setPhysicalDriveCache(EnumHardDriveCacheMode mode) { return setWriteCacheEnable(mode == 0); }
Ret FsaHardDrive::initializeHardDrive() { return fsaxInitializeHardDrive(deviceAddr()); }
Ret FsaHardDrive::downHardDrive(bool flag) { return fsaxDownHardDrive(deviceAddr(), flag); }
Ret FsaHardDrive::createCandidateHotSpare() { return fsaxCreateCandidateSpare(deviceAddr()); }
Ret FsaHardDrive::createGlobalHotSpare() { return fsaxCreateGlobalSpare(deviceAddr()); }
Ret FsaHardDrive::deleteSpare() { return fsaxDeleteSpare(deviceAddr()); }
Ret FsaHardDrive::createDedicatedSpare(const AddrCollection& drives) {
  return fsaxCreateDedicatedSpare(deviceAddr(), drives);
}
// Turns the drive into the address form that createDedicatedSpare() takes, with the controller
// read from the drive and not from this disk. A null drive gives an empty collection, and the
// request is still sent.
Ret FsaHardDrive::createAssignedHotSpare(FsaBasicLogicalDrive* drive) {
  AddrCollection served;
  if (drive) {
    Adapter* owner = drive->getAdapter();
    served.addAddr(Addr(owner ? static_cast<uint32_t>(owner->getAdapterID()) : RIV_NOT_SET, RIV_NOT_SET,
                        static_cast<uint32_t>(drive->getLogicalDriveID()), RIV_NOT_SET, RIV_NOT_SET));
  }
  return fsaxCreateDedicatedSpare(deviceAddr(), served);
}
Ret FsaHardDrive::startDiskDiagnostic(EnumDiskDiagType type) { return fsaxStartDiskDiagnostic(deviceAddr(), type); }
Ret FsaHardDrive::abortDiskDiagnostic() { return fsaxAbortDiskDiagnostic(deviceAddr()); }
Ret FsaHardDrive::getDiskDiagnosticProgress(DISK_DIAGNOSTIC_STATE& s) {
  return fsaxGetDiskDiagnosticProgress(deviceAddr(), s);
}
Ret FsaHardDrive::getDiskDiagnosticResults(DISK_DIAGNOSTIC_STATE& s) {
  return fsaxGetDiskDiagnosticResults(deviceAddr(), s);
}
Ret FsaHardDrive::getProgress(ProgressCollection& tasks) {
  Ret r;
  GetProgressFromXml(tasks, deviceAddr(), r);
  return r;
}
Ret FsaHardDrive::getProgress(Progress& progress) {
  ProgressCollection tasks;
  Ret r = getProgress(tasks);
  // As for logical drives, success without a task leaves progress unchanged, so the return code
  // alone does not prove that one is running.
  if (r.getReturn() == 0 && tasks.getProgressCount() > 0) progress = tasks.getCollection().front();
  return r;
}

// Tape, CD-ROM and other devices -------------------------------------------

namespace {
// Reads one of the three devices: its element's attributes and SAS phys.
template <typename D>
void buildFsaDevice(D& device, SimpleXmlParser& parser, const char* element, XmlAttributeList_C& attributes) {
  // The element name has to match the one buildChannelDevices() dispatched on, because the parser
  // is standing on that element. SASPhy children read themselves from the same parser; any other
  // nested element creates nothing.
  fsabuild::walkElement(parser, element, attributes, [&](const char* child) {
    if (named(child, "SASPhy")) device.addChild(new FsaSASPhy(parser));
  });
}
}  // namespace

// Shared by the three device classes below, so their SCSI fields come out under the same names and
// in the same order.
void FsaDeviceFields::writeFsaFields(Writer* w) const {
  w->writeLong("scsiID", scsiID);
  w->writeLong("scsiLUN", scsiLUN);
  w->writeLong("scsiDeviceType", scsiDeviceType);
}

FsaTapeDrive::FsaTapeDrive(FsaAdapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                           const char* firmware, const char* fru)
    : TapeDrive(a, c, id, v, m, serial, firmware, fru) {
  rivdebug::constructing("FsaTapeDrive");
}
// build() runs after the links to controller and channel are in place; the default-constructed
// base is given neither.
FsaTapeDrive::FsaTapeDrive(FsaAdapter* a, Channel* c, SimpleXmlParser& parser) {
  adapter = a;
  channel = c;
  buildOrRelease(this, [&] { build(parser); });
}
// The SCSI fields belong to the FsaDeviceFields base, which an initializer list here cannot reach,
// so they are assigned in the body. The attribute list is not copied.
FsaTapeDrive::FsaTapeDrive(const FsaTapeDrive& o) : TapeDrive(o) {
  scsiID = o.scsiID;
  scsiLUN = o.scsiLUN;
  scsiDeviceType = o.scsiDeviceType;
}
FsaTapeDrive::~FsaTapeDrive() { rivdebug::destructing("FsaTapeDrive"); }
bool FsaTapeDrive::isInstanceOf(const char* name) const {
  return named(name, "FsaTapeDrive") || TapeDrive::isInstanceOf(name);
}
void FsaTapeDrive::writeTo(Writer* w) const {
  TapeDrive::writeTo(w);
  writeFsaFields(w);
}
Ret FsaTapeDrive::scsiPassThruCommand(SCSICommand& command) { return fsaxScsiPassThru(deviceAddr(), command); }
void FsaTapeDrive::build(SimpleXmlParser& parser) {
  // Must come first: the macro on the next line reads from the list that this call fills.
  buildFsaDevice(*this, parser, "TapeDrive", attributes);
  FSA_READ_SCSI_DEVICE(attributes);
}

FsaCDROMDrive::FsaCDROMDrive(FsaAdapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                             const char* firmware, const char* fru)
    : CDROMDrive(a, c, id, v, m, serial, firmware, fru) {
  rivdebug::constructing("FsaCDROMDrive");
}
FsaCDROMDrive::FsaCDROMDrive(FsaAdapter* a, Channel* c, SimpleXmlParser& parser) {
  adapter = a;
  channel = c;
  buildOrRelease(this, [&] { build(parser); });
}
// Assigned in the body for the same reason as in the tape drive; a new field in FsaDeviceFields
// has to be added to all three copy constructors.
FsaCDROMDrive::FsaCDROMDrive(const FsaCDROMDrive& o) : CDROMDrive(o) {
  scsiID = o.scsiID;
  scsiLUN = o.scsiLUN;
  scsiDeviceType = o.scsiDeviceType;
}
FsaCDROMDrive::~FsaCDROMDrive() { rivdebug::destructing("FsaCDROMDrive"); }
bool FsaCDROMDrive::isInstanceOf(const char* name) const {
  return named(name, "FsaCDROMDrive") || CDROMDrive::isInstanceOf(name);
}
void FsaCDROMDrive::writeTo(Writer* w) const {
  CDROMDrive::writeTo(w);
  writeFsaFields(w);
}
Ret FsaCDROMDrive::scsiPassThruCommand(SCSICommand& command) { return fsaxScsiPassThru(deviceAddr(), command); }
void FsaCDROMDrive::build(SimpleXmlParser& parser) {
  // Same two steps as the tape drive, with the element name as the difference.
  buildFsaDevice(*this, parser, "CDROMDrive", attributes);
  FSA_READ_SCSI_DEVICE(attributes);
}

FsaOtherDevice::FsaOtherDevice(FsaAdapter* a, Channel* c, int id, EnumPhysicalDeviceType type, const char* v,
                               const char* m, const char* serial, const char* firmware, const char* fru)
    : OtherDevice(a, c, id, type, v, m, serial, firmware, fru) {
  rivdebug::constructing("FsaOtherDevice");
}
FsaOtherDevice::FsaOtherDevice(FsaAdapter* a, Channel* c, SimpleXmlParser& parser) {
  adapter = a;
  channel = c;
  buildOrRelease(this, [&] { build(parser); });
}
FsaOtherDevice::FsaOtherDevice(const FsaOtherDevice& o) : OtherDevice(o) {
  scsiID = o.scsiID;
  scsiLUN = o.scsiLUN;
  scsiDeviceType = o.scsiDeviceType;
}
FsaOtherDevice::~FsaOtherDevice() { rivdebug::destructing("FsaOtherDevice"); }
bool FsaOtherDevice::isInstanceOf(const char* name) const {
  return named(name, "FsaOtherDevice") || OtherDevice::isInstanceOf(name);
}
// The SCSI fields follow the base's, as in the other two devices.
void FsaOtherDevice::writeTo(Writer* w) const {
  OtherDevice::writeTo(w);
  writeFsaFields(w);
}
Ret FsaOtherDevice::scsiPassThruCommand(SCSICommand& command) { return fsaxScsiPassThru(deviceAddr(), command); }
void FsaOtherDevice::build(SimpleXmlParser& parser) {
  // The text calls this element PhysicalDevice, unlike the class name; buildChannelDevices() tests
  // for the same string.
  buildFsaDevice(*this, parser, "PhysicalDevice", attributes);
  FSA_READ_SCSI_DEVICE(attributes);
}
