// Controller settings of the simulated adapters: boot parameters and NV
// slots (container subcommands 56, 74-79), the alarm (190-192), copyback
// (216), the serial number (118, 119), the panic switch (126), the break FIB
// (124) and the battery (device-level sub-commands 0x30000, 0xa0000 and
// 0x700000, answered only with SCSI method 3), the NVRAM command (FIB 300,
// request word 30: sub-command 1 reads the state, 10 starts reconditioning)
// and the new-battery parameter (device-level 0xF0000, method 3).
//
// An adapter's "settings" (every key optional):
//   {"common": [{"name": "BootDelay", "id": 1, "value": 5}], "platform": [...],
//    "nv_slots": 4, "nv": [{"slot": 0, "index": 0, "value": 9}],
//    "alarm": {"present": true, "enabled": true, "sounding": false},
//    "copyback": 0, "reset_serial": "0x0102030405060708",
//    "battery": {"extended": false, "valid": "0x7FF", "flags": [1, 0, 0],
//                "status": 0, "last": 0, "next": 0, "temperature": 2980, "voltage": 4100,
//                "current": 0, "design": 1000, "full": 950, "remaining": 900,
//                "pair1": [0, 0], "pair2": [0, 0], "word_a": 0, "group_c": [], "group_d": [],
//                "extended_value": 0},
//    "nvram": {"state": 1, "battery": 4, "word428": 0, "word432": 0},
//    "defects": {"primary": 40, "grown": 30, "format": 5},
//    "logs": {...}, "flash": {...}}  (see fsa_logs.cpp, fsa_flash.cpp)
// "valid" is the classic reply's valid word, or with "extended" the
// extended reply's (the classic reply then asks for it with 0x2000). Without
// "battery" the classic reply follows the adapter's own "battery" key.
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fsa_services.h"

namespace simfsa {
namespace {

// Keeps one settings record per simulated adapter and answers the controller commands that read or
// change it. At setup AddSettingsModel turns each JSON section into a record through SeRead,
// appends it to the shared SeState and registers the handlers on the model. Handlers that touch
// these records look theirs up by adapter number and hold the state's mutex while they do, so
// sections and adapters must be in the same order. The serial number is the exception: it is
// written to the model's own Adapter, and the record keeps only the value a reset restores.
struct SeParam {
  std::string name;
  uint32_t id = 0, value = 0;
};
// An untouched slot has index 0xFF. Request 74 also returns 0xFF in that byte for a slot out of
// range, so the status, not the byte, tells the two cases apart.
struct SeSlot {
  uint8_t index = 0xFF;
  uint32_t value = 0;
};
// One record feeds several replies of different layout: classic, extended, gauge, and the
// single-word ones. The meaning of valid depends on extended: it is either the classic reply's
// word or the extended reply's.
struct SeBattery {
  bool extended = false;
  uint32_t valid = 0x7FF;
  uint8_t flags[3] = {1, 0, 0};
  uint32_t status = 0, last = 0, next = 0;
  // Temperature is in tenths of a kelvin; the gauge reply subtracts 2732 and divides by 10 to get
  // Celsius.
  uint16_t temperature = 2980, voltage = 4100, design = 1000, full = 950, remaining = 900, wordA = 0, extendedValue = 0;
  int16_t current = 0;
  uint8_t pair1[2] = {}, pair2[2] = {};
  uint16_t groupC[4] = {}, groupD[4] = {};
  uint16_t serial = 4711, specification = 0x8000 + 2000;
};
struct SeAdapter {
  std::vector<SeParam> common, platform;
  std::vector<SeSlot> slots = std::vector<SeSlot>(8);
  bool alarmPresent = true, alarmEnabled = false, alarmSounding = false;
  uint32_t alarmDuration = 0;
  uint32_t copyback = 0;
  uint64_t resetSerial = 0x0102030405060708ull;
  uint32_t panic = 0, breaks = 0;
  SeBattery battery;
  uint32_t nvState = 1, nvBattery = 4, nv428 = 0, nv432 = 0;
  // The new-battery handler stores a 16-bit value, so 0xFFFFFFFF can't be confused with one that
  // was set.
  uint32_t reconditions = 0, newBattery = 0xFFFFFFFF;
  uint32_t primaryDefects = 0, grownDefects = 0, defectFormat = 5;
};
// One mutex covers all adapters. Callers of at() hold mu for as long as they use the pointer, and
// must handle null for an adapter number out of range. The vector is filled before the handlers
// are registered and doesn't grow afterwards, so the pointers stay valid.
struct SeState {
  std::mutex mu;
  std::vector<SeAdapter> adapters;
  SeAdapter* at(unsigned a) { return a < adapters.size() ? &adapters[a] : nullptr; }
};

// Copies in host byte order with memcpy, so the target offset needs no alignment. The caller
// guarantees the room.
void SePut16(uint8_t* p, size_t at, uint16_t v) { std::memcpy(p + at, &v, 2); }
void SePut32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }

// Reads one parameter table. An entry without an id takes its position in the list: the first gets
// 0, the second 1.
std::vector<SeParam> SeReadParams(const sim::Section& s, const char* key) {
  std::vector<SeParam> out;
  for (const sim::Section& p : s.objects(key)) {
    p.keys({"name", "id", "value"});
    SeParam e;
    e.name = p.text("name", "");
    // Request 75 copies the name into a 100-byte reply without checking its length again, so this
    // limit is what keeps that copy in bounds.
    if (e.name.size() > 100) p.fail("name", "at most 100 bytes");
    e.id = uint32_t(p.number("id", out.size()));
    e.value = uint32_t(p.number("value", 0));
    out.push_back(e);
  }
  // SeFind uses bit 0x80 of an index to choose the table and the low seven bits as the position;
  // 127 entries take positions 0 to 126 and so never reach into that bit.
  if (out.size() > 0x7F) s.fail(key, "at most 127 parameters");
  return out;
}

// Overlays the scenario's keys on the defaults already in out; a key left out keeps the value of a
// fresh SeBattery, not one derived from the adapter.
void SeReadBattery(const sim::Section& b, SeBattery& out) {
  b.keys({"extended", "valid",   "flags",   "status",         "last",      "next",         "temperature",
          "voltage",  "current", "design",  "full",           "remaining", "pair1",        "pair2",
          "word_a",   "group_c", "group_d", "extended_value", "serial",    "specification"});
  out.extended = b.flag("extended", false);
  // The default depends on extended, which therefore has to be read first.
  out.valid = uint32_t(b.number("valid", out.extended ? 0x1 : 0x7FF));
  // The loop has no bound of its own, so the count passed here must match the size of flags. A
  // shorter list leaves the later flags at their defaults. The pairs and groups below follow the
  // same rule.
  std::vector<uint64_t> f = b.numbers("flags", 255, 3);
  for (size_t i = 0; i < f.size(); ++i) out.flags[i] = uint8_t(f[i]);
  out.status = uint32_t(b.number("status", 0));
  out.last = uint32_t(b.number("last", 0));
  out.next = uint32_t(b.number("next", 0));
  out.temperature = uint16_t(b.number("temperature", out.temperature, 0xFFFF));
  out.voltage = uint16_t(b.number("voltage", out.voltage, 0xFFFF));
  // Current is signed. The replies later cast it to uint16_t, which keeps the bit pattern: -200
  // goes out as 0xFF38.
  out.current = int16_t(b.integer("current", 0, -32768, 32767));
  out.design = uint16_t(b.number("design", out.design, 0xFFFF));
  out.full = uint16_t(b.number("full", out.full, 0xFFFF));
  out.remaining = uint16_t(b.number("remaining", out.remaining, 0xFFFF));
  out.wordA = uint16_t(b.number("word_a", 0, 0xFFFF));
  out.extendedValue = uint16_t(b.number("extended_value", 0, 0xFFFF));
  out.serial = uint16_t(b.number("serial", out.serial, 0xFFFF));
  out.specification = uint16_t(b.number("specification", out.specification, 0xFFFF));
  std::vector<uint64_t> p1 = b.numbers("pair1", 255, 2), p2 = b.numbers("pair2", 255, 2);
  for (size_t i = 0; i < p1.size(); ++i) out.pair1[i] = uint8_t(p1[i]);
  for (size_t i = 0; i < p2.size(); ++i) out.pair2[i] = uint8_t(p2[i]);
  std::vector<uint64_t> c = b.numbers("group_c", 0xFFFF, 4), d = b.numbers("group_d", 0xFFFF, 4);
  for (size_t i = 0; i < c.size(); ++i) out.groupC[i] = uint16_t(c[i]);
  for (size_t i = 0; i < d.size(); ++i) out.groupD[i] = uint16_t(d[i]);
}

// Without a battery record of its own the controller answers for the
// adapter's "battery": none at all (nothing valid) unless one is present; a
// present one is charged when its status is "ok", holding the capacity's
// share of its full charge.
void SeAdapterBattery(const Adapter& ad, SeBattery& out) {
  // Only the valid word and the first flag are cleared; the other fields keep their defaults, and
  // a reader has to go by the valid word. Extended is still false here, so the classic reply
  // carries that 0 itself.
  if (!ad.batteryPresent) {
    out.valid = 0;
    out.flags[0] = 0;
    return;
  }
  out.flags[1] = ad.batteryStatus == "ok" ? 1 : 0;
  // The division drops the fraction: a full charge of 950 at 85 percent gives 80750 / 100 = 807.
  out.remaining = uint16_t(uint32_t(out.full) * ad.batteryCapacity / 100);
}

SeAdapter SeRead(const sim::Section& s, const Adapter& ad) {
  // The "logs" and "flash" keys are accepted but not read here; AddSettingsModel passes them on to
  // their own models.
  s.keys({"common", "platform", "nv_slots", "nv", "alarm", "copyback", "reset_serial", "battery", "nvram", "logs",
          "flash", "defects"});
  SeAdapter a;
  a.common = SeReadParams(s, "common");
  a.platform = SeReadParams(s, "platform");
  // Replaces the eight default slots and must come before the "nv" entries, which are checked
  // against the new size. With nv_slots 4, slots 0 to 3 are accepted and slot 4 fails. If two
  // entries name the same slot, the later one wins.
  a.slots.assign(size_t(s.number("nv_slots", 8, 64)), SeSlot{});
  for (const sim::Section& n : s.objects("nv")) {
    n.keys({"slot", "index", "value"});
    size_t slot = size_t(n.number("slot", 0, 63));
    if (slot >= a.slots.size()) n.fail("slot", "beyond nv_slots");
    a.slots[slot].index = uint8_t(n.number("index", 0, 255));
    a.slots[slot].value = uint32_t(n.number("value", 0));
  }
  sim::Section al = s.object("alarm");
  al.keys({"present", "enabled", "sounding"});
  a.alarmPresent = al.flag("present", true);
  // The default comes from the adapter's services, so those must have been read into the adapter
  // before its settings.
  a.alarmEnabled = al.flag("enabled", ad.services.alarmOn);
  a.alarmSounding = al.flag("sounding", false);
  a.copyback = uint32_t(s.number("copyback", 0, 1));
  a.resetSerial = s.number("reset_serial", a.resetSerial, UINT64_MAX);
  // The two sources are not mixed: once the key exists, the adapter's own battery state is
  // ignored, so even an adapter without a battery then reports a valid word of 0x7FF unless told
  // otherwise.
  if (s.has("battery"))
    SeReadBattery(s.object("battery"), a.battery);
  else
    SeAdapterBattery(ad, a.battery);
  sim::Section df = s.object("defects");
  df.keys({"primary", "grown", "format"});
  a.primaryDefects = uint32_t(df.number("primary", 0, 100000));
  a.grownDefects = uint32_t(df.number("grown", 0, 100000));
  a.defectFormat = uint32_t(df.number("format", 5));
  sim::Section nv = s.object("nvram");
  nv.keys({"state", "battery", "word428", "word432"});
  a.nvState = uint32_t(nv.number("state", a.nvState));
  a.nvBattery = uint32_t(nv.number("battery", a.nvBattery));
  a.nv428 = uint32_t(nv.number("word428", 0));
  a.nv432 = uint32_t(nv.number("word432", 0));
  return a;
}

// Finds a parameter by its wire index: 1 is the second common entry, 0x81 the second platform
// entry. Returns null past the end of the chosen table. For platform indexes the bits above the
// low eight are ignored.
const SeParam* SeFind(const SeAdapter& a, uint32_t index) {
  if (index & 0x80) return (index & 0x7F) < a.platform.size() ? &a.platform[index & 0x7F] : nullptr;
  return index < a.common.size() ? &a.common[index] : nullptr;
}

// Writes exactly 24 bytes, which the caller must have checked for. Byte 3 stays zero.
void SeClassic(const SeBattery& b, uint8_t* d) {
  std::memset(d, 0, 24);
  std::memcpy(d, b.flags, 3);
  SePut32(d, 4, b.last);
  SePut16(d, 8, b.temperature);
  SePut16(d, 10, b.voltage);
  SePut16(d, 12, uint16_t(b.current));
  SePut16(d, 14, b.design);
  SePut16(d, 16, b.full);
  SePut16(d, 18, b.remaining);
  d[20] = b.pair1[0];
  d[21] = b.pair1[1];
  // An extended record's valid bits belong to the other layout, so they are replaced by 0x2000
  // alone here.
  SePut16(d, 22, b.extended ? 0x2000 : uint16_t(b.valid));
}

// Writes exactly 56 bytes. Clearing them first matters because the fields leave gaps at bytes 14
// and 26, which would otherwise keep the request's data.
void SeExtended(const SeBattery& b, uint8_t* d) {
  std::memset(d, 0, 56);
  SePut32(d, 0, b.valid);
  SePut16(d, 4, b.extendedValue);
  SePut16(d, 6, b.remaining);
  SePut16(d, 8, b.full);
  SePut16(d, 10, b.design);
  SePut16(d, 12, uint16_t(b.current));
  SePut32(d, 16, b.next);
  SePut32(d, 20, b.last);
  SePut16(d, 24, b.temperature);
  SePut32(d, 28, b.status);
  std::memcpy(d + 32, b.pair1, 2);
  std::memcpy(d + 34, b.pair2, 2);
  SePut16(d, 36, b.wordA);
  SePut16(d, 38, b.voltage);
  std::memcpy(d + 40, b.groupC, 8);
  std::memcpy(d + 48, b.groupD, 8);
}

}  // namespace

// This list is separate from the registrations below and has to be kept in step with them by hand.
// The defect-list sub-commands 65 and 66 are registered there but are not in it, so they don't
// require method 3.
bool ScsiNeedsMethod3(uint32_t sub) {
  return sub == 0x30000 || sub == 0xa0000 || sub == 0x700000 || sub == 0xF0000 || sub == 0x80000 || sub == 256 ||
         sub == 0x500000;
}

// Takes one section per adapter, in adapter order. The adapters must already be in the model,
// because their battery and services supply defaults.
void AddSettingsModel(FsaModel& m, const std::vector<nlohmann::json>& sections) {
  auto st = std::make_shared<SeState>();
  std::vector<nlohmann::json> logs;
  // An adapter without logs still contributes an empty object, so that position i in the list
  // remains adapter i. The flash list below does the same.
  for (const nlohmann::json& s : sections)
    logs.push_back(s.is_object() && s.contains("logs") ? s["logs"] : nlohmann::json::object());
  AddLogsModel(m, logs);
  std::vector<nlohmann::json> flash;
  for (const nlohmann::json& s : sections)
    flash.push_back(s.is_object() && s.contains("flash") ? s["flash"] : nlohmann::json::object());
  AddFlashModel(m, flash);
  for (unsigned i = 0; i < sections.size(); ++i) {
    // The wrapper puts the section back under its "settings" key, and the label carries the
    // adapter's position, so a complaint about a value can say where in the scenario it stands.
    const nlohmann::json wrapped = {{"settings", sections[i]}};
    sim::Section top(wrapped, "scenario: families.fsa.adapters[" + std::to_string(i) + "]");
    st->adapters.push_back(SeRead(top.object("settings"), m.adapter(i)));
  }
  // Each handler runs under the state's mutex on one adapter's settings.
  auto on = [st](auto fn) {
    // The shared pointer is captured by value, so the state lives on in the handlers after
    // AddSettingsModel returns.
    return [st, fn](unsigned a, const ContainerRequest& q) {
      std::lock_guard<std::mutex> lk(st->mu);
      ContainerReply r;
      SeAdapter* ad = st->at(a);
      // An unknown adapter gets status 37 and fn is not run, so the functions passed to this
      // wrapper can rely on a valid record.
      if (!ad) {
        r.status = 37;
        return r;
      }
      fn(*ad, q, r);
      return r;
    };
  };
  // The counts of requests 77, 78 and 76 are returned in the status word itself, with no data.
  m.register_container(2, 77, on([](SeAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         r.status = uint32_t(a.common.size());
                       }));
  m.register_container(2, 78, on([](SeAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         r.status = uint32_t(a.platform.size());
                       }));
  m.register_container(
      2, 76, on([](SeAdapter& a, const ContainerRequest&, ContainerReply& r) { r.status = uint32_t(a.slots.size()); }));
  m.register_container(2, 75, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         const SeParam* p = SeFind(a, q.params[0]);
                         // Sized before the lookup, so a failed request also returns 100 bytes,
                         // all zero.
                         r.data.assign(100, 0);
                         if (!p) {
                           r.status = 37;
                           return;
                         }
                         r.status = q.params[0];
                         r.word2 = p->id;
                         // A shorter name is followed by the zeros set above; one of exactly 100
                         // bytes fills the field and has no terminator.
                         std::memcpy(r.data.data(), p->name.data(), p->name.size());
                       }));
  // Searches by parameter id, not by table index. The loops don't stop at a match, so the last one
  // wins and a platform entry overrides a common one with the same id. With an id of 1 and a value
  // of 5, the reply is status 1 and word2 5. An unknown id still echoes in the status.
  m.register_container(2, 56, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         r.status = q.params[0];
                         for (const auto* t : {&a.common, &a.platform})
                           for (const SeParam& p : *t)
                             if (p.id == q.params[0]) r.word2 = p.value;
                       }));
  // Byte 0 holds the index and bytes 4 to 7 the value. Request 79 takes the same layout, so data
  // read here can be written back as it is.
  m.register_container(2, 74, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         r.data.assign(8, 0);
                         if (q.params[0] >= a.slots.size()) {
                           r.status = 37;
                           r.data[0] = 0xFF;
                           return;
                         }
                         r.data[0] = a.slots[q.params[0]].index;
                         SePut32(r.data.data(), 4, a.slots[q.params[0]].value);
                       }));
  m.register_container(2, 79, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         // Both checks come before any write, so a refused request (161) leaves
                         // the slot as it was; 192 reports success.
                         if (q.params[0] >= a.slots.size() || q.data.size() < 8) {
                           r.status = 161;
                           return;
                         }
                         a.slots[q.params[0]].index = q.data[0];
                         std::memcpy(&a.slots[q.params[0]].value, q.data.data() + 4, 4);
                         r.status = 192;
                       }));
  m.register_container(2, 190, on([](SeAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         r.data.assign(8, 0);
                         if (!a.alarmPresent) {
                           r.status = 4;
                           return;
                         }
                         r.status = 1;
                         // Enabled is 0x2 and sounding 0x4, so an enabled alarm that is sounding
                         // reads 0x6.
                         r.data[0] = uint8_t((a.alarmEnabled ? 0x2 : 0) | (a.alarmSounding ? 0x4 : 0));
                         SePut32(r.data.data(), 4, a.alarmDuration);
                       }));
  m.register_container(2, 191, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         if (!a.alarmPresent) {
                           r.status = 4;
                         } else if (q.data.size() < 8) {
                           r.status = 2;
                         } else {
                           a.alarmEnabled = (q.data[0] & 0x2) != 0;
                           // A disabled alarm can't go on sounding. Enabling it again doesn't
                           // bring the sound back; that takes request 192.
                           if (!a.alarmEnabled) a.alarmSounding = false;
                           r.status = 1;
                         }
                       }));
  // The checks run in a fixed order: no alarm gives 4, short data 2, a disabled alarm 3. So short
  // data sent to a disabled alarm gives 2.
  m.register_container(2, 192, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         if (!a.alarmPresent) {
                           r.status = 4;
                         } else if (q.data.size() < 8) {
                           r.status = 2;
                         } else if (!a.alarmEnabled) {
                           r.status = 3;
                         } else {
                           // Here the sound is bit 0x1, while request 190 reports it as 0x4. The
                           // duration is replaced even when the request silences the alarm.
                           a.alarmSounding = (q.data[0] & 0x1) != 0;
                           std::memcpy(&a.alarmDuration, q.data.data() + 4, 4);
                           r.status = 1;
                         }
                       }));
  m.register_container(2, 216, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         // 0 and 1 set the mode, 2 only asks for it, and anything higher is
                         // refused with 7. The reply carries the value after the change.
                         if (q.params[0] <= 1) a.copyback = q.params[0];
                         if (q.params[0] > 2) {
                           r.status = 7;
                           return;
                         }
                         r.word2 = a.copyback;
                       }));
  m.register_container(2, 126, on([](SeAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         a.panic = q.params[0];
                         r.status = 0;
                       }));
  // A raw pointer, because the handlers are registered on this same model; it must stay valid as
  // long as they can be called.
  FsaModel* model = &m;
  // Writes the model's Adapter and leaves resetSerial alone, so request 119 can still bring back
  // the scenario's serial after this one.
  m.register_container(2, 118, [st, model](unsigned a, const ContainerRequest& q) {
    ContainerReply r;
    if (q.data.size() < 8 || a >= model->adapters()) {
      r.status = 7;
      return r;
    }
    model->update_adapter(a, [&](Adapter& ad) { std::memcpy(ad.serial8, q.data.data(), 8); });
    return r;
  });
  m.register_container(2, 119, [st, model](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    uint64_t serial = 0;
    {
      std::lock_guard<std::mutex> lk(st->mu);
      SeAdapter* ad = st->at(a);
      if (!ad) {
        r.status = 7;
        return r;
      }
      // The serial is copied out and the mutex released before update_adapter runs, so the
      // settings lock is not held while the model is changed.
      serial = ad->resetSerial;
    }
    model->update_adapter(a, [&](Adapter& ad) { std::memcpy(ad.serial8, &serial, 8); });
    r.data.assign(8, 0);
    std::memcpy(r.data.data(), &serial, 8);
    return r;
  });
  m.register_command(124, [st](unsigned a, uint8_t* block, size_t bytes) {
    std::lock_guard<std::mutex> lk(st->mu);
    if (SeAdapter* ad = st->at(a)) ++ad->breaks;
    // Clears everything after the 32-byte header, for an unknown adapter too. The block must be at
    // least 32 bytes long, or the subtraction wraps.
    std::memset(block + 32, 0, bytes - 32);
  });
  // Builds a device-level handler from a fill function and the number of bytes it writes. That
  // length is the only bounds check, so it must match what fill really writes. On 31 the buffer is
  // left untouched.
  auto battery = [st](auto fill, size_t length) {
    return [st, fill, length](unsigned a, uint8_t* data, size_t room) -> uint32_t {
      std::lock_guard<std::mutex> lk(st->mu);
      SeAdapter* ad = st->at(a);
      if (!ad || room < length) return 31;
      fill(ad->battery, data);
      return 0;
    };
  };
  m.register_scsi(0x30000, battery(SeClassic, 24));
  m.register_scsi(0x700000, battery(SeExtended, 56));
  m.register_scsi(0xF0000, [st](unsigned a, uint8_t* data, size_t room) -> uint32_t {
    std::lock_guard<std::mutex> lk(st->mu);
    SeAdapter* ad = st->at(a);
    if (!ad || room < 2) return 31;
    uint16_t v;
    // Here the buffer is input: the caller's 16-bit value is taken from its first two bytes and
    // nothing is written back.
    std::memcpy(&v, data, 2);
    ad->newBattery = v;
    return 0;
  });
  // Response status at 0, NVRAM command status at 4, then the state words.
  m.register_request(300, 30, [st](unsigned a, uint8_t* block, size_t bytes) {
    uint8_t* p = block + 32;
    uint32_t sub;
    // Request and reply share the block, so the sub-command has to be read before the payload is
    // cleared.
    std::memcpy(&sub, p + 4, 4);
    std::memset(p, 0, bytes - 32);
    std::lock_guard<std::mutex> lk(st->mu);
    SeAdapter* ad = st->at(a);
    if (!ad || (sub != 1 && sub != 10)) {
      // A refusal sets only the command status to 1; the state words stay zero.
      SePut32(p, 4, 1);
      return;
    }
    // Starting reconditioning only raises a counter; the reply is the same state that sub-command
    // 1 returns, and nvState doesn't change.
    if (sub == 10) ++ad->reconditions;
    SePut32(p, 8, ad->nvState);
    SePut32(p, 12, ad->nvBattery);
    SePut32(p, 428, ad->nv428);
    // The furthest write ends 436 bytes into the payload, so the block must hold at least 468
    // bytes with its header.
    SePut32(p, 432, ad->nv432);
  });
  m.register_scsi(0x80000, battery([](const SeBattery& b, uint8_t* d) { SePut16(d, 0, b.serial); }, 2));
  m.register_scsi(256, battery([](const SeBattery& b, uint8_t* d) { SePut16(d, 0, b.specification); }, 2));
  // The battery of an adapter with its own gauge: signed words from byte 8.
  m.register_scsi(0x500000, battery(
                                [](const SeBattery& b, uint8_t* d) {
                                  std::memset(d, 0, 24);
                                  // The default 2980 gives 248 / 10 = 24. The subtraction is done
                                  // in int, so temperatures below 2732 come out negative: 2600
                                  // gives -13, sent as 0xFFF3.
                                  SePut16(d, 8, uint16_t((b.temperature - 2732) / 10));
                                  SePut16(d, 10, b.voltage);
                                  SePut16(d, 12, uint16_t(b.current));
                                  SePut16(d, 14, b.design);
                                  SePut16(d, 16, b.full);
                                  SePut16(d, 18, b.remaining);
                                },
                                24));
  // Defect lists (every drive the same): the header {primary, grown, format},
  // then chunks; entry i is cylinder 3i, head i % 16, sector 7i + 1 (grown
  // entries from cylinder 0x10000 on).
  m.register_scsi(65, [st](unsigned a, uint8_t* data, size_t room) -> uint32_t {
    std::lock_guard<std::mutex> lk(st->mu);
    SeAdapter* ad = st->at(a);
    if (!ad || room < 12) return 31;
    SePut32(data, 0, ad->primaryDefects);
    SePut32(data, 4, ad->grownDefects);
    SePut32(data, 8, ad->defectFormat);
    return 0;
  });
  // Serves one chunk of a list. The request has 'p' or 'g' in byte 0, the first entry at byte 12
  // and the number wanted at byte 16; entries are written from byte 20 on. At most 15 entries of 8
  // bytes fill the 120 bytes up to 140, the room required.
  m.register_scsi(66, [st](unsigned a, uint8_t* data, size_t room) -> uint32_t {
    std::lock_guard<std::mutex> lk(st->mu);
    SeAdapter* ad = st->at(a);
    if (!ad || room < 140) return 31;
    const bool grown = data[0] == 'g';
    uint32_t index, wanted;
    std::memcpy(&index, data + 12, 4);
    std::memcpy(&wanted, data + 16, 4);
    const uint32_t total = grown ? ad->grownDefects : ad->primaryDefects;
    // An index equal to the total is allowed and gives an empty chunk, so a reader that steps past
    // the last entry gets no error.
    if ((data[0] != 'g' && data[0] != 'p') || wanted > 15 || index > total) return 2;
    std::memset(data + 20, 0, 120);
    // Stops at the end of the list, leaving the rest zero: with 40 entries, index 30 and 15
    // wanted, ten are written. The reply doesn't say how many, so a reader needs the totals from
    // sub-command 65.
    for (uint32_t j = 0; j < wanted && index + j < total; ++j) {
      // Grown entry 5 has cylinder 15 + 0x10000 = 0x1000F, head 5 and sector 36, written high byte
      // first as 01 00 0F 05 00 00 00 24. SeRead limits the lists to 100000 entries, so the
      // highest cylinder, 365533, fits in three bytes.
      const uint32_t i = index + j, cyl = 3 * i + (grown ? 0x10000 : 0), sector = 7 * i + 1;
      uint8_t* e = data + 20 + 8 * j;
      e[0] = uint8_t(cyl >> 16);
      e[1] = uint8_t(cyl >> 8);
      e[2] = uint8_t(cyl);
      e[3] = uint8_t(i % 16);
      e[4] = uint8_t(sector >> 24);
      e[5] = uint8_t(sector >> 16);
      e[6] = uint8_t(sector >> 8);
      e[7] = uint8_t(sector);
    }
    return 0;
  });
  // Returns the next word by itself, which the classic reply has no field for.
  m.register_scsi(0xa0000, battery([](const SeBattery& b, uint8_t* d) { SePut32(d, 0, b.next); }, 4));
}

}  // namespace simfsa
