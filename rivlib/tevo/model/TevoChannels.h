// The channels of a TEVO controller, made from the adapter page and the
// physical-device pages, which also fill the adapter's device definitions.
// Speed and initiator id cannot be changed.
#pragma once

#include <vector>

#include "Channel.h"

class TevoAdapter;
class WkrAdapterConfigPage;

class TevoSCSIChannel : public SCSIChannel {
 public:
  TevoSCSIChannel() = default;
  TevoSCSIChannel(Adapter* adapter, int channelID, int initiatorID, EnumSpeed speed);
  ~TevoSCSIChannel() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoSCSIChannel"; }
  Ret setInitiatorID(int) override { return Ret(-1); }
  Ret setTransferSpeed(EnumSpeed) override { return Ret(-1); }
  // Returns a new channel even when the device page cannot be read; the adapter then simply gains
  // no definitions from it.
  static TevoSCSIChannel* build(TevoAdapter* adapter, WkrAdapterConfigPage* page);
};

class TevoSATAChannel : public SATAChannel {
 public:
  TevoSATAChannel() = default;
  TevoSATAChannel(Adapter* adapter, int channelID, EnumSpeed speed, int ports);
  ~TevoSATAChannel() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoSATAChannel"; }
  // Type 1 makes TevoHardDrive::build choose SATA speed values and, for definitions that are not
  // SAS, derive the disk's path from its target number.
  int getChannelType() const override { return 1; }
  Ret setTransferSpeed(EnumSpeed) override { return Ret(-1); }
  static TevoSATAChannel* build(TevoAdapter* adapter, WkrAdapterConfigPage* page);
};

// SATA disks that are listed on the SAS device pages. The type is 1 as for TevoSATAChannel, so
// TevoAdapter::getConfiguration tells the two apart by class name.
class TevoSataOnSASChannel : public SATAChannel {
 public:
  TevoSataOnSASChannel() = default;
  TevoSataOnSASChannel(Adapter* adapter, int channelID, EnumSpeed speed, int ports);
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoSataOnSASChannel"; }
  int getChannelType() const override { return 1; }
  Ret setTransferSpeed(EnumSpeed) override { return Ret(-1); }
  // At most one channel per port, in ascending port order. The result is empty only if the path
  // does not fit or the first page fails.
  static std::vector<TevoSataOnSASChannel*> build(TevoAdapter* adapter, WkrAdapterConfigPage* page);
};

class TevoSASChannel : public SASChannel {
 public:
  TevoSASChannel() = default;
  TevoSASChannel(Adapter* adapter, int channelID, EnumSpeed speed);
  ~TevoSASChannel() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoSASChannel"; }
  // Type 4 becomes the interfaceType of hard drives built on this channel, which makes
  // TevoHardDrive::build read their SAS address and phys, unless the definition marks the disk as
  // SATA.
  int getChannelType() const override { return 4; }
  Ret setTransferSpeed(EnumSpeed) override { return Ret(-1); }
  static std::vector<TevoSASChannel*> build(TevoAdapter* adapter, WkrAdapterConfigPage* page);
};
