/*
 * Spy client: the C client of the spy server, the local RPC server on
 * 127.0.0.1:5554 through which SATA software-RAID adapters are managed.
 *
 * One connection per process, kept in process-wide globals. Every request
 * function sends one frame and waits, within a bound, for one reply under
 * one process-wide lock (see SpySetReplyTimeout). Failures give -1 (or a
 * null text); the reason stays in the error text of `Communication`.
 *
 * Buffers handed in by callers:
 *  - text answers are cut to SPY_TEXT_MAX bytes with their NUL (32 for
 *    spy__get_LogicalDriveCapacity), so an `out` buffer of that size always
 *    suffices;
 *  - drive lists (spy__get_PhysicalDrives, spy__get_Controllers) store at
 *    most SPY_DRIVE_LIST_MAX entries; the _n variants take the capacity.
 */
#ifndef SPY_SPYCLIENT_H
#define SPY_SPYCLIENT_H

#include <stdint.h>

#define SPY_API __attribute__((visibility("default")))

#define SPY_HEADER_SIZE 44
#define SPY_PAYLOAD_MAX 2048
#define SPY_FRAME_MAX (SPY_HEADER_SIZE + SPY_PAYLOAD_MAX)
#define SPY_DEFAULT_PORT 5554
#define SPY_ERROR_TEXT 32
#define SPY_HOST_MAX 64
#define SPY_TEXT_MAX 512
#define SPY_CAPACITY_TEXT_MAX 32
#define SPY_DRIVE_LIST_MAX 64
#define SPY_CONFIG_SIZE 842
#define SPY_CONFIG_REQUEST_SIZE 884
#define SPY_EVENT_SIZE 15
#define SPY_DRIVE_ERROR_SIZE 13
/* Client kind stored by the init functions. */
#define SPY_CLIENT_KIND 83

#ifdef __cplusplus
extern "C" {
#endif

/* Opcodes of the protocol: every one the client sends. */
typedef enum SpyOpcode {
  SPY_REGISTER = 10,
  SPY_UNREGISTER = 11,
  /* logical drives */
  SPY_GET_LD_CAPACITY = 101,
  SPY_GET_LD_ID = 102,
  SPY_GET_LD_LETTERS = 103,
  SPY_GET_LD_MODE = 104,
  SPY_GET_LD_NAME = 105,
  SPY_GET_LD_NUMBER = 106,
  SPY_GET_LD_STATUS = 107,
  SPY_IS_MENU_ALLOWED = 109,
  SPY_GET_LD_MODE_NUM = 110,
  SPY_GET_PHYSICAL_DRIVES = 111,
  SPY_GET_STRIPE_SIZE = 112,
  SPY_GET_STRIPE_SIZE_NUM = 113,
  SPY_GET_LD_STATE = 114,
  SPY_GET_LD_CAPACITY_NUM = 115,
  SPY_START_CC = 150,
  SPY_STOP_CC = 151,
  SPY_FAST_INITIALIZE = 154,
  SPY_GET_LAST_OPERATION_STATUS = 155,
  SPY_GET_STRIPE_COUNT = 156,
  SPY_GET_SPAN_COUNT = 157,
  SPY_GET_CONFIG = 160,
  SPY_GET_NEXT_CONFIG = 161,
  SPY_SAVE_CONFIG = 162,
  SPY_DELETE_LD = 163,
  SPY_GET_CONFIG_SPACE_LEFT = 164,
  SPY_START_INITIALIZE = 165,
  SPY_STOP_INITIALIZE = 166,
  SPY_GET_OS_DRIVE_ID = 167,
  SPY_GET_LD_START_LBA = 168,
  SPY_GET_BEST_CONFIG = 169,
  /* controller */
  SPY_GET_BASE_ADDRESS = 201,
  SPY_GET_BUS_ID = 202,
  SPY_GET_CHANNEL_BASE_ADDRESS = 203,
  SPY_GET_CHANNEL_CONTROL_ADDRESS = 204,
  SPY_GET_CHANNELS_NUMBER = 205,
  SPY_GET_CONTROLLER_NAME = 206,
  SPY_GET_CONTROLLERS_NUMBER = 207,
  SPY_GET_PCI_DEVICE_ID = 208,
  SPY_GET_DRIVER_VERSION = 209,
  SPY_GET_INTERRUPT = 210,
  SPY_GET_MODEL = 211,
  SPY_GET_REVISION = 212,
  SPY_GET_ROM_VERSION = 213,
  SPY_GET_ROM_VERSION_NUM = 214,
  SPY_GET_FUNCTION_ID = 216,
  SPY_GET_VENDOR_ID = 217,
  SPY_GET_BUZZER = 220,
  SPY_SET_BUZZER = 221,
  SPY_GET_REBUILD_RATE = 222,
  SPY_SET_REBUILD_RATE = 223,
  SPY_GET_BIOS_STATE = 224,
  SPY_SET_BIOS_STATE = 225,
  SPY_GET_STOP_ON_ERROR = 226,
  SPY_SET_STOP_ON_ERROR = 227,
  SPY_GET_NEW_DEVICE_CONFIGURATION = 228,
  SPY_SET_NEW_DEVICE_CONFIGURATION = 229,
  SPY_GET_FAST_INIT = 230,
  SPY_SET_FAST_INIT = 231,
  SPY_GET_CC_STATE = 232,
  SPY_SET_CC_STATE = 233,
  SPY_GET_AUTO_REBUILD = 234,
  SPY_SET_AUTO_REBUILD = 235,
  SPY_GET_BOOT_LD = 236,
  SPY_SET_BOOT_LD = 237,
  SPY_GET_MODEL_NUM = 238,
  SPY_BIOS_FLASH = 239,
  SPY_GET_PCI_DEVICE_ID_NUM = 240,
  SPY_GET_VENDOR_ID_NUM = 241,
  SPY_SET_BEEP = 243,
  SPY_GET_ADAPTER_SPEED = 244,
  SPY_GET_ADAPTER_SPEED_NUM = 245,
  SPY_GET_CONTROLLER_TYPE = 246,
  SPY_GET_SBBM_SUPPORT = 247,
  SPY_GET_SBBM_VERSION = 248,
  SPY_GET_SUBSYSTEM_DEVICE_ID = 249,
  SPY_GET_SUBSYSTEM_VENDOR_ID = 250,
  SPY_GET_MAX_TARGET_PER_CHANNEL = 251,
  SPY_GET_AUTO_RESUME = 252,
  SPY_SET_AUTO_RESUME = 253,
  SPY_GET_DISK_COERCION = 254,
  /* physical drives */
  SPY_GET_IN_LD_ID = 302,
  SPY_GET_DRIVE_CAPACITY = 303,
  SPY_GET_DRIVE_ERROR_COUNT = 304,
  SPY_GET_DRIVE_ERROR_RECORD = 305,
  SPY_GET_DRIVE_NAME = 306,
  SPY_GET_DRIVE_CONNECTION = 307,
  SPY_GET_DRIVES_NUMBER = 308,
  SPY_GET_DRIVE_STATUS = 309,
  SPY_GET_FIRMWARE = 310,
  SPY_GET_DRIVE_MODEL = 312,
  SPY_GET_SERIAL_NUMBER = 313,
  SPY_GET_SMART_STATUS = 314,
  SPY_GET_TRANSFER_MODE = 315,
  SPY_GET_DRIVE_ID = 316,
  SPY_GET_TRANSFER_MODE_NUM = 318,
  SPY_GET_DRIVE_CAPACITY_NUM = 319,
  SPY_GET_IN_CONTROLLER_NUMBER = 320,
  SPY_GET_DRIVE_CONNECTION_NUM = 321,
  SPY_SET_DRIVE_STATUS_FAIL = 322,
  SPY_SET_DRIVE_STATUS_HOT_SPARE = 324,
  SPY_SET_DRIVE_STATUS_ONLINE = 325,
  SPY_GET_OPERATIONS_FOR_DRIVE = 326,
  SPY_START_REBUILD = 327,
  SPY_STOP_REBUILD = 328,
  SPY_GET_IN_ARRAY_ID = 330,
  SPY_GET_POSITION_IN_ARRAY = 331,
  SPY_SET_CONNECTION_TRANSFER_MODE = 332,
  SPY_GET_WRITE_CACHE = 333,
  SPY_SET_WRITE_CACHE = 334,
  SPY_GET_READ_AHEAD = 335,
  SPY_SET_READ_AHEAD = 336,
  SPY_GET_DRIVE_STATUS_NUM = 337,
  SPY_GET_CONNECTION_TRANSFER_MODE = 338,
  SPY_IDENTIFY_DRIVE = 339,
  SPY_PREPARE_FOR_REMOVAL = 340,
  SPY_GET_DRIVE_CONNECTION_STRING = 341,
  SPY_GET_SMART_STATUS_NUM = 342,
  SPY_SET_SMART_STATUS = 343,
  SPY_GET_SBBM_ERROR_COUNT = 344,
  /* events */
  SPY_GET_EVENT_Q_LEN = 701,
  SPY_GET_EVENT_LAST_INDEX = 702,
  SPY_GET_EVENT = 703
} SpyOpcode;

/* One frame, request or reply: 44-byte header, then the payload. Native
 * byte order. */
typedef struct SpyMessage {
  uint32_t textAnswer; /* request: 1 when a text answer is expected */
  uint32_t processId;  /* request: the client's process id */
  uint8_t server[16];  /* request: server address as the client dialled it */
  uint32_t sequence;   /* request: 1, 2, 3, ... per process */
  uint32_t opcode;
  uint32_t length; /* payload bytes behind the header */
  uint32_t status; /* reply: 0 = success */
  uint32_t value;  /* request: always 1 */
  uint8_t payload[SPY_PAYLOAD_MAX];
} SpyMessage;

/* The process's connection. The variable of the same name is the one the
 * client uses; refer to the type as `struct Communication`. */
struct Communication {
  uint32_t counter;           /* last sequence number used */
  char kind;                  /* client kind (83) */
  int socket;                 /* connected socket, -1 after a failed connect */
  uint8_t server[16];         /* IPv4 socket address of the server */
  char error[SPY_ERROR_TEXT]; /* last failure text, empty = none */
};

/* One event of the server's queue. */
typedef struct SpyEventRecord {
  uint8_t reserved[4];
  uint8_t eventCode;
  uint8_t driveId;    /* event code 2: sub-code (1 check started, 10 check result) */
  uint8_t connection; /* event code 2: logical-drive number */
  uint8_t status;
  uint8_t oldStatus;
  uint8_t insertRemove; /* event code 2: with `reason`, the first 16-bit count */
  uint8_t reason;
  uint8_t count[2]; /* signed 16-bit, event code 2 */
  uint8_t tail[2];
} SpyEventRecord;

/* The server's error record of a drive; its fields are not read. */
typedef struct SpyDriveErrorRecord {
  uint8_t bytes[SPY_DRIVE_ERROR_SIZE];
} SpyDriveErrorRecord;

SPY_API extern struct Communication Communication;
SPY_API extern int IsRegistered;
SPY_API extern int giRegisterType;

/* --- connection and registration --------------------------------------- */
/* "host:port"; an empty host is 127.0.0.1, a missing or zero port 5554; the
 * host must be a dotted IPv4 address. Registers with kind 2; -1 when the
 * connect failed, else 0 (the registration's outcome is not looked at). */
SPY_API int init_Talk2Spy(const char* hostAndPort);
/* The same with kind 1; -1 also when the registration fails. */
SPY_API int init_Talk2Spy_process(const char* hostAndPort);
SPY_API void CommunicateStartup(struct Communication* c, char kind, const char* hostAndPort);
/* `host` must hold SPY_HOST_MAX bytes; longer hosts are cut. Without a colon
 * the whole text is the host. */
SPY_API void GetSpyHostNameAndPort(const char* hostAndPort, char* host, int* port);
SPY_API int InitSocket(struct Communication* c, const char* host, int port);
SPY_API int RegisterClient(int kind);
SPY_API int UnRegisterClient(void);
SPY_API void TrapSignals(void);
SPY_API void Spy_C_Client_Abort(void);
SPY_API void Spy_C_Client_signal(int sig);
SPY_API int EndOfSpy_C_Client(int status);
SPY_API void Spy_Signal(void);

/* --- frames and transport ------------------------------------------------ */
SPY_API void PrepareStringMsgForSpy(SpyMessage* m, int opcode, int value, const char* text);
SPY_API void PrepareMsgForSpy(SpyMessage* m, int opcode, int value, const void* data, int length);
/* -1 when the exchange failed, else the reply's status (0 = success). */
SPY_API int SendReceive(struct Communication* c, SpyMessage* request, SpyMessage* reply);
SPY_API int SendReceiveUsingSocket(struct Communication* c, SpyMessage* request, SpyMessage* reply);
SPY_API int SendSpyMessage(int fd, const SpyMessage* m);
/* 44 + payload length, or -1 when the frame came short or announced more
 * than SPY_PAYLOAD_MAX payload bytes (nothing is stored past the frame). */
SPY_API int RecvSpyMessage(int fd, SpyMessage* m, struct Communication* c);
SPY_API int RecvSpyMessageRest(int fd, void* buffer, int count);
/* 0 when the socket did not become readable within 5 seconds, else 1. */
SPY_API int CheckSocketStatus(struct Communication* c);
/* How long every reply is awaited, in milliseconds (30000 unless set; the
 * process's first reply at most 5000). A request whose reply does not come
 * in time fails and closes the connection; the next request connects again
 * (but see SpySetSilenceRule). Returns the bound it replaces. */
SPY_API int SpySetReplyTimeout(int ms);
/* With 1, for a process that asks the server again with SpyProbe: a
 * question (every request but those that change the controller) is awaited
 * 5000 ms at most, and a server that let a reply go overdue, or left a
 * connect pending for 5 s, counts as silent: every request then fails at
 * once until SpyProbe sees the server answer. With 0 (at load) neither. */
SPY_API void SpySetSilenceRule(int on);
/* 1 while the server counts as silent, else 0. */
SPY_API int SpySilent(void);
/* One step of asking a silent server again, never waiting: connects, then
 * registers over a connection of its own, then takes the answer, one step a
 * call as far as the server is ready. Returns 1 when the server is not (or
 * no longer) silent: an answered probe's connection becomes the client's. */
SPY_API int SpyProbe(void);
/* With 1: every reply or connect wait ends within a moment, the one in
 * flight too, and no probe is made, for a plug-in being stopped; with 0:
 * waits run their bounds again, for one being started. */
SPY_API void SpyCutWaits(int cut);
/* With 1, for a process whose callers must not wait on a slow server (the
 * plug-in): requests are carried by threads of the client's own, over
 * connections of their own, each given the reply bound. A caller waits for
 * a question 300 ms at most (less under a reqline::Patience; not at all
 * while the server keeps another request waiting longer than that), for a
 * change or the registration until the answer or the bound (before the
 * first reply 5000 ms at most). A question not answered by then is
 * answered with its last answer when it has one (else it fails); its own
 * answer, however late within the bound, is kept for the next caller, and
 * callers asking it meanwhile share it. A reply overdue makes the server
 * silent: questions get their last answers, other requests fail at once
 * until the server answers a probe, or a back-off (10 s, doubling to 60 s)
 * lets one request through. A request kept 15 s by a server that answers a
 * probe at once is taken for lost and given up. With 0 (at load) the plain
 * exchange under the request lock; the threads end within a moment. */
SPY_API void SpyCarryRequests(int on);

SPY_API int IsFileExists(const char* path);
SPY_API int CheckIfRoot(void);

/* --- logical drives -------------------------------------------------------- */
SPY_API char* spy__get_LogicalDriveCapacity(unsigned ld, char* out);
SPY_API int spy__get_LogicalDriveId(unsigned index);
SPY_API char* spy__get_LogicalDriveLetters(unsigned ld, char* out);
SPY_API char* spy__get_LogicalDriveMode(unsigned ld, char* out);
SPY_API char* spy__get_LogicalDriveName(unsigned ld, char* out);
SPY_API int spy__get_LogicalDrivesNumber(void);
SPY_API char* spy__get_LogicalDriveStatus(unsigned ld, char* out);
SPY_API int spy__IsMenuAllowed(unsigned ld);
SPY_API int spy__get_LogicalDriveModeNum(unsigned ld);
/* `list` must hold SPY_DRIVE_LIST_MAX entries. */
SPY_API int spy__get_PhysicalDrives(unsigned ld, int* list);
SPY_API int spy__get_PhysicalDrives_n(unsigned ld, int* list, int capacity);
SPY_API char* spy__get_StripeSize(unsigned ld, char* out);
SPY_API int spy__get_StripeSizeNum(unsigned ld);
SPY_API int spy__get_LogicalDriveStatusNum(unsigned ld);
SPY_API int spy__IsRebuildingGoingOn(unsigned ld);
SPY_API int spy__IsConsistencyCheckGoingOn(unsigned ld);
SPY_API int spy__IsInitializationGoingOn(unsigned ld);
SPY_API int spy__get_PercantageComplete(unsigned ld);
SPY_API int spy__get_LogicalDriveCapacityNum(unsigned ld);
SPY_API int spy__start_LogicalDriveConsistencyCheck(unsigned ld);
SPY_API int spy__stop_LogicalDriveConsistencyCheck(unsigned ld);
SPY_API int spy__fast_Initialize(unsigned ld);
SPY_API int spy__get_LastOperationStatus(unsigned ld, int* a, int* b, int* c);
SPY_API int spy__get_StripeCount(unsigned ld);
SPY_API int spy__get_SpanCount(unsigned ld);
SPY_API int spy__get_Config(void* image);
SPY_API int spy__get_next_Config(const void* request, void* image, int value);
SPY_API int spy__save_Config(const void* image, int value);
SPY_API int spy__delete_LogicalDrive(unsigned ld);
SPY_API int spy__get_Config_SpaceLeft(void* image);
SPY_API int spy__start_Initialize(unsigned ld);
SPY_API int spy__stop_Initialize(unsigned ld);
SPY_API int spy__get_OSDriveId(unsigned ld);
SPY_API int spy__get_LogicalDriveStartLBA(unsigned ld);
SPY_API int spy__get_best_Config(const void* ignored, void* image);

/* --- controller ------------------------------------------------------------ */
SPY_API char* spy__get_BaseAddress(unsigned adapter, char* out);
SPY_API char* spy__get_BusId(unsigned adapter, char* out);
SPY_API char* spy__get_ChannelBaseAddress(unsigned adapter, unsigned channel, char* out);
SPY_API char* spy__get_ChannelControllAddress(unsigned adapter, unsigned channel, char* out);
SPY_API int spy__get_ChannelsNumber(unsigned adapter);
SPY_API char* spy__get_ControllerName(unsigned adapter, char* out);
SPY_API int spy__get_ControllersNumber(void);
SPY_API char* spy__get_PciDeviceId(unsigned adapter, char* out);
SPY_API char* spy__get_DriverVersion(char* out);
SPY_API char* spy__get_Interupt(unsigned adapter, char* out);
SPY_API char* spy__get_Model(unsigned adapter, char* out);
SPY_API char* spy__get_Revision(char* out);
SPY_API char* spy__get_RomVersion(unsigned adapter, char* out);
SPY_API int spy__get_RomVersionNum(unsigned adapter, unsigned short* major, unsigned short* minor, unsigned* build);
SPY_API char* spy__get_FunctionId(unsigned adapter, char* out);
SPY_API char* spy__get_VendorId(unsigned adapter, char* out);
SPY_API int spy__get_Buzzer(unsigned adapter);
SPY_API int spy__set_Buzzer(unsigned adapter, unsigned value);
SPY_API int spy__get_RebuildRate(unsigned adapter);
SPY_API int spy__set_RebuildRate(unsigned adapter, unsigned rate);
SPY_API int spy__get_BiosState(unsigned adapter);
SPY_API int spy__set_BiosState(unsigned adapter, unsigned value);
SPY_API int spy__get_StopOnError(unsigned adapter);
SPY_API int spy__set_StopOnError(unsigned adapter, unsigned value);
SPY_API int spy__get_NewDeviceConfiguration(unsigned adapter);
SPY_API int spy__set_NewDeviceConfiguration(unsigned adapter, unsigned value);
SPY_API int spy__get_FastInit(unsigned adapter);
SPY_API int spy__set_FastInit(unsigned adapter, unsigned value);
SPY_API int spy__get_CCState(unsigned adapter);
SPY_API int spy__set_CCState(unsigned adapter, unsigned value);
SPY_API int spy__get_AutoRebuild(unsigned adapter);
SPY_API int spy__set_AutoRebuild(unsigned adapter, unsigned value);
SPY_API int spy__get_BootLogicalDrive(unsigned adapter);
SPY_API int spy__set_BootLogicalDrive(unsigned adapter, unsigned ld);
SPY_API int spy__get_ModelNum(unsigned adapter, int* out);
/* -1 when length + 8 exceeds 2048 (or length is negative), -2 without data. */
SPY_API int spy__BiosFlash(unsigned adapter, int length, void* data);
SPY_API int spy__get_PciDeviceIdNum(unsigned adapter, int* out);
SPY_API int spy__get_VendorIdNum(unsigned adapter, int* out);
SPY_API int spy__set_Beep(unsigned adapter, unsigned value);
SPY_API char* spy__get_AdapterSpeed(unsigned adapter, char* out);
SPY_API int spy__get_AdapterSpeedNum(unsigned adapter);
SPY_API char* spy__get_ControllerType(unsigned adapter, char* out);
SPY_API int spy__get_SBBMSupport(unsigned adapter);
SPY_API char* spy__get_SBBMVersion(char* out);
SPY_API int spy__get_SubSystemDeviceId(unsigned adapter, int* out);
SPY_API int spy__get_SubSystemVendorId(unsigned adapter, int* out);
/* 0 (not -1) on any failure. */
SPY_API int spy__get_MaxTargetPerChannel(unsigned adapter, unsigned channel, int* out);
SPY_API int spy__get_AutoResume(unsigned adapter);
SPY_API int spy__set_AutoResume(unsigned adapter, unsigned value);
SPY_API int spy__get_DiskCoercion(unsigned adapter);

/* --- physical drives ------------------------------------------------------- */
SPY_API int spy__get_InLogicalDriveId(unsigned drive);
SPY_API char* spy__get_DriveCapacity(unsigned drive, char* out);
SPY_API int spy__get_DriveErrorCount(unsigned drive);
SPY_API SpyDriveErrorRecord spy__get_DriveErrorRecord(unsigned drive, unsigned index);
SPY_API char* spy__get_DriveName(unsigned drive, char* out);
SPY_API char* spy__get_DriveConnection(unsigned drive, char* out);
SPY_API int spy__get_DrivesNumber(void);
SPY_API char* spy__get_DriveStatus(unsigned drive, char* out);
SPY_API char* spy__get_Firmware(unsigned drive, char* out);
SPY_API char* spy__get_DriveModel(unsigned drive, char* out);
SPY_API char* spy__get_SerialNumber(unsigned drive, char* out);
SPY_API char* spy__get_SMARTStatus(unsigned drive, char* out);
SPY_API char* spy__get_TransferMode(unsigned drive, char* out);
SPY_API int spy__get_DriveId(unsigned index);
SPY_API int spy__get_TransferModeNum(unsigned drive);
SPY_API int spy__get_DriveCapacityNum(unsigned drive);
SPY_API int spy__get_InControllerNumber(unsigned drive);
SPY_API int spy__get_DriveConnectionNum(unsigned drive);
SPY_API int spy__set_DriveStatusFail(unsigned drive);
SPY_API int spy__set_DriveStatusHotSpare(unsigned drive);
SPY_API int spy__set_DriveStatusOnLine(unsigned drive);
SPY_API int spy__get_OperationsForDrive(unsigned drive);
SPY_API int spy__start_Rebuild(unsigned drive);
SPY_API int spy__stop_Rebuild(unsigned drive);
SPY_API int spy__get_InArrayId(unsigned drive);
SPY_API int spy__get_PossitionInArray(unsigned drive);
SPY_API int spy__set_ConnectionTransferMode(unsigned drive, unsigned mode);
SPY_API int spy__get_WriteCache(unsigned drive);
SPY_API int spy__set_WriteCache(unsigned drive, unsigned value);
SPY_API int spy__get_ReadAhead(unsigned drive);
SPY_API int spy__set_ReadAhead(unsigned drive, unsigned value);
SPY_API int spy__get_DriveStatusNum(unsigned drive);
SPY_API int spy__get_ConnectionTransferMode(unsigned drive);
SPY_API int spy__identify_Drive(unsigned drive);
SPY_API int spy__prepare_for_Removal(unsigned drive);
SPY_API char* spy__get_DriveConnectionString(unsigned drive, char* out);
SPY_API int spy__get_SMARTStatusNum(unsigned drive);
SPY_API int spy__set_SMARTStatus(unsigned drive, unsigned value);
SPY_API int spy__get_SBBMErrorCount(unsigned drive);

/* --- events ---------------------------------------------------------------- */
SPY_API int spy_get_event_q_len(void);
SPY_API int spy_get_event_last_index(void);
/* Copies the 15-byte record into `record` (a SpyEventRecord). */
SPY_API int spy_get_event(unsigned index, void* record);

/* --- local helpers (send nothing) ------------------------------------------ */
SPY_API int spy__get_ControllerNumber(int x);
/* `controllers` must hold SPY_DRIVE_LIST_MAX entries. */
SPY_API int spy__get_Controllers(unsigned ld, int* controllers);
SPY_API int spy__get_Controllers_n(unsigned ld, int* controllers, int capacity);
/* -1 when capacity <= 0xFFFF, or mode 1 with no members. */
SPY_API long long spy__validate_LogicalDriveCapacity(int mode, unsigned char members, unsigned capacity);

#ifdef __cplusplus
}

/* Exchanges of the calling thread that got no answer (no connection, a
   failed write or read) since it started; not exported. */
unsigned SpyFailures();
#endif

#endif
