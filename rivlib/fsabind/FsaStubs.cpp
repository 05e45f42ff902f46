/*
 * Creates the controller's command objects on the given node in a fixed order, without keeping the
 * pointers. The disk-set and delete-all-arrays objects answer -1; the other classes come from the
 * operation headers.
 */
#include "FsaStubs.h"

void fsaRegisterControllerStubs(StorObjectC* c) {
  new FsaCreateLogicalDrive(c);
  new FsaGetEvents(c);
  new FsaGetTasks(c);
  new FsaSetTaskPriority(c);
  new FsaAbortTask(c);
  new FsaSetAlarmState(c);
  new FsaSyncRescan(c);
  new FsaAsyncRescan(c);
  new FsaIdentifyDevice(c);
  new FsaSetControllerDataScrubbing(c);
  new FsaSetControllerDataScrubbingRate(c);
  new FsaCreateDiskSet(c);
  new FsaDeleteAllArrays(c);
  new FsaGetControllerLog(c);
  new FsaClearControllerLog(c);
  new FsaPauseResumeIO(c);
  new FsaTestAllSpares(c);
  new FsaUpgradeControllerFirmware(c);
  new FsaSetCopybackEnabled(c);
  new FsaIsControllerPaused(c);
  new FsaControllerDiagnostic(c);
}
