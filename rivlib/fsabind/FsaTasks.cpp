/*
 * Lists, reprioritises and aborts the controller's background tasks. Listing picks a helper by the
 * kind of node the command sits on; the helper fetches raw descriptors, completes them through
 * ftDetails and adds them to a TaskCollection, which is written as XML only on success. Changing
 * the priority and aborting work on the controller node alone: both look the task up through the
 * ordinary handle first and take a write handle only when the checks have passed. Results are 0 or
 * a negative code.
 */
#include "FsaTasks.h"

#include <cstring>
#include <new>
#include <vector>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaBindHelpers.h"
#include "FsaLogicalDrive.h"
#include "fsa/aif.h"
#include "fsa/ct_container.h"
#include "fsa/storage.h"

namespace {

// The container id that stands for no container at all.
const uint32_t kFtNoContainer = 0xFFFFFFFFu;

// Copies the bytes because a byte offset into a record need not be aligned for a uint32_t. The
// caller must keep offset + 4 within the record.
uint32_t ftWord(const void* record, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

tag_FSA_CONTAINER ftContainerAt(const void* record, size_t offset) {
  tag_FSA_CONTAINER c;
  std::memcpy(&c, static_cast<const uint8_t*>(record) + offset, sizeof c);
  return c;
}

// State and progress of one task into the descriptor; a descriptor that
// collects several tasks keeps the least advanced one's progress.
int ftDetails(void* handle, TaskDescriptor& d, ApiParameterWriter& err) {
  FSA_TASK_INFO info{};
  const FSA_STATUS st = FsaGetTaskDetails(handle, d.taskID, &info);
  if (st != FSA_STS_SUCCESS) {
    err.writeApiError("FsaGetTaskDetails(x,x,x)", static_cast<long>(st));
    return -5;
  }
  // Unlike the progress below, the state is overwritten by each task read into the same
  // descriptor.
  d.taskState = fsaTaskState(info.state);
  // Progress comes in tenths of a percent: 455 becomes 45.
  const uint32_t percent = info.progress / 10;
  // A percentage of 0 counts as not yet set, so callers that reuse a descriptor for an unrelated
  // task must reset it. After that the value only falls: 60 followed by 40 leaves 40, and
  // furtherInformation comes from the same task as the percentage.
  if (d.percentComplete == 0 || d.percentComplete > percent) {
    d.percentComplete = percent;
    d.furtherInformation = info.word2;
  }
  return 0;
}

// The tasks on one container or device: the first-descriptor buffer grows
// to the count when it is too small.
FSA_STATUS ftList(void* handle, const FSA_STORAGE_DEVICE* device, const tag_FSA_CONTAINER* container,
                  std::vector<FSA_TASK_DESCRIPTOR>& list, uint32_t& count) {
  list.assign(1, FSA_TASK_DESCRIPTOR{});
  count = 0;
  FSA_STATUS st = FsaGetTaskList(handle, device, container, list.data(), &count, sizeof(FSA_TASK_DESCRIPTOR));
  if (st == FSA_STS_BUFFER_TOO_SMALL && count > 1) {
    list.assign(count, FSA_TASK_DESCRIPTOR{});
    st = FsaGetTaskList(handle, device, container, list.data(), &count,
                        static_cast<uint32_t>(list.size() * sizeof(FSA_TASK_DESCRIPTOR)));
  }
  // The callers index the list up to count, so it must not exceed what the vector holds, even if
  // more tasks are reported than there is room for.
  if (count > list.size()) count = static_cast<uint32_t>(list.size());
  return st;
}

// Every task of the controller (no buffer first, for the count).
FSA_STATUS ftAdapterList(void* handle, std::vector<FSA_TASK_DESCRIPTOR>& list, uint32_t& count) {
  count = 0;
  FSA_STATUS st = FsaGetTaskList(handle, nullptr, nullptr, nullptr, &count, 0);
  if (st != FSA_STS_SUCCESS) return st;
  list.assign(count, FSA_TASK_DESCRIPTOR{});
  if (count == 0) return st;
  st = FsaGetTaskList(handle, nullptr, nullptr, list.data(), &count,
                      static_cast<uint32_t>(list.size() * sizeof(FSA_TASK_DESCRIPTOR)));
  // Tasks may start between the counting call and this one, so the count is bounded here too.
  if (count > list.size()) count = static_cast<uint32_t>(list.size());
  return st;
}

// Common way out for a failed listing: records the status and the count, and returns -5 for the
// caller to pass on.
int ftListFailed(ApiParameterWriter& err, const char* what, FSA_STATUS st, uint32_t count) {
  err.writeApiError(what, static_cast<long>(st));
  err.writeMiscErrors(count, 0);
  return -5;
}

// The record keeps the priority as a delay, the same kind of value that setTaskPriority sends.
EnumPriorityLevel ftDrivePriority(const FsaLogicalDriveC* drive) {
  return getPriorityFromFsaDelay(drive->getRecord()->word(76));
}

FsaLogicalDriveC* ftDriveOf(FsaAdapterC* controller, uint32_t id) {
  for (StorObjectC* c : controller->childList()) {
    // The controller has other kinds of children as well, so the type must be checked before the
    // cast.
    if (std::strcmp(c->typeName(), "FsaLogicalDrive") != 0) continue;
    auto* drive = static_cast<FsaLogicalDriveC*>(c);
    if (drive->logicalDriveID == id) return drive;
  }
  return nullptr;
}

int ftAdapterTasks(FsaAdapterC* controller, TaskCollection& tasks, ApiParameterWriter& err) {
  void* handle = controller->getFsaHandle();
  TaskDescriptor d;
  d.addr.setAdapterID(static_cast<uint32_t>(controller->getControllerID()));
  std::vector<FSA_TASK_DESCRIPTOR> list;
  uint32_t count = 0;
  const FSA_STATUS st = ftAdapterList(handle, list, count);
  if (st != FSA_STS_SUCCESS) return ftListFailed(err, "GetAdapterTasks()...FsaGetTaskList()", st, count);
  // Highest container id that is still treated as a logical drive in the loop below.
  const uint32_t highest = ftWord(&controller->getGeneralInfo(), 628);
  int rc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FSA_TASK_DESCRIPTOR& t = list[i];
    d.taskID = t.taskId;
    d.taskType = fsaTaskType(t.taskType);
    // One descriptor serves all the tasks, so these fields are reset on each pass. Otherwise the
    // progress would be the minimum over unrelated tasks, and a device task could keep the drive
    // id of the one before. The priority of 2 stays unless a logical drive is found for the task.
    d.taskPriority = 2;
    d.percentComplete = 0;
    d.addr.setChannelID(RIV_NOT_SET);
    d.addr.setDeviceID(RIV_NOT_SET);
    d.addr.setLogicalDriveID(RIV_NOT_SET);
    rc = ftDetails(handle, d, err);
    // A larger id, such as the value for no container, means that the task runs on a device, which
    // is then addressed by channel and device id.
    if (t.container.internalId <= highest) {
      d.addr.setLogicalDriveID(t.container.internalId);
      if (FsaLogicalDriveC* drive = ftDriveOf(controller, t.container.internalId))
        d.taskPriority = ftDrivePriority(drive);
    } else {
      d.addr.setChannelID(t.device.scsi.bus);
      d.addr.setDeviceID(fsaDeviceID(t.device));
    }
    // Task types that fsaTaskType does not translate come out as 0 and are left out of the result.
    if (d.taskType != 0) tasks.addTask(d);
  }
  return rc;
}

// The first task on one container of a drive (or on the container it
// is being reconfigured from).
int ftContainerTask(void* handle, const FsaLogicalDriveC* drive, const FsaLogicalDriveInfo* record, TaskDescriptor& d,
                    ApiParameterWriter& err) {
  tag_FSA_CONTAINER container = record->info().container;
  // An id of 63 or less at offset 104 means that there is an original container; its whole
  // reference, not only the id, replaces the record's own.
  if (record->word(104) <= 63) container = ftContainerAt(&record->info(), 104);
  std::vector<FSA_TASK_DESCRIPTOR> list;
  uint32_t count = 0;
  const FSA_STATUS st = ftList(handle, nullptr, &container, list, count);
  if (st != FSA_STS_SUCCESS) return ftListFailed(err, "GetLogicalDriveTask()...FsaGetTaskList()", st, count);
  // Leaves the descriptor untouched, so what an earlier container of the same drive put there
  // survives.
  if (count == 0) return 0;
  d.taskID = list[0].taskId;
  d.taskType = fsaTaskType(list[0].taskType);
  d.taskPriority = ftDrivePriority(drive);
  const int rc = ftDetails(handle, d, err);
  // A scrub that is only reading is reported as a verify.
  if (d.taskType == 4 && (d.furtherInformation & 0x2) != 0) d.taskType = 5;
  return rc;
}

// All containers of the drive write into one descriptor, so a drive yields at most one entry. Its
// id and type come from the last container that had a task, while the progress follows the rule in
// ftDetails.
int ftLogicalDriveTasks(FsaLogicalDriveC* drive, TaskCollection& tasks, ApiParameterWriter& err) {
  FsaAdapterC* controller = drive != nullptr ? drive->getController() : nullptr;
  if (controller == nullptr) return -2;
  void* handle = controller->getFsaHandle();
  TaskDescriptor d;
  d.addr.setAdapterID(static_cast<uint32_t>(controller->getControllerID()));
  d.addr.setLogicalDriveID(static_cast<uint32_t>(drive->logicalDriveID));
  int rc = ftContainerTask(handle, drive, drive->getRecord(), d, err);
  if (!drive->secondaryRecords().empty()) {
    for (const FsaLogicalDriveInfo* member : drive->secondaryRecords()) {
      const int r = ftContainerTask(handle, drive, member, d, err);
      // A failing member does not stop the others, and the last failure is what the caller gets.
      if (r != 0) rc = r;
    }
  } else if (static_cast<int32_t>(drive->raidLevel) == 14 && rc == 0) {
    // At level 14 without secondary records, the containers to ask are those of the child drives,
    // in addition to the drive's own.
    for (StorObjectC* c : drive->childList()) {
      if (std::strcmp(c->typeName(), "FsaLogicalDrive") != 0) continue;
      const int r = ftContainerTask(handle, drive, static_cast<FsaLogicalDriveC*>(c)->getRecord(), d, err);
      if (r != 0) rc = r;
    }
  }
  if (d.taskType != 0) tasks.addTask(d);
  return rc;
}

int ftHardDriveTasks(HardDriveC* drive, TaskCollection& tasks, ApiParameterWriter& err) {
  AdapterC* controller = fsaControllerOf(drive);
  void* handle = fsaHandleOf(controller);
  SerializableC* attach = drive->getAttachment();
  // The device address comes from the attachment, so a drive without one of the right type cannot
  // be queried and gives -2.
  if (controller == nullptr || attach == nullptr || !attach->isInstanceOf("FsaPhysicalDeviceAttach")) return -2;
  const FSA_STORAGE_DEVICE device = static_cast<FsaPhysicalDeviceAttach*>(attach)->record().deviceAddress;
  TaskDescriptor d;
  drive->initAddr(d.addr);
  std::vector<FSA_TASK_DESCRIPTOR> list;
  uint32_t count = 0;
  const FSA_STATUS st = ftList(handle, &device, nullptr, list, count);
  if (st != FSA_STS_SUCCESS) return ftListFailed(err, "GetHardDriveTasks()...FsaGetTaskList()", st, count);
  int rc = 0;
  // Only the first task on the device is reported.
  if (count != 0) {
    d.taskID = list[0].taskId;
    d.taskType = fsaTaskType(list[0].taskType);
    rc = ftDetails(handle, d, err);
  }
  if (d.taskType != 0) tasks.addTask(d);
  return rc;
}

}  // namespace

// Maps a firmware task function to the type number used in TaskDescriptor. Values past the table
// give 0, which the listing code takes as nothing to report.
int32_t fsaTaskType(uint32_t function) {
  static const int8_t types[29] = {1, 5, 0, 1, 0, 6, 0, 4, 6,  4,  0, 0, 3,  0, 7,
                                   2, 2, 6, 0, 4, 0, 2, 9, 10, 11, 6, 4, 12, 13};
  return function < 29 ? types[function] : 0;
}

// Maps a firmware state to the descriptor's state number; 5 and above give 0.
int32_t fsaTaskState(uint32_t state) {
  static const int8_t states[5] = {2, 4, 1, 3, 5};
  return state < 5 ? states[state] : 0;
}

// Tells which task functions accept a new delay; setTaskPriority refuses the others with -1 before
// it asks for write access.
bool fsaTaskTakesPriority(uint32_t function) {
  static const uint32_t functions[] = {3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 18, 21, 25, 26, 22, 23, 24, 27};
  for (uint32_t f : functions)
    if (f == function) return true;
  return false;
}

int FsaGetTasks::getTasks(ApiParameterWriter& out, ApiParameterWriter& err) {
  TaskCollection tasks;
  const int rc = getTasks(tasks, err);
  if (rc == 0) tasks.writeXml(&out);
  // Done after a failure too, so the output ends at its current length in both cases.
  out.getStream().TerminateAt(out.getStream().getLength());
  return rc;
}

// Each type test guards the cast beside it. A missing node or one of another kind gives -2, and
// running out of memory while building a list gives -3.
int FsaGetTasks::getTasks(TaskCollection& tasks, ApiParameterWriter& err) {
  StorObjectC* target = getObject();
  if (target == nullptr) return -2;
  try {
    if (target->isInstanceOf("FsaController")) return ftAdapterTasks(static_cast<FsaAdapterC*>(target), tasks, err);
    if (target->isInstanceOf("FsaLogicalDrive"))
      return ftLogicalDriveTasks(static_cast<FsaLogicalDriveC*>(target), tasks, err);
    if (target->isInstanceOf("HardDrive")) return ftHardDriveTasks(static_cast<HardDriveC*>(target), tasks, err);
  } catch (const std::bad_alloc&) {
    return -3;
  }
  return -2;
}

// Sets the priority as a delay on the container the task works on, not on the task itself, so the
// container has to be found first.
int FsaSetTaskPriority::setTaskPriority(unsigned long taskID, EnumPriorityLevel priority, ApiParameterWriter& err) {
  StorObjectC* target = getObject();
  if (target == nullptr || !target->isInstanceOf("FsaController")) return -2;
  auto* controller = static_cast<FsaAdapterC*>(target);
  void* saved = controller->getFsaHandle();
  FSA_TASK_INFO info{};
  FSA_STATUS st = FsaGetTaskDetails(saved, static_cast<uint32_t>(taskID), &info);
  if (st != FSA_STS_SUCCESS) {
    err.writeApiError("FsaGetTaskDetails(x,x,x)", static_cast<long>(st));
    return -5;
  }
  if (!fsaTaskTakesPriority(info.descriptor.taskType)) return -1;
  // From here on queries still go through saved, while changes go through grabber.handle; no write
  // handle means -6 and nothing changed.
  FsaWriteHandleGrabber grabber(controller, &err);
  if (grabber.handle == nullptr) return -6;
  const int32_t level = static_cast<int32_t>(priority);
  // A higher priority means a shorter wait: level 0 gives 100, level 2 gives 0 and any other level
  // 50.
  uint32_t delay = level == 0 ? 100 : level == 2 ? 0 : 50;
  FsaContainerInfoGrabber record;
  const tag_FSA_CONTAINER own = info.descriptor.container;
  // A failed read is fatal only for task type 14, which needs the references in the record; other
  // types fall back to the task's own container.
  const bool readable = FsaGetContainerInfo2(saved, 0, &own, record.info, 4108) == FSA_STS_SUCCESS;
  if (info.descriptor.taskType == 14) {
    if (!readable) return -5;
    struct Part {
      size_t at;
      const char* text;
    };
    // A type 14 task can involve five containers, whose references lie at these byte offsets in
    // the record. Each one present gets the same delay.
    static const Part parts[] = {{104, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphOriginal"},
                                 {116, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphSource"},
                                 {128, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphDestination"},
                                 {152, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphTemp"},
                                 {140, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphCopy"}};
    int rc = 0;
    for (const Part& p : parts) {
      tag_FSA_CONTAINER c = ftContainerAt(record.info, p.at);
      // Ids above 255, the value for no container among them, mark a slot that is not in use.
      if (c.internalId > 255) continue;
      st = FsaContainer(grabber.handle, &c, FSA_CONTAINER_OPERATION(4), &delay);
      // The remaining containers still get their delay after a failure; the result is then -5.
      if (st != FSA_STS_SUCCESS) {
        err.writeApiError(p.text, static_cast<long>(st));
        rc = -5;
      }
    }
    return rc;
  }
  tag_FSA_CONTAINER container = own;
  // When the record names a related container at offset 196 and that one can be read, the delay
  // goes there instead. The lookup needs only the id; the full reference is taken from the record
  // that comes back.
  if (readable && ftWord(record.info, 196) != kFtNoContainer) {
    tag_FSA_CONTAINER related{};
    related.internalId = ftWord(record.info, 196);
    FsaContainerInfoGrabber other;
    if (FsaGetContainerInfo2(saved, 0, &related, other.info, 4108) == FSA_STS_SUCCESS)
      container = other.info->container;
  }
  st = FsaContainer(grabber.handle, &container, FSA_CONTAINER_OPERATION(4), &delay);
  if (st != FSA_STS_SUCCESS) {
    err.writeApiError("FsaContainer(x,x,FSA_CO_SET_DELAY,x,x)", static_cast<long>(st));
    return -5;
  }
  return 0;
}

int FsaAbortTask::abortTask(unsigned long taskID, ApiParameterWriter& err) {
  StorObjectC* target = getObject();
  if (target == nullptr || !target->isInstanceOf("FsaController")) return -2;
  auto* controller = static_cast<FsaAdapterC*>(target);
  void* saved = controller->getFsaHandle();
  try {
    // The requested task stays at the front, so it is aborted before any found on sibling
    // containers.
    std::vector<uint32_t> aborts{static_cast<uint32_t>(taskID)};
    FSA_TASK_INFO info{};
    FSA_STATUS st = FsaGetTaskDetails(saved, aborts[0], &info);
    if (st != FSA_STS_SUCCESS) {
      err.writeApiError("FsaGetTaskDetails(x,x,x)", static_cast<long>(st));
      return -5;
    }
    const tag_FSA_CONTAINER& own = info.descriptor.container;
    if (own.internalId != kFtNoContainer) {
      // A drive made of several member containers runs one task on each.
      const FsaLogicalDriveC* drive = nullptr;
      for (StorObjectC* c : controller->childList()) {
        if (std::strcmp(c->typeName(), "FsaLogicalDrive") != 0) continue;
        auto* candidate = static_cast<const FsaLogicalDriveC*>(c);
        // Members are matched by uniqueId; finding the task's container among a drive's members
        // makes that drive the one whose other tasks are collected.
        for (const FsaLogicalDriveInfo* m : candidate->secondaryRecords())
          if (m->info().container.uniqueId == own.uniqueId) drive = candidate;
        if (drive != nullptr) break;
      }
      if (drive != nullptr) {
        std::vector<FSA_TASK_DESCRIPTOR> list;
        uint32_t count = 0;
        st = ftAdapterList(saved, list, count);
        if (st != FSA_STS_SUCCESS) return ftListFailed(err, "GetAdapterTasks()...FsaGetTaskList()", st, count);
        // Collects the tasks on the other members. The requested task's own container is skipped,
        // since that task is already in the list.
        for (uint32_t i = 0; i < count; ++i)
          for (const FsaLogicalDriveInfo* m : drive->secondaryRecords()) {
            const uint32_t uid = m->info().container.uniqueId;
            if (uid != own.uniqueId && list[i].container.uniqueId == uid &&
                list[i].container.internalId != kFtNoContainer)
              aborts.push_back(list[i].taskId);
          }
      }
    }
    // Taken once the list is complete, so a failed lookup returns before anything has been
    // aborted.
    FsaWriteHandleGrabber grabber(controller, &err);
    if (grabber.handle == nullptr) return -6;
    // Stops at the first failure: tasks earlier in the list stay aborted, and later ones are not
    // touched.
    for (uint32_t id : aborts) {
      st = FsaTask(grabber.handle, id, 2);
      if (st != FSA_STS_SUCCESS) {
        err.writeApiError("FsaTask(x,x,x)", static_cast<long>(st));
        return -5;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return -3;
  }
}
