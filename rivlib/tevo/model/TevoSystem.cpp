/*
 * Passes controller counting and discovery on to LinuxTevoConfigBuilder, which fills the tree
 * below this root. Type queries fall back to System, and takeAdapter is the one function here that
 * edits the children directly.
 */
#include "model/TevoSystem.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"

TevoSystem::TevoSystem() {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing TevoSystem\n");
}

TevoSystem::TevoSystem(const TevoSystem& other) : System(other) {}

TevoSystem::~TevoSystem() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing TevoSystem\n");
}

bool TevoSystem::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoSystem") == 0) || System::isInstanceOf(name);
}

int TevoSystem::getControllerCount() { return LinuxTevoConfigBuilder::getControllerCount(); }

Ret TevoSystem::buildChildren(std::vector<TevoUnread>* unread, System* previous) {
  return LinuxTevoConfigBuilder::buildSystem(this, unread, previous);
}

TevoAdapter* TevoSystem::takeAdapter(int adapterId) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (!(*it)->isInstanceOf("TevoAdapter")) continue;
    auto* a = static_cast<TevoAdapter*>(*it);
    if (a->getAdapterID() != adapterId) continue;
    // The adapter is detached, not deleted, so the caller now holds it. Erasing invalidates the
    // iterator, hence the return without another pass.
    children.erase(it);
    a->setParent(nullptr);
    treeChanged();
    return a;
  }
  return nullptr;
}
