// The OS layer's optional process-wide signal set-up for a program that
// embeds the API and draws a text window. Nothing inside the API installs
// it: without FsaUxInitSignal or FsaUxInitWindowResizeSignal the process
// keeps its own dispositions.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "fsa/fsaapi.h"

typedef void (*FAUX_SIGNAL_CALLBACK)(void);

enum FAUX_SIGNAL_DISPOSITION : uint32_t {
  FAUX_SIG_DEFAULT = 0,    // callback, then the system's action again, signal re-sent
  FAUX_SIG_NO_CHANGE = 1,  // callback only
  FAUX_SIG_GENERAL = 2,    // callback, handler installed again
};

struct FAUX_SIGNAL_ENTRY {
  int32_t number;  // 0 ends the table
  const char* name;
  FAUX_SIGNAL_CALLBACK callback;
  FAUX_SIGNAL_DISPOSITION disposition;
};

extern const FAUX_SIGNAL_ENTRY faux_clsSignals[];

void faux_InitSignal(void);
void faux_generalHandler(int signal);
void faux_catchKillAifThread(void);
void faux_catchResetWindow(void);
void faux_cleanUpCurses(void);
void faux_catchLeftOverSignal(int signal);
int faux_killAifThread(pthread_t thread);
const char* faux_mbSignalName(int signal);

extern "C" {
FSA_API void FsaUxInitSignal(FAUX_SIGNAL_CALLBACK cleanUp, FAUX_SIGNAL_CALLBACK resizeWindow);
FSA_API void FsaUxInitWindowResizeSignal(void);
}
