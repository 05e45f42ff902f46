// The front's snapshot: plain records copied out of the library's object
// tree after every scan, with the running tasks and new events of the
// library as CTask and CEvent records. A record owns the records of its
// lists; Copy makes a deep copy into a freshly constructed record.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "FrontProfile.h"
#include "tlx/strings.h"

namespace RIVFRONT_NAMESPACE {

// Holds one scan's result as a tree of plain records: a CRivlib owns controllers, a controller
// owns its channels, logical drives and arrays, and these own drives, enclosures and chunks.
// Ownership runs downwards through pointainer lists, so deleting a record deletes all below it.
// Deep copies go down the tree the same way, with CopyRecords calling Copy on each record and
// CopyPlainRecords using the copy constructor. Ids such as ChannelID start at kNotSet because 0 is
// a real id; its value is the largest an int32_t holds, so it fits the signed fields too.
constexpr uint32_t kNotSet = 0x7FFFFFFF;

// A vector of owned records: destroying it destroys its records.
template <typename T>
class pointainer : public std::vector<T*> {
 public:
  pointainer() = default;
  // A copied vector would hold the same pointers, and both lists would delete them. A class with a
  // pointainer member loses its implicit copy for the same reason and must write its own.
  pointainer(const pointainer&) = delete;
  pointainer& operator=(const pointainer&) = delete;
  // std::vector has no virtual destructor, so a list must not be deleted through a pointer to its
  // vector base.
  ~pointainer() { clear(); }
  // Hides the vector's own clear, which would drop the pointers without deleting the records.
  // Inherited calls such as pop_back or erase still do just that, so their caller must take over
  // the record.
  void clear() {
    for (T* p : *this) delete p;
    std::vector<T*>::clear();
  }
};

using Text = TLX::Strings::CStringVar;

// Has no owning pointers, so the implicit copy constructor is enough and CopyPlainRecords can copy
// it whole. An owning member added here would need a Copy method instead.
struct CChunk {
  void Print() const;
  uint32_t IsDataChunk = 0;
  uint32_t FsaPartitionType = kNotSet;
  uint32_t FsaPrimaryType = kNotSet;
  uint32_t FsaPrimaryUID = 0;
  uint32_t FsaSecondaryType = kNotSet;
  uint32_t FsaSecondaryUID = 0;
  uint32_t FsaReadOnly = 0;
  uint32_t FsaMirrorSlaveSpace = 0;
  uint32_t ChunkID = kNotSet;
  uint32_t StartBlock = 0;
  uint32_t NumBlocks = 0;
  uint32_t GroupNum = kNotSet;
  uint32_t ChunkType = 0;
  uint32_t ChunkState = 0;
  uint32_t ChannelID = kNotSet;
  uint32_t DeviceID = kNotSet;
  uint32_t ConsumerLogicalID = kNotSet;
};

struct CFan {
  void Print() const;
  uint32_t ChannelID = kNotSet, DeviceID = kNotSet, ItemType = kNotSet, ItemNum = kNotSet, FanStatus = kNotSet;
};
struct CPowerSupply {
  void Print() const;
  uint32_t ChannelID = kNotSet, DeviceID = kNotSet, ItemType = kNotSet, ItemNum = kNotSet, PowerSupplyStatus = kNotSet;
};
struct CTemperatureSensor {
  void Print() const;
  uint32_t ChannelID = kNotSet, DeviceID = kNotSet, ItemType = kNotSet, ItemNum = kNotSet;
  uint32_t Temperature = 2054;
  uint8_t OutOfRange = 0;
};
struct CSlot {
  void Print() const;
  uint32_t ChannelID = kNotSet, DeviceID = kNotSet, ItemType = kNotSet, ItemNum = kNotSet, ScsiID = kNotSet;
  uint8_t DeviceInserted = 0, ReadyForInsertionRemoval = 0, PreparedForOperation = 0;
};
struct CraidlevelSupport {
  void Print() const;
  uint32_t Words[5] = {};
};

class CHardDrive {
 public:
  int Copy(const CHardDrive& source);
  void Print() const;

  // ScanSystem fills these after the tree has been read, from the task list of the library or,
  // when the query fails, from the last snapshot.
  uint32_t TaskType = 0, TaskState = 0, TaskID = 0, TaskPercent = 0;
  uint8_t Identifying = 0;
  uint32_t NumBlocks = 0;
  int32_t CoercedBlocks = 0;
  uint32_t FsaMaxUsableBlocks = 0, FsaNumUsableBlocks = 0, FsaFailoverSpaceUsage = 0, FsaStorageDeviceUsage = 0;
  uint8_t FsaIsBlinking = 0, FsaTaskInProgress = 0, FsaSharedBus = 0, FsaAdapterManaged = 0;
  uint32_t FsaSmartMRIE = 0;
  uint8_t FsaSmartPerf = 0;
  uint32_t FsaSmartErrorCount = 0, FsaSmartIntervalTimer = 0;
  uint32_t ChannelID = kNotSet, DeviceID = kNotSet, DeviceType = kNotSet, ScsiID = kNotSet, ScsiLUN = kNotSet;
  int32_t NegotiatedSpeed = kNotSet;
  int32_t InterfaceType = 0;
  uint32_t ScsiDeviceType = 10;
  Text Vendor, Model, FirmwareLevel, SerialNumber, FruNumber;
  uint32_t DeviceState = 0, ClusterState = 0, BlockSize = 0;
  uint8_t SelfTestSupported = 0, OsPartition = 0;
  uint32_t SpareType = 0;
  int32_t CacheMode = 4;
  uint8_t SmartSupported = 0, SmartEnabled = 0, SmartError = 0;
  uint32_t AssignedTo = kNotSet;
  // The logical drives the drive is assigned to: the record's own copy, so
  // that it outlives the library tree it was read from.
  std::vector<uint32_t> AssignedToList;
  pointainer<CChunk> Chunks;
};

class CEnclosure {
 public:
  CEnclosure() = default;
  // The members are already at their defaults when Copy runs, so it gets the freshly constructed
  // record it needs.
  CEnclosure(const CEnclosure& source) { Copy(source); }
  CEnclosure& operator=(const CEnclosure&) = delete;
  int Copy(const CEnclosure& source);
  void Print() const;

  uint32_t FsaNumBlocks = 0, FsaMaxUsableBlocks = 0, FsaNumUsableBlocks = 0, FsaFailoverSpaceUsage = 0,
           FsaStorageDeviceUsage = 0;
  uint8_t FsaIsBlinking = 0, FsaTaskInProgress = 0, FsaSharedBus = 0, FsaAdapterManaged = 0;
  uint32_t ChannelID = kNotSet, DeviceID = kNotSet, DeviceType = kNotSet, ScsiID = kNotSet, ScsiLUN = kNotSet;
  uint32_t ScsiDeviceType = 10;
  Text Vendor, Model, FirmwareLevel, SerialNumber, FruNumber;
  uint32_t DeviceState = 0, ClusterState = 0, NumFans = 0, NumPowerSupplies = 0, NumTempSensors = 0, NumSlots = 0;
  uint8_t TempOutOfRange = 0, DoorLockPresent = 0, SpeakerPresent = 0;
  uint32_t DoorLockStatus = 0, SpeakerStatus = 0;
  uint8_t SAFTE = 0, SES = 0, IsCelsius = 0;
  pointainer<CFan> Fans;
  pointainer<CPowerSupply> PowerSupplies;
  pointainer<CTemperatureSensor> TempSensors;
  pointainer<CSlot> Slots;
};

class CChannel {
 public:
  int Copy(const CChannel& source);
  void Print() const;

  uint32_t TargetsAvailable = kNotSet, PhysicalType = kNotSet, MaxUsageType = kNotSet, PartnerChanNum = kNotSet,
           PartnerScsiID = kNotSet;
  int32_t ChannelStatus = 4;
  uint32_t AdapterID = kNotSet, ChannelID = kNotSet, ChannelSpeed = kNotSet;
  uint8_t IsPaused = 0, IsClustered = 0;
  pointainer<CHardDrive> HardDrives;
  pointainer<CEnclosure> Enclosures;
};

class CLogicalDrive {
 public:
  int Copy(const CLogicalDrive& source);
  void Print() const;

  uint32_t TaskType = 0, TaskState = 0, TaskID = 0, TaskPercent = 0;
  uint8_t Identifying = 0;
  uint32_t AdapterID = kNotSet, LogicalDriveID = kNotSet;
  char LogicalName[20] = {};
  uint32_t DataSpace = 0, ParitySpace = 0;
  uint8_t BlockedAccess = 0;
  uint32_t StripeSize = 0;
  uint8_t HasPartition = 0;
  uint32_t State = 0, SubState = kNotSet, RaidLevel = kNotSet;
  int32_t ReadCacheMode = 4, WriteCacheMode = 4, ReadCacheSetting = 4, WriteCacheSetting = 4;
  uint32_t BadBlockCount = 0;
  pointainer<CChunk> Chunks;
  // A logical drive can own further logical drives, to any depth, and its destruction runs down
  // through them. ScanSystem goes through the controller's own list only, so it sets no task or
  // Identifying value on these members.
  pointainer<CLogicalDrive> Members;
};

class CArray {
 public:
  int Copy(const CArray& source);
  void Print() const;

  uint32_t AdapterID = kNotSet, ArrayID = kNotSet;
  uint32_t ClusterState = 0;
  uint32_t FsaDiskSetId = kNotSet, FsaDiskSetCreatorId = kNotSet;
  char FsaDiskSetLabel[20] = {}, FsaDiskSetOwner[20] = {};
  uint32_t FsaDiskSetOwnerId = kNotSet;
  uint32_t FsaDiskSetMemberCount = 0, FsaDiskSetSparePool = 0, FsaDiskSetOnline = 0, FsaDiskSetOsManaged = 0;
  // These must be records of the array's own, not the ones in a channel's list, as both lists
  // delete what they hold. ScanSystem updates the channel's drives only.
  pointainer<CHardDrive> HardDrives;
};

// The 44 feature bits of a controller, in declared order.
struct CControllerFeatures {
  // The 44 single bits and the 20 spare ones add up to 64. A new feature has to take its bit from
  // SpareBits, or the word grows and the static_assert below stops the build.
  uint64_t FeatureBuildClear : 1, FeatureBuildNormal : 1, FeatureBuildQuick : 1, FeatureEnableHDDCache : 1,
      FeatureNumber17 : 1, FeatureNumber18 : 1, OemQzr : 1, FeatureFlashBios : 1, FeatureNumber22 : 1,
      FeatureReadCacheChangeable : 1, FeatureCacheSupport : 1, FeatureClustering : 1, FeatureExpandRaid0 : 1,
      FeatureExpandRaid5 : 1, FeatureMorphRaid0ToRaid0 : 1, FeatureMorphRaid0ToRaid10 : 1, FeatureMorphRaid0ToRaid5 : 1,
      FeatureMorphRaid1ToRaid0 : 1, FeatureMorphRaid1ToRaid10 : 1, FeatureMorphRaid1ToRaid5 : 1,
      FeatureMorphRaid5ToRaid0 : 1, FeatureMorphRaid5ToRaid10 : 1, FeatureMorphRaid5ToRaid5 : 1,
      FeatureMorphRaid10ToRaid0 : 1, FeatureMorphRaid10ToRaid5 : 1, FeatureMorphRaid50ToRaid0 : 1,
      FeatureMorphRaid50ToRaid1 : 1, FeatureMorphRaid50ToRaid10 : 1, FeatureRaid0 : 1, FeatureRaid1 : 1,
      FeatureNumber2 : 1, FeatureRaid5 : 1, FeatureRaid6 : 1, FeatureRaid60 : 1, FeatureRaid10 : 1, FeatureRaid1E : 1,
      FeatureRaid50 : 1, FeatureRaid5EE : 1, FeatureSimpleVolume : 1, FeatureRaidVolume : 1, FeatureSpannedVolume : 1,
      FeatureNumber9 : 1, FeatureNumber10 : 1, FeatureCopyBack : 1, SpareBits : 20;
  // Clears the named and the spare bits in one go. It runs before CController's own members are
  // set up and covers this base alone. The cast to void* keeps compilers from warning about memset
  // on a class type.
  CControllerFeatures() { std::memset(static_cast<void*>(this), 0, sizeof(CControllerFeatures)); }
};
static_assert(sizeof(CControllerFeatures) == 8, "the feature bits fill one 64-bit word");

class CController : public CControllerFeatures {
 public:
  CController() = default;
  // The base starts zeroed instead of being copied, so the feature bits can come over only through
  // Copy.
  CController(const CController& source) : CControllerFeatures() { Copy(source); }
  CController& operator=(const CController&) = delete;
  int Copy(const CController& source);
  void Print() const;

  uint32_t InitMode = kNotSet, TaskRate = kNotSet, CheckMode = kNotSet;
  uint8_t AlarmEnabled = 0;
  // ID is the index under which ScanSystem files the controller. MarkSeenAdapters ignores ids from
  // 4096 up, which covers a controller left at kNotSet.
  uint32_t ID = kNotSet, Type = kNotSet, Status = 6;
  Text Vendor, Model, BIOS;
  uint32_t BiosBuild = 0;
  Text FW;
  uint32_t FirmwareBuild = 0;
  Text Drive;
  uint32_t DriverBuild = 0;
  uint32_t Slot = kNotSet, AlarmState = 0, InstalledMem = kNotSet, CacheMem = kNotSet, BatteryStatus = 1;
  uint8_t BatteryTempWarning = 0, BatteryReconditionRequired = 0;
  uint32_t BatteryFullCapacity = 0;
  uint32_t AdapterWord = 0, MaxSnapshots = 0, MaxLogicalDrives = 0, MaxArrays = 0, MaxSpannedArrays = 0,
           MaximumChannels = 0, MaximumTargetID = 0, MaxDevicesPerArray = 0, MaxControllers = 0, LimitGlobalSpares = 0,
           MaximumConfiguredDrives = 0, MaximumGlobalSpares = 0, LimitDedicatedSpares = 0,
           MaximumDedicatedSparesPerLogicalDrive = 0, MaximumLogicalDriveMembers = 0, MaximumRaid0Members = 0,
           MaximumRaid5Members = 0, MaximumRaidVolumeMembers = 0, MaximumSpannedVolumeMembers = 0,
           MaximumStripeSize = 0, MaximumTopLevelLogicalDrives = 0, MaximumTotalLogicalDrives = 0,
           MinimumStripeSize = 0, PciBus = 0, PciDevice = 0, PciFunction = 0, FsaBuildNum = kNotSet;
  uint8_t Unattended = 0, AsyncRescanActive = 0, DataScrubbingActive = 0, CopyBackEnabled = 0;
  uint32_t ReservedInBeginning = 0, ReservedInEnd = 0, MaxNumPhy = 0, MaxSasPorts = 0, ControllerSerial = 0,
           DeviceIdCount = 0;
  pointainer<CChannel> Channels;
  pointainer<CLogicalDrive> LogicalDrives;
  pointainer<CArray> Arrays;
  pointainer<CraidlevelSupport> RaidLevelSupports;
};

class CRivlib {
 public:
  CRivlib() = default;
  CRivlib(const CRivlib&) = delete;
  CRivlib& operator=(const CRivlib&) = delete;
  ~CRivlib() { Reserved = 0; }
  // Replaces the controllers by copies of the source's.
  int Copy(const CRivlib& source);
  void Print() const;

  char Version[20] = {};
  uint32_t Reserved = 0;
  pointainer<CController> Controllers;
};

// Names its target by ChannelID and DeviceID or by LogicalDriveID, and the task searches compare
// those fields with the drive asked for.
struct CTask {
  void Print() const;
  uint32_t AdapterID = kNotSet, ChannelID = kNotSet, DeviceID = kNotSet, LogicalDriveID = kNotSet;
  uint32_t Type = 0, State = 0, Prio = 0, ID = 0, Percent = 0;
};

struct CEvent {
  void Print() const;
  uint64_t Date = 0;
  char Type[20] = {};
  int32_t TypeCode = kNotSet;
  char SubType[32] = {};
  int32_t SubTypeCode = kNotSet;
  char SubSubType[32] = {};
  int32_t SubSubTypeCode = kNotSet;
  char ExtraText[32] = {};
  int32_t ExtraCode = kNotSet;
  int32_t AdapterID = kNotSet, ChannelID = kNotSet, DeviceID = kNotSet, AuxID1 = kNotSet, LogicalDriveID = kNotSet,
          AuxID2 = kNotSet;
  char Description[200] = {};
};

// Appends copies of the source list's records to the destination list.
template <typename T>
void CopyRecords(pointainer<T>& to, const pointainer<T>& from) {
  // The list is appended to, not replaced, so a second call on the same target doubles its
  // records. Source entries must not be null, since each is dereferenced.
  for (const T* r : from) {
    // The pointer owns the new record while Copy runs, so an exception thrown there doesn't leak
    // it.
    std::unique_ptr<T> copy(new (std::nothrow) T());
    // When memory runs out the record is left out and the loop goes on, so the copy can be shorter
    // than its source.
    if (!copy) continue;
    copy->Copy(*r);
    to.push_back(copy.release());
  }
}
// The same for plain records, copied whole.
template <typename T>
void CopyPlainRecords(pointainer<T>& to, const pointainer<T>& from) {
  // Needs a T with a usable copy constructor; a record with a pointainer and no copy constructor
  // of its own doesn't compile here.
  for (const T* r : from)
    if (T* copy = new (std::nothrow) T(*r)) to.push_back(copy);
}

}  // namespace RIVFRONT_NAMESPACE
