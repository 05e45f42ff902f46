// The slots whose own work is still to come: each runs the common frame
// and then refuses the operation, with the caller's list emptied. The
// adapter poll hands over the events settings queued.
#include "DWYVormLib.h"

namespace NAMESPACE_DWYVormLib {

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
  events.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetEvents", id, guard, pos, false);
  if (r != 0) return r;
  r = HandOutEvents(static_cast<uint32_t>(id.AdapterID), events);
  LeaveFrame(FRAME_ADAPTER, "AdapterGetEvents", r);
  return r;
}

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

int IQUORAPI_IMPL::ChannelGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                        QUORPLUGIN::CChannelParameters& /*params*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelGetParameters", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelGetParameters", r);
  return r;
}

int IQUORAPI_IMPL::ChannelGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelGetProperties", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelGetProperties", r);
  return r;
}

int IQUORAPI_IMPL::ChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& /*prop*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelSetProperty", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelSetProperty", r);
  return r;
}

int IQUORAPI_IMPL::ChannelSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelSetProperties", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelSetProperties", r);
  return r;
}

int IQUORAPI_IMPL::ChannelGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelGetOperations", id, guard, pos, true);
  if (r != 0) return r;
  r = 0;
  LeaveFrame(FRAME_CHANNEL, "ChannelGetOperations", r);
  return r;
}

int IQUORAPI_IMPL::ChannelExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& /*op*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelExecuteOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelExecuteOperation", r);
  return r;
}

int IQUORAPI_IMPL::ChannelGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelGetAdvancedOperationParameters", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelGetAdvancedOperationParameters", r);
  return r;
}

int IQUORAPI_IMPL::ChannelExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelExecuteAdvancedOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelExecuteAdvancedOperation", r);
  return r;
}

int IQUORAPI_IMPL::ChannelCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelCheckOperationGroup", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelCheckOperationGroup", r);
  return r;
}

int IQUORAPI_IMPL::ChannelCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_CHANNEL, "ChannelCheckOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_CHANNEL, "ChannelCheckOperation", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                              QUORPLUGIN::CPhysicalDriveParameters& /*params*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetParameters", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetParameters", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetProperties", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetProperties", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& /*prop*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveSetProperty", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveSetProperty", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveSetProperties", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveSetProperties", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetOperations", id, guard, pos, true);
  if (r != 0) return r;
  r = 0;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetOperations", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                 QUORPLUGIN::COperationInfo& /*op*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveExecuteOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveExecuteOperation", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetAdvancedOperationParameters", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetAdvancedOperationParameters", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveExecuteAdvancedOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveExecuteAdvancedOperation", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveCheckOperationGroup", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveCheckOperationGroup", r);
  return r;
}

int IQUORAPI_IMPL::PhysicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveCheckOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveCheckOperation", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                             QUORPLUGIN::CLogicalDriveParameters& /*params*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetParameters", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetParameters", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetProperties", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetProperties", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& /*prop*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveSetProperty", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveSetProperty", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveSetProperties", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveSetProperties", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveGetConfiguration(QUORPLUGIN::CIdentificationInfo& id,
                                                QUORPLUGIN::CLogicalDriveInfo& /*info*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetConfiguration", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetConfiguration", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetOperations", id, guard, pos, true);
  if (r != 0) return r;
  r = 0;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetOperations", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                QUORPLUGIN::COperationInfo& /*op*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveExecuteOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveExecuteOperation", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetAdvancedOperationParameters", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetAdvancedOperationParameters", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveExecuteAdvancedOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveExecuteAdvancedOperation", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo& id,
                                     QUORPLUGIN::CLogicalDriveCreationInfo& /*info*/) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveMorph", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveMorph", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveCheckOperationGroup", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveCheckOperationGroup", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveCheckOperation", id, guard, pos, true);
  if (r != 0) return r;
  r = QUORPLUGIN::PE_INVALID_OPERATION;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveCheckOperation", r);
  return r;
}

unsigned IQUORAPI_IMPL::TakeOperationEvents(uint32_t adapter) {
  std::vector<QUORPLUGIN::CEventInfo> moved;
  {
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    for (auto it = m_OperationEvents.begin(); it != m_OperationEvents.end();) {
      if (static_cast<uint32_t>(it->AdapterID) == adapter) {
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
    m_PollRequests.erase(std::remove_if(m_PollRequests.begin(), m_PollRequests.end(),
                                        [adapter](const QUORPLUGIN::CEventInfo& e) {
                                          return static_cast<uint32_t>(e.AdapterID) == adapter;
                                        }),
                         m_PollRequests.end());
  }
  std::lock_guard<std::mutex> lock(m_EventsMutex);
  m_Events.insert(m_Events.end(), moved.begin(), moved.end());
  unsigned count = 0;
  for (const QUORPLUGIN::CEventInfo& e : m_Events)
    if (static_cast<uint32_t>(e.AdapterID) == adapter) ++count;
  return count;
}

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
  return 0;
}

}  // namespace NAMESPACE_DWYVormLib
