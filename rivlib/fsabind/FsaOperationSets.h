// The command objects each FSA node registers, in the order they are
// registered, and the eight operations the FSA build refuses: the disk-set
// operations (createDiskSet, addDrivesToDiskSet, removeDrivesFromDiskSet,
// setDiskSetOwnership, setDiskSetName, setDiskSetSpareEnabled,
// deleteDiskSet) and deleteAllArrays are registered so that they appear among
// the node's methods, and answer -1 (not supported) without looking at their
// arguments or writing a text.
#pragma once

#include "ApiMethod.h"
#include "FsaControllerOps.h"
#include "FsaDeviceOps.h"
#include "FsaDiagOps.h"
#include "FsaEvents.h"
#include "FsaLogicalDriveOps.h"
#include "FsaTasks.h"

#define FSA_REFUSED_BEGIN(Class, Base) \
  class Class : public Base {          \
   public:                             \
    using Base::Base;
#define FSA_REFUSED_END \
  }                     \
  ;

FSA_REFUSED_BEGIN(FsaCreateDiskSet, ApiCreateDiskSet)
int createDiskSet(const AddrCollection&, const char*, ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaDeleteAllArrays, ApiDeleteAllArrays)
int deleteAllArrays(ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaAddDrivesToDiskSet, ApiAddDrivesToDiskSet)
int addDrivesToDiskSet(const AddrCollection&, ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaRemoveDrivesFromDiskSet, ApiRemoveDrivesFromDiskSet)
int removeDrivesFromDiskSet(const AddrCollection&, ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaSetDiskSetOwnership, ApiSetDiskSetOwnership)
int setDiskSetOwnership(EnumClusterState, ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaSetDiskSetName, ApiSetDiskSetName)
int setDiskSetName(const char*, ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaSetDiskSetSpareEnabled, ApiSetDiskSetSpareEnabled)
int setDiskSetSpareEnabled(bool, ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END
FSA_REFUSED_BEGIN(FsaDeleteDiskSet, ApiDeleteDiskSet)
int deleteDiskSet(ApiParameterWriter&) override { return -1; }
FSA_REFUSED_END

#undef FSA_REFUSED_BEGIN
#undef FSA_REFUSED_END

class StorObjectC;
// The controller's operations after its own build method, in their order.
void fsaRegisterControllerOperations(StorObjectC* controller);
// A hard drive's operations, in their order.
void fsaRegisterHardDriveOperations(StorObjectC* drive);
// A logical drive's operations; the snapshot one where the controller has snapshots.
void fsaRegisterLogicalDriveOperations(StorObjectC* drive, bool snapshots);
