// One device entry of the adapter's physical-device page, in its
// parallel-SCSI or its SAS form, and the pass-through of a caller-built
// SCSI command to a device behind the controller.
#pragma once

#include <cstdint>

#include "RivRequests.h"
#include "commands/LinuxCommand.h"

// The accessors of WkrDeviceDef read fixed offsets, not these fields: capacity at 4, type at 8,
// speed at 12, bus width at 21. Moving a field here means changing its accessor too.
struct _SCSIDeviceDef {
  uint16_t deviceID;
  uint16_t lun;
  uint32_t capacity;
  uint16_t scsiDeviceType;
  uint8_t capability;
  uint8_t state;
  uint32_t speed;
  uint32_t currentSpeed;
  uint8_t syncOffset;
  uint8_t busWidth;
  uint8_t extendedAttributes;
  uint8_t unused;
};
static_assert(sizeof(_SCSIDeviceDef) == 24, "parallel-SCSI device entry is 24 bytes");

// The six unused bytes fill offsets 10 to 15, so capacityLow starts at 16 and the compiler adds no
// padding of its own.
struct _SASDeviceDef {
  uint8_t channel;
  uint8_t deviceID;
  uint8_t lun;
  uint8_t scsiDeviceType;
  uint8_t capability;
  uint8_t state;
  uint8_t speed;
  uint8_t currentSpeed;
  uint8_t extendedAttributes;
  uint8_t portNumber;
  uint8_t unused[6];
  uint32_t capacityLow;
  uint32_t capacityHigh;
  uint32_t worldWideID0;
  uint32_t worldWideID1;
};
// The constructor copies the whole struct into a 32-byte array, so another size would break that
// copy and shift the entry.
static_assert(sizeof(_SASDeviceDef) == 32, "SAS device entry is 32 bytes");

// Built from the page's little-endian bytes; the fields are read through
// the byte accessors so the host's byte order does not matter.
class WkrDeviceDef {
 public:
  // Leaves a parallel-SCSI entry with every byte zero.
  WkrDeviceDef();
  explicit WkrDeviceDef(const _SCSIDeviceDef& def);
  explicit WkrDeviceDef(const _SASDeviceDef& def);
  WkrDeviceDef(const WkrDeviceDef&) = default;
  WkrDeviceDef& operator=(const WkrDeviceDef&) = default;
  ~WkrDeviceDef();
  static WkrDeviceDef fromSCSIBytes(const unsigned char* p);
  static WkrDeviceDef fromSASBytes(const unsigned char* p);

  bool isSAS() const { return sas; }
  int getSD_Channel() const { return sas ? sasBytes[0] : 0; }
  int getSD_Device() const { return sas ? sasBytes[1] : tevo::le16(scsiBytes); }
  int getSD_LUN() const { return sas ? sasBytes[2] : tevo::le16(scsiBytes + 2); }
  // For a SAS entry this is only the low 32 bits. With a high part of 1 and a low part of 0 the
  // full value is 4294967296.
  unsigned long getSD_Capacity() const { return sas ? tevo::le32(sasBytes + 16) : tevo::le32(scsiBytes + 4); }
  unsigned long getSD_CapacityHigh() const { return sas ? tevo::le32(sasBytes + 20) : 0; }
  int getSD_SCSIDevType() const { return sas ? sasBytes[3] : tevo::le16(scsiBytes + 8); }
  int getSD_Capability() const { return sas ? sasBytes[4] : scsiBytes[10]; }
  int getSD_State() const { return sas ? sasBytes[5] : scsiBytes[11]; }
  unsigned long getSD_Speed() const { return sas ? sasBytes[6] : tevo::le32(scsiBytes + 12); }
  unsigned long getSD_CurrentSpeed() const { return sas ? sasBytes[7] : tevo::le32(scsiBytes + 16); }
  int getSD_SOffset() const { return sas ? 0 : scsiBytes[20]; }
  // A SAS entry has no width or sync offset, so those two accessors give the constants 1 and 0.
  int getSD_BWidth() const { return sas ? 1 : scsiBytes[21]; }
  int getSD_ExtendedAttributes() const { return sas ? sasBytes[8] : scsiBytes[22]; }
  // A parallel-SCSI entry has no port. The largest int stands for that and cannot clash with a
  // real port, which is one byte and at most 255.
  int getSD_PortNumber() const { return sas ? sasBytes[9] : 0x7FFFFFFF; }
  unsigned long getSD_WorldWideID0() const { return sas ? tevo::le32(sasBytes + 24) : 0; }
  unsigned long getSD_WorldWideID1() const { return sas ? tevo::le32(sasBytes + 28) : 0; }

 private:
  // Selects which of the two arrays the accessors read; the other one stays zero.
  bool sas = false;
  unsigned char scsiBytes[24] = {};
  unsigned char sasBytes[32] = {};
};

class WkrSCSIPassthrough : public LinuxOmbrelCommand {
 public:
  // The command must outlive the request.
  WkrSCSIPassthrough(int adapterId, const _LDTree& path, SCSICommand& command);
  ~WkrSCSIPassthrough() override;
  Ret send();

 private:
  // Held by reference because send() works both ways through it: it takes the CDB and write data
  // from it and puts read data and sense bytes into it.
  SCSICommand& command;
};
