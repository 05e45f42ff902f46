/*
 * Fills an FSA node with its command objects: one function for the controller, one for a hard
 * drive, one for a logical drive. Each object gets its node through the constructor and the
 * pointer is not kept here, so the order of the lines is the order of creation. Task listing and
 * device identification are created on all three kinds of node.
 */
#include "FsaOperationSets.h"

void fsaRegisterControllerOperations(StorObjectC* c) {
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

void fsaRegisterHardDriveOperations(StorObjectC* d) {
  new FsaCreateGlobalSpare(d);
  new FsaCreateDedicatedSpare(d);
  new FsaDeleteSpare(d);
  new FsaSetDeviceState(d);
  new FsaIdentifyDevice(d);
  new FsaStartHardDriveTask(d);
  new FsaRemoveDedicatedSpare(d);
  new FsaGetTasks(d);
  new FsaSetWriteCacheEnable(d);
  new FsaInitializeHardDrive(d);
  new FsaDownHardDrive(d);
  new FsaCreateCandidateSpare(d);
  new FsaDiskDiagnostic(d);
}

void fsaRegisterLogicalDriveOperations(StorObjectC* d, bool snapshots) {
  new FsaDeleteLogicalDrive(d);
  new FsaSetLogicalDriveName(d);
  new FsaSetStripeSize(d);
  new FsaIncreaseLogicalDriveSize(d);
  new FsaModifyLogicalDrive(d);
  new FsaSynchronizeLogicalDrive(d);
  new FsaSetLogicalDriveCache(d);
  new FsaGetTasks(d);
  new FsaInitializeLogicalDrive(d);
  new FsaIdentifyDevice(d);
  new FsaRestartLogicalDriveMigration(d);
  new FsaSetLogicalDriveState(d);
  // Created last, so that the operations above keep their positions whether or not the controller
  // has snapshots.
  if (snapshots) new FsaSnapshotC(d);
}
