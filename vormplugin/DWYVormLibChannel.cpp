// Channel slots: a fixed parameter block, the channel's properties from its
// snapshot record, three settings (termination, active or quiet, channel
// type) through the vendor library, and no operations.
#include <string.h>

#include "DWYVormLib.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Fixes the module and source arguments for every trace call here; the matching #undef at the end
// keeps the short name local.
#define CTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_CHANNEL, __VA_ARGS__)

// Builds one choice property. The value is the current choice itself, not an index into the list:
// termination, for example, passes 2130 or 2129 along with {2130, 2129, 2128}.
QUORPLUGIN::CPropertyInfo ChannelChoice(int pid, bool settable, int value, std::initializer_list<int> choices) {
  QUORPLUGIN::CPropertyInfo p(pid, -1, settable);
  std::vector<int> list(choices);
  p.CreateChoice(value, list.data(), static_cast<int>(list.size()));
  return p;
}

}  // namespace

int IQUORAPI_IMPL::ChannelGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& params) {
  CTRACE(2, "ENTER ChannelGetParameters (%d, %d)", id.AdapterID, id.ChannelID);
  // Each return goes through this lambda, so LeaveFrame sees the same code that the caller gets.
  auto leave = [&](int r) {
    LeaveFrame(FRAME_CHANNEL, "ChannelGetParameters", r);
    return r;
  };
  // The cast folds two tests into one: a negative ID such as -1 becomes 4294967295 and fails the
  // upper bound as well.
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  {
    // The adapter is looked up before the reboot guard.
    TLX::Threading::CSyncGuard look;
    // The inner braces limit the guard to the lookup. The position found is not used afterwards;
    // only whether the adapter is in the list matters.
    m_SnapshotLock.ReadLock(look, -1);
    size_t pos = 0;
    if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0)
      return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  }
  if (static_cast<uint32_t>(id.ChannelID) > 15) return leave(QUORPLUGIN::PE_INVALID_CHANNEL_ID);
  if (RebootRequired()) return leave(QUORPLUGIN::PE_REBOOT_REQUIRED);
  // Both words are constants, so the checks above decide only whether they are handed out, not
  // what they hold.
  params.Words[0] = 16;
  params.Words[1] = 1;
  return leave(0);
}

int IQUORAPI_IMPL::ChannelGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  // Cleared before any check, so a failed call leaves the caller with an empty list rather than
  // old entries.
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  // The guard and position belong to this function but are passed to EnterFrame, because the
  // references taken below point into the shared snapshot and are used until the return.
  int r = EnterFrame(FRAME_CHANNEL, "ChannelGetProperties", id, guard, pos, true);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  size_t c = 0;
  FindChannelListIndex(A.m_Index, static_cast<unsigned>(id.ChannelID), m_Channels, c);
  const ChannelInfo& C = m_Channels[c];
  const uint8_t kind = A.m_ExtendedInfo.byte74();
  CTRACE(4, "ChannelGetProperties: adapterType = %d", kind);
  // Read-only and derived from the adapter kind alone: 3 gives 2159, 5 and 6 give 2001, and any
  // other kind falls through to 2160.
  props.push_back(ChannelChoice(1066, false,
                                kind == 3                  ? 2159
                                : (kind == 5 || kind == 6) ? 2001
                                                           : 2160,
                                {2159, 2001, 2160}));
  QUORPLUGIN::CPropertyInfo speed(1045, -1, false);
  speed.CreateLong(C.m_Speed);
  speed.SetUnits(2266);
  props.push_back(speed);
  // The current bus type is offered as its own sole choice, so the list always contains the value
  // whatever the snapshot holds.
  props.push_back(ChannelChoice(1061, false, C.m_BusType, {C.m_BusType}));
  QUORPLUGIN::CPropertyInfo devices(1097, -1, false);
  // Derived from the bus type, not read from the record: 2149 gives 1, 2150 gives 8, everything
  // else 16.
  devices.CreateLong(C.m_BusType == 2149 ? 1 : C.m_BusType == 2150 ? 8 : 16);
  props.push_back(devices);
  // Adapters with the SATA RAID capability get only the four properties above.
  if (!(A.m_Capabilities & CAP_IS_SATA_RAID)) {
    // This flag changes only whether the state and type are marked settable; the values and
    // choices are reported either way.
    const bool brevix = (A.m_Capabilities & CAP_BREVIX) != 0;
    props.push_back(ChannelChoice(1046, false, C.m_Termination, {2130, 2129, 2128}));
    props.push_back(ChannelChoice(1047, brevix, C.m_ChannelState, {2132, 2131}));
    // A channel type of 0 matches neither choice, so the property is left out instead of being
    // shown with a value outside its list.
    if (C.m_ChannelType != 0) props.push_back(ChannelChoice(1079, brevix, C.m_ChannelType, {2157, 2158}));
  }
  LeaveFrame(FRAME_CHANNEL, "ChannelGetProperties", 0);
  return 0;
}

// Applies one property to one channel. The caller must already hold m_SnapshotLock, as
// ChannelSetList does, because the adapter and channel references stay in use across the library
// calls. The snapshot record itself is not updated here.
int IQUORAPI_IMPL::InternalChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) {
  CTRACE(2, "ENTER InternalChannelSetProperty (%d, %d)", id.AdapterID, id.ChannelID);
  size_t pos = 0, c = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0) {
    CTRACE(2, "LEAVE InternalChannelSetProperty -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  const AdapterInfo& A = *m_Adapters[pos];
  if (static_cast<uint32_t>(id.ChannelID) > 15 ||
      FindChannelListIndex(A.m_Index, static_cast<unsigned>(id.ChannelID), m_Channels, c) != 0) {
    CTRACE(2, "LEAVE InternalChannelSetProperty -> PE_INVALID_CHANNEL_ID");
    return QUORPLUGIN::PE_INVALID_CHANNEL_ID;
  }
  const ChannelInfo& C = m_Channels[c];
  // Library calls take the adapter's own index and the channel's bus number from the snapshot, not
  // the caller's IDs directly.
  const int ai = static_cast<int>(A.m_Index);
  const int bus = static_cast<int>(C.m_Bus);
  // The event is filled in up front, but EventID is set only after the command has succeeded, and
  // the event is queued only when the result is 0.
  QUORPLUGIN::CEventInfo event;
  event.Severity = 1;
  event.AdapterID = ai;
  event.ChannelID = static_cast<int32_t>(C.m_Channel);
  event.LocationForm = 0;
  // A property that is not of type 2 yields -1, which matches no choice, so the value checks below
  // refuse it without a separate type test.
  const int v = prop.GetType() == 2 ? prop.GetChoiceVal() : -1;
  int result = 0, status = 0;
  const char* failed = nullptr;
  // Sends one library command and returns true on success. On failure it records the command's
  // name and status for the trace below and sets the result, so a case only has to break.
  auto command = [&](const char* name, int code, int p1, int length, void* data) {
    status = m_API.Command(code, ai, p1, 0, length, data);
    if (status != 0) {
      failed = name;
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return status == 0;
  };
  switch (prop.GetID()) {
    case 1046: {
      // A value outside the choices is refused before anything is sent.
      if (v != 2128 && v != 2129 && v != 2130) {
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
        break;
      }
      // Maps the choice to the byte that is sent: 2129 becomes 2, 2130 becomes 3, and 2128, the
      // only value left after the check, becomes 0.
      uint8_t termination = v == 2129 ? 2 : v == 2130 ? 3 : 0;
      if (A.m_Capabilities & CAP_BREVIX) {
        VormRawCommand raw;
        // Zeroed first so that fields not assigned below go out as 0.
        memset(&raw, 0, sizeof(raw));
        raw.command = 114;
        raw.subCommand = 1;
        raw.params[0] = C.m_Bus;
        raw.params[1] = termination;
        raw.direction = 2;
        // The raw path does not go through the command lambda, so it has to record the failure
        // itself.
        status = m_API.Raw(ai, raw);
        if (status != 0) {
          failed = "SET_CHANNEL_TERMINATE";
          result = QUORPLUGIN::PE_COMMAND_ERROR;
          break;
        }
      } else if (!command("SET_CHANNEL_TERMINATE", VORM_SET_CHANNEL_TERMINATE, bus, 0, &termination)) {
        break;
      }
      event.EventID = v == 2128 ? 10202 : v == 2129 ? 10201 : 10200;
      break;
    }
    case 1047:
      if (v != 2131 && v != 2132) {
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
        break;
      }
      // The conditional evaluates one side only, so exactly one of the two commands is sent.
      if (v == 2131 ? !command("ACTIVATE_CHANNEL", VORM_ACTIVATE_CHANNEL, bus, 0, nullptr)
                    : !command("QUIET_CHANNEL", VORM_QUIET_CHANNEL, bus, 0, nullptr))
        break;
      event.EventID = v == 2131 ? 10203 : 10204;
      break;
    case 1079: {
      if (v != 2157 && v != 2158) {
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
        break;
      }
      uint8_t mask[2] = {0, 0};
      // The type byte holds one bit per bus, so it is read, changed and written back to keep the
      // other buses' bits. With bus 2 and a byte of 0x01, choosing 2157 writes 0x05; choosing 2158
      // on 0x05 writes 0x01. A failed read stops before anything is written.
      if (!command("GET_CHANNEL_TYPE", VORM_GET_CHANNEL_TYPE, bus, 2, mask)) break;
      const uint8_t bit = C.m_Bus < 8 ? static_cast<uint8_t>(1u << C.m_Bus) : 0;
      uint8_t next = v == 2157 ? static_cast<uint8_t>(mask[0] | bit) : static_cast<uint8_t>(mask[0] & ~bit);
      if (!command("SET_CHANNEL_TYPE", VORM_SET_CHANNEL_TYPE, bus, 1, &next)) break;
      event.EventID = v == 2157 ? 10205 : 10206;
      break;
    }
    default: result = QUORPLUGIN::PE_INVALID_PROPERTY;
  }
  // Set only by a failed library call; a refused value or unknown property ID shows up just in the
  // LEAVE trace.
  if (failed != nullptr) {
    CTRACE(16, "InternalChannelSetProperty: %s failed, error code = %d", failed, status);
  }
  // The event list has its own lock, taken here while the caller still holds the snapshot lock.
  // Code that needs both must keep that order to avoid a deadlock.
  if (result == 0) {
    event.Time = TLXX::CSystemTime_Lx::Now();
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    m_OperationEvents.push_back(event);
  }
  CTRACE(2, "LEAVE InternalChannelSetProperty -> %d", result);
  return result;
}

int IQUORAPI_IMPL::ChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) {
  // Wrapped in a list of one so that single and multiple sets share the same checks, locking and
  // tracing.
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> one;
  one.push_back(prop);
  return ChannelSetList("ChannelSetProperty", id, one);
}

int IQUORAPI_IMPL::ChannelSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  return ChannelSetList("ChannelSetProperties", id, props);
}

int IQUORAPI_IMPL::ChannelSetList(const char* slot, QUORPLUGIN::CIdentificationInfo& id,
                                  VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  CTRACE(2, "ENTER %s (%d, %d)", slot, id.AdapterID, id.ChannelID);
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    LeaveFrame(FRAME_CHANNEL, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (RebootRequired()) {
    LeaveFrame(FRAME_CHANNEL, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  // Held across the whole loop, so all properties in the list are applied against the same
  // snapshot.
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  int r = 0;
  // Stops at the first failure and returns its code. Properties already applied stay applied, with
  // their events queued. An empty list returns 0.
  for (QUORPLUGIN::CPropertyInfo& p : props) {
    r = InternalChannelSetProperty(id, p);
    if (r != 0) break;
  }
  CTRACE(2, "LEAVE %s -> %d", slot, r);
  return r;
}

// The operation slots have no snapshot work: the bounds only.
int IQUORAPI_IMPL::ChannelBounds(const char* slot, const QUORPLUGIN::CIdentificationInfo& id, int success) {
  CTRACE(2, "ENTER %s (%d, %d)", slot, id.AdapterID, id.ChannelID);
  // The success argument is what a valid pair of IDs returns, and it may itself be an error: the
  // execute slots pass PE_INVALID_OPERATION, so they fail either way, but a bad adapter or channel
  // ID is reported first.
  int r = success;
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount)
    r = QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  else if (static_cast<uint32_t>(id.ChannelID) > 15)
    r = QUORPLUGIN::PE_INVALID_CHANNEL_ID;
  LeaveFrame(FRAME_CHANNEL, slot, r);
  return r;
}

int IQUORAPI_IMPL::ChannelGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  // Emptied before the bounds check, so the caller sees no operations whatever code is returned.
  ops.clear();
  return ChannelBounds("ChannelGetOperations", id, 0);
}

int IQUORAPI_IMPL::ChannelExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo&) {
  return ChannelBounds("ChannelExecuteOperation", id, QUORPLUGIN::PE_INVALID_OPERATION);
}

int IQUORAPI_IMPL::ChannelGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  return ChannelBounds("ChannelGetAdvancedOperationParameters", id, QUORPLUGIN::PE_INVALID_OPERATION);
}

int IQUORAPI_IMPL::ChannelExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&) {
  return ChannelBounds("ChannelExecuteAdvancedOperation", id, QUORPLUGIN::PE_INVALID_OPERATION);
}

// Succeeds for any IDs; unlike the other operation slots, it does not check the bounds.
int IQUORAPI_IMPL::ChannelCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  CTRACE(2, "ENTER ChannelCheckOperationGroup (%d, %d)", id.AdapterID, id.ChannelID);
  CTRACE(2, "LEAVE ChannelCheckOperationGroup -> PE_SUCCESS");
  return 0;
}

int IQUORAPI_IMPL::ChannelCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  CTRACE(2, "ENTER ChannelCheckOperation (%d, %d)", id.AdapterID, id.ChannelID);
  CTRACE(2, "LEAVE ChannelCheckOperation -> PE_SUCCESS");
  return 0;
}

#undef CTRACE

}  // namespace NAMESPACE_DWYVormLib
