// The software metadata sector of a drive (the candidate-spare mark), the
// context's copy of the controller's PPI table with the missing-disk list
// derived from it, and the background-verify priority, period and task.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "svc_devices.h"

namespace {

// Bits of supportedOptions2. The first gates reads and writes of the metadata sector, the second
// tells which entry layout the PPI table reply has, and the third tells whether the verify setting
// is kept in days.
const uint32_t kMdOpt2Metadata = 0x8;
const uint32_t kMdOpt2WideEntries = 0x200000;
const uint32_t kMdOpt2Days = 0x4000000;
// A cookie with this value names no drive, and CT_SortMissingDrives drops the entry.
const uint32_t kMdNoDrive = 0xFFFF;

bool MdHasOpt2(FSAAPI_CONTEXT* ctx, uint32_t bit) { return (ctx->generalInfo.supportedOptions2 & bit) != 0; }

// Turns the controller's reply word into a result: 218 is the one value that is returned, and the
// rest are thrown as API statuses, for example 219 as 12 and 350 as 6. The cases have no break, so
// they depend on FsaThrowStatus not coming back.
uint32_t MdSectorStatus(uint32_t status) {
  switch (status) {
    case 218: return 218;
    case 219: FsaThrowStatus(12);
    case 226: FsaThrowStatus(31);
    case 350:
    case 351: FsaThrowStatus(6);
    default: FsaThrowStatus(37);
  }
}

// Pointer and held are cleared together, so MdHeld gives 0 from here until new entries are stored.
// The count and valid fields are left to the caller.
void MdFreeCopyEntries(FSA_PPI_COPY* copy) {
  std::free(copy->entries);
  copy->entries = nullptr;
  copy->held = 0;
}

// How many entries a reader of the copy may walk.
uint32_t MdHeld(const FSA_PPI_COPY* copy) { return copy->entries ? copy->held : 0; }

}  // namespace

FSA_PPI_COPY* CT_PPICopyOf(FSAAPI_CONTEXT* ctx) { return static_cast<FSA_PPI_COPY*>(ctx->ppiTable); }
FSA_MISSING_DISKS* CT_MissingDisksOf(FSAAPI_CONTEXT* ctx) { return static_cast<FSA_MISSING_DISKS*>(ctx->missingDisks); }

// Frees what the engine hangs on a context: the partition cache, the PPI copy and the missing-disk
// list. Each pointer is cleared, so a second call finds nothing to do. No walk may be running,
// because the mutexes that guard the walks are destroyed here.
void CT_FreeEngineState(FSAAPI_CONTEXT* ctx) {
  if (auto* cache = static_cast<FSA_PARTITION_CACHE*>(ctx->partitionCache)) {
    // Unpublished before anything is freed, so CT_MarkCacheStale on another thread finds either a
    // whole cache or null.
    CT_PublishCache(ctx, nullptr);
    std::free(cache->elements);
    // A status thrown while the mutex is destroyed is swallowed, so that the remaining memory is
    // still released.
    try {
      if (cache->mutex) faos_DestroyMutex(cache->mutex);
    } catch (FSA_STATUS) {
    }
    delete cache;
  }
  if (FSA_PPI_COPY* copy = CT_PPICopyOf(ctx)) {
    MdFreeCopyEntries(copy);
    try {
      if (copy->mutex) faos_DestroyMutex(copy->mutex);
    } catch (FSA_STATUS) {
    }
    delete copy;
    ctx->ppiTable = nullptr;
  }
  if (FSA_MISSING_DISKS* list = CT_MissingDisksOf(ctx)) {
    std::free(list->entries);
    delete list;
    ctx->missingDisks = nullptr;
  }
}

// --- Software metadata sector ----------------------------------------------------

uint32_t CT_ReadSWSector(FSAAPI_CONTEXT* ctx, uint32_t drive, FSAAPI_SW_METADATA* metadata) {
  if (!MdHasOpt2(ctx, kMdOpt2Metadata)) FsaThrowStatus(FSA_STS_NOT_SUPPORTED);
  // p1 goes out as the drive number and comes back as the controller's status word, which
  // MdSectorStatus judges.
  uint32_t p1 = drive, p2 = sizeof *metadata;
  CT_SendReceiveFIB(ctx, 208, &p1, &p2, nullptr, nullptr, 0, metadata, sizeof *metadata, 1, 2, nullptr);
  UtilPrintDebugFormatted("CT_READ_SW_SECTOR returns %d\n", int(p1));
  return MdSectorStatus(p1);
}

uint32_t CT_WriteSWSector(FSAAPI_CONTEXT* ctx, uint32_t drive, const FSAAPI_SW_METADATA* metadata) {
  // Throws before anything is sent when the controller lacks the option, as the read does.
  if (!MdHasOpt2(ctx, kMdOpt2Metadata)) FsaThrowStatus(FSA_STS_NOT_SUPPORTED);
  uint32_t p1 = drive, p2 = sizeof *metadata;
  CT_SendReceiveFIB(ctx, 209, &p1, &p2, nullptr, metadata, sizeof *metadata, nullptr, 0, 1, 2, nullptr);
  UtilPrintDebugFormatted("CT_WRITE_SW_SECTOR returns %d\n", int(p1));
  return MdSectorStatus(p1);
}

namespace {
// Reads the sector, changes the mark and writes it back, so whatever else the sector holds is
// kept. When the read throws, nothing is written.
uint32_t MdMarkSpare(FSAAPI_CONTEXT* ctx, uint32_t drive, bool on) {
  FSAAPI_SW_METADATA md;
  std::memset(&md, 0, sizeof md);
  CT_ReadSWSector(ctx, drive, &md);
  // A sector without a valid signature holds nothing to keep, so it is initialised before the mark
  // is set or cleared.
  if (!md.IsValidSignature()) md.Init();
  if (on)
    md.SetCandidateSpare();
  else
    md.ClrCandidateSpare();
  return CT_WriteSWSector(ctx, drive, &md);
}
}  // namespace

uint32_t CT_SetCandidateSpare(FSAAPI_CONTEXT* ctx, uint32_t drive) { return MdMarkSpare(ctx, drive, true); }
uint32_t CT_ClrCandidateSpare(FSAAPI_CONTEXT* ctx, uint32_t drive) { return MdMarkSpare(ctx, drive, false); }

// Asks without throwing a status: an unsupported controller, a failed read and a sector without a
// valid signature all give 0, the same as a drive that is not marked.
uint32_t CT_IsCandidateSpare(FSAAPI_CONTEXT* ctx, uint32_t drive) {
  if (!MdHasOpt2(ctx, kMdOpt2Metadata)) return 0;
  FSAAPI_SW_METADATA md;
  std::memset(&md, 0, sizeof md);
  try {
    CT_ReadSWSector(ctx, drive, &md);
  } catch (FSA_STATUS) {
    return 0;
  }
  return md.IsValidSignature() ? md.IsCandidateSpare() : 0;
}

// --- PPI table ---------------------------------------------------------------------

void CT_GetPPITableHeaders(FSAAPI_CONTEXT* ctx, FSA_PPI_TABLE_HDRS* headers) {
  FSA_PPI_TABLE_HDRS got;
  std::memset(&got, 0, sizeof got);
  uint32_t p1 = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 194, &p1, nullptr, nullptr, nullptr, 0, &got, sizeof got, 0, 2, nullptr);
  // The reply is copied out only when both the call and the controller's word 218 report success.
  // Otherwise the caller's headers stay untouched, which is why callers clear them first.
  if (s == FSA_STS_SUCCESS && p1 == 218) *headers = got;
}

// Refreshes the context's copy of the PPI table, making the copy on first use. The adapter mutex
// is taken first and the copy's mutex second; other code that needs both must keep that order.
FSA_STATUS CT_GetPPITable(FSAAPI_CONTEXT* ctx) {
  if (ctx->accessMode != FSA_AAC_CLUSTER_MANAGER && ctx->accessMode != FSA_AAC_LL_CLUSTER_MANAGER &&
      ctx->adapterListCount > 1 && ctx->partnerOnline)
    return FSA_STS_PARTNER_ONLINE;
  try {
    FINISH_OPEN finish(ctx);
    CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
    FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
    if (!copy) {
      copy = new (std::nothrow) FSA_PPI_COPY;
      if (!copy) return FSA_STS_OUT_OF_MEMORY;
      copy->mutex = faos_CreateMutex(nullptr);
      // The release hook is set before the copy is attached, so an attached copy has a way to be
      // freed.
      g_FsaEngineRelease = CT_FreeEngineState;
      ctx->ppiTable = copy;
    }
    FAUX_AUTORELEASE_MUTEX copyHold(copy->mutex);
    FSA_PPI_TABLE_HDRS headers;
    std::memset(&headers, 0, sizeof headers);
    CT_GetPPITableHeaders(ctx, &headers);
    copy->headers = headers;
    const uint32_t count = headers.words[4];
    copy->count = count;
    const bool wide = MdHasOpt2(ctx, kMdOpt2WideEntries);
    const size_t entrySize = wide ? sizeof(FSA_PPI_ENTRY) : sizeof(FSA_PPI_ENTRY_SHORT);
    // Starts as a failure value: a table of zero entries sends no subcommand 195, and the status
    // test further down then returns FSA_STS_GENERAL_FAILURE.
    uint32_t status = 219;
    uint8_t* reply = nullptr;
    // Holds a reference to the pointer, not its value, so it frees the buffer assigned later, on
    // each way out of the block. Freeing null is harmless.
    struct ReplyFree {
      uint8_t*& p;
      ~ReplyFree() { std::free(p); }
    } replyFree{reply};
    if (count != 0) {
      // The byte count is passed on as a uint32_t, so a product beyond 32 bits would be cut short
      // and the reply room misstated.
      if (size_t(count) * entrySize > 0xFFFFFFFFu) return FSA_STS_OUT_OF_MEMORY;
      reply = static_cast<uint8_t*>(std::calloc(count, entrySize));
      if (!reply) return FSA_STS_OUT_OF_MEMORY;
      CT_SendReceiveFIB(ctx, 195, &status, nullptr, nullptr, nullptr, 0, reply, uint32_t(count * entrySize), 1, 2,
                        nullptr);
    }
    if (status != 218) return FSA_STS_GENERAL_FAILURE;
    // The old entries are dropped only now that the new reply is known to be good; the earlier
    // failures leave them in place.
    MdFreeCopyEntries(copy);
    auto* entries = static_cast<FSA_PPI_ENTRY*>(std::calloc(count, sizeof(FSA_PPI_ENTRY)));
    if (!entries) {
      // No reader may walk a count the copy holds no entries for.
      copy->count = 0;
      copy->valid = 0;
      return FSA_STS_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (wide) {
        std::memcpy(&entries[i], reply + size_t(i) * entrySize, sizeof(FSA_PPI_ENTRY));
      } else {
        // The short layout is widened field by field. What it has no value for stays zero from the
        // calloc.
        FSA_PPI_ENTRY_SHORT e;
        std::memcpy(&e, reply + size_t(i) * entrySize, sizeof e);
        entries[i].word0 = e.word0;
        entries[i].uid = e.uid;
        entries[i].cookie = e.cookie;
        entries[i].span = e.span;
        entries[i].flags = e.flags;
      }
    }
    copy->entries = entries;
    // MdHeld bounds the readers by held, so held must match the room just allocated.
    copy->held = count;
    copy->valid = 1;
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS s) {
    return s;
  }
}

// Copies out the entries whose flag 0x80 is set, in table order. The caller's array needs room for
// MdHeld entries, since each of them may carry the flag. Without a copy the count is 0.
uint32_t CT_GetMissingPPITableEntries(FSAAPI_CONTEXT* ctx, FSA_PPI_ENTRY* entries, uint32_t* count) {
  uint32_t n = 0;
  if (FSA_PPI_COPY* copy = CT_PPICopyOf(ctx))
    for (uint32_t i = 0; i < MdHeld(copy); ++i)
      if (copy->entries[i].flags & 0x80) entries[n++] = copy->entries[i];
  *count = n;
  return n;
}

void CT_DebugPrintPPIEntries(const char*, uint32_t, const FSA_PPI_ENTRY*) {}

int compareAddresses(const void* a, const void* b) {
  // Gives ascending cookies: 5 against 9 yields -4, so 5 comes first. The order holds while two
  // cookies differ by less than 2^31.
  return int32_t(static_cast<const FSA_PPI_ENTRY*>(a)->cookie - static_cast<const FSA_PPI_ENTRY*>(b)->cookie);
}

// Keeps the entries whose drive does not answer. Entries without a drive, repeats and drives that
// still give device information are dropped, and the rest are sorted by cookie. The output needs
// room for n entries.
uint32_t CT_SortMissingDrives(FSAAPI_CONTEXT* ctx, const FSA_PPI_ENTRY* input, FSA_PPI_ENTRY* output, uint32_t n,
                              uint32_t* count) {
  uint32_t kept = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t cookie = input[j].cookie;
    if (cookie == kMdNoDrive) continue;
    bool repeated = false;
    // Compares with each earlier input, including those already dropped, so a drive is asked just
    // once even when it answered.
    for (uint32_t k = 0; k < j && !repeated; ++k) repeated = input[k].cookie == cookie;
    if (repeated) continue;
    FSA_STORAGE_DEVICE device;
    std::memset(&device, 0, sizeof device);
    device.scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, int32_t(cookie)));
    device.scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, int32_t(cookie)));
    device.scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, int32_t(cookie)));
    device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
    uint8_t info[384] = {};
    FSA_STATUS s = SvcEngineDeviceInfo(ctx, &device, info);
    UtilPrintDebugFormatted("CT_GetMissingDiskList, FsaGetStorageDeviceInfo returns %d for device %hhd:%hhd:%hhd\n",
                            int(s), device.scsi.bus, device.scsi.target, device.scsi.lun);
    // Success means the drive is present after all, so it does not belong in the list.
    if (s == FSA_STS_SUCCESS) continue;
    output[kept++] = input[j];
  }
  std::qsort(output, kept, sizeof(FSA_PPI_ENTRY), compareAddresses);
  *count = kept;
  return kept;
}

// Rebuilds the context's list of missing disks from the PPI copy: flagged entries are collected,
// reduced by their span and kind, and then passed through CT_SortMissingDrives. An empty list is a
// success. After a failure from the collecting step on, the list is left empty.
FSA_STATUS CT_GetMissingDiskList(FSAAPI_CONTEXT* ctx) {
  FSA_MISSING_DISKS* list = CT_MissingDisksOf(ctx);
  if (!list) {
    list = new (std::nothrow) FSA_MISSING_DISKS;
    if (!list) return FSA_STS_OUT_OF_MEMORY;
    g_FsaEngineRelease = CT_FreeEngineState;
    ctx->missingDisks = list;
  }
  FSA_PPI_TABLE_HDRS headers;
  std::memset(&headers, 0, sizeof headers);
  CT_GetPPITableHeaders(ctx, &headers);
  FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
  UtilPrintDebugFormatted("Current PPI Age: %u, in memory: %u\n", headers.words[1], copy ? copy->headers.words[1] : 0);
  // The table is read again only when there is no copy or word 1 of the headers, the age, has
  // changed. The result is not looked at: if the read fails, the work goes on with whatever copy
  // there is.
  if (!copy || headers.words[1] != copy->headers.words[1]) CT_GetPPITable(ctx);
  // Fetched again because CT_GetPPITable may just have made the copy.
  copy = CT_PPICopyOf(ctx);
  std::free(list->entries);
  list->entries = nullptr;
  list->count = 0;
  if (!copy || MdHeld(copy) == 0) return FSA_STS_SUCCESS;

  FSA_STATUS result = FSA_STS_SUCCESS;
  auto* missing = static_cast<FSA_PPI_ENTRY*>(std::calloc(MdHeld(copy), sizeof(FSA_PPI_ENTRY)));
  FSA_PPI_ENTRY* work = nullptr;
  uint32_t m = 0;
  if (!missing) return FSA_STS_OUT_OF_MEMORY;
  CT_GetMissingPPITableEntries(ctx, missing, &m);
  CT_DebugPrintPPIEntries("CT_GetMissingDiskList: Initial Missing Drive list, before sorting & removing duplicates", m,
                          missing);
  if (m != 0) {
    list->entries = static_cast<FSA_PPI_ENTRY*>(std::calloc(m, sizeof(FSA_PPI_ENTRY)));
    work = static_cast<FSA_PPI_ENTRY*>(std::calloc(m, sizeof(FSA_PPI_ENTRY)));
    if (!list->entries || !work) result = FSA_STS_OUT_OF_MEMORY;
  }
  if (result == FSA_STS_SUCCESS && m != 0) {
    uint32_t kept = 0;
    // An entry of kind 1 or 3 with a span is kept and the walk moves on by one; any other entry is
    // passed over together with its span. With six entries, kind 2 and span 4 at index 0 moves p
    // to 4, and kind 1 at index 4 is kept and moves p to 5. A span of 0 counts as 1, so the walk
    // goes on.
    for (uint32_t p = 0; p < m;) {
      const FSA_PPI_ENTRY& e = missing[p];
      const uint32_t kind = e.flags & 0x0F;
      if (e.span != 0 && (kind == 1 || kind == 3)) {
        work[kept++] = e;
        p += 1;
      } else {
        p += e.span ? e.span : 1;
      }
    }
    CT_SortMissingDrives(ctx, work, list->entries, kept, &list->count);
    if (list->count != 0 && list->count < m) {
      // A failed realloc leaves the old block valid, and the clean-up below frees it.
      auto* shrunk = static_cast<FSA_PPI_ENTRY*>(std::realloc(list->entries, list->count * sizeof(FSA_PPI_ENTRY)));
      if (shrunk)
        list->entries = shrunk;
      else
        result = FSA_STS_OUT_OF_MEMORY;
    }
    CT_DebugPrintPPIEntries("CT_GetMissingDiskList: Final Sorted Missing Drive list", list->count, list->entries);
  }
  if (result != FSA_STS_SUCCESS || list->count == 0) {
    std::free(list->entries);
    list->entries = nullptr;
    list->count = 0;
  }
  std::free(missing);
  std::free(work);
  return result;
}

// --- Background verify ---------------------------------------------------------------

namespace {

// Sends a priority or a number of days with subcommand 205. A refused packet (37) passes as done,
// so callers do not learn that the setting was not taken; other failures throw 6.
void MdSendVerifySetting(FSAAPI_CONTEXT* ctx, uint32_t value) {
  uint32_t p1 = value;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 205, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  if (s == FSA_STATUS(37)) return;  // the controller refused the packet
  if (s != FSA_STS_SUCCESS || p1 != 0) FsaThrowStatus(6);
}

// The value of subcommand 206; false when the controller refused the packet.
bool MdReadVerifySetting(FSAAPI_CONTEXT* ctx, uint32_t* value) {
  // For this subcommand p1 brings back the status, which must be 152, and p2 the setting itself.
  uint32_t p1 = 0, p2 = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 206, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  if (s == FSA_STATUS(37)) return false;
  if (s != FSA_STS_SUCCESS || p1 != 152) FsaThrowStatus(520);
  *value = p2;
  return true;
}

// Indexed by priority: 1 stands for 30 days, 2 for 20 and 3 for 10. Slot 0 just fills the place,
// as the callers test for 1 to 3 first.
const uint32_t kMdDaysOfPriority[4] = {0, 30, 20, 10};

}  // namespace

void CT_VerifySetPriority(FSAAPI_CONTEXT* ctx, uint32_t priority) {
  if (priority < 1 || priority > 3) FsaThrowStatus(6);
  MdSendVerifySetting(ctx, priority);
}

// Takes a priority or a period. With the days option 2 is sent as 20 and 45 as 45, while 5 and 400
// throw 6. Without it 2 is sent as 2 and 45 throws.
void CT_VerifySetPriorityDays(FSAAPI_CONTEXT* ctx, uint32_t value) {
  const bool days = MdHasOpt2(ctx, kMdOpt2Days);
  uint32_t send;
  if (value >= 1 && value <= 3)
    send = days ? kMdDaysOfPriority[value] : value;
  else if (days && value >= 10 && value <= 365)
    send = value;
  else
    FsaThrowStatus(6);
  MdSendVerifySetting(ctx, send);
}

void CT_VerifyGetPriority(FSAAPI_CONTEXT* ctx, uint32_t* priority) {
  *priority = 0;
  uint32_t v = 0;
  if (!MdReadVerifySetting(ctx, &v)) return;
  // A setting outside 1 to 3, such as a period of 20 days, is reported as 0.
  if (v >= 1 && v <= 3) *priority = v;
}

// The counterpart of CT_VerifySetPriorityDays: with the days option a stored 2 reads as 20 and a
// stored 45 as 45; without it 2 reads as 2 and 45 as 0. A refused packet gives 0.
void CT_VerifyGetPriorityDays(FSAAPI_CONTEXT* ctx, uint32_t* days) {
  *days = 0;
  uint32_t v = 0;
  if (!MdReadVerifySetting(ctx, &v)) return;
  const bool inDays = MdHasOpt2(ctx, kMdOpt2Days);
  if (v >= 1 && v <= 3)
    *days = inDays ? kMdDaysOfPriority[v] : v;
  else
    *days = inDays ? v : 0;
}

int CtFindVerifyTask(FSAAPI_CONTEXT* ctx, FSA_TASK_INFO* task) {
  std::memset(task, 0, 36);
  if (!CT_VerifyTaskOn(ctx)) return 0;
  auto* list = static_cast<FSA_TASK_DESCRIPTOR*>(std::calloc(29, sizeof(FSA_TASK_DESCRIPTOR)));
  auto* info = static_cast<FSA_TASK_INFO*>(std::calloc(1, sizeof(FSA_TASK_INFO)));
  if (!list || !info) {
    std::free(list);
    std::free(info);
    FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  }
  bool found = false;
  for (int pass = 0; pass < 5; ++pass) {
    // The list has room for 29 descriptors, so the walk is held to that number whatever count
    // comes back.
    uint32_t n = std::min<uint32_t>(AIF_GetTaskListForAll(ctx, list), 29);
    for (uint32_t i = 0; i < n; ++i) {
      std::memset(info, 0, sizeof *info);
      // A task whose details cannot be read, for instance because it has ended since it was
      // listed, is passed over.
      if (AIF_GetTaskDetails(ctx, list[i].taskId, info) != FSA_STS_SUCCESS) continue;
      // Looks for task type 19 in state 0 or 1; other tasks are ignored.
      if (info->descriptor.taskType != 19 || info->state > 1) continue;
      std::memcpy(task, info, sizeof *info);
      found = true;
      break;
    }
    faos_Sleep(200);
  }
  std::free(list);
  std::free(info);
  return found ? 1 : 0;
}
