// Controller tasks: the AIF requests of FIB 700 that list, read, suspend,
// resume and abort tasks, drive host jobs and send events to every client;
// the descriptors made from job records; and the progress callbacks with the
// wait for a task's end.
#include <semaphore.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fsa/aif.h"
#include "fsa/ct.h"
#include "fsa/diskset.h"
#include "hwio/hwio.h"

namespace {

// The most 16-byte job descriptions a reply can hold: 40 + 29 * 16 = 504, which stays within a
// 512-byte FIB. Callers size their arrays by it.
const uint32_t kTaskMaxList = 29;
const uint32_t kTaskRequestBytes = 68;
// The 32-byte header is followed by two reply words, and the entries start after them.
const size_t kTaskEntries = 40;  // FIB offset of a reply's entries

// Counts in payload words, so word 0 sits at FIB offset 32. In the replies read here word 1 holds
// the answer code.
uint32_t TaskReplyWord(const _FIB* fib, unsigned n) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(fib) + 32 + 4 * n, 4);
  return w;
}

// One AIF request: the request word and up to 16 words after it.
_FIB TaskRequest(FSAAPI_CONTEXT* ctx, uint32_t request, std::initializer_list<uint32_t> words,
                 const void* extra = nullptr, size_t extraBytes = 0) {
  // The payload is always 17 words long and zero where the caller gives nothing, which makes the
  // 68 bytes sent.
  uint32_t payload[17] = {};
  payload[0] = request;
  size_t i = 1;
  for (uint32_t w : words) payload[i++] = w;
  // Extra bytes go directly behind the words. With one word after the request they start at byte
  // 8, so 60 bytes fill the payload exactly, and anything longer would run past the array.
  if (extra && extraBytes) std::memcpy(reinterpret_cast<uint8_t*>(payload) + 4 * i, extra, extraBytes);
  _FIB reply;
  // The throw flag is set because reply is filled on success alone; a failed send has to leave by
  // exception and not return it unfilled.
  AIF_SendFIB(ctx, payload, kTaskRequestBytes, &reply, 1);
  return reply;
}

// The gaps at 104 and 109 match AifTaskTypeOfJob, which has no case for them. A job type added
// there needs a look here too.
bool IsContainerJob(uint32_t code) {
  return (code >= 101 && code <= 117 && code != 104 && code != 109) || (code >= 300 && code <= 303);
}

bool TaskTypeHasContainer(uint32_t type) {
  return (type >= 3 && type <= 5) || (type >= 7 && type <= 9) || (type >= 14 && type <= 18) ||
         (type >= 20 && type <= 27);
}

// Differs from TaskTypeHasContainer by leaving out types 20 and 25. For those, TaskDoCallback does
// not ask whether the container exists on the producing adapter.
bool TaskTypeHasLocalContainer(uint32_t type) {
  return (type >= 3 && type <= 5) || (type >= 7 && type <= 9) || (type >= 14 && type <= 18) ||
         (type >= 21 && type <= 24) || type == 26 || type == 27;
}

// Completes a descriptor already filled by CB_JobDescToTaskDesc: it adds the serial numbers, then
// looks up the container again by the internal id stored in the descriptor itself.
void FillinTaskDescriptor(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* d) {
  d->serialNumber = ctx->generalInfo.serialNumber;
  if (AifIsScsiTask(d->taskType)) d->device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  if (TaskTypeHasContainer(d->taskType)) CT_GetStandardID(ctx, &d->container, d->container.internalId);
}

}  // namespace

// Asks the controller for one task. Status 100 stands for answer 4 and 111 for answer 5, which
// TaskWaitForTaskFinish takes as the task having ended. Info may be null when just the status
// matters.
FSA_STATUS AIF_GetTaskDetails(FSAAPI_CONTEXT* ctx, uint32_t taskId, FSA_TASK_INFO* info) {
  _FIB reply = TaskRequest(ctx, 103, {taskId});
  uint32_t w1 = TaskReplyWord(&reply, 1);
  if (w1 == 4) return FSA_STATUS(100);
  if (w1 == 5) return FSA_STATUS(111);
  AifJobProgressReport rep;
  std::memcpy(&rep, reinterpret_cast<const uint8_t*>(&reply) + kTaskEntries, sizeof rep);
  if (info) CB_JobPRToTaskInfo(ctx, nullptr, &rep, info);
  return FSA_STS_SUCCESS;
}

namespace {

// The tasks of a device, a container or the adapter (both null).
uint32_t TaskList(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, const tag_FSA_CONTAINER* container,
                  FSA_TASK_DESCRIPTOR* out) {
  if (device)
    return AIF_GetTaskListForScsi(
        ctx, uint32_t(FsaApiGetDevtFromBLT(ctx, device->scsi.bus, device->scsi.target, device->scsi.lun)), out);
  if (container) return AIF_GetTaskListForContainer(ctx, container->internalId, out);
  return AIF_GetTaskListForAll(ctx, out);
}

// The handle of the clustered adapter that owns the object, or null.
void* ClusteredAdapterForTask(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                              const tag_FSA_CONTAINER* container) {
  // A device is looked up whenever one is given, a container only if the adapter has a partner.
  // This adapter's own handle is turned into null, so callers can take any non-null result as a
  // reason to forward and cannot call themselves endlessly.
  void* h = nullptr;
  if (device) h = FindAdapterHandleWithSerialNumber(ctx, device->scsi.adapterSerialNumber);
  if (container && ctx->partnerHandle) h = FindAdapterHandleWithSerialNumber(ctx, container->adapterSerialNumber);
  return h == ctx->handle ? nullptr : h;
}

// Folds a reply into one code: 1 is success, 3 is answer 4, 4 means the first reply word is not
// zero, and 5 covers any other answer. An update can also return 2, when it succeeded and the
// third word is nonzero.
uint32_t JobReply(const _FIB& reply, bool update) {
  if (TaskReplyWord(&reply, 0) != 0) return 4;
  if (TaskReplyWord(&reply, 1) == 4) return 3;
  if (TaskReplyWord(&reply, 1) != 1) return 5;
  return update && TaskReplyWord(&reply, 2) ? 2 : 1;
}

sem_t* TaskSema(CTaskCallbackManager* m) { return static_cast<CSemaHandle*>(m->semaphore)->getSema(); }

}  // namespace

// --- Records -------------------------------------------------------------------

uint32_t AifTaskTypeOfJob(uint32_t code) {
  switch (code) {
    case 2: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 12;
    case 7: return 28;
    case 101: return 3;
    case 102: return 4;
    case 103: return 5;
    case 105: return 7;
    case 106: return 8;
    case 107: return 9;
    case 108: return 14;
    case 110: return 17;
    case 111: return 20;
    case 112: return 22;
    case 113: return 23;
    case 114: return 24;
    case 115: return 25;
    case 116: return 26;
    case 117: return 27;
    case 300: return 15;
    case 301: return 16;
    case 302: return 18;
    case 303: return 21;
    case 400: return 19;
  }
  // Unknown codes share type 20 with code 111. Whoever needs to tell them apart must test the job
  // code, as CB_JobDescToTaskDesc does with IsContainerJob.
  return 20;
}

bool AifIsScsiTask(uint32_t type) { return type == 0 || type == 1 || type == 2 || type == 12 || type == 28; }

void CB_JobDescToTaskDesc(FSAAPI_CONTEXT* ctx, const AifJobDesc* job, FSA_TASK_DESCRIPTOR* d) {
  // Clearing comes first, and the container id is then set to all ones, so a task without a
  // container cannot be mistaken for one on container 0.
  std::memset(d, 0, sizeof *d);
  d->taskId = job->jobId;
  d->taskType = AifTaskTypeOfJob(job->code);
  d->device.kind = 1;
  d->container.internalId = 0xFFFFFFFFu;
  if (AifIsScsiTask(d->taskType))
    AifStandardDevice(ctx, job->object, &d->device);
  else if (IsContainerJob(job->code))
    CT_GetStandardID(ctx, &d->container, job->object);
  else if (job->code != 400)
    UtilPrintDebugFormatted("Unrecognized AIF job description code. Code = %d\n", job->code);
}

void CB_JobPRToTaskInfo(FSAAPI_CONTEXT* ctx, FSAAPI_CONTEXT* producing, const AifJobProgressReport* r,
                        FSA_TASK_INFO* info) {
  // The job belongs to the adapter that produced the report, so its ids and serial number are
  // resolved there. A null producing context means the report came from ctx itself.
  FSAAPI_CONTEXT* owner = producing ? producing : ctx;
  std::memset(info, 0, sizeof *info);
  CB_JobDescToTaskDesc(owner, &r->desc, &info->descriptor);
  // Progress is in thousandths, so tick 3 of 8 gives 375. The product is formed in 64 bits because
  // ticks above about 4.29 million would overflow 32, and a zero final tick gives 0 instead of a
  // division by zero.
  info->progress = r->finalTick ? uint32_t(uint64_t(r->currentTick) * 1000u / r->finalTick) : 0;
  // States 0 (running) and 1 (suspended) are the live ones. The waiting and callback code takes
  // all others as the end of the task, the 5 for an unknown status included.
  switch (r->status) {
    case 102: info->state = 0; break;
    case 101: info->state = 1; break;
    case 1:
    case 2:
      info->state = 2;
      // A finished job reads as complete even if its last tick stopped short of the final one.
      info->progress = 1000;
      break;
    case 4: info->state = 3; break;
    case 3: info->state = 4; break;
    case 5: info->state = 6; break;
    default:
      info->state = 5;
      UtilPrintDebugFormatted("Unrecognized AIF job status code.  Code = %d\n", r->status);
      break;
  }
  info->word1 = r->data1;
  info->word2 = r->data2;
  info->serialNumber = owner->generalInfo.serialNumber;
}

FSA_STATUS AIF_SendFIB(FSAAPI_CONTEXT* ctx, const uint32_t* payload, uint32_t length, _FIB* reply, int throwFlag) {
  _FIB fib;
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = aacabi::kCmdAifRequest;
  fib.Header.StructType = 1;
  fib.Header.Size = uint16_t(length);
  // The copy is cut to the FIB's data area, but the header size set above keeps the full length,
  // so callers should stay within the area.
  std::memcpy(fib.data, payload, length < sizeof fib.data ? length : sizeof fib.data);
  FSA_STATUS s = FsaInternalSendReceiveFib(ctx, &fib, throwFlag, 512);
  // The send leaves the reply in fib. On failure the caller's reply is not written and must not be
  // read.
  if (s == FSA_STS_SUCCESS && reply) *reply = fib;
  return s;
}

uint32_t AIF_TranslateJDResponseFIB(FSAAPI_CONTEXT* ctx, const _FIB* reply, FSA_TASK_DESCRIPTOR* out, uint32_t room) {
  // The header size covers 40 bytes of header and reply words plus 16 per entry: 72 gives two
  // entries. Smaller sizes give none, which also keeps the unsigned subtraction from wrapping.
  uint32_t size = reply->Header.Size;
  uint32_t n = size < 40 ? 0 : (size - 40) / 16;
  if (n > kTaskMaxList) n = kTaskMaxList;
  // Writing stops at room and is skipped for a null out, yet the full count is returned, so a
  // caller can learn the number of tasks without a buffer.
  for (uint32_t i = 0; i < n && i < room && out; ++i) {
    AifJobDesc job;
    std::memcpy(&job, reinterpret_cast<const uint8_t*>(reply) + kTaskEntries + 16 * i, sizeof job);
    CB_JobDescToTaskDesc(ctx, &job, &out[i]);
  }
  return n;
}

uint32_t AIF_TranslatePRResponseFIB(FSAAPI_CONTEXT* ctx, const _FIB* reply, FSA_TASK_DESCRIPTOR* out, uint32_t room) {
  uint32_t n = AifJobEntries(reply);
  // These replies carry 36-byte progress reports instead of 16-byte descriptions. Only the
  // description inside each report is used.
  for (uint32_t i = 0; i < n && i < room && out; ++i) {
    AifJobProgressReport rep;
    std::memcpy(&rep, reinterpret_cast<const uint8_t*>(reply) + kTaskEntries + 36 * i, sizeof rep);
    CB_JobDescToTaskDesc(ctx, &rep.desc, &out[i]);
  }
  return n;
}

uint32_t AIF_GetTaskListForAll(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* out) {
  _FIB reply = TaskRequest(ctx, 100, {});
  return AIF_TranslateJDResponseFIB(ctx, &reply, out, kTaskMaxList);
}

uint32_t AIF_GetTaskListForContainer(FSAAPI_CONTEXT* ctx, uint32_t container, FSA_TASK_DESCRIPTOR* out) {
  // Requests 101 and 102 are answered with progress reports, unlike the description list of
  // request 100, so they need the other translator. Swapping the two would read entries at the
  // wrong stride.
  _FIB reply = TaskRequest(ctx, 101, {container});
  return AIF_TranslatePRResponseFIB(ctx, &reply, out, kTaskMaxList);
}

uint32_t AIF_GetTaskListForScsi(FSAAPI_CONTEXT* ctx, uint32_t deviceHandle, FSA_TASK_DESCRIPTOR* out) {
  _FIB reply = TaskRequest(ctx, 102, {deviceHandle});
  return AIF_TranslatePRResponseFIB(ctx, &reply, out, kTaskMaxList);
}

// Only 60 bytes of the details fit the 68-byte request.
void AIF_SendEventToAllClients(FSAAPI_CONTEXT* ctx, uint32_t type, const FSA_EVENT_DETAILS* details) {
  TaskRequest(ctx, 107, {type}, details ? details->bytes : nullptr, details ? 60 : 0);
}

// --- Callbacks -------------------------------------------------------------------

void TaskAddCallback(CTaskCallbackManager* m, const FSA_TASK_CALLBACK_ENTRY& entry) {
  m->StartAccess();
  // Count is the number of entries in use and count2 the number allocated. Growth is by five, so
  // the sixth entry moves the array to ten places.
  if (m->count >= m->count2) {
    uint32_t capacity = m->count2 + 5;
    void* grown = std::realloc(m->entries, capacity * sizeof(FSA_TASK_CALLBACK_ENTRY));
    // A failed realloc leaves the old array valid, so entries is untouched. Access must be given
    // up before the throw, or later callers would wait for it.
    if (!grown) {
      m->FinishAccess();
      FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
    }
    m->entries = static_cast<FSA_TASK_CALLBACK_ENTRY*>(grown);
    m->count2 = capacity;
  }
  m->entries[m->count++] = entry;
  m->FinishAccess();
}

void TaskRemoveCallback(CTaskCallbackManager* m, uint32_t taskId) {
  m->StartAccess();
  if (taskId == 0) {
    m->count = 0;
  } else {
    // The last entry is moved into the gap, so the index stays put and the moved entry is tested
    // as well. This drops every entry of the task and does not keep the order.
    for (uint32_t i = 0; i < m->count;) {
      if (m->entries[i].taskId == taskId)
        m->entries[i] = m->entries[--m->count];
      else
        ++i;
    }
  }
  // An empty list gives its memory back. Count2 must drop to 0 with it, so that the next add
  // allocates from the null pointer again.
  if (m->count == 0) {
    std::free(m->entries);
    m->entries = nullptr;
    m->count2 = 0;
  }
  m->FinishAccess();
}

// Delivers a task's progress to the callbacks registered on the receiving adapter, from a raw
// report or a ready task record. Returns 1 if a callback ran and 0 if none did or the event was
// dropped.
int TaskDoCallback(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const AifJobProgressReport* report,
                   const FSA_TASK_INFO* given) {
  FSA_TASK_INFO info;
  if (report)
    CB_JobPRToTaskInfo(receiving, producing, report, &info);
  else if (given)
    info = *given;
  else
    return 0;
  // An event from another adapter has to be put in the receiver's terms first. A disk that cannot
  // be mapped, or a container that is not local to the producer, ends the delivery before the
  // semaphore or any callback is reached.
  if (producing) {
    if (AifIsScsiTask(info.descriptor.taskType)) {
      FSA_STORAGE_DEVICE mapped;
      if (FsaMapToLocalPerspective(receiving->handle, &info.descriptor.device, &mapped) != FSA_STS_SUCCESS) return 0;
      info.descriptor.device = mapped;
    } else if (TaskTypeHasLocalContainer(info.descriptor.taskType) &&
               !CT_DoesCtrExistLocally(producing, info.descriptor.container.internalId)) {
      return 0;
    }
  }
  CTaskCallbackManager* m = &receiving->taskCallbacks;
  bool ended = info.state != 0 && info.state != 1;
  int result = 0;
  m->StartAccess();
  // Wakes TaskWaitForTaskFinish. It stands before the loop because the loop can return early, and
  // inside the access section because waitedTaskId is set there.
  if (ended && info.descriptor.taskId == m->waitedTaskId) faos_SetSemaphore(m->semaphore);
  for (uint32_t i = 0; i < m->count; ++i) {
    // Works on a copy, since the callback may add or remove entries and so move or free the array
    // under a reference.
    FSA_TASK_CALLBACK_ENTRY e = m->entries[i];
    if (e.taskId != 0 && e.taskId != info.descriptor.taskId) continue;
    // 99 tells the callback that its task is over. Entries for all tasks, id 0, get 1 even then,
    // because they stay registered for other tasks.
    uint32_t code = ended && e.taskId != 0 ? 99 : 1;
    // Entries for all tasks see each report. An entry for one task waits for its step: with last
    // 100 and step 50, progress 149 is passed over and 150 is delivered. The end is delivered
    // whatever the progress.
    if (!(e.taskId == 0 || code == 99 || info.progress >= e.last + e.step)) continue;
    {
      FsaApiEntryExit log("callback-from-FsaGetTaskProgress");
      e.callback(code, &info, e.user);
    }
    result = 1;
    // The callback may have changed the array; find the entry again.
    if (i < m->count && m->entries[i].callback == e.callback && m->entries[i].taskId == e.taskId)
      m->entries[i].last = info.progress;
    if (code == 99) {
      // TaskRemoveCallback takes the access itself, so it is released first. The loop cannot go on
      // afterwards, because the removal reorders or frees the array.
      m->FinishAccess();
      TaskRemoveCallback(m, e.taskId);
      return result;
    }
  }
  m->FinishAccess();
  return result;
}

// A post left from an earlier report is drained first; the wait runs in
// one-second slices, each reading the task again, so neither a stale post
// nor a missed one decides the end. The limit is measured on the steady
// clock, whatever the slices took.
bool TaskWaitForTaskFinish(FSAAPI_CONTEXT* ctx, uint32_t taskId, unsigned limitMs) {
  // Returns true when the task has ended or its end was posted, and false when the limit ran out
  // first. Failures other than 111 are thrown.
  CTaskCallbackManager* m = &ctx->taskCallbacks;
  m->StartAccess();
  while (sem_trywait(TaskSema(m)) == 0) {
  }
  // Set in the same access section as the drain, so a post that arrives from here on belongs to
  // this task.
  m->waitedTaskId = taskId;
  m->FinishAccess();
  // Remembers whether the adapter is held on entry. Only then may the loop release it, and it must
  // be held again on return.
  bool held = FsaEntryTakeFlag(ctx) && ctx->inUse;
  // A limit of 0 means no deadline, and the loop then runs until the task ends.
  const int64_t deadline = limitMs ? hwio::steady_ms() + int64_t(limitMs) : 0;
  for (;;) {
    FSA_TASK_INFO info;
    FSA_STATUS s = AIF_GetTaskDetails(ctx, taskId, &info);
    if (s == FSA_STATUS(111)) return true;  // ended since
    if (s != FSA_STS_SUCCESS) throw s;
    if (info.state != 0 && info.state != 1) return true;
    int64_t slice = 1000;
    if (deadline) {
      const int64_t left = deadline - hwio::steady_ms();
      if (left <= 0) return false;
      // The last slice is shortened to the time left, so with 300 ms remaining the wait takes 300
      // and not 1000.
      slice = std::min<int64_t>(slice, left);
    }
    // The adapter is let go while waiting so that other threads can use it, including one that
    // delivers the end of the task. The flag is cleared before the mutex is released and set after
    // it is taken again, so it changes only under the mutex.
    if (held) {
      ctx->inUse = 0;
      faos_ReleaseMutex(ctx->adapterMutex);
    }
    bool posted = true;
    try {
      static_cast<CSemaHandle*>(m->semaphore)->WaitForSemaphore(uint64_t(slice));
    } catch (FSA_STATUS) {
      // The wait reports a timeout by throwing. That is no failure here: the loop goes round and
      // reads the task again.
      posted = false;
    }
    if (held) {
      faos_WaitForAndGetMutex(ctx->adapterMutex);
      ctx->inUse = 1;
    }
    if (posted) return true;
  }
}

// --- Exported ------------------------------------------------------------------

extern "C" FSA_STATUS FsaGetTaskList(void* handle, const FSA_STORAGE_DEVICE* device, const tag_FSA_CONTAINER* container,
                                     FSA_TASK_DESCRIPTOR* buffer, uint32_t* count, uint32_t length) {
  return FsaGuarded("FsaGetTaskList", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    // At most one of the two may be given; with neither, the tasks of the whole adapter are
    // listed.
    if (device && container) return FSA_STS_BAD_PARAMETER;
    if (void* other = ClusteredAdapterForTask(ctx, device, container)) {
      FSA_STORAGE_DEVICE mapped;
      if (device) {
        // The partner knows the disk under a different address, so it is mapped before the call is
        // repeated there. A container is passed on as it is.
        FsaClusterMapToPartner(ctx, device, &mapped);
        device = &mapped;
      }
      return FsaGetTaskList(other, device, container, buffer, count, length);
    }
    FSA_TASK_DESCRIPTOR list[kTaskMaxList];
    uint32_t n = TaskList(ctx, device, container, list);
    // Count receives the full number even when the buffer is too small or null, so a caller can
    // ask for the number first and then come back with enough space.
    if (count) *count = n;
    if (!buffer) return FSA_STS_SUCCESS;
    // Length is in bytes and a partial descriptor is not written. With three tasks and room for
    // two, two are filled and the result is "buffer too small".
    uint32_t copy = length / sizeof(FSA_TASK_DESCRIPTOR);
    if (copy > n) copy = n;
    for (uint32_t i = 0; i < copy; ++i) {
      FillinTaskDescriptor(ctx, &list[i]);
      buffer[i] = list[i];
    }
    return copy < n ? FSA_STS_BUFFER_TOO_SMALL : FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaGetTaskDetails(void* handle, uint32_t taskId, FSA_TASK_INFO* info) {
  return FsaGuarded("FsaGetTaskDetails", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return AIF_GetTaskDetails(ctx, taskId, info); });
}

extern "C" FSA_STATUS FsaGetTaskProgress(void* handle, uint32_t taskId, uint32_t step, FSA_TASK_CALLBACK callback,
                                         uint32_t user) {
  return FsaGuarded("FsaGetTaskProgress", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // A null callback cancels the registration for this task id, and id 0 cancels all of them.
    if (!callback) {
      TaskRemoveCallback(&ctx->taskCallbacks, taskId);
      return FSA_STS_SUCCESS;
    }
    TaskAddCallback(&ctx->taskCallbacks, FSA_TASK_CALLBACK_ENTRY{taskId, callback, step, 0, user});
    // The current progress of the running tasks is delivered at once, so a new callback need not
    // wait for the next report. TaskDoCallback serves the whole list, so callbacks registered
    // earlier can be called here as well.
    FSA_TASK_DESCRIPTOR list[kTaskMaxList];
    uint32_t n = AIF_GetTaskListForAll(ctx, list);
    for (uint32_t i = 0; i < n && i < kTaskMaxList; ++i) {
      _FIB reply = TaskRequest(ctx, 103, {list[i].taskId});
      // A task may end between the listing and this request; it is then passed over.
      if (TaskReplyWord(&reply, 1) == 5 || AifJobEntries(&reply) < 1) continue;
      AifJobProgressReport rep;
      std::memcpy(&rep, reinterpret_cast<const uint8_t*>(&reply) + kTaskEntries, sizeof rep);
      TaskDoCallback(ctx, nullptr, &rep, nullptr);
    }
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaWaitForTaskComplete(void* handle, uint32_t taskId, const tag_FSA_CONTAINER* container,
                                             const FSA_STORAGE_DEVICE* device) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (void* other = ClusteredAdapterForTask(ctx, device, container))
      return FsaWaitForTaskComplete(other, taskId, container, device);
    // There are two forms: a task id alone, or id 0 with exactly one device or container. Other
    // combinations are rejected below.
    if (taskId != 0 && !container && !device) {
      TaskWaitForTaskFinish(ctx, taskId);
      return FSA_STS_SUCCESS;
    }
    if (taskId != 0 || (container && device) || (!container && !device)) return FSA_STS_BAD_PARAMETER;
    // Waits for the first listed task and lists again, since others may remain or have started
    // meanwhile. If the list held a single task, its end finishes the wait without another
    // listing.
    for (;;) {
      FSA_TASK_DESCRIPTOR list[kTaskMaxList];
      // A failing listing ends the wait with its status (thrown).
      uint32_t n = TaskList(ctx, device, container, list);
      if (n == 0) return FSA_STS_SUCCESS;
      TaskWaitForTaskFinish(ctx, list[0].taskId);
      if (n <= 1) return FSA_STS_SUCCESS;
    }
  });
}

extern "C" FSA_STATUS FsaTask(void* handle, uint32_t taskId, uint32_t operation) {
  return FsaGuarded("FsaTask", handle, START_CLUSTER_ACCESS_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    uint32_t request;
    // Operation 0 suspends, 1 resumes and 2 aborts.
    switch (operation) {
      case 0: request = 105; break;
      case 1: request = 106; break;
      case 2: request = 104; break;
      default: return FSA_STATUS(92);
    }
    FSA_TASK_INFO info;
    // The task is read first because its type decides whether the operation is allowed; a refused
    // operation sends no request.
    FSA_STATUS s = AIF_GetTaskDetails(ctx, taskId, &info);
    if (s != FSA_STS_SUCCESS) return s;
    uint32_t type = info.descriptor.taskType;
    if (operation != 2) {
      // Disk tasks can be aborted but not suspended or resumed.
      if (AifIsScsiTask(type)) return FSA_STATUS(155);
      if (type == 15 || type == 16 || type == 21) return FSA_STATUS(367);
    } else {
      if (type == 8 || type == 17) return FSA_STATUS(176);
      // These types are not aborted by request 104. Their job is closed with final status 3
      // instead, which CB_JobPRToTaskInfo turns into state 4.
      if (type == 15 || type == 16 || type == 18 || type == 21)
        return FtaFinishJob(ctx->handle, taskId, 3) == 1 ? FSA_STS_SUCCESS : FSA_STS_GENERAL_FAILURE;
    }
    _FIB reply = TaskRequest(ctx, request, {taskId});
    if (operation != 2) {
      // Gives the task up to ten seconds to leave its old state: running when suspending,
      // suspended when resuming. A task that can no longer be read ends the polling too.
      for (int i = 0; i < 10; ++i) {
        faos_Sleep(1000);
        FSA_TASK_INFO now;
        if (AIF_GetTaskDetails(ctx, taskId, &now) != FSA_STS_SUCCESS) break;
        if (now.state != (operation == 0 ? 0u : 1u)) break;
      }
    }
    // The result comes from the reply to the request. The polling above delays the return but does
    // not change it.
    switch (TaskReplyWord(&reply, 1)) {
      case 1: return FSA_STS_SUCCESS;
      case 4: return FSA_STATUS(100);
      case 5: return FSA_STATUS(111);
      case 6: return FSA_STATUS(112);
      case 7: return FSA_STATUS(113);
    }
    return FSA_STS_GENERAL_FAILURE;
  });
}

extern "C" FSA_STATUS FsaTaskEx(void* handle, uint32_t serial, uint32_t taskId, uint32_t operation) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    void* other = FindAdapterHandleWithSerialNumber(ctx, serial);
    // An unknown serial number, or this adapter's own, runs the operation on the given handle.
    return FsaTask(other && other != ctx->handle ? other : ctx->handle, taskId, operation);
  });
}

extern "C" FSA_STATUS FsaSendAifEvent(void* handle, uint32_t type, const FSA_EVENT_DETAILS* details) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    AIF_SendEventToAllClients(ctx, type, details);
    return FSA_STS_SUCCESS;
  });
}

// Host jobs go through the pass-through send, whose status they do not
// read: a request that was not sent leaves its own words as the reply.
namespace {
_FIB JobRequest(void* handle, std::initializer_list<uint32_t> words) {
  _FIB fib;
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = aacabi::kCmdAifRequest;
  fib.Header.StructType = 1;
  fib.Header.Size = kTaskRequestBytes;
  size_t i = 0;
  // The request number lands in payload word 0, the word in which a reply carries 0 for success.
  // If nothing was sent, that word is still nonzero, and the callers below take it as a failure.
  for (uint32_t w : words) std::memcpy(fib.data + 4 * i++, &w, 4);
  FsaSendReceiveFib(handle, &fib);
  return fib;
}
}  // namespace

extern "C" uint32_t FtaStartJob(void* handle, uint32_t wordA, uint32_t wordB) {
  _FIB reply = JobRequest(handle, {108, 120, 0, wordA, wordB, 0, 1000});
  // Returns the id of the new job, or 0 if it could not be started.
  return TaskReplyWord(&reply, 0) == 0 && TaskReplyWord(&reply, 1) == 1 ? TaskReplyWord(&reply, 2) : 0;
}

extern "C" uint32_t FtaUpdateJob(void* handle, uint32_t jobId, uint32_t value) {
  // Can return 2 besides the usual codes, when the update was accepted and the third reply word is
  // set.
  return JobReply(JobRequest(handle, {109, jobId, value}), true);
}

extern "C" uint32_t FtaFinishJob(void* handle, uint32_t jobId, uint32_t finalStatus) {
  // FsaTask relies on 1 being the sole success code here.
  return JobReply(JobRequest(handle, {110, jobId, finalStatus}), false);
}

extern "C" uint32_t FtaNotifyFormatComplete(void* handle, char) {
  // Sends nothing to the controller; the result shows just whether the handle passes the guard.
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [](FSAAPI_CONTEXT*) { return FSA_STS_SUCCESS; });
}

extern "C" uint32_t FtaNotifyAppFilesysChanged(void* handle, uint32_t container) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    AIF_FileSystemChange(ctx, container);
    return FSA_STS_SUCCESS;
  });
}
