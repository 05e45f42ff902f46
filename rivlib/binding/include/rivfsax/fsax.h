// Operation entries of the FSA binding. Each runs one operation of the C
// layer's process-wide root on the object at the address and returns its
// result; with no root they answer -11. Buffer entries answer -14 for a null
// buffer, a buffer of 63 bytes or less, or a text that does not fit.
#pragma once

#include <vector>

#include "RivEnums.h"
#include "RivRequests.h"
#include "RivValues.h"

// Declaring the class is enough for a reference parameter. A caller of fsaxScsiPassThru needs the
// full definition to make the object it passes.
class SCSICommand;

// The entries are the library's interface: exported from a build that hides
// everything else.
#pragma GCC visibility push(default)

extern "C" {
// C linkage keeps these names unmangled, so they can be looked up by their plain name at run time.
// It also rules out overloads of them.
int fsaExecute(char* command, unsigned long commandLength, char* parameters, unsigned long parametersLength,
               char* result, unsigned long* resultLength, char* error, unsigned long* errorLength);
void fsaFinish(void);
// The address comes back without a type. Cast it to the exact signature of the named function
// before calling, since neither compiler nor linker can notice a mismatch.
void* fsaxGetFnAddr(const char* name);
}

// From here on the entries have C++ linkage, so the parameter types are part of each exported
// symbol. Changing one, even from unsigned long to unsigned int, makes a new symbol, and callers
// built earlier no longer link.
Ret fsaxBuildSystemConfig();
// size goes in by value, so unlike the length of fsaxGetEvents it is unchanged for the next call.
Ret fsaxGetSystemConfig(char* buffer, unsigned long size);
Ret fsaxGetCachedSystemConfig(char* buffer, unsigned long size);
Ret fsaxGetControllerCount(unsigned long& count);
Ret fsaxDeleteLogicalDrive(const Addr&);
Ret fsaxCreateLogicalDrive(const Addr&, const LogicalDriveSpec&);
Ret fsaxSetLogicalDriveName(const Addr&, const char*);
// length: the buffer's size in, the text's length out (0 on failure).
Ret fsaxGetEvents(const Addr&, unsigned long, char* buffer, unsigned long& length);
// Set length again before each call. After a failure it is 0, and a retry with that 0 is refused
// with -14, as for any buffer of 63 bytes or less.
Ret fsaxGetTasks(const Addr&, char* buffer, unsigned long& length);
Ret fsaxSetTaskPriority(const Addr&, unsigned long taskId, EnumPriorityLevel);
Ret fsaxAbortTask(const Addr&, unsigned long taskId);
Ret fsaxSetStripeSize(const Addr&, EnumStripeSize);
Ret fsaxIncreaseLogicalDriveSize(const Addr&, const std::vector<ChunkSpec>&, EnumPriorityLevel);
Ret fsaxModifyLogicalDrive(const Addr&, const LogicalDriveSpec&);
Ret fsaxCreateGlobalSpare(const Addr&);
Ret fsaxCreateDedicatedSpare(const Addr&, const AddrCollection&);
Ret fsaxDeleteSpare(const Addr&);
Ret fsaxRemoveDedicatedSpare(const Addr&, const AddrCollection&);
Ret fsaxSetDeviceState(const Addr&, EnumPhysicalDeviceState);
Ret fsaxIdentifyDevice(const Addr&, EnumIdentifyOption);
Ret fsaxSetAlarmState(const Addr&, EnumAlarmState);
Ret fsaxSynchronizeLogicalDrive(const Addr&, bool fix);
// Both modes have the same type, so the compiler accepts them in the wrong order.
Ret fsaxSetLogicalDriveCache(const Addr&, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode);
Ret fsaxSyncRescan(const Addr&);
Ret fsaxAsyncRescan(const Addr&);
Ret fsaxSupportsMethod(const Addr&, const char*, bool&);
// Five unnamed numbers of one type: only their order tells them apart, and a swap compiles.
Ret fsaxInitializeLogicalDrive(const Addr&, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long);
Ret fsaxStartBatteryCalibration(const Addr&);
Ret fsaxSetControllerDataScrubbing(const Addr&, bool);
Ret fsaxSetControllerDataScrubbingRate(const Addr&, EnumPriorityLevel);
// A name of its own, not an overload of the entry above, so a plain number can't end up as a
// priority level by overload choice.
Ret fsaxSetControllerDataScrubbingRate2(const Addr&, unsigned long);
Ret fsaxStartHardDriveTask(const Addr&, EnumHardDriveTask);
Ret fsaxRestartLogicalDriveMigration(const Addr&);
Ret fsaxCreateDiskSet(const Addr&, const AddrCollection&, const char* name);
Ret fsaxAddDrivesToDiskSet(const Addr&, const AddrCollection&);
Ret fsaxRemoveDrivesFromDiskSet(const Addr&, const AddrCollection&);
Ret fsaxSetDiskSetOwnership(const Addr&, EnumClusterState);
Ret fsaxSetDiskSetName(const Addr&, const char*);
Ret fsaxSetDiskSetSpareEnabled(const Addr&, bool);
Ret fsaxDeleteArray(const Addr&);
Ret fsaxDeleteDiskSet(const Addr&);
Ret fsaxDeleteAllArrays(const Addr&);
Ret fsaxSetWriteCacheEnable(const Addr&, bool);
Ret fsaxInitializeHardDrive(const Addr&);
Ret fsaxGetControllerLog(const Addr&, EnumLogTypeRequest, char* buffer, unsigned long& length);
Ret fsaxClearControllerLog(const Addr&, EnumLogTypeRequest);
Ret fsaxScsiPassThru(const Addr&, SCSICommand&);
Ret fsaxPauseResumeIO(const Addr&, unsigned long);
Ret fsaxTestAllSpares(const Addr&);
Ret fsaxDownHardDrive(const Addr&, bool);
Ret fsaxUpgradeControllerFirmware(const Addr&, const char* file);
Ret fsaxSetCopybackEnabled(const Addr&, bool);
Ret fsaxCreateCandidateSpare(const Addr&);
Ret fsaxSetLogicalDriveState(const Addr&, EnumLogicalDeviceState);
// Source and target are both plain addresses; exchanging them compiles and reverses the roles.
Ret fsaxCreateSnapshot(const Addr& source, const Addr& target, bool);
Ret fsaxRemoveSnapshot(const Addr&);
Ret fsaxUpgradeControllerFirmware2(const Addr&, const char* file);
// The answer comes back through the reference. Look at the returned Ret before relying on it.
Ret fsaxIsControllerPaused(const Addr&, bool&);
Ret fsaxStartDiskDiagnostic(const Addr&, EnumDiskDiagType);
Ret fsaxAbortDiskDiagnostic(const Addr&);
Ret fsaxGetDiskDiagnosticProgress(const Addr&, DISK_DIAGNOSTIC_STATE&);
Ret fsaxGetDiskDiagnosticResults(const Addr&, DISK_DIAGNOSTIC_STATE&);
Ret fsaxStartControllerDiagnostic(const Addr&, EnumAdapterDiagType);

#pragma GCC visibility pop
