// Look-ups of snapshot records, the legacy-to-library value tables, text
// conversions, the per-adapter alarm flag and the passes that complete a
// fresh snapshot.
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "AnswerGate.h"
#include "Front.h"
#include "hwio/hwio.h"

namespace RIVFRONT_NAMESPACE {

// The Find helpers share one convention: 0 means found, 1 means not found, and the output pointer
// is set to null first, so after a miss it never keeps an older record. A null snapshot counts as
// a miss. The pointer refers into the snapshot and is good only as long as that snapshot lives.
int IQUORAPI_IMPL::FindController(CRivlib* snapshot, CController*& controller, unsigned adapterID) {
  controller = nullptr;
  if (!snapshot) return 1;
  for (CController* c : snapshot->Controllers)
    if (c->ID == adapterID) {
      controller = c;
      return 0;
    }
  return 1;
}

int IQUORAPI_IMPL::FindChannel(CRivlib* snapshot, CChannel*& channel, unsigned adapterID, unsigned channelID) {
  channel = nullptr;
  CController* c = nullptr;
  if (FindController(snapshot, c, adapterID) != 0) return 1;
  for (CChannel* ch : c->Channels)
    if (ch->ChannelID == channelID) {
      channel = ch;
      return 0;
    }
  return 1;
}

int IQUORAPI_IMPL::FindLogicalDrive(CRivlib* snapshot, CLogicalDrive*& drive, unsigned adapterID,
                                    unsigned logicalDriveID) {
  drive = nullptr;
  CController* c = nullptr;
  if (FindController(snapshot, c, adapterID) != 0) return 1;
  for (CLogicalDrive* l : c->LogicalDrives)
    if (l->LogicalDriveID == logicalDriveID) {
      drive = l;
      return 0;
    }
  return 1;
}

// Compares against the adapter count alone and needs no snapshot, so the slots call it before they
// take a lock. Passing here does not mean the snapshot holds the adapter; FindSlotTarget settles
// that.
int IQUORAPI_IMPL::CheckSlotAdapter(const char* source, const char* slot, unsigned adapterID) {
  if (adapterID < m_AdapterCount) return 0;
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, source).Printf("LEAVE %s -> %s", slot, "PE_INVALID_ADAPTER_ID");
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

// Resolves a slot's ids in m_Rivlib, so the slots call it with m_Lock held for reading. A null
// controller or drive argument skips that lookup. With only a drive asked for, a missing
// controller also ends as PE_INVALID_LOGICALDRIVE_ID, because FindLogicalDrive fails for both
// reasons.
int IQUORAPI_IMPL::FindSlotTarget(const char* source, const char* slot, unsigned adapterID, CController** controller,
                                  unsigned logicalDriveID, CLogicalDrive** drive) {
  if (controller != nullptr && FindController(m_Rivlib, *controller, adapterID) != 0) {
    // An adapter inside the count that was never marked in m_SeenAdapters gives a command error,
    // not an invalid id. The size test must come before the index, since the vector can be shorter
    // than the adapter count.
    if (adapterID < m_AdapterCount && (adapterID >= m_SeenAdapters.size() || !m_SeenAdapters[adapterID])) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, source).Printf("LEAVE %s -> %s", slot, "PE_COMMAND_ERROR");
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, source).Printf("LEAVE %s -> %s", slot, "PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (drive != nullptr && FindLogicalDrive(m_Rivlib, *drive, adapterID, logicalDriveID) != 0) {
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, source).Printf("LEAVE %s -> %s", slot, "PE_INVALID_LOGICALDRIVE_ID");
    return QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
  }
  return 0;
}

// The record comes back untyped, so a caller must test kind before casting: 0 is a CHardDrive, 3 a
// CEnclosure. On a miss kind keeps its old value. Hard drives are searched first and win if an
// enclosure has the same id.
int IQUORAPI_IMPL::FindPhysicalDevice(CRivlib* snapshot, void*& record, unsigned& kind, unsigned adapterID,
                                      unsigned channelID, unsigned deviceID) {
  record = nullptr;
  CChannel* ch = nullptr;
  if (FindChannel(snapshot, ch, adapterID, channelID) != 0) return 1;
  for (CHardDrive* d : ch->HardDrives)
    if (d->DeviceID == deviceID) {
      record = d;
      kind = 0;
      return 0;
    }
  for (CEnclosure* e : ch->Enclosures)
    if (e->DeviceID == deviceID) {
      record = e;
      kind = 3;
      return 0;
    }
  return 1;
}

// Differs from the other overload only in its key: SCSI id plus LUN in place of DeviceID. The
// number of arguments picks the overload, so dropping the LUN silently changes which id is
// compared.
int IQUORAPI_IMPL::FindPhysicalDevice(CRivlib* snapshot, void*& record, unsigned& kind, unsigned adapterID,
                                      unsigned channelID, unsigned scsiID, unsigned lun) {
  record = nullptr;
  CChannel* ch = nullptr;
  if (FindChannel(snapshot, ch, adapterID, channelID) != 0) return 1;
  for (CHardDrive* d : ch->HardDrives)
    if (d->ScsiID == scsiID && d->ScsiLUN == lun) {
      record = d;
      kind = 0;
      return 0;
    }
  for (CEnclosure* e : ch->Enclosures)
    if (e->ScsiID == scsiID && e->ScsiLUN == lun) {
      record = e;
      kind = 3;
      return 0;
    }
  return 1;
}

int IQUORAPI_IMPL::A2MStripeSize(unsigned legacy, EnumStripeSize& size) {
  // The range test keeps the shift between 0 and 10: 2094 gives 1, 2101 gives 1 << 7 = 128 and
  // 2104 gives 1024. On a refusal size is left untouched.
  if (legacy < 2094 || legacy > 2104) return QUORPLUGIN::PE_INVALID_PARAMETER;
  size = EnumStripeSize(1u << (legacy - 2094));
  return 0;
}

int IQUORAPI_IMPL::A2MRaidLevel(unsigned legacy, EnumRaidLevel& level) {
  static const struct {
    unsigned legacy;
    int level;
  } kLevels[] = {{2010, 0},  {2012, 1}, {2013, 2},  {2015, 3},  {2016, 4},  {2017, 5},  {2018, 6},  {2019, 7},
                 {2020, 16}, {2021, 9}, {2022, 11}, {2023, 17}, {2024, 13}, {2025, 15}, {2026, 15}, {2027, 14}};
  for (const auto& row : kLevels)
    if (row.legacy == legacy) {
      level = EnumRaidLevel(row.level);
      return 0;
    }
  return QUORPLUGIN::PE_INVALID_PARAMETER;
}

namespace {
int numberBase(const char* text) {
  // Base 16 needs at least one character after the prefix, so a bare "0x" is read as decimal and
  // yields 0. Base 10 is explicit otherwise, so "010" is ten and not octal eight.
  return std::strlen(text) > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
}
}  // namespace

uint32_t ConvertToUINT32(const char* text) {
  if (!text) return 0;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, numberBase(text)));
}

int32_t ConvertToINT32(const char* text) {
  if (!text) return 0;
  return static_cast<int32_t>(std::strtol(text, nullptr, numberBase(text)));
}

// Only null and "false", in upper or lower case, give false; any other text gives true.
bool ConvertToBOOL(const char* text) { return text && strcasecmp(text, "false") != 0; }

int IQUORAPI_IMPL::GetAlarm(unsigned adapterID, bool& enabled) {
  std::lock_guard<std::recursive_mutex> lists(m_ListLock);
  // An adapter without an entry reads as disabled, and the call still returns 0, so the result
  // code does not tell the two apart.
  enabled = false;
  for (const CAlarm& a : m_Alarms)
    if (a.AdapterID == adapterID) {
      enabled = a.Enabled;
      break;
    }
  return 0;
}

int IQUORAPI_IMPL::SetAlarm(unsigned adapterID, bool enabled) {
  std::lock_guard<std::recursive_mutex> lists(m_ListLock);
  // Updating in place before appending keeps one entry per adapter, which GetAlarm relies on
  // because it stops at the first match.
  for (CAlarm& a : m_Alarms)
    if (a.AdapterID == adapterID) {
      a.Enabled = enabled;
      return 0;
    }
  m_Alarms.push_back(CAlarm{adapterID, enabled});
  return 0;
}

int IQUORAPI_IMPL::GetAdditionalControllerSettings(CRivlib* snapshot) {
  if (!snapshot) snapshot = m_Rivlib;
  if (!snapshot) return 0;
  for (CController* c : snapshot->Controllers) {
    int value = 0;
    // The condition runs before either branch, so value is read only after a successful
    // GetConfigValue; otherwise the fixed default applies.
    c->InitMode = GetConfigValue(c->ID, "InitMode", value) == 0 ? static_cast<uint32_t>(value) : 2058;
    c->TaskRate = GetConfigValue(c->ID, "TaskRate", value) == 0 ? static_cast<uint32_t>(value) : 2282;
    c->CheckMode = GetConfigValue(c->ID, "CheckMode", value) == 0 ? static_cast<uint32_t>(value) : 2139;
    bool alarm = false;
    GetAlarm(c->ID, alarm);
    c->AlarmEnabled = alarm ? 1 : 0;
    EnumAlarmState state = EnumAlarmState(0);
    Ret r = m_Lib ? m_Lib->getAlarmState(Addr(c->ID), state) : Ret(-2);
    if (r.getReturn() != 0) {
      TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_HELPER)
          .Printf("GetAdditionalControllerSettings (getAlarmState) Ret: %d APIRet: %d", r.getReturn(),
                  r.getAPIReturn());
      // A failed query is stored as state 0, one of the two states for which SetupDefaults sends
      // no alarm request.
      c->AlarmState = 0;
    } else {
      c->AlarmState = static_cast<uint32_t>(state);
    }
  }
  return 0;
}

int IQUORAPI_IMPL::SetupDefaults(CRivlib* snapshot) {
  if (!snapshot) snapshot = m_Rivlib;
  if (!snapshot || !m_Lib) return 0;
  int result = 0;
  // A request that failed no sooner than the driver's time-out was not
  // answered: the controller's other requests would each wait as long, on
  // the poll that holds every controller's events, so it is left. A refusal
  // is an answer, and its controller's other disks are asked.
  auto unanswered = [](const Ret& r, int64_t askedAt) {
    return r.getReturn() != 0 && hwio::steady_ms() - askedAt >= rivgate::kNoAnswerMs;
  };
  for (CController* c : snapshot->Controllers) {
    if (c->AlarmState != 0 && c->AlarmState != 2) {
      // The clock is read before the request, because unanswered measures from here to the moment
      // after the call returned.
      const int64_t asked = hwio::steady_ms();
      Ret r = m_Lib->setAlarmState(Addr(c->ID), EnumAlarmState(3));
      if (r.getReturn() != 0) {
        TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_HELPER)
            .Printf("SetupDefaults (setAlarmState - ALARM_QUIET) Ret: %d APIRet: %d", r.getReturn(), r.getAPIReturn());
        result = QUORPLUGIN::PE_COMMAND_ERROR;
        // Leaves the whole controller, its disks included. The error is already in result, so the
        // remaining controllers are still handled and the caller still learns of the failure.
        if (unanswered(r, asked)) continue;
      } else {
        SetAlarm(c->ID, false);
      }
    }
    bool answering = true;
    for (CChannel* ch : c->Channels) {
      for (CHardDrive* d : ch->HardDrives) {
        Addr at(c->ID, kNotSet, kNotSet, ch->ChannelID, d->DeviceID);
        const int64_t asked = hwio::steady_ms();
        Ret r = m_Lib->identifyDevice(at, EnumIdentifyOption(1));
        if (r.getReturn() != 0) {
          TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_HELPER)
              .Printf("SetupDefaults (identifyDevice(IDENTIFY_STOP)) Ret: %d APIRet: %d", r.getReturn(),
                      r.getAPIReturn());
          result = QUORPLUGIN::PE_COMMAND_ERROR;
          if (unanswered(r, asked)) {
            answering = false;
            break;
          }
        }
      }
      // The inner break ends only the drive loop; this flag carries the decision out of the
      // channel loop as well.
      if (!answering) break;
    }
  }
  return result;
}

}  // namespace RIVFRONT_NAMESPACE
