// zandu: configures the integrated-RAID firmware of MPT controllers through
// the Linux MPT control device. Plain procedural code: functions return 1 for
// success and 0 for failure (SCSI requests also -2 for a device that is not
// there and -3 for one that is not ready); command handlers return the exit
// status. Every system call goes through the OS seam.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "mpt/mptctl.h"

#define ZANDU_BANNER "VZ zandu Integrated RAID configuration utility, version 1.00.00"

// Stops the process on a broken internal contract, naming where; the
// condition is shown with its macros expanded.
void ZanduAssertFail(const char* expr, const char* file, int line, const char* func);
#define ZANDU_STRING(x) #x
#define ZANDU_EXPANDED(x) ZANDU_STRING(x)
#define ZANDU_ASSERT(expr) ((expr) ? (void)0 : ZanduAssertFail(ZANDU_EXPANDED(expr), __FILE__, __LINE__, __func__))
// clang-format off
#define ZANDU_NULL ((void *)0)
// clang-format on

// One request through the control device.
typedef struct MptRequest {
  uint32_t Direction;  // bit 0: data flows from the controller
  uint32_t Timeout;    // seconds
  int32_t Retries;     // extra ioctl attempts after a -1
  uint8_t* SgePlace;   // where the SGE starts inside the frame
  void* Data;
  uint32_t DataSize;
  uint8_t* MessageFrame;
  uint8_t* Reply;
  uint32_t ReplySize;
  uint8_t* Sense;
  uint32_t SenseSize;
  uint32_t BlockSize;
  struct mpt_ioctl_command* Block;
} MptRequest;

#define MPT_REPLY_BYTES 128
#define MPT_SENSE_BYTES 64
#define ZANDU_MAX_CANDIDATES 127

typedef struct CandidateInfo {
  uint8_t ScsiId;
  uint8_t Bus;
  uint32_t NumBlocks;
  uint32_t BlockSize;
  uint8_t Inquiry[36];
  uint32_t State;
} CandidateInfo;

// The one controller a run works on.
typedef struct ControllerInfo {
  uint8_t Kind;  // 1 parallel SCSI, 3 SAS
  uint8_t DeviceId;
  uint8_t PciBus;
  uint8_t PciDevFn;
  uint8_t IocFacts[MPT_IOC_FACTS_BYTES];
  uint8_t PortFacts[MPT_PORT_FACTS_BYTES];
  MptRequest Request;
  int32_t ControlHandle;
  int32_t IocNumber;
  int32_t NumRAIDCandidates;
  uint8_t PrimaryId, SecondaryId, ThirdId;
  uint8_t VolumeType;
  uint8_t SizeGiven;
  int32_t Size;
  uint8_t CandidateIds[8];
  uint32_t QSync;
  CandidateInfo Candidates[ZANDU_MAX_CANDIDATES];
} ControllerInfo;

#define ZANDU_KIND_SCSI 1
#define ZANDU_KIND_SAS 3

// --- The program ------------------------------------------------------------
int ZanduMain(int argc, char** argv);
int OpenController(unsigned ControllerNumber, ControllerInfo** PtrPtrControllerInfo);
void FreeControllerInfo(ControllerInfo* PtrControllerInfo);
const char* ZanduModelName(uint8_t DeviceId);
// Targets addressable on the controller: MaxDevices / MaxBuses (a controller
// that reports no bus counts as one).
unsigned ZanduTargetCount(const ControllerInfo* PtrControllerInfo);

// --- Transport --------------------------------------------------------------
int MptSetupIoc(ControllerInfo* PtrControllerInfo);
int MptSendCommand(ControllerInfo* PtrControllerInfo, MptRequest* Request);
uint16_t MptReplyIocStatus(const ControllerInfo* PtrControllerInfo);
int MptConfigPageHeader(ControllerInfo* PtrControllerInfo, uint8_t PageType, uint8_t PageNumber, uint8_t* Header);
// The page (PageLength x 4 bytes, malloc'd, the caller frees it) and its
// size in bytes; PageBytes may be null.
int MptConfigReadPage(ControllerInfo* PtrControllerInfo, uint8_t Action, uint8_t PageType, uint8_t PageNumber,
                      uint32_t PageAddress, uint8_t** Page, uint32_t* PageBytes);
int MptConfigWritePage(ControllerInfo* PtrControllerInfo, uint8_t Action, uint32_t PageAddress, const uint8_t* Page);
int MptConfigExtendedPageHeader(ControllerInfo* PtrControllerInfo, uint8_t ExtPageType, uint8_t PageNumber,
                                uint8_t* Header, uint16_t* ExtPageLength);
int MptConfigReadExtendedPage(ControllerInfo* PtrControllerInfo, uint8_t Action, uint8_t ExtPageType,
                              uint8_t PageNumber, uint32_t PageAddress, uint8_t** Page, uint32_t* PageBytes);
int MptRaidAction(ControllerInfo* PtrControllerInfo, uint8_t Action, uint8_t PhysDiskNum, uint8_t VolumeBus,
                  uint8_t VolumeID, uint32_t ActionDataWord, void* Data, uint32_t DataSize, int ToController);

int MptScsiInquiry(ControllerInfo* PtrControllerInfo, int Kind, uint8_t Target, uint8_t Lun, uint8_t* Buffer,
                   uint32_t Length, int Retries);
int MptScsiReadCapacity(ControllerInfo* PtrControllerInfo, int Kind, uint8_t Target, uint8_t Lun, uint32_t* NumBlocks,
                        uint32_t* BlockSize, int Retries);
int MptScsiReadWrite(ControllerInfo* PtrControllerInfo, int Kind, int Write, uint8_t Target, uint8_t Lun, uint32_t Lba,
                     uint32_t NumBlocks, void* Buffer, uint32_t Length, int Retries);
int MptScsiFormatUnit(ControllerInfo* PtrControllerInfo, uint8_t Target, uint8_t Lun, int Retries);
int MptScsiStatus(int RequestClass, const uint8_t* Reply, const uint8_t* Sense);

// --- Commands ---------------------------------------------------------------
int DisplayCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int DisplayControllerInfo(ControllerInfo* PtrControllerInfo, FILE* Copy);
int GetEnclosureHandles(ControllerInfo* PtrControllerInfo, uint16_t** Handles);

int CreateCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int DefaultsCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int FormatCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int HotspareCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int StatusCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int SetOfflineCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int SetOnlineCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);
int RebuildCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv);

// --- Volume creation ----------------------------------------------------------
void PrintCreateUsage(void);
int GetRaidCandidates(ControllerInfo* PtrControllerInfo, int argc, char** argv, int NumIds);
int CheckSasSataMix(ControllerInfo* PtrControllerInfo);
int CheckDuplicateIds(ControllerInfo* PtrControllerInfo);
int CalIMVolMaxLba(ControllerInfo* ptrControllerInfo, uint32_t* ptrMaxLBA);
int Cal1EVolMaxLba(ControllerInfo* ptrControllerInfo, uint32_t* ptrMaxLBA);
uint32_t CoerceVolumeSize(const ControllerInfo* PtrControllerInfo, uint64_t Blocks);
// Numbers of the physical disks made go to PhysDiskNums as they are made, and
// their count to NumCreated, so a caller can take back what it made.
int CreatePhysDisks(ControllerInfo* PtrControllerInfo, uint8_t IocNumber, const uint8_t* Ids, int numberToCreate,
                    uint8_t HotSparePool, uint8_t* PhysDiskNums, int* NumCreated);
int CreateIMVolume(ControllerInfo* ptrControllerInfo);
int Create1EVolume(ControllerInfo* ptrControllerInfo);

// --- Deletion and the boot device ---------------------------------------------
#define BOOT_UPDATE_CREATE 2
#define BOOT_UPDATE_DELETE 3
#define BOOT_UPDATE_HOTSPARE 13
int DeleteAllVolumes(ControllerInfo* PtrControllerInfo);
int InvalidateBootSector(ControllerInfo* PtrControllerInfo, int VolumeId);
int UpdateBootDevice(ControllerInfo* PtrControllerInfo, int Mode, int VolumeId);

// --- Maintenance helpers --------------------------------------------------------
typedef struct SasDevice {
  uint16_t DevHandle;
  uint8_t TargetID;
  uint16_t Slot;
  uint8_t Bus;
  uint16_t EnclosureHandle;
} SasDevice;
int ParseDiskTarget(ControllerInfo* PtrControllerInfo, const char* Text, uint8_t* Id);
int ParseEnclBay(const char* Text, unsigned long* Enclosure, unsigned long* Bay);
int GetSasDeviceList(ControllerInfo* PtrControllerInfo, SasDevice** List);
int FindVolumePhysDisk(ControllerInfo* PtrControllerInfo, uint8_t Id, uint8_t* PhysDiskNum);
int PhysDiskAction(ControllerInfo* PtrControllerInfo, uint8_t PhysDiskNum, uint8_t Action);

// --- Pages read whole: each refuses a page too short for the entries it
// claims, so callers index them freely. The page is malloc'd; callers free it.
int ReadIocPage2(ControllerInfo* Ctl, uint8_t** Page);
int ReadIocPage3(ControllerInfo* Ctl, uint8_t** Page);
int ReadIocPage5(ControllerInfo* Ctl, uint8_t** Page);
int ReadRaidVolPage0(ControllerInfo* Ctl, uint8_t VolumeID, uint8_t VolumeBus, uint8_t** Page);
int ReadRaidVolPage1(ControllerInfo* Ctl, uint8_t VolumeID, uint8_t VolumeBus, uint8_t** Page);
int ReadPhysDiskPage0(ControllerInfo* Ctl, uint8_t PhysDiskNum, uint8_t** Page);
int ReadSasDevicePage0(ControllerInfo* Ctl, uint32_t PageAddress, uint8_t** Page);
int ReadBiosPage2(ControllerInfo* Ctl, uint8_t** Page);
// A new page of PageLength x 4 bytes (at least MinBytes) carrying the header
// of the page type and number; the header's PageLength covers the whole page.
uint8_t* NewConfigPage(ControllerInfo* Ctl, uint8_t PageType, uint8_t PageNumber, uint32_t MinBytes, uint32_t* Bytes);
// Whole-text unsigned number in base 0; 1 when the text is one.
int ZanduParseNumber(const char* Text, unsigned long* Value);
void ZanduLowerCase(char* Text);
// The two confirmation questions after Intro and Question; 1 to go on,
// 0 after the refusal message.
int ZanduConfirm(const char* Intro, const char* Question);
// A fixed disk by its INQUIRY data.
int ZanduIsFixedDisk(const uint8_t* Inquiry);
