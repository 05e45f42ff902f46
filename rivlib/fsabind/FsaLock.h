// The one lock of the FSA binding: root creation, every entry and the
// process-wide lists and log position are serialised under it, since the
// plug-in front calls in from several host threads. Recursive, as entries
// reach helpers that take it again.
#pragma once

#include <mutex>

std::recursive_mutex& fsaBindMutex();

class FsaBindLock {
 public:
  FsaBindLock() : guard(fsaBindMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> guard;
};
