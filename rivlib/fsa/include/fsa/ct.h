// What the adapter services and the OS layer use of the FSA container
// engine: its transport, caches, container, partition and drive queries,
// settings, logs and checks. The engine implements these; until it is
// linked, tests link a fake over a small fixture.
//
// Raising operations throw their failure as an FSA_STATUS.
#pragma once

#include <atomic>
#include <cstdint>

#include "fsa/fsaapi.h"

// Fixes the layout of the records the engine fills for its callers and declares the calls around
// them. A Partition record sits inside a cache element that adds its location and disk set, and
// the elements hang off the FSA_PARTITION_CACHE of one context. The cache's valid word is shared
// between the event thread and the callers' threads. A status thrown by a raising operation is
// caught by FsaGuarded and becomes the exported operation's result, so code that calls in from
// outside that guard needs its own catch.
class FSAAPI_CONTEXT;

#pragma pack(push, 4)

// Container record of CT_GetContainer.
struct cttype {
  uint32_t partitionCount;
  // Sits at offset 4 only because of the 4-byte packing; natural alignment would move it to 8 and
  // shift every later field. It counts blocks, not bytes: 2097152 here means 1 GiB.
  uint64_t size;  // 512-byte blocks
  uint32_t flags;
  uint32_t flags2;
  // Room for 128 entries, offsets 20 to 531, so an index must stay below 128 whatever
  // partitionCount says.
  uint32_t members[128];
  uint32_t chunkSize;
  uint32_t word536;
  // The offsets map to indexes from 540 in steps of 4: related[0] is the snapshot source,
  // related[2] (548) and related[3] (552) are the counts.
  uint32_t related[5];  // 540 snapshot source, 548/552 snapshot counts
  // Fills the record from offset 560 to its fixed 1108 bytes. A field named out of this area must
  // shrink the array by the same number of bytes.
  uint8_t rest[548];
};
static_assert(sizeof(cttype) == 1108, "cttype");

// Partition record of CT_GetPartitionInMemory (fields read by the services;
// the engine names the rest).
struct Partition {
  uint32_t partitionNumber;
  uint8_t buildNumber;
  uint8_t byte5;
  uint8_t creationMethod;
  // One byte, so 124 stands for 2024 and the largest year it can hold is 2155.
  uint8_t creationYear;  // minus 1900
  uint32_t creationDateTime;
  uint32_t creationSerial[2];
  uint32_t age;
  uint32_t startBlock;
  uint32_t blockCount;
  uint32_t word32;
  uint32_t word36;
  // Unsigned, so the -1 of a missing drive is stored as 0xFFFFFFFF. Test for that value before
  // using the word as a device id or container number; a check for less than zero never succeeds.
  uint32_t driveNumber;  // internal device id or member container; -1 missing
  uint32_t diskDrive;
  uint32_t containerType;  // firmware type; 8 a disk partition
  uint16_t primaryContainer;
  // Starts at offset 54, right after the 16-bit primaryContainer; 54 + 366 gives the 420 bytes
  // asserted below.
  uint8_t rest[366];
};
static_assert(sizeof(Partition) == 420, "Partition");
static_assert(offsetof(Partition, driveNumber) == 40, "Partition drive word");

// The Partition comes first, so an element and its partition share one address. It takes 420
// bytes, locationKind the next 4, which puts diskSetInfo at 424; with 80 reserved bytes at the
// end, 152 remain for the disk set within 656.
struct FSA_PARTITION_CACHE_ELEMENT {
  Partition partition;
  uint32_t locationKind;  // 1 memory ... 5 free space, 8 displaced
  FSA_DISK_SET_INFO diskSetInfo;
  uint8_t reserved[80];
};
static_assert(sizeof(FSA_PARTITION_CACHE_ELEMENT) == 656, "FSA_PARTITION_CACHE_ELEMENT");
static_assert(offsetof(FSA_PARTITION_CACHE_ELEMENT, diskSetInfo) == 424, "FSA_PARTITION_CACHE_ELEMENT disk set");

#pragma pack(pop)

// The context's partition cache.
struct FSA_PARTITION_CACHE {
  // Cleared by the event thread when the controller reports a change, read
  // by the callers' threads.
  std::atomic<uint32_t> valid{0};
  // count, elements, serial and mutex have no initializer, unlike valid and lastIndex. Whoever
  // creates a cache must set them before other code reads it. The atomic valid covers only its own
  // word and does not guard the element array.
  uint32_t count;
  FSA_PARTITION_CACHE_ELEMENT* elements;
  uint32_t serial;
  void* mutex;
  // The partition the partition walk returned last (index -1: none).
  int32_t lastIndex = -1;
  // Holds zeros until the walk has returned a partition, so it means nothing while lastIndex is
  // -1.
  uint8_t lastAddress[28] = {};
};

// --- Transport ---
FSA_STATUS CT_SendReceiveFIB(FSAAPI_CONTEXT* ctx, uint32_t subcommand, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                             const void* request, uint32_t requestLength, void* reply, uint32_t replyLength,
                             int throwFlag, uint32_t vmCommand, void* openReply);
// Has neither a status result nor a throw flag, unlike CT_SendReceiveFIB, so the signature leaves
// only the reply or a thrown FSA_STATUS to show a failure.
void FS_SendReceiveFib(FSAAPI_CONTEXT* ctx, const void* request, uint32_t requestLength, void* reply,
                       uint32_t replyLength);

// --- Caches and container identity ---
FSA_STATUS CT_UpdateCache(FSAAPI_CONTEXT* ctx);
// The promise of being callable from any thread is given for CT_MarkCacheStale, not for this call.
void CT_InvalidateCache(FSAAPI_CONTEXT* ctx);
// Marks the context's partition cache stale, if it has one; safe from any thread.
void CT_MarkCacheStale(FSAAPI_CONTEXT* ctx);
// Sets or clears the context's partition cache under the lock CT_MarkCacheStale reads it by.
void CT_PublishCache(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE* cache);
// Hands back a pointer to an element, where CT_GetCtrDiskSetInfo fills a record supplied by the
// caller. Do not treat the element as a private copy.
void CT_GetCtrPCE(FSAAPI_CONTEXT* ctx, uint32_t container, FSA_PARTITION_CACHE_ELEMENT** element);
void CT_GetCtrDiskSetInfo(FSAAPI_CONTEXT* ctx, uint32_t container, FSA_DISK_SET_INFO* info);
uint32_t CT_GetCtrSerialNumber(FSAAPI_CONTEXT* ctx, uint32_t container);
uint32_t CT_GetCtrUid(FSAAPI_CONTEXT* ctx, uint32_t container);
int CTGetUid(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t* uid);
int CT_DoesCtrExistLocally(FSAAPI_CONTEXT* ctx, uint32_t container);
FSAAPI_CONTEXT* CT_UpdateEvents(FSAAPI_CONTEXT* ctx);
uint32_t CT_GetContainerUsage(FSAAPI_CONTEXT* ctx, uint32_t container);

// --- Containers ---
uint32_t CT_GetContainerCount(FSAAPI_CONTEXT* ctx, uint32_t* accessible, uint32_t* second);
int CT_GetContainer(FSAAPI_CONTEXT* ctx, uint32_t container, cttype* record, uint32_t* firmwareType);
uint32_t CT_CheckConflicts(FSAAPI_CONTEXT* ctx, uint32_t container);
int CT_PhantomOrRealExists(FSAAPI_CONTEXT* ctx, uint32_t container, int localOnly);
int CT_GetPhantomContainer2(FSAAPI_CONTEXT* ctx, uint32_t container, void* info, uint32_t length);
uint32_t CT_GetFsaCtrType(uint32_t firmwareType);
FSA_STATUS CT_GetName(FSAAPI_CONTEXT* ctx, uint32_t container, char* name16);
uint32_t CT_GetContainerDelay(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t* delay);
FSA_STATUS CT_GetBadStripeInfo(FSAAPI_CONTEXT* ctx, uint32_t uid, void* entry8);
// The destination is untyped, so the compiler cannot catch a pointer to the wrong kind of
// container record.
void CT_MoveCreationInfo2(const Partition* partition, void* containerInfo);
void CT_LockDrainContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_OfflineContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_ReConfig(FSAAPI_CONTEXT* ctx, uint32_t kind);
void CT_MakeSnapshot(FSAAPI_CONTEXT* ctx, uint32_t first, uint32_t second, uint32_t word1, uint32_t word2,
                     uint32_t word3, uint32_t signature, uint32_t flag);
void CT_Split(FSAAPI_CONTEXT* ctx, uint32_t first, uint32_t second);
void CT_SplitTwo(FSAAPI_CONTEXT* ctx, uint32_t first, uint32_t second);
void CT_PauseIo(FSAAPI_CONTEXT* ctx, uint32_t timeoutSeconds, uint32_t kind, uint32_t noRescan);
// While FsaEntryPaused holds, the guard refuses START_READ_WRITE_ROUTINE with
// FSA_STS_ADAPTER_PAUSED. An exported operation that ends a pause therefore needs an entry kind
// that accepts a paused context.
void CT_ReleaseIo(FSAAPI_CONTEXT* ctx);

// --- Partitions, slices and drives ---
void CT_GetPartitionInMemory(FSAAPI_CONTEXT* ctx, uint32_t partition, Partition* record);
FSA_STATUS CT_GetPartitionForContainer(FSAAPI_CONTEXT* ctx, uint32_t container, int flag, Partition* record,
                                       int throwMode);
uint32_t CT_GetSliceCount(FSAAPI_CONTEXT* ctx);
void CT_GetSliceInfo(FSAAPI_CONTEXT* ctx, uint32_t slice, uint32_t* usable, uint32_t* maxUsable, uint32_t* third,
                     uint32_t* deviceId, uint32_t* fifth, uint32_t* sliceType);
int CT_GetSliceFromDriveHandle(FSAAPI_CONTEXT* ctx, uint32_t deviceId, int throwFlag, uint32_t* flagOut);
uint32_t CT_GetSliceFailoverCount(FSAAPI_CONTEXT* ctx, uint32_t slice);
int CT_ReadData(FSAAPI_CONTEXT* ctx, void* buffer, uint32_t length, uint32_t slice, uint32_t block);
int CT_MbrExists(FSAAPI_CONTEXT* ctx, uint32_t slice);
void CT_WriteMBR(FSAAPI_CONTEXT* ctx, uint32_t slice, uint32_t slots);
uint32_t CT_IsCandidateSpare(FSAAPI_CONTEXT* ctx, uint32_t deviceId);
void CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, uint32_t deviceId, const uint32_t* partition);
void CT_Delete_PPI_Bundles(FSAAPI_CONTEXT* ctx, uint32_t deviceId);
void CT_GetPPITableHeaders(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_GetPPITable(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_GetMissingDiskList(FSAAPI_CONTEXT* ctx);
void CT_GetDeviceCachePolicy(FSAAPI_CONTEXT* ctx, uint32_t deviceId, uint32_t* enabled);
void CT_SetDeviceCachePolicy(FSAAPI_CONTEXT* ctx, uint32_t deviceId, uint32_t enable);

// --- Controller settings and logs ---
uint32_t CT_GetScsiMethod(FSAAPI_CONTEXT* ctx);
void CT_GetOemId(FSAAPI_CONTEXT* ctx, uint32_t* oemId);
// No length is passed here or in the similar calls below, so the caller's buffer must hold the
// whole record. The number in the parameter name is the only size given at this point.
void CT_ContainerParams(FSAAPI_CONTEXT* ctx, void* record288);
void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, void* record48);
void CT_AlarmCmdOut(FSAAPI_CONTEXT* ctx, uint32_t subcommand, void* alarm8);
void CT_AlarmCmdIn(FSAAPI_CONTEXT* ctx, uint32_t subcommand, const void* alarm8);
void CT_GetNvram(FSAAPI_CONTEXT* ctx, void* buffer);
void CT_GetSerialNumber(FSAAPI_CONTEXT* ctx, void* serial8);
void CT_SetSerialNumber(FSAAPI_CONTEXT* ctx, const void* serial8);
void CT_ResetSerialNumber(FSAAPI_CONTEXT* ctx, void* serial8);
FSA_STATUS CT_SetPanicOnTakeABreak(FSAAPI_CONTEXT* ctx, int flag);
int CT_DoBreak(FSAAPI_CONTEXT* ctx);
uint32_t CT_CommonParamSize(FSAAPI_CONTEXT* ctx);
uint32_t CT_PlatformParamSize(FSAAPI_CONTEXT* ctx);
uint32_t CT_NvParamSize(FSAAPI_CONTEXT* ctx);
void CT_GetParam(FSAAPI_CONTEXT* ctx, uint32_t index, uint32_t* id, char* name100);
void CT_Get(FSAAPI_CONTEXT* ctx, uint32_t id, uint32_t* value);
void CT_GetNvParam(FSAAPI_CONTEXT* ctx, uint32_t slot, void* param8);
void CT_SetNvParam(FSAAPI_CONTEXT* ctx, uint32_t slot, const void* param8);
FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT* ctx, uint32_t address, uint32_t length, void* buffer);
void CT_GetLogSize(FSAAPI_CONTEXT* ctx);
void CT_GetNvLogEntry(FSAAPI_CONTEXT* ctx, uint32_t index, uint32_t which, char* text);
void CT_GetLegacyNvLogEntry(FSAAPI_CONTEXT* ctx, uint32_t index, uint32_t which, char* text);
// Returns its values through the caller's own variables, while CT_GetLogSize has no result and no
// output parameter.
void CT_NewGetLogSize(FSAAPI_CONTEXT* ctx, uint32_t* position, uint32_t* second, uint32_t* total);
void CT_NewGetNvLogEntry(FSAAPI_CONTEXT* ctx, uint32_t* position, uint32_t* length, void* buffer);
// logLines and startLine exist once per process, not once per context, so the adapter mutex of one
// context does not cover their use for another adapter.
extern uint32_t logLines;
extern uint32_t startLine;

// --- Checks ---
int PCK_ContainerIs(FSAAPI_CONTEXT* ctx, uint32_t container, unsigned long long states, int throwMode);
int PCK_ScsiDeviceIs(FSAAPI_CONTEXT* ctx, uint32_t deviceId, uint32_t mask, int throwMode);
void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT* ctx, uint32_t deviceId, int one);
uint32_t PCK_ValidateChannelMode(FSAAPI_CONTEXT* ctx, uint32_t mode, const FSA_STORAGE_DEVICE* devices, uint32_t count);
int PCK_HasNoHostDriver(FSAAPI_CONTEXT* ctx);
void PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, uint32_t deviceId, int remove, int unconditional);
int PCK_IsMorvServerRomb(FSAAPI_CONTEXT* ctx);
int PCK_IsMorvServerLegacy(FSAAPI_CONTEXT* ctx);

// --- Exported container operations ---
extern "C" {
// Takes the opaque handle, not a context, since it is called from outside the library. With C
// linkage the spelling of the name is the link symbol, so changing it breaks existing callers.
FSA_API int FsaAreThereOphanRawBuffers(void* handle, int release);
}
