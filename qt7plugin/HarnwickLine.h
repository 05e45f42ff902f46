// The way to each QT7 controller: a request addressed to one controller
// travels on that controller's request line (platform/reqline), on a copy of
// its frame, so that a controller that answers late, or not at all, costs
// only itself. What is QT7's own stays here: which requests only read, the
// frame (with its 64-bit conversion), and the answers a read keeps.
//
// A change waits for its answer. A read waits as long as its path allows
// (ControllerWait; half a second where no path says); one given up on goes
// on, and its late answer is kept. A read is answered from the answer kept
// for the same read while its controller is still busy with another
// request, and, after a late answer, for a while without asking again: a
// controller that answers each read late is read one request at a time,
// and its reads come together from what it answered.
#pragma once

#include <cstdint>

#include "qt7plugin/raidapi.h"

namespace NAMESPACE_piYQT7 {

// The request on the driver's node, in the layout of the running kernel.
int HarnwickIoControl(int fd, unsigned long code, void* frame);

// Whether the request only reads the controller.
bool IsRead(unsigned long code);

// A request addressed to controller 0 or 1, with the rule above; its
// result, errno set on failure (ETIMEDOUT: not answered in time).
int AskController(int controller, int fd, unsigned long code, void* frame);

// Whether a controller takes no request now: it is silent (a request of it
// failed after a long wait, and its back-off has not passed) or busy with
// one.
QT7_API bool ControllerSilent(int controller);

// Reads of the controller that failed for want of an answer (not in time,
// or the controller silent), ever: a scan that saw this move did not read
// the controller whole.
unsigned UnansweredReads(int controller);

// The unload: every wait for a request ends now; a request with the driver
// runs on by itself, and the library stays loaded while one does.
QT7_API void AbandonRequests();

// While one lives on a thread, the reads of that thread wait for each
// controller at most `ms` in all (-1: no bound; the tighter of two nested
// ones holds); changes still wait for their answer.
class ControllerWait {
 public:
  explicit ControllerWait(int64_t ms);
  ~ControllerWait();
  ControllerWait(const ControllerWait&) = delete;
  ControllerWait& operator=(const ControllerWait&) = delete;

  // The wait left for the controller on this thread; -1 with no bound.
  static int64_t Left(int controller);
  static void Spent(int controller, int64_t ms);

 private:
  int64_t m_Left[2];
  ControllerWait* m_Outer;
};

}  // namespace NAMESPACE_piYQT7
