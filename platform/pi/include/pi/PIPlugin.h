// What every plug-in of the host's interface does alike around its own
// handlers: the object itself for createIf/releaseIf, host object ids, the
// routing of an id to its record under the data lock, busy marks, the plugin
// object's event-fetch operation and poll-interval property, and the event
// fetch. Each plug-in keeps its own lists, lock sides, result codes and
// traces and hands them in; nothing here decides those for it.
#pragma once

#include <tlx/threading.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "pi/IPluginAPI.h"
#include "pi/PIEnums.h"
#include "pi/PIRecords.h"

namespace PI {

// ---- The plug-in object ------------------------------------------------------

// createIf: one `Impl` without throwing, the module number in its base.
// `made` sees the object before the host does.
template <typename Impl, typename Made>
int CreatePluginObject(IPLUGINAPI** out, int moduleNumber, Made made) {
  if (out == nullptr) return ERR_OUT_OF_MEMORY;
  Impl* object = nullptr;
  try {
    object = new (std::nothrow) Impl();
  } catch (...) {  // a member that could not get its memory
    object = nullptr;
  }
  if (object == nullptr) {
    *out = nullptr;
    return ERR_OUT_OF_MEMORY;
  }
  object->m_ModuleNumber = moduleNumber;
  made(object);
  *out = object;
  return 0;
}

template <typename Impl>
int CreatePluginObject(IPLUGINAPI** out, int moduleNumber) {
  return CreatePluginObject<Impl>(out, moduleNumber, [](Impl*) {});
}

// releaseIf: the object goes through its virtual destructor.
inline void ReleasePluginObject(IPLUGINAPI** p) {
  if (p == nullptr || *p == nullptr) return;
  delete *p;
  *p = nullptr;
}

// Command 1's line on the standard output.
inline void PrintAdapterCount(const char* moduleName, int count) {
  std::printf("%s:  Initialize:  adapter count is %d\n", moduleName, count);
  std::fflush(stdout);
}

// One initialisation of command 1, and the trace text of its failure.
struct CInitStep {
  std::function<int()> m_Run;  // 1 on success
  const char* m_Failure;
};

// Runs the steps in order up to the first that does not report 1, whose
// result and text go to `failed`; true when every step succeeded.
template <typename Failed>
bool InitInOrder(std::initializer_list<CInitStep> steps, Failed failed) {
  for (const CInitStep& step : steps) {
    const int r = step.m_Run();
    if (r != 1) {
      failed(r, step.m_Failure);
      return false;
    }
  }
  return true;
}

// ---- Ids and busy marks ------------------------------------------------------

// The module number's low 16 bits above a running number that never goes back.
inline unsigned long long NewObjectID(unsigned moduleNumber, unsigned long long& counter) {
  const unsigned long long id = (static_cast<unsigned long long>(moduleNumber & 0xFFFFu) << 48) | counter;
  ++counter;
  return id;
}

template <typename... Lists>
void SetBusyAll(unsigned char busy, CObject& plugin, Lists&... lists) {
  plugin.SetBusy(busy);
  auto mark = [busy](auto& list) {
    for (auto& r : list) r.SetBusy(busy);
  };
  (mark(lists), ...);
}

// Marks the first record that matches; none matching marks nothing.
template <typename List, typename Match>
void MarkFirstBusy(List& list, Match match) {
  for (auto& r : list)
    if (match(r)) {
      r.SetBusy(1);
      return;
    }
}

// ---- Routing -----------------------------------------------------------------

enum ELockSide { SIDE_READ, SIDE_WRITE };

// Runs `body` under one side of `lock`, waiting without a time-out, the side
// given back on every way out; `lockFailed` when the side cannot be taken.
template <typename Lock, typename Body>
int UnderDataLock(Lock& lock, ELockSide side, int lockFailed, Body body) {
  TLX::Threading::CSyncGuard guard;
  const int taken = side == SIDE_READ ? lock.ReadLock(guard, -1) : lock.WriteLock(guard, -1);
  if (taken != 1) return lockFailed;
  return body();
}

namespace detail {
template <typename Handler, typename List>
bool HandFirst(unsigned long long id, Handler& handler, List& list, int& result) {
  for (auto& r : list)
    if (r.GetID() == id) {
      result = handler(r);
      return true;
    }
  return false;
}
}  // namespace detail

// Hands the first record with the id, searching the lists in the order
// given, to `handler` and returns its result; ERR_INVALID_OBJECT_ID when no
// record has the id.
template <typename Handler, typename... Lists>
int HandRecord(unsigned long long id, Handler&& handler, Lists&... lists) {
  int result = ERR_INVALID_OBJECT_ID;
  (void)(detail::HandFirst(id, handler, lists, result) || ...);
  return result;
}

// Command 6 over a kind's property reader, which fills `list` for the asked
// id: the record's change counter rises whatever the reader returned (under
// `readerState`, since readers share the data lock), and the first property
// found is the answer; 20000 when there is none.
template <typename Record, typename Reader>
int AnswerOneProperty(Record& record, std::vector<CProperty>& list, CProperty& property, std::mutex& readerState,
                      Reader reader) {
  const int rc = reader(record);
  {
    std::lock_guard<std::mutex> state(readerState);
    record.IncrementChangeCounter();
  }
  if (rc != 0) return rc;
  if (list.empty()) return ERR_GENERAL_ERROR;
  property = list.front();
  return 0;
}

// ---- The plugin object -------------------------------------------------------

constexpr int OPERATION_GET_EVENTS = 50002;

// The plugin object's one operation: the event fetch.
inline COperation EventFetchOperation() {
  COperation op;
  op.SetID(OPERATION_GET_EVENTS);
  op.SetType(6);
  op.SetAccessType(1);
  op.SetJobType(1);
  op.SetConfirmationType(1);
  op.SetConfirmationID(1);
  op.SetExtra(0);
  op.SetActionType(1);
  op.SetFlag(0);
  return op;
}

// Property 30005: the poll interval in seconds, settable within 2..255.
inline CProperty PollIntervalProperty(unsigned seconds) {
  CProperty p(_PROPERTY_ID(30005), true);
  p.SetValue(int(seconds), 2, 255, 1u);
  p.SetHelpID(23158);
  p.SetUnits(21007);
  return p;
}

// Moves the queued events into the operation, oldest first, and empties the
// queue. Never waits for the queue lock: the fetch runs under the data lock,
// and a worker holding the queue may be waiting for that. False when the
// queue was busy; the operation then carries no events and the queue keeps
// them for the next fetch.
template <typename Lock>
bool TakeQueuedEvents(Lock& queueLock, std::vector<CEvent>& queue, COperation& operation) {
  operation.ClearEvents();
  TLX::Threading::CSyncGuard guard;
  if (queueLock.WriteLock(guard, 0) != 1) return false;
  for (const CEvent& e : queue) operation.AddEvent(e);
  queue.clear();
  return true;
}

}  // namespace PI
