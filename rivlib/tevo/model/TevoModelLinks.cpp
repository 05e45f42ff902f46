// The object model's shared records carry a task reader that goes through the
// FSA binding; the TEVO build has no such binding and reports its tasks
// itself, so the reader's entry answers "not supported" here.
#include "rivfsax/fsax.h"

Ret fsaxGetTasks(const Addr&, char*, unsigned long& length) {
  length = 0;
  return Ret(-1);
}
