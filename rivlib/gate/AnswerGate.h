// Whether a controller answers. A driver gives up on a dead controller's
// request only after its time-out, and the library asks one controller many
// things in a row: each of them would cost that time-out again. A request
// that fails only after a long wait marks its controller silent; the
// controller's next requests fail at once, the way a driver answers a
// device it knows is gone, until a back-off has passed, and then one
// request asks it again. The first answer ends the silence.
#pragma once

#include <cstdint>

namespace rivgate {

// A request failing after this long is taken for no answer.
constexpr int64_t kNoAnswerMs = 1000;
// The first back-off; it doubles with each retry that is not answered.
constexpr int64_t kFirstBackOffMs = 10000;
constexpr int64_t kLongestBackOffMs = 60000;

// ioctl(fd, code, arg) through the OS seam for the controller named by
// `controller` (its node or adapter name). -1 with errno EIO, at once, while
// the controller is silent.
int Ioctl(const char* controller, int fd, unsigned long code, void* arg);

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

// Forgets every controller (a new library session).
void Reset();

}  // namespace rivgate
