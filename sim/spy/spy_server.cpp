// The spy server simulator's network side: one thread accepts, one thread
// per connection reads a request frame, asks the model and writes the reply
// (or misbehaves as told).
#include "sim/spy_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "spy/spyclient.h"

namespace spysim {

namespace {

// The clock is steady, so changes to the system time don't move it. Its zero point means nothing,
// so callers use differences: tick() against m_lastTick, takeFault() against m_started.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Loops because a stream socket may hand over fewer bytes than asked. End of stream or an error
// gives false even when part of the data has arrived, so a frame cut short counts as a lost
// connection.
bool readAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const uint8_t*>(buf);
  size_t sent = 0;
  while (sent < n) {
    // With MSG_NOSIGNAL a peer that has gone away makes send fail; without it the write could
    // raise SIGPIPE and end the whole process.
    ssize_t r = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

uint32_t at32(const uint8_t* p) {
  uint32_t v;
  // Copied rather than cast, as p need not be aligned. The bytes are taken in the host's order.
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

uint32_t ReceivedFrame::word(size_t i) const {
  // A word that isn't wholly there reads as 0. With 6 payload bytes word(0) is real, while word(1)
  // would need 8 and gives 0.
  if (payload.size() < 4 * (i + 1)) return 0;
  return at32(payload.data() + 4 * i);
}

SpyServer::SpyServer(SpyModel model) : m_model(std::move(model)) {}

// The threads use this object, so they must be joined before its members go.
SpyServer::~SpyServer() { stop(); }

// A server already running returns true and keeps its port, whatever port is passed. Otherwise
// false means the listening socket is closed again and error, if given, holds the reason.
bool SpyServer::start(uint16_t port, std::string* error) {
  auto fail = [&](const char* what) {
    // The text is built before the close below, which could overwrite errno.
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
    return false;
  };
  if (m_running) return true;
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return fail("socket");
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return fail("bind");
  if (::listen(m_listen, 16) < 0) return fail("listen");
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks a free one; this reads back which, so that m_port holds the real
  // number.
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  // The acceptor polls without a timeout; a byte in this pipe is how stop() wakes it.
  if (::pipe2(m_wake, O_CLOEXEC) < 0) return fail("pipe");
  // All of this state is set before the acceptor exists. m_stopping is still true after an earlier
  // stop(), and left so it would turn away the first connection.
  m_stopping = false;
  m_running = true;
  m_lastTick = wallMs();
  m_started = m_lastTick;
  m_acceptor = std::thread([this] { acceptLoop(); });
  return true;
}

// Must not be called from a connection thread, for example out of the trace sink, since it joins
// those threads.
void SpyServer::stop() {
  if (!m_running) return;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_stopping = true;
    // Shut down, not closed: this ends a blocked read in serve(), which still owns the descriptor
    // and closes it. Setting m_stopping under the same lock leaves no gap: acceptLoop() has either
    // listed its new connection here already or will see the flag.
    for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
  }
  // Cuts short the waits in sleepUnlessStopped(), which could otherwise hold up the joins for a
  // fault's full delay.
  m_stopCv.notify_all();
  char byte = 0;
  (void)!::write(m_wake[1], &byte, 1);
  // The acceptor goes first, as it is the one that adds to m_workers; after that the list can be
  // walked without the lock. The lock must not be held here, because a worker needs it to finish.
  if (m_acceptor.joinable()) m_acceptor.join();
  for (auto& t : m_workers)
    if (t.joinable()) t.join();
  m_workers.clear();
  m_finished.clear();
  ::close(m_listen);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  m_listen = m_wake[0] = m_wake[1] = -1;
  m_running = false;
}

void SpyServer::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_stopping) {
      ::close(fd);
      return;
    }
    // Connections that have ended are joined here: a client that connects
    // anew for every start would otherwise leave a finished thread behind each time.
    for (std::thread::id id : m_finished) {
      // Joining with the lock held can't deadlock: a thread lists its id as the last thing it
      // needs the lock for.
      auto it =
          std::find_if(m_workers.begin(), m_workers.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it == m_workers.end()) continue;
      it->join();
      m_workers.erase(it);
    }
    m_finished.clear();
    m_clients.push_back(fd);
    // Started under the lock, so the thread is in m_workers before it can report itself finished.
    m_workers.emplace_back([this, fd] { serve(fd); });
  }
}

// The caller holds m_modelLock. Real time passed is scaled by m_speed: 500 ms at speed 2 moves the
// model 1000 ms.
void SpyServer::tick() {
  int64_t now = wallMs();
  if (m_autoAdvance) {
    m_model.advance(static_cast<int64_t>(static_cast<double>(now - m_lastTick) * m_speed));
  }
  m_lastTick = now;
}

// Serves one connection, one request at a time, until the client leaves, the framing breaks, a
// fault closes it or the server stops. Every way out is a break, so that the cleanup after the
// loop runs.
void SpyServer::serve(int fd) {
  for (;;) {
    ReceivedFrame f{};
    if (!readAll(fd, f.header, sizeof f.header)) break;
    f.textAnswer = at32(f.header + 0);
    f.processId = at32(f.header + 4);
    f.sequence = at32(f.header + 24);
    f.opcode = at32(f.header + 28);
    f.length = at32(f.header + 32);
    f.status = at32(f.header + 36);
    f.value = at32(f.header + 40);
    // A client that breaks the framing loses its connection.
    if (f.length > SPY_PAYLOAD_MAX) break;
    // The length comes from the client, so the memory is taken only after the check above has
    // bounded it.
    f.payload.resize(f.length);
    if (f.length && !readAll(fd, f.payload.data(), f.length)) break;
    std::function<void(const std::string&)> trace;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      // Logged before any fault is looked up, so a request that gets no reply still shows in
      // frames() and frameCount().
      sim::log_append(m_log, f, m_logLimit);
      // Copied so that the sink runs without the lock and may itself call methods that take it,
      // such as frames().
      trace = m_trace;
    }
    if (trace) {
      std::ostringstream line;
      line << "pid " << f.processId << " seq " << f.sequence << " opcode " << f.opcode << " length " << f.length;
      // Shows at most the first four whole words: a length of 10 gives two.
      for (size_t i = 0; i < f.length / 4 && i < 4; ++i) line << (i ? "," : " args ") << f.word(i);
      trace(line.str());
    }

    Fault fault;
    const bool faulty = takeFault(f.opcode, fault);
    // A slow server takes its time before it looks at the request, with no
    // lock held: the other connections are served meanwhile.
    if (faulty && fault.kind == Misbehaviour::Slow && !sleepUnlessStopped(fault.param)) break;
    SpyReply answer;
    // Registration is kept by the server, not the model, hence m_stateLock here and m_modelLock in
    // the other branch. Unregistering a process that isn't registered is answered with
    // kUnknownObject.
    if (f.opcode == SPY_REGISTER || f.opcode == SPY_UNREGISTER) {
      std::lock_guard<std::mutex> lock(m_stateLock);
      if (f.opcode == SPY_REGISTER)
        m_registered.insert(f.processId);
      else if (!m_registered.erase(f.processId))
        answer.status = kUnknownObject;
    } else {
      std::lock_guard<std::mutex> lock(m_modelLock);
      // Brings the model up to the present before it answers.
      tick();
      answer = m_model.handle(f.opcode, f.payload.data(), f.payload.size());
    }
    // A slow fault has had its effect by now, so its reply goes out as an ordinary one.
    if (!reply(fd, f, answer, faulty && fault.kind != Misbehaviour::Slow ? &fault : nullptr)) break;
  }
  std::lock_guard<std::mutex> lock(m_stateLock);
  // Off the list before the close, under one lock: otherwise stop() could shut down a descriptor
  // number already reused for something else.
  m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fd), m_clients.end());
  m_finished.push_back(std::this_thread::get_id());
  ::close(fd);
}

// Finds the first fault in list order that hits this request, copies it to out and uses up one of
// its times.
bool SpyServer::takeFault(uint32_t opcode, Fault& out) {
  // The clock is the system's, with a lock of its own: it is read with none
  // of the server's held.
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    clock = m_clock;
  }
  const int64_t now = clock ? clock() : wallMs() - m_started;
  std::lock_guard<std::mutex> lock(m_stateLock);
  // A fault whose span is over never hits again.
  m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(),
                                [now](const Fault& f) { return f.untilMs >= 0 && now >= f.untilMs; }),
                 m_faults.end());
  for (auto& f : m_faults) {
    // Opcode 0 matches every request, and a fault with no times left stays in the list but is
    // passed over.
    if (f.times == 0 || (f.opcode != 0 && f.opcode != opcode) || now < f.atMs) continue;
    // A request let through here can still be hit by a later fault. With after 2 and times -1, the
    // first two matches lower the count to 0, and the third and all later ones are hit.
    if (f.after > 0) {
      --f.after;
      continue;
    }
    if (f.times > 0) --f.times;
    out = f;
    return true;
  }
  return false;
}

bool SpyServer::sleepUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(m_stateLock);
  // True means the full wait passed, false that the server is stopping. The lock is released while
  // waiting, and the predicate also catches a stop that came before the wait began.
  return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

// Sends the answer, bent by the fault if there is one. False tells serve() to end the connection.
bool SpyServer::reply(int fd, const ReceivedFrame& request, const SpyReply& answer, const Fault* fault) {
  std::vector<uint8_t> payload = answer.payload;
  uint32_t status = answer.status;
  uint32_t announced = 0;
  // Without a fault the kind is just a placeholder, which is why the checks further down test
  // fault as well.
  Misbehaviour kind = fault ? fault->kind : Misbehaviour::Refuse;
  if (fault) {
    switch (kind) {
      case Misbehaviour::Refuse:
        status = fault->status;
        payload.clear();
        break;
      case Misbehaviour::Delay:
        if (!sleepUnlessStopped(fault->param)) return false;
        break;
      // True keeps the connection open, so the client waits instead of seeing it close.
      case Misbehaviour::NoReply: return true;
      case Misbehaviour::LongText: {
        size_t n = fault->param > 0 ? static_cast<size_t>(fault->param) : SPY_PAYLOAD_MAX;
        payload.assign(std::min<size_t>(n, SPY_PAYLOAD_MAX), 'A');
        status = 0;
        break;
      }
      case Misbehaviour::LongDriveList: {
        std::string list;
        // Entries are two bytes, "1;2;" up to "9;0;" and round again; the result is cut to exactly
        // SPY_PAYLOAD_MAX.
        for (int i = 1; list.size() < SPY_PAYLOAD_MAX; ++i) list += std::to_string(i % 10) + ";";
        payload.assign(list.begin(), list.begin() + SPY_PAYLOAD_MAX);
        status = 0;
        break;
      }
      case Misbehaviour::OversizePayload:
        // The announced length goes into the header as it is. For 100000 the header says so, but
        // 65536 bytes follow, and the client is left waiting for the rest.
        announced = fault->param > 0 ? static_cast<uint32_t>(fault->param) : 4096;
        // The header is the lie; sending all of a huge announced payload
        // would only cost memory.
        payload.assign(std::min<uint32_t>(announced, 65536), 'B');
        break;
      case Misbehaviour::CloseMidPayload:
        // Half of nothing would be nothing; four bytes make sure two follow the header.
        if (payload.empty()) payload.assign(4, 0);
        break;
      default: break;
    }
  }
  if (payload.size() > SPY_PAYLOAD_MAX && kind != Misbehaviour::OversizePayload) payload.resize(SPY_PAYLOAD_MAX);

  uint8_t header[SPY_HEADER_SIZE] = {};
  uint32_t length = announced ? announced : static_cast<uint32_t>(payload.size());
  // The request's own fields are echoed, so the client can match the reply to it by sequence and
  // opcode.
  std::memcpy(header + 0, &request.textAnswer, 4);
  std::memcpy(header + 4, &request.processId, 4);
  std::memcpy(header + 24, &request.sequence, 4);
  std::memcpy(header + 28, &request.opcode, 4);
  std::memcpy(header + 32, &length, 4);
  std::memcpy(header + 36, &status, 4);
  uint32_t one = 1;
  std::memcpy(header + 40, &one, 4);

  if (fault && kind == Misbehaviour::CloseMidHeader) {
    // Capped one byte below the full size, so the header always stays incomplete.
    size_t n = fault->param > 0 ? std::min<size_t>(static_cast<size_t>(fault->param), SPY_HEADER_SIZE - 1) : 20;
    writeAll(fd, header, n);
    return false;
  }
  if (fault && kind == Misbehaviour::CloseMidPayload) {
    writeAll(fd, header, sizeof header);
    writeAll(fd, payload.data(), payload.size() / 2);
    return false;
  }
  if (fault && kind == Misbehaviour::SplitPayload) {
    // The last piece is whatever remains: 8 bytes in pieces of 3 go out as 3, 3 and 2.
    size_t piece = fault->param > 0 ? static_cast<size_t>(fault->param) : 3;
    if (!writeAll(fd, header, sizeof header)) return false;
    for (size_t at = 0; at < payload.size(); at += piece) {
      // Small pauses so the pieces arrive as separate reads.
      if (!sleepUnlessStopped(5)) return false;
      if (!writeAll(fd, payload.data() + at, std::min(piece, payload.size() - at))) return false;
    }
    return true;
  }
  std::vector<uint8_t> frame(header, header + sizeof header);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return writeAll(fd, frame.data(), frame.size());
}

void SpyServer::addFault(const Fault& f) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_faults.push_back(f);
}

void SpyServer::clearFaults() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_faults.clear();
}

void SpyServer::setLogLimit(size_t n) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_logLimit = n;
  // Applied at once, so that a lower limit also covers frames already logged.
  sim::log_trim(m_log, n);
}

std::vector<ReceivedFrame> SpyServer::frames() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return std::vector<ReceivedFrame>(m_log.begin(), m_log.end());
}

// Counts what the log still holds; frames dropped by the log limit or clearLog() are not included.
size_t SpyServer::frameCount(uint32_t opcode) const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return static_cast<size_t>(
      std::count_if(m_log.begin(), m_log.end(), [opcode](const ReceivedFrame& f) { return f.opcode == opcode; }));
}

void SpyServer::clearLog() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_log.clear();
}

std::set<uint32_t> SpyServer::registered() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_registered;
}

void SpyServer::setAutoAdvance(bool on, double speed) {
  std::lock_guard<std::mutex> lock(m_modelLock);
  m_autoAdvance = on;
  m_speed = speed;
  // Restarts the measure, so time that passed under the old setting isn't applied at the new
  // speed.
  m_lastTick = wallMs();
}

// An empty function goes back to the time since start(). The clock is called from connection
// threads.
void SpyServer::setClock(std::function<int64_t()> nowMs) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_clock = std::move(nowMs);
}

// The sink is called from connection threads, possibly several at once, so it must do its own
// locking.
void SpyServer::setTrace(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_trace = std::move(sink);
}

}  // namespace spysim

namespace spysim {

// Reads the colon form. "no-reply:0:0:-1:2" is any opcode, no parameter, no limit on times, after
// two requests let through. On failure out is left untouched.
bool faultFromText(const std::string& text, Fault& out, std::string* error) {
  static const std::map<std::string, Misbehaviour> kinds = {{"refuse", Misbehaviour::Refuse},
                                                            {"close-header", Misbehaviour::CloseMidHeader},
                                                            {"close-payload", Misbehaviour::CloseMidPayload},
                                                            {"split", Misbehaviour::SplitPayload},
                                                            {"delay", Misbehaviour::Delay},
                                                            {"oversize", Misbehaviour::OversizePayload},
                                                            {"long-text", Misbehaviour::LongText},
                                                            {"long-list", Misbehaviour::LongDriveList},
                                                            {"no-reply", Misbehaviour::NoReply},
                                                            {"slow", Misbehaviour::Slow}};
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ':')) parts.push_back(part);
  auto bad = [&](const std::string& why) {
    if (error) *error = "bad fault '" + text + "': " + why;
    return false;
  };
  if (parts.empty() || parts.size() > 5) return bad("expected KIND[:OPCODE[:PARAM[:TIMES[:AFTER]]]]");
  auto kind = kinds.find(parts[0]);
  if (kind == kinds.end()) return bad("unknown kind");
  Fault f;
  f.kind = kind->second;
  // In the order of the text: opcode, parameter, times, after. Left out, times is -1, so a fault
  // given as text goes on hitting.
  long values[4] = {0, 0, -1, 0};
  for (size_t i = 1; i < parts.size(); ++i) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(parts[i].c_str(), &end, 10);
    // The range fits an int, which makes the casts below lossless. -1 is let in for times; opcode
    // and after refuse it separately.
    if (parts[i].empty() || *end != '\0' || errno != 0 || v < -1 || v > 0x7FFFFFFF) return bad("not a number");
    values[i - 1] = v;
  }
  if (values[0] < 0) return bad("opcode must not be negative");
  f.opcode = static_cast<uint32_t>(values[0]);
  if (f.kind == Misbehaviour::Refuse) {
    // For refuse the third part is the status to answer with, not a parameter: "refuse:105:4"
    // answers 4, "refuse:105" answers 1.
    f.status = parts.size() > 2 ? static_cast<uint32_t>(values[1]) : 1;
  } else {
    f.param = static_cast<int>(values[1]);
  }
  if (f.kind == Misbehaviour::Slow && f.param <= 0) return bad("a slow reply waits at least 1 ms");
  f.times = static_cast<int>(values[2]);
  if (values[3] < 0) return bad("after must not be negative");
  f.after = static_cast<int>(values[3]);
  out = f;
  return true;
}

namespace {

// {"kind": "slow", "delay_ms": 6000, ...}: a server that answers, each
// matching request after the delay, from the state at the end of it.
Fault faultFromObject(const nlohmann::json& item, size_t index) {
  const std::string path = "spy: faults[" + std::to_string(index) + "]";
  // Always throws, so the code after a failed check doesn't run. The message names the place, as
  // in "spy: faults[1].delay_ms: ...".
  auto fail = [&](const std::string& key, const std::string& why) {
    throw std::runtime_error(path + "." + key + ": " + why);
  };
  // Unknown keys are refused, so a misspelt one is reported instead of silently having no effect.
  static const std::set<std::string> kKeys = {"kind", "delay_ms", "opcode", "after", "at_ms", "persistent", "until_ms"};
  for (auto it = item.begin(); it != item.end(); ++it)
    if (!kKeys.count(it.key())) fail(it.key(), "unknown key");
  auto number = [&](const char* key, int64_t fallback, int64_t most) -> int64_t {
    if (!item.contains(key)) return fallback;
    const nlohmann::json& v = item[key];
    // The sign is tested first, on signed values; the limit is then compared unsigned, so a number
    // too big for int64_t is caught as well. 1.5 fails the integer test.
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<long long>() < 0) ||
        v.get<unsigned long long>() > static_cast<unsigned long long>(most))
      fail(key, "not a whole number from 0 to " + std::to_string(most));
    return v.get<int64_t>();
  };
  if (!item.contains("kind") || item["kind"] != "slow") fail("kind", "must be \"slow\"");
  Fault f;
  f.kind = Misbehaviour::Slow;
  f.param = static_cast<int>(number("delay_ms", 0, 1 << 30));
  if (f.param == 0) fail("delay_ms", "a slow reply waits at least 1 ms");
  f.opcode = static_cast<uint32_t>(number("opcode", 0, 0xFFFFFFFFLL));
  f.after = static_cast<int>(number("after", 0, 1 << 30));
  if (item.contains("persistent") && !item["persistent"].is_boolean()) fail("persistent", "must be true or false");
  // Unlike the text form, an object hits one request unless it is persistent.
  f.times = item.value("persistent", false) ? -1 : 1;
  f.atMs = number("at_ms", 0, INT64_MAX / 4);
  if (item.contains("until_ms")) {
    f.untilMs = number("until_ms", 0, INT64_MAX / 4);
    // takeFault() hits from atMs up to but not including untilMs, so equal values, such as 500 and
    // 500, would leave no span at all.
    if (f.untilMs <= f.atMs) fail("until_ms", "must be later than at_ms (" + std::to_string(f.atMs) + ")");
  }
  return f;
}

}  // namespace

// A section without "faults" gives an empty list. Texts and objects may be mixed; their order is
// kept, and it decides which fault takeFault() tries first.
std::vector<Fault> faultsFromJson(const nlohmann::json& section) {
  std::vector<Fault> faults;
  if (!section.is_object() || !section.contains("faults")) return faults;
  const nlohmann::json& list = section["faults"];
  if (!list.is_array()) throw std::runtime_error("spy: \"faults\" must be an array of fault texts or objects");
  for (const nlohmann::json& item : list) {
    if (item.is_object()) {
      // Every earlier item has added one fault, so the size is this item's index in the array.
      faults.push_back(faultFromObject(item, faults.size()));
      continue;
    }
    if (!item.is_string()) throw std::runtime_error("spy: \"faults\" must be an array of fault texts or objects");
    Fault f;
    std::string error;
    if (!faultFromText(item.get<std::string>(), f, &error)) throw std::runtime_error("spy: \"faults\": " + error);
    faults.push_back(f);
  }
  return faults;
}

}  // namespace spysim
