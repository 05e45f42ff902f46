// Background tasks of an FSA controller: the task list of a controller, a
// logical drive or a hard drive as Task XML, a running task's priority, and
// the abort of a task together with the tasks on its drive's other members.
#pragma once

#include <cstdint>

#include "ApiMethod.h"
#include "RivStatus.h"

class FsaGetTasks : public ApiGetTasks {
 public:
  using ApiGetTasks::ApiGetTasks;
  int getTasks(ApiParameterWriter& out, ApiParameterWriter& err) override;
  int getTasks(TaskCollection& tasks, ApiParameterWriter& err) override;
};

class FsaSetTaskPriority : public ApiSetTaskPriority {
 public:
  using ApiSetTaskPriority::ApiSetTaskPriority;
  int setTaskPriority(unsigned long taskID, EnumPriorityLevel priority, ApiParameterWriter& err) override;
};

class FsaAbortTask : public ApiAbortTask {
 public:
  using ApiAbortTask::ApiAbortTask;
  int abortTask(unsigned long taskID, ApiParameterWriter& err) override;
};

// The C layer's task type of an FSA task function; 0: not reported.
int32_t fsaTaskType(uint32_t function);
// The C layer's task state of an FSA task state.
int32_t fsaTaskState(uint32_t state);
// Whether a task of the function takes a new priority (container tasks).
bool fsaTaskTakesPriority(uint32_t function);
