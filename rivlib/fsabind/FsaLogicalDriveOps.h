// The logical-drive operations of the FSA build: create, delete, rename,
// stripe size, size increase, migration, consistency check, cache settings,
// initialisation, restart of a migration and forcing a drive back to OKAY.
#pragma once

#include "ApiMethod.h"

#define FSA_OP_CLASS(Class, Base) \
  class Class : public Base {     \
   public:                        \
    using Base::Base;

FSA_OP_CLASS(FsaCreateLogicalDrive, ApiCreateLogicalDrive)
int createLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaDeleteLogicalDrive, ApiDeleteLogicalDrive)
int deleteLogicalDrive(ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaSetLogicalDriveName, ApiSetLogicalDriveName)
int setLogicalDriveName(const char* name, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaSetStripeSize, ApiSetStripeSize)
int setStripeSize(EnumStripeSize size, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaIncreaseLogicalDriveSize, ApiIncreaseLogicalDriveSize)
int increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks, EnumPriorityLevel priority,
                             ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaModifyLogicalDrive, ApiModifyLogicalDrive)
int modifyLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaSynchronizeLogicalDrive, ApiSynchronizeLogicalDrive)
int synchronizeLogicalDrive(bool fix, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaSetLogicalDriveCache, ApiSetLogicalDriveCache)
int setLogicalDriveCache(EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write,
                         ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaInitializeLogicalDrive, ApiInitializeLogicalDrive)
int initializeLogicalDrive(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
                           ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaRestartLogicalDriveMigration, ApiRestartLogicalDriveMigration)
int restartLogicalDriveMigration(ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaSetLogicalDriveState, ApiSetLogicalDriveState)
int setLogicalDriveState(EnumLogicalDeviceState state, ApiParameterWriter& error) override;
}
;

#undef FSA_OP_CLASS
