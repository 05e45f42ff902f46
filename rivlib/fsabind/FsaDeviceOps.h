// The hard-drive and identification operations of the FSA build: global,
// dedicated and candidate spares and their removal, failing a drive or
// verifying its replacement, taking it down and up, initialising it for
// container use, its write cache, drive tasks, and blinking drives or an
// enclosure.
#pragma once

#include <cstdint>
#include <vector>

#include "ApiMethod.h"

class HardDriveC;
class EnclosureC;

// The Enclosure Control page (page 2) that selects every Enclosure element
// of an SES-2 configuration page (page 1) and sets or clears its identify
// request, with the generation code of the status page (page 2). 0 and the
// page; -12 when the configuration has no Enclosure element; -2 when the
// pages are malformed or the control page would exceed its 2048-byte buffer
// or the 1968 bytes one enclosure request may send.
int fsaBuildEnclosureIdentifyPage(const std::vector<uint8_t>& config, const std::vector<uint8_t>& status, bool start,
                                  std::vector<uint8_t>& page);

#define FSA_OP_CLASS(Class, Base) \
  class Class : public Base {     \
   public:                        \
    using Base::Base;

FSA_OP_CLASS(FsaSetDeviceState, ApiSetDeviceState)
int setDeviceState(EnumPhysicalDeviceState state, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaCreateGlobalSpare, ApiCreateGlobalSpare)
int createGlobalSpare(ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaCreateDedicatedSpare, ApiCreateDedicatedSpare)
int createDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaCreateCandidateSpare, ApiCreateCandidateSpare)
int createCandidateSpare(ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaDeleteSpare, ApiDeleteSpare)
int deleteSpare(ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaRemoveDedicatedSpare, ApiRemoveDedicatedSpare)
int removeDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaDownHardDrive, ApiDownHardDrive)
int downHardDrive(bool down, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaInitializeHardDrive, ApiInitializeHardDrive)
int initializeHardDrive(ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaSetWriteCacheEnable, ApiSetWriteCacheEnable)
int setWriteCacheEnable(bool enable, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaStartHardDriveTask, ApiStartHardDriveTask)
int startHardDriveTask(EnumHardDriveTask task, ApiParameterWriter& error) override;
}
;
FSA_OP_CLASS(FsaIdentifyDevice, ApiIdentifyDevice)
int identifyDevice(EnumIdentifyOption option, ApiParameterWriter& error) override;

private:
int doBruteForceBlink(HardDriveC* drive, bool start, ApiParameterWriter& error);
int doSafteBlink(HardDriveC* drive, bool start, ApiParameterWriter& error);
int doSesBlink(HardDriveC* drive, bool start, ApiParameterWriter& error);
int doEnclosureBlink(EnclosureC* enclosure, bool start, ApiParameterWriter& error);
}
;

#undef FSA_OP_CLASS
