// Event decoding: an AIF event notification, an expanded event or a
// job-progress entry becomes one 328-byte event record; and the event poll,
// which hands the records of the context's own AIF channel out one per call.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct.h"

namespace {

// The AIF command is the word at FIB offset 32, which AifPollFromFib reads to choose the decoder.
const size_t kEvBody = 40;  // FIB offset of an AIF's body
const size_t kEvBodyBytes = 472;

uint32_t EvIn(const uint8_t* p, size_t off) {
  uint32_t w;
  std::memcpy(&w, p + off, 4);
  return w;
}
uint16_t EvIn16(const uint8_t* p, size_t off) {
  uint16_t w;
  std::memcpy(&w, p + off, 2);
  return w;
}

// Writers at record offsets (the details begin at record offset 8).
struct EvRecord {
  FSA_EVENT_DETAILS* d;
  // Offsets count from the start of the record, whose first 8 bytes lie outside the details, so
  // record offset 20 is details byte 12. An offset below 8 would point in front of the buffer.
  uint8_t* at(size_t recordOffset) const { return d->bytes + (recordOffset - 8); }
  void u32(size_t off, uint32_t v) const { std::memcpy(at(off), &v, 4); }
  void u16(size_t off, uint16_t v) const { std::memcpy(at(off), &v, 2); }
  void u8(size_t off, uint8_t v) const { *at(off) = v; }
  // There is no bounds check. The longest copy is the adapter text, 320 bytes at offset 8, which
  // ends exactly at the record's 328.
  void bytes(size_t off, const uint8_t* from, size_t n) const { std::memcpy(at(off), from, n); }
  // The event carries only a container number, and the record gets the standard id that
  // CT_GetStandardID builds from it. Callers put their next field 12 bytes further on.
  void container(FSAAPI_CONTEXT* ctx, size_t off, uint32_t number) const {
    tag_FSA_CONTAINER id;
    CT_GetStandardID(ctx, &id, number);
    std::memcpy(at(off), &id, sizeof id);
  }
  void device(FSAAPI_CONTEXT* ctx, size_t off, uint32_t handle) const {
    FSA_STORAGE_DEVICE dev;
    AifStandardDevice(ctx, handle, &dev);
    std::memcpy(at(off), &dev, sizeof dev);
  }
  // The fallback form: a count and that many parameters.
  void unrecognized(uint32_t* type, uint32_t p1, uint32_t p2, uint32_t count) const {
    // Clears whatever was already written, so no half-decoded fields remain beside the fallback.
    // With a count of 1 the second parameter is left out.
    std::memset(d, 0, sizeof *d);
    *type = FSA_EM_UNRECOGNIZED_FW_EVENT;
    u32(8, count);
    u32(12, p1);
    if (count > 1) u32(16, p2);
  }
};

// Translates a container event number to the record's code. 0 means the event is accepted without
// a code of its own, -1 that it is unknown. Codes 19, 29, 30 and 31 do not occur here, because
// ParseAifEventNotifyFib sets them for other notification kinds.
int ContainerEventCode(uint32_t w2) {
  switch (w2) {
    case 1:
    case 3:
    case 13:
    case 14:
    case 15:
    case 26:
    case 27:
    case 29:
    case 30:
    case 31:
    case 36:
    case 39: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    case 10: return 7;
    case 11: return 8;
    case 12: return 9;
    case 16: return 10;
    case 17: return 11;
    case 18: return 12;
    case 19: return 13;
    case 20: return 14;
    case 21: return 15;
    case 22: return 16;
    case 23: return 17;
    case 24: return 18;
    case 28: return 32;
    case 37: return 34;
    case 38: return 33;
    case 43: return 21;
    case 44: return 22;
    case 45: return 23;
    case 46: return 27;
    case 47: return 28;
    case 48: return 24;
    case 49: return 25;
    case 50: return 26;
  }
  return -1;
}

// -1: not an enclosure code; 1000 + n: SMART code n.
int EnclosureEventCode(uint32_t w3, uint32_t w4) {
  // Values up to 19 keep their number, while 20 has no translation and ends as -1. A value of 23
  // becomes 1002, which the caller turns into SMART code 2.
  if (w3 <= 19) return int(w3);
  if (w3 >= 21 && w3 <= 25) return 1000 + int(w3 - 21);
  switch (w3) {
    case 26: return 20;
    case 29: return w4 ? 21 : 22;
    case 30: return 23;
    case 31: return 24;
    case 32: return 25;
  }
  return -1;
}

// Uses the same numbering as the current state in notification 14: 1 becomes 2, 3 stays 3 and 4
// becomes 1. Both 0 and an unknown state give 0.
uint32_t BatteryPrior(uint32_t w3) {
  switch (w3) {
    case 1: return 2;
    case 3: return 3;
    case 4: return 1;
  }
  return 0;
}

void EnhancedBattery(const EvRecord& r, const uint8_t* body) {
  // v tells which readings the event carries and f holds the flag bits some of them use. A reading
  // whose bit is missing is not written, so its field keeps the zero from the caller's clearing.
  uint32_t v = EvIn(body, 8), f = EvIn(body, 24), events = 0, status = 0;
  r.u32(8, 1);
  if (v & 0x1) {
    events |= 0x1;
    status |= f & 0xF;
  }
  if (v & 0x2) {
    events |= 0x2;
    r.u16(32, EvIn16(body, 12));
  }
  if (v & 0x4) {
    events |= 0x4;
    r.u16(30, EvIn16(body, 14));
  }
  // From here the event bits no longer match the bits of v. With v = 0x9 and f = 0x1F, the record
  // gets events 0x21 and status 0x1F.
  if (v & 0x8) {
    events |= 0x20;
    status |= f & 0x10;
  }
  if (v & 0x10) {
    events |= 0x40;
    r.bytes(34, body + 18, 4);
  }
  if (v & 0x20) {
    events |= 0x800;
    r.u16(24, EvIn16(body, 16));
  }
  if (v & 0x40) {
    events |= 0x1000;
    status |= f & 0x20;
  }
  if (v & 0x80) {
    events |= 0x2000;
    status |= f & 0x40;
  }
  if (v & 0x100) {
    events |= 0x4000;
    r.u16(52, EvIn16(body, 30));
  }
  if (v & 0x200) {
    events |= 0x8000;
    r.u16(54, EvIn16(body, 28));
  }
  r.u32(16, events);
  r.u32(20, status);
}

// The container whose unique id is uid, among the controller's containers.
void HotSpareContainer(FSAAPI_CONTEXT* ctx, const EvRecord& r, uint32_t uid) {
  // Containers are asked for one at a time until a unique id matches, at most 256 of them. Without
  // a match the field at 32 is left as it was.
  uint32_t count = CT_GetContainerCount(ctx, nullptr, nullptr);
  if (count > 256) count = 256;
  for (uint32_t c = 0; c < count; ++c) {
    tag_FSA_CONTAINER id;
    CT_GetStandardID(ctx, &id, c);
    if (id.uniqueId == uid) {
      std::memcpy(r.at(32), &id, sizeof id);
      return;
    }
  }
}

}  // namespace

// The owner's serial number of a drive in a disk set owned elsewhere.
void AifStandardDevice(FSAAPI_CONTEXT* ctx, uint32_t handle, FSA_STORAGE_DEVICE* device) {
  SCSI_GetStandardID(ctx, device, handle);
}

uint32_t AifJobEntries(const _FIB* fib) {
  uint32_t size = fib->Header.Size;
  // Entries of 36 bytes follow the first 40 bytes of the FIB: a size of 112 gives 2. A size below
  // 40 has to be caught first, since the unsigned subtraction would wrap. Thirteen entries take
  // 468 of the 472 body bytes, so a fourteenth cannot fit.
  uint32_t n = size < 40 ? 0 : (size - 40) / 36;
  return n > 13 ? 13 : n;
}

void ParseAifExpandedEvent(FSAAPI_CONTEXT* ctx, uint32_t serial, const uint8_t* b, FSA_EVENT_DETAILS* details) {
  // The details must arrive cleared, because branches that do not recognise something just leave
  // their fields alone. b points at the event code, which is followed by the priority and then the
  // data.
  EvRecord r{details};
  uint32_t x = EvIn(b, 0), priority = EvIn(b, 4);
  const uint8_t* d = b + 8;  // the data
  auto D = [d](size_t n) { return EvIn(d, 4 * n); };
  r.u32(8, priority >= 1 && priority <= 4 ? priority : 0);
  if (!(priority >= 1 && priority <= 4))
    UtilPrintDebugFormatted("*** WARNING: Adapter sent UNKNOWN Extended Event Priority to API, untranslated: %d\n",
                            priority);
  // The upper half of the code selects the group and the lower half the event in it. 0x20003 is
  // group 3 with event 3, which becomes subtype 4.
  uint32_t base = x & 0xFFFF0000u, e = x & 0xFFFFu, group = 0;
  switch (base) {
    case 0: group = 1; break;
    case 0x10000: group = 2; break;
    case 0x20000: group = 3; break;
    case 0x30000: group = 4; break;
    case 0x40000: group = 5; break;
    case 0x70000000: group = 6; break;
  }
  r.u32(12, group);
  if (group == 0) {
    UtilPrintDebugFormatted("*** WARNING: Adapter sent UNKNOWN Extended Event Type to API, untranslated: 0x%08x\n", x);
    return;
  }
  // Shared layout for events about a device: its first three data bytes, then the serial number of
  // the adapter the event is decoded for.
  auto devBytes = [&]() {
    r.u8(20, d[0]);
    r.u8(21, d[1]);
    r.u8(22, d[2]);
    r.u32(24, serial);
  };
  // Stays 0 when no case below knows the event. That triggers the warning at the end, except for
  // group 5, which has no subtypes.
  uint32_t subtype = 0;
  switch (group) {
    case 1:
      if (e == 0) {
        subtype = 1;
        r.bytes(20, d, 12);
        r.u32(36, D(3));
        r.bytes(40, d + 16, 108);
      } else if (e == 2) {
        subtype = 3;
        // Known values move up by one so that 0 is free to mean unknown: 0 to 3 become 1 to 4, and
        // the next field's 0 to 10 become 1 to 11.
        r.u32(20, D(0) <= 3 ? D(0) + 1 : 0);
        r.u32(24, D(1) <= 10 ? D(1) + 1 : 0);
      } else if (e == 3) {
        subtype = 4;
        r.u32(20, D(0));
      }
      break;
    case 2:
      switch (e) {
        case 0:
          subtype = 1;
          devBytes();
          r.bytes(28, d + 4, 120);
          break;
        case 1:
          subtype = 2;
          r.u8(20, d[0]);
          r.u8(21, d[1]);
          break;
        case 2:
          subtype = 3;
          devBytes();
          r.u32(28, d[3]);
          break;
        case 3:
          subtype = 4;
          devBytes();
          break;
        case 4:
          subtype = 5;
          devBytes();
          r.u32(28, d[3] <= 2 ? d[3] + 1u : 0);
          r.u32(32, D(1));
          r.u32(36, D(2));
          break;
        case 5:
          subtype = 6;
          devBytes();
          r.u32(28, D(1) >= 1 && D(1) <= 4 ? D(1) : 0);
          break;
        // Events 6 and 7 have no case, and the subtypes are numbered without a gap, so from here
        // on the subtype is one less than the event.
        case 8:
          subtype = 7;
          devBytes();
          r.u32(28, D(1));
          r.u32(32, D(2));
          break;
        case 9:
          subtype = 8;
          r.u8(20, d[0]);
          r.u8(21, d[1]);
          break;
        case 10:
          subtype = 9;
          devBytes();
          break;
        case 11:
          subtype = 10;
          r.u8(20, d[0]);
          r.u32(24, D(1));
          break;
        case 12:
          subtype = 11;
          devBytes();
          r.u8(28, d[3]);
          r.u8(29, d[4]);
          r.u8(30, d[5]);
          break;
        case 13:
          subtype = 12;
          devBytes();
          r.bytes(28, d + 3, 12);
          r.bytes(40, d + 15, 32);
          break;
        case 14:
          subtype = 13;
          devBytes();
          r.bytes(28, d + 3, 12);
          break;
        case 15:
          subtype = 14;
          // Only the low 16 bits are the container number; the top byte of the same word is read
          // separately as d[3] on the next line.
          r.container(ctx, 20, D(0) & 0xFFFF);
          r.u32(32, d[3] <= 2 ? d[3] + 1u : 0);
          r.u32(36, D(1));
          r.u32(40, D(2));
          break;
        case 16:
          subtype = 15;
          devBytes();
          break;
        case 17:
          subtype = 16;
          devBytes();
          break;
        case 18:
          subtype = 17;
          devBytes();
          r.u32(28, D(1));
          break;
      }
      break;
    case 3:
      switch (e) {
        case 0:
          subtype = 1;
          r.container(ctx, 20, D(0));
          r.bytes(32, d + 4, 120);
          break;
        case 1:
          subtype = 2;
          r.container(ctx, 20, D(0));
          r.u32(32, D(1));
          // The low half is passed on only if the high half is 0x6424, otherwise the field is 3.
          // So 0x64240001 gives 1 and 0x00000001 gives 3.
          r.u32(36, (D(2) >> 16) == 0x6424 ? D(2) & 0xFFFF : 3);
          break;
        case 2:
          subtype = 3;
          r.u32(20, D(0));
          break;
        case 3:
          subtype = 4;
          if (!(D(0) >= 1 && D(0) <= 3))
            UtilPrintDebugFormatted("*** WARNING: Adapter sent UNKNOWN Replaced Hotspare Event to API: %d\n", D(0));
          r.u32(20, D(0) >= 1 && D(0) <= 3 ? D(0) : 0);
          r.u8(24, d[4]);
          r.u8(25, d[5]);
          r.u8(26, d[6]);
          r.u32(28, serial);
          // Offset 44 says that the event named a container id, not that HotSpareContainer found
          // it. It lies directly behind the id written at 32.
          r.u32(44, D(2) ? 1 : 0);
          if (D(2)) HotSpareContainer(ctx, r, D(2));
          break;
        case 4:
          subtype = 5;
          devBytes();
          if (!(D(1) == 1 || D(1) == 2))
            UtilPrintDebugFormatted("*** WARNING: Adapter sent UNKNOWN Error In Metadata Event to API: %d\n", D(1));
          r.u32(28, D(1) == 1 || D(1) == 2 ? D(1) : 0);
          break;
        case 5:
          subtype = 6;
          r.container(ctx, 20, D(0));
          r.u32(32, D(3));
          // Two separate bits are packed together: bit 0 stays and bit 3 moves to bit 1, so 0x9
          // becomes 0x3.
          r.u32(36, ((D(2) & 0x1) ? 0x1u : 0u) | ((D(2) & 0x8) ? 0x2u : 0u));
          break;
        case 6:
          subtype = 7;
          r.container(ctx, 20, D(0));
          r.u32(32, D(1));
          break;
        case 7:
          subtype = 8;
          r.container(ctx, 20, D(0));
          r.u32(32, D(1));
          r.u32(36, D(2));
          r.u32(40, D(3));
          break;
      }
      break;
    case 4:
      if (e == 0) {
        subtype = 1;
        r.container(ctx, 20, D(0));
        r.bytes(32, d + 4, 120);
      }
      break;
    case 6:
      if (e == 0) {
        subtype = 1;
        r.bytes(20, d, 124);
      }
      break;
    default: break;  // enclosure events carry no fields
  }
  if (subtype == 0 && group != 5)
    UtilPrintDebugFormatted(
        "*** WARNING: Adapter sent UNKNOWN Extended Event Notification to API, untranslated: 0x%08x\n", x);
  r.u32(16, subtype);
}

int ParseAifEventNotifyFib(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const uint8_t* b, uint32_t* type,
                           FSA_EVENT_DETAILS* details) {
  *type = 0;
  std::memset(details, 0, sizeof *details);
  // Ids and serial numbers come from the adapter that produced the event when one is given,
  // otherwise from the one that received it.
  FSAAPI_CONTEXT* ctx = producing ? producing : receiving;
  uint32_t serial = ctx->generalInfo.serialNumber;
  EvRecord r{details};
  uint32_t kind = EvIn(b, 0);
  // Word 0 is the notification kind, so the parameters start at w(1).
  auto w = [b](int n) { return EvIn(b, 4 * size_t(n)); };
  switch (kind) {
    case 1:
      *type = FSA_EM_ADAPTER_TEXT;
      r.bytes(8, b + 4, 320);
      break;
    case 3: *type = FSA_EM_CONFIG_CHANGE; break;
    case 4:
      *type = FSA_EM_CONTAINER_CHANGE;
      r.container(ctx, 8, w(1));
      break;
    case 5:
      *type = FSA_EM_DISK_FAILURE;
      r.device(ctx, 8, w(1));
      break;
    case 7: {
      *type = FSA_EM_CONTAINER_EVENT;
      int code = ContainerEventCode(w(2));
      if (code < 0) {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN container event to API, untranslatpEventDetails: %d, ctr: %d.\n", w(2),
            w(1));
        // The fallback keeps the kind and the value that could not be translated, so the caller
        // still sees both.
        r.unrecognized(type, 7, w(2), 2);
        break;
      }
      r.container(ctx, 8, w(1));
      r.u32(20, uint32_t(code));
      break;
    }
    case 8:
      *type = FSA_EM_FILE_SYSTEM_CHANGE;
      r.container(ctx, 8, w(1));
      break;
    case 9: *type = FSA_EM_ADAPTER_PAUSED; break;
    case 10: *type = FSA_EM_ADAPTER_RESUMED; break;
    case 11:
      *type = FSA_EM_FAILOVER_CHANGE;
      r.container(ctx, 8, w(1));
      // The limit is the receiving adapter's, not the producer's. This is the only path that
      // returns 0, and the type and container are already filled in by then.
      if (w(1) > receiving->generalInfo.maxContainerNum) return 0;
      break;
    case 12:
      *type = FSA_EM_CONTAINER_EVENT;
      r.container(ctx, 8, w(1));
      r.u32(20, 19);
      break;
    case 13: {
      int code = EnclosureEventCode(w(3), w(4));
      if (code < 0) {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN enclosure event to API, untranslatpEventDetails: %d, enclosure "
            "processor "
            "ID: %d.\n",
            w(3), w(1));
        r.unrecognized(type, 13, w(3), 2);
      } else if (code >= 1000) {
        *type = FSA_EM_SMART;
        // For these codes the device handle is in w(2). The 1000 that EnclosureEventCode added as
        // a marker is taken off again for the record.
        r.device(ctx, 8, w(2));
        r.u32(20, uint32_t(code - 1000));
      } else {
        *type = FSA_EM_ENCLOSURE_MANAGEMENT;
        r.u32(8, w(1));
        r.u32(12, w(2));
        r.u32(16, uint32_t(code));
        r.u32(20, serial);
      }
      break;
    }
    case 14: {
      *type = FSA_EM_BATTERY_CHANGE;
      // The state depends on the current value alone, while the code also looks at the prior one,
      // with a prior value of 4 giving separate codes. Going from 0 to 1 gives state 2 and code 2;
      // from 4 to 1 gives state 2 and code 7. An unknown current value leaves both at 0.
      uint32_t current = w(2), prior = w(3), state = 0, code = 0;
      switch (current) {
        case 0:
          state = 0;
          code = prior == 4 ? 6 : 1;
          break;
        case 1:
          state = 2;
          code = prior == 4 ? 7 : prior == 0 ? 2 : 3;
          break;
        case 3:
          state = 3;
          code = prior == 4 ? 8 : 4;
          break;
        case 4:
          state = 1;
          code = 5;
          break;
        default:
          UtilPrintDebugFormatted(
              "*** WARNING: Adapter sent UNKNOWN battery current state event to API, untranslatpEventDetails: %d.\n",
              current);
          break;
      }
      if (prior != 0 && prior != 1 && prior != 3 && prior != 4)
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN battery prior state event to API, untranslated: %d.\n", prior);
      r.u32(8, BatteryPrior(prior));
      r.u32(12, state);
      r.u32(16, code);
      r.u32(20, serial);
      break;
    }
    case 15:
      *type = FSA_EM_CONTAINER_ADD;
      r.container(ctx, 8, w(1));
      break;
    case 16:
      *type = FSA_EM_CONTAINER_DELETE;
      r.container(ctx, 8, w(1));
      break;
    case 18: *type = FSA_EM_BATT_RECOND_REQD; break;
    case 19:
      *type = FSA_EM_CLUSTER;
      // 1 and 2 change places, and every other value becomes 100.
      r.u32(8, w(1) == 1 ? 2 : w(1) == 2 ? 1 : 100);
      break;
    case 20:
      *type = FSA_EM_DISK_SET;
      // The words of each pair are stored in reverse order: w(3) before w(2), then w(5) before
      // w(4).
      r.u32(8, w(3));
      r.u32(12, w(2));
      r.u32(16, w(5));
      r.u32(20, w(4));
      // Events 1 to 12 keep their number, 13 becomes 15 and everything else 100.
      r.u32(40, w(1) >= 1 && w(1) <= 12 ? w(1) : w(1) == 13 ? 15 : 100);
      r.u32(44, serial);
      break;
    case 21:
      if (w(2) != 41) {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN container scsi event to API, untranslatpEventDetails: %d, ctr: %d.\n",
            w(2), w(1));
        r.unrecognized(type, 21, w(2), 2);
        break;
      }
      *type = FSA_EM_CONTAINER_SCSI_EVENT;
      r.container(ctx, 8, w(1));
      r.device(ctx, 20, w(3));
      r.u32(32, 0);
      break;
    case 22:
      *type = FSA_EM_ENHANCED_BATTERY_CHANGE;
      EnhancedBattery(r, b);
      break;
    case 23:
      *type = FSA_EM_EXPANDED_EVENT;
      // The pointer steps over the kind word. The details were cleared at the top, as the expanded
      // decoder needs.
      ParseAifExpandedEvent(ctx, serial, b + 4, details);
      break;
    case 24:
      *type = FSA_EM_CONTAINER_EVENT;
      r.container(ctx, 8, w(1));
      r.u32(20, 29);
      break;
    case 25:
    case 26:
      *type = FSA_EM_GENERAL_UPDATE_EVENT;
      r.u32(8, 3);
      // Kinds 25 and 26 share one layout, and this field is what tells them apart in the record.
      r.u32(12, kind == 25 ? 1 : 0);
      r.u16(16, EvIn16(b, 4));
      r.u16(18, EvIn16(b, 8));
      r.u16(20, EvIn16(b, 10));
      break;
    case 29:
      *type = FSA_EM_CONTAINER_EVENT;
      r.container(ctx, 8, w(1));
      // The 16-bit value at body offset 8 only chooses between two codes; the value itself is not
      // stored.
      r.u32(20, EvIn16(b, 8) ? 30 : 31);
      break;
    default:
      UtilPrintDebugFormatted("*** WARNING: Adapter sent UNKNOWN notification to API, untranslated: %d\n", kind);
      r.unrecognized(type, kind, 0, 1);
      break;
  }
  return 1;
}

uint32_t ParseAifJobProgress(FSAAPI_CONTEXT* ctx, const AifJobProgressReport* report, uint32_t* type,
                             FSA_EVENT_DETAILS* details) {
  std::memset(details, 0, sizeof *details);
  FSA_TASK_INFO info;
  CB_JobPRToTaskInfo(ctx, nullptr, report, &info);
  // The task information goes to the start of the details, and the rest of them stays zero.
  std::memcpy(details->bytes, &info, sizeof info);
  *type = FSA_EM_JOB_PROGRESS;
  return FSA_EM_JOB_PROGRESS;
}

// --- The poll ------------------------------------------------------------------

int AifPollFromJobs(FSAAPI_CONTEXT* ctx, FSA_EVENT* out) {
  if (ctx->pollJobNext >= ctx->pollJobCount) return 0;
  AifJobProgressReport rep;
  // Entries are 36 bytes apart behind the 40-byte start, so index 2 begins at byte 112 of the
  // saved FIB.
  std::memcpy(&rep, reinterpret_cast<const uint8_t*>(&ctx->pollJobs) + kEvBody + 36 * ctx->pollJobNext, sizeof rep);
  ++ctx->pollJobNext;
  std::memset(out, 0, sizeof *out);
  ParseAifJobProgress(ctx, &rep, &out->type, &out->details);
  return 1;
}

int AifPollFromFib(FSAAPI_CONTEXT* ctx, const _FIB* fib, FSA_EVENT* out) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(fib);
  std::memset(out, 0, sizeof *out);
  switch (EvIn(raw, 32)) {
    case 1: ParseAifEventNotifyFib(ctx, nullptr, raw + kEvBody, &out->type, &out->details); return 1;
    case 2:
      // The whole FIB is copied into the context because the caller's is a local, and the
      // remaining entries are handed out by later polls. This overwrites any entries still
      // waiting, so those have to be drained first.
      ctx->pollJobs = *fib;
      ctx->pollJobNext = 0;
      ctx->pollJobCount = AifJobEntries(fib);
      // Returns the first entry at once, or 0 when there is none, which makes PollNextRecord fetch
      // the next AIF.
      return AifPollFromJobs(ctx, out);
    case 3:
      // Command 3 already carries a finished event, with the type at offset 40 and the details
      // behind it, so it is copied without decoding.
      out->type = EvIn(raw, 40);
      std::memcpy(&out->details, raw + 44, sizeof out->details);
      return 1;
  }
  return 0;
}

namespace {

// The next record of the context's poll source: the rest of a job-progress
// AIF first, then the channel. AIF commands other than 1 to 3 and
// job-progress AIFs without an entry are skipped. 0 when none is waiting.
int PollNextRecord(FSAAPI_CONTEXT* ctx, FSA_EVENT* out) {
  // Has to come before the channel is read, because a new job-progress AIF would replace the saved
  // one.
  if (AifPollFromJobs(ctx, out)) return 1;
  for (;;) {
    if (!ctx->pollChannel) {
      // Opened on the first poll that needs it and then kept in the context for later polls.
      ctx->pollChannel = faos_OpenAIFReceiveChannel(ctx);
      if (!ctx->pollChannel) return 0;  // every slot taken: tried again next time
    }
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    if (faos_GetAIF(ctx, static_cast<FAUX_AIF_CONTEXT*>(ctx->pollChannel), 0, &fib) != 0) return 0;
    if (AifPollFromFib(ctx, &fib, out)) return 1;
  }
}

}  // namespace

extern "C" FSA_STATUS FsaPollForEvent(void* handle, uint32_t length, FSA_EVENT* event, uint32_t) {
  return FsaGuarded("FsaPollForEvent", handle, START_READ_ONLY_PAUSE_OK_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // A record that met a short buffer stays for the next call.
    if (!ctx->pollPendingValid) {
      // Checked before the buffer, so with nothing waiting even a short buffer gets status 336.
      // Once a record has been fetched, a call with too small a buffer reports that and leaves the
      // record pending.
      if (!PollNextRecord(ctx, &ctx->pollPending)) return FSA_STATUS(336);
      ctx->pollPendingValid = 1;
    }
    if (length < sizeof(FSA_EVENT) || !event) return FSA_STS_BUFFER_TOO_SMALL;
    std::memcpy(event, &ctx->pollPending, sizeof *event);
    // Released only after the copy; clearing it earlier would lose the record when the buffer is
    // refused.
    ctx->pollPendingValid = 0;
    return FSA_STS_SUCCESS;
  });
}

// Ties the body size to a 512-byte FIB, so neither constant can be changed without the other.
static_assert(kEvBodyBytes == 512 - kEvBody, "AIF body");
