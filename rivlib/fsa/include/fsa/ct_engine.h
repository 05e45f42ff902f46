// The container engine's own declarations beyond what the adapter services
// use (fsa/ct.h): the container commands, the partition cache and its
// lookups, the software metadata sector, the PPI copy with the missing-disk
// list, and the background-verify settings. Every container request travels
// as FIB 500 through CT_SendReceiveFIB; failures are thrown as a bare
// FSA_STATUS unless a function says it returns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fsa/aif.h"
#include "fsa/context.h"
#include "fsa/ct.h"

// --- Record access ---------------------------------------------------------

// Little-endian fields of the engine's records, read and written by byte
// offset (the records carry many fields that only the controller interprets).
inline uint32_t CtU32(const void* record, size_t at) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + at, 4);
  return v;
}
inline uint16_t CtU16(const void* record, size_t at) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + at, 2);
  return v;
}
inline uint8_t CtU8(const void* record, size_t at) { return static_cast<const uint8_t*>(record)[at]; }
inline void CtSet32(void* record, size_t at, uint32_t v) { std::memcpy(static_cast<uint8_t*>(record) + at, &v, 4); }
inline void CtSet16(void* record, size_t at, uint16_t v) { std::memcpy(static_cast<uint8_t*>(record) + at, &v, 2); }

// Element kinds of the sorted partition list (byte 420 of an element).
enum : uint32_t {
  CT_PCE_MEMORY = 1,
  CT_PCE_DISK = 2,
  CT_PCE_BOTH = 3,
  CT_PCE_NO_SPACE = 4,
  CT_PCE_FREE = 5,
  CT_PCE_USED = 6,
  CT_PCE_BAD_MBR = 7,
  CT_PCE_BAD_MBR_FREE = 8,
};

#pragma pack(push, 4)
// The metadata master boot record of a disk (CT_ReadMBR).
struct SliceMBR {
  uint32_t signature;  // 0x21956 when valid
  uint32_t partitionCount;
  uint32_t words[7];
};
static_assert(sizeof(SliceMBR) == 36, "SliceMBR");

// The older 708-byte container record (subcommand 5).
struct cttype_old {
  uint8_t bytes[708];
};
static_assert(sizeof(cttype_old) == 708, "cttype_old");

// Miscellaneous adapter status, new and old forms.
struct MiscAdapterStatus {
  uint8_t bytes[48];
};
static_assert(sizeof(MiscAdapterStatus) == 48, "MiscAdapterStatus");
struct MiscAdapterStatusOld {
  uint8_t bytes[40];
};
static_assert(sizeof(MiscAdapterStatusOld) == 40, "MiscAdapterStatusOld");

// PPI table headers: word 1 the age, word 4 the entry count.
struct FSA_PPI_TABLE_HDRS {
  uint32_t words[6];
};
static_assert(sizeof(FSA_PPI_TABLE_HDRS) == 24, "FSA_PPI_TABLE_HDRS");

// A PPI entry as the context keeps it (and as the 16-byte wire form).
struct FSA_PPI_ENTRY {
  uint32_t word0;
  uint32_t uid;
  uint32_t cookie;  // drive handle; 0xFFFF no drive
  uint8_t span;
  uint8_t flags;  // bit 7 missing; bits 0-3 kind
  uint8_t unused[2];
};
static_assert(sizeof(FSA_PPI_ENTRY) == 16, "FSA_PPI_ENTRY");
struct FSA_PPI_ENTRY_SHORT {
  uint32_t word0;
  uint32_t uid;
  uint16_t cookie;
  uint8_t span;
  uint8_t flags;
};
static_assert(sizeof(FSA_PPI_ENTRY_SHORT) == 12, "FSA_PPI_ENTRY_SHORT");

#pragma pack(pop)

// Holds a partition cache's mutex, when it has one, for a walk of its list.
class CtCacheLock {
 public:
  explicit CtCacheLock(FSA_PARTITION_CACHE* cache) : m_mutex(cache ? cache->mutex : nullptr) {
    if (m_mutex) faos_WaitForAndGetMutex(m_mutex);
  }
  ~CtCacheLock() {
    try {
      if (m_mutex) faos_ReleaseMutex(m_mutex);
    } catch (FSA_STATUS) {
    }
  }
  CtCacheLock(const CtCacheLock&) = delete;
  CtCacheLock& operator=(const CtCacheLock&) = delete;

 private:
  void* m_mutex;
};

// The context's PPI copy and missing-disk list.
struct FSA_PPI_COPY {
  FSA_PPI_TABLE_HDRS headers{};
  FSA_PPI_ENTRY* entries = nullptr;
  uint32_t count = 0;  // header word 4 of the last read
  uint32_t held = 0;   // entries the array holds (readers walk these)
  uint32_t valid = 0;
  void* mutex = nullptr;
};
struct FSA_MISSING_DISKS {
  FSA_PPI_ENTRY* entries = nullptr;
  uint32_t count = 0;
};

// The adapter services the engine calls.
// A drive's disk-set record, the record zeroed first (426: the drive is in
// no disk set this node sees).
FSA_STATUS CT_GetDriveDiskSetInfo(FSAAPI_CONTEXT* ctx, uint32_t drive, FSA_DISK_SET_INFO* info);
// The extended information of a container, real or phantom (1 filled).
FSA_STATUS CT_GetContainerInfoOf(FSAAPI_CONTEXT* ctx, uint32_t container, void* info, uint32_t length);
// Host OS preparation for a container's removal or change, and its
// completion; a preparation may hand back a record that its completion
// frees, whatever the outcome.
FSA_STATUS CT_PrepareCtrRemoval(FSAAPI_CONTEXT* ctx, uint32_t container, int a, int b, void** record);
FSA_STATUS CT_CtrRemovalComplete(FSAAPI_CONTEXT* ctx, uint32_t container, int failed, void* record);
FSA_STATUS CT_PrepareCtrChange(FSAAPI_CONTEXT* ctx, uint32_t container, void** record);
FSA_STATUS CT_CtrChangeComplete(FSAAPI_CONTEXT* ctx, uint32_t container, int failed, void* record);
FSA_STATUS CT_ExposeCtr(FSAAPI_CONTEXT* ctx, uint32_t container, int flag);
// Frees a preparation record left without its completion (change 1: a
// change record).
void CT_ReleaseCtrRecord(void* record, int change);
// 1 when the container's device node is mounted.
int CT_ContainerMounted(FSAAPI_CONTEXT* ctx, const char* deviceName);
// Runs a task action (1 resume; 2 stop, returning once the task has ended
// or the wait for it gave up): 1, or its failure.
FSA_STATUS CT_TaskAction(FSAAPI_CONTEXT* ctx, uint32_t taskId, uint32_t action);

// Frees the engine's state of a context (partition cache, PPI copy,
// missing-disk list); the context's destructor runs it as well.
void CT_FreeEngineState(FSAAPI_CONTEXT* ctx);
FSA_PARTITION_CACHE* CT_PartitionCacheOf(FSAAPI_CONTEXT* ctx);  // null before first use
FSA_PPI_COPY* CT_PPICopyOf(FSAAPI_CONTEXT* ctx);
FSA_MISSING_DISKS* CT_MissingDisksOf(FSAAPI_CONTEXT* ctx);

// --- Container parameter checks ---------------------------------------------

// The container-state mask (FSA_THROW_MODE 0 throws, 1 answers yes or no).
const unsigned long long CTR_IS_NOT_MULTILEVEL = 0x2, CTR_IS_MULTILEVEL = 0x4, CTR_IS_ML_MEMBER = 0x8,
                         CTR_IS_READ_ONLY = 0x10, CTR_IS_READ_WRITE = 0x20, CTR_IS_TASK_RUNNING = 0x40,
                         CTR_IS_NOT_VOLUME_SET = 0x80, CTR_IS_CONFIGURED = 0x100, CTR_IS_BROKEN_MIRROR_SLAVE = 0x200,
                         CTR_IS_HIDDEN_NUMBER = 0x400, CTR_IS_FULL = 0x800, CTR_IS_NOT_MIRROR = 0x1000,
                         CTR_IS_NOT_REDUNDANT = 0x2000, CTR_IS_SNAPSHOT = 0x4000, CTR_IS_NOT_SNAPSHOT = 0x8000,
                         CTR_IS_FS_USED = 0x20000, CTR_IS_CLEARING = 0x40000, CTR_IS_IN_SNAPSHOT = 0x80000,
                         CTR_IS_RAID5 = 0x100000, CTR_IS_FTDISK = 0x800000, CTR_IS_PASSTHRU = 0x1000000,
                         CTR_IS_NTFS = 0x2000000, CTR_HAS_NO_DEAD_PARTITION = 0x8000000,
                         CTR_IS_RECONFIG_HIDDEN = 0x10000000, CTR_IS_NETWARE = 0x20000000, CTR_IS_LOCKED = 0x40000000,
                         CTR_IS_SHARED_CHANNEL = 0x80000000, CTR_IS_DYNAMIC_DISK = 0x100000000ull,
                         CTR_IS_DYNAMIC_PARTITIONED = 0x200000000ull, CTR_IS_DYNAMIC_MULTI_FS = 0x400000000ull,
                         CTR_IS_DYNAMIC_SPANNING = 0x800000000ull, CTR_IS_IN_USE = 0x1000000000ull;

#pragma pack(push, 4)
// A run of disk space: the device, the first byte and the length in bytes.
struct FSA_STORAGE_DEVICE_SPACE {
  FSA_STORAGE_DEVICE device;
  uint64_t start;
  uint64_t length;
};
static_assert(sizeof(FSA_STORAGE_DEVICE_SPACE) == 28, "FSA_STORAGE_DEVICE_SPACE");
#pragma pack(pop)

uint32_t PCK_ContainerIsRet(FSAAPI_CONTEXT* ctx, uint32_t container, unsigned long long mask, int* applicable);
void PCK_ValidateChunkSize(FSAAPI_CONTEXT* ctx, uint32_t chunk, unsigned long long size);
void PCK_ValidateUserChunkSize(FSAAPI_CONTEXT* ctx, uint32_t* chunk);
void PCK_ValidateFreeSpace(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE_SPACE* spaces, uint32_t count,
                           int skipMinimum);
int PCK_ValidateReadonlyBuffer(const void* buffer, uint32_t length, int throwMode);
int PCK_ValidateAndZeroBuffer(void* buffer, uint32_t length, int throwMode);

// --- Creation and morph ---------------------------------------------------------
void CT_GenCreateInfo(FSAAPI_CONTEXT* ctx, uint8_t* stamp16);
FSA_STATUS CT_ContainerCreate(FSAAPI_CONTEXT* ctx, const void* record, uint32_t length);
// apiType: 1 mirror, 2 stripe, 3 volume set, 4 RAID 5, 13 RAID 10, 15 volume
// of mirrors, 26 RAID 50, 34 RAID 5EE, 40 RAID 1E, 45 RAID 6.
void CT_CreateNewContainer(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t apiType,
                           const FSA_STORAGE_DEVICE_SPACE* spaces, uint32_t count, uint32_t chunkBytes, int fast);
void CT_CreateRAID50(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t group, const FSA_STORAGE_DEVICE_SPACE* spaces,
                     uint32_t count, uint32_t chunkBytes, int fast);
void CT_CreateRAID60(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t group, const FSA_STORAGE_DEVICE_SPACE* spaces,
                     uint32_t count, uint32_t chunkBytes, int fast);
void CT_GenerateSecondary(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t apiType, const uint32_t* containers,
                          uint32_t count, uint32_t chunkBytes);
FSA_STATUS CT_GetRaid6Size(void* handle, uint32_t n, unsigned long long bytes, unsigned long long* result);
FSA_STATUS CT_GenerateMorphContainer(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t apiType, uint32_t count,
                                     const FSA_STORAGE_DEVICE* devices, uint32_t chunkBytes, uint32_t sizeLow,
                                     uint32_t sizeHigh, int add);
FSA_STATUS CT_MorphContainer(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, uint32_t apiType, uint32_t count,
                             const FSA_STORAGE_DEVICE* devices, uint32_t chunkBytes, uint32_t sizeLow,
                             uint32_t sizeHigh, int add);
FSA_STATUS CT_CheckDisksInSameDiskSet(FSAAPI_CONTEXT* ctx, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces);

// --- Disk-scope partition operations ---------------------------------------------
// The containers that removing the devices would destroy (lost) and those
// that survive (kept); each list takes as many as its byte length holds.
void CT_FindContainersToDeleteByDisk(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* devices, uint32_t count,
                                     tag_FSA_CONTAINER* lost, uint32_t* lostCount, uint32_t lostBytes,
                                     tag_FSA_CONTAINER* kept, uint32_t* keptCount, uint32_t keptBytes);
void CT_SetDeadPartitions(FSAAPI_CONTEXT* ctx, uint32_t drive);
void CT_SetDeadPartition(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t firstBlock, uint32_t length);
void CT_ClearDeadPartition(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t firstBlock, uint32_t length);

// --- Phantom containers -------------------------------------------------------------
// The information of a container the controller does not report, rebuilt
// from its partition entries: 1 built, 0 none (number word -1); 5 thrown
// when the record has room for fewer members than the container has.
// CT_GetPhantomContainer2 fills the extended record (members from byte 496),
// CT_GetPhantomContainer the older one (members from byte 476).
int CT_GetPhantomContainer(FSAAPI_CONTEXT* ctx, uint32_t container, void* info, uint32_t length);

// --- Transport ---------------------------------------------------------------
int CT_GetNameSrvObj(FSAAPI_CONTEXT* ctx, uint32_t number, void* object92);

// --- Table 1: partition table, slices and configuration ----------------------
uint32_t CT_GetPartitionTableSize(FSAAPI_CONTEXT* ctx);
void CT_ConfigContainer(FSAAPI_CONTEXT* ctx, uint32_t n);
uint32_t CT_GetConfigAge(FSAAPI_CONTEXT* ctx);
uint32_t CT_GetGenerationId(FSAAPI_CONTEXT* ctx, uint32_t* generation);
int CT_IsGenerationEqual(const uint32_t* a, const uint32_t* b);
int CT_IsGenerationCurrent(FSAAPI_CONTEXT* ctx, const uint32_t* generation);
FSA_STATUS CT_SetConfigAge(FSAAPI_CONTEXT* ctx, uint32_t age);
FSA_STATUS CT_PartitionEntryZero(FSAAPI_CONTEXT* ctx, uint32_t entry);
int CT_ReadMBR(FSAAPI_CONTEXT* ctx, uint32_t drive, SliceMBR* mbr);
uint32_t CT_GetSliceSize(FSAAPI_CONTEXT* ctx, uint32_t slice);
uint32_t CT_ReadLastDrive(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_WriteLastDrive(FSAAPI_CONTEXT* ctx, uint32_t drive);
FSA_STATUS CT_CommitConfig(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_Set(FSAAPI_CONTEXT* ctx, uint32_t what, uint32_t value);
FSA_STATUS CT_GetContainerSerialNumber(void* handle, uint32_t container, uint32_t* uid);
FSA_STATUS CT_GetContainerUIDFromPartition(FSAAPI_CONTEXT* ctx, const Partition* partition, uint32_t* uid,
                                           uint32_t kind);

// --- Table 2: container life, names, locks and mirrors -----------------------
void CT_DestroyContainer(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t p2, int keep);
void CT_MoveContainer(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t newNumber);
void CT_UnMirror(FSAAPI_CONTEXT* ctx, uint32_t container);
uint32_t CT_SetMirrorDelay(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t delay);
void CT_GenerateMirror(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t other);
void CT_GenerateMirror2(FSAAPI_CONTEXT* ctx, const void* command136);
void CT_SplitBroken(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_SplitBrokenTwo(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_VolumeAdd(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b, uint32_t c);
void CT_VolumeAdd2(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b);
uint32_t CT_MirrorStatus(FSAAPI_CONTEXT* ctx, uint32_t container, void* status44);
uint32_t CT_Copy(FSAAPI_CONTEXT* ctx, uint32_t from, uint32_t to);
uint32_t CT_UnlockContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
uint32_t CT_LockContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
uint32_t CT_MakeReadOnly(FSAAPI_CONTEXT* ctx, uint32_t container);
uint32_t CT_MakeReadWrite(FSAAPI_CONTEXT* ctx, uint32_t container);
uint32_t CT_AbortMirror(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_ClearFileSystem(FSAAPI_CONTEXT* ctx, uint32_t container, int notify);
void CT_Zero(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_Promote(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_SetDead(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t p2);
void CT_AddLevel(FSAAPI_CONTEXT* ctx, uint32_t container);
FSA_STATUS CT_SetName(FSAAPI_CONTEXT* ctx, uint32_t container, const char* name16);
int CT_IsContainerDead(FSAAPI_CONTEXT* ctx, uint32_t container);

// --- Table 3: checks, input and output, failover and verify ------------------
uint32_t CT_AssignFailover(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t p2);
uint32_t CT_ClearFailover(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t p2);
uint32_t CT_GetFailover(FSAAPI_CONTEXT* ctx, uint32_t container, void* slices260);
void CT_ScrubContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_Scrub2Container(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_CheckContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_Check2Container(FSAAPI_CONTEXT* ctx, uint32_t container);
FSA_STATUS CT_RestartMorph(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_FlushContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_UseAutoFailover(FSAAPI_CONTEXT* ctx, uint32_t on);
void CT_GetAutoFailover(FSAAPI_CONTEXT* ctx, uint32_t* out);
void CT_StartContainerVerify(FSAAPI_CONTEXT* ctx, uint32_t on);
int CT_VerifyTaskOn(FSAAPI_CONTEXT* ctx);

// --- Table 4: snapshots, caches and controller memory ------------------------
void CT_RemoveSnapshot(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_GetSnapshotInfo(FSAAPI_CONTEXT* ctx, uint32_t container, void* info96);
FSA_STATUS CT_GetUnusedSSSpace(FSAAPI_CONTEXT* ctx, uint32_t* out);
FSA_STATUS CT_ClearSSSpace(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_GetSSMapInfo(FSAAPI_CONTEXT* ctx, uint32_t container, void* map384);
FSA_STATUS CT_UpdateCacheParms(FSAAPI_CONTEXT* ctx, uint32_t container, const void* command28);
FSA_STATUS CT_GetGlobalCacheStats(FSAAPI_CONTEXT* ctx, uint32_t what, uint32_t length, void* stats);
FSA_STATUS CT_FlushCache(FSAAPI_CONTEXT* ctx, uint32_t container);
FSA_STATUS CT_CacheToss(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t* value);
FSA_STATUS CT_CacheSize(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b);
FSA_STATUS CT_EnableRaid5(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t* value);
FSA_STATUS CT_GetProfileStruct(FSAAPI_CONTEXT* ctx, void* profile24);

// --- Table 5: dumps and break points -----------------------------------------
FSA_STATUS CT_SetDumpContainer(FSAAPI_CONTEXT* ctx, uint32_t container);
FSA_STATUS CT_ForceDump(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_ClearValidDumpFlag(FSAAPI_CONTEXT* ctx);
uint32_t CT_GetDumpSize(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_StopDumps(FSAAPI_CONTEXT* ctx);
uint32_t CT_ReadUserFlags(FSAAPI_CONTEXT* ctx, uint32_t container, uint16_t* flags);
void CT_WriteUserFlags(FSAAPI_CONTEXT* ctx, uint32_t container, uint16_t flags);
void CT_SetDumpContainerFlag(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_SetDumpActiveFlag(FSAAPI_CONTEXT* ctx, uint32_t container);
void CT_SaveDumpToBuffer(FSAAPI_CONTEXT* ctx);

// --- Table 6: parameters, logs, alarms and tables ----------------------------
void CT_GetPPITableHeaders(FSAAPI_CONTEXT* ctx, FSA_PPI_TABLE_HDRS* headers);

// --- Partition lists and the partition cache ---------------------------------
// The two readers fill count records of room the caller has cleared: what a
// controller does not send stays zero.
void CT_GetPartitionsInMemory(FSAAPI_CONTEXT* ctx, Partition* partitions, uint32_t count);
void CT_GetDiskPartitions(FSAAPI_CONTEXT* ctx, uint32_t slice, Partition* partitions, uint32_t count);
void CT_GetPCEsForPartitionsInMemory(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE_ELEMENT* elements, uint32_t count);
void CT_GetPCEsForDiskPartitions(FSAAPI_CONTEXT* ctx, uint32_t slice, FSA_PARTITION_CACHE_ELEMENT* elements,
                                 uint32_t count);
unsigned long long CT_GetContainerSize(FSAAPI_CONTEXT* ctx, uint32_t number);
void CT_GetPartsOfBrokenMirror(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t* first, uint32_t* second);
// A new array (free with std::free) and its count.
FSA_PARTITION_CACHE_ELEMENT* CT_GetSortedPartitionList(FSAAPI_CONTEXT* ctx, uint32_t* count, int retry);
FSA_STATUS CT_SrvUpdatePartitionList(void* handle, uint32_t* count, FSA_PARTITION_CACHE_ELEMENT** list);
FSA_PARTITION_CACHE_ELEMENT* CT_GetScsiPCE(FSAAPI_CONTEXT* ctx, uint32_t handle);
int CT_IsConflictingPartition(FSAAPI_CONTEXT* ctx, const FSA_PARTITION_CACHE_ELEMENT* element);
int DoPartitionContainerNumbersMatch(const FSA_PARTITION_CACHE_ELEMENT* a, const FSA_PARTITION_CACHE_ELEMENT* b);
uint32_t CT_GetNextFreeContainer(FSAAPI_CONTEXT* ctx, int fromTop, int localOnly);
uint32_t CT_GetNumberOfPartitionsAlreadyOnDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);
uint32_t CT_CheckMaxNumberOfPartitions(FSAAPI_CONTEXT* ctx, uint32_t n);
uint32_t CTConfigedIn(FSAAPI_CONTEXT* ctx, const Partition* partition);
extern "C" FSA_API FSA_STATUS FsaGetSortedPartitionList(void* handle, uint32_t* count,
                                                        FSA_PARTITION_CACHE_ELEMENT** list);

// --- Software metadata sector, PPI table and verify --------------------------
uint32_t CT_ReadSWSector(FSAAPI_CONTEXT* ctx, uint32_t drive, FSAAPI_SW_METADATA* metadata);
uint32_t CT_WriteSWSector(FSAAPI_CONTEXT* ctx, uint32_t drive, const FSAAPI_SW_METADATA* metadata);
uint32_t CT_SetCandidateSpare(FSAAPI_CONTEXT* ctx, uint32_t drive);
uint32_t CT_ClrCandidateSpare(FSAAPI_CONTEXT* ctx, uint32_t drive);
uint32_t CT_GetMissingPPITableEntries(FSAAPI_CONTEXT* ctx, FSA_PPI_ENTRY* entries, uint32_t* count);
uint32_t CT_SortMissingDrives(FSAAPI_CONTEXT* ctx, const FSA_PPI_ENTRY* input, FSA_PPI_ENTRY* output, uint32_t n,
                              uint32_t* count);
int compareAddresses(const void* a, const void* b);
void CT_DebugPrintPPIEntries(const char* title, uint32_t count, const FSA_PPI_ENTRY* entries);
void CT_VerifySetPriority(FSAAPI_CONTEXT* ctx, uint32_t priority);
void CT_VerifySetPriorityDays(FSAAPI_CONTEXT* ctx, uint32_t value);
void CT_VerifyGetPriority(FSAAPI_CONTEXT* ctx, uint32_t* priority);
void CT_VerifyGetPriorityDays(FSAAPI_CONTEXT* ctx, uint32_t* days);
int CtFindVerifyTask(FSAAPI_CONTEXT* ctx, FSA_TASK_INFO* task);
