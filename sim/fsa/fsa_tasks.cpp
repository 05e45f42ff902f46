// The simulated controller's tasks and pause: AIF requests 100-110 of FIB
// 700 (task lists, details, suspend, resume, abort, events to every client,
// host jobs), tasks started by device-level sub-command 48, job-progress AIFs
// as tasks advance with the clock, PAUSE_IO and RELEASE_IO (container
// subcommands 65 and 66) with their notifications and the pause's own end,
// and the bus reset (device-level sub-command 22).
//
// Scenario key "tasks" of an adapter (every key optional):
//   {"rate": 10, "resume_ms": 0,
//    "list": [{"code": 106, "object": 0, "status": 102, "final": 1000, "current": 0,
//              "data1": 0, "data2": 0, "start_ms": 0, "ends_when_listed": false}]}
// rate: ticks a running task advances per simulated second; resume_ms: how
// long after a release the controller still reports itself paused;
// start_ms: the controller starts the task itself that long after boot (till
// then no request knows it); ends_when_listed: the task ends between a list
// that names it and the next request, so its details answer "finished".
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "fsa_services.h"

namespace simfsa {
namespace {

const size_t kTkPayload = 32;
const size_t kTkEntries = 40;
const size_t kTkMaxReports = 13;
const size_t kTkMaxDescs = 29;

uint32_t TkRd(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void TkWr(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void TkSize(uint8_t* block, size_t size) {
  uint16_t s = uint16_t(size);
  std::memcpy(block + 8, &s, 2);
}

void TkReport(uint8_t* at, const Task& t) {
  const uint32_t w[9] = {t.id, t.code, t.object, 0, t.status, t.finalTick, t.currentTick, t.data1, t.data2};
  std::memcpy(at, w, sizeof w);
}

uint64_t TkPercent(const Task& t) { return t.finalTick ? uint64_t(t.currentTick) * 100 / t.finalTick : 0; }

bool TkActive(const Task& t) { return !t.pending && (t.status == 102 || t.status == 101); }

// A task the controller has started, whatever its state.
bool TkKnown(const Task& t, uint32_t id) { return t.id == id && !t.pending; }

// An AIF of the given command with payload words from offset 4 on.
std::array<uint8_t, 512> TkAif(uint32_t command, size_t size) {
  std::array<uint8_t, 512> fib{};
  aacabi::FibHeader h{};
  h.XferState = 1;
  h.Command = aacabi::kCmdAifRequest;
  h.StructType = 1;
  h.Size = uint16_t(size);
  h.SenderSize = 512;
  std::memcpy(fib.data(), &h, sizeof h);
  TkWr(fib.data() + kTkPayload, command);
  return fib;
}

std::array<uint8_t, 512> TkNotify(uint32_t type) {
  std::array<uint8_t, 512> fib = TkAif(1, kTkEntries + 24);
  TkWr(fib.data() + kTkEntries, type);
  return fib;
}

}  // namespace

uint32_t JobCodeOfTaskStart(uint32_t kind, uint32_t repair) {
  switch (kind) {
    case 4: return repair ? 5 : 3;  // verify, with or without replacing bad blocks
    case 6: return 2;               // zero
    case 9: return 7;               // secure erase
  }
  return 0;
}

void ReadAdapterTasks(const sim::Section& s, AdapterTasks& out) {
  s.keys({"rate", "resume_ms", "abort_ignored", "list"});
  out.abortIgnored = s.flag("abort_ignored", false);
  out.rate = uint32_t(s.number("rate", out.rate, 1000000));
  out.resumeMs = uint32_t(s.number("resume_ms", out.resumeMs));
  for (const sim::Section& t : s.objects("list")) {
    t.keys({"code", "object", "status", "final", "current", "data1", "data2", "start_ms", "ends_when_listed"});
    Task k;
    k.id = out.nextId++;
    k.code = uint32_t(t.number("code", 106));
    k.object = uint32_t(t.number("object", 0));
    k.status = uint32_t(t.number("status", 102));
    k.finalTick = uint32_t(t.number("final", 1000));
    k.currentTick = uint32_t(t.number("current", 0));
    k.data1 = uint32_t(t.number("data1", 0, UINT32_MAX));
    k.data2 = uint32_t(t.number("data2", 0, UINT32_MAX));
    k.startInMs = t.integer("start_ms", 0, 0, INT64_MAX / 4);
    k.pending = k.startInMs > 0;
    k.endsWhenListed = t.flag("ends_when_listed", false);
    out.list.push_back(k);
  }
}

uint32_t FsaModel::start_task(unsigned adapter, uint32_t code, uint32_t object, uint32_t finalTick) {
  std::lock_guard<std::mutex> lk(mu_);
  AdapterTasks& t = adapters_.at(adapter).tasks;
  Task k;
  k.id = t.nextId++;
  k.code = code;
  k.object = object;
  k.finalTick = finalTick;
  t.list.push_back(k);
  return k.id;
}

// Running tasks advance. A task is reported to every reader (at most 13
// reports per AIF) when it ends or its whole percent moves, as a controller
// reports progress: a report every tick would bury a reader that polls now
// and then under thousands of them. A pause whose time ran out ends.
void FsaModel::tasks_tick(int64_t deltaMs) {
  if (deltaMs <= 0) return;
  std::lock_guard<std::mutex> lk(mu_);
  int64_t now = sys_.clock().steady_ms();
  for (unsigned a = 0; a < adapters_.size(); ++a) {
    Adapter& ad = adapters_[a];
    std::vector<Task> moved;
    for (Task& t : ad.tasks.list) {
      if (t.pending) {
        t.startInMs -= deltaMs;
        if (t.startInMs > 0) continue;
        t.pending = false;
      }
      if (t.status != 102) continue;
      t.milliTicks += uint64_t(ad.tasks.rate) * uint64_t(deltaMs);
      uint64_t ticks = t.milliTicks / 1000;
      if (!ticks) continue;
      t.milliTicks %= 1000;
      uint64_t next = t.currentTick + ticks;
      const uint64_t before = TkPercent(t);
      t.currentTick = next >= t.finalTick ? t.finalTick : uint32_t(next);
      if (t.currentTick >= t.finalTick) t.status = 1;
      if (t.status != 102 || TkPercent(t) != before) moved.push_back(t);
    }
    for (size_t at = 0; at < moved.size(); at += kTkMaxReports) {
      size_t n = std::min(kTkMaxReports, moved.size() - at);
      std::array<uint8_t, 512> fib = TkAif(2, kTkEntries + 36 * n);
      for (size_t i = 0; i < n; ++i) TkReport(fib.data() + kTkEntries + 36 * i, moved[at + i]);
      queue_aif_locked(a, fib);
    }
    if (ad.tasks.pauseEnd && now >= ad.tasks.pauseEnd) {
      ad.tasks.pauseEnd = 0;
      if (ad.services.paused) {
        ad.services.paused = false;
        queue_aif_locked(a, TkNotify(10));
      }
    }
  }
}

// A task that ends as soon as a list named it ends as any task does: done,
// with its report to every reader.
void FsaModel::end_if_listed_locked(unsigned a, Task& t) {
  if (!t.endsWhenListed) return;
  t.status = 1;
  t.currentTick = t.finalTick;
  std::array<uint8_t, 512> fib = TkAif(2, kTkEntries + 36);
  TkReport(fib.data() + kTkEntries, t);
  queue_aif_locked(a, fib);
}

void FsaModel::task_handlers() {
  auto reply = [](uint8_t* block, size_t bytes, std::initializer_list<uint32_t> words, size_t size = kTkEntries) {
    std::memset(block + kTkPayload, 0, bytes - kTkPayload);
    size_t i = 0;
    for (uint32_t w : words) TkWr(block + kTkPayload + 4 * i++, w);
    TkSize(block, size);
  };
  // Lists: job descriptors of every active task, or the reports of one
  // object's active tasks.
  requests_[{700, 100}] = [this, reply](unsigned a, uint8_t* block, size_t bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Task> active;
    for (Task& t : adapters_.at(a).tasks.list)
      if (TkActive(t) && active.size() < kTkMaxDescs) {
        active.push_back(t);
        end_if_listed_locked(a, t);
      }
    reply(block, bytes, {0, 1}, kTkEntries + 16 * active.size());
    for (size_t i = 0; i < active.size(); ++i) {
      const uint32_t w[4] = {active[i].id, active[i].code, active[i].object, 0};
      std::memcpy(block + kTkEntries + 16 * i, w, sizeof w);
    }
  };
  auto byObject = [this, reply](unsigned a, uint8_t* block, size_t bytes) {
    uint32_t object = TkRd(block + kTkPayload + 4);
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Task> found;
    for (Task& t : adapters_.at(a).tasks.list)
      if (TkActive(t) && t.object == object && found.size() < kTkMaxReports) {
        found.push_back(t);
        end_if_listed_locked(a, t);
      }
    reply(block, bytes, {0, 1}, kTkEntries + 36 * found.size());
    for (size_t i = 0; i < found.size(); ++i) TkReport(block + kTkEntries + 36 * i, found[i]);
  };
  requests_[{700, 101}] = byObject;
  requests_[{700, 102}] = byObject;
  // Details: 4 no such task, 5 finished, else the report.
  requests_[{700, 103}] = [this, reply](unsigned a, uint8_t* block, size_t bytes) {
    uint32_t id = TkRd(block + kTkPayload + 4);
    std::lock_guard<std::mutex> lk(mu_);
    for (const Task& t : adapters_.at(a).tasks.list) {
      if (!TkKnown(t, id)) continue;
      if (!TkActive(t)) return reply(block, bytes, {0, 5});
      reply(block, bytes, {0, 1}, kTkEntries + 36);
      TkReport(block + kTkEntries, t);
      return;
    }
    reply(block, bytes, {0, 4});
  };
  // Abort, suspend, resume: reply word 1 is 1 done, 4 no such task, 5
  // finished, 6 already suspended, 7 already running. An abort ends the task
  // with its report.
  auto operation = [this, reply](uint32_t request) {
    return [this, reply, request](unsigned a, uint8_t* block, size_t bytes) {
      uint32_t id = TkRd(block + kTkPayload + 4);
      std::lock_guard<std::mutex> lk(mu_);
      uint32_t result = 4;
      for (Task& t : adapters_.at(a).tasks.list) {
        if (!TkKnown(t, id)) continue;
        if (!TkActive(t)) {
          result = 5;
        } else if (request == 104 && adapters_.at(a).tasks.abortIgnored) {
          result = 1;  // accepted, and the task runs on
        } else if (request == 104) {
          t.status = 3;
          result = 1;
          std::array<uint8_t, 512> fib = TkAif(2, kTkEntries + 36);
          TkReport(fib.data() + kTkEntries, t);
          queue_aif_locked(a, fib);
        } else if (request == 105) {
          result = t.status == 101 ? 6 : 1;
          t.status = 101;
        } else {
          result = t.status == 102 ? 7 : 1;
          t.status = 102;
        }
        break;
      }
      reply(block, bytes, {0, result});
    };
  };
  requests_[{700, 104}] = operation(104);
  requests_[{700, 105}] = operation(105);
  requests_[{700, 106}] = operation(106);
  // An event for every client comes back to every reader as an API report.
  requests_[{700, 107}] = [this, reply](unsigned a, uint8_t* block, size_t bytes) {
    std::array<uint8_t, 512> fib = TkAif(3, kTkEntries + 4 + 320);
    size_t size = 0;
    std::memcpy(&size, block + 8, 2);
    size_t carried = size > 8 ? std::min<size_t>(size - 8, bytes - kTkPayload - 8) : 0;
    TkWr(fib.data() + kTkEntries, TkRd(block + kTkPayload + 4));
    std::memcpy(fib.data() + kTkEntries + 4, block + kTkPayload + 8, std::min<size_t>(carried, 320));
    {
      std::lock_guard<std::mutex> lk(mu_);
      queue_aif_locked(a, fib);
    }
    reply(block, bytes, {0, 1});
  };
  // Host jobs: start {120, 0, A, B, -, final}, update {id, value}, finish {id, status}.
  requests_[{700, 108}] = [this, reply](unsigned a, uint8_t* block, size_t bytes) {
    uint32_t code = TkRd(block + kTkPayload + 12), final = TkRd(block + kTkPayload + 24);
    uint32_t id = start_task(a, code, 0, final ? final : 1000);
    std::lock_guard<std::mutex> lk(mu_);
    for (Task& t : adapters_.at(a).tasks.list)
      if (t.id == id) t.status = 102;
    reply(block, bytes, {0, 1, id});
  };
  auto hostJob = [this, reply](bool finish) {
    return [this, reply, finish](unsigned a, uint8_t* block, size_t bytes) {
      uint32_t id = TkRd(block + kTkPayload + 4), value = TkRd(block + kTkPayload + 8);
      std::lock_guard<std::mutex> lk(mu_);
      for (Task& t : adapters_.at(a).tasks.list) {
        if (t.id != id || !TkActive(t)) continue;
        if (finish)
          t.status = value;
        else
          t.currentTick = std::min(value, t.finalTick);
        return reply(block, bytes, {0, 1, 0});
      }
      reply(block, bytes, {0, 4});
    };
  };
  requests_[{700, 109}] = hostJob(false);
  requests_[{700, 110}] = hostJob(true);

  // PAUSE_IO {seconds, kind, no-rescan}: paused until released or the time runs out.
  containers_[{2, 65}] = [this](unsigned a, const ContainerRequest& req) {
    std::lock_guard<std::mutex> lk(mu_);
    Adapter& ad = adapters_.at(a);
    bool was = ad.services.paused;
    std::copy(req.params, req.params + 3, ad.tasks.lastPause);
    ad.services.paused = true;
    ad.tasks.pauseEnd = sys_.clock().steady_ms() + int64_t(req.params[0]) * 1000;
    if (!was) queue_aif_locked(a, TkNotify(9));
    ContainerReply r;
    r.status = 173;
    return r;
  };
  // RELEASE_IO: running again at once, or after resume_ms.
  containers_[{2, 66}] = [this](unsigned a, const ContainerRequest&) {
    std::lock_guard<std::mutex> lk(mu_);
    Adapter& ad = adapters_.at(a);
    if (ad.tasks.resumeMs && ad.services.paused) {
      ad.tasks.pauseEnd = sys_.clock().steady_ms() + ad.tasks.resumeMs;
    } else {
      ad.tasks.pauseEnd = 0;
      if (ad.services.paused) queue_aif_locked(a, TkNotify(10));
      ad.services.paused = false;
    }
    ContainerReply r;
    r.status = 174;
    return r;
  };
  // Bus reset {bus}.
  scsi_[22] = [this](unsigned a, uint8_t* data, size_t) {
    std::lock_guard<std::mutex> lk(mu_);
    ++adapters_.at(a).tasks.busResets;
    adapters_.at(a).tasks.lastBusReset = TkRd(data);
    return 0u;
  };
}

}  // namespace simfsa
