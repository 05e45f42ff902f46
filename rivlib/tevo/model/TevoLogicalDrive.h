// A logical device of a TEVO controller (an array or a drive configured as
// a single drive), built from its configuration unit and its metadata.
#pragma once

#include <cstdint>

#include "LogicalDrive.h"
#include "RivRequests.h"
#include "commands/TevoBlock.h"

class TevoAdapter;
class TevoHardDrive;
class WkrDeviceConfigPage;

class TevoBasicLogicalDrive : public BasicLogicalDrive {
 public:
  TevoBasicLogicalDrive(TevoAdapter* adapter, int id, EnumLogicalDeviceState state, EnumRaidLevel level, int dataSpace,
                        int paritySpace, bool blockedAccess, EnumLogicalDriveCacheMode writeCacheMode,
                        bool lastDriveInArray, bool subLogicalDrive, _LDTree path, bool osPartition,
                        unsigned long uniqueID, int subState, unsigned short reportedID, unsigned short reportedBus);
  TevoBasicLogicalDrive(const TevoBasicLogicalDrive&) = delete;
  TevoBasicLogicalDrive& operator=(const TevoBasicLogicalDrive&) = delete;
  ~TevoBasicLogicalDrive() override;

  // The array of one device unit (access type 2, 3 or 4), or null when its
  // metadata cannot be read.
  static TevoBasicLogicalDrive* build(TevoAdapter* adapter, WkrDeviceConfigPage* page);
  // The single-drive logical device of a disk the firmware configured so.
  static TevoBasicLogicalDrive* buildSingle(TevoAdapter* adapter, TevoHardDrive* drive, WkrDeviceConfigPage* page);

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "TevoBasicLogicalDrive"; }
  EnumLogicalDriveCacheMode getReadCacheMode() const override { return EnumLogicalDriveCacheMode(0); }
  int getSubState() const override { return subState; }
  const char* getName() const override { return name; }

  void updateName(const unsigned char* sixteen);
  void setDescriptor(const char* text);
  const char* getDescriptor() const { return descriptor; }
  uint32_t getUniqueID() const { return uniqueID; }
  unsigned short getReportedID() const { return reportedID; }
  unsigned short getReportedBus() const { return reportedBus; }
  bool isSubLogicalDrive() const { return subLogicalDrive; }
  _LDTree getPath() const { return path; }
  int getNumMissingMembers() const { return numMissingMembers; }

  // Makes a logical drive in firmware from spec (its stripe size may be set
  // to 1); the next scan shows it.
  static Ret createLogicalDrive(TevoAdapter* adapter, Addr addr, LogicalDriveSpec& spec);
  static void unblockDrives(TevoAdapter* adapter, TevoHardDrive** drives, int count);

  Ret getProgress(Progress& progress) override;
  Ret abortTask(unsigned long taskId);
  using LogicalDrive::initialize;
  Ret initialize(EnumInitMethod method, EnumPriorityLevel priority);
  Ret verify() override;
  Ret synchronize() override;
  Ret identifyDevice(bool on) override;
  Ret setName(const char* name) override;
  Ret setState(EnumLogicalDeviceState state) override;
  Ret setBootable(bool bootable) override;
  Ret setTaskPriority(unsigned long taskId, EnumPriorityLevel priority) override;
  Ret setWriteCacheEnable(bool on);
  Ret deleteLogicalDrive() override;
  // Deleted by a request of ours that succeeded: a tree kept because its
  // controller could not be read again must not show it.
  bool isDeleted() const { return deleted; }

 private:
  TevoAdapter* tevoAdapter() const;
  friend struct TevoLogicalDriveBuilder;
  _LDTree path{};
  bool subLogicalDrive = false;
  uint32_t uniqueID = 0;
  int32_t subState = 0x7FFFFFFF;
  char name[17] = {};
  char descriptor[33] = {};
  unsigned short reportedID = 0;
  unsigned short reportedBus = 0;
  bool deleted = false;
};
