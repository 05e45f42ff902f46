// Firmware commands that change an array or a drive, or steer the
// controller's background work. Each serves one request (two for
// WkrBlockUnblockIO) and returns the transport's Ret.
#pragma once

#include "commands/LinuxCommand.h"

class WkrMetaData;

// Copied byte for byte into the data area by WkrChangeDrive::send, so field order and sizes are
// the wire format.
struct _ChangeDriveBlock {
  _LDTree path;
  uint32_t firstBlock;
  uint32_t lastBlock;
};
// Two 4-byte block numbers leave 52 bytes for the path. The total must also match the 60-byte area
// that WkrChangeDrive asks for.
static_assert(sizeof(_ChangeDriveBlock) == 60, "change-drive block is 60 bytes");

class WkrAbortTask : public LinuxOmbrelCommand {
 public:
  WkrAbortTask(int adapterId, const _LDTree& path);
  ~WkrAbortTask() override;
  // Already run by the constructor; calling it again prepares the same packet anew.
  void buildPkt();
  Ret send();
};

class WkrSetPriority : public LinuxOmbrelCommand {
 public:
  WkrSetPriority(int adapterId, const _LDTree& path, int level);
  ~WkrSetPriority() override;
  void buildPkt();
  Ret send();

 private:
  // Read by buildPkt during construction, so the base initialiser list must set it before the
  // constructor body runs.
  int level;
};

class WkrReactivateArray : public LinuxOmbrelCommand {
 public:
  WkrReactivateArray(int adapterId, const _LDTree& path);
  ~WkrReactivateArray() override;
  Ret send();
};

class WkrMarkArrayBootable : public LinuxOmbrelCommand {
 public:
  WkrMarkArrayBootable(int adapterId, const _LDTree& path);
  ~WkrMarkArrayBootable() override;
  // The request carries no form of the flag: it always marks the array.
  Ret send(bool bootable);
};

class WkrDriveCacheSettings : public LinuxOmbrelCommand {
 public:
  WkrDriveCacheSettings(int adapterId, const _LDTree& path, int mode);
  ~WkrDriveCacheSettings() override;
  Ret send();

 private:
  // Translated when send runs: 2 and 4 have their own codes, and the rest become 0.
  int mode;
};

class WkrConfigureSingleDrive : public LinuxOmbrelCommand {
 public:
  WkrConfigureSingleDrive(int adapterId, const _LDTree& path);
  ~WkrConfigureSingleDrive() override;
  Ret send(bool configure);
};

// One object can alternate between block and unblock, since both reuse the packet made by the
// constructor and set the byte that tells them apart.
class WkrBlockUnblockIO : public LinuxOmbrelCommand {
 public:
  WkrBlockUnblockIO(int adapterId, const _LDTree& path);
  ~WkrBlockUnblockIO() override;
  void buildPacket();
  Ret block();
  Ret unblock();
};

class WkrServiceArrayDelete : public LinuxOmbrelCommand {
 public:
  WkrServiceArrayDelete(int adapterId, const _LDTree& path);
  ~WkrServiceArrayDelete() override;
  void buildPkt();
  Ret send();
};

class WkrServiceVerifyDevice : public LinuxOmbrelCommand {
 public:
  WkrServiceVerifyDevice(int adapterId, const _LDTree& path, bool repair, bool verify);
  ~WkrServiceVerifyDevice() override;
  void buildPkt();
  Ret send();

 private:
  // Both flags are packed into one CDB byte by buildPkt, so they must be known before the packet
  // is built.
  bool repair, verify;
};

class WkrInitializeArray : public LinuxOmbrelCommand {
 public:
  WkrInitializeArray(int adapterId, const _LDTree& path, int method);
  ~WkrInitializeArray() override;
  void buildPkt();
  Ret send();

 private:
  // Value 2 is the one case with its own wire code.
  int method;
};

class WkrDefineLogicalDevice : public LinuxOmbrelCommand {
 public:
  // The length sizes the data area. It should be at least sizeof(_LDTree) if getNewPath is to
  // return anything but zeros.
  WkrDefineLogicalDevice(int adapterId, const _LDTree& path, int length);
  ~WkrDefineLogicalDevice() override;
  // record: the metadata bytes (length of the command's data area).
  Ret send(const unsigned char* record);
  _LDTree getNewPath();
};

class WkrDefineArray : public LinuxOmbrelCommand {
 public:
  WkrDefineArray(int adapterId, const _LDTree& path, int length);
  ~WkrDefineArray() override;
  // The block is read for the length of the data area and is not kept after the copy.
  Ret send(const unsigned char* block);
};

class WkrCreateSpare : public LinuxOmbrelCommand {
 public:
  WkrCreateSpare(int adapterId, const _LDTree& path, int length);
  ~WkrCreateSpare() override;
  Ret send(const unsigned char* record);
};

class WkrDeleteSpare : public LinuxOmbrelCommand {
 public:
  // The length sizes the buffer but is not part of the request, which has no data phase.
  WkrDeleteSpare(int adapterId, const _LDTree& path, int length);
  ~WkrDeleteSpare() override;
  Ret send();
};

class WkrChangeDrive : public LinuxOmbrelCommand {
 public:
  WkrChangeDrive(int adapterId, const _LDTree& path);
  ~WkrChangeDrive() override;
  // A null block skips the copy but not the command.
  Ret send(const _ChangeDriveBlock* block);
};

class WkrFailDrive : public LinuxOmbrelCommand {
 public:
  WkrFailDrive(int adapterId, const _LDTree& path);
  ~WkrFailDrive() override;
  Ret send();
};

class WkrRecreateDevice : public LinuxOmbrelCommand {
 public:
  WkrRecreateDevice(int adapterId, const _LDTree& path);
  ~WkrRecreateDevice() override;
  Ret send();
};

// Sent by its constructor.
class WkrRescan : public LinuxOmbrelCommand {
 public:
  WkrRescan(int adapterId, const _LDTree& path, bool flag);
  ~WkrRescan() override;
  // Public so that a rescan can be repeated, with a different flag if wanted, on the same object.
  Ret send(bool flag);
};
