// Controller buses and SAS phys.
#pragma once

#include <string>

#include "Adapter.h"
#include "ModelEnums.h"
#include "ObjectTree.h"

// Common part of the bus classes. Its identity is the adapter plus the channel number; the
// subclasses add speed and similar properties that do not affect the address.
class Channel : public RaidObject {
 public:
  // Has no adapter, so it answers to no address until a real channel is assigned to it.
  Channel() = default;
  Channel(Adapter* adapter, int channelID);
  Channel(const Channel& other);
  Channel& operator=(const Channel& other);
  ~Channel() override;

  // Final, so a subclass cannot change how a channel is found by address; the result rests on
  // addressKey() alone.
  bool operator==(const Addr& address) const final;
  // The address it answers to; false when it answers to none.
  bool addressKey(Addr& key) const;
  // Compares adapter pointers, not adapter ids. Two channels without an adapter and with the same
  // number are equal, though neither matches an address.
  bool operator==(const Channel& other) const { return adapter == other.adapter && channelID == other.channelID; }
  bool operator!=(const Channel& other) const { return !(*this == other); }
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "Channel"; }
  const char* serializedName() const override { return "Channel"; }
  // Number of the bus kind: 0 here and for SCSI, 1 for SATA, 4 for SAS. The PhysicalDevice
  // constructor converts it to an EnumChannelType for the device's interfaceType, so a new value
  // must be valid there too.
  virtual int getChannelType() const { return 0; }

  Adapter* getAdapter() const { return adapter; }
  int getChannelID() const { return channelID; }

 protected:
  // These two fields make up the address key; changing either changes which Addr the channel
  // answers to.
  AddrPart<Adapter*> adapter{nullptr};
  AddrPart<int32_t> channelID{0};
};

// Channel with an initiator id and a transfer speed.
class SCSIChannel : public Channel {
 public:
  SCSIChannel() = default;
  SCSIChannel(Adapter* adapter, int channelID, int initiatorID, EnumSpeed speed);
  SCSIChannel(const SCSIChannel&) = default;
  SCSIChannel& operator=(const SCSIChannel&) = default;
  ~SCSIChannel() override;
  // Declaring this overload hides the base versions, so the using line below brings back
  // comparison with an Addr or a plain Channel. It is not virtual: comparing through Channel
  // references looks at the adapter and number only.
  bool operator==(const SCSIChannel& o) const {
    return Channel::operator==(o) && initiatorID == o.initiatorID && transferSpeed == o.transferSpeed;
  }
  using Channel::operator==;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SCSIChannel"; }
  int getChannelType() const override { return 0; }
  virtual Ret setInitiatorID(int);
  virtual Ret setTransferSpeed(EnumSpeed);
  int getInitiatorID() const { return initiatorID; }
  EnumSpeed getTransferSpeed() const { return transferSpeed; }

 protected:
  int32_t initiatorID = 0;
  // A default-constructed channel keeps this value, and writeTo hands it to the writer like a real
  // speed.
  EnumSpeed transferSpeed = EnumSpeed(0x7FFFFFFF);
};

// Channel with a transfer speed and a port count; it has no initiator id.
class SATAChannel : public Channel {
 public:
  SATAChannel() = default;
  SATAChannel(Adapter* adapter, int channelID, EnumSpeed speed, int portCount);
  SATAChannel(const SATAChannel&) = default;
  SATAChannel& operator=(const SATAChannel&) = default;
  ~SATAChannel() override;
  bool operator==(const SATAChannel& o) const {
    // The port count takes part in equality, so channels that differ in nothing else are unequal.
    return Channel::operator==(o) && transferSpeed == o.transferSpeed && portCount == o.portCount;
  }
  using Channel::operator==;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SATAChannel"; }
  int getChannelType() const override { return 1; }
  virtual Ret setTransferSpeed(EnumSpeed);
  EnumSpeed getTransferSpeed() const { return transferSpeed; }
  int getPortCount() const { return portCount; }

 protected:
  EnumSpeed transferSpeed = EnumSpeed(0x7FFFFFFF);
  int32_t portCount = 0;
};

// Channel with a transfer speed as its only extra property. The phys are separate SASPhy objects
// and not fields of this class.
class SASChannel : public Channel {
 public:
  SASChannel() = default;
  SASChannel(Adapter* adapter, int channelID, EnumSpeed speed);
  SASChannel(const SASChannel&) = default;
  SASChannel& operator=(const SASChannel&) = default;
  ~SASChannel() override;
  bool operator==(const SASChannel& o) const { return Channel::operator==(o) && transferSpeed == o.transferSpeed; }
  using Channel::operator==;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SASChannel"; }
  // Devices built on this channel get interface type 4 through this call.
  int getChannelType() const override { return 4; }
  virtual Ret setTransferSpeed(EnumSpeed);
  EnumSpeed getTransferSpeed() const { return transferSpeed; }

 protected:
  EnumSpeed transferSpeed = EnumSpeed(0x7FFFFFFF);
};

// Plain record of one phy and of what is attached to it. It derives from RaidObject, not Channel,
// and holds no adapter or channel pointer. The fields are public and nothing checks them, so
// callers may change them at will.
class SASPhy : public RaidObject {
 public:
  SASPhy() = default;
  SASPhy(unsigned char phyID, std::string sasAddress, unsigned char initiatorProtocols, unsigned char targetProtocols,
         unsigned char attachedPhyID, std::string attachedSasAddress, unsigned char attachedInitiatorProtocols,
         unsigned char attachedTargetProtocols, EnumSASDeviceType attachedDeviceType,
         EnumSASNegotiatedLinkRate negotiatedRate, EnumSASProgrammedLinkRate progMin, EnumSASProgrammedLinkRate progMax,
         EnumSASHardwareLinkRate hwMin, EnumSASHardwareLinkRate hwMax, unsigned char phyChangeCount, bool virtualPhy,
         unsigned char pathTimeout, EnumSASRoutingType routing);
  SASPhy(const SASPhy&) = default;
  SASPhy& operator=(const SASPhy&) = default;
  // The qualified name calls the base version directly; an unqualified comparison would come back
  // to this override and recurse without end. Final keeps subclasses from changing it.
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  using RaidObject::operator==;
  ~SASPhy() override = default;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SASPhy"; }
  const char* serializedName() const override { return "SASPhy"; }

  // Members are initialised in this order whatever the constructor's list says, so keep the two in
  // step when adding a field.
  uint8_t phyID = 0;
  EnumSASDeviceType attachedDeviceType = EnumSASDeviceType(0);
  EnumSASNegotiatedLinkRate negotiatedLinkRate = EnumSASNegotiatedLinkRate(0);
  uint8_t initiatorProtocols = 0;
  uint8_t targetProtocols = 0;
  uint8_t attachedInitiatorProtocols = 0;
  uint8_t attachedTargetProtocols = 0;
  // Kept as text exactly as passed in; writeTo works on a copy.
  std::string sasAddress;
  std::string attachedSasAddress;
  uint8_t attachedPhyID = 0;
  EnumSASProgrammedLinkRate progMinLinkRate = EnumSASProgrammedLinkRate(0);
  EnumSASProgrammedLinkRate progMaxLinkRate = EnumSASProgrammedLinkRate(0);
  EnumSASHardwareLinkRate hwMinLinkRate = EnumSASHardwareLinkRate(0);
  EnumSASHardwareLinkRate hwMaxLinkRate = EnumSASHardwareLinkRate(0);
  uint8_t phyChangeCount = 0;
  bool virtualPhy = false;
  uint8_t pathTimeout = 0;
  EnumSASRoutingType routingType = EnumSASRoutingType(0);
};
