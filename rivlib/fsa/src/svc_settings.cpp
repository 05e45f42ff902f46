// Controller settings: boot parameters and NV slots, the alarm, the battery
// (classic and extended replies), copyback, the serial number, the panic
// switch, the version status and the host OS checks.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct.h"
#include "fsa/ct_container.h"
#include "fsa/queries.h"
#include "fsa/settings.h"

namespace {

const uint32_t kStAlarmOption = 0x800;
const uint32_t kStCopybackOption2 = 0x10;
// Marks a free NV slot in its index byte, so 0xFF cannot serve as a parameter index.
const uint8_t kStSlotEmpty = 0xFF;
// Longer than the 101 bytes of StName, so a comparison ends at the terminator and covers whole
// names.
const size_t kStNameCompare = 120;

// A parameter name as the controller sends it (100 bytes, not always
// terminated), terminated here.
struct StName {
  char text[101];
};

StName StParamName(FSAAPI_CONTEXT* ctx, uint32_t index, uint32_t* id) {
  StName n;
  std::memset(&n, 0, sizeof n);
  uint32_t ignored = 0;
  // The id is optional; a local takes it when the caller wants the name alone. The last byte is
  // set to 0 after the call because the name may fill all 100 bytes before it.
  CT_GetParam(ctx, index, id ? id : &ignored, n.text);
  n.text[100] = 0;
  return n;
}

bool StSameName(const char* a, const char* b) { return std::strncmp(a, b, kStNameCompare) == 0; }

// FsaAlarm opens with the read-only routine and uses this for the two operations that change the
// alarm.
bool StWriteMode(const FSAAPI_CONTEXT* ctx) {
  return ctx->accessMode == 1 || ctx->accessMode == 3 || ctx->accessMode == 6;
}

// The SCSI method id a battery call changes, put back on every way out.
class StScsiMethodScope {
 public:
  StScsiMethodScope(FSAAPI_CONTEXT* ctx, uint32_t method) : ctx_(ctx), saved_(ctx->scsiMethod) {
    ctx->scsiMethod = method;
  }
  ~StScsiMethodScope() { ctx_->scsiMethod = saved_; }
  StScsiMethodScope(const StScsiMethodScope&) = delete;
  StScsiMethodScope& operator=(const StScsiMethodScope&) = delete;

 private:
  FSAAPI_CONTEXT* ctx_;
  uint32_t saved_;
};

// Copies the bytes in host order, which also works at unaligned offsets in a reply.
uint16_t StU16(const uint8_t* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, p + at, 2);
  return v;
}
uint32_t StU32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// The word at offset 22 tells which reply fields are filled, and its bits are translated into the
// different bits of valid. For example, 0x21 sets valid to 0x801 and takes the temperature from
// offset 8.
FSA_STATUS StClassicBattery(FSAAPI_CONTEXT* ctx, uint32_t op, const uint8_t* r, FSA_BATTERY_INFO* b) {
  const uint32_t v = StU16(r, 22);
  if (v & 0x1) {
    b->valid |= 0x1;
    if (r[0]) b->status |= 0x1;
  }
  // This condition has no bit in valid; it shows in status alone.
  if ((v & 0x2) && r[1]) b->status |= 0x8;
  if ((v & 0x4) && r[2]) {
    b->valid |= 0x20;
    b->status |= 0x10;
  }
  if (v & 0x8) {
    uint8_t date[4] = {};
    // The next recondition date needs a second request. If that fails, the date is left out and
    // the battery call still succeeds.
    if (SCSI_sendfib(ctx, 0, 0xa0000, date, sizeof date, 0) == FSA_STS_SUCCESS) {
      b->valid |= 0x20 | 0x80000000u;
      b->nextRecondition = StU32(date, 0);
    }
  }
  // The voltage is given for operation 2 only, even if the controller reports it.
  if ((v & 0x40) && op == 2) {
    b->valid |= 0x8000;
    b->voltage = StU16(r, 10);
  }
  if (v & 0x10) {
    b->valid |= 0x20 | 0x80000000u;
    b->lastRecondition = StU32(r, 4);
  }
  if (v & 0x20) {
    b->valid |= 0x800;
    b->temperature = StU16(r, 8);
  }
  if (v & 0x80) {
    b->valid |= 0x10;
    // The cast keeps the sign: a raw 0xFF38 becomes -200.
    b->current = int16_t(StU16(r, 12));
  }
  if (v & 0x100) {
    b->valid |= 0x8;
    b->designCapacity = StU16(r, 14);
  }
  if (v & 0x200) {
    b->valid |= 0x4;
    b->fullChargeCapacity = StU16(r, 16);
  }
  if (v & 0x400) {
    b->valid |= 0x2;
    b->remainingCapacity = StU16(r, 18);
  }
  if (v & 0x800) {
    // Both bytes of the pair share this valid bit, so one may be filled while the other is still
    // 0.
    b->valid |= 0x100;
    b->pair1[0] = r[20];
  }
  if (v & 0x1000) {
    b->valid |= 0x100;
    b->pair1[1] = r[21];
  }
  return FSA_STS_SUCCESS;
}

// Here the word at offset 0 tells which fields are filled and the word at 28 holds the status
// flags. Most bits go to valid unchanged, but those for operation 2 are partly renumbered. The
// caller must have cleared the structure, as this code just adds to it.
FSA_STATUS StExtendedBattery(FSAAPI_CONTEXT* ctx, uint32_t op, FSA_BATTERY_INFO* b) {
  uint8_t r[56] = {};
  FSA_STATUS s = SCSI_sendfib(ctx, 0, 0x700000, r, sizeof r, 0);
  if (s != FSA_STS_SUCCESS) return s;
  const uint32_t v = StU32(r, 0), rs = StU32(r, 28);
  // Without this bit no other field is used; the call succeeds with nothing marked valid.
  if (!(v & 0x1)) return FSA_STS_SUCCESS;
  b->valid |= 0x1;
  b->status |= rs & 0xF;
  if (v & 0x1000) {
    b->valid |= 0x1000;
    if (rs & 0x20) b->status |= 0x20;
  }
  if (v & 0x20) {
    b->valid |= 0x20 | 0x80000000u;
    if (rs & 0x10) b->status |= 0x10;
    b->lastRecondition = StU32(r, 20);
    b->nextRecondition = StU32(r, 16);
  }
  if (v & 0x80) {
    b->valid |= 0x80;
    b->extendedValue = StU16(r, 4);
  }
  if (v & 0x800) {
    b->valid |= 0x800;
    b->temperature = StU16(r, 24);
  }
  if (v & 0x10) {
    b->valid |= 0x10;
    b->current = int16_t(StU16(r, 12));
  }
  if (v & 0x8) {
    b->valid |= 0x8;
    b->designCapacity = StU16(r, 10);
  }
  if (v & 0x4) {
    b->valid |= 0x4;
    b->fullChargeCapacity = StU16(r, 8);
  }
  if (v & 0x2) {
    b->valid |= 0x2;
    b->remainingCapacity = StU16(r, 6);
  }
  if (v & 0x100) {
    b->valid |= 0x100;
    std::memcpy(b->pair1, r + 32, 2);
  }
  if (v & 0x200) {
    b->valid |= 0x200;
    std::memcpy(b->pair2, r + 34, 2);
  }
  const bool gauge = (v & 0x20000) != 0, gaugeOk = (rs & 0x80) != 0;
  if (gauge) {
    b->valid |= 0x20000;
    if (gaugeOk) {
      b->status |= 0x80;
    } else {
      // When the gauge is reported but its status bit is clear, the three capacities are
      // withdrawn. With v 0x2000F and a status word of 0, valid goes from 0x2000F to 0x20001. The
      // numbers stay in the structure, so readers must go by valid.
      b->valid &= ~uint32_t(0x2 | 0x4 | 0x8);
      b->status &= ~uint32_t(0x20 | 0x800);
    }
  }
  // Operation 1 stops here, before the fields that belong to operation 2.
  if (op != 2) return FSA_STS_SUCCESS;
  if (v & 0x2000) {
    b->valid |= 0x2000;
    if (rs & 0x40) b->status |= 0x40;
  }
  if (v & 0x4000) {
    // The numbering crosses over here: reply bit 0x4000 becomes valid bit 0x8000, while reply bit
    // 0x8000 becomes 0x4000 and 0x400.
    b->valid |= 0x8000;
    b->voltage = StU16(r, 38);
  }
  if (v & 0x8000) {
    b->valid |= 0x4000 | 0x400;
    b->wordA = StU16(r, 36);
    std::memcpy(b->groupC, r + 40, sizeof b->groupC);
  }
  if (v & 0x10000) {
    b->valid |= 0x10000;
    std::memcpy(b->groupD, r + 48, sizeof b->groupD);
  }
  // A second withdrawal is needed because these bits were set after the first one.
  if (gauge && !gaugeOk) {
    b->valid &= ~uint32_t(0x400 | 0x4000 | 0x8000 | 0x10000);
    b->status &= ~uint32_t(0x40);
  }
  return FSA_STS_SUCCESS;
}

}  // namespace

// --- Boot parameters ----------------------------------------------------------

int FsaGetNormalBootParam(FSAAPI_CONTEXT* ctx, const char* name, unsigned* value, unsigned* index) {
  // Returns 1 when the name is found and 0 otherwise; value and index are written only on a match
  // and may each be null.
  if (!name) return 0;
  const uint32_t common = CT_CommonParamSize(ctx), platform = CT_PlatformParamSize(ctx);
  for (int table = 0; table < 2; ++table) {
    const uint32_t count = table == 0 ? common : platform;
    for (uint32_t i = 0; i < count; ++i) {
      // Platform parameters have the top bit of the index set, so entry 3 of that table is 0x83.
      // The common table is searched first and wins if a name is in both.
      const uint32_t at = table == 0 ? i : (0x80u | i);
      uint32_t id = 0;
      if (!StSameName(name, StParamName(ctx, at, &id).text)) continue;
      uint32_t current = 0;
      CT_Get(ctx, id, &current);
      if (value) *value = current;
      if (index) *index = at;
      return 1;
    }
  }
  return 0;
}

// Clears the overrides by writing the empty mark into each slot; the parameters' current values
// are not touched here.
FSA_STATUS FsaClearAllBootParams(FSAAPI_CONTEXT* ctx) {
  const uint32_t slots = CT_NvParamSize(ctx);
  for (uint32_t i = 0; i < slots; ++i) {
    NvParam p{};
    p.index = kStSlotEmpty;
    CT_SetNvParam(ctx, i, &p);
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaSetNvParam(FSAAPI_CONTEXT* ctx, const char* name, unsigned value) {
  unsigned current = 0, index = 0;
  if (!FsaGetNormalBootParam(ctx, name, &current, &index)) return FSA_STATUS(312);
  const uint32_t slots = CT_NvParamSize(ctx);
  for (uint32_t i = 0; i < slots; ++i) {
    NvParam p{};
    CT_GetNvParam(ctx, i, &p);
    // Takes the first slot that is free or already holds this parameter. FsaGetNvParam scans in
    // the same direction, so the lowest matching slot is the one that counts. Status 313 means
    // that no slot fits, 312 that the name is unknown.
    if (p.index != kStSlotEmpty && p.index != uint8_t(index)) continue;
    NvParam w{};
    w.index = uint8_t(index);
    w.value = value;
    CT_SetNvParam(ctx, i, &w);
    return FSA_STS_SUCCESS;
  }
  return FSA_STATUS(313);
}

FSA_STATUS FsaGetNvParam(FSAAPI_CONTEXT* ctx, const char* name, unsigned* value) {
  unsigned answer = 0, index = 0;
  // The current value serves as the answer unless an NV slot overrides it below. An unknown name
  // sets the value to 0 as well as failing.
  if (!FsaGetNormalBootParam(ctx, name, &answer, &index)) {
    if (value) *value = 0;
    return FSA_STATUS(312);
  }
  const uint32_t slots = CT_NvParamSize(ctx);
  for (uint32_t i = 0; i < slots; ++i) {
    NvParam p{};
    CT_GetNvParam(ctx, i, &p);
    if (p.index == kStSlotEmpty) continue;
    // A slot stores an index, not a name, so the name is looked up from the controller for each
    // used slot until one matches.
    if (StSameName(name, StParamName(ctx, p.index, nullptr).text)) {
      answer = p.value;
      break;
    }
  }
  if (value) *value = answer;
  return FSA_STS_SUCCESS;
}

// --- Host OS ------------------------------------------------------------------

extern "C" FSA_STATUS FsaValidHostOs() {
  const int os = faos_GetOSType();
  // Types 2, 7 and 8 are refused with 213; others pass.
  return os == 2 || os == 7 || os == 8 ? FSA_STATUS(213) : FSA_STS_SUCCESS;
}

extern "C" int FsaIsNTOS(uint32_t type) { return type == 1 || type == 8 || type == 10 ? 1 : 0; }

extern "C" uint32_t FsaGetOSType() {
  FSA_GENERAL_INFO2 g;
  std::memset(&g, 0, sizeof g);
  // The query's status is not looked at; the structure was cleared, so fields it does not fill
  // read as 0. A nonzero remote type takes precedence over the local one.
  FsaGetGeneralInformation2(nullptr, &g);
  return g.remoteOsType ? g.remoteOsType : g.osType;
}

// --- Single settings ----------------------------------------------------------

extern "C" FSA_STATUS FsaExposeNewPhysicalSpace(void* handle, const tag_FSA_CONTAINER* container) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container) return FSA_STS_BAD_PARAMETER;
    faos_ExposeExtendedContainer(ctx, int(CT_GetInternalID(container)));
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaControllerSerialNumber(void* handle, uint32_t operation, uint32_t* word1, uint32_t* word2) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // Both words are input and output, and a null pointer counts as 0.
    uint32_t serial[2] = {word1 ? *word1 : 0, word2 ? *word2 : 0};
    FSA_STATUS s = FSA_STS_SUCCESS;
    // The status is caught here, not left to the guard, so that the words are written back after a
    // failure too.
    try {
      if (operation == 1)
        CT_SetSerialNumber(ctx, serial);
      else if (operation == 2)
        CT_ResetSerialNumber(ctx, serial);
      else
        s = FSA_STS_NOT_IMPLEMENTED;
    } catch (FSA_STATUS thrown) {
      s = thrown;
    }
    if (word1) *word1 = serial[0];
    if (word2) *word2 = serial[1];
    return s;
  });
}

extern "C" FSA_STATUS FsaSetPanicOnTakeABreak(void* handle, uint32_t panic) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (faux_IsSimulatedAdapter(ctx)) return FSA_STS_SUCCESS;
    // The value 3 triggers the break at once instead of changing the setting. Of the others, 0
    // turns the panic off and the rest turn it on. A simulated adapter reports success without
    // doing either.
    if (panic == 3) return FSA_STATUS(CT_DoBreak(ctx));
    return CT_SetPanicOnTakeABreak(ctx, panic != 0);
  });
}

extern "C" FSA_STATUS FsaSetUiThreadCallBack(void* handle, uint32_t a, uint32_t b, uint32_t c) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // The stored order is b, a, c, not the order of the arguments.
    ctx->uiThreadCallback[0] = b;
    ctx->uiThreadCallback[1] = a;
    ctx->uiThreadCallback[2] = c;
    // Passes the callback on to list entries 1 to 15 at most, each through its own guarded call.
    // The first failure ends the loop, and adapters already reached keep the new callback.
    for (uint32_t i = 1; i < ctx->adapterListCount && i < 16; ++i) {
      FSA_STATUS s = FsaSetUiThreadCallBack(ctx->adapterList[i].handle, a, b, c);
      if (s != FSA_STS_SUCCESS) return s;
    }
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaAlarm(void* handle, uint32_t operation, FSA_ALARM* alarm, void*) {
  return FsaGuarded("FsaAlarm", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!(ctx->generalInfo.supportedOptions & kStAlarmOption)) return FSA_STATUS(604);
    if (!alarm) return FSA_STS_BAD_PARAMETER;
    ALARM_INFO info;
    // The set operations do not read the present flags first, so what they send is built from
    // zero.
    std::memset(&info, 0, sizeof info);
    switch (operation) {
      case 0:
        CT_AlarmCmdOut(ctx, 190, &info);
        alarm->state = (info.flags & 0x2) ? 1 : 0;
        break;
      case 1:
        if (!StWriteMode(ctx)) return FSA_STS_NEED_READ_WRITE;
        if (alarm->state > 1) return FSA_STS_BAD_PARAMETER;
        if (alarm->state == 1) info.flags |= 0x2;
        CT_AlarmCmdIn(ctx, 191, &info);
        break;
      case 2:
        if (!StWriteMode(ctx)) return FSA_STS_NEED_READ_WRITE;
        if (alarm->state > 1) return FSA_STS_BAD_PARAMETER;
        // Modes 2 and 0xFFFFFFFF are sent as the duration themselves, while mode 3 sends
        // alarm->duration. With state 0 the cleared structure goes out and durationMode is not
        // examined.
        if (alarm->state == 1) {
          info.flags |= 0x1;
          if (alarm->durationMode == 2 || alarm->durationMode == 0xFFFFFFFFu)
            info.duration = alarm->durationMode;
          else if (alarm->durationMode == 3)
            info.duration = alarm->duration;
          else
            return FSA_STS_BAD_PARAMETER;
        }
        CT_AlarmCmdIn(ctx, 192, &info);
        break;
      case 3:
        CT_AlarmCmdOut(ctx, 190, &info);
        // Three answers from two flags: without 0x2 the state is 2, with both 0x2 and 0x4 it is 1,
        // and with 0x2 alone it is 0. Flags of 0x4 therefore give 2.
        alarm->state = !(info.flags & 0x2) ? 2 : (info.flags & 0x4) ? 1 : 0;
        break;
      default: return FSA_STS_BAD_PARAMETER;
    }
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaBattery(void* handle, uint32_t operation, FSA_BATTERY_INFO* battery) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (ctx->connectionKind == 1) return FSA_STS_NOT_IMPLEMENTED;
    if (operation != 1 && operation != 2) return FSA_STS_BAD_PARAMETER;
    if (!battery) return FSA_STS_BAD_PARAMETER;
    StScsiMethodScope method(ctx, 3);
    // Operation 1 clears just the first 40 bytes and leaves the rest of the caller's structure
    // alone.
    std::memset(battery, 0, operation == 1 ? 40 : sizeof *battery);
    uint8_t reply[24] = {};
    FSA_STATUS s = SCSI_sendfib(ctx, 0, 0x30000, reply, sizeof reply, 0);
    if (s != FSA_STS_SUCCESS) return s;
    // The classic reply is always requested first. Its bit 0x2000 announces the extended form,
    // which is then fetched separately and replaces the classic fields.
    if (StU16(reply, 22) & 0x2000) return StExtendedBattery(ctx, operation, battery);
    return StClassicBattery(ctx, operation, reply, battery);
  });
}

extern "C" FSA_STATUS FsaSetCopyback(void* handle, uint32_t enable) {
  return FsaGuarded("FsaSetCopyback", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!UtilGetContextFromHandle(handle)) return FSA_STS_INVALID_HANDLE;
    if (!(ctx->generalInfo.supportedOptions2 & kStCopybackOption2)) return FSA_STS_NOT_SUPPORTED;
    // Command 216 takes 1 or 0 here to set the state; FsaGetCopyback sends 2 to ask for it.
    uint32_t p1 = enable ? 1 : 0, p2 = 0;
    return CT_SendReceiveFIB(ctx, 216, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  });
}

extern "C" FSA_STATUS FsaGetCopyback(void* handle, uint32_t* state) {
  return FsaGuarded("FsaGetCopyback", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!UtilGetContextFromHandle(handle)) return FSA_STS_INVALID_HANDLE;
    if (!(ctx->generalInfo.supportedOptions2 & kStCopybackOption2)) return FSA_STS_NOT_SUPPORTED;
    // The answer arrives in the second parameter word. It is copied out even when the status is a
    // failure, so callers should check the status before using it.
    uint32_t p1 = 2, p2 = 0;
    FSA_STATUS s = CT_SendReceiveFIB(ctx, 216, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
    if (state) *state = p2;
    return s;
  });
}

extern "C" FSA_STATUS FsaGetVersionStatus(void* handle, FSA_CODE_VERSION_STATUS* status) {
  return FsaGuarded("FsaGetVersionStatus", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // A null status pointer is accepted and still gives success.
    if (status) faos_GetVersionStatus(ctx, status);
    return FSA_STS_SUCCESS;
  });
}

// --- Hot-plug window ----------------------------------------------------------

PnPWindowGrabber::PnPWindowGrabber(const FSAAPI_CONTEXT* ctx) {
  // The window is opened for OS type 10 alone, and a null context counts as not enabled. In that
  // case windowOpen_ is not assigned here, so it must start as 0 for the destructor to be right.
  enabled_ = ctx && ctx->generalInfo.osType == 10 ? 1 : 0;
  if (enabled_) windowOpen_ = faos_W2kOpenPnPRegistrationWindow() ? 1 : 0;
}

// Does not open a window, so the waits of an object made this way rely on sleeping.
PnPWindowGrabber::PnPWindowGrabber(int enabled) : enabled_(enabled ? 1 : 0) {}

PnPWindowGrabber::~PnPWindowGrabber() {
  if (windowOpen_) faos_W2kClosePnPRegistrationWindow();
}

void PnPWindowGrabber::WaitForArrival(char* name, unsigned int length) {
  // Without an open window a fixed sleep stands in for the notification. With one, a notified
  // arrival is followed by a further sleep of 15000, and an unsuccessful wait returns without
  // sleeping.
  if (!enabled_) return;
  if (!windowOpen_)
    faos_Sleep(20000);
  else if (faos_W2kWaitOnArrivalPnPRegistrationNotification(name, length))
    faos_Sleep(15000);
}

void PnPWindowGrabber::WaitForRemoval(char* name, unsigned int length) {
  if (!enabled_) return;
  // Unlike an arrival, a removal needs no extra sleep after the notification, and the outcome of
  // the wait is not looked at.
  if (windowOpen_)
    faos_W2kWaitOnRemovalPnPRegistrationNotification(name, length);
  else
    faos_Sleep(20000);
}
