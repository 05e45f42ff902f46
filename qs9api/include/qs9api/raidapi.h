/* The QS9 RAID API: C-linkage functions beginning with "ra" over the QS9
 * controller driver, with their enumerations (rae...) and records (ras...).
 * Every function works on the controller object that raInitialize chose (or
 * that raSelectAdapter chose for the calling thread), one call at a time on
 * each object: a call on one controller never waits for another's. Every
 * record a function fills belongs to the caller. */
#ifndef QS9API_RAIDAPI_H
#define QS9API_RAIDAPI_H

#include <stdint.h>

#define RAAPI __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The enumerations a caller passes in take every 32-bit value, so that any
 * number a caller sends is a value of the type (and answered, not undefined). */
#define RAE_FORCE32 (-0x7FFFFFFF - 1)

typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;

typedef enum _raeStatus {
  reSNotImplemented = -1,
  reSOK = 0,
  reSApiNotInitialized = 1,
  reSGenericError = 2,
  reSFunctionNotSupported = 3,
  reSNoAdapter = 4,
  reSDriverNotFound = 5,
  reSVersionMismatch = 6,
  reSNoDiskPresent = 7,
  reSInvalidArrayId = 8,
  reSArrayStatusError = 9,
  reCannotCreateMailslot = 10,
  reSNoSuchArray = 11,
  reSInvalidArrayNumber = 12,
  reSErrorCreatingArray = 13,
  reSInvalidRAIDMode = 14,
  reSInvalidArrayConfiguration = 15,
  reSTargetSizeToosmall = 16,
  reSSameArrayError = 17,
  reSInvalidDisk = 18,
  reSArrayBusy = 19,
  reSSyncInvalid = 20,
  reSRebuildInvalid = 21,
  reSExpanInvalid = 22,
  reSDriverBusy = 23,
  reSInvalidAdapter = 24,
  reSNeedRoot = 25,
  raeStatusForce32 = RAE_FORCE32
} raeStatus;

typedef enum _raeAction { reGET = 0, reSET = 1, raeActionForce32 = RAE_FORCE32 } raeAction;

typedef enum _raeRaidMode {
  reRaidModeUnknown = -1,
  reRaidModeStriping = 0,
  reRaidModeMirroring = 1,
  reRaidModeStripeMirroring = 2,
  reRaidModeSpan = 3,
  reRaidModeParity = 4,
  reRaidModeParityDistributed = 5,
  reRaidModeJBOD = 6,
  raeRaidModeForce32 = RAE_FORCE32
} raeRaidMode;

typedef enum _raeIgnoreFix {
  raeStart = 0,
  raeFix = 1,
  raeIgnore = 2,
  raePause = 3,
  raeStop = 4,
  raeContinue = 5,
  raeIgnoreFixForce32 = RAE_FORCE32
} raeIgnoreFix;

typedef enum _raeHardwareType {
  reUnknownType = -1,
  reHarnwick = 0,
  reHarnwickQS9B = 1,
  reHarnwickQS9 = 2,
  reOstvane = 3,
  reOstvaneB = 4,
  reKalvor = 5
} raeHardwareType;

typedef enum _raeArrayFunctionalStatus {
  reArrayFunctionalStatusUnknown = -1,
  reArrayFunctional = 0,
  reArrayCritical = 1,
  reArrayOffline = 2
} raeArrayFunctionalStatus;

typedef enum _raeArrayActivityStatus {
  reArrayActivityStatusUnknown = -1,
  reArrayIdle = 0,
  reArrayEngineRebuilding = 1,
  reArrayRebuilding = 2,
  reArraySynchronizing = 3,
  reArrayExpanding = 4,
  reArrayRaid5Initializing = 5,
  reArrayRebuildPause = 6,
  reArrayExpanPause = 7,
  reArraySyncPause = 8
} raeArrayActivityStatus;

typedef enum _raeCreateAryFlag {
  reFlagUnKnown = -1,
  reFlagNone = 0,
  reFlagRAID5Init = 1,
  reFlagGigaBoundary = 2,
  raeCreateAryFlagForce32 = RAE_FORCE32
} raeCreateAryFlag;

typedef enum _RAIDTYPE {
  RAID_UNKNOWN_ARRAY = -1,
  RAID_STRIP_ARRAY = 0,
  RAID_MIRROR_ARRAY = 1,
  RAID_STRIPMIRROR_ARRAY = 2,
  RAID_SPAN_ARRAY = 3,
  RAID_PARITY_ARRAY = 4,
  RAID_PARITYDISTRIBUTED_ARRAY = 5,
  RAID_JBOD_ARRAY = 6
} RAIDTYPE;

typedef struct _RAIDSTRM {
  UCHAR blFlag;
  UCHAR bIndex;
  UCHAR bDuplicateIndex;
  UCHAR bRedirectIndex;
} RAIDSTRM;

/* The public array description; ulSize holds the low 32 bits of the size. */
typedef struct _rasArrayInfo {
  ULONG NumberDisks;
  char Name[64];
  ULONG Status; /* 0 functional, 1 not functional */
  RAIDSTRM strm[8];
  RAIDTYPE RAID;
  UCHAR blFlag;
  UCHAR bWidth;
  UCHAR bLogicalWidth;
  UCHAR reserved;
  int16_t hStripeBlockSize;
  USHORT NumberOfCylinders;
  USHORT NumberOfHeads;
  USHORT SectorsPerTrack;
  int32_t ulSize;
} rasArrayInfo;

typedef enum _raeChannelType {
  reChannelUnknown = -1,
  reChannelInvalid = 0,
  reChannelIde = 1,
  reChannelScsi = 2,
  reChannelEnclosure = 3,
  reChannel1394 = 4
} raeChannelType;

typedef enum _raeDeviceType {
  reDeviceUnknown = -1,
  reDeviceNone = 0,
  reDeviceIdeDisk = 1,
  reDeviceStorage = 2,
  reDeviceCdrom = 3,
  reDeviceArray = 4,
  reDeviceFan = 5,
  reDevicePower = 6,
  reDeviceTemperature = 7,
  reDeviceVoltage = 8
} raeDeviceType;

typedef enum _raeDiskFunctionalStatus {
  raeDiskFunctionalStatusUnknown = -1,
  reDiskFunctional = 0,
  reDiskOffline = 1,
  reDiskFunctionalNeedsRebuilding = 2
} raeDiskFunctionalStatus;

typedef enum _raeDiskAssignmentStatus {
  raeDiskAssignmentStatusUnknown = -1,
  reDiskFree = 0,
  reDiskAssigned = 1,
  reDiskSpare = 2,
  reDiskClaimed = 3
} raeDiskAssignmentStatus;

typedef enum _raeDiskMaintenanceActivity {
  raeMaintenanceNone = 0,
  raeMaintenanceRebuilding = 1,
  raeMaintenanceSynchronizing = 2,
  raeMaintenanceConverting = 3,
  raeMaintenanceRaid5Initializing = 4
} raeDiskMaintenanceActivity;

typedef enum _raeDiskSMARTStatus {
  raeSMARTUnknown = -1,
  raeSMARTFail = 0,
  raeSMARTOK = 1,
  raeSMARTNotSupported = 2,
  raeSMARTNotAvailable = 3
} raeDiskSMARTStatus;

typedef enum _raeDiskTiming {
  reDiskTimingUnknown = -1,
  reDiskTimingUDMA4 = 0,
  reDiskTimingUDMA3 = 1,
  reDiskTimingUDMA2 = 2,
  reDiskTimingUDMA1 = 3,
  reDiskTimingUDMA0 = 4,
  reDiskTimingDMA2 = 5,
  reDiskTimingDMA1 = 6,
  reDiskTimingDMA0 = 7,
  reDiskTimingUDMA5 = 8
} raeDiskTiming;

typedef struct _rasChannelInfo {
  ULONG NumberDisks;
  char Name[32];
  ULONG Status; /* 1 disks present, 5 no disk */
  ULONG BaseIoAddress1;
  ULONG BaseIoAddress2;
  ULONG LogicalChannelNumber;
} rasChannelInfo;

typedef struct _rasControllerInfo {
  ULONG NumberChannels;
  ULONG BusMasterBase;
  ULONG IRQ;
  ULONG SlotNumber;
  ULONG BIOSMemStart;
  ULONG BIOSMemRange;
  ULONG BaseAddressATA;
  ULONG BaseAddressXOR;
  ULONG BaseAddressSEQ;
  ULONG BaseAddressMMIO;
  ULONG BaseAddressSDRAM;
} rasControllerInfo;

typedef enum _raeEventLevel { reInformational = 0, reWarning = 1, reError = 2 } raeEventLevel;

typedef enum _raeEventType {
  reEventUnknown = -1,
  reEventECCError = 0,
  reEventDiskDown = 1,
  reEventDiskPlugin = 2,
  reEventBadSector = 3,
  reEventRebuildStart = 4,
  reEventSyncStart = 5,
  reEventExpanConvStart = 6,
  reEventDiskRetry = 7,
  reEventArrayCritical = 8,
  reEventArrayOffline = 9,
  reEventRebuildCompleted = 10,
  reEventSyncCompleted = 11,
  reEventExpanConvCompleted = 12,
  reEventDiskMediaError = 13,
  reEventReservedSectorError = 14,
  reEventRebuildAborted = 15,
  reEventSyncAborted = 16,
  reEventExpanConvAborted = 17,
  reEventSyncComparisonError = 18,
  reEventSMARTError = 19,
  reEventSwapPowerDown = 20,
  reEventSwapPowerUp = 21,
  reEventSwapBadSwap = 22,
  reEventSwapOverTemp = 23,
  reEventSwapFanStop = 24,
  reEventSwap12VOutOfRange = 25,
  reEventSwap5VOutOfRange = 26,
  reEventArrayCreate = 27,
  reEventArrayDelete = 28,
  reEventDiskTimeOut = 29,
  reEventTaskError = 30,
  reEventMigrationStart = 31,
  reEventMigrationComplete = 32,
  reEventInitialize = 33,
  reEventSyncOnUnInitAry = 34,
  reEventBSLUpdate = 35,
  reEventResetChannel = 36
} raeEventType;

/* One driver event as the driver queues it (44 bytes). */
typedef struct _rasLogEvent {
  ULONG id;
  ULONG TimeStamp;
  ULONG QueueNum;
  ULONG NumOfParams;
  ULONG WarningLevel;
  ULONG ParamList[6];
} rasLogEvent;

typedef struct _rasEvent {
  raeEventType eType;
  raeEventLevel eLevel;
  int aID;
  int dID;
  char desc[128];
} rasEvent;

typedef enum _raeWriteMode {
  reNotSupport = -1,
  reWriteBack = 0,
  reWriteThrough = 1,
  raeWriteModeForce32 = RAE_FORCE32
} raeWriteMode;
typedef enum _raeErrorPolicy { reSkip = 0, reAbort = 1, reFix = 2, raeErrorPolicyForce32 = RAE_FORCE32 } raeErrorPolicy;

typedef enum _raeBatteryStatus {
  reBatteryStatusUnknown = -1,
  reBatteryOK = 0,
  reBatteryBusy = 1,
  reBatteryReservedCommand = 2,
  reBatteryUnsupportedCommand = 3,
  reBatteryAccessDenied = 4,
  reBatteryOverflowUnderflow = 5,
  reBatteryBadSize = 6,
  reBatteryUnknownError = 7,
  reBatteryFullyDischarged = 8,
  reBatteryFullyCharged = 9,
  reBatteryDischarging = 10,
  reBatteryInitialized = 11,
  reBatteryRemainingTimeAlarm = 12,
  reBatteryRemainingCapacityAlarm = 13,
  reBatteryTerminateDischargeAlarm = 14,
  reBatteryOverTempAlarm = 15,
  reBatteryTerminateChargeAlarm = 16,
  reBatteryOverChargedAlarm = 17,
  reBatteryDischargingFullyCharged = 18,
  reBatteryDischargingFullyDischarged = 19,
  reBatteryFullyChargedFullyDischarged = 20
} raeBatteryStatus;

typedef enum _raeEnclosureType {
  raeNone = 0,
  raeNoDrive = 1,
  raeCorvix = 2,
  raeMaxibay = 3,
  raeUniversalSwap = 4,
  raeMaxibay1 = 5,
  raeMaxibay4 = 6,
  raeOEM_1CH_1FAN = 7,
  raeDornel_BACKPLANE = 8,
  raeOEM_SATA_BP_4HD = 9,
  raeOEM_4CH_2FAN = 10,
  raeOEM_4CH_3FAN = 11,
  raeUnknown = 12
} raeEnclosureType;

typedef struct _rasMaxibay {
  ULONG wFanSpeed, wFanSpeed2, wFanSpeed3;
  ULONG wTemperature, wTemperature2, wTemperature3;
  ULONG w5VVoltage, w12VVoltage;
} rasMaxibay;

typedef struct _rasUniversalSwap {
  ULONG wFanSpeed, wTemperature, w5VVoltage, w12VVoltage, wKey;
} rasUniversalSwap;

/* Frame */
RAAPI raeStatus raInitialize(void** pHandle);
RAAPI raeStatus raTerminate(void* pHandle);
/* The caller's start, on both controller objects: while bStarting is set, a
 * read of the driver that fails (the device not opened, a query not answered)
 * is asked again a few times with a short pause before it is given up, so that
 * one failed call does not cost the caller the whole controller. Requests that
 * change the controller are never repeated. Needs no raInitialize; 0. */
RAAPI raeStatus raStartReads(BOOL bStarting);
/* The calling thread's later calls work on the object of adapter id AdapterId
 * (0 or 1) without touching the driver: every request they send names that
 * controller's disks and arrays. Other threads keep their own choice, or the
 * one raInitialize made. 1 before raInitialize, 24 for another id, else 0. */
RAAPI raeStatus raSelectAdapter(ULONG AdapterId);
/* While bOn is set, the calling thread's reads are a host's: each waits only
 * a moment for its controller, then is answered from what the controller
 * said to that read last, else fails. pLate (optional) tells whether one
 * failed so, or because its controller is taken for silent, since the last
 * call. Needs no raInitialize; 0. */
RAAPI raeStatus raHostReads(BOOL bOn, BOOL* pLate);
/* While bOn is set, the calling thread's reads are a poll's: each waits at
 * most about one poll period for its controller, then is answered from what
 * the controller said to that read last, else fails; the request goes on,
 * and its answer is kept for the next read. A read behind a request a poll
 * left with the driver does not wait. Host reads (raHostReads) wait less.
 * Needs no raInitialize; 0. */
RAAPI raeStatus raPollReads(BOOL bOn);
/* Ends every wait of both objects for the driver at once, from any thread:
 * a request with the driver is left behind, and every later request fails
 * until raInitialize starts them again. For a caller about to unload. 0. */
RAAPI raeStatus raStopRequests(void);
/* Whether the adapter's controller took a quarter of a second or more for an
 * answer in the last ten seconds: a caller that holds what a host's read
 * waits for will not let go of it soon. From any thread; needs no
 * raInitialize. */
RAAPI BOOL raAnswersSlowly(int AdapterId);
RAAPI raeStatus raGetNumberOfAdapters(int* numAdapters);
RAAPI raeStatus raGetMaxChannelsPerAdapter(int* maxChannels);
RAAPI raeStatus raGetMaxDeviceInChannel(int iChannel, int* numMaxDevice);
RAAPI raeStatus raGetDLLVersion(char* Version);
RAAPI raeStatus raGetDriverVersion(char* version, char* timestamp);
RAAPI const char* raErrorDescription(raeStatus eStatus);

/* Arrays */
RAAPI raeStatus raEnumerateAllArrays(int* nArrays, int* iArrayIds);
RAAPI raeStatus raMapLogicalToPhysicalArray(int iLogical, int* iPhysical);
RAAPI raeStatus raGetArrayInfo(int ArrayId, rasArrayInfo* aryinfo);
RAAPI raeStatus raGetArrayName(int iArrayID, char* Name);
RAAPI raeStatus raGetArrayDescription(int iArrayId, raeRaidMode* eRaidMode, ULONG* nSize, int* nStripeBlockSize);
RAAPI raeStatus raGetArrayStatus(int iArrayId, raeArrayFunctionalStatus* eAFStatus, raeArrayActivityStatus* eAAStatus,
                                 int* npercentdone);
RAAPI raeStatus raEnumerateDisksInArray(int iArrayId, int* nDisks, int* idDisks);
RAAPI raeStatus raNeedUpdate(BOOL* update);
RAAPI raeStatus raRenameArray(ULONG arrayid, UCHAR* aryname);
RAAPI raeStatus raCreateArray(UCHAR* name, raeRaidMode eMode, UCHAR numDisk, UCHAR* DiskIds, USHORT nStripeSize,
                              raeCreateAryFlag eCreateFlag);
RAAPI raeStatus raDeleteArray(int iArrayId);
RAAPI raeStatus raArraySynchronize(int iArrayId, raeIgnoreFix eHandle);
RAAPI raeStatus raCheckIntegrity(int ArrayId, raeIgnoreFix ehandle);
RAAPI raeStatus raArrayRebuildDisk(int iArrayId, int iDiskinArray, raeIgnoreFix eHandle);
RAAPI raeStatus raExpanConvMode(int nArrayId, int newnumDisk, int* newDiskIds, int* numMode, raeRaidMode* eNewMode);
RAAPI raeStatus raExpanConv(int nArrayId, raeRaidMode eNewMode, int newnumDisk, int* newDiskIds, int nStripeSize,
                            raeIgnoreFix eHandle);

/* Disks, channels and controller */
RAAPI raeStatus raScanChannel(int iAdapter, int iChannel, raeChannelType* eChType, int* nChannelId);
RAAPI raeStatus raGetChannelInfo(int ChannelId, rasChannelInfo* channelinfo);
RAAPI raeStatus raScanDevice(int iChannel, int iID, raeDeviceType* eDevType, int* nDeviceId);
RAAPI raeStatus raEnumerateAllDisks(int* nDisks, int* idDisks); /* idDisks holds 8 */
RAAPI raeStatus raGetDeviceName(int iDeviceID, char* sname);    /* sname holds 40 */
RAAPI raeStatus raGetDiskStatus(int iDeviceID, raeDiskFunctionalStatus* eDFStatus, raeDiskAssignmentStatus* eDAStatus,
                                raeDiskMaintenanceActivity* eDMStatus, raeDiskSMARTStatus* eDSStatus);
/* SerialNumber holds 21, FirmwareVersion 9 */
RAAPI raeStatus raGetDiskInformation(int iDeviceID, char* SerialNumber, char* FirmwareVersion);
RAAPI raeStatus raGetDiskTiming(int iDeviceID, raeDiskTiming* eDiskTiming);
RAAPI raeStatus raGetDiskSize(int iDeviceID, int* nBlocks, int* nBlockSize);
RAAPI raeStatus raGetDiskDescription(int iDeviceID, ULONG* nLBA, int* nCyl, int* nHds, int* nSect);
RAAPI raeStatus raGetControllerInfo(int id, rasControllerInfo* controllerinfo);
RAAPI raeStatus raGetDimmSize(ULONG AdapterId, ULONG* DimmSize);
RAAPI raeStatus raZOTIdentifyDrive(ULONG uChannelID, UCHAR bCommand);

/* Events and texts. pEvents and ev hold 20 records; one call hands out at
 * most 20 events, the rest come with the next call. raGetErrorString writes
 * at most 128 bytes into str, 32 into IDString and 1 into timestamp. */
RAAPI raeStatus raGetEvents(rasEvent* pEvents, int* numevents);
RAAPI raeStatus raHasNewEvents(rasLogEvent* ev, ULONG* num);
RAAPI raeStatus raGetErrorString(rasLogEvent* pev, UINT* pErrorLevel, char* str, char* timestamp, UINT* pCode,
                                 UINT* aID, UINT* dID, char* IDString, DWORD* EventID);

/* Rates */
RAAPI raeStatus raGetSynchronizationRate(int iDeviceID, int* iRate);
RAAPI raeStatus raSetSynchronizationRate(int iDeviceID, int iRate);
RAAPI raeStatus raGetRebuildRate(int iDeviceID, int* iRate);
RAAPI raeStatus raSetRebuildRate(int iDeviceID, int iRate);
RAAPI raeStatus raGetExpanConvRate(int iDeviceID, int* iRate);
RAAPI raeStatus raSetExpanConvRate(int iDeviceID, int iRate);

/* Settings and policies */
RAAPI raeStatus raOriginalChannelCount(raeAction act, int* count);
RAAPI raeStatus raChannelThreshold(raeAction act, int* count);
RAAPI raeStatus raMaintenanceLength(raeAction act, ULONG* length);
RAAPI raeStatus raSmartCheckEnabled(raeAction act, BOOL* benabled);
RAAPI raeStatus raWriteCacheEnabled(raeAction act, BOOL* benabled);
RAAPI raeStatus raHotSparesEnabled(raeAction act, BOOL* benabled);
RAAPI raeStatus raHotSwapEnabled(raeAction act, BOOL* benabled);
RAAPI raeStatus raAlarmBuzzerEnabled(raeAction act, BOOL* benabled);
RAAPI raeStatus raAutoRebuildEnabled(raeAction act, BOOL* benabled);
RAAPI raeStatus raReadThreshold(raeAction act, ULONG* count);
RAAPI raeStatus raWriteThreshold(raeAction act, ULONG* count);
RAAPI raeStatus raSubmitChannelThreshold(raeAction act, ULONG* count);
RAAPI raeStatus raWriteMode(raeAction act, raeWriteMode* value);
RAAPI raeStatus raSetErrorPolicy(ULONG* ulPolicy);
RAAPI raeStatus raGetErrorPolicy(ULONG* ulPolicy);
RAAPI raeStatus raSetInconsistencyPolicy(ULONG* ulPolicy);
RAAPI raeStatus raGetInconsistencyPolicy(ULONG* ulPolicy);
RAAPI raeStatus raMaintenancePolicy(raeAction eAction, BOOL* fFix, raeErrorPolicy* ePolicy);
RAAPI raeStatus raInconsistencyPolicy(raeAction eAction, raeErrorPolicy* ePolicy);

/* Battery, enclosure, controller state. sEncData holds 32 bytes (rasMaxibay);
 * a universal swap box is written as rasUniversalSwap. */
RAAPI raeStatus raCheckBatteryBackModule(ULONG AdapterId, BOOL* bexist);
RAAPI raeStatus raCheckBatteryPack(ULONG AdapterId, BOOL* bexist);
RAAPI raeStatus raGetChargeStatus(ULONG AdapterId, raeBatteryStatus* status);
RAAPI raeStatus raGetChargeCycle(ULONG AdapterId, USHORT* cycle);
RAAPI raeStatus raGetBatteryTemperature(ULONG AdapterId, USHORT* temperature);
RAAPI raeStatus raGetBatteryVoltage(ULONG AdapterId, USHORT* voltage);
RAAPI raeStatus raEnclosureType(int iDeviceID, raeEnclosureType* eEncType);
RAAPI raeStatus raGetEnclosureStatus(int iDeviceID, raeEnclosureType* eEncType, int* sSize, void* sEncData);
RAAPI raeStatus raClearLog(void);
RAAPI raeStatus raCheckBusy(BOOL* busy);
RAAPI raeStatus raCleararrayinfo(ULONG* ch);
RAAPI raeStatus raGetHardwareType(ULONG AdapterId, raeHardwareType* eEncType);

/* Message texts. The pointers may be replaced by the caller (for another
 * wording); the library reads them at every use and falls back to its own
 * text when a replacement does not take the same arguments. */
#define QS9_TEXTS(X)                                                                                                   \
  X(IDS_E_UNKNOWN)                                                                                                     \
  X(IDS_E_ECC)                                                                                                         \
  X(IDS_E_DISKSETDOWN) X(IDS_E_DISKPLUGIN) X(IDS_E_RESERVESECTOR) X(IDS_E_DISKOFFLINE) X(IDS_E_BADSECTOR)              \
      X(IDS_E_DISKRETRY) X(IDS_E_REBUILDCOMPLETED) X(IDS_E_SYNCCOMPLETED) X(IDS_E_REBUILDABORTED) X(IDS_E_SYNCABORTED) \
          X(IDS_E_ARRAYDOWN) X(IDS_E_ARRAYCRITICAL) X(IDS_E_DISKMEDIAERROR) X(IDS_E_SYNCCOMPARE) X(IDS_E_SMART) X(     \
              IDS_E_ECC_FIX_FAIL) X(IDS_E_SWAP_POWERDOWN) X(IDS_E_SWAP_POWERUP) X(IDS_E_SWAP_BADSWAP)                  \
              X(IDS_E_SWAP_OVER_TEMP) X(IDS_E_SWAP_FAN_STOP) X(IDS_E_SWAP_12V_OUTOFRANGE) X(IDS_E_SWAP_5V_OUTOFRANGE)  \
                  X(IDS_E_ARRAY_CREATE) X(IDS_E_ARRAY_DELETE) X(IDS_E_REBUILDPAUSED) X(IDS_E_SYNCPAUSED)               \
                      X(IDS_E_MIGRATESTART) X(IDS_E_REBUILDSTART) X(IDS_E_REBUILDRESUMED) X(IDS_E_SYNCSTART)           \
                          X(IDS_E_SYNCRESUMED) X(IDS_E_ADDR_MARK_NOT_FOUND) X(IDS_E_TRACK_0_NOT_FOUND)                 \
                              X(IDS_E_ABORT_COMMAND) X(IDS_E_ID_NOT_FOUND) X(IDS_E_CRC_ERROR) X(IDS_CONTROLERNAME)     \
                                  X(IDS_ERR_DRVNOTFOUND) X(IDS_STATUS) X(IDS_FUNCTIONAL) X(IDS_CRITICAL)               \
                                      X(IDS_OFFLINE) X(IDS_AMNF) X(IDS_NRBLD) X(IDS_RBLDG) X(IDS_SIZE) X(IDS_LOCATION) \
                                          X(IDS_CONTROLLER) X(IDS_CHANNEL) X(IDS_AVAIL_DISK) X(IDS_CYLS) X(IDS_HEADS)  \
                                              X(IDS_SECTORS) X(IDS_ARRAY) X(IDS_MAPPING) X(IDS_TIMING) X(IDS_DMA)      \
                                                  X(IDS_UDMA) X(IDS_MODE) X(IDS_RAIDMODE) X(IDS_STRIPING)              \
                                                      X(IDS_STRIPE_MIRROR) X(IDS_BLOCK_SIZE) X(IDS_MIRRORING)          \
                                                          X(IDS_PARITY) X(IDS_DISTRPARITY) X(IDS_SPANNING)             \
                                                              X(IDS_UNK_RAID_TYPE) X(IDS_IRQ) X(IDS_BUSMASTER_BASE)    \
                                                                  X(IDS_ROM_BASE_ADR) X(IDS_DRIVER_VERSION)            \
                                                                      X(IDS_BASE_IO_ADR1) X(IDS_BASE_IO_ADR2)          \
                                                                          X(IDS_CH) X(IDS_ARRAY_UCASE)                 \
                                                                              X(IDS_ERR_VERSION) X(IDS_ERR_NOERR)      \
                                                                                  X(IDS_UNKNOWN) X(IDS_RPM)            \
                                                                                      X(IDS_WORKING) X(IDS_ERROR)

#define QS9_DECLARE_TEXT(n) extern RAAPI const char* n;
QS9_TEXTS(QS9_DECLARE_TEXT)
#undef QS9_DECLARE_TEXT

#ifdef __cplusplus
}
#endif

#endif /* QS9API_RAIDAPI_H */
