// Events and tasks of an adapter context: the event thread that reads the
// context's AIF channel, the decoder that turns adapter-initiated FIBs into
// 328-byte event records, the event poll, the task requests (FIB 700) with
// their progress callbacks, and the pause and resume of the controller's I/O.
#pragma once

#include <cstdint>

#include "fsa/channel.h"
#include "fsa/context.h"

// Event bits beside the ones of fsaapi.h.
enum : uint32_t {
  FSA_EM_DISK_FAILURE = 0x8,
  FSA_EM_ADAPTER_TEXT = 0x10,
  FSA_EM_CONTAINER_CHANGE = 0x20,
  FSA_EM_DRIVE_LETTER_CHANGE = 0x40,
  FSA_EM_CONTAINER_EVENT = 0x100,
  FSA_EM_NETWORK_FAILURE = 0x200,
  FSA_EM_ADAPTER_PAUSED = 0x400,
  FSA_EM_ADAPTER_RESUMED = 0x800,
  FSA_EM_FAILOVER_CHANGE = 0x1000,
  FSA_EM_ENCLOSURE_MANAGEMENT = 0x2000,
  FSA_EM_BATTERY_CHANGE = 0x4000,
  FSA_EM_GLOBAL_CACHE_CHANGE = 0x10000,
  FSA_EM_CONTAINER_ADD = 0x20000,
  FSA_EM_CONTAINER_DELETE = 0x40000,
  FSA_EM_BATT_RECOND_REQD = 0x80000,
  FSA_EM_SMART = 0x100000,
  FSA_EM_PRIORITY_CHANGE = 0x200000,
  FSA_EM_DISK_SET = 0x400000,
  FSA_EM_SS_NO_BACKUP_PRIVILEGE = 0x800000,
  FSA_EM_NETWORK_RECONNECT = 0x1000000,
  FSA_EM_CLUSTER = 0x2000000,
  FSA_EM_CONTAINER_SCSI_EVENT = 0x4000000,
  FSA_EM_ENHANCED_BATTERY_CHANGE = 0x8000000,
  FSA_EM_EXPANDED_EVENT = 0x10000000,
  FSA_EM_GENERAL_UPDATE_EVENT = 0x20000000,
  FSA_EM_UNRECOGNIZED_FW_EVENT = 0x80000000u,
};

#pragma pack(push, 4)

struct FSA_TASK_DESCRIPTOR {
  uint32_t taskId;
  uint32_t taskType;
  FSA_STORAGE_DEVICE device;
  tag_FSA_CONTAINER container;
  uint32_t serialNumber;
};
static_assert(sizeof(FSA_TASK_DESCRIPTOR) == 36, "FSA_TASK_DESCRIPTOR");

struct FSA_TASK_INFO {
  FSA_TASK_DESCRIPTOR descriptor;
  uint32_t state;     // 0 running, 1 suspended, 2 finished, 3 failed, 4 aborted
  uint32_t progress;  // thousandths
  uint32_t word1;
  uint32_t word2;
  uint32_t serialNumber;
};
static_assert(sizeof(FSA_TASK_INFO) == 56, "FSA_TASK_INFO");

struct AifJobDesc {
  uint32_t jobId;
  uint32_t code;
  uint32_t object;  // driver device handle or container number
  uint32_t unused;
};
static_assert(sizeof(AifJobDesc) == 16, "AifJobDesc");

struct AifJobProgressReport {
  AifJobDesc desc;
  uint32_t status;
  uint32_t finalTick;
  uint32_t currentTick;
  uint32_t data1;
  uint32_t data2;
};
static_assert(sizeof(AifJobProgressReport) == 36, "AifJobProgressReport");

#pragma pack(pop)

// code 1 progress, 99 the task has ended.
typedef void (*FSA_TASK_CALLBACK)(uint32_t code, const FSA_TASK_INFO* info, uint32_t user);

struct FSA_TASK_CALLBACK_ENTRY {
  uint32_t taskId;  // 0 every task
  FSA_TASK_CALLBACK callback;
  uint32_t step;
  uint32_t last;
  uint32_t user;
};

// --- Event thread ---
int AIF_StartThreadProcessing(FSAAPI_CONTEXT* ctx);
FSAAPI_CONTEXT* AIF_StopThreadProcessing(FSAAPI_CONTEXT* ctx);
void* AIF_FibThreadProcessing(void* ctx);
// Forgets the thread channel and closes it, so that its reader (the event
// thread) returns instead of reading a channel nobody can close any more.
void AifReleaseThreadChannel(FSAAPI_CONTEXT* ctx);
int AdapterWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib);
// producing: the context whose adapter sent the FIB, or null for receiving.
void AIF_ParseAndProcessFib(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const _FIB* fib);
void AIF_ProcessEventNotify(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const uint8_t* body);
void AIF_FilterAndProcessEvent(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, uint32_t type,
                               FSA_EVENT_DETAILS* details);

// --- Decoding ---
// body: the AIF from FIB offset 40 (472 bytes).
int ParseAifEventNotifyFib(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const uint8_t* body, uint32_t* type,
                           FSA_EVENT_DETAILS* details);
void ParseAifExpandedEvent(FSAAPI_CONTEXT* producing, uint32_t serial, const uint8_t* body4,
                           FSA_EVENT_DETAILS* details);
uint32_t ParseAifJobProgress(FSAAPI_CONTEXT* ctx, const AifJobProgressReport* report, uint32_t* type,
                             FSA_EVENT_DETAILS* details);
// The device address of a driver device handle, as the adapter names it.
void AifStandardDevice(FSAAPI_CONTEXT* ctx, uint32_t handle, FSA_STORAGE_DEVICE* device);
// The poll's records: from one AIF (1 made; a job-progress AIF keeps its
// later entries in the context), and the next kept entry.
int AifPollFromFib(FSAAPI_CONTEXT* ctx, const _FIB* fib, FSA_EVENT* out);
int AifPollFromJobs(FSAAPI_CONTEXT* ctx, FSA_EVENT* out);
// Entries of a job-progress AIF within its Size and the 512-byte block.
uint32_t AifJobEntries(const _FIB* fib);

// --- Tasks ---
void CB_JobDescToTaskDesc(FSAAPI_CONTEXT* ctx, const AifJobDesc* job, FSA_TASK_DESCRIPTOR* desc);
void CB_JobPRToTaskInfo(FSAAPI_CONTEXT* ctx, FSAAPI_CONTEXT* producing, const AifJobProgressReport* report,
                        FSA_TASK_INFO* info);
uint32_t AifTaskTypeOfJob(uint32_t code);
bool AifIsScsiTask(uint32_t type);
// Request 103: 100 no such task, 111 finished, else the task into info.
FSA_STATUS AIF_GetTaskDetails(FSAAPI_CONTEXT* ctx, uint32_t taskId, FSA_TASK_INFO* info);
// Request 100/101/102: the count; up to 29 descriptors into out (may be null).
uint32_t AIF_GetTaskListForAll(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* out);
uint32_t AIF_GetTaskListForContainer(FSAAPI_CONTEXT* ctx, uint32_t container, FSA_TASK_DESCRIPTOR* out);
uint32_t AIF_GetTaskListForScsi(FSAAPI_CONTEXT* ctx, uint32_t deviceHandle, FSA_TASK_DESCRIPTOR* out);
// The entries of a task-list reply within its Size: request 100 lists job
// descriptors, 101 and 102 progress reports.
uint32_t AIF_TranslateJDResponseFIB(FSAAPI_CONTEXT* ctx, const _FIB* reply, FSA_TASK_DESCRIPTOR* out, uint32_t room);
uint32_t AIF_TranslatePRResponseFIB(FSAAPI_CONTEXT* ctx, const _FIB* reply, FSA_TASK_DESCRIPTOR* out, uint32_t room);
FSA_STATUS AIF_SendFIB(FSAAPI_CONTEXT* ctx, const uint32_t* payload, uint32_t length, _FIB* reply, int throwFlag);
void AIF_SendEventToAllClients(FSAAPI_CONTEXT* ctx, uint32_t type, const FSA_EVENT_DETAILS* details);

// The task-callback manager's algorithms (the manager lives in the context).
void TaskAddCallback(CTaskCallbackManager* m, const FSA_TASK_CALLBACK_ENTRY& entry);
void TaskRemoveCallback(CTaskCallbackManager* m, uint32_t taskId);
int TaskDoCallback(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const AifJobProgressReport* report,
                   const FSA_TASK_INFO* info);
// Waits until the task has ended: false when limitMs (0: no limit) passed
// first. The engine's own stops and aborts wait with kTaskStopWaitMs, so a
// task that ignores them cannot hold a deletion for ever; a task that
// honours them ends well within it.
const unsigned kTaskStopWaitMs = 30000;
bool TaskWaitForTaskFinish(FSAAPI_CONTEXT* ctx, uint32_t taskId, unsigned limitMs = 0);

// --- Pause ---
FSA_STATUS internalPauseResumeIo(void* handle, uint32_t seconds, uint32_t noRescan);

extern "C" {
FSA_API FSA_STATUS FsaRegisterGeneralCallback(void* handle, uint32_t mask, FSA_GENERAL_CALLBACK callback,
                                              uint32_t user);
FSA_API FSA_STATUS FsaAIFThreadProcessing(void* handle);
FSA_API FSA_STATUS FsaAIFStopThreadProcessing(void* handle);
FSA_API FSA_STATUS AIF_StopServerThreadProcessing(void* handle);
FSA_API FSA_STATUS FsaPollForEvent(void* handle, uint32_t length, FSA_EVENT* event, uint32_t unused);

FSA_API FSA_STATUS FsaGetTaskList(void* handle, const FSA_STORAGE_DEVICE* device, const tag_FSA_CONTAINER* container,
                                  FSA_TASK_DESCRIPTOR* buffer, uint32_t* count, uint32_t length);
FSA_API FSA_STATUS FsaGetTaskDetails(void* handle, uint32_t taskId, FSA_TASK_INFO* info);
FSA_API FSA_STATUS FsaGetTaskProgress(void* handle, uint32_t taskId, uint32_t step, FSA_TASK_CALLBACK callback,
                                      uint32_t user);
FSA_API FSA_STATUS FsaWaitForTaskComplete(void* handle, uint32_t taskId, const tag_FSA_CONTAINER* container,
                                          const FSA_STORAGE_DEVICE* device);
FSA_API FSA_STATUS FsaTask(void* handle, uint32_t taskId, uint32_t operation);
FSA_API FSA_STATUS FsaTaskEx(void* handle, uint32_t serial, uint32_t taskId, uint32_t operation);
FSA_API FSA_STATUS FsaSendAifEvent(void* handle, uint32_t type, const FSA_EVENT_DETAILS* details);
FSA_API uint32_t FtaStartJob(void* handle, uint32_t wordA, uint32_t wordB);
FSA_API uint32_t FtaUpdateJob(void* handle, uint32_t jobId, uint32_t value);
FSA_API uint32_t FtaFinishJob(void* handle, uint32_t jobId, uint32_t finalStatus);
FSA_API uint32_t FtaNotifyFormatComplete(void* handle, char driveLetter);
FSA_API uint32_t FtaNotifyAppFilesysChanged(void* handle, uint32_t container);

FSA_API FSA_STATUS FsaPauseResumeIo(void* handle, uint32_t seconds);
FSA_API FSA_STATUS FsaPauseResumeIoStatus(void* handle, uint32_t* status);
FSA_API FSA_STATUS FsaPauseResumeIoStatusEx(void* handle, uint32_t index, uint32_t* status);
FSA_API FSA_STATUS FsaResetScsiBus(void* handle, uint32_t bus);
FSA_API FSA_STATUS FsaResetScsiBusEx(void* handle, uint32_t index, uint32_t bus);
FSA_API FSA_STATUS FsaNTLinkForContainer(void* handle, uint32_t operation, uint32_t container, const wchar_t* text);
FSA_API FSA_STATUS FsaLinkForContainerExInternal(void* handle, uint32_t serial, uint32_t operation, uint32_t container,
                                                 const wchar_t* text);
FSA_API FSA_STATUS FsaNTLinkForContainerEx(void* handle, uint32_t index, uint32_t operation, uint32_t container,
                                           const wchar_t* text);
FSA_API FSA_STATUS FsaGetDriveLetterUsage(void* handle, uint32_t* usage);
FSA_API FSA_STATUS FsaGetDriveLetterUsageEx(void* handle, uint32_t index, uint32_t* usage);
}
