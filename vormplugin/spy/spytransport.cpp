// Spy client transport: connect, register, and one request / one reply per
// exchange under a process-wide lock.
//
// Besides the plain protocol the transport keeps the stream in step. Replies
// carry nothing the client can match them by, so they are taken in arrival
// order: every reply is awaited within a bound, and a request that gave up
// waiting closes the connection, so that its reply, should it still come,
// can never be taken for another request's. A reply that breaks the framing
// (short, or announcing more than a frame holds) ends the connection for
// good, since nothing after it could be trusted.
//
// Without more, the request after an overdue reply connects again. A
// process that asks the server again by itself (SpySetSilenceRule) keeps
// its requests from waiting on a server that has stopped answering: a
// question is awaited 5 s at most, and a server that let a reply go overdue
// (or a connect hang) is silent: from then on every request fails at once,
// until a probe sees the server answer. The probe (SpyProbe) never waits:
// each call takes one step of a registration over a connection of its own,
// and an answered probe becomes the connection.
//
// A process whose callers may not wait at all (SpyCarryRequests: the
// plug-in) has its requests carried by threads of the client's own, each
// over a connection of its own, so that a late answer is read by the thread
// that sent its request and kept: a slow server is not a silent one.
#include "spy/spyclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "reqline/line.h"

static_assert(offsetof(SpyMessage, payload) == SPY_HEADER_SIZE, "spy header is 44 bytes");
static_assert(sizeof(SpyMessage) == SPY_FRAME_MAX, "spy frame is 2092 bytes");
static_assert(sizeof(SpyEventRecord) == SPY_EVENT_SIZE, "spy event record is 15 bytes");
static_assert(sizeof(SpyDriveErrorRecord) == SPY_DRIVE_ERROR_SIZE, "drive error record is 13 bytes");
static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address is 16 bytes");

extern "C" {
SPY_API struct Communication Communication;
SPY_API int IsRegistered;
SPY_API int giRegisterType;
}

namespace {

pthread_mutex_t g_requestLock = PTHREAD_MUTEX_INITIALIZER;
int g_firstReply = 1;
// Set only by a connect that succeeded; the record's socket alone cannot
// tell (it is 0 at load).
bool g_connected = false;
// Set when a request gave up waiting and closed the connection, and the
// server is not judged silent: the next request connects again to the
// address of the last connect.
bool g_reconnect = false;
// How long a reply is awaited: up to the bound, the process's first reply
// at most 5 seconds, and under the silence rule a question too, since the
// server answers those from what it holds.
std::atomic<int> g_replyBoundMs{30000};
constexpr int kFirstReplyMs = 5000;
constexpr int kQuestionReplyMs = 5000;
// How long a connect may stay pending (a listener whose backlog is full
// keeps it so for minutes).
constexpr int kConnectMs = 5000;
// The peer let a reply go overdue: requests fail at once until a probe is
// answered.
std::atomic<bool> g_silent{false};
std::atomic<bool> g_silenceRule{false};
// Monotonic ms at which the waits were cut (0: not cut): a wait in flight
// then ends within the grace, so a plug-in that is being stopped is never
// held by a peer.
std::atomic<int64_t> g_cutAt{0};
constexpr int kCutGraceMs = 300;
// The probe's connection and where it stands; under the request lock.
enum class ProbeStage { None, Connecting, Awaiting };
int g_probeFd = -1;
ProbeStage g_probeStage = ProbeStage::None;
int64_t g_probeSince = 0;
// A server that has not answered a registration in this time is still
// silent; the probe then starts afresh over a new connection.
constexpr int kProbeReplyMs = 2000;
bool g_exitHandlerSet = false;
bool g_sigintSet = false;
struct sigaction g_previousSigint;
// The unregistration frame, made when the client registers, so that the
// interrupt handler has only to stamp it: it may do async-signal-safe work
// only (the interrupted thread may hold the request lock or be in malloc).
SpyMessage g_unregisterFrame;
// Room for the reply the interrupt handler waits for (its payload is dropped).
SpyMessage g_interruptReply;

const char kCommFailure[] = "Spy communication failure";
const char kSilent[] = "Spy server not answering";

// The text is cut to the field; it always ends with a NUL.
void setError(struct Communication* c, const char* text) {
  size_t n = strnlen(text, sizeof c->error - 1);
  memcpy(c->error, text, n);
  c->error[n] = '\0';
}

// The process is registered: the frame that unregisters it is made now,
// for the interrupt handler.
void registered() {
  memset(&g_unregisterFrame, 0, SPY_HEADER_SIZE);
  PrepareMsgForSpy(&g_unregisterFrame, SPY_UNREGISTER, 1, nullptr, 0);
  memcpy(g_unregisterFrame.server, Communication.server, sizeof g_unregisterFrame.server);
  memset(g_unregisterFrame.server + 8, 0, 8);
  IsRegistered = 1;
}

void dropConnection(struct Communication* c) {
  if (g_connected && c->socket >= 0) ::close(c->socket);
  c->socket = -1;
  g_connected = false;
  g_reconnect = false;
}

void dropProbe() {
  if (g_probeFd >= 0) ::close(g_probeFd);
  g_probeFd = -1;
  g_probeStage = ProbeStage::None;
}

int64_t monotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The deadline, brought forward once the waits are cut: to the end of a
// grace from the cut or from the start of the wait, whichever is later, so
// that a server that answers at once is still heard.
int64_t cutDeadline(int64_t deadline, int64_t started) {
  const int64_t cut = g_cutAt.load();
  if (cut == 0) return deadline;
  const int64_t end = (cut > started ? cut : started) + kCutGraceMs;
  return end < deadline ? end : deadline;
}

// Waits until fd is ready for `events` or the deadline (monotonic ms) has
// passed; false on time-out. A failing wait counts as ready: the call after
// it then tells. The wait looks at the cut every slice.
bool readyBy(int fd, short events, int64_t deadline) {
  constexpr int64_t kSliceMs = 100;
  const int64_t started = monotonicMs();
  for (;;) {
    const int64_t left = cutDeadline(deadline, started) - monotonicMs();
    if (left <= 0) return false;
    pollfd p = {fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;
  }
}

bool readableBy(int fd, int64_t deadline) { return readyBy(fd, POLLIN, deadline); }

bool setBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Whether a pending connect has ended well.
bool connectDone(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Opcodes that change the controller, whose work the server may take its
// time over; every other request is a question.
bool changesController(uint32_t opcode) {
  switch (opcode) {
    case SPY_START_CC:
    case SPY_STOP_CC:
    case SPY_FAST_INITIALIZE:
    case SPY_SAVE_CONFIG:
    case SPY_DELETE_LD:
    case SPY_START_INITIALIZE:
    case SPY_STOP_INITIALIZE:
    case SPY_SET_BUZZER:
    case SPY_SET_REBUILD_RATE:
    case SPY_SET_BIOS_STATE:
    case SPY_SET_STOP_ON_ERROR:
    case SPY_SET_NEW_DEVICE_CONFIGURATION:
    case SPY_SET_FAST_INIT:
    case SPY_SET_CC_STATE:
    case SPY_SET_AUTO_REBUILD:
    case SPY_SET_BOOT_LD:
    case SPY_BIOS_FLASH:
    case SPY_SET_BEEP:
    case SPY_SET_AUTO_RESUME:
    case SPY_SET_DRIVE_STATUS_FAIL:
    case SPY_SET_DRIVE_STATUS_HOT_SPARE:
    case SPY_SET_DRIVE_STATUS_ONLINE:
    case SPY_START_REBUILD:
    case SPY_STOP_REBUILD:
    case SPY_SET_CONNECTION_TRANSFER_MODE:
    case SPY_SET_WRITE_CACHE:
    case SPY_SET_READ_AHEAD:
    case SPY_IDENTIFY_DRIVE:
    case SPY_PREPARE_FOR_REMOVAL:
    case SPY_SET_SMART_STATUS: return true;
    default: return false;
  }
}

thread_local unsigned t_failures = 0;

enum class Received { Whole, Broken, Late };

// Reads count bytes, each part awaited until the deadline.
Received receiveBy(int fd, void* buffer, size_t count, int64_t deadline) {
  char* at = static_cast<char*>(buffer);
  while (count > 0) {
    if (!readableBy(fd, deadline)) return Received::Late;
    const ssize_t n = ::read(fd, at, count);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Received::Broken;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return Received::Whole;
}

// One reply frame, whole within the deadline; nothing is stored past it.
Received receiveReply(int fd, SpyMessage* m, int64_t deadline) {
  Received r = receiveBy(fd, m, SPY_HEADER_SIZE, deadline);
  if (r != Received::Whole) return r;
  if (m->length > SPY_PAYLOAD_MAX) return Received::Broken;
  return receiveBy(fd, m->payload, m->length, deadline);
}

// A TCP socket connected to `addr` within the connect deadline: -1 when no
// socket could be made, -2 when the connect failed, -3 when it did not end
// in time.
int dial(const sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = hwio::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc < 0 && errno == EINPROGRESS) {
    if (!readyBy(fd, POLLOUT, monotonicMs() + kConnectMs)) {
      ::close(fd);
      return -3;
    }
    rc = connectDone(fd) ? 0 : -1;
  }
  if (rc < 0 || !setBlocking(fd, true)) {
    ::close(fd);
    return -2;
  }
  return fd;
}

// The connection made again to the address of the last connect.
void reconnect(struct Communication* c) {
  sockaddr_in addr;
  memcpy(&addr, c->server, sizeof addr);
  const int fd = dial(addr);
  if (fd < 0) return;
  c->socket = fd;
  g_connected = true;
  g_reconnect = false;
}

// One step of the probe, never waiting; under the request lock. Returns
// true when the server answered it: its connection is then the client's.
bool probeStep(struct Communication* c) {
  if (g_cutAt.load() != 0) return false;
  if (g_probeStage == ProbeStage::None) {
    sockaddr_in addr;
    memcpy(&addr, c->server, sizeof addr);
    if (addr.sin_family != AF_INET) return false;
    g_probeFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (g_probeFd < 0) return false;
    const int rc = hwio::connect(g_probeFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc < 0 && errno != EINPROGRESS) {
      dropProbe();
      return false;
    }
    g_probeStage = ProbeStage::Connecting;
    g_probeSince = monotonicMs();
  }
  if (g_probeStage == ProbeStage::Connecting) {
    pollfd p = {g_probeFd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) {
      if (monotonicMs() - g_probeSince > kConnectMs) dropProbe();
      return false;
    }
    // The probe registers the process: a question every server answers at
    // once, and what a new connection would send first anyway.
    SpyMessage request;
    memset(&request, 0, SPY_HEADER_SIZE);
    PrepareMsgForSpy(&request, SPY_REGISTER, 1, nullptr, 0);
    request.processId = static_cast<uint32_t>(getpid());
    memcpy(request.server, c->server, sizeof request.server);
    memset(request.server + 8, 0, 8);
    request.sequence = ++c->counter;
    if (!connectDone(g_probeFd) || ::send(g_probeFd, &request, SPY_HEADER_SIZE, MSG_NOSIGNAL) != SPY_HEADER_SIZE) {
      dropProbe();
      return false;
    }
    g_probeStage = ProbeStage::Awaiting;
    g_probeSince = monotonicMs();
  }
  pollfd p = {g_probeFd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) {
    // Unanswered for a while: the next step starts afresh.
    if (monotonicMs() - g_probeSince > kProbeReplyMs) dropProbe();
    return false;
  }
  // The reply has begun to come; the rest of its 44 bytes is as near.
  SpyMessage reply;
  memset(&reply, 0, SPY_HEADER_SIZE);
  if (receiveReply(g_probeFd, &reply, monotonicMs() + kCutGraceMs) != Received::Whole ||
      !setBlocking(g_probeFd, true)) {
    dropProbe();
    return false;
  }
  // Answered, whatever the status: the server is there again. Its answer
  // closes the exchange, so the new connection is in step.
  dropConnection(c);
  c->socket = g_probeFd;
  g_connected = true;
  g_probeFd = -1;
  g_probeStage = ProbeStage::None;
  g_firstReply = 0;
  if (reply.status == 0) registered();
  g_silent = false;
  return true;
}

// --- Carried requests -------------------------------------------------------
// The plug-in's callers may not wait on a slow server, and a late answer is
// still an answer. Requests are carried by a few threads of their own, each
// over a connection of its own, so that the stream of each stays in step
// whatever its callers do: the carrier that sent a request reads its reply.
// The server serves each connection on its own, so a slow answer holds up
// only its carrier.

constexpr int kCarriers = 4;
// A question's caller waits this long at most; then it takes the question's
// last answer, and the answer on its way is kept for the next.
constexpr int64_t kQuestionWaitMs = 300;
constexpr int64_t kFirstBackOffMs = 10000;
constexpr int64_t kLongestBackOffMs = 60000;
// A request kept this long by a server that answers a new connection at
// once was lost.
constexpr int64_t kLostAfterMs = 15000;

struct Carried {
  SpyMessage request;
  SpyMessage reply;
  std::string key;  // a question's opcode and arguments; empty for the rest
  bool done = false;
  int rc = -1;
};

struct Carry {
  std::mutex lock;
  std::condition_variable work, answered;
  std::deque<std::shared_ptr<Carried>> queue;
  // Questions on their way, by key: a caller asking the same joins them.
  std::map<std::string, std::shared_ptr<Carried>> onTheWay;
  // The last answer of each question (header and payload).
  std::map<std::string, std::vector<char>> last;
  std::vector<std::thread> threads;
  // When each carrier sent the request it waits on (0: none), and its
  // connection (-1: none).
  int64_t since[kCarriers] = {};
  int fds[kCarriers] = {-1, -1, -1, -1};
  bool stop = false;
  bool silent = false;
  int64_t retryAt = 0;
  int64_t backOff = kFirstBackOffMs;
};

std::atomic<bool> g_carry{false};
// Whether a carried request has been answered (the first reply's bound).
std::atomic<bool> g_carryAnswered{false};
// The library is being unloaded: no carrier starts again.
std::atomic<bool> g_carryEnded{false};
// Made on first use; freed at the library's unload once its carriers ended.
Carry* g_carried = nullptr;
std::mutex g_carryStartLock;
// Whether the carriers run: they are started by the first request carried
// to a server that was reached, and end with the library.
std::atomic<bool> g_carriersUp{false};

// Questions whose last answer stands for a late one. Changes, and the
// questions a change or an event walk builds on (the configuration images,
// the last operation's result, the event queue), are always asked afresh.
bool answeredFromLast(uint32_t opcode) {
  if (opcode == SPY_REGISTER || opcode == SPY_UNREGISTER || changesController(opcode)) return false;
  switch (opcode) {
    case SPY_GET_CONFIG:
    case SPY_GET_NEXT_CONFIG:
    case SPY_GET_CONFIG_SPACE_LEFT:
    case SPY_GET_BEST_CONFIG:
    case SPY_GET_LAST_OPERATION_STATUS:
    case SPY_GET_EVENT_Q_LEN:
    case SPY_GET_EVENT_LAST_INDEX:
    case SPY_GET_EVENT: return false;
    default: return true;
  }
}

size_t frameBytes(const SpyMessage& m) {
  return SPY_HEADER_SIZE + (m.length > SPY_PAYLOAD_MAX ? SPY_PAYLOAD_MAX : m.length);
}

// One request over the carrier's connection fd (made when there is none,
// and then published for a release). The reply is awaited for the bound.
// -1 when it failed, with *drop when the connection is to be closed and
// *overdue when the server did not answer (or take the connect) in time.
int carryOne(Carry* k, int self, int& fd, Carried& c, bool* overdue, bool* drop) {
  *overdue = *drop = false;
  // The address and the sequence are the connect's and every thread's.
  sockaddr_in addr;
  SpyMessage& m = c.request;
  pthread_mutex_lock(&g_requestLock);
  memcpy(&addr, Communication.server, sizeof addr);
  m.sequence = ++Communication.counter;
  pthread_mutex_unlock(&g_requestLock);
  if (fd < 0) {
    if (addr.sin_family != AF_INET) return -1;
    const int made = dial(addr);
    if (made < 0) {
      *overdue = made == -3;
      return -1;
    }
    std::lock_guard<std::mutex> lock(k->lock);
    fd = k->fds[self] = made;
  }
  m.processId = static_cast<uint32_t>(getpid());
  memcpy(m.server, &addr, sizeof m.server);
  memset(m.server + 8, 0, 8);
  if (SendSpyMessage(fd, &m) < 0) {
    *drop = true;
    return -1;
  }
  memset(&c.reply, 0, SPY_HEADER_SIZE);
  const Received got = receiveReply(fd, &c.reply, monotonicMs() + g_replyBoundMs.load());
  if (got != Received::Whole) {
    *drop = true;
    *overdue = got == Received::Late && g_cutAt.load() == 0;
    return -1;
  }
  return static_cast<int>(c.reply.status);
}

void carrier(Carry* k, int self) {
  int fd = -1;
  std::unique_lock<std::mutex> lock(k->lock);
  for (;;) {
    k->work.wait(lock, [k] { return k->stop || !k->queue.empty(); });
    if (k->stop) break;
    std::shared_ptr<Carried> c = k->queue.front();
    k->queue.pop_front();
    int rc = -1;
    // A silent server is asked again by one request when its back-off is over.
    const bool send = !k->silent || monotonicMs() >= k->retryAt;
    if (send) {
      if (k->silent) k->retryAt = monotonicMs() + k->backOff;
      k->since[self] = monotonicMs();
      lock.unlock();
      bool overdue = false, drop = false;
      rc = carryOne(k, self, fd, *c, &overdue, &drop);
      lock.lock();
      k->since[self] = 0;
      // Closed under the lock: a release never hits a number used again.
      if (drop) {
        k->fds[self] = -1;
        ::close(fd);
        fd = -1;
      }
      if (rc >= 0) {
        k->silent = false;
        k->backOff = kFirstBackOffMs;
        g_silent = false;
        g_carryAnswered = true;
        // A registration answered late registers all the same.
        if (c->request.opcode == SPY_REGISTER && rc == 0) {
          pthread_mutex_lock(&g_requestLock);
          registered();
          pthread_mutex_unlock(&g_requestLock);
        }
        if (!c->key.empty()) {
          const char* at = reinterpret_cast<const char*>(&c->reply);
          k->last[c->key].assign(at, at + frameBytes(c->reply));
        }
      } else if (overdue) {
        if (k->silent) k->backOff = std::min<int64_t>(k->backOff * 2, kLongestBackOffMs);
        k->silent = true;
        k->retryAt = monotonicMs() + k->backOff;
        g_silent = true;
      }
    }
    c->rc = rc;
    c->done = true;
    if (!c->key.empty()) {
      auto it = k->onTheWay.find(c->key);
      if (it != k->onTheWay.end() && it->second == c) k->onTheWay.erase(it);
    }
    k->answered.notify_all();
  }
  k->fds[self] = -1;
  if (fd >= 0) ::close(fd);
}

// A server that is silent, or has kept a request waiting kLostAfterMs, is
// asked again over a connection of its own, never waiting (one step of the
// probe a call). When it answers, it is there: silence ends, and a request
// it kept that long was lost, not slow; its connection is shut, so that its
// carrier takes the next. A slow server answers the probe no sooner than
// its requests, so nothing of it is taken for lost.
void askAgain(Carry& k) {
  const int64_t now = monotonicMs();
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(k.lock);
    due = k.silent;
    for (int64_t sent : k.since)
      if (sent != 0 && now - sent >= kLostAfterMs) due = true;
  }
  if (!due || pthread_mutex_trylock(&g_requestLock) != 0) return;
  const bool answered = probeStep(&Communication);
  pthread_mutex_unlock(&g_requestLock);
  if (!answered) return;
  std::lock_guard<std::mutex> lock(k.lock);
  k.silent = false;
  k.retryAt = 0;
  k.backOff = kFirstBackOffMs;
  g_silent = false;
  for (int i = 0; i < kCarriers; ++i)
    if (k.since[i] != 0 && now - k.since[i] >= kLostAfterMs && k.fds[i] >= 0) ::shutdown(k.fds[i], SHUT_RDWR);
}

// The carried state; with `start`, its carriers running.
Carry& carried(bool start) {
  std::lock_guard<std::mutex> guard(g_carryStartLock);
  if (g_carried == nullptr) g_carried = new Carry;
  Carry& k = *g_carried;
  std::lock_guard<std::mutex> lock(k.lock);
  if (start && k.threads.empty()) {
    k.stop = false;
    for (int i = 0; i < kCarriers; ++i) k.threads.emplace_back(carrier, &k, i);
    g_carriersUp = true;
  }
  return k;
}

// Whether the last connect reached a server (or found it silent): one that
// was never reached keeps no threads, its requests fail at once as in the
// plain exchange, and the next connect that reaches it brings the carriers.
bool serverReached() {
  if (g_silent.load()) return true;
  pthread_mutex_lock(&g_requestLock);
  const bool reached = g_connected;
  pthread_mutex_unlock(&g_requestLock);
  return reached;
}

void stopCarriers() {
  std::lock_guard<std::mutex> start(g_carryStartLock);
  if (g_carried == nullptr) return;
  Carry& k = *g_carried;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(k.lock);
    k.stop = true;
    threads.swap(k.threads);
    g_carriersUp = false;
    // Queued requests are not sent: their callers are told so.
    for (const std::shared_ptr<Carried>& c : k.queue) c->done = true;
    k.queue.clear();
    k.onTheWay.clear();
  }
  k.work.notify_all();
  k.answered.notify_all();
  // A carrier's wait in flight ends within the grace of the cut.
  const bool cut = g_cutAt.load() != 0;
  if (!cut) SpyCutWaits(1);
  for (std::thread& t : threads) t.join();
  if (!cut) SpyCutWaits(0);
}

// The library is going: its carriers end first.
__attribute__((destructor)) void endCarriers() {
  g_carryEnded = true;
  stopCarriers();
  delete g_carried;
  g_carried = nullptr;
}

int carriedExchange(struct Communication* c, SpyMessage* request, SpyMessage* reply) {
  if (request->length > SPY_PAYLOAD_MAX) request->length = SPY_PAYLOAD_MAX;
  const uint32_t opcode = request->opcode;
  const bool fromLast = answeredFromLast(opcode);
  int64_t wait = g_replyBoundMs.load();
  if (fromLast || opcode == SPY_REGISTER || opcode == SPY_UNREGISTER) wait = std::min<int64_t>(wait, kQuestionWaitMs);
  if (!g_carryAnswered.load()) wait = std::min<int64_t>(wait, kFirstReplyMs);
  const int64_t patience = reqline::Patience::Current();
  if (patience >= 0) wait = std::min(wait, patience);
  if (g_carryEnded.load() || (!g_carriersUp.load() && !serverReached())) {
    pthread_mutex_lock(&g_requestLock);
    setError(c, kCommFailure);
    pthread_mutex_unlock(&g_requestLock);
    ++t_failures;
    return -1;
  }
  Carry& k = carried(true);
  askAgain(k);
  std::string key;
  if (fromLast) {
    const char* at = reinterpret_cast<const char*>(&request->opcode);
    key.assign(at, at + 4);
    key.append(reinterpret_cast<const char*>(request->payload), request->length);
  }
  const int64_t started = monotonicMs();
  std::unique_lock<std::mutex> lock(k.lock);
  auto giveLast = [&]() -> int {
    auto it = key.empty() ? k.last.end() : k.last.find(key);
    if (it == k.last.end()) return -2;
    memset(reply, 0, SPY_HEADER_SIZE);
    memcpy(reply, it->second.data(), std::min(it->second.size(), sizeof *reply));
    return static_cast<int>(reply->status);
  };
  auto fail = [&] {
    lock.unlock();
    pthread_mutex_lock(&g_requestLock);
    setError(c, g_silent.load() ? kSilent : kCommFailure);
    pthread_mutex_unlock(&g_requestLock);
    ++t_failures;
    return -1;
  };
  // A server that keeps a request waiting longer than a question's caller
  // would wait is slow: such a caller does not wait for it at all.
  if (fromLast)
    for (int64_t sent : k.since)
      if (sent != 0 && started - sent >= kQuestionWaitMs) wait = 0;
  // A silent server not yet due to be asked again: the last answer or nothing.
  if (k.silent && monotonicMs() < k.retryAt) {
    const int last = giveLast();
    if (last != -2) return last;
    return fail();
  }
  std::shared_ptr<Carried> mine;
  auto on = key.empty() ? k.onTheWay.end() : k.onTheWay.find(key);
  if (on != k.onTheWay.end()) {
    mine = on->second;
  } else {
    mine = std::make_shared<Carried>();
    memcpy(&mine->request, request, frameBytes(*request));
    mine->key = key;
    k.queue.push_back(mine);
    if (!key.empty()) k.onTheWay[key] = mine;
    k.work.notify_one();
  }
  for (;;) {
    if (mine->done) break;
    int64_t deadline = cutDeadline(started + wait, started);
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) break;
    k.answered.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 100)));
  }
  if (mine->done && mine->rc >= 0) {
    memcpy(reply, &mine->reply, frameBytes(mine->reply));
    return mine->rc;
  }
  const int last = giveLast();
  if (last != -2) return last;
  return fail();
}

enum class LockMode { Wait, Try, Bounded };

bool takeLock(LockMode mode) {
  switch (mode) {
    case LockMode::Wait: return pthread_mutex_lock(&g_requestLock) == 0;
    case LockMode::Try: return pthread_mutex_trylock(&g_requestLock) == 0;
    case LockMode::Bounded: {
      timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += 2;
      return pthread_mutex_timedlock(&g_requestLock, &until) == 0;
    }
  }
  return false;
}

int exchange(struct Communication* c, SpyMessage* request, SpyMessage* reply, LockMode mode) {
  if (g_carry.load()) return carriedExchange(c, request, reply);
  // A silent server is not waited for, nor is the lock.
  if (g_silent.load()) {
    if (pthread_mutex_trylock(&g_requestLock) == 0) {
      setError(c, kSilent);
      pthread_mutex_unlock(&g_requestLock);
    }
    ++t_failures;
    return -1;
  }
  if (!takeLock(mode)) {
    ++t_failures;
    return -1;
  }
  int rc = SendReceiveUsingSocket(c, request, reply);
  pthread_mutex_unlock(&g_requestLock);
  if (rc < 0) ++t_failures;
  return rc;
}

int registerOrUnregister(int opcode, LockMode mode) {
  SpyMessage request, reply;
  memset(&request, 0, sizeof request);
  PrepareMsgForSpy(&request, opcode, 1, nullptr, 0);
  return exchange(&Communication, &request, &reply, mode) == 0;
}

int unregister(LockMode mode) {
  if (!IsRegistered) return 1;
  if (!registerOrUnregister(SPY_UNREGISTER, mode)) return 0;
  IsRegistered = 0;
  giRegisterType = 0;
  return 1;
}

// The interrupt handler must not outlive the library that holds it.
__attribute__((destructor)) void restoreSigint() {
  if (!g_sigintSet) return;
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == Spy_C_Client_signal)
    sigaction(SIGINT, &g_previousSigint, nullptr);
  g_sigintSet = false;
}

// Reads n bytes, each part within 2 seconds; for the interrupt handler, so
// only async-signal-safe calls.
bool readWithin(int fd, void* buffer, size_t n) {
  char* at = static_cast<char*>(buffer);
  while (n > 0) {
    pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 2000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

int initTalk2Spy(const char* hostAndPort, int kind, bool needRegistration) {
  CommunicateStartup(&Communication, SPY_CLIENT_KIND, hostAndPort);
  if (Communication.error[0] != '\0') return -1;
  TrapSignals();
  int registered = RegisterClient(kind);
  if (needRegistration && !registered) return -1;
  return 0;
}

// The port text read as atoi does (blanks, a sign, digits up to the first
// other character), but held to the range of int instead of overflowing.
int readPort(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > 0x80000000LL) v = 0x80000000LL;
  }
  if (negative) return static_cast<int>(-v);
  return v > 0x7FFFFFFFLL ? 0x7FFFFFFF : static_cast<int>(v);
}

}  // namespace

unsigned SpyFailures() { return t_failures; }

extern "C" {

int init_Talk2Spy(const char* hostAndPort) { return initTalk2Spy(hostAndPort, 2, false); }

int init_Talk2Spy_process(const char* hostAndPort) { return initTalk2Spy(hostAndPort, 1, true); }

void GetSpyHostNameAndPort(const char* hostAndPort, char* host, int* port) {
  if (host) host[0] = '\0';
  if (port) *port = 0;
  if (!hostAndPort || !*hostAndPort) return;
  const char* colon = strchr(hostAndPort, ':');
  size_t hostLen = colon ? static_cast<size_t>(colon - hostAndPort) : strlen(hostAndPort);
  if (hostLen > SPY_HOST_MAX - 1) hostLen = SPY_HOST_MAX - 1;
  if (host) {
    memcpy(host, hostAndPort, hostLen);
    host[hostLen] = '\0';
  }
  if (port && colon) *port = readPort(colon + 1);
}

void CommunicateStartup(struct Communication* c, char kind, const char* hostAndPort) {
  char host[SPY_HOST_MAX];
  int port = 0;
  GetSpyHostNameAndPort(hostAndPort, host, &port);
  if (host[0] == '\0') snprintf(host, sizeof host, "%s", "127.0.0.1");
  if (port == 0) port = SPY_DEFAULT_PORT;
  char refused[SPY_HOST_MAX + 32] = "";
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  int fd = -1;
  if (inet_addr(host) == INADDR_NONE) {
    snprintf(refused, sizeof refused, "Invalid host name '%s'", host);
  } else if (port < 0 || port > 0xFFFF) {
    // A port past 16 bits would be cut to another one.
    snprintf(refused, sizeof refused, "Invalid port '%d'", port);
  } else {
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = inet_addr(host);
    fd = dial(addr);
  }
  // The record changes only under the lock: an exchange in flight keeps its
  // connection to the end of its wait, which is bounded. A connection made
  // again replaces the earlier one, which would otherwise stay open, unused,
  // for the life of the process (one per plug-in start).
  takeLock(LockMode::Wait);
  c->error[0] = '\0';
  c->kind = kind;
  if (refused[0] != '\0') {
    setError(c, refused);
    g_connected = false;
  } else {
    dropConnection(c);
    dropProbe();
    memcpy(c->server, &addr, sizeof addr);
    c->socket = fd >= 0 ? fd : -1;
    g_connected = fd >= 0;
    // A connect that hung found a silent peer; one that ended found a fresh one.
    g_silent = fd == -3 && g_silenceRule.load();
    if (fd == -1) setError(c, "network client socket failure");
    if (fd < -1) setError(c, kCommFailure);
  }
  pthread_mutex_unlock(&g_requestLock);
}

int InitSocket(struct Communication* c, const char* host, int port) {
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  addr.sin_addr.s_addr = inet_addr(host);
  memcpy(c->server, &addr, sizeof addr);
  const int fd = dial(addr);
  if (fd == -1) {
    setError(c, "network client socket failure");
    return -1;
  }
  if (fd < 0) {
    setError(c, kCommFailure);
    return -1;
  }
  return fd;
}

int RegisterClient(int kind) {
  giRegisterType = kind;
  if (!registerOrUnregister(SPY_REGISTER, LockMode::Wait)) return 0;
  takeLock(LockMode::Wait);
  registered();
  pthread_mutex_unlock(&g_requestLock);
  return 1;
}

int UnRegisterClient(void) { return unregister(LockMode::Wait); }

void TrapSignals(void) {
  if (!g_exitHandlerSet) {
    // atexit from a shared object also runs when that object is unloaded.
    atexit(Spy_C_Client_Abort);
    g_exitHandlerSet = true;
  }
  if (!g_sigintSet) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Spy_C_Client_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, &action, &g_previousSigint) == 0) g_sigintSet = true;
  }
}

void Spy_C_Client_Abort(void) {
  // A thread may be stuck waiting for a reply; do not hang the exit on it.
  unregister(LockMode::Bounded);
  // This also runs when the library is unloaded: its connection goes with it.
  if (takeLock(LockMode::Bounded)) {
    dropConnection(&Communication);
    dropProbe();
    pthread_mutex_unlock(&g_requestLock);
  }
}

void Spy_C_Client_signal(int sig) {
  // Async-signal-safe calls only, and _exit rather than exit: exit handlers
  // and destructors could wait for locks the interrupted thread holds. When
  // that thread holds the request lock, the stream is in the middle of its
  // exchange and nothing more can be sent on it.
  int fd = Communication.socket;
  if (IsRegistered && g_connected && fd >= 0 && pthread_mutex_trylock(&g_requestLock) == 0) {
    SpyMessage* f = &g_unregisterFrame;
    f->processId = static_cast<uint32_t>(getpid());
    f->sequence = ++Communication.counter;
    const char* at = reinterpret_cast<const char*>(f);
    size_t sent = 0;
    while (sent < SPY_HEADER_SIZE) {
      ssize_t n = ::send(fd, at + sent, SPY_HEADER_SIZE - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // Wait (bounded) for the answer, so the server has taken the frame
    // before the process is gone; earlier late answers are skipped.
    SpyMessage* r = &g_interruptReply;
    for (int frames = 0; sent == SPY_HEADER_SIZE && frames < 8; ++frames) {
      if (!readWithin(fd, r, SPY_HEADER_SIZE) || r->length > SPY_PAYLOAD_MAX) break;
      if (!readWithin(fd, r->payload, r->length) || r->sequence == f->sequence) break;
    }
  }
  _exit(sig);
}

int EndOfSpy_C_Client(int status) {
  (void)status;
  return UnRegisterClient();
}

void Spy_Signal(void) {}

void PrepareStringMsgForSpy(SpyMessage* m, int opcode, int value, const char* text) {
  m->opcode = static_cast<uint32_t>(opcode);
  m->value = static_cast<uint32_t>(value);
  if (!text) {
    m->length = 0;
    return;
  }
  size_t n = strnlen(text, SPY_PAYLOAD_MAX - 1);
  memcpy(m->payload, text, n);
  m->payload[n] = '\0';
  m->length = static_cast<uint32_t>(n + 1);
}

void PrepareMsgForSpy(SpyMessage* m, int opcode, int value, const void* data, int length) {
  if (length < 0) length = 0;
  if (length > SPY_PAYLOAD_MAX) length = SPY_PAYLOAD_MAX;
  m->opcode = static_cast<uint32_t>(opcode);
  m->value = static_cast<uint32_t>(value);
  m->length = static_cast<uint32_t>(length);
  if (data && length > 0) memcpy(m->payload, data, static_cast<size_t>(length));
}

int SendReceive(struct Communication* c, SpyMessage* request, SpyMessage* reply) {
  return exchange(c, request, reply, LockMode::Wait);
}

int SendReceiveUsingSocket(struct Communication* c, SpyMessage* request, SpyMessage* reply) {
  c->error[0] = '\0';
  if (!g_connected && g_reconnect) reconnect(c);
  if (!g_connected || c->socket < 0) {
    setError(c, kCommFailure);
    return -1;
  }
  request->processId = static_cast<uint32_t>(getpid());
  memcpy(request->server, c->server, sizeof request->server);
  memset(request->server + 8, 0, 8);
  request->sequence = ++c->counter;
  if (request->length > SPY_PAYLOAD_MAX) request->length = SPY_PAYLOAD_MAX;
  if (SendSpyMessage(c->socket, request) < 0) {
    setError(c, kCommFailure);
    return -1;
  }
  int bound = g_replyBoundMs.load();
  if (g_firstReply && bound > kFirstReplyMs) bound = kFirstReplyMs;
  if (g_silenceRule.load() && !changesController(request->opcode) && bound > kQuestionReplyMs) bound = kQuestionReplyMs;
  const int64_t deadline = monotonicMs() + bound;
  memset(reply, 0, sizeof *reply);
  const Received got = receiveReply(c->socket, reply, deadline);
  if (got != Received::Late) g_firstReply = 0;
  if (got != Received::Whole) {
    // A reply that may still come would be taken for the next request's:
    // only a new connection is sure to be in step. A reply that did not
    // come in time (and was not cut short) makes the server silent.
    dropConnection(c);
    if (got == Received::Late && g_cutAt.load() == 0) {
      if (g_silenceRule.load())
        g_silent = true;
      else
        g_reconnect = true;
    }
    setError(c, kCommFailure);
    return -1;
  }
  return static_cast<int>(reply->status);
}

int SendSpyMessage(int fd, const SpyMessage* m) {
  size_t length = SPY_HEADER_SIZE + (m->length > SPY_PAYLOAD_MAX ? SPY_PAYLOAD_MAX : m->length);
  const char* at = reinterpret_cast<const char*>(m);
  size_t sent = 0;
  // A frame sent in part would leave the server waiting for the rest, so an
  // interrupted send goes on. A peer that went away must fail the write,
  // not kill the process.
  while (sent < length) {
    ssize_t n = ::send(fd, at + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    sent += static_cast<size_t>(n);
  }
  return static_cast<int>(sent);
}

int RecvSpyMessage(int fd, SpyMessage* m, struct Communication* c) {
  (void)c;
  if (RecvSpyMessageRest(fd, m, SPY_HEADER_SIZE) != SPY_HEADER_SIZE) return -1;
  if (m->length > SPY_PAYLOAD_MAX) return -1;
  int length = static_cast<int>(m->length);
  if (RecvSpyMessageRest(fd, m->payload, length) != length) return -1;
  return SPY_HEADER_SIZE + length;
}

int RecvSpyMessageRest(int fd, void* buffer, int count) {
  int total = 0;
  char* at = static_cast<char*>(buffer);
  while (total < count) {
    ssize_t n = ::read(fd, at, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<int>(n);
    at += n;
  }
  return total;
}

int CheckSocketStatus(struct Communication* c) { return readableBy(c->socket, monotonicMs() + kFirstReplyMs) ? 1 : 0; }

int SpySetReplyTimeout(int ms) { return g_replyBoundMs.exchange(ms > 0 ? ms : 1); }

int SpySilent(void) { return g_silent.load() ? 1 : 0; }

void SpySetSilenceRule(int on) {
  g_silenceRule = on != 0;
  if (!on) g_silent = false;
}

int SpyProbe(void) {
  if (!g_silent.load()) return 1;
  if (g_carry.load()) {
    if (g_carryEnded.load()) return 0;
    // The probe needs no carrier: it asks over a connection of its own.
    askAgain(carried(false));
    return g_silent.load() ? 0 : 1;
  }
  // A thread in an exchange is busy with the server: the probe waits for
  // the next call rather than for it.
  if (pthread_mutex_trylock(&g_requestLock) != 0) return 0;
  const bool answered = probeStep(&Communication);
  pthread_mutex_unlock(&g_requestLock);
  return answered ? 1 : 0;
}

void SpyCarryRequests(int on) {
  g_carry = on != 0;
  if (on) return;
  stopCarriers();
  // What the server answered, and that it fell silent, is forgotten with them.
  std::lock_guard<std::mutex> start(g_carryStartLock);
  if (g_carried == nullptr) return;
  std::lock_guard<std::mutex> lock(g_carried->lock);
  g_carried->last.clear();
  g_carried->silent = false;
  g_carried->backOff = kFirstBackOffMs;
  g_silent = false;
}

void SpyCutWaits(int cut) {
  if (!cut) {
    g_cutAt = 0;
    return;
  }
  int64_t none = 0;
  g_cutAt.compare_exchange_strong(none, monotonicMs());
}

}  // extern "C"
