// Configuration pages (normal and extended) and RAID actions.
#include <stdlib.h>
#include <string.h>

#include "zandu.h"

// Builds and sends configuration-page and RAID-action messages to an MPT controller. The functions
// share the single request inside ControllerInfo: each fills its message frame, passes it to
// MptSendCommand, and takes the result as good only if the send returns 1 and the masked IOC
// status is zero. Reading a page takes two exchanges, first a header query that yields the page
// length, then the read itself into a buffer of that size. Because frame and reply are reused,
// whatever is needed from one reply must be copied out before the next request is built.
#define CONFIG_TIMEOUT 10
#define RAID_TIMEOUT 300

// The mask removes bits that are not part of the status code, so a reply with just such a bit set
// still counts as success.
static int IocStatusOk(const ControllerInfo* Ctl) { return (MptReplyIocStatus(Ctl) & MPI_IOCSTATUS_MASK) == 0; }

// A CONFIG frame: cleared, then the fields every request carries.
static uint8_t* ConfigFrame(ControllerInfo* Ctl, uint8_t Action, const uint8_t* Header, uint32_t PageAddress) {
  MptRequest* Request = &Ctl->Request;
  uint8_t* Frame = Request->MessageFrame;
  // Wipes what the previous request left behind, so fields beyond the common ones, such as the
  // extended page type, must be set after this call.
  memset(Frame, 0, 40);
  Frame[MPI_CONFIG_ACTION] = Action;
  Frame[MPI_FRAME_FUNCTION] = MPI_FUNCTION_CONFIG;
  mpt_put32(Frame, MPI_CONFIG_MSG_CONTEXT, MPT_MSG_CONTEXT);
  memcpy(Frame + MPI_CONFIG_HEADER, Header, 4);
  mpt_put32(Frame, MPI_CONFIG_PAGE_ADDRESS, PageAddress);
  Request->SgePlace = Frame + MPI_CONFIG_SGE;
  Request->Timeout = CONFIG_TIMEOUT;
  Request->Retries = 1;
  // These defaults describe a request without a data phase, as a header query needs. ReadInto and
  // MptConfigWritePage replace them afterwards.
  Request->Direction = 0;
  Request->Data = NULL;
  Request->DataSize = 0;
  return Frame;
}

int MptConfigPageHeader(ControllerInfo* PtrControllerInfo, uint8_t PageType, uint8_t PageNumber, uint8_t* Header) {
  // Byte 1 is the length and stays zero here, because the length is what the query asks for.
  uint8_t Want[4] = {0, 0, PageNumber, PageType};
  ConfigFrame(PtrControllerInfo, MPI_CONFIG_ACTION_PAGE_HEADER, Want, 0);
  if (MptSendCommand(PtrControllerInfo, &PtrControllerInfo->Request) != 1 || !IocStatusOk(PtrControllerInfo)) return 0;
  memcpy(Header, PtrControllerInfo->Request.Reply + MPI_CONFIG_HEADER, 4);
  return 1;
}

int MptConfigExtendedPageHeader(ControllerInfo* PtrControllerInfo, uint8_t ExtPageType, uint8_t PageNumber,
                                uint8_t* Header, uint16_t* ExtPageLength) {
  // The ordinary type byte holds just the extended marker; the real type travels in a field of its
  // own.
  uint8_t Want[4] = {0, 0, PageNumber, MPI_CONFIG_PAGETYPE_EXTENDED};
  uint8_t* Frame = ConfigFrame(PtrControllerInfo, MPI_CONFIG_ACTION_PAGE_HEADER, Want, 0);
  Frame[MPI_CONFIG_EXT_PAGE_TYPE] = ExtPageType;
  if (MptSendCommand(PtrControllerInfo, &PtrControllerInfo->Request) != 1 || !IocStatusOk(PtrControllerInfo)) return 0;
  const uint8_t* Reply = PtrControllerInfo->Request.Reply;
  memcpy(Header, Reply + MPI_CONFIG_HEADER, 4);
  *ExtPageLength = mpt_get16(Reply, MPI_CONFIG_EXT_PAGE_LENGTH);
  return 1;
}

// Reads into a fresh buffer of Bytes bytes (0xFF-filled first).
static int ReadInto(ControllerInfo* Ctl, uint32_t Bytes, uint8_t** Page, uint32_t* PageBytes) {
  MptRequest* Request = &Ctl->Request;
  // A page of length zero still gets a one-byte buffer, so a null result means that memory ran
  // out.
  uint8_t* Buffer = (uint8_t*)malloc(Bytes ? Bytes : 1);
  if (!Buffer) return 0;
  memset(Buffer, 0xFF, Bytes);
  Request->Direction = 1;
  Request->Data = Buffer;
  Request->DataSize = Bytes;
  if (MptSendCommand(Ctl, Request) != 1 || !IocStatusOk(Ctl)) {
    free(Buffer);
    // The request outlives this call and must not keep pointing at a freed buffer.
    Request->Data = NULL;
    return 0;
  }
  Request->Data = NULL;
  *Page = Buffer;
  if (PageBytes) *PageBytes = Bytes;
  return 1;
}

// On success the caller owns *Page and frees it. On failure *Page is left as it was, so a caller
// that frees it regardless has to set it to null first.
int MptConfigReadPage(ControllerInfo* PtrControllerInfo, uint8_t Action, uint8_t PageType, uint8_t PageNumber,
                      uint32_t PageAddress, uint8_t** Page, uint32_t* PageBytes) {
  ZANDU_ASSERT(Action == (0x01) || Action == (0x05) || Action == (0x06));
  uint8_t Header[4];
  if (!MptConfigPageHeader(PtrControllerInfo, PageType, PageNumber, Header)) return 0;
  ConfigFrame(PtrControllerInfo, Action, Header, PageAddress);
  // Header[1] counts 32-bit words: 10 gives 40 bytes, and the largest value, 255, gives 1020.
  return ReadInto(PtrControllerInfo, (uint32_t)Header[1] * 4, Page, PageBytes);
}

int MptConfigReadExtendedPage(ControllerInfo* PtrControllerInfo, uint8_t Action, uint8_t ExtPageType,
                              uint8_t PageNumber, uint32_t PageAddress, uint8_t** Page, uint32_t* PageBytes) {
  ZANDU_ASSERT(Action == (0x01) || Action == (0x05) || Action == (0x06));
  uint8_t Header[4];
  uint16_t ExtPageLength = 0;
  if (!MptConfigExtendedPageHeader(PtrControllerInfo, ExtPageType, PageNumber, Header, &ExtPageLength)) return 0;
  // The one-byte length is cleared because the extended length goes into its own 16-bit field
  // below.
  uint8_t Want[4] = {Header[0], 0, Header[2], Header[3]};
  uint8_t* Frame = ConfigFrame(PtrControllerInfo, Action, Want, PageAddress);
  mpt_put16(Frame, MPI_CONFIG_EXT_PAGE_LENGTH, ExtPageLength);
  Frame[MPI_CONFIG_EXT_PAGE_TYPE] = ExtPageType;
  return ReadInto(PtrControllerInfo, (uint32_t)ExtPageLength * 4, Page, PageBytes);
}

// The first four bytes of Page serve as the request header. Page[1] also sets the transfer size,
// so the buffer must hold at least Page[1] * 4 bytes.
int MptConfigWritePage(ControllerInfo* PtrControllerInfo, uint8_t Action, uint32_t PageAddress, const uint8_t* Page) {
  ZANDU_ASSERT(Action == (0x02) || Action == (0x04));
  ConfigFrame(PtrControllerInfo, Action, Page, PageAddress);
  MptRequest* Request = &PtrControllerInfo->Request;
  Request->Direction = 0;
  Request->Data = (void*)Page;
  Request->DataSize = (uint32_t)Page[1] * 4;
  int Ok = MptSendCommand(PtrControllerInfo, Request) == 1 && IocStatusOk(PtrControllerInfo);
  Request->Data = NULL;
  return Ok;
}

int MptRaidAction(ControllerInfo* PtrControllerInfo, uint8_t Action, uint8_t PhysDiskNum, uint8_t VolumeBus,
                  uint8_t VolumeID, uint32_t ActionDataWord, void* Data, uint32_t DataSize, int ToController) {
  ZANDU_ASSERT(Action <= (0x12));
  MptRequest* Request = &PtrControllerInfo->Request;
  uint8_t* Frame = Request->MessageFrame;
  memset(Frame, 0, 32);
  Frame[0] = Action;
  Frame[MPI_FRAME_FUNCTION] = MPI_FUNCTION_RAID_ACTION;
  Frame[MPI_RAID_VOLUME_ID] = VolumeID;
  Frame[MPI_RAID_VOLUME_BUS] = VolumeBus;
  Frame[MPI_RAID_PHYS_DISK_NUM] = PhysDiskNum;
  mpt_put32(Frame, 8, MPT_MSG_CONTEXT);
  mpt_put32(Frame, MPI_RAID_ACTION_DATA_WORD, ActionDataWord);
  Request->SgePlace = Frame + MPI_RAID_SGE;
  Request->Timeout = RAID_TIMEOUT;
  Request->Retries = 1;
  // Without both a buffer and a size there is no data phase, and ToController has no effect.
  if (DataSize && Data) {
    Request->Direction = ToController ? 0 : 1;
    Request->Data = Data;
    Request->DataSize = DataSize;
  } else {
    Request->Direction = 0;
    Request->Data = NULL;
    Request->DataSize = 0;
  }
  int Ok = MptSendCommand(PtrControllerInfo, Request) == 1 && IocStatusOk(PtrControllerInfo);
  Request->Data = NULL;
  if (!Ok) return 0;
  uint16_t ActionStatus = mpt_get16(Request->Reply, MPI_RAID_REPLY_ACTION_STATUS);
  // The IOC status covers the message, this second status the action itself. An action still in
  // progress counts as accepted, so a return of 1 does not prove that it has finished.
  return ActionStatus == MPI_RAID_ACTION_ASTATUS_SUCCESS || ActionStatus == MPI_RAID_ACTION_ASTATUS_IN_PROGRESS;
}
