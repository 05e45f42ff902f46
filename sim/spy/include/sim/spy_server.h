// The spy server simulator: a TCP server on 127.0.0.1 that speaks the spy
// protocol over a SpyModel, logs the frames it receives, and can be told to
// misbehave (refuse, hang up mid-frame, split or delay a reply, announce an
// oversized payload, answer over-long texts or drive lists).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/bounded_log.h"
#include "sim/spy_model.h"

namespace spysim {

enum class Misbehaviour {
  Refuse,           // answer with `status` and no payload
  CloseMidHeader,   // send `param` (default 20) header bytes, then hang up
  CloseMidPayload,  // send the header and half the payload, then hang up
  SplitPayload,     // send the payload in pieces of `param` (default 3) bytes
  Delay,            // wait `param` milliseconds before answering
  OversizePayload,  // announce `param` (default 4096) payload bytes and send them
  LongText,         // answer `param` (default 2048) text bytes with no NUL
  LongDriveList,    // answer a ";"-separated drive list filling the payload, no NUL
  NoReply,          // read the request and never answer it
  Slow,             // wait `param` milliseconds, then answer from the state then
};

struct Fault {
  Misbehaviour kind = Misbehaviour::Refuse;
  uint32_t opcode = 0;  // 0 = any opcode
  uint32_t status = 1;  // for Refuse
  int param = 0;
  int times = -1;  // how many requests it hits; -1 = all
  int after = 0;   // matching requests answered as usual before it hits
  // The span of server time (ms from the start, see setClock) in which it
  // hits: from atMs on, until untilMs (-1: no end).
  int64_t atMs = 0;
  int64_t untilMs = -1;
};

// One frame as the server received it.
struct ReceivedFrame {
  uint8_t header[44];
  uint32_t textAnswer, processId, sequence, opcode, length, status, value;
  std::vector<uint8_t> payload;
  uint32_t word(size_t i) const;  // payload word i (0 when short)
};

class SpyServer {
 public:
  explicit SpyServer(SpyModel model = defaultModel());
  ~SpyServer();
  SpyServer(const SpyServer&) = delete;
  SpyServer& operator=(const SpyServer&) = delete;

  // Listens on 127.0.0.1:port (0 = a free port); false with a text on failure.
  bool start(uint16_t port = 5554, std::string* error = nullptr);
  void stop();
  uint16_t port() const { return m_port; }

  void addFault(const Fault& f);
  void clearFaults();

  // The latest frames received, at most the log limit (default
  // sim::kDefaultLogLimit; 0 keeps none).
  void setLogLimit(size_t n);
  std::vector<ReceivedFrame> frames() const;
  size_t frameCount(uint32_t opcode) const;
  void clearLog();
  // Process ids registered now (opcode 10, not yet 11).
  std::set<uint32_t> registered() const;

  // What the faults' atMs and untilMs are measured on; by default the wall
  // milliseconds since start().
  void setClock(std::function<int64_t()> nowMs);

  // Activities follow the clock: by default the wall clock times `speed`;
  // with auto-advance off only SpyModel::advance moves them.
  void setAutoAdvance(bool on, double speed = 1.0);

  template <typename F>
  auto withModel(F f) {
    std::lock_guard<std::mutex> lock(m_modelLock);
    return f(m_model);
  }

  // Writes each received frame as a line to `sink` (the program's -v).
  void setTrace(std::function<void(const std::string&)> sink);

 private:
  void acceptLoop();
  void serve(int fd);
  bool reply(int fd, const ReceivedFrame& request, const SpyReply& answer, const Fault* fault);
  bool takeFault(uint32_t opcode, Fault& out);
  bool sleepUnlessStopped(int ms);
  void tick();

  SpyModel m_model;
  mutable std::mutex m_modelLock;
  mutable std::mutex m_stateLock;
  std::condition_variable m_stopCv;
  std::vector<Fault> m_faults;
  std::deque<ReceivedFrame> m_log;
  size_t m_logLimit = sim::kDefaultLogLimit;
  std::set<uint32_t> m_registered;
  std::vector<std::thread> m_workers;
  std::vector<std::thread::id> m_finished;  // workers whose connection ended
  std::vector<int> m_clients;
  std::thread m_acceptor;
  std::function<void(const std::string&)> m_trace;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  bool m_running = false;
  bool m_stopping = false;
  bool m_autoAdvance = true;
  double m_speed = 1.0;
  int64_t m_lastTick = 0;
  int64_t m_started = 0;
  std::function<int64_t()> m_clock;
};

}  // namespace spysim

namespace spysim {
// Parses "KIND[:OPCODE[:PARAM[:TIMES[:AFTER]]]]" with KIND one of refuse
// (PARAM is the status), close-header, close-payload, split, delay,
// oversize, long-text, long-list, no-reply, slow (PARAM ms before the
// answer); false with a text on a bad form.
bool faultFromText(const std::string& text, Fault& out, std::string* error = nullptr);
// The faults of a scenario's spy section: key "faults", a list of texts of
// the form above or of objects {"kind": "slow", "delay_ms": 6000, "opcode":
// 0, "after": 0, "persistent": true, "at_ms": 0, "until_ms": 60000} (none
// when the key is missing); throws std::runtime_error naming the first bad one.
std::vector<Fault> faultsFromJson(const nlohmann::json& section);
}  // namespace spysim
