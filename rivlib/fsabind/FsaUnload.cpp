// The root, its tree and the controller handles the tree holds live until the
// library is unloaded: nothing in the plug-in ends them before. Unloading ends
// them here, so that a host that loads and unloads the plug-in loses nothing.
#include "rivfsax/fsax.h"

namespace {
struct FinishAtUnload {
  ~FinishAtUnload() { fsaFinish(); }
} g_FinishAtUnload;
}  // namespace
