// The devices the TEVO adapter scan finds on its channels: hard drives with
// their firmware paths and spare state, and tape, CD-ROM and other devices.
#pragma once

#include <cstdint>

#include "Devices.h"
#include "commands/TevoBlock.h"

// Only pointers to these two classes appear in this header, so forward declarations are enough.
// Code that calls into them must include their own headers.
class TevoAdapter;
class TevoBasicLogicalDrive;

// The first partition table of a disk's block 0.
struct ZDRX_MASTER_BOOT_RECORD {
  // Raw bytes of one 512-byte block, with no field layout imposed; code that needs an entry must
  // pick it out by offset.
  unsigned char bytes[512];
};

// A disk carries two paths with different uses. The SAF-TE code builds its key from the physical
// path, while event translation compares the logical path with the path in an event, so the two
// must not be swapped.
class TevoHardDrive : public HardDrive {
 public:
  TevoHardDrive(TevoAdapter* adapter, Channel* channel, int deviceID, int size, EnumPhysicalDeviceState state,
                const char* vendor, const char* model, const char* serial, const char* firmware, bool pfaError,
                EnumHardDriveCacheMode cacheMode, bool writeCacheEnableSupported, bool selfTestSupported,
                bool osPartition, const char* fru, _LDTree physicalPath, bool configuredSingle, bool pfaSupported);
  // Copying is deleted, so drives are handled by pointer. lastShown is the way to get a second
  // record, bound to the adapter and channel it is given.
  TevoHardDrive(const TevoHardDrive&) = delete;
  TevoHardDrive& operator=(const TevoHardDrive&) = delete;
  ~TevoHardDrive() override;

  // A new drive for the disk at (channel, target, lun), or null when the
  // adapter has no definition for it or the disk does not answer INQUIRY.
  static TevoHardDrive* build(TevoAdapter* adapter, Channel* channel, int target, int lun, _LDTree path,
                              EnumPhysicalDeviceState state);
  // A copy of a drive's record from an earlier tree, on adapter and channel.
  static TevoHardDrive* lastShown(const TevoHardDrive& known, TevoAdapter* adapter, Channel* channel);
  static int translateSpeed(unsigned long speed, int width, int offset);
  static int getEnumeratedSpeed(int speed, int channelType);
  static bool hasOSPartition(const ZDRX_MASTER_BOOT_RECORD* block);

  // Run-time type test by class name. Callers follow a true answer with an unchecked static_cast,
  // as the slot light code does, so it must be true only for objects that really have that type.
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "TevoHardDrive"; }
  Ret setState(EnumPhysicalDeviceState target) override;
  Ret setITNexusLossTime(unsigned short t) override;
  Ret identifyDevice(bool on) override;
  Ret setWriteCacheEnable(bool enable) override;
  // State 4 is the one that counts as a spare. TevoToStorEvent::getSpareCount and the slot lights
  // test for the same number, so a change here must be carried there too.
  int getSpareType() const override { return int(state) == 4 ? 1 : 0; }

  void coerce();
  int getNonCoercedSize() const { return nonCoercedSize; }
  // Writes the field and nothing else: no command and no result, unlike setState, which returns a
  // Ret.
  void updateState(EnumPhysicalDeviceState s) { state = s; }
  void setRebuildCandidate(bool v) { rebuildCandidate = v; }
  bool isRebuildCandidate() const { return rebuildCandidate; }
  bool isConfiguredSingle() const { return configuredSingle; }
  _LDTree getPhysicalPath() const { return physicalPath; }
  _LDTree getLogicalPath() const { return logicalPath; }
  void setLogicalPath(const _LDTree& p) { logicalPath = p; }
  uint32_t getArrayUniqueID() const { return arrayUniqueID; }
  void setArrayUniqueID(uint32_t id) { arrayUniqueID = id; }
  Ret clearMBR();

  virtual Ret createGlobalHotSpare();
  virtual Ret deleteGlobalHotSpare();
  virtual Ret createAssignedHotSpare(TevoBasicLogicalDrive* logicalDrive);
  virtual Ret deleteAssignedHotSpare();
  // Puts this spare into the failed member's place and starts the rebuild.
  virtual Ret activateHotSpare(TevoBasicLogicalDrive* logicalDrive);

 private:
  TevoAdapter* tevoAdapter() const;
  _LDTree physicalPath{};
  // Has count 0 until setLogicalPath gives it a value. Event translation finds a drive by this
  // path, so a drive without it cannot be matched to its events.
  _LDTree logicalPath{};
  uint32_t arrayUniqueID = 0;
  bool configuredSingle = false;
  // Not a constructor argument: it starts false and changes through setRebuildCandidate.
  bool rebuildCandidate = false;
  int32_t nonCoercedSize = 0;
};

// Unlike a hard drive, this type can be default-constructed and copied.
class TevoTapeDrive : public TapeDrive {
 public:
  TevoTapeDrive();
  TevoTapeDrive(const TevoTapeDrive& other);
  TevoTapeDrive(TevoAdapter* adapter, Channel* channel, int deviceID, char* vendor, char* model, char* serial,
                char* firmware, char* fru, _LDTree path);
  ~TevoTapeDrive() override;
  static TevoTapeDrive* build(TevoAdapter* adapter, Channel* channel, int deviceID, int lun, _LDTree path);
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoTapeDrive"; }
  _LDTree getPath() const { return path; }

 private:
  // There is no public setter for the path, so the friend is what lets the builder fill it in on
  // an object that already exists.
  friend struct TevoDeviceBuilder;
  _LDTree path{};
};

// Built on the same pattern as the tape drive, with its own path member, because the two share no
// TEVO-specific base class.
class TevoCDROMDrive : public CDROMDrive {
 public:
  TevoCDROMDrive();
  TevoCDROMDrive(const TevoCDROMDrive& other);
  TevoCDROMDrive(TevoAdapter* adapter, Channel* channel, int deviceID, char* vendor, char* model, char* serial,
                 char* firmware, char* fru, _LDTree path);
  ~TevoCDROMDrive() override;
  static TevoCDROMDrive* build(TevoAdapter* adapter, Channel* channel, int deviceID, int lun, _LDTree path);
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoCDROMDrive"; }
  _LDTree getPath() const { return path; }

 private:
  friend struct TevoDeviceBuilder;
  _LDTree path{};
};

class TevoOtherDevice : public OtherDevice {
 public:
  TevoOtherDevice();
  TevoOtherDevice(const TevoOtherDevice& other);
  // Takes the device type as an extra argument, since this one class stands for several kinds of
  // device.
  TevoOtherDevice(TevoAdapter* adapter, Channel* channel, int deviceID, EnumPhysicalDeviceType type, char* vendor,
                  char* model, char* serial, char* firmware, char* fru, _LDTree path);
  ~TevoOtherDevice() override;
  static TevoOtherDevice* build(TevoAdapter* adapter, Channel* channel, int deviceID, int lun, _LDTree path);
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoOtherDevice"; }
  _LDTree getPath() const { return path; }

 private:
  friend struct TevoDeviceBuilder;
  _LDTree path{};
};
