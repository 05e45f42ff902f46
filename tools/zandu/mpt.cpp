// Set-up and the request layer: IOC and PORT FACTS, the MPTCOMMAND ioctl
// with its one retry, and SCSI commands to a target or, through RAID
// pass-through, to a hidden member disk.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "hwio/hwio.h"
#include "zandu.h"

// SCSI request classes: what a data underrun means.
#define SCSI_CLASS_DATA 18
// Without a data phase an underrun is a failure, while the data class accepts a short transfer.
#define SCSI_CLASS_NODATA 4

#define SCSI_TIMEOUT 30
// In seconds, so five hours: the command may last as long as the format itself.
#define FORMAT_TIMEOUT 18000

static void ClearFrame(ControllerInfo* Ctl, size_t Bytes) { memset(Ctl->Request.MessageFrame, 0, Bytes); }

// Bit 0 of Direction set means data comes in from the device. Only the pointer is kept, so Data
// must stay valid until the command has returned.
static void SetData(MptRequest* Request, uint32_t Direction, void* Data, uint32_t Size) {
  Request->Direction = Direction;
  Request->Data = Data;
  Request->DataSize = Size;
}

// The raw status, with no mask applied. It belongs to the latest command, as each MptSendCommand
// refills the reply.
uint16_t MptReplyIocStatus(const ControllerInfo* Ctl) { return mpt_get16(Ctl->Request.Reply, MPI_REPLY_IOCSTATUS); }

// Must succeed before any other request: it allocates the block, sense and reply buffers they all
// share and stores the facts that other code reads. After a return of 0 the buffers allocated so
// far are still held in Request.
int MptSetupIoc(ControllerInfo* PtrControllerInfo) {
  ZANDU_ASSERT(PtrControllerInfo != ZANDU_NULL);
  MptRequest* Request = &PtrControllerInfo->Request;
  Request->Block = (struct mpt_ioctl_command*)calloc(1, MPT_COMMAND_BLOCK_BYTES);
  Request->Sense = (uint8_t*)calloc(1, MPT_SENSE_BYTES);
  Request->Reply = (uint8_t*)calloc(1, MPT_REPLY_BYTES);
  if (!Request->Block || !Request->Sense || !Request->Reply) return 0;
  Request->BlockSize = MPT_COMMAND_BLOCK_BYTES;
  Request->ReplySize = MPT_REPLY_BYTES;
  Request->SenseSize = MPT_SENSE_BYTES;
  Request->MessageFrame = (uint8_t*)Request->Block->MF;
  // Data descriptors start after three 32-bit words by default. Requests with a longer header move
  // this, as ScsiRequest does.
  Request->SgePlace = Request->MessageFrame + 3 * 4;
  Request->Timeout = 10;
  Request->Block->hdr.iocnum = (unsigned)PtrControllerInfo->IocNumber;

  // IOC FACTS: one ioctl, no retry.
  SetData(Request, 0, NULL, 0);
  Request->MessageFrame[MPI_FRAME_FUNCTION] = MPI_FUNCTION_IOC_FACTS;
  Request->Retries = 0;
  errno = 0;
  if (!MptSendCommand(PtrControllerInfo, Request)) return 0;
  // Masked, so that flag bits outside the status code don't count as a failure.
  if ((MptReplyIocStatus(PtrControllerInfo) & MPI_IOCSTATUS_MASK) != 0) return 0;
  // Copied out, because the next command overwrites the reply buffer.
  memcpy(PtrControllerInfo->IocFacts, Request->Reply, MPT_IOC_FACTS_BYTES);

  // PORT FACTS of port 0.
  ClearFrame(PtrControllerInfo, 12);
  Request->MessageFrame[MPI_FRAME_FUNCTION] = MPI_FUNCTION_PORT_FACTS;
  Request->Retries = 0;
  errno = 0;
  if (!MptSendCommand(PtrControllerInfo, Request)) return 0;
  if ((MptReplyIocStatus(PtrControllerInfo) & MPI_IOCSTATUS_MASK) != 0) return 0;
  memcpy(PtrControllerInfo->PortFacts, Request->Reply, MPT_PORT_FACTS_BYTES);
  return 1;
}

// Returns 1 when the ioctl went through, which says nothing about the IOC's own verdict: callers
// must still check the status in the reply.
int MptSendCommand(ControllerInfo* PtrControllerInfo, MptRequest* Request) {
  ZANDU_ASSERT(PtrControllerInfo != ZANDU_NULL);
  struct mpt_ioctl_command* Block = Request->Block;
  // The fill serves as a mark. If the status still reads 0xFFFF afterwards, no reply was written,
  // and the buffer is zeroed so that callers see success.
  memset(Request->Reply, 0xFF, Request->ReplySize);
  Block->hdr.iocnum = (unsigned)PtrControllerInfo->IocNumber;
  Block->hdr.port = 0;
  Block->hdr.maxDataSize = (int)Request->BlockSize;
  Block->timeout = (int)Request->Timeout;
  Block->replyFrameBufPtr = (char*)Request->Reply;
  Block->maxReplyBytes = (int)Request->ReplySize;
  Block->senseDataPtr = (char*)Request->Sense;
  Block->maxSenseBytes = (int)Request->SenseSize;
  // The block is reused from command to command, so the direction not in use has to be cleared
  // each time.
  if (Request->Data && (Request->Direction & 1)) {
    Block->dataInBufPtr = (char*)Request->Data;
    Block->dataInSize = (int)Request->DataSize;
    Block->dataOutBufPtr = NULL;
    Block->dataOutSize = 0;
  } else {
    Block->dataOutBufPtr = (char*)Request->Data;
    Block->dataOutSize = Request->Data ? (int)Request->DataSize : 0;
    Block->dataInBufPtr = NULL;
    Block->dataInSize = 0;
  }
  // The driver wants the offset in 32-bit words: 12 bytes give 3.
  Block->dataSgeOffset = (int)((Request->SgePlace - Request->MessageFrame) / 4);

  errno = 0;
  // Counts the extra tries: 0 means one ioctl, 1 means two at most.
  int Retries = Request->Retries;
  while (hwio::ioctl(PtrControllerInfo->ControlHandle, MPTCOMMAND, Block) == -1) {
    if (--Retries < 0) return 0;
  }
  // No reply frame from the driver: the request went through.
  if (mpt_get16(Request->Reply, MPI_REPLY_IOCSTATUS) == 0xFFFF) memset(Request->Reply, 0, Request->ReplySize);
  return 1;
}

// Sums up a finished command: 1 good, 0 failed, -1 worth another try, -2 no device, -3 not ready.
// The IOC status is judged first, then the SCSI state, sense data and response info.
int MptScsiStatus(int RequestClass, const uint8_t* Reply, const uint8_t* Sense) {
  uint16_t IocStatus = mpt_get16(Reply, MPI_REPLY_IOCSTATUS);
  switch (IocStatus) {
    case MPI_IOCSTATUS_SUCCESS:
    case MPI_IOCSTATUS_SCSI_RECOVERED_ERROR: break;
    case MPI_IOCSTATUS_SCSI_DATA_UNDERRUN:
      if (RequestClass != SCSI_CLASS_DATA) return 0;
      break;
    case MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE: return -2;
    case MPI_IOCSTATUS_BUSY:
    case MPI_IOCSTATUS_SCSI_IO_DATA_ERROR:
    case MPI_IOCSTATUS_SCSI_PROTOCOL_ERROR: return -1;
    default: return 0;
  }
  uint8_t State = Reply[MPI_SCSIIO_REPLY_STATE];
  if (State & 0x2E) return -1;
  if (State & MPI_SCSI_STATE_AUTOSENSE_VALID) {
    if (Reply[MPI_SCSIIO_REPLY_STATUS] != MPI_SCSI_STATUS_CHECK_CONDITION) return 0;
    // The sense key. No sense and recovered error count as good, 2 is not ready, and medium,
    // hardware, unit attention and aborted command are worth another try.
    switch (Sense[2] & 0x0F) {
      case 0:
      case 1: break;
      case 2: return -3;
      case 3:
      case 4:
      case 6:
      case 0x0B: return -1;
      default: return 0;
    }
  }
  if (State & MPI_SCSI_STATE_RESPONSE_INFO_VALID) {
    uint32_t Info = mpt_get32(Reply, MPI_SCSIIO_REPLY_RESPONSE_INFO);
    if (Info == 0) return 1;
    if (Info == 0x01000000 || Info == 0x03000000) return -1;
    return 0;
  }
  return 1;
}

// One SCSI command, repeated while the answer says to try again.
static int ScsiRequest(ControllerInfo* Ctl, int Kind, uint8_t Target, uint8_t Lun, const uint8_t* Cdb,
                       uint8_t CdbLength, uint32_t Control, uint32_t Direction, void* Data, uint32_t Length,
                       uint32_t Timeout, int RequestClass, int Retries) {
  // -1 doesn't reach the callers: once the retries are used up it becomes 0. Retries of 1 allows
  // two commands, and each of those may repeat its ioctl once.
  MptRequest* Request = &Ctl->Request;
  for (;;) {
    uint8_t* Frame = Request->MessageFrame;
    ClearFrame(Ctl, 60);
    Frame[MPI_SCSIIO_TARGET] = Target;
    Frame[MPI_SCSIIO_BUS] = 0;
    // With pass-through, Target holds a physical disk number instead of a SCSI ID.
    Frame[MPI_FRAME_FUNCTION] =
        Kind == ZANDU_KIND_SCSI ? MPI_FUNCTION_SCSI_IO_REQUEST : MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH;
    Frame[MPI_SCSIIO_CDB_LENGTH] = CdbLength;
    Frame[MPI_SCSIIO_SENSE_LENGTH] = MPT_SENSE_BYTES;
    mpt_put32(Frame, 8, MPT_MSG_CONTEXT);
    Frame[MPI_SCSIIO_LUN + 1] = Lun;
    mpt_put32(Frame, MPI_SCSIIO_CONTROL, Control);
    memcpy(Frame + MPI_SCSIIO_CDB, Cdb, CdbLength);
    mpt_put32(Frame, MPI_SCSIIO_DATA_LENGTH, Length);
    // Must be set before sending, since MptSendCommand works out the descriptor offset from it.
    Request->SgePlace = Frame + MPI_SCSIIO_SGE;
    Request->Timeout = Timeout;
    Request->Retries = 1;
    SetData(Request, Direction, Data, Length);
    if (!MptSendCommand(Ctl, Request)) return 0;
    int Result = MptScsiStatus(RequestClass, Request->Reply, Request->Sense);
    if (Result != -1) return Result;
    if (Retries <= 0) return 0;
    --Retries;
  }
}

int MptScsiInquiry(ControllerInfo* PtrControllerInfo, int Kind, uint8_t Target, uint8_t Lun, uint8_t* Buffer,
                   uint32_t Length, int Retries) {
  // The CDB has a single byte for the length, so a larger buffer is asked for only 255 bytes.
  uint8_t Cdb[6] = {0x12, 0, 0, 0, (uint8_t)(Length > 255 ? 255 : Length), 0};
  memset(Buffer, 0xFF, Length);
  return ScsiRequest(PtrControllerInfo, Kind, Target, Lun, Cdb, 6, 0x02000500, 1, Buffer, Length, SCSI_TIMEOUT,
                     SCSI_CLASS_DATA, Retries);
}

int MptScsiReadCapacity(ControllerInfo* PtrControllerInfo, int Kind, uint8_t Target, uint8_t Lun, uint32_t* NumBlocks,
                        uint32_t* BlockSize, int Retries) {
  uint8_t Cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t Data[8];
  memset(Data, 0, sizeof Data);
  int Result = ScsiRequest(PtrControllerInfo, Kind, Target, Lun, Cdb, 10, 0x02000500, 1, Data, sizeof Data,
                           SCSI_TIMEOUT, SCSI_CLASS_DATA, Retries);
  // The outputs are written only on success. The device sends the last block address, high byte
  // first: 00 00 FF FF means 65536 blocks.
  if (Result == 1) {
    uint32_t Last = ((uint32_t)Data[0] << 24) | ((uint32_t)Data[1] << 16) | ((uint32_t)Data[2] << 8) | Data[3];
    *NumBlocks = Last + 1;
    *BlockSize = ((uint32_t)Data[4] << 24) | ((uint32_t)Data[5] << 16) | ((uint32_t)Data[6] << 8) | Data[7];
  }
  return Result;
}

// Length is in bytes and must agree with NumBlocks times the block size, which isn't checked here.
// NumBlocks must be at least 1, as 0 in the short form means 256.
int MptScsiReadWrite(ControllerInfo* PtrControllerInfo, int Kind, int Write, uint8_t Target, uint8_t Lun, uint32_t Lba,
                     uint32_t NumBlocks, void* Buffer, uint32_t Length, int Retries) {
  uint8_t Cdb[10];
  uint8_t CdbLength;
  memset(Cdb, 0, sizeof Cdb);
  // The 6-byte form has 21 bits for the address and one byte for the count. Block 0x200000 or 257
  // blocks therefore need the 10-byte form.
  if (Lba > 0x1FFFFF || NumBlocks > 256) {
    Cdb[0] = Write ? 0x2A : 0x28;
    Cdb[2] = (uint8_t)(Lba >> 24);
    Cdb[3] = (uint8_t)(Lba >> 16);
    Cdb[4] = (uint8_t)(Lba >> 8);
    Cdb[5] = (uint8_t)Lba;
    Cdb[7] = (uint8_t)(NumBlocks >> 8);
    Cdb[8] = (uint8_t)NumBlocks;
    CdbLength = 10;
  } else {
    Cdb[0] = Write ? 0x0A : 0x08;
    Cdb[1] = (uint8_t)((Lba >> 16) & 0x1F);
    Cdb[2] = (uint8_t)(Lba >> 8);
    Cdb[3] = (uint8_t)Lba;
    Cdb[4] = (uint8_t)(NumBlocks == 256 ? 0 : NumBlocks);
    CdbLength = 6;
  }
  return ScsiRequest(PtrControllerInfo, Kind, Target, Lun, Cdb, CdbLength, Write ? 0x00000500 : 0x02000500,
                     Write ? 0 : 1, Buffer, Length, SCSI_TIMEOUT, SCSI_CLASS_DATA, Retries);
}

// Sends no parameter data, hence the class without data. The fixed kind makes this a plain SCSI
// request to a target ID, not to a hidden member disk.
int MptScsiFormatUnit(ControllerInfo* PtrControllerInfo, uint8_t Target, uint8_t Lun, int Retries) {
  uint8_t Cdb[6] = {0x04, 0, 0, 0, 0, 0};
  return ScsiRequest(PtrControllerInfo, ZANDU_KIND_SCSI, Target, Lun, Cdb, 6, 0, 0, NULL, 0, FORMAT_TIMEOUT,
                     SCSI_CLASS_NODATA, Retries);
}
