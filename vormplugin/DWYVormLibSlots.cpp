// The adapter slots whose own work is still to come: each runs the common
// frame and then refuses the operation, with the caller's list emptied. The
// adapter poll hands over the events settings queued.
#include "DWYVormLib.h"

namespace NAMESPACE_DWYVormLib {

// Each adapter slot here follows one pattern: EnterFrame gets the guard and position, a non-zero
// result returns at once without LeaveFrame, and otherwise LeaveFrame receives the final result.
// Events pass through two stores. AdapterPoll moves an adapter's entries from m_OperationEvents to
// m_Events and reports how many wait there; AdapterGetEvents then drains them to the caller. An
// event still in the first store is therefore not handed out until a poll has moved it.
int IQUORAPI_IMPL::AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo& id,
                                               QUORPLUGIN::CLogicalDriveCreationInfoEx& /*info*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterCreateLogicalDriveEx", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterCreateLogicalDriveEx", r);
  return r;
}

int IQUORAPI_IMPL::AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterDeleteLogicalDrive", id, guard, pos, false);
  // The result of EnterFrame goes back unchanged, so a caller can get a code other than
  // PE_INVALID_OPERATION.
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterDeleteLogicalDrive", r);
  return r;
}

int IQUORAPI_IMPL::AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterCommitConfiguration", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterCommitConfiguration", r);
  return r;
}

int IQUORAPI_IMPL::AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterCancelConfiguration", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterCancelConfiguration", r);
  return r;
}

// Polling changes state: besides counting, it moves queued events on and drops the adapter's poll
// requests. When EnterFrame fails, count is not written and nothing is moved.
int IQUORAPI_IMPL::AdapterPoll(QUORPLUGIN::CIdentificationInfo& id, unsigned int& count) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterPoll", id, guard, pos, false);
  if (r != 0) return r;
  count = TakeOperationEvents(static_cast<uint32_t>(id.AdapterID));
  r = 0;
  LeaveFrame(FRAME_ADAPTER, "AdapterPoll", r);
  return r;
}

int IQUORAPI_IMPL::AdapterGetEvents(QUORPLUGIN::CIdentificationInfo& id,
                                    VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) {
  // Cleared before the frame is entered, so a failed entry also leaves the caller with an empty
  // list rather than old events.
  events.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetEvents", id, guard, pos, false);
  if (r != 0) return r;
  r = HandOutEvents(static_cast<uint32_t>(id.AdapterID), events);
  LeaveFrame(FRAME_ADAPTER, "AdapterGetEvents", r);
  return r;
}

// Unlike the refusing slots, this one succeeds with an empty list, which tells the caller that the
// adapter offers no operations.
int IQUORAPI_IMPL::AdapterGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetOperations", id, guard, pos, false);
  if (r != 0) return r;
  r = 0;
  LeaveFrame(FRAME_ADAPTER, "AdapterGetOperations", r);
  return r;
}

// The operation passed in is not looked at; once the frame is entered, the answer is the same for
// every request.
int IQUORAPI_IMPL::AdapterExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& /*op*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterExecuteOperation", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterExecuteOperation", r);
  return r;
}

int IQUORAPI_IMPL::AdapterGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetAdvancedOperationParameters", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterGetAdvancedOperationParameters", r);
  return r;
}

// The parameter list is emptied although the operation is refused, so a caller that wants to keep
// its parameters needs its own copy.
int IQUORAPI_IMPL::AdapterExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterExecuteAdvancedOperation", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterExecuteAdvancedOperation", r);
  return r;
}

// The request block is neither read nor changed, and no command goes out from here.
int IQUORAPI_IMPL::AdapterExecutePassThroughCommand(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CSRB& /*srb*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterExecutePassThroughCommand", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterExecutePassThroughCommand", r);
  return r;
}

int IQUORAPI_IMPL::AdapterCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterCheckOperationGroup", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterCheckOperationGroup", r);
  return r;
}

int IQUORAPI_IMPL::AdapterCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterCheckOperation", id, guard, pos, false);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_ADAPTER, "AdapterCheckOperation", r);
  return r;
}

// Works in three steps, each under its own lock: collect the adapter's queued events, drop its
// poll requests, then append the events to m_Events and count. The locks are taken one after
// another and not nested, so these steps set no lock order between them.
unsigned IQUORAPI_IMPL::TakeOperationEvents(uint32_t adapter) {
  std::vector<QUORPLUGIN::CEventInfo> moved;
  {
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    for (auto it = m_OperationEvents.begin(); it != m_OperationEvents.end();) {
      if (static_cast<uint32_t>(it->AdapterID) == adapter) {
        // The copy must come before the erase, which invalidates the iterator; erase returns the
        // next position, so the loop advances in just one of the two branches.
        moved.push_back(*it);
        it = m_OperationEvents.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    TLX::Threading::CSyncGuard lock;
    m_PollRequestLock.WriteLock(lock, -1);
    // remove_if moves the entries to keep to the front in their old order, and erase cuts off the
    // rest. Requests of other adapters stay.
    m_PollRequests.erase(std::remove_if(m_PollRequests.begin(), m_PollRequests.end(),
                                        [adapter](const QUORPLUGIN::CEventInfo& e) {
                                          return static_cast<uint32_t>(e.AdapterID) == adapter;
                                        }),
                         m_PollRequests.end());
  }
  // Held through both the append and the count, so a concurrent HandOutEvents cannot take events
  // between the two.
  std::lock_guard<std::mutex> lock(m_EventsMutex);
  m_Events.insert(m_Events.end(), moved.begin(), moved.end());
  unsigned count = 0;
  // Counts the whole store and not just what was moved: with 2 events left from an earlier poll
  // and 3 moved now, the result is 5. Polling again without fetching gives 5 once more if nothing
  // new was queued.
  for (const QUORPLUGIN::CEventInfo& e : m_Events)
    if (static_cast<uint32_t>(e.AdapterID) == adapter) ++count;
  return count;
}

// Appends to the list without clearing it; AdapterGetEvents has emptied it beforehand. Events
// leave in the order they were stored, and each is removed as it is copied, so a second call does
// not deliver it again.
int IQUORAPI_IMPL::HandOutEvents(uint32_t adapter, VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) {
  std::lock_guard<std::mutex> lock(m_EventsMutex);
  for (auto it = m_Events.begin(); it != m_Events.end();) {
    if (static_cast<uint32_t>(it->AdapterID) == adapter) {
      events.push_back(*it);
      it = m_Events.erase(it);
    } else {
      ++it;
    }
  }
  // Finding no event for the adapter is also a success, with the list left as it came in.
  return 0;
}

}  // namespace NAMESPACE_DWYVormLib
