// Channel slots: read-only channels with their parameters and six
// properties from the snapshot; no settable properties, no operations.
#include "Front.h"

namespace RIVFRONT_NAMESPACE {

namespace {

// The choice lists passed as pointer plus count in channelProperties. The counts there are written
// by hand (3, 4, 12 and 2), so a value added here must be counted there too, and each value that
// code can pick has to stand in its list.
int kChannelKinds[] = {2149, 2150, 2151};
int kChannelInterfaces[] = {2001, 2159, 2160, 2225};
int kChannelSpeeds[] = {2120, 2121, 2122, 2123, 2124, 2119, 2220, 2221, 2222, 2223, 2224, 2000};
int kPausedChoices[] = {2132, 2131};
int kClusteredChoices[] = {2157, 2158};

// Traces the way out with a result name. The slots here call it when they fail or refuse; success
// returns leave no such line.
void leaveChannel(const char* slot, const char* result) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_CHANNEL).Printf("LEAVE %s -> %s", slot, result);
}

QUORPLUGIN::CPropertyInfo choice(int id, int value, int* choices, int count) {
  QUORPLUGIN::CPropertyInfo p(id, -1, false);
  p.CreateChoice(value, choices, count);
  return p;
}

QUORPLUGIN::CPropertyInfo longValue(int id, long long value) {
  QUORPLUGIN::CPropertyInfo p(id, -1, false);
  p.CreateLong(value);
  return p;
}

// Both ends are inclusive: with 3 and 7 as bounds, 3 and 7 themselves match.
bool between(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high; }

// The channel's six properties, in their order.
void channelProperties(const CController& c, const CChannel& ch, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& list) {
  // The three speed ranges don't overlap, so at most one flag is true. A speed outside all of
  // them, say 8, gets kind 2151, interface 2159 and the speed choice 2000.
  const uint32_t speed = ch.ChannelSpeed;
  const bool scsi = between(speed, 3, 7), sata = between(speed, 300, 302), sas = between(speed, 400, 402);
  // Only SCSI speeds look at the controller's id limit: speed 7 gives 2151 with a limit of 15 and
  // 2150 with a limit of 7.
  const int kind = scsi ? (c.MaximumTargetID > 7 ? 2151 : 2150) : (sata || sas) ? 2149 : 2151;
  list.push_back(choice(1061, kind, kChannelKinds, 3));
  const int interface = scsi ? 2160 : sata ? 2001 : sas ? 2225 : 2159;
  list.push_back(choice(1066, interface, kChannelInterfaces, 4));
  // Minus one marks a speed with no known rate. The cases must cover the same codes as the three
  // ranges above.
  long long megabytes = -1;
  switch (speed) {
    case 3: megabytes = 20; break;
    case 4: megabytes = 40; break;
    case 5: megabytes = 80; break;
    case 6: megabytes = 160; break;
    case 7: megabytes = 320; break;
    case 300:
    case 400: megabytes = 150; break;
    case 301:
    case 401: megabytes = 300; break;
    case 302:
    case 402: megabytes = 600; break;
    default: break;
  }
  // Property 1045 has two shapes: a plain number when the rate is known (speed 301 gives 300),
  // otherwise a choice fixed at 2000. Both carry the same units.
  QUORPLUGIN::CPropertyInfo rate = megabytes >= 0 ? longValue(1045, megabytes) : choice(1045, 2000, kChannelSpeeds, 12);
  rate.SetUnits(2266);
  list.push_back(rate);
  // This count belongs to the controller, so each channel under one controller reports the same
  // value.
  list.push_back(longValue(1097, c.DeviceIdCount));
  list.push_back(choice(1047, ch.IsPaused ? 2132 : 2131, kPausedChoices, 2));
  list.push_back(choice(1079, ch.IsClustered ? 2158 : 2157, kClusteredChoices, 2));
}

}  // namespace

// Fills two words for a channel. The adapter is checked before the lock is taken, and the
// controller is looked up under it. The channel id is then tested against the number of channels;
// the cast to unsigned turns a negative id into a huge one, which that test refuses.
int IQUORAPI_IMPL::ChannelGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& params) {
  const char* slot = "ChannelGetParameters";
  if (int leave = CheckSlotAdapter(SRC_CHANNEL, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    // The guard lives until the try block ends. The controller and channel pointers lead into the
    // snapshot, so they must not be used beyond it.
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_CHANNEL, slot, static_cast<uint32_t>(id.AdapterID), &c)) return leave;
    if (static_cast<uint32_t>(id.ChannelID) >= c->Channels.size()) {
      leaveChannel(slot, "PE_INVALID_CHANNEL_ID");
      return QUORPLUGIN::PE_INVALID_CHANNEL_ID;
    }
    // The translation layer reads this word as a count of target ids and
    // looks at ids below it only. The controller's limit is the highest id,
    // and a device may sit above it (an SES enclosure at 15 behind eight
    // ports): count up to the highest id in use too, or it is left out.
    uint32_t top = c->MaximumTargetID;
    CChannel* ch = nullptr;
    // A failed lookup is no error here, unlike in ChannelGetProperties: the answer then rests on
    // the controller's limit alone.
    if (FindChannel(m_Rivlib, ch, static_cast<uint32_t>(id.AdapterID), static_cast<uint32_t>(id.ChannelID)) == 0) {
      // Ids from 0x7FFFFFFF up are passed over, so that one such id can't push the count out of
      // the signed range. With a limit of 7 and an enclosure at 15, top ends as 15 and the word as
      // 16.
      for (const CHardDrive* d : ch->HardDrives)
        if (d->DeviceID < 0x7FFFFFFFu && d->DeviceID > top) top = d->DeviceID;
      for (const CEnclosure* e : ch->Enclosures)
        if (e->DeviceID < 0x7FFFFFFFu && e->DeviceID > top) top = e->DeviceID;
    }
    // The test keeps the addition from wrapping: a limit of 0xFFFFFFFF would otherwise become a
    // count of 0. The largest top that is still raised, 0x7FFFFFFE, just fits the signed word.
    params.Words[0] = static_cast<int32_t>(top < 0x7FFFFFFFu ? top + 1 : top);
    params.Words[1] = 1;
    return QUORPLUGIN::PE_SUCCESS;
  } catch (...) {
    leaveChannel(slot, "PE_COMMAND_ERROR");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

int IQUORAPI_IMPL::ChannelGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  const char* slot = "ChannelGetProperties";
  // Cleared before the first check, so an early return hands back an empty list and not the
  // caller's old entries.
  props.clear();
  if (int leave = CheckSlotAdapter(SRC_CHANNEL, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_CHANNEL, slot, static_cast<uint32_t>(id.AdapterID), &c)) return leave;
    CChannel* ch = nullptr;
    // Here the channel record itself is needed, so a failed lookup ends the call.
    if (FindChannel(m_Rivlib, ch, static_cast<uint32_t>(id.AdapterID), static_cast<uint32_t>(id.ChannelID)) != 0) {
      leaveChannel(slot, "PE_INVALID_CHANNEL_ID");
      return QUORPLUGIN::PE_INVALID_CHANNEL_ID;
    }
    channelProperties(*c, *ch, props);
    return QUORPLUGIN::PE_SUCCESS;
  } catch (...) {
    // An exception can strike after some of the six properties were added; a partial list must not
    // go out with an error.
    props.clear();
    leaveChannel(slot, "PE_COMMAND_ERROR");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

namespace {
// Returns an error either way. A bad adapter id takes precedence over the slot's own refusal.
int refuseOnValidAdapter(bool valid, const char* slot, int refusal, const char* refusalName) {
  if (!valid) {
    leaveChannel(slot, "PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  leaveChannel(slot, refusalName);
  return refusal;
}
}  // namespace

// Like the other refusing slots below, this compares the adapter id with m_AdapterCount only. It
// takes no lock and ignores the channel id, so an unknown channel gets the same refusal as a known
// one.
int IQUORAPI_IMPL::ChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo&) {
  return refuseOnValidAdapter(static_cast<uint32_t>(id.AdapterID) < m_AdapterCount, "ChannelSetProperty",
                              QUORPLUGIN::PE_INVALID_PROPERTY, "PE_INVALID_PROPERTY");
}

int IQUORAPI_IMPL::ChannelSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&) {
  return refuseOnValidAdapter(static_cast<uint32_t>(id.AdapterID) < m_AdapterCount, "ChannelSetProperty",
                              QUORPLUGIN::PE_INVALID_PROPERTY, "PE_INVALID_PROPERTY");
}

int IQUORAPI_IMPL::ChannelGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  // An empty list with success is how a valid adapter says that its channels offer no operations.
  if (static_cast<uint32_t>(id.AdapterID) < m_AdapterCount) return QUORPLUGIN::PE_SUCCESS;
  leaveChannel("ChannelGetOperations", "PE_INVALID_ADAPTER_ID");
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

int IQUORAPI_IMPL::ChannelExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo&) {
  return refuseOnValidAdapter(static_cast<uint32_t>(id.AdapterID) < m_AdapterCount, "ChannelExecuteOperation",
                              QUORPLUGIN::PE_INVALID_OPERATION, "PE_INVALID_OPERATION");
}

int IQUORAPI_IMPL::ChannelGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  // Emptied although the call is refused, so the caller finds no stale parameters.
  params.clear();
  return refuseOnValidAdapter(static_cast<uint32_t>(id.AdapterID) < m_AdapterCount,
                              "ChannelGetAdvancedOperationParameters", QUORPLUGIN::PE_INVALID_OPERATION,
                              "PE_INVALID_OPERATION");
}

int IQUORAPI_IMPL::ChannelExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&) {
  return refuseOnValidAdapter(static_cast<uint32_t>(id.AdapterID) < m_AdapterCount, "ChannelExecuteAdvancedOperation",
                              QUORPLUGIN::PE_INVALID_OPERATION, "PE_INVALID_OPERATION");
}

// Both checks succeed without reading the id, so no adapter test applies here.
int IQUORAPI_IMPL::ChannelCheckOperationGroup(QUORPLUGIN::CIdentificationInfo&) { return QUORPLUGIN::PE_SUCCESS; }
int IQUORAPI_IMPL::ChannelCheckOperation(QUORPLUGIN::CIdentificationInfo&) { return QUORPLUGIN::PE_SUCCESS; }

}  // namespace RIVFRONT_NAMESPACE
