// Whether a controller answers. A driver gives up on a dead controller's
// request only after its time-out, and the library asks one controller many
// things in a row, some of them under locks that others wait for: each of
// them would cost that time-out again. So a thread of its own carries each
// request to the driver, and its caller waits half a second at most:
// a request not answered by then is left with the driver, on a copy of its
// argument, and the call fails the way a driver's refusal does. Its
// controller is silent then: its next requests fail at once, the way a
// driver answers a device it knows is gone, until the request left behind
// has come back and a back-off has passed, and then one request asks it
// again. The first answer ends the silence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rivgate {

// How long a caller waits for its request's answer.
constexpr int64_t kAnswerWaitMs = 500;
// A request asked on its caller's own thread (no thread could be started, or
// IoctlUntilAnswered's answering controller) that fails after this long is
// taken for no answer.
constexpr int64_t kNoAnswerMs = 1000;
// The first back-off; it doubles with each retry that is not answered.
constexpr int64_t kFirstBackOffMs = 10000;
constexpr int64_t kLongestBackOffMs = 60000;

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

// ioctl(fd, code, arg) through the OS seam for the controller named by
// `controller` (its node or adapter name). -1 with errno EIO, at once, while
// the controller is silent, and after kAnswerWaitMs when it does not answer.
int Ioctl(const char* controller, int fd, unsigned long code, const Arg& arg);

// Ioctl for a controller that has not answered yet (its first requests, at
// the start) and for the retry of a silent one. Once it answers, its requests
// are asked on the caller's own thread, on the caller's memory, for as long
// as the driver takes: a failure after kNoAnswerMs or more silences it. For a
// library that asks too much to afford a thread per request, yet must not
// wait a dead controller's time-out where it is first met.
int IoctlUntilAnswered(const char* controller, int fd, unsigned long code, const Arg& arg);

// How to ask the controller something harmless, through Ioctl: the retry of
// a silent controller that AskSilentAgain makes, given the controller's name
// and the number SetProbe was given.
using Probe = void (*)(const char* controller, int arg);
void SetProbe(const char* controller, Probe probe, int arg);

// Asks again each silent controller whose back-off has passed and that has
// a probe. Called where a wait for it holds up nothing else.
void AskSilentAgain();

// While one lives on a thread, its requests never retry a silent controller
// that has a probe: they fail at once until AskSilentAgain finds it
// answering.
class NoRetries {
 public:
  NoRetries();
  ~NoRetries();
  NoRetries(const NoRetries&) = delete;
  NoRetries& operator=(const NoRetries&) = delete;

 private:
  bool m_Outer;
};

// Whether the controller is taken for silent now (for tests and traces).
bool Silent(const char* controller);

// Requests left with the driver that have not come back (for tests).
unsigned LeftWithDriver();

// Forgets every controller (a library session's start and end). A
// controller that still has a request left with the driver stays silent
// until that comes back.
void Reset();

}  // namespace rivgate
