/*
 * Builds, links, writes out and tears down the tree of nodes for controllers, channels, devices,
 * arrays, logical drives, chunks and enclosure items. Constructors that take a parent hand the new
 * node to it, so creating a node also places it. Some nodes are listed twice: drives also under
 * their array, and data chunks also under the logical drive that consumes them. Destructors undo
 * these extra links, which makes the order of deletion matter. For output, a derived writeTo first
 * calls its base class, so that one writer collects the attributes of all levels.
 */
#include "RivTree.h"

#include <algorithm>

#include "RivDebug.h"
#include "RivlibC.h"

namespace {
// Building a std::string from a null pointer is undefined, so texts that were not supplied become
// empty ones.
const char* treeText(const char* t) { return t != nullptr ? t : ""; }
}  // namespace

// ---- System, controller, feature set --------------------------------------

SystemC::SystemC(RivlibC* root) : rivlib(root) {
  rivdebug::constructing("SystemC");
  // From here on the parent lists this node. A null root leaves the system standing alone, and
  // whoever created it has to delete it.
  if (root != nullptr) root->addChild(this, true);
}

SystemC::~SystemC() {
  rivdebug::destructing("SystemC");
  deleteChildren();
}

AdapterFeaturesC::AdapterFeaturesC() { rivdebug::constructing("AdapterFeaturesC"); }
AdapterFeaturesC::~AdapterFeaturesC() { rivdebug::destructing("AdapterFeaturesC"); }

// Adds the feature or overwrites its value, and returns the value given, even when a null name
// means that nothing was stored.
int AdapterFeaturesC::set(const char* name, int value) {
  if (name == nullptr) return value;
  entries[name] = value;
  return value;
}

void AdapterFeaturesC::remove(const char* name) {
  if (name != nullptr) entries.erase(name);
}

bool AdapterFeaturesC::exists(const char* name) const { return name != nullptr && entries.count(name) != 0; }

// Gives 0 for an unknown name as well as for a stored 0; exists tells the two apart.
int AdapterFeaturesC::getValue(const char* name) const {
  if (name == nullptr) return 0;
  auto it = entries.find(name);
  return it == entries.end() ? 0 : it->second;
}

void AdapterFeaturesC::writeTo(WriterC* w) const {
  for (const auto& e : entries) w->write(e.first, static_cast<long long>(e.second));
}

// Picks logical drives that are built on other logical drives. A data chunk is listed under both
// the drive that supplies the space and the one that uses it, so finding one is not enough: its
// consumer must be this object. If drive 2 is built on drive 1, both list the chunk, but the
// consumer is 2, so 2 matches and 1 does not.
bool DeleteTopLogicals::isMatch(const StorObjectC* object) {
  if (object == nullptr || !object->isInstanceOf("LogicalDrive")) return false;
  for (StorObjectC* c : object->childList()) {
    if (!c->isInstanceOf("LogicalDriveDataChunk")) continue;
    if (static_cast<const LogicalDriveDataChunk*>(c)->consumer == object) return true;
  }
  return false;
}

AdapterC::AdapterC(SystemC* sys, EnumAdapterType type, unsigned long id, EnumControllerStatus status, const char* bios,
                   const char* firmware, const char* driver, int slot, bool unattendedMode)
    : system(sys),
      controllerType(type),
      controllerID(id),
      controllerStatus(status),
      biosVersion(treeText(bios)),
      firmwareVersion(treeText(firmware)),
      driverVersion(treeText(driver)),
      physicalSlot(slot),
      unattended(unattendedMode) {
  rivdebug::constructing("AdapterC");
  if (sys != nullptr) sys->addChild(this, true);
}

AdapterC::~AdapterC() {
  rivdebug::destructing("AdapterC");
  // Done in the destructor body, while the object is still a complete AdapterC and its members
  // still exist for children that refer back to it.
  deleteAdapterChildren();
}

// Keeps the channels together at the front of the child list, in the order they were added. With
// children channel, channel, logical drive, the loop stops at index 2 and the new channel goes in
// before the logical drive.
void AdapterC::addChannel(ChannelC* channel) {
  if (channel == nullptr) return;
  size_t i = 0;
  while (i < children.size() && children[i]->isInstanceOf("Channel")) ++i;
  addChild(channel, i, true);
}

// Each node on the way up fills in its own part of the address and returns its parent, so a caller
// can go from node to node until it gets null.
StorObjectC* AdapterC::contributeToAddr(Addr& a) {
  a.setAdapterID(static_cast<uint32_t>(controllerID));
  return parent;
}

void AdapterC::deleteAdapterChildren() {
  // Consumers go before the space they use: logical drives built on other
  // logical drives, then the other logical drives, then channels and the rest.
  DeleteTopLogicals tops;
  // Has to run while the chunks still exist, because isMatch finds these drives through their
  // chunks.
  deleteChildren(tops);
  // A logical drive's destructor calls removeAssignment on the hard drives behind its chunks.
  // Those drives hang below the channels, so the channels have to outlast this step.
  deleteChildren("LogicalDrive");
  // Arrays and channels may go in either order: an array clears the back pointers of its members,
  // and a hard drive leaves its array when it is destroyed.
  deleteChildren();
}

void AdapterC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("controllerID", static_cast<unsigned long long>(controllerID));
  w->write("controllerType", static_cast<long long>(controllerType));
  w->write("controllerStatus", static_cast<long long>(controllerStatus));
  w->write("vendor", vendor.c_str());
  w->write("model", model.c_str());
  w->write("biosVersion", biosVersion.c_str());
  w->write("firmwareVersion", firmwareVersion.c_str());
  w->write("driverVersion", driverVersion.c_str());
  w->write("physicalSlot", static_cast<long long>(physicalSlot));
  w->write("unattended", unattended);
  w->write("alarmState", static_cast<long long>(alarmState));
  w->write("installedMemory", static_cast<unsigned long long>(installedMemory));
  w->write("cacheMemory", static_cast<unsigned long long>(cacheMemory));
  w->write("isClustered", clustered);
  // Battery and features add their values to the adapter's own attributes, not to an element of
  // their own. A feature should therefore not have the name of an attribute written above.
  battery.writeTo(w);
  features.writeTo(w);
}

// ---- Channels and device interfaces ---------------------------------------

ChannelC::ChannelC(AdapterC* a, unsigned long id, EnumSpeed s, bool p, bool c)
    : adapter(a), channelID(id), speed(s), paused(p), clustered(c) {
  rivdebug::constructing("ChannelC");
  // The adapter lists the channel before the constructor of a derived channel class has run. Code
  // reached from addChannel must not count on the derived type or its fields.
  if (a != nullptr) a->addChannel(this);
}

ChannelC::~ChannelC() {
  rivdebug::destructing("ChannelC");
  // The devices on the channel go here, while the fields that they reach through their channel
  // pointer are still there.
  deleteChildren();
}

StorObjectC* ChannelC::contributeToAddr(Addr& a) {
  a.setChannelID(static_cast<uint32_t>(channelID));
  return parent;
}

void ChannelC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  // A channel without an adapter writes RIV_NOT_SET as the ID, so the attribute is present in
  // either case.
  w->write("adapterID", static_cast<unsigned long long>(adapter ? adapter->controllerID : RIV_NOT_SET));
  w->write("channelID", static_cast<unsigned long long>(channelID));
  w->write("channelSpeed", static_cast<long long>(speed));
  w->write("isPaused", paused);
  w->write("isClustered", clustered);
}

// These channel kinds differ from ChannelC only in type and trace name, so one macro supplies
// constructor and destructor for each. With tracing on, creating one prints the ChannelC line
// first and then its own; destruction prints them in reverse order.
#define RIV_CHANNEL_KIND_BODY(Class, Trace)                                                             \
  Class::Class(AdapterC* a, unsigned long id, EnumSpeed s, bool p, bool c) : ChannelC(a, id, s, p, c) { \
    rivdebug::constructing(Trace);                                                                      \
  }                                                                                                     \
  Class::~Class() { rivdebug::destructing(Trace); }
RIV_CHANNEL_KIND_BODY(AtaChannelC, "AtaChannelC")
RIV_CHANNEL_KIND_BODY(FibreChannelC, "FibreChannelC")
RIV_CHANNEL_KIND_BODY(SasChannelC, "SasChannelC")
RIV_CHANNEL_KIND_BODY(SataChannelC, "SataChannelC")
#undef RIV_CHANNEL_KIND_BODY

ScsiChannelC::ScsiChannelC(AdapterC* a, unsigned long id, EnumSpeed s, unsigned long initiator, bool p, bool c)
    : ChannelC(a, id, s, p, c), initiatorID(initiator) {
  rivdebug::constructing("ScsiChannelC");
}
ScsiChannelC::~ScsiChannelC() { rivdebug::destructing("ScsiChannelC"); }

void ScsiChannelC::writeTo(WriterC* w) const {
  ChannelC::writeTo(w);
  w->write("initiatorID", static_cast<unsigned long long>(initiatorID));
}

// Answers to its own name and leaves other names, and null, to the base class. The test for null
// has to come first because strcmp may not be given a null pointer.
bool DeviceInterfaceC::isInstanceOf(const char* n) const {
  return (n != nullptr && std::strcmp(n, "DeviceInterface") == 0) || SerializableC::isInstanceOf(n);
}
const char* DeviceInterfaceC::typeName() const { return "DeviceInterface"; }

DeviceInterfaceC::DeviceInterfaceC(EnumSpeed s, EnumChannelType t) : negotiatedSpeed(s), channelType(t) {
  rivdebug::constructing("DeviceInterfaceC");
}
DeviceInterfaceC::~DeviceInterfaceC() { rivdebug::destructing("DeviceInterfaceC"); }

// The channel type is not written here; PhysicalDeviceC writes it as interfaceType just before it
// calls this method.
void DeviceInterfaceC::writeTo(WriterC* w) const {
  w->write("negotiatedSpeed", static_cast<long long>(negotiatedSpeed));
}

// Each kind of interface passes its fixed channel type to the base class: 2 here, 3 for Fibre, 4
// for SAS and 1 for SATA.
AtaDeviceInterfaceC::AtaDeviceInterfaceC(EnumSpeed s, bool m) : DeviceInterfaceC(s, EnumChannelType(2)), master(m) {
  rivdebug::constructing("AtaDeviceInterfaceC");
}
AtaDeviceInterfaceC::~AtaDeviceInterfaceC() { rivdebug::destructing("AtaDeviceInterfaceC"); }
void AtaDeviceInterfaceC::writeTo(WriterC* w) const {
  DeviceInterfaceC::writeTo(w);
  w->write("isAtaMaster", master);
}

FibreDeviceInterfaceC::FibreDeviceInterfaceC(EnumSpeed s) : DeviceInterfaceC(s, EnumChannelType(3)) {
  rivdebug::constructing("FibreDeviceInterfaceC");
}
FibreDeviceInterfaceC::~FibreDeviceInterfaceC() { rivdebug::destructing("FibreDeviceInterfaceC"); }

ScsiDeviceInterfaceC::ScsiDeviceInterfaceC(EnumSpeed s, unsigned long id, unsigned long l, unsigned long type,
                                           EnumChannelType ct)
    : DeviceInterfaceC(s, ct), scsiID(id), lun(l), scsiDeviceType(type) {
  rivdebug::constructing("ScsiDeviceInterfaceC");
}
ScsiDeviceInterfaceC::~ScsiDeviceInterfaceC() { rivdebug::destructing("ScsiDeviceInterfaceC"); }
void ScsiDeviceInterfaceC::writeTo(WriterC* w) const {
  DeviceInterfaceC::writeTo(w);
  w->write("scsiID", static_cast<unsigned long long>(scsiID));
  w->write("scsiLUN", static_cast<unsigned long long>(lun));
  w->write("scsiDeviceType", static_cast<unsigned long long>(scsiDeviceType));
}

SasDeviceInterfaceC::SasDeviceInterfaceC(EnumSpeed s, unsigned long id, unsigned long l, unsigned long type)
    : ScsiDeviceInterfaceC(s, id, l, type, EnumChannelType(4)) {
  rivdebug::constructing("SasDeviceInterfaceC");
}
SasDeviceInterfaceC::~SasDeviceInterfaceC() { rivdebug::destructing("SasDeviceInterfaceC"); }

SataDeviceInterfaceC::SataDeviceInterfaceC(EnumSpeed s, unsigned long id, unsigned long l, unsigned long type)
    : ScsiDeviceInterfaceC(s, id, l, type, EnumChannelType(1)) {
  rivdebug::constructing("SataDeviceInterfaceC");
}
SataDeviceInterfaceC::~SataDeviceInterfaceC() { rivdebug::destructing("SataDeviceInterfaceC"); }

// ---- Physical devices -----------------------------------------------------

PhysicalDeviceC::PhysicalDeviceC(ChannelC* ch, DeviceInterfaceC* in, EnumPhysicalDeviceType type, const char* v,
                                 const char* m, const char* fw, const char* sn, const char* fru,
                                 EnumPhysicalDeviceState state, EnumClusterState cluster)
    : channel(ch),
      interface(in),
      deviceID(0),
      deviceType(type),
      vendor(treeText(v)),
      model(treeText(m)),
      firmwareLevel(treeText(fw)),
      serialNumber(treeText(sn)),
      fruNumber(treeText(fru)),
      deviceState(state),
      clusterState(cluster) {
  rivdebug::constructing("PhysicalDeviceC");
  // The channel becomes the device's place in the tree; an array that lists the drive later is an
  // additional link.
  if (ch != nullptr) ch->addChild(this, true);
  // The ID is copied once, so a later change in the interface does not reach it. Without an
  // interface it stays 0, which cannot be told from a real ID 0.
  if (in != nullptr) deviceID = in->getDeviceID();
}

PhysicalDeviceC::~PhysicalDeviceC() {
  rivdebug::destructing("PhysicalDeviceC");
  // For a hard drive, ~HardDriveC has finished by now and the object is only a PhysicalDeviceC.
  // The destructors of its chunks must not use HardDriveC fields through their owner.
  deleteChildren();
  delete interface;
}

StorObjectC* PhysicalDeviceC::contributeToAddr(Addr& a) {
  a.setDeviceID(static_cast<uint32_t>(deviceID));
  return parent;
}

// The base class supports no firmware upgrade and reports -1; device kinds that can do it have to
// override this.
Ret PhysicalDeviceC::upgradeFirmware(const char*, bool) { return Ret(-1); }

// Stores each word with its lowest byte first: low 0x04030201 fills wwn[0] to wwn[3] with 01 02 03
// 04, and high fills the last four bytes in the same way.
void PhysicalDeviceC::setWwn(uint32_t low, uint32_t high) {
  for (int i = 0; i < 4; ++i) {
    wwn[i] = static_cast<uint8_t>(low >> (8 * i));
    wwn[4 + i] = static_cast<uint8_t>(high >> (8 * i));
  }
}

void PhysicalDeviceC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("channelID", static_cast<unsigned long long>(channel ? channel->channelID : RIV_NOT_SET));
  w->write("deviceID", static_cast<unsigned long long>(deviceID));
  w->write("deviceType", static_cast<long long>(deviceType));
  // A device without an interface leaves out interfaceType and the interface's own values.
  if (interface != nullptr) {
    w->write("interfaceType", static_cast<long long>(interface->getChannelType()));
    interface->writeTo(w);
  }
  w->write("vendor", vendor.c_str());
  w->write("model", model.c_str());
  w->write("firmwareLevel", firmwareLevel.c_str());
  w->write("serialNumber", serialNumber.c_str());
  w->write("fruNumber", fruNumber.c_str());
  w->write("deviceState", static_cast<long long>(deviceState));
  w->write("clusterState", static_cast<long long>(clusterState));
  // Reverses setWwn to get the two words back, so the shifts here and there must stay the same.
  uint32_t words[2] = {0, 0};
  for (int i = 0; i < 4; ++i) {
    words[0] |= uint32_t(wwn[i]) << (8 * i);
    words[1] |= uint32_t(wwn[4 + i]) << (8 * i);
  }
  w->write("wwn0", static_cast<unsigned long long>(words[0]));
  w->write("wwn1", static_cast<unsigned long long>(words[1]));
  // The text follows the byte order of the array, not that of the words. For low 0x04030201 and
  // high 0x08070605 it is 0102030405060708, while wwn0 is 67305985, the decimal form of
  // 0x04030201.
  std::string hex;
  for (uint8_t b : wwn) {
    hex += SasPhyC::getHexDigit(b >> 4);
    hex += SasPhyC::getHexDigit(b & 0xF);
  }
  w->write("wwn", hex.c_str());
  // Written only when there is a reason; a missing attribute stands for 0.
  if (unsupportedDeviceReason != 0)
    w->write("unsupportedDeviceReason", static_cast<unsigned long long>(unsupportedDeviceReason));
}

HardDriveC::HardDriveC(ChannelC* ch, DeviceInterfaceC* in, unsigned long long blocks, ArrayC* a, const char* v,
                       const char* m, const char* fw, EnumSpareType spare, const char* sn, const char* fru,
                       EnumPhysicalDeviceState state, EnumClusterState cluster)
    : PhysicalDeviceC(ch, in, EnumPhysicalDeviceType(0), v, m, fw, sn, fru, state, cluster),
      array(nullptr),
      numBlocks(blocks),
      spareType(spare) {
  rivdebug::constructing("HardDriveC");
  // The array pointer starts as null and is set by addHardDrive, so that the pointer and the
  // array's child list change together.
  if (a != nullptr) a->addHardDrive(this);
}

HardDriveC::~HardDriveC() {
  rivdebug::destructing("HardDriveC");
  assignments.clear();
  // The array must drop the drive before the memory goes, or its own destructor would later write
  // into a deleted drive.
  if (array != nullptr) array->removeHardDrive(this);
}

// The element name depends on the attachment: only one that implements RemovableMediaInfo and
// reports removable media gives RemovableDrive. The cast yields null for a missing attachment or
// one of another class, and the name is then HardDrive.
const char* HardDriveC::serializedName() const {
  const RemovableMediaInfo* info = dynamic_cast<const RemovableMediaInfo*>(attachment);
  return info != nullptr && info->isRemovableMedia() ? "RemovableDrive" : "HardDrive";
}

// Makes the drive a spare assigned to the given logical drive: it records the assignment, adjusts
// state and spare type, and covers the usable space with a chunk that links the two. A second call
// for the same logical drive adds a second entry and another chunk.
void HardDriveC::addAssignment(LogicalDriveC* ld) {
  assignments.push_back(ld);
  // States 2, 5 and 6 are kept, so an assignment does not hide them; any other state becomes 4.
  if (deviceState != 2 && deviceState != 5 && deviceState != 6) deviceState = EnumPhysicalDeviceState(4);
  spareType = EnumSpareType(2);
  // A drive too small for the reserved area carries an empty data chunk.
  const unsigned long long blocks = numBlocks > 128 ? numBlocks - 128 : 0;
  // The pointer is not kept, because the constructor lists the chunk under this drive and under
  // the logical drive. A drive of 1000 blocks gets a chunk that starts at block 128 and covers 872
  // blocks.
  new HardDriveDataChunk(ld, this, 128, blocks, 0, EnumChunkState(0), EnumChunkType(3));
}

// Removes every entry for this logical drive and does nothing if there is none. The chunk, the
// device state and the spare type stay as addAssignment left them.
void HardDriveC::removeAssignment(LogicalDriveC* ld) {
  assignments.erase(std::remove(assignments.begin(), assignments.end(), ld), assignments.end());
}

void HardDriveC::writeTo(WriterC* w) const {
  PhysicalDeviceC::writeTo(w);
  w->write("arrayID", static_cast<unsigned long long>(array ? array->arrayID : RIV_NOT_SET));
  w->write("numBlocks", static_cast<unsigned long long>(numBlocks));
  w->write("blockSize", static_cast<unsigned long long>(blockSize));
  w->write("selfTestSupported", selfTestSupported);
  w->write("osPartition", osPartition);
  w->write("spareType", static_cast<long long>(spareType));
  w->write("cacheMode", static_cast<long long>(cacheMode));
  w->write("cacheSupported", cacheSupported);
  smart.writeTo(w);
  // Joins the IDs with commas, so logical drives 0 and 2 give 0,2. A drive without assignments has
  // no such attribute.
  if (!assignments.empty()) {
    std::string ids;
    for (const LogicalDriveC* ld : assignments) {
      if (!ids.empty()) ids += ',';
      ids += std::to_string(ld->logicalDriveID);
    }
    w->write("assignedTo", ids.c_str());
  }
}

TapeDriveC::TapeDriveC(ChannelC* ch, DeviceInterfaceC* in, const char* v, const char* m, const char* fw, const char* sn,
                       const char* fru, EnumPhysicalDeviceState s, EnumClusterState c)
    : PhysicalDeviceC(ch, in, EnumPhysicalDeviceType(1), v, m, fw, sn, fru, s, c) {
  rivdebug::constructing("TapeDriveC");
}
TapeDriveC::~TapeDriveC() { rivdebug::destructing("TapeDriveC"); }

CDROMDriveC::CDROMDriveC(ChannelC* ch, DeviceInterfaceC* in, const char* v, const char* m, const char* fw,
                         const char* sn, const char* fru, EnumPhysicalDeviceState s, EnumClusterState c)
    : PhysicalDeviceC(ch, in, EnumPhysicalDeviceType(5), v, m, fw, sn, fru, s, c) {
  rivdebug::constructing("CDROMDriveC");
}
CDROMDriveC::~CDROMDriveC() { rivdebug::destructing("CDROMDriveC"); }

// Values of 16 and above give a space instead of reading past the digits; callers pass one half of
// a byte at a time.
char SasPhyC::getHexDigit(unsigned char v) { return v < 16 ? "0123456789ABCDEF"[v] : ' '; }

// Reads exactly 8 bytes and replaces the old text with 16 digits without separators; a byte 0x5A
// adds 5A.
void SasPhyC::sasAddrToStr(const unsigned char* bytes, std::string& out) {
  out.clear();
  for (int i = 0; i < 8; ++i) {
    out += getHexDigit(bytes[i] >> 4);
    out += getHexDigit(bytes[i] & 0xF);
  }
}

SasPhyC::SasPhyC() = default;

// Decodes one phy from a raw record, and the source says which layout the bytes have. The length
// is not passed, so the caller must supply enough: the highest byte read is 56 for fsaPhyEntity,
// 33 for fsaDiskPhyInfo and 20 for ses2PhyDescriptor. Fields that a case does not set keep their
// initial values. The phy is not added to a parent here.
SasPhyC::SasPhyC(Source source, const unsigned char* r) {
  switch (source) {
    case fsaPhyEntity:
      phyID = r[20];
      attachedDeviceType = r[36];
      negPhyLinkRate = r[29];
      initiatorProtocols = r[2];
      targetProtocols = r[3];
      attachedInitiatorProtocols = r[38];
      attachedTargetProtocols = r[39];
      sasAddrToStr(r + 12, SASaddress);
      sasAddrToStr(r + 48, attachedSASaddress);
      attachedPhyID = r[56];
      // The programmed limits are fixed values for this source; the hardware limits below come
      // from the record.
      progMinPhyLinkRate = 8;
      progMaxPhyLinkRate = 9;
      hwMinPhyLinkRate = r[30];
      hwMaxPhyLinkRate = r[31];
      phyChangeCount = r[32];
      break;
    case fsaDiskPhyInfo:
      phyID = r[1];
      // Takes bits 4 to 6 and drops the top bit: 0x93 gives 1.
      attachedDeviceType = (r[4] >> 4) & 0x7;
      negPhyLinkRate = r[5] & 0xF;
      attachedInitiatorProtocols = r[6];
      attachedTargetProtocols = r[7];
      sasAddrToStr(r + 8, SASaddress);
      sasAddrToStr(r + 16, attachedSASaddress);
      attachedPhyID = r[24];
      // Each byte holds two rates, the programmed one in the high half and the hardware one in the
      // low half: 0x98 gives 9 and 8.
      progMinPhyLinkRate = r[32] >> 4;
      progMaxPhyLinkRate = r[33] >> 4;
      hwMinPhyLinkRate = r[32] & 0xF;
      hwMaxPhyLinkRate = r[33] & 0xF;
      break;
    case ses2PhyDescriptor:
      phyID = r[20];
      sasAddrToStr(r + 12, SASaddress);
      // In this layout the attached address comes before the phy's own, the reverse of the other
      // two sources.
      sasAddrToStr(r + 4, attachedSASaddress);
      hwMinPhyLinkRate = 9;
      hwMaxPhyLinkRate = 9;
      break;
  }
}

void SasPhyC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("phyID", static_cast<unsigned long long>(phyID));
  w->write("SASaddress", SASaddress.c_str());
  w->write("initiatorProtocols", static_cast<unsigned long long>(initiatorProtocols));
  w->write("targetProtocols", static_cast<unsigned long long>(targetProtocols));
  w->write("attachedPhyID", static_cast<unsigned long long>(attachedPhyID));
  w->write("attachedSASaddress", attachedSASaddress.c_str());
  w->write("attachedInitiatorProtocols", static_cast<unsigned long long>(attachedInitiatorProtocols));
  w->write("attachedTargetProtocols", static_cast<unsigned long long>(attachedTargetProtocols));
  w->write("attachedDeviceType", static_cast<long long>(attachedDeviceType));
  w->write("negPhyLinkRate", static_cast<long long>(negPhyLinkRate));
  w->write("progMinPhyLinkRate", static_cast<long long>(progMinPhyLinkRate));
  w->write("progMaxPhyLinkRate", static_cast<long long>(progMaxPhyLinkRate));
  w->write("hwMinPhyLinkRate", static_cast<long long>(hwMinPhyLinkRate));
  w->write("hwMaxPhyLinkRate", static_cast<long long>(hwMaxPhyLinkRate));
  w->write("phyChangeCount", static_cast<unsigned long long>(phyChangeCount));
  w->write("virtualPhy", virtualPhy);
  w->write("pathTimeout", static_cast<unsigned long long>(pathTimeout));
  w->write("routingType", static_cast<long long>(routingType));
}

// ---- Arrays, logical drives, chunks ---------------------------------------

ArrayC::ArrayC(AdapterC* a, unsigned long id) : adapter(a), arrayID(id) {
  rivdebug::constructing("ArrayC");
  if (a != nullptr) a->addChild(this, true);
}

ArrayC::~ArrayC() {
  rivdebug::destructing("ArrayC");
  // Members outlive the array; they must not keep pointing at it.
  for (StorObjectC* c : children) {
    // Clears the pointer directly instead of calling removeHardDrive, which would change the child
    // list while this loop walks it.
    if (c->isInstanceOf("HardDrive")) static_cast<HardDriveC*>(c)->array = nullptr;
    if (c->isInstanceOf("LogicalDrive")) static_cast<LogicalDriveC*>(c)->array = nullptr;
  }
}

StorObjectC* ArrayC::contributeToAddr(Addr& a) {
  a.setArrayID(static_cast<uint32_t>(arrayID));
  return parent;
}

// Adds the drive to the array as a second listing; its place in the tree stays under its channel.
// A drive that belongs to another array is not taken off that array's list, so it has to be
// removed there first.
void ArrayC::addHardDrive(HardDriveC* d) {
  if (d == nullptr) return;
  addChild(d, false);
  d->array = this;
}

void ArrayC::removeHardDrive(HardDriveC* d) {
  if (d == nullptr) return;
  removeChild(d);
  // Cleared without checking that it pointed to this array, so call this only on the array that
  // holds the drive.
  d->array = nullptr;
}

void ArrayC::addLogicalDrive(LogicalDriveC* d) {
  if (d == nullptr) return;
  // The logical drive remains a child of its adapter, which is what gets it deleted; the array
  // only lists it.
  addChild(d, false);
  d->array = this;
}

void ArrayC::removeLogicalDrive(LogicalDriveC* d) {
  if (d == nullptr) return;
  removeChild(d);
  d->array = nullptr;
}

void ArrayC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("adapterID", static_cast<unsigned long long>(adapter ? adapter->controllerID : RIV_NOT_SET));
  w->write("arrayID", static_cast<unsigned long long>(arrayID));
}

LogicalDriveC::LogicalDriveC(AdapterC* a, ArrayC* arr, unsigned long id, EnumRaidLevel level, unsigned long long data,
                             unsigned long long parity, EnumLogicalDeviceState s, bool blocked)
    : adapter(a),
      array(nullptr),
      logicalDriveID(id),
      state(s),
      raidLevel(level),
      dataSpace(data),
      paritySpace(parity),
      blockedAccess(blocked) {
  rivdebug::constructing("LogicalDriveC");
  if (a != nullptr) a->addChild(this, true);
  // Runs after the adapter has been given the drive. The array pointer starts as null and is set
  // by addLogicalDrive, together with the array's list.
  if (arr != nullptr) arr->addLogicalDrive(this);
}

// Works from the outside in: first the hard drives forget their assignment, then the array drops
// the drive, and the children go last. The first step finds the hard drives through the chunks, so
// it cannot come after deleteChildren.
LogicalDriveC::~LogicalDriveC() {
  rivdebug::destructing("LogicalDriveC");
  for (StorObjectC* c : children)
    if (c->isInstanceOf("HardDriveDataChunk")) {
      HardDriveC* drive = static_cast<HardDriveDataChunk*>(c)->getDrive();
      // Changes only the hard drive's assignment list, not the children being walked. For an
      // ordinary member that was not assigned as a spare it finds nothing to remove.
      if (drive != nullptr) drive->removeAssignment(this);
    }
  if (array != nullptr) array->removeLogicalDrive(this);
  deleteChildren();
}

StorObjectC* LogicalDriveC::contributeToAddr(Addr& a) {
  a.setLogicalDriveID(static_cast<uint32_t>(logicalDriveID));
  return parent;
}

void LogicalDriveC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("adapterID", static_cast<unsigned long long>(adapter ? adapter->controllerID : RIV_NOT_SET));
  w->write("arrayID", static_cast<unsigned long long>(array ? array->arrayID : RIV_NOT_SET));
  w->write("logicalDriveID", static_cast<unsigned long long>(logicalDriveID));
  w->write("logicalName", logicalName.c_str());
  w->write("state", static_cast<long long>(state));
  w->write("subState", static_cast<long long>(subState));
  w->write("raidLevel", static_cast<long long>(raidLevel));
  w->write("dataSpace", static_cast<unsigned long long>(dataSpace));
  w->write("paritySpace", static_cast<unsigned long long>(paritySpace));
  w->write("blockedAccess", blockedAccess);
  w->write("stripeSize", static_cast<long long>(stripeSize));
  // Three states written as text: 0 is false, 2 is unknown, and any other value counts as true.
  w->write("osPartition", osPartition == 0 ? "false" : osPartition == 2 ? "unknown" : "true");
  w->write("readCacheSetting", static_cast<long long>(readCacheSetting));
  w->write("writeCacheSetting", static_cast<long long>(writeCacheSetting));
  w->write("writeCacheState", static_cast<long long>(writeCacheState));
  w->write("numMissingMembers", static_cast<long long>(numMissingMembers));
}

ChunkC::ChunkC(StorObjectC* o, unsigned long long start, unsigned long long count, EnumChunkType type,
               unsigned long group, EnumChunkState s)
    : owner(o), startBlock(start), numBlocks(count), groupNum(group), chunkType(type), chunkState(s) {
  rivdebug::constructing("ChunkC");
  // The owner is the object whose space the chunk occupies. The logical drive that uses the space
  // is linked separately by the data chunk classes.
  if (o != nullptr) o->addChild(this, true);
}

ChunkC::~ChunkC() { rivdebug::destructing("ChunkC"); }

StorObjectC* ChunkC::contributeToAddr(Addr& a) {
  a.setChunkID(getChunkID());
  return parent;
}

void ChunkC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("chunkID", static_cast<unsigned long long>(getChunkID()));
  w->write("startBlock", static_cast<unsigned long long>(startBlock));
  w->write("numBlocks", static_cast<unsigned long long>(numBlocks));
  w->write("groupNum", static_cast<unsigned long long>(groupNum));
  w->write("chunkType", static_cast<long long>(chunkType));
  w->write("chunkState", static_cast<long long>(chunkState));
}

HardDriveChunk::HardDriveChunk(HardDriveC* d, unsigned long long start, unsigned long long count, EnumChunkType type,
                               unsigned long group, EnumChunkState s)
    : ChunkC(d, start, count, type, group, s) {
  rivdebug::constructing("HardDriveChunk");
}
HardDriveChunk::~HardDriveChunk() { rivdebug::destructing("HardDriveChunk"); }

// Gives null without an owner or when the owner is no hard drive, so callers have to test the
// result before they use it.
HardDriveC* HardDriveChunk::getDrive() const {
  return owner != nullptr && owner->isInstanceOf("HardDrive") ? static_cast<HardDriveC*>(owner) : nullptr;
}

void HardDriveChunk::writeTo(WriterC* w) const {
  ChunkC::writeTo(w);
  const HardDriveC* d = getDrive();
  // Needs both a drive and its channel; if either is missing, the attribute is still written, with
  // RIV_NOT_SET.
  w->write("channelID", static_cast<unsigned long long>(d && d->channel ? d->channel->channelID : RIV_NOT_SET));
  w->write("deviceID", static_cast<unsigned long long>(d ? d->deviceID : RIV_NOT_SET));
}

HardDriveDataChunk::HardDriveDataChunk(LogicalDriveC* c, HardDriveC* d, unsigned long long start,
                                       unsigned long long count, unsigned long group, EnumChunkState s,
                                       EnumChunkType type)
    : HardDriveChunk(d, start, count, type, group, s), consumer(c) {
  rivdebug::constructing("HardDriveDataChunk");
  // A second listing, which lets the logical drive find the chunks it is made of; the owner
  // remains the hard drive.
  if (c != nullptr) c->addChild(this, false);
  // The first data chunk moves a drive from state 0 to 1. Other states are kept, including the 4
  // that addAssignment sets before it creates its chunk.
  if (d != nullptr && d->deviceState == 0) d->deviceState = EnumPhysicalDeviceState(1);
}

HardDriveDataChunk::~HardDriveDataChunk() {
  rivdebug::destructing("HardDriveDataChunk");
  // Leave both lists, whichever of owner and consumer goes first.
  if (owner != nullptr) owner->removeChild(this);
  if (consumer != nullptr) consumer->removeChild(this);
}

void HardDriveDataChunk::writeTo(WriterC* w) const {
  HardDriveChunk::writeTo(w);
  w->write("consumerLogicalID", static_cast<unsigned long long>(consumer ? consumer->logicalDriveID : RIV_NOT_SET));
}

LogicalDriveChunk::LogicalDriveChunk(LogicalDriveC* o, unsigned long long start, unsigned long long count,
                                     EnumChunkType type, unsigned long group, EnumChunkState s)
    : ChunkC(o, start, count, type, group, s) {
  rivdebug::constructing("LogicalDriveChunk");
}
LogicalDriveChunk::~LogicalDriveChunk() { rivdebug::destructing("LogicalDriveChunk"); }

void LogicalDriveChunk::writeTo(WriterC* w) const {
  ChunkC::writeTo(w);
  // The owner is the logical drive that supplies the space. For a drive 2 built on drive 1, the
  // chunk writes logicalDriveID 1 here, and the derived data chunk adds consumerLogicalID 2.
  const LogicalDriveC* o =
      owner != nullptr && owner->isInstanceOf("LogicalDrive") ? static_cast<const LogicalDriveC*>(owner) : nullptr;
  w->write("logicalDriveID", static_cast<unsigned long long>(o ? o->logicalDriveID : RIV_NOT_SET));
}

LogicalDriveDataChunk::LogicalDriveDataChunk(LogicalDriveC* c, LogicalDriveC* o, unsigned long long start,
                                             unsigned long long count, unsigned long group, EnumChunkState s)
    : LogicalDriveChunk(o, start, count, EnumChunkType(0), group, s), consumer(c) {
  rivdebug::constructing("LogicalDriveDataChunk");
  // This second listing is what DeleteTopLogicals relies on to recognize a drive built on other
  // logical drives.
  if (c != nullptr) c->addChild(this, false);
}

LogicalDriveDataChunk::~LogicalDriveDataChunk() {
  rivdebug::destructing("LogicalDriveDataChunk");
  // Both lists must drop the chunk, or the drive that remains would keep a pointer to deleted
  // memory and follow it in its own destructor.
  if (owner != nullptr) owner->removeChild(this);
  if (consumer != nullptr) consumer->removeChild(this);
}

void LogicalDriveDataChunk::writeTo(WriterC* w) const {
  LogicalDriveChunk::writeTo(w);
  w->write("consumerLogicalID", static_cast<unsigned long long>(consumer ? consumer->logicalDriveID : RIV_NOT_SET));
}

// ---- Enclosures and SAF-TE items ------------------------------------------

EnclosureC::EnclosureC(ChannelC* ch, DeviceInterfaceC* in, const char* v, const char* m, const char* fw, const char* sn,
                       const char* fru)
    : PhysicalDeviceC(ch, in, EnumPhysicalDeviceType(3), v, m, fw, sn, fru, EnumPhysicalDeviceState(3),
                      EnumClusterState(0)) {
  rivdebug::constructing("EnclosureC");
}

EnclosureC::~EnclosureC() {
  rivdebug::destructing("EnclosureC");
  // Items go while this is still an EnclosureC, since they point back to it; children of other
  // kinds are left to ~PhysicalDeviceC.
  deleteChildren("EnclosureItem");
}

void EnclosureC::addItem(EnclosureItemC* item) {
  if (item == nullptr) return;
  // Only items that ask for AUTO_NUMBER get a number, taken from the counter for their type. With
  // numFans at 2, the next such fan becomes number 2 and the counter 3. An item with a number of
  // its own keeps it and does not advance the counter, so the totals that writeTo reports cover
  // just the automatically numbered ones.
  if (item->itemNum == EnclosureItemC::AUTO_NUMBER) {
    unsigned long* counter = nullptr;
    switch (item->itemType) {
      case EnclosureItemC::slot: counter = &numSlots; break;
      case EnclosureItemC::powerSupply: counter = &numPowerSupplies; break;
      case EnclosureItemC::fan: counter = &numFans; break;
      case EnclosureItemC::tempSensor: counter = &numTempSensors; break;
    }
    if (counter != nullptr) item->itemNum = (*counter)++;
  }
  addChild(item, true);
}

// Numbers are counted separately for each type, so fan 0 and slot 0 can both exist and the type is
// needed as well. Returns the first match, or null; the enclosure keeps ownership of the item.
EnclosureItemC* EnclosureC::getItem(int32_t type, unsigned long itemNum) {
  for (StorObjectC* c : children) {
    if (!c->isInstanceOf("EnclosureItem")) continue;
    EnclosureItemC* item = static_cast<EnclosureItemC*>(c);
    if (item->itemType == type && item->itemNum == itemNum) return item;
  }
  return nullptr;
}

void EnclosureC::writeTo(WriterC* w) const {
  PhysicalDeviceC::writeTo(w);
  w->write("numFans", static_cast<unsigned long long>(numFans));
  w->write("numPowerSupplies", static_cast<unsigned long long>(numPowerSupplies));
  w->write("numTempSensors", static_cast<unsigned long long>(numTempSensors));
  w->write("numSlots", static_cast<unsigned long long>(numSlots));
}

EnclosureItemC::EnclosureItemC(EnclosureC* e, ITEM_TYPE type, unsigned long num)
    : enclosure(e), itemType(type), itemNum(num) {
  rivdebug::constructing("EnclosureItemC");
  // addItem reads the type and number and may replace the number, so both must be set by now. The
  // fields of the derived item do not exist yet.
  if (e != nullptr) e->addItem(this);
}

EnclosureItemC::~EnclosureItemC() {
  rivdebug::destructing("EnclosureItemC");
  delete fru;
}

// Takes ownership of the record and deletes the one held before; null just removes it. Passing the
// record already held must change nothing, as it would otherwise be deleted and then kept.
void EnclosureItemC::setFru(EnclosureFru* record) {
  if (record == fru) return;
  delete fru;
  fru = record;
}

void EnclosureItemC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  // An item has no location of its own; channel and device come from the enclosure it sits in, or
  // are RIV_NOT_SET if that link is missing.
  const ChannelC* ch = enclosure ? enclosure->channel : nullptr;
  w->write("channelID", static_cast<unsigned long long>(ch ? ch->channelID : RIV_NOT_SET));
  w->write("deviceID", static_cast<unsigned long long>(enclosure ? enclosure->deviceID : RIV_NOT_SET));
  w->write("itemType", static_cast<long long>(itemType));
  w->write("itemNum", static_cast<unsigned long long>(itemNum));
  // Without a FRU record the five attributes are left out altogether, so a reader can tell a
  // missing record from empty texts.
  if (fru != nullptr) {
    w->write("fruPartNum", fru->partNum.c_str());
    w->write("fruSerialNum", fru->serialNum.c_str());
    w->write("fruDateOfMfr", fru->dateOfMfr.c_str());
    w->write("fruVendor", fru->vendor.c_str());
    w->write("fruType", fru->fruType.c_str());
  }
}

SafteEnclosureC::SafteEnclosureC(ChannelC* ch, DeviceInterfaceC* in, const char* v, const char* m, const char* fw,
                                 const char* sn, const char* fru)
    : EnclosureC(ch, in, v, m, fw, sn, fru) {
  rivdebug::constructing("SafteEnclosureC");
}

SafteEnclosureC::~SafteEnclosureC() {
  rivdebug::destructing("SafteEnclosureC");
  // Removes all children while the object is still a SafteEnclosureC, before the base destructors
  // get to their own deletions.
  deleteChildren();
}

void SafteEnclosureC::writeTo(WriterC* w) const {
  EnclosureC::writeTo(w);
  w->write("tempOutOfRange", tempOutOfRange);
  w->write("doorLockPresent", doorLockPresent);
  w->write("speakerPresent", speakerPresent);
  w->write("doorLockStatus", static_cast<long long>(doorLockStatus));
  w->write("speakerStatus", static_cast<long long>(speakerStatus));
}

// The item type is fixed by the class, so automatic numbering uses the fan counter. The enclosure
// already lists the fan when its status is set.
SafteFanC::SafteFanC(SafteEnclosureC* e, STATUS s, unsigned long num) : EnclosureItemC(e, fan, num), status(s) {
  rivdebug::constructing("SafteFanC");
}
SafteFanC::~SafteFanC() { rivdebug::destructing("SafteFanC"); }
void SafteFanC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("fanStatus", static_cast<long long>(status));
}

SaftePowerSupplyC::SaftePowerSupplyC(SafteEnclosureC* e, STATUS s, unsigned long num)
    : EnclosureItemC(e, powerSupply, num), status(s) {
  rivdebug::constructing("SaftePowerSupplyC");
}
SaftePowerSupplyC::~SaftePowerSupplyC() { rivdebug::destructing("SaftePowerSupplyC"); }
void SaftePowerSupplyC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("powerSupplyStatus", static_cast<long long>(status));
}

SafteSlotC::SafteSlotC(SafteEnclosureC* e, unsigned long id, unsigned char slotStatus, unsigned long num)
    : EnclosureItemC(e, slot, num), scsiID(id) {
  rivdebug::constructing("SafteSlotC");
  // Runs after the base constructor has registered the slot, and sets all three flags, so none is
  // left undefined.
  setSlotStatus(slotStatus);
}
SafteSlotC::~SafteSlotC() { rivdebug::destructing("SafteSlotC"); }
// Splits the status byte into flags and ignores the higher bits: 0x5 means that a device is
// inserted and prepared for operation, but the slot is not ready for insertion or removal.
void SafteSlotC::setSlotStatus(unsigned char s) {
  deviceInserted = (s & 0x1) != 0;
  readyForInsertionRemoval = (s & 0x2) != 0;
  preparedForOperation = (s & 0x4) != 0;
}
void SafteSlotC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  w->write("scsiID", static_cast<unsigned long long>(scsiID));
  w->write("deviceInserted", deviceInserted);
  w->write("readyForInsertionRemoval", readyForInsertionRemoval);
  w->write("preparedForOperation", preparedForOperation);
}

SafteTempSensorC::SafteTempSensorC(SafteEnclosureC* e, int t, bool out, unsigned long num)
    : EnclosureItemC(e, tempSensor, num), temperature(t), outOfRange(out) {
  rivdebug::constructing("SafteTempSensorC");
}
SafteTempSensorC::~SafteTempSensorC() { rivdebug::destructing("SafteTempSensorC"); }
void SafteTempSensorC::writeTo(WriterC* w) const {
  EnclosureItemC::writeTo(w);
  // Written as the number that was passed in, without conversion, so its unit is up to whoever
  // creates the sensor.
  w->write("temperature", static_cast<long long>(temperature));
  // Also handed through from the creator; it is not worked out from the temperature.
  w->write("outOfRange", outOfRange);
}
