// Logs of the simulated controllers: the drive error table and the
// dead-drive log (VM command 21), the PPI table clear (container
// subcommand 202), the online self-diagnostic (FIB 800) and the NVRAM event
// log (FIB 900 opens a continued transfer of its data, FIB 901 empties it).
//
// The "logs" object of an adapter's "settings" (every key optional):
//   {"drive_errors": 8, "diagnostic": 0,
//    "event_log": {"entries": [{"time": 5, "aif": [3, 0, 0]}], "length": 500, "count": 1},
//    "history": {"kind": "stream", "text": "...", "total": 12}
//             | {"kind": "ring", "lines": ["..."], "start": 0}
//             | {"kind": "legacy", "last_run": ["..."], "current": ["..."]}}
// The history log size (container subcommand 189) and its entries (57): a
// byte stream answers position, 0 and the total ("total" overrides the
// text's length) and pieces from a position; a ring log its line count and
// oldest line, and one line per index; a legacy controller refuses 189 and
// answers indexes 0-99 of either run.
// Drive error entry i is {i, 3i + 1, 0}; the second form is a 12-byte header
// {12, count, 0} and the entries. "error_table" gives the second form a head
// as newer firmware writes it: {"entry_size": 16, "version": 2, "size": N,
// "addresses": [...]}: entry size (u16 at 2), count (u16 at 4), version (u16
// at 8), entries of that size (address word; slot i at 5, enclosure 1 at 6,
// hardware errors 2 at 7, parity errors 3i + 1 at 8, link failures 4 at 10,
// aborted commands 5 at 12, medium errors 6 at 14); "size" replaces the size
// reported (and cuts the table); "addresses" replaces the address words of
// either form. Event log entry i sits at data byte
// 1 + 144i: its time stamp at 4, its notification words from 8. "length"
// pads the data (or cuts it), "count" replaces byte 0.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fsa_services.h"

namespace simfsa {
namespace {

struct LgEvent {
  uint32_t time = 0;
  std::vector<uint32_t> aif;
};
struct LgAdapter {
  uint32_t driveErrors = 0, deadClears = 0, ppiClears = 0, diagnostic = 0;
  std::vector<LgEvent> events;
  int64_t length = -1, count = -1;
  int historyKind = 0;  // 0 stream, 1 ring, 2 legacy
  std::string text;
  int64_t total = -1;
  std::vector<std::string> lines, lastRun, current;
  uint32_t start = 0;
  bool newHead = false;
  uint32_t entrySize = 16, version = 2;
  int64_t tableSize = -1;
  std::vector<uint32_t> addresses;
  uint32_t address(uint32_t i) const { return i < addresses.size() ? addresses[i] : i; }
};
struct LgState {
  std::mutex mu;
  std::vector<LgAdapter> adapters;
  LgAdapter* at(unsigned a) { return a < adapters.size() ? &adapters[a] : nullptr; }
};

void LgPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

LgAdapter LgRead(const sim::Section& s) {
  s.keys({"drive_errors", "diagnostic", "event_log", "history", "error_table"});
  LgAdapter a;
  a.driveErrors = uint32_t(s.number("drive_errors", 0, 4096));
  a.diagnostic = uint32_t(s.number("diagnostic", 0, 255));
  if (s.has("error_table")) {
    sim::Section et = s.object("error_table");
    et.keys({"entry_size", "version", "size", "addresses"});
    a.newHead = true;
    a.entrySize = uint32_t(et.number("entry_size", 16, 0xFFFF));
    a.version = uint32_t(et.number("version", 2, 0xFFFF));
    a.tableSize = et.has("size") ? int64_t(et.number("size", 0, 0xFFFFFFFF)) : -1;
    for (uint64_t w : et.numbers("addresses", UINT32_MAX, 4096)) a.addresses.push_back(uint32_t(w));
  }
  sim::Section ev = s.object("event_log");
  ev.keys({"entries", "length", "count"});
  for (const sim::Section& e : ev.objects("entries")) {
    e.keys({"time", "aif"});
    LgEvent x;
    x.time = uint32_t(e.number("time", 0));
    for (uint64_t w : e.numbers("aif", UINT32_MAX, 34)) x.aif.push_back(uint32_t(w));
    a.events.push_back(x);
  }
  if (a.events.size() > 255) ev.fail("entries", "at most 255 entries");
  a.length = ev.has("length") ? int64_t(ev.number("length", 0, 65536)) : -1;
  a.count = ev.has("count") ? int64_t(ev.number("count", 0, 255)) : -1;
  sim::Section h = s.object("history");
  h.keys({"kind", "text", "total", "lines", "start", "last_run", "current"});
  a.historyKind = int(h.choice("kind", {"stream", "ring", "legacy"}, 0));
  a.text = h.text("text", "");
  a.total = h.has("total") ? int64_t(h.number("total", 0)) : -1;
  auto texts = [&h](const char* key) {
    std::vector<std::string> out;
    if (const nlohmann::json* v = h.get(key)) {
      if (!v->is_array()) h.fail(key, "expected a list of texts");
      for (const nlohmann::json& t : *v) {
        if (!t.is_string()) h.fail(key, "expected a list of texts");
        out.push_back(t.get<std::string>());
      }
    }
    return out;
  };
  a.lines = texts("lines");
  a.lastRun = texts("last_run");
  a.current = texts("current");
  a.start = uint32_t(h.number("start", 0));
  return a;
}

std::vector<uint8_t> LgEventData(const LgAdapter& a) {
  std::vector<uint8_t> d(1 + 144 * a.events.size(), 0);
  d[0] = uint8_t(a.events.size());
  for (size_t i = 0; i < a.events.size(); ++i) {
    uint8_t* e = d.data() + 1 + 144 * i;
    LgPut32(e + 4, a.events[i].time);
    for (size_t w = 0; w < a.events[i].aif.size(); ++w) LgPut32(e + 8 + 4 * w, a.events[i].aif[w]);
  }
  if (a.length >= 0) d.resize(size_t(a.length), 0);
  if (a.count >= 0 && !d.empty()) d[0] = uint8_t(a.count);
  return d;
}

}  // namespace

void AddLogsModel(FsaModel& m, const std::vector<nlohmann::json>& sections) {
  auto st = std::make_shared<LgState>();
  for (unsigned i = 0; i < sections.size(); ++i) {
    const nlohmann::json wrapped = {{"logs", sections[i]}};
    sim::Section top(wrapped, "scenario: families.fsa.adapters[" + std::to_string(i) + "].settings");
    st->adapters.push_back(LgRead(top.object("logs")));
  }
  auto on = [st](auto fn) {
    return [st, fn](unsigned a, const ContainerRequest& q) {
      std::lock_guard<std::mutex> lk(st->mu);
      ContainerReply r;
      if (LgAdapter* ad = st->at(a))
        fn(*ad, q, r);
      else
        r.status = 37;
      return r;
    };
  };
  m.register_container(21, 1, on([](LgAdapter& a, const ContainerRequest&, ContainerReply&) { a.driveErrors = 0; }));
  m.register_container(21, 2, on([](LgAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         r.data.assign(4, 0);
                         LgPut32(r.data.data(), a.driveErrors);
                       }));
  m.register_container(21, 3, on([](LgAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         const uint32_t n = std::min(a.driveErrors, q.replyLength / 12);
                         r.data.assign(size_t(n) * 12, 0);
                         for (uint32_t i = 0; i < n; ++i) {
                           LgPut32(r.data.data() + 12 * i, a.address(i));
                           LgPut32(r.data.data() + 12 * i + 4, 3 * i + 1);
                         }
                       }));
  m.register_container(21, 14, on([](LgAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         if (a.tableSize >= 0)
                           r.status = uint32_t(a.tableSize);
                         else
                           r.status = 12 + (a.newHead ? a.entrySize : 12) * a.driveErrors;
                       }));
  m.register_container(21, 12, on([](LgAdapter& a, const ContainerRequest& q, ContainerReply& r) {
                         if (a.newHead) {
                           std::vector<uint8_t> t(12 + size_t(a.entrySize) * a.driveErrors + 16, 0);
                           auto put16 = [](uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); };
                           put16(t.data() + 2, a.entrySize);
                           put16(t.data() + 4, a.driveErrors);
                           put16(t.data() + 8, a.version);
                           for (uint32_t i = 0; i < a.driveErrors; ++i) {
                             uint8_t* e = t.data() + 12 + size_t(a.entrySize) * i;
                             LgPut32(e, a.address(i));
                             e[5] = uint8_t(i), e[6] = 1, e[7] = 2;
                             put16(e + 8, 3 * i + 1);
                             put16(e + 10, 4), put16(e + 12, 5), put16(e + 14, 6);
                           }
                           t.resize(std::min<size_t>(12 + size_t(a.entrySize) * a.driveErrors, q.replyLength));
                           if (a.tableSize >= 0) t.resize(std::min<size_t>(t.size(), size_t(a.tableSize)));
                           r.data = std::move(t);
                           return;
                         }
                         std::vector<uint8_t> t(12 + 12 * size_t(a.driveErrors), 0);
                         LgPut32(t.data(), 12);
                         LgPut32(t.data() + 4, a.driveErrors);
                         for (uint32_t i = 0; i < a.driveErrors; ++i) {
                           LgPut32(t.data() + 12 + 12 * i, a.address(i));
                           LgPut32(t.data() + 16 + 12 * i, 3 * i + 1);
                         }
                         t.resize(std::min<size_t>(t.size(), q.replyLength));
                         r.data = std::move(t);
                       }));
  m.register_container(21, 5, on([](LgAdapter& a, const ContainerRequest&, ContainerReply&) { ++a.deadClears; }));
  m.register_container(2, 202, on([](LgAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         ++a.ppiClears;
                         r.status = 218;
                       }));
  m.register_container(2, 189, on([](LgAdapter& a, const ContainerRequest&, ContainerReply& r) {
                         if (a.historyKind == 2) {
                           r.transport = 1;
                         } else if (a.historyKind == 1) {
                           r.status = uint32_t(a.lines.size());
                           r.word2 = a.start;
                         } else {
                           r.word3 = a.total >= 0 ? uint32_t(a.total) : uint32_t(a.text.size());
                         }
                       }));
  m.register_container(
      2, 57, on([](LgAdapter& a, const ContainerRequest& q, ContainerReply& r) {
        r.status = 150;
        if (a.historyKind == 0) {
          const size_t at = std::min<size_t>(q.params[1], a.text.size());
          const size_t n = std::min<size_t>({q.params[2], a.text.size() - at, 432});
          r.data.assign(a.text.begin() + long(at), a.text.begin() + long(at + n));
          r.word2 = uint32_t(at + n);
          r.word3 = uint32_t(n);
          return;
        }
        const std::vector<std::string>& list = a.historyKind == 1 ? a.lines : q.params[1] == 1 ? a.lastRun : a.current;
        const size_t room = a.historyKind == 1 ? 101 : 61;
        r.data.assign(room, 0);
        if (q.params[0] >= list.size()) {
          if (a.historyKind == 1) r.status = 151;
          return;
        }
        const std::string& t = list[q.params[0]];
        std::memcpy(r.data.data(), t.data(), std::min(t.size(), room - 1));
      }));
  m.register_command(800, [st](unsigned a, uint8_t* block, size_t bytes) {
    std::lock_guard<std::mutex> lk(st->mu);
    std::memset(block + 32, 0, bytes - 32);
    if (LgAdapter* ad = st->at(a)) block[32] = uint8_t(ad->diagnostic);
  });
  m.register_command(901, [st](unsigned a, uint8_t* block, size_t bytes) {
    std::lock_guard<std::mutex> lk(st->mu);
    std::memset(block + 32, 0, bytes - 32);
    if (LgAdapter* ad = st->at(a)) {
      ad->events.clear();
      ad->length = ad->count = -1;
    }
  });
  FsaModel* model = &m;
  m.register_command(900, [st, model](unsigned a, uint8_t* block, size_t bytes) {
    std::vector<uint8_t> data;
    {
      std::lock_guard<std::mutex> lk(st->mu);
      if (LgAdapter* ad = st->at(a)) data = LgEventData(*ad);
    }
    uint8_t* p = block + 32;
    std::memset(p, 0, bytes - 32);
    if (data.empty() || (data.size() == 1 && data[0] == 0)) {
      LgPut32(p + 8, 366);
      return;
    }
    LgPut32(p + 8, 201);
    LgPut32(p + 12, uint32_t(data.size()));
    LgPut32(p + 20, model->open_continued(std::move(data), 0));
  });
}

}  // namespace simfsa
