// Devices on a controller's channels: the shared device part, hard drives
// with their free-space list, tape, CD-ROM and other devices.
#pragma once

#include <cstdint>
#include <vector>

#include "Adapter.h"
#include "Channel.h"
#include "ModelEnums.h"
#include "ObjectTree.h"
#include "RivValues.h"

class SCSICommand;
class Writer;

// Shared part of the devices on a channel: identity, descriptive texts, state, speeds and world
// wide name. It points at its adapter and channel without deleting them in its destructor. A
// device built without them can exist, but cannot be found by address.
class PhysicalDevice : public RaidObject {
 public:
  PhysicalDevice();
  PhysicalDevice(Adapter* adapter, Channel* channel, int deviceID, EnumPhysicalDeviceType type, const char* vendor,
                 const char* model, const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                 const char* fruNumber);
  PhysicalDevice(const PhysicalDevice& other);
  PhysicalDevice& operator=(const PhysicalDevice& other);
  ~PhysicalDevice() override;

  // Final, so drives of all kinds are matched by the same key of adapter, channel and device id.
  bool operator==(const Addr& address) const final;
  // The address it answers to; false when it answers to none.
  bool addressKey(Addr& key) const;
  bool operator==(const PhysicalDevice& other) const;
  // Follows the comparison of two PhysicalDevice objects, which is not virtual: seen through base
  // references, two hard drives are compared by their base fields only.
  bool operator!=(const PhysicalDevice& other) const { return !(*this == other); }
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "PhysicalDevice"; }
  const char* serializedName() const override { return "PhysicalDevice"; }

  // Operations that a derived class can override; the base versions report Ret(-1) without
  // touching the device.
  virtual Ret setState(EnumPhysicalDeviceState);
  virtual Ret setITNexusLossTime(unsigned short);
  virtual Ret scsiPassThruCommand(SCSICommand&);
  virtual Ret upgradeFirmware(const char*, bool);
  virtual Ret identifyDevice(bool);

  Adapter* getAdapter() const { return adapter; }
  Channel* getChannel() const { return channel; }
  int getDeviceID() const { return deviceID; }
  EnumPhysicalDeviceType getDeviceType() const { return deviceType; }
  // The text getters return pointers into the object itself. They are valid only while the device
  // lives, and assigning to the device changes the text behind them.
  const char* getVendor() const { return vendor; }
  const char* getModel() const { return model; }
  const char* getSerialNumber() const { return serialNumber; }
  const char* getFirmwareLevel() const { return firmwareLevel; }
  EnumPhysicalDeviceState getState() const { return state; }
  const char* getFruNumber() const { return fruNumber; }
  int getSetSpeed() const { return setSpeed; }
  int getNegotiatedSpeed() const { return negotiatedSpeed; }
  int getEnumeratedSetSpeed() const { return enumeratedSetSpeed; }
  int getEnumeratedNegotiatedSpeed() const { return enumeratedNegotiatedSpeed; }
  uint32_t getWWN0() const { return wwn0; }
  uint32_t getWWN1() const { return wwn1; }
  // Use these setters and not the fields directly, since they also refresh the text that getWWN()
  // returns.
  void setWWN0(uint32_t v);
  void setWWN1(uint32_t v);
  const char* getWWN() const { return wwn; }
  unsigned short getITNexusLossTime() const { return I_T_nexusLossTime; }
  bool isITNexusLossTimeChangeable() const { return I_T_nexusLossTimeChangeable; }
  EnumChannelType getInterfaceType() const { return interfaceType; }
  // Overrides the type the constructor took from the channel; it is not derived again when the
  // channel pointer changes.
  void setInterfaceType(EnumChannelType t) { interfaceType = t; }
  int getSataPortNumber() const { return sataPort; }
  uint32_t getUnsupportedDeviceReason() const { return unsupportedDeviceReason; }

 protected:
  // Call after any direct write to wwn0 or wwn1, or the text falls behind the numbers.
  void updateWWN();
  // The device's address: its adapter, channel and device id.
  Addr deviceAddr() const;

  // These three fields identify the device and feed both addressKey() and deviceAddr().
  AddrPart<Adapter*> adapter{nullptr};
  AddrPart<Channel*> channel{nullptr};
  AddrPart<int32_t> deviceID{0};
  EnumPhysicalDeviceType deviceType = EnumPhysicalDeviceType(0);
  // Room for 32 characters and a terminator. Resizing a text array is picked up by the
  // constructor, copies and comparison through sizeof or the template, but writeTo's buffer must
  // still be wide enough.
  char vendor[33] = {};
  char model[33] = {};
  // The widest text; the buffer in writeTo has the same 257 bytes.
  char serialNumber[257] = {};
  char firmwareLevel[33] = {};
  EnumPhysicalDeviceState state = EnumPhysicalDeviceState(0);
  char fruNumber[33] = {};
  int32_t setSpeed = 0;
  int32_t negotiatedSpeed = 0;
  // The enumerated speeds are the ones writeTo sends out, and they hold this value until something
  // sets them.
  int32_t enumeratedSetSpeed = 0x7FFFFFFF;
  int32_t enumeratedNegotiatedSpeed = 0x7FFFFFFF;
  uint32_t wwn0 = 0;
  uint32_t wwn1 = 0;
  // Same text that updateWWN() makes from two zero halves, so a default object is consistent from
  // the start.
  char wwn[17] = "0000000000000000";
  uint16_t I_T_nexusLossTime = 0;
  bool I_T_nexusLossTimeChangeable = false;
  EnumChannelType interfaceType = EnumChannelType(0);
  int32_t sataPort = 0x7FFFFFFF;
  uint32_t unsupportedDeviceReason = 0;
};

// A run of sectors given by start and length, so the sector after it is startSector + numSectors.
// Length 0 means the run is used up, whatever its start.
struct FreeSpace {
  FreeSpace() = default;
  FreeSpace(uint64_t start, uint64_t length) : startSector(start), numSectors(length) {}
  uint64_t startSector = 0;
  uint64_t numSectors = UINT64_MAX;  // unbounded
};

// Free extents of a drive, in the order they were made.
class FreeSpaceVector {
 public:
  // Starts with one unbounded extent but a largest of 0/0, so FindAdequate with length 0 finds
  // nothing until SetNumSectors has been called.
  FreeSpaceVector() : extents(1), largest(0, 0) {}
  void SetNumSectors(unsigned long long n);
  // Ranges may come in any order and may overlap earlier ones, since only what is still free is
  // removed. A length of 0 does nothing.
  void SubtractUsedSpace(unsigned long long start, unsigned long long length);
  // length in: wanted (0 for the largest); out: the chosen extent, or 0/0.
  void FindAdequate(unsigned long long& start, unsigned long long& length) const;
  // May contain extents of length 0 and is not sorted by sector, because a split appends its
  // second part at the end; callers must skip the empty ones.
  const std::vector<FreeSpace>& getExtents() const { return extents; }
  FreeSpace getLargest() const { return largest; }

 private:
  // Never empty: it begins with one element and none is removed, which SetNumSectors relies on
  // when it uses front().
  std::vector<FreeSpace> extents;
  // Cached copy of the longest extent, refreshed at the end of a subtraction so that asking for
  // the largest needs no search.
  FreeSpace largest;
};

// A drive that can hold chunks. Beyond the base fields it owns two things: the free-space list,
// which is worked out on request, and the assignedTo array, which it allocates and frees itself.
class HardDrive : public PhysicalDevice {
 public:
  HardDrive();
  HardDrive(Adapter* adapter, Channel* channel, int deviceID, int size, EnumPhysicalDeviceState state,
            const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel, bool pfaError,
            EnumHardDriveCacheMode cacheMode, bool writeCacheEnableSupported, bool selfTestSupported, bool OSPartition,
            const char* fruNumber, bool pfaSupported);
  HardDrive(const HardDrive& other);
  HardDrive& operator=(const HardDrive& other);
  ~HardDrive() override;

  // Hides the base overloads; the using lines below bring back comparison with an Addr or a
  // PhysicalDevice.
  bool operator==(const HardDrive& other) const;
  bool operator!=(const HardDrive& other) const { return !(*this == other); }
  using PhysicalDevice::operator==;
  using PhysicalDevice::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "HardDrive"; }
  const char* serializedName() const override { return "HardDrive"; }

  virtual Ret readSector(unsigned long, unsigned long, char**);
  virtual Ret spin(bool);
  virtual Ret format();
  virtual Ret setWriteCacheEnable(bool);
  virtual Ret setPhysicalDriveCache(EnumHardDriveCacheMode);
  virtual Ret initializeHardDrive();
  virtual Ret downHardDrive(bool);
  // Is 0 for a plain hard drive; virtual so that a derived class can report another number.
  virtual int getSpareType() const { return 0; }

  // Fills the free-space list: n sectors (0: the drive's size) less the
  // adapter's reserves and every chunk below the drive; 64-bit throughout.
  void InitFreeSpace(unsigned long long n);
  // Gives direct access, so callers can subtract further ranges. Call InitFreeSpace first, or the
  // list still describes one unbounded extent.
  FreeSpaceVector& getFreeSpace() { return freeSpace; }

  int getSize() const { return size; }
  uint64_t getSize64() const { return size64; }
  bool getPfaError() const { return pfaError; }
  EnumHardDriveCacheMode getWriteCacheEnable() const { return writeCacheEnable; }
  bool getWriteCacheEnableSupported() const { return writeCacheEnableSupported; }
  bool getSelfTestSupported() const { return selfTestSupported; }
  bool getOSPartitionInfo() const { return OSPartition; }
  bool getPfaSupported() const { return pfaSupported; }
  uint8_t getTaskInProgress() const { return taskInProgress; }
  int getAssignedToCount() const { return assignedCount; }
  // Null when the count is 0. The array belongs to the drive, and a pointer kept by a caller
  // dangles after setAssignedTo or the drive's destruction.
  const uint32_t* getAssignedTo() const { return assignedTo; }

 protected:
  void setAssignedTo(const std::vector<uint32_t>& ids);

  FreeSpaceVector freeSpace;
  int32_t size = 0;
  bool pfaError = false;
  EnumHardDriveCacheMode writeCacheEnable = EnumHardDriveCacheMode(4);
  bool writeCacheEnableSupported = false;
  bool selfTestSupported = false;
  bool OSPartition = false;
  bool pfaSupported = false;
  uint8_t taskInProgress = 0;
  // Count and pointer belong together and are changed as a pair by setAssignedTo; the copy
  // constructor relies on the count to size its array.
  int32_t assignedCount = 0;
  uint32_t* assignedTo = nullptr;
  // The size as the configuration gives it, for the free-space list; the
  // 32-bit field above is what is reported.
  uint64_t size64 = 0;
};

// Adds no fields to the base. It fixes the device type and state and supplies its own names for
// type tests and output.
class TapeDrive : public PhysicalDevice {
 public:
  TapeDrive();
  TapeDrive(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
            const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
  TapeDrive(const TapeDrive& other);
  // Hands over to the base assignment, so the state does come from other here, whereas the copy
  // constructor sets it to 3.
  TapeDrive& operator=(const TapeDrive& other) {
    PhysicalDevice::operator=(other);
    return *this;
  }
  ~TapeDrive() override = default;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override { PhysicalDevice::writeTo(writer); }
  const char* typeName() const override { return "TapeDrive"; }
  const char* serializedName() const override { return "TapeDrive"; }
};

// Built like TapeDrive, with no fields of its own and another fixed device type.
class CDROMDrive : public PhysicalDevice {
 public:
  CDROMDrive();
  CDROMDrive(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
             const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
  CDROMDrive(const CDROMDrive& other);
  CDROMDrive& operator=(const CDROMDrive& other) {
    PhysicalDevice::operator=(other);
    return *this;
  }
  ~CDROMDrive() override = default;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override { PhysicalDevice::writeTo(writer); }
  const char* typeName() const override { return "CDROMDrive"; }
  const char* serializedName() const override { return "CDROMDrive"; }
};

// Catch-all for devices that are neither hard drive, tape nor CD-ROM. The kind is known only from
// deviceType, not from a class of its own.
class OtherDevice : public PhysicalDevice {
 public:
  OtherDevice();
  OtherDevice(Adapter* adapter, Channel* channel, int deviceID, EnumPhysicalDeviceType type, const char* vendor,
              const char* model, const char* serialNumber, const char* firmwareLevel, const char* fruNumber);
  OtherDevice(const OtherDevice& other);
  OtherDevice& operator=(const OtherDevice& other) {
    // This copies deviceType too, so the name returned by serializedName() can change with an
    // assignment.
    PhysicalDevice::operator=(other);
    return *this;
  }
  ~OtherDevice() override = default;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override { PhysicalDevice::writeTo(writer); }
  const char* typeName() const override { return "OtherDevice"; }
  // Named after the device type ("MediaChanger", "Printer", ...).
  const char* serializedName() const override;
};
