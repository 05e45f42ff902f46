// The request line of one controller: every family talks to its
// controllers through one of these, so that one rule holds for all.
//
// A thread of the line's own carries each request to the driver, one at a
// time, on the family's copy of what the driver reads and writes. A caller
// waits for the answer only as long as its path allows (a poll or a change
// waits; a start or an unload does not); the request itself is given the
// time its driver gives it, and its answer, however late within that time,
// is used: by its caller when it still waits, else by the request's Late().
//
// A controller is silent only after a request failed no sooner than a
// driver's time-out (Rules::noAnswerMs) or ran past its own time; a slow
// answer is an answer. A silent controller's requests fail at once until
// its back-off has passed (doubling while it stays silent); then one request
// asks it again, and the first answer ends the silence. A line that is
// closed with a request still with the driver leaves that request behind,
// and keeps the code it will come back to loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace reqline {

// What a family says of its controllers' timing.
struct Rules {
  // A failure that took this long was a driver's time-out, not an answer.
  int64_t noAnswerMs = 1000;
  int64_t firstBackOffMs = 10000;
  int64_t longestBackOffMs = 60000;
  // Whether a request that ended so was no answer; null: a failure that
  // took noAnswerMs or longer. A family whose driver fails a dead
  // controller's request at once says so here.
  bool (*noAnswer)(int rc, int err, int64_t tookMs) = nullptr;
};

// One request as the family hands it to the line. Send runs on the line's
// thread, on the request's own copy of the driver's data: it is never the
// caller's memory, which the caller takes back (copies the answer into)
// only after an answer in time.
class Request {
 public:
  virtual ~Request() = default;
  // The driver call: its result, with errno set on failure.
  virtual int Send() = 0;
  // The answer came after its caller stopped waiting (on the line's thread,
  // no lock held): a family may keep it for the next reader.
  virtual void Late(int /*rc*/, int /*err*/) {}

  // How long the driver may take with it before the controller is taken for
  // silent (-1: as long as the driver takes).
  int64_t timeMs = -1;

  // The answer, for a caller told Answered. Otherwise what the caller was
  // told: -1 with EIO (Silent, Closed), ETIMEDOUT (NotYet: still queued or
  // with the driver) or the error of a thread that could not be started
  // (NotYet: never sent); a late answer never changes them.
  int rc = -1;
  int err = 0;
};

enum class Outcome {
  Answered,  // rc and err hold the driver's answer
  NotYet,    // the caller's wait ended first: the request is still queued
             // (then it is never sent) or with the driver (then it goes on)
  Silent,    // the controller is silent: not sent
  Closed,    // the line is closed: not sent
};

class Line {
 public:
  explicit Line(std::string name, Rules rules = Rules());
  // Close().
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const std::string& Name() const;

  // Hands the request to the line and waits for its answer at most waitMs
  // (-1: for as long as the request may take), and never longer than the
  // calling thread's Patience allows.
  Outcome Ask(const std::shared_ptr<Request>& request, int64_t waitMs = -1);

  // Whether the controller is taken for silent now.
  bool Silent() const;
  // Whether a request is with the driver or waiting for the line's thread.
  bool Busy() const;
  // Whether any request has ever been answered.
  bool Answered() const;

  // How to ask a silent controller again harmlessly: AskSilentAgain calls
  // it, once the back-off has passed, on the thread that calls
  // AskSilentAgain, as a request of its own through this line.
  void SetProbe(std::function<void()> probe);

  // Ends the line's thread: queued requests are dropped (their callers get
  // Closed); a request with the driver is left behind. Idempotent.
  void Close();

  struct Core;

 private:
  // The line's core in this process: a forked child's first call gives it
  // a core of its own (the parent's thread, and maybe its lock, stayed behind).
  Core& Here() const;
  mutable std::shared_ptr<Core> m_Core;
};

// While one lives on a thread, every Ask of that thread waits at most
// `maxWaitMs` (the tighter of two nested ones holds). For the paths that
// must not wait on a slow controller: a start, a host read.
class Patience {
 public:
  explicit Patience(int64_t maxWaitMs);
  ~Patience();
  Patience(const Patience&) = delete;
  Patience& operator=(const Patience&) = delete;
  // The calling thread's bound now (-1: none).
  static int64_t Current();

 private:
  int64_t m_Outer;
};

// While one lives on a thread, its requests never retry a silent controller
// that has a probe: they fail at once until AskSilentAgain finds it
// answering. For a thread that holds what others wait for.
class NoRetries {
 public:
  NoRetries();
  ~NoRetries();
  NoRetries(const NoRetries&) = delete;
  NoRetries& operator=(const NoRetries&) = delete;

 private:
  bool m_Outer;
};

// Runs the probe of every open line whose controller is silent, has a
// probe and is due a retry. Called where a wait for it holds up nothing else.
void AskSilentAgain();

// Requests left with a driver by a caller that stopped waiting, or by a
// line's close, that have not come back (for tests).
unsigned LeftWithDriver();

}  // namespace reqline
