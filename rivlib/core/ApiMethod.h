// Command objects: every operation of the library is a named ApiMethod
// registered on the tree node it acts on. Execute reads the operation's
// parameters from the XML parameter text, reports missing ones and calls the
// typed operation, which a binding implements; the root calls the typed
// operations directly.
#pragma once

#include <vector>

#include "ApiParameter.h"
#include "RivEnums.h"
#include "RivRequests.h"
#include "RivStatus.h"
#include "RivValues.h"
#include "XmlWriterC.h"

class StorObjectC;

class ApiException {
 public:
  ApiException(const char* message, int32_t code) : message(message), code(code) {}
  explicit ApiException(const char* message) : message(message), code(0) {}
  const char* message;
  int32_t code;
};

class ApiMethod {
 public:
  ApiMethod(const char* name, StorObjectC* object, bool destructive, bool validInContext);
  virtual ~ApiMethod() = default;
  ApiMethod(const ApiMethod&) = delete;
  ApiMethod& operator=(const ApiMethod&) = delete;

  virtual int Execute(ApiParameterReader& reader, ApiParameterWriter& result, ApiParameterWriter& error) = 0;

  const char* getName() const { return name; }
  StorObjectC* getObject() const { return object; }
  bool isDestructive() const { return destructive; }
  bool isValidInContext() const { return validInContext; }
  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;

 protected:
  // Both buffers must exist before anything is written into them.
  static int checkBuffers(ApiParameterWriter& result, ApiParameterWriter& error);
  static void emptyResult(ApiParameterWriter& result);
  static void terminateError(ApiParameterWriter& error);

  const char* name;
  StorObjectC* object;
  bool destructive;
  bool validInContext;
};

#define RIV_API_CLASS_HEAD(Class)        \
  class Class : public ApiMethod {       \
   public:                               \
    explicit Class(StorObjectC* object); \
    int Execute(ApiParameterReader& reader, ApiParameterWriter& result, ApiParameterWriter& error) override;

RIV_API_CLASS_HEAD(ApiEnumMethods)
}
;

RIV_API_CLASS_HEAD(ApiGetObject)
virtual int getObjectXml(ApiParameterWriter& result, ApiParameterWriter& error);
}
;

RIV_API_CLASS_HEAD(ApiGetObjectTree)
virtual int getObjectXmlTree(ApiParameterWriter& result, ApiParameterWriter& error);
}
;

RIV_API_CLASS_HEAD(ApiBuildConfig)
virtual int buildConfig(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiGetControllerCount)
virtual int getControllerCount(unsigned long& count, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSynchronizeLogicalDrive)
virtual int synchronizeLogicalDrive(bool fix, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiDeleteLogicalDrive)
virtual int deleteLogicalDrive(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetLogicalDriveName)
virtual int setLogicalDriveName(const char* name, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiCreateLogicalDrive)
virtual int createLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiGetEvents)
virtual int getEvents(ApiParameterWriter& result, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiGetTasks)
virtual int getTasks(ApiParameterWriter& result, ApiParameterWriter& error) = 0;
virtual int getTasks(TaskCollection& tasks, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetTaskPriority)
virtual int setTaskPriority(unsigned long taskID, EnumPriorityLevel priority, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiAbortTask)
virtual int abortTask(unsigned long taskID, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiCreateGlobalSpare)
virtual int createGlobalSpare(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiCreateDedicatedSpare)
virtual int createDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiDeleteSpare)
virtual int deleteSpare(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiRemoveDedicatedSpare)
virtual int removeDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetDeviceState)
virtual int setDeviceState(EnumPhysicalDeviceState state, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiIdentifyDevice)
virtual int identifyDevice(EnumIdentifyOption option, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetStripeSize)
virtual int setStripeSize(EnumStripeSize stripeSize, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiIncreaseLogicalDriveSize)
virtual int increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                                     ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiModifyLogicalDrive)
virtual int modifyLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetAlarmState)
virtual int setAlarmState(EnumAlarmState state, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetLogicalDriveCache)
virtual int setLogicalDriveCache(EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write,
                                 ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSyncRescan)
virtual int syncRescan(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiAsyncRescan)
virtual int asyncRescan(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSupportsMethod)
virtual int supportsMethod(const char* name, bool& supported, ApiParameterWriter& error);
}
;

RIV_API_CLASS_HEAD(ApiInitializeLogicalDrive)
virtual int initializeLogicalDrive(unsigned long highBlocks, unsigned long lowBlocks, unsigned long highOffset,
                                   unsigned long lowOffset, unsigned long blockMultiplier,
                                   ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiStartBatteryCalibration)
virtual int startBatteryCalibration(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetControllerDataScrubbing)
virtual int setControllerDataScrubbing(bool verify, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetControllerDataScrubbingRate)
virtual int setControllerDataScrubbingRate(EnumPriorityLevel priority, ApiParameterWriter& error) = 0;
virtual int setControllerDataScrubbingRate(unsigned long days, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiStartHardDriveTask)
virtual int startHardDriveTask(EnumHardDriveTask task, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiRestartLogicalDriveMigration)
virtual int restartLogicalDriveMigration(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiCreateDiskSet)
virtual int createDiskSet(const AddrCollection& drives, const char* label, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiAddDrivesToDiskSet)
virtual int addDrivesToDiskSet(const AddrCollection& drives, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiRemoveDrivesFromDiskSet)
virtual int removeDrivesFromDiskSet(const AddrCollection& drives, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetDiskSetOwnership)
virtual int setDiskSetOwnership(EnumClusterState owner, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetDiskSetName)
virtual int setDiskSetName(const char* name, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetDiskSetSpareEnabled)
virtual int setDiskSetSpareEnabled(bool enabled, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiDeleteDiskSet)
virtual int deleteDiskSet(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiDeleteAllArrays)
virtual int deleteAllArrays(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetWriteCacheEnable)
virtual int setWriteCacheEnable(bool enable, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiInitializeHardDrive)
virtual int initializeHardDrive(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiGetControllerLog)
virtual int getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length,
                             ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiClearControllerLog)
virtual int clearControllerLog(EnumLogTypeRequest type, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiScsiPassThru)
virtual int scsiPassThru(SCSICommand& command, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiPauseResumeIO)
virtual int pauseResumeIO(unsigned long timeout, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiTestAllSpares)
virtual int testAllSpares(unsigned long& count, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiDownHardDrive)
virtual int downHardDrive(bool force, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiUpgradeControllerFirmware)
virtual int upgradeFirmware(const char* baseFilename, bool doOemCheck, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetCopybackEnabled)
virtual int setCopybackEnabled(bool enable, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiIsControllerPaused)
virtual int isControllerPaused(bool& paused, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiCreateCandidateSpare)
virtual int createCandidateSpare(ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSetLogicalDriveState)
virtual int setLogicalDriveState(EnumLogicalDeviceState state, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiSnapshot)
virtual int create(const Addr& source, const Addr& target, bool flag, ApiParameterWriter& error) = 0;
virtual int remove(const Addr& snapshot, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiDiskDiagnostic)
virtual int startDiag(EnumDiskDiagType type, ApiParameterWriter& error) = 0;
virtual int abortDiag(ApiParameterWriter& error) = 0;
virtual int getDiagProgress(DISK_DIAGNOSTIC_STATE& state, ApiParameterWriter& error) = 0;
virtual int getDiagResults(DISK_DIAGNOSTIC_STATE& state, ApiParameterWriter& error) = 0;
}
;

RIV_API_CLASS_HEAD(ApiControllerDiagnostic)
virtual int startDiag(EnumAdapterDiagType type, ApiParameterWriter& error) = 0;
}
;

#undef RIV_API_CLASS_HEAD
