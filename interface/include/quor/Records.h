// The plain records of the legacy plug-in interface. The translation layer
// and every legacy plug-in compile these same declarations, so the field
// order is part of the contract between separately built libraries. The
// caller of a slot always provides the storage (zero-filled unless a record
// says otherwise).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor/TVector.h"

namespace QUORPLUGIN {

// Sign-extends a 32-bit target number into the 64-bit device word, so that
// -1 ("does not apply") stays -1 over all 64 bits.
inline uint64_t DeviceWord(int32_t target) { return static_cast<uint64_t>(static_cast<int64_t>(target)); }

// Address of the object a legacy call is about. Built all zero except the
// words the call addresses; records derived from another legacy record carry
// -1 in the words that do not apply.
struct CIdentificationInfo {
  int32_t OperationID = 0;
  int32_t PropertyID = 0;
  int32_t AdapterID = 0;
  int32_t ChannelID = 0;
  uint64_t DeviceID = 0;  // target in the low half, LUN in the high half
  int32_t LogicalDriveID = 0;
  int32_t Reserved[9] = {};
};
static_assert(sizeof(CIdentificationInfo) == 64, "address record layout");

// One host adapter-id entry, five integers copied in their order: PCI bus,
// device and function, the legacy adapter index and the host's adapter
// number (-1 when the host set none).
struct CAdapterIDInfo {
  int32_t Bus = 0;
  int32_t Device = 0;
  int32_t Function = 0;
  int32_t AdapterIndex = 0;
  int32_t AdapterNumber = 0;
};
static_assert(sizeof(CAdapterIDInfo) == 20, "adapter id layout");

// What a plug-in reports about itself when it is bound.
struct CProviderInfo {
  int32_t MajorVersion = 0;
  int32_t MinorVersion = 0;
  int32_t Build = 0;
  int32_t AdapterCount = 0;
  char VersionText[64] = {};
  char VendorText[128] = {};
};
static_assert(sizeof(CProviderInfo) == 208, "provider record layout");

// Fixed parameter blocks, one per object kind. Plug-ins write the words they
// know and leave the rest as the caller's zero-filled storage held them.
struct CAdapterParameters {
  enum Word {
    PortCount = 0,  // channels of the adapter
    MaxPhysicalDrives = 1,
    MaxLogicalDrives = 2,
    MaxSpanCount = 3,
    MaxDrivesPerLevel = 4,
    GapSearch = 10,  // non-zero: property 30114, gap-mode start-block search
    SizeBoundsFromProperties = 12,
  };
  int32_t Words[32] = {};  // plug-ins fill words 0-12; 13-31 reserved
};
static_assert(sizeof(CAdapterParameters) == 128, "adapter parameter layout");

struct CChannelParameters {
  enum Word { MaxPhysicalDrives = 0 };
  int32_t Words[8] = {};
};
static_assert(sizeof(CChannelParameters) == 32, "channel parameter layout");

struct CPhysicalDriveParameters {
  enum Word { DeviceType = 0 };  // 0 disk, 1 tape, 3 enclosure
  int32_t Words[8] = {};
};
static_assert(sizeof(CPhysicalDriveParameters) == 32, "physical-drive parameter layout");

struct CLogicalDriveParameters {
  enum Word { DisplayMultiLevel = 0 };
  int32_t Words[8] = {};
};
static_assert(sizeof(CLogicalDriveParameters) == 32, "logical-drive parameter layout");

// Pass-through request block (slot 18). Nothing in the translation layer
// builds one. Native layout: the data and sense buffers are native pointers.
struct CSRB {
  uint8_t Unused0 = 0;
  uint8_t ScsiStatus = 0;  // written back
  uint8_t Channel = 0;
  uint8_t Target = 0;
  uint8_t LogicalDrive = 0;
  uint8_t QueueTag = 0;
  uint8_t QueueAction = 0;
  uint8_t CdbLength = 0;    // at most 10
  uint8_t SenseLength = 0;  // written back
  uint8_t Unused9[3] = {};
  uint32_t DataLength = 0;
  uint32_t Unused16 = 0;
  uint8_t* DataBuffer = nullptr;
  uint8_t* SenseBuffer = nullptr;  // 32 bytes, written
  uint8_t Cdb[10] = {};
};

// Operation kinds of COperationInfo::Type.
enum OPERATION_KIND { OP_NONE = 1, OP_BASIC = 2, OP_ADVANCED = 3 };

// Legacy operation record. A copy takes words 1-12 and keeps the reserved
// words zero.
struct COperationInfo {
  int32_t OperationID = 0;
  int32_t Type = OP_NONE;
  int32_t ParameterCount = 0;
  int32_t AccessType = 1;
  int32_t JobType = 1;
  int32_t Word6 = 0;
  int32_t Word7 = 0;
  int32_t Word8 = 0;
  int32_t ConfirmationType = 12;
  int32_t OperationGroup = 1;
  int32_t Word11 = 1;
  int32_t ActionType = 1;
  int32_t Reserved[4] = {};

  COperationInfo() = default;
  COperationInfo(const COperationInfo& o) { CopyWords(o); }
  COperationInfo& operator=(const COperationInfo& o) {
    CopyWords(o);
    return *this;
  }

 private:
  void CopyWords(const COperationInfo& o) {
    OperationID = o.OperationID;
    Type = o.Type;
    ParameterCount = o.ParameterCount;
    AccessType = o.AccessType;
    JobType = o.JobType;
    Word6 = o.Word6;
    Word7 = o.Word7;
    Word8 = o.Word8;
    ConfirmationType = o.ConfirmationType;
    OperationGroup = o.OperationGroup;
    Word11 = o.Word11;
    ActionType = o.ActionType;
    for (int32_t& r : Reserved) r = 0;
  }
};
static_assert(sizeof(COperationInfo) == 64, "operation record layout");

// One member or spare drive of a logical-drive configuration; copied as
// plain bytes.
struct CPhysicalDriveInfo {
  int32_t AdapterID = 0;
  int32_t ChannelID = 0;
  int32_t DeviceID = 0;     // target; widened with its sign to the 64-bit device word
  int32_t LUN = 0;          // upper half of the 64-bit device word
  uint64_t StartBlock = 0;  // 512-byte blocks
  uint64_t BlockCount = 0;
};
static_assert(sizeof(CPhysicalDriveInfo) == 32, "drive record layout");

// One container (span): the first DriveCount entries of Drives are in use.
struct CContainerInfo {
  int32_t MaxDrives = 0;
  int32_t DriveCount = 0;
  VCWrap::TVector<CPhysicalDriveInfo> Drives;
};

// The configuration of one logical drive, as LogicalDriveGetConfiguration
// reports it.
struct CLogicalDriveInfo {
  int32_t MaxDrives = 0;
  int32_t ContainerCount = 0;
  int32_t Valid = 0;
  VCWrap::TVector<CContainerInfo> Containers;
  VCWrap::TVector<CPhysicalDriveInfo> GlobalSpares;
  VCWrap::TVector<CPhysicalDriveInfo> DedicatedSpares;

  CLogicalDriveInfo() = default;
  CLogicalDriveInfo(int containers, int drives) : MaxDrives(drives) {
    if (containers < 0) containers = 0;
    if (drives < 0) drives = 0;
    Containers.resize(static_cast<size_t>(containers));
    for (CContainerInfo& c : Containers) {
      c.MaxDrives = drives;
      c.DriveCount = 0;
      c.Drives.assign(static_cast<size_t>(drives), CPhysicalDriveInfo());
    }
  }
  CLogicalDriveInfo(const CLogicalDriveInfo&) = default;

  // Copies the containers in use and their filled entries, shaping every
  // container to the source's MaxDrives. Counts larger than what the
  // source actually holds are cut to it, so a careless filler cannot make
  // the copy read past a list.
  CLogicalDriveInfo& operator=(const CLogicalDriveInfo& src) {
    if (this == &src) return *this;
    MaxDrives = src.MaxDrives;
    ContainerCount = src.ContainerCount;
    Valid = src.Valid;
    const size_t width = MaxDrives > 0 ? static_cast<size_t>(MaxDrives) : 0;
    const size_t count = ContainerCount > 0 ? static_cast<size_t>(ContainerCount) : 0;
    Containers.resize(count);
    for (size_t i = 0; i < count; ++i) {
      CContainerInfo& c = Containers[i];
      c.MaxDrives = MaxDrives;
      c.Drives.resize(width);
      if (i >= src.Containers.size()) {
        c.DriveCount = 0;
        continue;
      }
      const CContainerInfo& s = src.Containers[i];
      size_t used = s.DriveCount > 0 ? static_cast<size_t>(s.DriveCount) : 0;
      if (used > s.Drives.size()) used = s.Drives.size();
      if (used > width) used = width;
      c.DriveCount = static_cast<int32_t>(used);
      for (size_t d = 0; d < used; ++d) c.Drives[d] = s.Drives[d];
    }
    GlobalSpares.assign(src.GlobalSpares.begin(), src.GlobalSpares.end());
    DedicatedSpares.assign(src.DedicatedSpares.begin(), src.DedicatedSpares.end());
    return *this;
  }
};

// Request to create a logical drive; the drives travel in the containers.
struct CLogicalDriveCreationInfoEx {
  int32_t RaidLevel = 0;
  VCWrap::TVector<int32_t> Options;  // legacy values of the option properties
  int32_t StripeSize = 0;
  int32_t Spare = 0;
  uint64_t StartBlock = 0;
  uint64_t Size = 0;  // blocks per member drive
  char Name[100] = {};
  int32_t DriveCount = 0;
  int32_t ContainerCount = 0;
  VCWrap::TVector<CContainerInfo> Containers;
};

// Request to reshape (migrate) a logical drive; all member drives in one list.
struct CLogicalDriveCreationInfo {
  int32_t RaidLevel = 0;
  VCWrap::TVector<int32_t> Options;
  int32_t StripeSize = 0;
  int32_t Spare = 0;
  uint64_t StartBlock = 0;
  uint64_t Size = 0;  // total size in blocks
  char Name[100] = {};
  int32_t DriveCount = 0;
  VCWrap::TVector<CPhysicalDriveInfo> Drives;
};

}  // namespace QUORPLUGIN
