// The FSA operation command objects that are registered on the tree but do
// not act yet: each answers "not supported" (-1) and changes nothing.
#pragma once

#include "ApiMethod.h"
#include "FsaControllerOps.h"
#include "FsaDiagOps.h"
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

FSA_STUB_BEGIN(FsaCreateDiskSet, ApiCreateDiskSet)
int createDiskSet(const AddrCollection&, const char*, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaDeleteAllArrays, ApiDeleteAllArrays)
int deleteAllArrays(ApiParameterWriter&) override { return -1; }
FSA_STUB_END



// The disk-set operations of the FSA build are registered and refused.
FSA_STUB_BEGIN(FsaAddDrivesToDiskSet, ApiAddDrivesToDiskSet)
int addDrivesToDiskSet(const AddrCollection&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaRemoveDrivesFromDiskSet, ApiRemoveDrivesFromDiskSet)
int removeDrivesFromDiskSet(const AddrCollection&, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetDiskSetOwnership, ApiSetDiskSetOwnership)
int setDiskSetOwnership(EnumClusterState, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetDiskSetName, ApiSetDiskSetName)
int setDiskSetName(const char*, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaSetDiskSetSpareEnabled, ApiSetDiskSetSpareEnabled)
int setDiskSetSpareEnabled(bool, ApiParameterWriter&) override { return -1; }
FSA_STUB_END
FSA_STUB_BEGIN(FsaDeleteDiskSet, ApiDeleteDiskSet)
int deleteDiskSet(ApiParameterWriter&) override { return -1; }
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
