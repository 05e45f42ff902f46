// What the FSA and TEVO transports hand a controller's request line
// (platform/reqline): the driver's data as a copy of its own, and the time
// the request may take. The line carries each request on its own thread and
// holds the rule of who waits, who is silent and when it is asked again;
// what is particular to these drivers is here: the ioctl, and a block whose
// addresses name buffers of the caller's, which the driver must never reach
// once its caller stopped waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "reqline/line.h"

namespace rivgate {

// A failure that took this long was the driver's time-out, not an answer.
constexpr int64_t kNoAnswerMs = 1000;

// What a request hands the driver, so that the driver can be given a copy:
// the block the ioctl's argument points to, and the buffers that addresses
// inside the block name. A copy left with the driver never reaches the
// caller's memory; an answer in time is copied back into it whole, the
// addresses in the block as the caller wrote them.
class Arg {
 public:
  // size bytes at block, read and written by the driver (nullptr, 0: none).
  Arg(void* block, size_t size);
  // A number passed in place of an address.
  static Arg Word(uintptr_t value);
  // The address held at `offset` of the block, a field `width` bytes wide,
  // names `size` bytes the driver reads or writes too (they may lie inside
  // the block itself). A null address names nothing.
  Arg& Points(size_t offset, size_t size, size_t width = sizeof(void*));

  struct Link {
    size_t offset, size, width;
  };
  static constexpr int kMaxLinks = 2;

  void* block() const { return m_Block; }
  size_t size() const { return m_Size; }
  bool word() const { return m_Word; }
  int links() const { return m_Links; }
  const Link& link(int i) const { return m_Link[i]; }

 private:
  Arg() = default;
  void* m_Block = nullptr;
  size_t m_Size = 0;
  bool m_Word = false;
  int m_Links = 0;
  Link m_Link[kMaxLinks] = {};
};

// ioctl(fd, code, arg) through the OS seam, on the line of the controller
// named by `controller` (its node or adapter name). The request may take
// timeMs with the driver (-1: as long as the driver takes); its caller waits
// for it as long as that, or as its thread's reqline::Patience or
// WaitBudget allows. -1 with errno EIO when it was not answered for the
// caller (the controller silent, or the wait over: the request then goes on
// with the driver on its copy, or is never sent). A caller whose wait is
// bounded is refused at once while a request given up on is still with the
// controller's driver; one that waits as long as its request may take is
// sent after it.
int Ioctl(const char* controller, int fd, unsigned long code, const Arg& arg, int64_t timeMs = -1);

// How to ask the controller something harmless, through Ioctl: the retry of
// a silent controller that AskSilentAgain makes, given the controller's name
// and the number SetProbe was given.
using Probe = void (*)(const char* controller, int arg);
void SetProbe(const char* controller, Probe probe, int arg);

// Asks again each silent controller whose back-off has passed and that has
// a probe. Called where a wait for it holds up nothing else.
inline void AskSilentAgain() { reqline::AskSilentAgain(); }

// While one lives on a thread, its requests never retry a silent controller
// that has a probe: they fail at once until AskSilentAgain finds it
// answering.
using NoRetries = reqline::NoRetries;

// An answer within this long is prompt: how a controller answers what it
// is asked when it is not slow at it, well above what a loaded machine
// adds to a driver's answer, and well below a request that is slow.
constexpr int64_t kPromptMs = 100;

// While one lives on a thread, the requests of that thread to one
// controller may wait long, past kPromptMs, `perControllerMs` in all; then
// that controller's requests fail at once. Prompt answers cost it nothing:
// a controller that answers each request promptly is read whole however
// many requests its read makes and however slow the machine is, while one
// slow at its requests holds the thread perControllerMs + kPromptMs at
// most, and is left for a read aside (Aside). A request waits for its
// answer as long as what is left of the budget, or kPromptMs when less is
// left; one not answered within kPromptMs is charged its whole wait. For
// a start or a scan. One made inside another is the outer one: a start
// that reads the system twice gives each controller its time once.
class WaitBudget {
 public:
  explicit WaitBudget(int64_t perControllerMs);
  ~WaitBudget();
  WaitBudget(const WaitBudget&) = delete;
  WaitBudget& operator=(const WaitBudget&) = delete;
  // Whether the controller's long waits took its whole budget.
  bool Exhausted(const char* controller) const;
  // How many controllers' did: a read again would find them as it left them.
  int ExhaustedControllers() const;
  // The calling thread's budget (null: none).
  static const WaitBudget* Current();

  struct Spent {
    char name[48];
    int64_t ms;
  };
  static constexpr int kControllers = 16;

 private:
  friend int Ioctl(const char*, int, unsigned long, const Arg&, int64_t);
  WaitBudget* m_Outer;  // the budget this one is, when made inside it
  int64_t m_Ms;
  int m_Count = 0;
  Spent m_Spent[kControllers] = {};
};

// While one lives on a thread that reads a slow controller aside from the
// library's callers, holding the library's lock once: its requests to that
// controller let go of the lock while they wait for their answers, so that
// the callers go on meanwhile; and once `stop` is set its requests fail at
// once.
class Aside {
 public:
  Aside(std::recursive_mutex& lock, const std::atomic<bool>& stop, const char* controller);
  ~Aside();
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;
  // Whether the calling thread reads aside and was told to stop.
  static bool Stopping();

 private:
  friend int Ioctl(const char*, int, unsigned long, const Arg&, int64_t);
  Aside* m_Outer;
  std::recursive_mutex& m_Lock;
  const std::atomic<bool>& m_Stop;
  char m_Controller[48];
};

// While a library holds a controller open, its line stays between
// requests; once the last holder lets go, the line is closed, so that a
// library with no controller open keeps no thread. A controller silent, or
// with a request still with its driver, keeps its line (and what it knows
// of the controller) until a later last Release finds it answering, or
// until Reset. A line never held stays until Reset.
void Hold(const char* controller);
void Release(const char* controller);

// Whether the controller is taken for silent now (for tests and traces).
bool Silent(const char* controller);

// Requests left with the driver that have not come back (for tests).
inline unsigned LeftWithDriver() { return reqline::LeftWithDriver(); }

// Closes every controller's line (a library session's start and end): a
// request still with the driver is left behind, safely; the next request
// of a controller opens a line of its own. Ends a Stop.
void Reset();

// The host is stopping the library: every caller waiting for an answer
// stops waiting (a request with its driver is left there) and every later
// request fails at once, until Reset; so that a thread in a poll comes back
// at once whatever its controllers do.
void Stop();

}  // namespace rivgate
