// The whole of ccstart: register with the spy server, then one pass over the
// logical drives per controller the server reports.
#include "ccstart.h"

#include <stdio.h>

#include "spy/spyclient.h"

#define CCSTART_SPY_PORT 5554
#define CCSTART_MODE_MIRROR 2
#define CCSTART_MODE_STRIPED_MIRROR 3
/* The server names a logical drive in one byte of its event records, so no
   count of drives (or of the controllers that hold them) can go beyond this;
   a reply that does is not an answer, and walking it would never end. */
#define CCSTART_MAX_COUNT 256

// Only an idle, healthy mirror gets a check. Every question is asked in
// turn and the first answer that is not the wanted one (a failed or refused
// request answers -1) leaves the drive alone.
static int CcstartSuitable(unsigned Id) {
  int Mode = spy__get_LogicalDriveModeNum(Id);
  if (Mode != CCSTART_MODE_MIRROR && Mode != CCSTART_MODE_STRIPED_MIRROR) return 0;
  if (spy__get_LogicalDriveStatusNum(Id) != 0) return 0;
  if (spy__IsConsistencyCheckGoingOn(Id) != 0) return 0;
  if (spy__IsRebuildingGoingOn(Id) != 0) return 0;
  return spy__IsInitializationGoingOn(Id) == 0;
}

int CcstartMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  char Address[32];
  snprintf(Address, sizeof Address, "127.0.0.1:%d", CCSTART_SPY_PORT);
  if (init_Talk2Spy_process(Address) < 0) return 1;
  int Controllers = spy__get_ControllersNumber();
  if (Controllers > CCSTART_MAX_COUNT) return 1;
  // Every pass walks the same list: the server numbers logical drives across
  // its controllers.
  for (int Pass = 0; Pass < Controllers; ++Pass) {
    int Count = spy__get_LogicalDrivesNumber();
    if (Count > CCSTART_MAX_COUNT) return 1;
    for (int i = 0; i < Count; ++i) {
      unsigned Id = (unsigned)spy__get_LogicalDriveId((unsigned)i);
      if (CcstartSuitable(Id)) spy__start_LogicalDriveConsistencyCheck(Id);
    }
  }
  return 0;
}
