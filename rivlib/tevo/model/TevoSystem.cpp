#include "model/TevoSystem.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"
#include "model/LinuxTevoConfigBuilder.h"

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

void TevoSystem::buildChildren() { LinuxTevoConfigBuilder::buildSystem(this); }
