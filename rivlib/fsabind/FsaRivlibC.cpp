/*
 * Holds the state the binding shares: the root pointer, a recursive mutex and an atomic counter,
 * the last two built on first use.
 */
#include "FsaRivlibC.h"

#include "FsaBuild.h"
#include "FsaLock.h"
#include "RivDebug.h"

FsaRivlibC* gpRivlib = nullptr;

std::recursive_mutex& fsaBindMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::atomic<unsigned>& fsaChanges() {
  static std::atomic<unsigned> changes{0};
  return changes;
}

FsaRivlibC::FsaRivlibC() {
  rivdebug::constructing("FsaRivlibC");
  new FsaBuildConfig(this);
  new FsaGetControllerCount(this);
}

FsaRivlibC::~FsaRivlibC() { rivdebug::destructing("FsaRivlibC"); }
