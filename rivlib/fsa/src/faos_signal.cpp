// Signal set-up for an embedding program: one general handler for the
// signals of a fixed table, with the program's clean-up and window-resize
// callbacks. The handler itself writes no trace line: it may interrupt a
// thread that holds the trace's line lock, and file writes are not safe
// there; set-up and the calls outside a handler trace as usual.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fsa/signals.h"
#include "fsa/trace.h"

namespace {

// Routes the signals of the table through faux_generalHandler, which looks up the entry, runs its
// callback and then follows its disposition. The program's two callbacks are kept in atomics,
// since a signal may read them on whichever thread it interrupts. FsaUxInitSignal stores them
// before any handler is installed, so a signal arriving at once already finds them.
std::atomic<FAUX_SIGNAL_CALLBACK> g_sigCleanUp{nullptr};
std::atomic<FAUX_SIGNAL_CALLBACK> g_sigResize{nullptr};

const char* SigDispositionName(FAUX_SIGNAL_DISPOSITION d) {
  switch (d) {
    case FAUX_SIG_DEFAULT: return "DEFAULT";
    case FAUX_SIG_NO_CHANGE: return "NO_CHANGE";
    case FAUX_SIG_GENERAL: return "GENERAL";
  }
  return "unknown";
}

// The handler stays installed after delivery; the result is not reported.
void SigInstall(int number) {
  struct sigaction sa {};
  sa.sa_handler = faux_generalHandler;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls that can be restarted resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(number, &sa, nullptr);
}

const FAUX_SIGNAL_ENTRY* SigFind(int number) {
  // The search stops at the entry numbered 0, so that entry has to stay last in the table.
  for (const FAUX_SIGNAL_ENTRY* e = faux_clsSignals; e->number; ++e)
    if (e->number == number) return e;
  return nullptr;
}

}  // namespace

// The numbers are literals in Linux's common numbering and are compared with the number delivered.
// The disposition says what follows the callback, not whether the handler is installed:
// faux_InitSignal installs it for each entry.
const FAUX_SIGNAL_ENTRY faux_clsSignals[] = {
    {1, "SIGHUP", faux_catchKillAifThread, FAUX_SIG_GENERAL},
    {28, "SIGWINCH", faux_catchResetWindow, FAUX_SIG_GENERAL},
    {2, "SIGINT", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {6, "SIGABRT", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {7, "SIGBUS", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {8, "SIGFPE", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {11, "SIGSEGV", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {15, "SIGTERM", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {16, "SIGSTKFLT", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {24, "SIGXCPU", nullptr, FAUX_SIG_NO_CHANGE},
    {25, "SIGXFSZ", nullptr, FAUX_SIG_NO_CHANGE},
    {30, "SIGPWR", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {0, nullptr, nullptr, FAUX_SIG_DEFAULT},
};

const char* faux_mbSignalName(int number) {
  const FAUX_SIGNAL_ENTRY* e = SigFind(number);
  return e ? e->name : nullptr;
}

void faux_generalHandler(int number) {
  // The callback and the calls below may change errno, which the interrupted code may be about to
  // read.
  int savedErrno = errno;
  const FAUX_SIGNAL_ENTRY* e = SigFind(number);
  if (e) {
    if (e->callback) e->callback();
    // The signal is raised again under its default action, so for SIGTERM the clean-up runs first
    // and the process then still ends by SIGTERM, as its parent can see. In this thread the signal
    // is blocked until the handler returns, so the second one waits until then unless another
    // thread receives it.
    if (e->disposition == FAUX_SIG_DEFAULT) {
      signal(number, SIG_DFL);
      kill(getpid(), number);
    } else if (e->disposition == FAUX_SIG_GENERAL) {
      SigInstall(number);
    }
  }
  errno = savedErrno;
}

// Having SIGHUP caught is enough: its default action would end the process.
void faux_catchKillAifThread(void) {}

void faux_catchResetWindow(void) {
  if (FAUX_SIGNAL_CALLBACK fn = g_sigResize.load()) fn();
}

void faux_cleanUpCurses(void) {
  if (FAUX_SIGNAL_CALLBACK fn = g_sigCleanUp.load()) fn();
}

// Writes a trace line, so it belongs outside a signal handler. It runs the clean-up callback for
// any number, also one not in the table.
void faux_catchLeftOverSignal(int number) {
  const char* name = faux_mbSignalName(number);
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 4, "<> faux_catchLeftOverSignal: received signal[%d:%s]\n", number,
                     name ? name : "unknown");
  if (FAUX_SIGNAL_CALLBACK fn = g_sigCleanUp.load()) fn();
}

// The SIGHUP handler must be installed first, or the signal ends the whole process and not just
// the thread's wait. Returns 0 or the error number of pthread_kill.
int faux_killAifThread(pthread_t thread) {
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "-- faux_killAifThread[%d:%s]\n", 1, "SIGHUP");
  return pthread_kill(thread, SIGHUP);
}

void faux_InitSignal(void) {
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "-> faux_InitSignal\n");
  for (const FAUX_SIGNAL_ENTRY* e = faux_clsSignals; e->number; ++e) {
    FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 4, "-- faux_InitSignal[%2d:%8.8s:%8.8s:0x%08lx]\n", e->number, e->name,
                       SigDispositionName(e->disposition),
                       static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->callback)));
    SigInstall(e->number);
  }
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "<- faux_InitSignal\n");
}

// Either callback may be null; it is tested before each call.
extern "C" void FsaUxInitSignal(FAUX_SIGNAL_CALLBACK cleanUp, FAUX_SIGNAL_CALLBACK resizeWindow) {
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "-> FsaUxInitSignal\n");
  g_sigCleanUp.store(cleanUp);
  g_sigResize.store(resizeWindow);
  faux_InitSignal();
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "<- FsaUxInitSignal\n");
}

// Installs the SIGWINCH handler alone and leaves the stored callbacks as they are, so until
// FsaUxInitSignal has supplied a resize callback the signal is caught without effect.
extern "C" void FsaUxInitWindowResizeSignal(void) {
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "-> FsaUxInitWindowResizeSignal\n");
  for (const FAUX_SIGNAL_ENTRY* e = faux_clsSignals; e->number; ++e) {
    if (e->number != SIGWINCH) continue;
    FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 4, "-- FsaUxInitWindowResizeSignal[%d:%s]: FAUX_SIG_RESIZE_WINDOW\n", e->number,
                       e->name);
    SigInstall(e->number);
    break;
  }
  FsaUxDbgFilePrintf(FSA_DBG_SIGNAL, 2, "<- FsaUxInitWindowResizeSignal\n");
}
