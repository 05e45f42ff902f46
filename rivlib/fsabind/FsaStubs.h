// The FSA operation command objects that are registered on the tree but do
// not act yet: each answers "not supported" (-1) and changes nothing.
#pragma once

#include "ApiMethod.h"
#include "FsaDeviceOps.h"
#include "FsaEvents.h"
#include "FsaLogicalDriveOps.h"
#include "FsaTasks.h"

#define FSA_STUB_BEGIN(Class, Base) \
  class Class : public Base {       \
   public:                          \
    using Base::Base;
#define FSA_STUB_END \
  }                  \
  ;

FSA_STUB_BEGIN(FsaSetAlarmState, ApiSetAlarmState)
int setAlarmState(EnumAlarmState, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetEnclosureAlarmState, ApiSetAlarmState)
int setAlarmState(EnumAlarmState, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSyncRescan, ApiSyncRescan)
int syncRescan(ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaAsyncRescan, ApiAsyncRescan)
int asyncRescan(ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetControllerDataScrubbing, ApiSetControllerDataScrubbing)
int setControllerDataScrubbing(bool, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetControllerDataScrubbingRate, ApiSetControllerDataScrubbingRate)
int setControllerDataScrubbingRate(EnumPriorityLevel, ApiParameterWriter&) override { return -1; }
int setControllerDataScrubbingRate(unsigned long, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaCreateDiskSet, ApiCreateDiskSet)
int createDiskSet(const AddrCollection&, const char*, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaDeleteAllArrays, ApiDeleteAllArrays)
int deleteAllArrays(ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaGetControllerLog, ApiGetControllerLog)
int getControllerLog(EnumLogTypeRequest, char*, unsigned long&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaClearControllerLog, ApiClearControllerLog)
int clearControllerLog(EnumLogTypeRequest, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaPauseResumeIO, ApiPauseResumeIO)
int pauseResumeIO(unsigned long, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaTestAllSpares, ApiTestAllSpares)
int testAllSpares(unsigned long&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaUpgradeControllerFirmware, ApiUpgradeControllerFirmware)
int upgradeFirmware(const char*, bool, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetCopybackEnabled, ApiSetCopybackEnabled)
int setCopybackEnabled(bool, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaIsControllerPaused, ApiIsControllerPaused)
int isControllerPaused(bool&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaControllerDiagnostic, ApiControllerDiagnostic)
int startDiag(EnumAdapterDiagType, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaStartBatteryCalibration, ApiStartBatteryCalibration)
int startBatteryCalibration(ApiParameterWriter&) override { return -1; }
FSA_STUB_END

FSA_STUB_BEGIN(FsaDiskDiagnostic, ApiDiskDiagnostic)
int startDiag(EnumDiskDiagType, ApiParameterWriter&) override { return -1; }
int abortDiag(ApiParameterWriter&) override { return -1; }
int getDiagProgress(DISK_DIAGNOSTIC_STATE&, ApiParameterWriter&) override { return -1; }
int getDiagResults(DISK_DIAGNOSTIC_STATE&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaScsiPassThru, ApiScsiPassThru)
int scsiPassThru(SCSICommand&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END

FSA_STUB_BEGIN(FsaSnapshotC, ApiSnapshot)
int create(const Addr&, const Addr&, bool, ApiParameterWriter&) override { return -1; }
int remove(const Addr&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END

#undef FSA_STUB_BEGIN
#undef FSA_STUB_END

class StorObjectC;
// The controller's operations after its own build method, in their order.
void fsaRegisterControllerStubs(StorObjectC* controller);
// A hard drive's operations, in their order.
void fsaRegisterHardDriveStubs(StorObjectC* drive);
// A logical drive's operations; the snapshot one where the controller has snapshots.
void fsaRegisterLogicalDriveStubs(StorObjectC* drive, bool snapshots);
