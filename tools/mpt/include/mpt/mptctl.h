// The Linux MPT control device (/dev/mptctl): its two ioctl records in this
// build's native layout, and the MPI message functions, statuses, actions and
// configuration pages that its users send and read. Multi-byte fields of
// frames and pages are little-endian; offsets count from the frame or page
// start.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

// Every ioctl record starts with this header.
struct mpt_ioctl_header {
  unsigned int iocnum;  // IOC unit number
  unsigned int port;    // IOC port number
  int maxDataSize;      // bytes of the whole record
};

// MPTIOCINFO: what the driver knows of one IOC. No pointers, so the layout
// (88 bytes) is the same on every build.
struct mpt_ioctl_iocinfo {
  struct mpt_ioctl_header hdr;
  int adapterType;
  int port;
  int pciId;
  int hwRev;
  int subSystemDevice;
  int subSystemVendor;
  int numDevices;
  int FWVersion;
  int BIOSVersion;
  char driverVersion[32];
  char busChangeEvent;
  char hostId;
  char rsvd[2];
  // Bits 0-4 device, 5-7 function, 8-31 bus.
  unsigned int pciInfo;
};
static_assert(sizeof(struct mpt_ioctl_iocinfo) == 88, "MPTIOCINFO record is 88 bytes");

// MPTCOMMAND: one message frame with its reply, sense and data buffers. The
// frame starts at MF and runs on past the record's end for as many bytes as
// the caller allocated. Pointers make its size depend on the build.
struct mpt_ioctl_command {
  struct mpt_ioctl_header hdr;
  int timeout;  // seconds
  char* replyFrameBufPtr;
  char* dataInBufPtr;
  char* dataOutBufPtr;
  char* senseDataPtr;
  int maxReplyBytes;
  int dataInSize;
  int dataOutSize;
  int maxSenseBytes;
  int dataSgeOffset;  // 32-bit words from the frame start to its SGE
  char MF[1];
};

#define MPT_MAGIC_NUMBER 'm'
#define MPTIOCINFO _IOWR(MPT_MAGIC_NUMBER, 17, struct mpt_ioctl_iocinfo)
#define MPTCOMMAND _IOWR(MPT_MAGIC_NUMBER, 20, struct mpt_ioctl_command)
static_assert(MPTIOCINFO == 0xc0586d11UL, "MPTIOCINFO number");

// Character device numbers of /dev/mptctl.
#define MPT_CTL_MAJOR 10
#define MPT_CTL_MINOR 220

// Bytes of frame space the tools reserve after the record's fixed part.
#define MPT_FRAME_BYTES 131
#define MPT_COMMAND_BLOCK_BYTES (offsetof(struct mpt_ioctl_command, MF) + MPT_FRAME_BYTES)

// --- Message functions ---------------------------------------------------
#define MPI_FUNCTION_SCSI_IO_REQUEST 0x00
#define MPI_FUNCTION_IOC_FACTS 0x03
#define MPI_FUNCTION_CONFIG 0x04
#define MPI_FUNCTION_PORT_FACTS 0x05
#define MPI_FUNCTION_RAID_ACTION 0x15
#define MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH 0x16

// Every frame carries its function at byte 3; every reply its IOCStatus at 14.
#define MPI_FRAME_FUNCTION 3
#define MPI_REPLY_IOCSTATUS 14

// --- IOCStatus -------------------------------------------------------------
#define MPI_IOCSTATUS_SUCCESS 0x0000
#define MPI_IOCSTATUS_INVALID_FUNCTION 0x0001
#define MPI_IOCSTATUS_BUSY 0x0002
#define MPI_IOCSTATUS_INVALID_FIELD 0x0007
#define MPI_IOCSTATUS_CONFIG_INVALID_ACTION 0x0020
#define MPI_IOCSTATUS_CONFIG_INVALID_TYPE 0x0021
#define MPI_IOCSTATUS_CONFIG_INVALID_PAGE 0x0022
#define MPI_IOCSTATUS_SCSI_RECOVERED_ERROR 0x0040
#define MPI_IOCSTATUS_SCSI_INVALID_BUS 0x0041
#define MPI_IOCSTATUS_SCSI_INVALID_TARGETID 0x0042
#define MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE 0x0043
#define MPI_IOCSTATUS_SCSI_DATA_UNDERRUN 0x0045
#define MPI_IOCSTATUS_SCSI_IO_DATA_ERROR 0x0046
#define MPI_IOCSTATUS_SCSI_PROTOCOL_ERROR 0x0047
#define MPI_IOCSTATUS_FLAG_LOG_INFO_AVAILABLE 0x8000
#define MPI_IOCSTATUS_MASK 0x7FFF

// --- CONFIG ------------------------------------------------------------------
#define MPI_CONFIG_ACTION_PAGE_HEADER 0x00
#define MPI_CONFIG_ACTION_PAGE_READ_CURRENT 0x01
#define MPI_CONFIG_ACTION_PAGE_WRITE_CURRENT 0x02
#define MPI_CONFIG_ACTION_PAGE_DEFAULT 0x03
#define MPI_CONFIG_ACTION_PAGE_WRITE_NVRAM 0x04
#define MPI_CONFIG_ACTION_PAGE_READ_DEFAULT 0x05
#define MPI_CONFIG_ACTION_PAGE_READ_NVRAM 0x06

#define MPI_CONFIG_PAGETYPE_IO_UNIT 0x00
#define MPI_CONFIG_PAGETYPE_IOC 0x01
#define MPI_CONFIG_PAGETYPE_BIOS 0x02
#define MPI_CONFIG_PAGETYPE_SCSI_PORT 0x03
#define MPI_CONFIG_PAGETYPE_RAID_VOLUME 0x08
#define MPI_CONFIG_PAGETYPE_RAID_PHYSDISK 0x0A
#define MPI_CONFIG_PAGETYPE_EXTENDED 0x0F
#define MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE 0x12
#define MPI_CONFIG_EXTPAGETYPE_ENCLOSURE 0x15

// Frame offsets of a CONFIG request and reply.
#define MPI_CONFIG_ACTION 0
#define MPI_CONFIG_EXT_PAGE_LENGTH 4
#define MPI_CONFIG_EXT_PAGE_TYPE 6
#define MPI_CONFIG_MSG_CONTEXT 8
#define MPI_CONFIG_HEADER 20  // PageVersion, PageLength, PageNumber, PageType
#define MPI_CONFIG_PAGE_ADDRESS 24
#define MPI_CONFIG_SGE 28

// SAS device page address forms; a walk by handle starts at this handle.
#define MPI_SAS_DEVICE_PGAD_FORM_BUS_TARGET_ID 0x10000000
#define MPI_SAS_HANDLE_WALK_START 0xFFFF

// --- RAID ACTION
// ---------------------------------------------------------------
#define MPI_RAID_ACTION_STATUS 0
#define MPI_RAID_ACTION_INDICATOR_STRUCT 0x01
#define MPI_RAID_ACTION_CREATE_VOLUME 0x02
#define MPI_RAID_ACTION_DELETE_VOLUME 0x03
#define MPI_RAID_ACTION_PHYSDISK_OFFLINE 0x0A
#define MPI_RAID_ACTION_PHYSDISK_ONLINE 0x0B
#define MPI_RAID_ACTION_CREATE_PHYSDISK 0x0D
#define MPI_RAID_ACTION_DELETE_PHYSDISK 0x0E
#define MPI_RAID_ACTION_LAST 0x12

#define MPI_RAID_ACTION_ASTATUS_SUCCESS 0x0000
#define MPI_RAID_ACTION_ASTATUS_INVALID_ACTION 0x0001
#define MPI_RAID_ACTION_ASTATUS_FAILURE 0x0002
#define MPI_RAID_ACTION_ASTATUS_IN_PROGRESS 0x0003

// Request offsets: Action 0, VolumeID 4, VolumeBus 5, PhysDiskNum 6,
// MsgContext 8, ActionDataWord 16, SGE 20. Reply: ActionStatus 12,
// ActionData from 24.
#define MPI_RAID_VOLUME_ID 4
#define MPI_RAID_VOLUME_BUS 5
#define MPI_RAID_PHYS_DISK_NUM 6
#define MPI_RAID_ACTION_DATA_WORD 16
#define MPI_RAID_SGE 20
#define MPI_RAID_REPLY_ACTION_STATUS 12
#define MPI_RAID_REPLY_ACTION_DATA 24

// Volume types and the bits of a volume's status.
#define MPI_RAID_VOL_TYPE_IS 0x00
#define MPI_RAID_VOL_TYPE_IME 0x01
#define MPI_RAID_VOL_TYPE_IM 0x02
#define MPI_RAIDVOL0_STATUS_FLAG_ENABLED 0x01
#define MPI_RAIDVOL0_STATUS_FLAG_QUIESCED 0x02
#define MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS 0x04
#define MPI_RAIDVOL0_STATUS_FLAG_VOLUME_INACTIVE 0x08
#define MPI_RAIDVOL0_STATUS_STATE_OPTIMAL 0x00
#define MPI_RAIDVOL0_STATUS_STATE_DEGRADED 0x01
#define MPI_RAIDVOL0_STATUS_STATE_FAILED 0x02
#define MPI_RAIDVOL0_STATUS_STATE_MISSING 0x03
#define MPI_PHYSDISK0_STATUS_FLAG_OUT_OF_SYNC 0x01
#define MPI_PHYSDISK0_STATUS_ONLINE 0x00
#define MPI_PHYSDISK0_STATUS_MISSING 0x01
#define MPI_PHYSDISK0_STATUS_NOT_COMPATIBLE 0x02
#define MPI_PHYSDISK0_STATUS_FAILED 0x03
#define MPI_PHYSDISK0_STATUS_INITIALIZING 0x04
#define MPI_PHYSDISK0_STATUS_OFFLINE_REQUESTED 0x05
#define MPI_PHYSDISK0_STATUS_FAILED_REQUESTED 0x06
#define MPI_PHYSDISK0_STATUS_OTHER_OFFLINE 0xFF

// --- SCSI IO
// ------------------------------------------------------------------- Request:
// TargetID 0 (the physical-disk number in a pass-through), Bus 1, CDBLength 4,
// SenseBufferLength 5, MsgContext 8, LUN 12-19, Control 20, CDB 24-39,
// DataLength 40, SGE 48. Reply: SCSIStatus 12, SCSIState 13, TransferCount 20,
// SenseCount 24, ResponseInfo 28.
#define MPI_SCSIIO_TARGET 0
#define MPI_SCSIIO_BUS 1
#define MPI_SCSIIO_CDB_LENGTH 4
#define MPI_SCSIIO_SENSE_LENGTH 5
#define MPI_SCSIIO_LUN 12
#define MPI_SCSIIO_CONTROL 20
#define MPI_SCSIIO_CDB 24
#define MPI_SCSIIO_DATA_LENGTH 40
#define MPI_SCSIIO_SGE 48
#define MPI_SCSIIO_REPLY_STATUS 12
#define MPI_SCSIIO_REPLY_STATE 13
#define MPI_SCSIIO_REPLY_TRANSFER 20
#define MPI_SCSIIO_REPLY_SENSE_COUNT 24
#define MPI_SCSIIO_REPLY_RESPONSE_INFO 28

#define MPI_SCSI_STATE_AUTOSENSE_VALID 0x01
#define MPI_SCSI_STATE_AUTOSENSE_FAILED 0x02
#define MPI_SCSI_STATE_NO_SCSI_STATUS 0x04
#define MPI_SCSI_STATE_TERMINATED 0x08
#define MPI_SCSI_STATE_RESPONSE_INFO_VALID 0x10
#define MPI_SCSI_STATE_QUEUE_TAG_REJECTED 0x20
#define MPI_SCSI_STATUS_CHECK_CONDITION 0x02

#define MPI_SCSIIO_CONTROL_READ 0x02000000
#define MPI_SCSIIO_CONTROL_WRITE 0x01000000
#define MPI_SCSIIO_CONTROL_SIMPLEQ 0x00000000

// The context every configuration, RAID and SCSI request carries.
#define MPT_MSG_CONTEXT 0x0111BEEF

// --- Page layouts (bytes)
// -------------------------------------------------------- IOC FACTS reply:
// IOCNumber 6, GlobalCredits u16 36, MaxDevices 46, MaxBuses 47, FWVersion 56
// (Dev, Unit, Minor, Major). PORT FACTS reply: MaxDevices u16 22, PortSCSIID
// u16 24.
#define MPT_IOC_FACTS_BYTES 80
#define MPT_PORT_FACTS_BYTES 40
#define MPI_IOCFACTS_IOC_NUMBER 6
#define MPI_IOCFACTS_GLOBAL_CREDITS 36
#define MPI_IOCFACTS_MAX_DEVICES 46
#define MPI_IOCFACTS_MAX_BUSES 47
#define MPI_IOCFACTS_FW_VERSION 56
#define MPI_PORTFACTS_MAX_DEVICES 22
#define MPI_PORTFACTS_PORT_SCSI_ID 24

// Little-endian field access for frames and pages.
static inline uint16_t mpt_get16(const void* p, size_t off) {
  const unsigned char* b = (const unsigned char*)p + off;
  return (uint16_t)(b[0] | (b[1] << 8));
}
static inline uint32_t mpt_get32(const void* p, size_t off) {
  const unsigned char* b = (const unsigned char*)p + off;
  return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}
static inline uint64_t mpt_get64(const void* p, size_t off) {
  return (uint64_t)mpt_get32(p, off) | ((uint64_t)mpt_get32(p, off + 4) << 32);
}
static inline void mpt_put16(void* p, size_t off, uint16_t v) {
  unsigned char* b = (unsigned char*)p + off;
  b[0] = (unsigned char)v;
  b[1] = (unsigned char)(v >> 8);
}
static inline void mpt_put32(void* p, size_t off, uint32_t v) {
  unsigned char* b = (unsigned char*)p + off;
  for (int i = 0; i < 4; ++i) b[i] = (unsigned char)(v >> (8 * i));
}
static inline void mpt_put64(void* p, size_t off, uint64_t v) {
  mpt_put32(p, off, (uint32_t)v);
  mpt_put32(p, off + 4, (uint32_t)(v >> 32));
}
