/*
 * Copies the snapshot records field by field and rebuilds the lists of child records below them,
 * so that copying the top record works its way down through controllers and channels. Plain fields
 * are assigned and fixed character arrays are copied whole. Child types with a Copy method here
 * mostly go through CopyRecords and the simpler ones through CopyPlainRecords, while enclosures
 * and controllers are cloned in loops of their own. Each Copy returns 1 on its only path, so the
 * result does not tell whether a child was left out for lack of memory.
 */
#include "FrontRecords.h"

namespace RIVFRONT_NAMESPACE {

// Fields are named one by one, in the order in which CHardDrive::Print shows them. A new field
// needs a line here, or the copy keeps whatever value it had before.
int CHardDrive::Copy(const CHardDrive& s) {
  TaskType = s.TaskType;
  TaskState = s.TaskState;
  TaskID = s.TaskID;
  TaskPercent = s.TaskPercent;
  Identifying = s.Identifying;
  NumBlocks = s.NumBlocks;
  CoercedBlocks = s.CoercedBlocks;
  FsaMaxUsableBlocks = s.FsaMaxUsableBlocks;
  FsaNumUsableBlocks = s.FsaNumUsableBlocks;
  FsaFailoverSpaceUsage = s.FsaFailoverSpaceUsage;
  FsaStorageDeviceUsage = s.FsaStorageDeviceUsage;
  FsaIsBlinking = s.FsaIsBlinking;
  FsaTaskInProgress = s.FsaTaskInProgress;
  FsaSharedBus = s.FsaSharedBus;
  FsaAdapterManaged = s.FsaAdapterManaged;
  FsaSmartMRIE = s.FsaSmartMRIE;
  FsaSmartPerf = s.FsaSmartPerf;
  FsaSmartErrorCount = s.FsaSmartErrorCount;
  FsaSmartIntervalTimer = s.FsaSmartIntervalTimer;
  ChannelID = s.ChannelID;
  DeviceID = s.DeviceID;
  DeviceType = s.DeviceType;
  ScsiID = s.ScsiID;
  ScsiLUN = s.ScsiLUN;
  NegotiatedSpeed = s.NegotiatedSpeed;
  InterfaceType = s.InterfaceType;
  ScsiDeviceType = s.ScsiDeviceType;
  Vendor = s.Vendor;
  Model = s.Model;
  FirmwareLevel = s.FirmwareLevel;
  SerialNumber = s.SerialNumber;
  FruNumber = s.FruNumber;
  DeviceState = s.DeviceState;
  ClusterState = s.ClusterState;
  BlockSize = s.BlockSize;
  SelfTestSupported = s.SelfTestSupported;
  OsPartition = s.OsPartition;
  SpareType = s.SpareType;
  CacheMode = s.CacheMode;
  SmartSupported = s.SmartSupported;
  SmartEnabled = s.SmartEnabled;
  SmartError = s.SmartError;
  AssignedTo = s.AssignedTo;
  // Assigns the whole list, replacing what the target held.
  AssignedToList = s.AssignedToList;
  CopyPlainRecords(Chunks, s.Chunks);
  return 1;
}

// Takes over the enclosure's own fields first and then its four lists of parts, in the order in
// which Print shows them.
int CEnclosure::Copy(const CEnclosure& s) {
  FsaNumBlocks = s.FsaNumBlocks;
  FsaMaxUsableBlocks = s.FsaMaxUsableBlocks;
  FsaNumUsableBlocks = s.FsaNumUsableBlocks;
  FsaFailoverSpaceUsage = s.FsaFailoverSpaceUsage;
  FsaStorageDeviceUsage = s.FsaStorageDeviceUsage;
  FsaIsBlinking = s.FsaIsBlinking;
  FsaTaskInProgress = s.FsaTaskInProgress;
  FsaSharedBus = s.FsaSharedBus;
  FsaAdapterManaged = s.FsaAdapterManaged;
  ChannelID = s.ChannelID;
  DeviceID = s.DeviceID;
  DeviceType = s.DeviceType;
  ScsiID = s.ScsiID;
  ScsiLUN = s.ScsiLUN;
  ScsiDeviceType = s.ScsiDeviceType;
  Vendor = s.Vendor;
  Model = s.Model;
  FirmwareLevel = s.FirmwareLevel;
  SerialNumber = s.SerialNumber;
  FruNumber = s.FruNumber;
  DeviceState = s.DeviceState;
  ClusterState = s.ClusterState;
  // The counts are taken over as stored and not worked out again from the lists copied below.
  NumFans = s.NumFans;
  NumPowerSupplies = s.NumPowerSupplies;
  NumTempSensors = s.NumTempSensors;
  NumSlots = s.NumSlots;
  TempOutOfRange = s.TempOutOfRange;
  DoorLockPresent = s.DoorLockPresent;
  SpeakerPresent = s.SpeakerPresent;
  DoorLockStatus = s.DoorLockStatus;
  SpeakerStatus = s.SpeakerStatus;
  SAFTE = s.SAFTE;
  SES = s.SES;
  IsCelsius = s.IsCelsius;
  CopyPlainRecords(Fans, s.Fans);
  CopyPlainRecords(PowerSupplies, s.PowerSupplies);
  CopyPlainRecords(TempSensors, s.TempSensors);
  CopyPlainRecords(Slots, s.Slots);
  return 1;
}

// The two child lists are handled differently: drives by CopyRecords, enclosures by a loop that
// calls their copy constructor.
int CChannel::Copy(const CChannel& s) {
  TargetsAvailable = s.TargetsAvailable;
  PhysicalType = s.PhysicalType;
  MaxUsageType = s.MaxUsageType;
  PartnerChanNum = s.PartnerChanNum;
  PartnerScsiID = s.PartnerScsiID;
  ChannelStatus = s.ChannelStatus;
  AdapterID = s.AdapterID;
  ChannelID = s.ChannelID;
  ChannelSpeed = s.ChannelSpeed;
  IsPaused = s.IsPaused;
  IsClustered = s.IsClustered;
  CopyRecords(HardDrives, s.HardDrives);
  // The clones are added to what the list already holds, as nothing here clears it, so the target
  // should start with no enclosures. The nothrow form gives null when a record cannot be
  // allocated; that enclosure is then skipped and the loop goes on.
  for (const CEnclosure* e : s.Enclosures)
    if (CEnclosure* copy = new (std::nothrow) CEnclosure(*e)) Enclosures.push_back(copy);
  return 1;
}

int CLogicalDrive::Copy(const CLogicalDrive& s) {
  TaskType = s.TaskType;
  TaskState = s.TaskState;
  TaskID = s.TaskID;
  TaskPercent = s.TaskPercent;
  Identifying = s.Identifying;
  AdapterID = s.AdapterID;
  LogicalDriveID = s.LogicalDriveID;
  // Copies the full array, bytes after a terminator included, so a name without a terminator
  // arrives unchanged. Both sides are the same member, so the sizes agree.
  std::memcpy(LogicalName, s.LogicalName, sizeof LogicalName);
  DataSpace = s.DataSpace;
  ParitySpace = s.ParitySpace;
  BlockedAccess = s.BlockedAccess;
  StripeSize = s.StripeSize;
  HasPartition = s.HasPartition;
  State = s.State;
  SubState = s.SubState;
  RaidLevel = s.RaidLevel;
  ReadCacheMode = s.ReadCacheMode;
  WriteCacheMode = s.WriteCacheMode;
  ReadCacheSetting = s.ReadCacheSetting;
  WriteCacheSetting = s.WriteCacheSetting;
  BadBlockCount = s.BadBlockCount;
  CopyPlainRecords(Chunks, s.Chunks);
  // Chunks and Members are separate lists, and a copy needs both.
  CopyRecords(Members, s.Members);
  return 1;
}

int CArray::Copy(const CArray& s) {
  AdapterID = s.AdapterID;
  ArrayID = s.ArrayID;
  ClusterState = s.ClusterState;
  FsaDiskSetId = s.FsaDiskSetId;
  FsaDiskSetCreatorId = s.FsaDiskSetCreatorId;
  // As with LogicalName, the size comes from the target array, so changing its declared length
  // needs no change here.
  std::memcpy(FsaDiskSetLabel, s.FsaDiskSetLabel, sizeof FsaDiskSetLabel);
  std::memcpy(FsaDiskSetOwner, s.FsaDiskSetOwner, sizeof FsaDiskSetOwner);
  FsaDiskSetOwnerId = s.FsaDiskSetOwnerId;
  FsaDiskSetMemberCount = s.FsaDiskSetMemberCount;
  FsaDiskSetSparePool = s.FsaDiskSetSparePool;
  FsaDiskSetOnline = s.FsaDiskSetOnline;
  FsaDiskSetOsManaged = s.FsaDiskSetOsManaged;
  CopyRecords(HardDrives, s.HardDrives);
  return 1;
}

// The result can differ from the source in one field: a controller with an empty Model gets a
// filled one, and a dump of the copy then reads "Model: Model". Comparing a copy with its source
// must allow for this.
int CController::Copy(const CController& s) {
  // The cast selects the assignment of the CControllerFeatures base, which handles that part in
  // one step; the lines below deal only with the remaining fields.
  static_cast<CControllerFeatures&>(*this) = s;
  InitMode = s.InitMode;
  TaskRate = s.TaskRate;
  CheckMode = s.CheckMode;
  AlarmEnabled = s.AlarmEnabled;
  ID = s.ID;
  Type = s.Type;
  Status = s.Status;
  Vendor = s.Vendor;
  // An empty model copies as "Model".
  Model = s.Model.IsEmpty() ? Text("Model") : s.Model;
  BIOS = s.BIOS;
  BiosBuild = s.BiosBuild;
  FW = s.FW;
  FirmwareBuild = s.FirmwareBuild;
  Drive = s.Drive;
  DriverBuild = s.DriverBuild;
  Slot = s.Slot;
  AlarmState = s.AlarmState;
  InstalledMem = s.InstalledMem;
  CacheMem = s.CacheMem;
  BatteryStatus = s.BatteryStatus;
  BatteryTempWarning = s.BatteryTempWarning;
  BatteryReconditionRequired = s.BatteryReconditionRequired;
  BatteryFullCapacity = s.BatteryFullCapacity;
  AdapterWord = s.AdapterWord;
  MaxSnapshots = s.MaxSnapshots;
  MaxLogicalDrives = s.MaxLogicalDrives;
  MaxArrays = s.MaxArrays;
  MaxSpannedArrays = s.MaxSpannedArrays;
  MaximumChannels = s.MaximumChannels;
  MaximumTargetID = s.MaximumTargetID;
  MaxDevicesPerArray = s.MaxDevicesPerArray;
  MaxControllers = s.MaxControllers;
  LimitGlobalSpares = s.LimitGlobalSpares;
  MaximumConfiguredDrives = s.MaximumConfiguredDrives;
  MaximumGlobalSpares = s.MaximumGlobalSpares;
  LimitDedicatedSpares = s.LimitDedicatedSpares;
  MaximumDedicatedSparesPerLogicalDrive = s.MaximumDedicatedSparesPerLogicalDrive;
  MaximumLogicalDriveMembers = s.MaximumLogicalDriveMembers;
  MaximumRaid0Members = s.MaximumRaid0Members;
  MaximumRaid5Members = s.MaximumRaid5Members;
  MaximumRaidVolumeMembers = s.MaximumRaidVolumeMembers;
  MaximumSpannedVolumeMembers = s.MaximumSpannedVolumeMembers;
  MaximumStripeSize = s.MaximumStripeSize;
  MaximumTopLevelLogicalDrives = s.MaximumTopLevelLogicalDrives;
  MaximumTotalLogicalDrives = s.MaximumTotalLogicalDrives;
  MinimumStripeSize = s.MinimumStripeSize;
  PciBus = s.PciBus;
  PciDevice = s.PciDevice;
  PciFunction = s.PciFunction;
  FsaBuildNum = s.FsaBuildNum;
  Unattended = s.Unattended;
  AsyncRescanActive = s.AsyncRescanActive;
  DataScrubbingActive = s.DataScrubbingActive;
  CopyBackEnabled = s.CopyBackEnabled;
  ReservedInBeginning = s.ReservedInBeginning;
  ReservedInEnd = s.ReservedInEnd;
  MaxNumPhy = s.MaxNumPhy;
  MaxSasPorts = s.MaxSasPorts;
  ControllerSerial = s.ControllerSerial;
  DeviceIdCount = s.DeviceIdCount;
  // Channels, logical drives and arrays are copied as three separate lists, each with its own
  // records below it.
  CopyRecords(Channels, s.Channels);
  CopyRecords(LogicalDrives, s.LogicalDrives);
  CopyRecords(Arrays, s.Arrays);
  CopyPlainRecords(RaidLevelSupports, s.RaidLevelSupports);
  return 1;
}

// Starting point for copying a whole snapshot. The source must be another object than the target,
// because the target's controllers are cleared before the source's are read.
int CRivlib::Copy(const CRivlib& s) {
  std::memcpy(Version, s.Version, sizeof Version);
  Reserved = s.Reserved;
  // Without this the new controllers would be added behind the old ones; a target with two
  // controllers and a source with one would end up with three.
  Controllers.clear();
  // Controllers keep their order. One that cannot be allocated is left out, so no null pointer
  // gets into the list that Print follows without a test.
  for (const CController* c : s.Controllers)
    if (CController* copy = new (std::nothrow) CController(*c)) Controllers.push_back(copy);
  return 1;
}

}  // namespace RIVFRONT_NAMESPACE
