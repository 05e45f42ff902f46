// Channel slots of the QS9 plug-in: a QS9 adapter has four SATA ports,
// read-only objects with a name and a type; they take no setting and no
// operation.
#include <stdio.h>

#include "KestrunRaidAPIQS9.h"
#include "tlx/trace.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

#undef TRACE
// Binds TRACE to the channel source tag for the rest of the file. The #undef before it drops any
// earlier definition, so that the name can be defined anew without a clash.
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_CHANNEL, __VA_ARGS__)

// The highest channel number, not the number of channels: CheckChannel compares with > here, while
// the adapter test compares a count with >=.
constexpr uint32_t MAX_CHANNEL = 3;

// Shared gate of the channel slots: 0 lets the call go on, 8 rejects the adapter and 9 the
// channel. The slot text is used for the trace alone. The casts to unsigned fold the negative test
// into the upper bound: a ChannelID of -1 becomes 4294967295, which is above 3 and is rejected.
int IQUORAPI_IMPL::CheckChannel(const CIdentificationInfo& id, const char* slot) {
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    TRACE(2, "LEAVE %s -> PE_INVALID_ADAPTER_ID", slot);
    return 8;
  }
  if (static_cast<uint32_t>(id.ChannelID) > MAX_CHANNEL) {
    TRACE(2, "LEAVE %s -> PE_INVALID_CHANNEL_ID", slot);
    return 9;
  }
  // Selected last, so a rejected id leaves the library's current adapter as it was.
  raSelectAdapter(static_cast<ULONG>(id.AdapterID));
  return 0;
}

// The public slot takes no lock itself. It hands HostRead the work as a callback, and the Now
// method takes the lock when that callback runs. The other channel readers are split the same way.
int IQUORAPI_IMPL::ChannelGetParameters(CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& out) {
  return HostRead(kSlotChannelGetParameters, id, out, [&] { return ChannelGetParametersNow(id, out); });
}

int IQUORAPI_IMPL::ChannelGetParametersNow(CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  // A non-zero code goes straight back to the caller, with params still untouched.
  if (int r = CheckChannel(id, "GetChannelParameters")) return r;
  params.Words[0] = 1;
  params.Words[1] = 1;
  return 0;
}

int IQUORAPI_IMPL::ChannelGetProperties(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotChannelGetProperties, id, out, [&] { return ChannelGetPropertiesNow(id, out); });
}

int IQUORAPI_IMPL::ChannelGetPropertiesNow(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  // Emptied before the check, so a rejected id gives an empty list and no leftovers from an
  // earlier call.
  props.clear();
  if (int r = CheckChannel(id, "ChannelGetProperties")) return r;
  char name[32];
  // CheckChannel has limited the number to 0 to 3, so the text is at most "SATA Port (3)", 13
  // characters, well within the buffer.
  snprintf(name, sizeof(name), "SATA Port (%d)", id.ChannelID);
  CPropertyInfo p1048(1048, -1, false);
  p1048.CreateString(name);
  props.push_back(p1048);

  raeChannelType type = reChannelUnknown;
  int channelId = 0;
  // The name is already in the list at this point: when the scan fails the caller gets code 3
  // together with that one property.
  raeStatus ret = raScanChannel(id.AdapterID, id.ChannelID, &type, &channelId);
  if (ret != reSOK) {
    TRACE(16, "GetChannelProperties (raScanChannel) failed ret=%d", static_cast<int>(ret));
    return 3;
  }
  // 2000 stands last on purpose. A recognised type sets count to 4, which cuts 2000 off the
  // offered choices; an unrecognised type keeps count 5 and has 2000 as its value.
  int choices[5] = {2001, 2160, 2161, 2162, 2000};
  int value = 2000, count = 5;
  switch (type) {
    case reChannelIde:
      value = 2001;
      count = 4;
      break;
    case reChannelScsi:
      value = 2160;
      count = 4;
      break;
    case reChannelEnclosure:
      value = 2161;
      count = 4;
      break;
    case reChannel1394:
      value = 2162;
      count = 4;
      break;
    default: break;
  }
  CPropertyInfo p1066(1066, -1, false);
  p1066.CreateChoice(value, choices, count);
  props.push_back(p1066);
  // Three further properties exist only for this channel type, so a caller must not expect a fixed
  // number of entries: the list has two or five.
  if (type == reChannelIde) {
    CPropertyInfo p1045(1045, -1, false);
    p1045.CreateLong(150);
    p1045.SetUnits(2266);
    props.push_back(p1045);
    // A choice with a single entry: the value and the whole list of alternatives are the same
    // number.
    int only = 2149;
    CPropertyInfo p1061(1061, -1, false);
    p1061.CreateChoice(2149, &only, 1);
    props.push_back(p1061);
    CPropertyInfo p1097(1097, -1, false);
    p1097.CreateLong(1);
    props.push_back(p1097);
  }
  return 0;
}

// Every property is refused with 4, but a wrong adapter or channel is reported first, as 8 or 9.
// The property argument is left unnamed because it is not looked at.
int IQUORAPI_IMPL::ChannelSetProperty(CIdentificationInfo& id, CPropertyInfo&) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckChannel(id, "ChannelSetProperty")) return r;
  TRACE(2, "LEAVE ChannelSetProperty -> PE_INVALID_PROPERTY");
  return 4;
}

int IQUORAPI_IMPL::ChannelSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckChannel(id, "ChannelSetProperties")) return r;
  TRACE(2, "LEAVE ChannelSetProperties -> PE_INVALID_PROPERTY");
  return 4;
}

int IQUORAPI_IMPL::ChannelGetOperations(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  return HostRead(kSlotChannelGetOperations, id, out, [&] { return ChannelGetOperationsNow(id, out); });
}

// The list stays empty for a valid channel, and that counts as success: the result is simply the
// one of CheckChannel.
int IQUORAPI_IMPL::ChannelGetOperationsNow(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  ops.clear();
  return CheckChannel(id, "GetChannelOperations");
}

int IQUORAPI_IMPL::ChannelExecuteOperation(CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  TRACE(2, "ENTER ChannelExecuteOperation()");
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckChannel(id, "ExecuteChannelOperation")) return r;
  TRACE(2, "LEAVE ExecuteChannelOperation -> PE_INVALID_OPERATION");
  // The type decides only whether a further trace line is written; the result is 5 either way.
  if (op.Type == QUORPLUGIN::OP_BASIC) {
    TRACE(2, "LEAVE ChannelExecuteOperation()");
  }
  return 5;
}

int IQUORAPI_IMPL::ChannelGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotChannelGetAdvancedOperationParameters, id, out,
                  [&] { return ChannelGetAdvancedOperationParametersNow(id, out); });
}

// A channel has no operation to describe, so a valid id ends in 5 with an emptied list, unlike
// ChannelGetOperationsNow, which answers 0.
int IQUORAPI_IMPL::ChannelGetAdvancedOperationParametersNow(CIdentificationInfo& id,
                                                            VCWrap::TVector<CPropertyInfo>& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  params.clear();
  if (int r = CheckChannel(id, "GetAdvancedChannelOperationParameters")) return r;
  TRACE(2, "LEAVE GetAdvancedChannelOperationParameters -> PE_INVALID_OPERATION");
  return 5;
}

int IQUORAPI_IMPL::ChannelExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckChannel(id, "ExecuteAdvancedChannelOperation")) return r;
  TRACE(2, "LEAVE ExecuteAdvancedChannelOperation -> PE_INVALID_OPERATION");
  return 5;
}

// Answers 0 without looking at the id, taking the lock or selecting an adapter;
// ChannelCheckOperation does the same.
int IQUORAPI_IMPL::ChannelCheckOperationGroup(CIdentificationInfo&) { return 0; }

int IQUORAPI_IMPL::ChannelCheckOperation(CIdentificationInfo&) { return 0; }

}  // namespace NAMESPACE_KestrunRaidAPIQS9
