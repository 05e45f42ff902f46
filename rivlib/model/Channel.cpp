/*
 * Implements the channel objects of the RAID model and the SAS phy record: matching against an
 * address, type tests by name, and output through a Writer. To match an address, a channel builds
 * a key from its adapter's id and its own number and compares the ids. Type tests and output both
 * chain upwards: a subclass checks its own name before asking its base, and writes the base fields
 * before its own. The setters here accept no change and just return Ret(-1).
 */
#include "Channel.h"

#include <cstring>
#include <vector>

#include "RivDebug.h"
#include "Writer.h"

namespace {
// A null name gives false here and never reaches strcmp, which must not be given null. The match
// is exact, including case.
bool channelNameIs(const char* name, const char* own) { return name && std::strcmp(name, own) == 0; }
}  // namespace

Channel::Channel(Adapter* a, int id) : adapter(a), channelID(id) { rivdebug::constructing("Channel"); }
// Only the adapter and the number come from o; the RaidObject part is default-constructed, so
// nothing held there carries over to the copy.
Channel::Channel(const Channel& o) : RaidObject(), adapter(o.adapter), channelID(o.channelID) {}
// Leaves the RaidObject part of the target as it was, in line with the copy constructor.
Channel& Channel::operator=(const Channel& o) {
  adapter = o.adapter;
  channelID = o.channelID;
  return *this;
}
Channel::~Channel() { rivdebug::destructing("Channel"); }

bool Channel::operator==(const Addr& a) const {
  Addr key;
  return addressKey(key) && sameIds(key, a);
}
// Fills in the adapter id and channel id and marks the other three parts RIV_NOT_SET. Without an
// adapter there is no id to use, so key stays untouched and operator== matches no address at all.
bool Channel::addressKey(Addr& key) const {
  if (!adapter) return false;
  key = Addr(static_cast<uint32_t>(adapter->getAdapterID()), RIV_NOT_SET, RIV_NOT_SET, static_cast<uint32_t>(channelID),
             RIV_NOT_SET);
  return true;
}
bool Channel::isInstanceOf(const char* name) const {
  return channelNameIs(name, "Channel") || RaidObject::isInstanceOf(name);
}
void Channel::writeTo(Writer* w) const { w->writeInt("channelID", channelID); }

SCSIChannel::SCSIChannel(Adapter* a, int id, int initiator, EnumSpeed speed)
    : Channel(a, id), initiatorID(initiator), transferSpeed(speed) {
  rivdebug::constructing("SCSIChannel");
}
SCSIChannel::~SCSIChannel() { rivdebug::destructing("SCSIChannel"); }
bool SCSIChannel::isInstanceOf(const char* name) const {
  return channelNameIs(name, "SCSIChannel") || Channel::isInstanceOf(name);
}
// The base call comes first, so channelID precedes the SCSI fields in the output. The "type" text
// tells the reader which kind of channel it is, because serializedName() is "Channel" for the
// subclasses too.
void SCSIChannel::writeTo(Writer* w) const {
  Channel::writeTo(w);
  w->writeString("type", "scsi");
  w->writeInt("initiatorID", initiatorID);
  w->writeInt("transferSpeed", transferSpeed);
}
// Ignores its argument and leaves initiatorID alone; being virtual, it takes effect only where a
// derived class overrides it.
Ret SCSIChannel::setInitiatorID(int) { return Ret(-1); }
Ret SCSIChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

SATAChannel::SATAChannel(Adapter* a, int id, EnumSpeed speed, int ports)
    : Channel(a, id), transferSpeed(speed), portCount(ports) {
  rivdebug::constructing("SATAChannel");
}
SATAChannel::~SATAChannel() { rivdebug::destructing("SATAChannel"); }
bool SATAChannel::isInstanceOf(const char* name) const {
  return channelNameIs(name, "SATAChannel") || Channel::isInstanceOf(name);
}
void SATAChannel::writeTo(Writer* w) const {
  Channel::writeTo(w);
  w->writeString("type", "sata");
  w->writeInt("transferSpeed", transferSpeed);
  w->writeInt("ports", portCount);
}
Ret SATAChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

SASChannel::SASChannel(Adapter* a, int id, EnumSpeed speed) : Channel(a, id), transferSpeed(speed) {
  rivdebug::constructing("SASChannel");
}
SASChannel::~SASChannel() { rivdebug::destructing("SASChannel"); }
bool SASChannel::isInstanceOf(const char* name) const {
  return channelNameIs(name, "SASChannel") || Channel::isInstanceOf(name);
}
void SASChannel::writeTo(Writer* w) const {
  Channel::writeTo(w);
  w->writeString("type", "sas");
  w->writeInt("transferSpeed", transferSpeed);
}
Ret SASChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

// Many neighbouring parameters share the type unsigned char, so swapped arguments compile without
// complaint: check the order at the call. The address strings arrive by value and are moved into
// the fields. The initialiser list follows the declaration order in the class, which differs from
// the parameter order.
SASPhy::SASPhy(unsigned char phy, std::string address, unsigned char initiator, unsigned char target,
               unsigned char attachedPhy, std::string attachedAddress, unsigned char attachedInitiator,
               unsigned char attachedTarget, EnumSASDeviceType deviceType, EnumSASNegotiatedLinkRate negotiated,
               EnumSASProgrammedLinkRate progMin, EnumSASProgrammedLinkRate progMax, EnumSASHardwareLinkRate hwMin,
               EnumSASHardwareLinkRate hwMax, unsigned char changes, bool isVirtual, unsigned char timeout,
               EnumSASRoutingType routing)
    : phyID(phy),
      attachedDeviceType(deviceType),
      negotiatedLinkRate(negotiated),
      initiatorProtocols(initiator),
      targetProtocols(target),
      attachedInitiatorProtocols(attachedInitiator),
      attachedTargetProtocols(attachedTarget),
      sasAddress(std::move(address)),
      attachedSasAddress(std::move(attachedAddress)),
      attachedPhyID(attachedPhy),
      progMinLinkRate(progMin),
      progMaxLinkRate(progMax),
      hwMinLinkRate(hwMin),
      hwMaxLinkRate(hwMax),
      phyChangeCount(changes),
      virtualPhy(isVirtual),
      pathTimeout(timeout),
      routingType(routing) {}

bool SASPhy::isInstanceOf(const char* name) const {
  return channelNameIs(name, "SASPhy") || RaidObject::isInstanceOf(name);
}

void SASPhy::writeTo(Writer* w) const {
  // The writer reduces the address texts to 7 bits in place: hand it copies.
  std::vector<char> address(sasAddress.begin(), sasAddress.end());
  // The range copy leaves out the string's terminator, so it is added here. It also gives an empty
  // address one byte, so data() points at a valid empty text.
  address.push_back(0);
  std::vector<char> attached(attachedSasAddress.begin(), attachedSasAddress.end());
  attached.push_back(0);
  w->writeInt("phyID", phyID);
  w->writeASCIIString("SASaddress", address.data());
  w->writeInt("initiatorProtocols", initiatorProtocols);
  w->writeInt("targetProtocols", targetProtocols);
  w->writeInt("attachedPhyID", attachedPhyID);
  w->writeASCIIString("attachedSASaddress", attached.data());
  w->writeInt("attachedInitiatorProtocols", attachedInitiatorProtocols);
  w->writeInt("attachedTargetProtocols", attachedTargetProtocols);
  w->writeInt("attachedDeviceType", attachedDeviceType);
  // The output names differ from the field names for the link rates (negPhyLinkRate for
  // negotiatedLinkRate), so renaming a field must not change the text here.
  w->writeInt("negPhyLinkRate", negotiatedLinkRate);
  w->writeInt("progMinPhyLinkRate", progMinLinkRate);
  w->writeInt("progMaxPhyLinkRate", progMaxLinkRate);
  w->writeInt("hwMinPhyLinkRate", hwMinLinkRate);
  w->writeInt("hwMaxPhyLinkRate", hwMaxLinkRate);
  w->writeInt("phyChangeCount", phyChangeCount);
  w->writeBool("virtualPhy", virtualPhy);
  w->writeInt("pathTimeout", pathTimeout);
  w->writeInt("routingType", routingType);
}
