// Debug dumps of the snapshot records on standard output.
#include <cstdio>
#include <cstring>
#include <vector>

#include "FrontRecords.h"

namespace RIVFRONT_NAMESPACE {

namespace {

// One record: "Name: " and label-value pairs, three to a line; further lines
// start under the first label.
class PrintRecordLine {
 public:
  // The indent is the length of the head plus 2 for the ": " printed after it, so "CFan" gives 4 +
  // 2 = 6 columns. The head is read only here and not kept.
  explicit PrintRecordLine(const char* head) : m_Indent(static_cast<int>(std::strlen(head)) + 2) {
    std::printf("%s: ", head);
  }
  // A copy would run the destructor a second time and put an extra line break into the dump.
  PrintRecordLine(const PrintRecordLine&) = delete;
  PrintRecordLine& operator=(const PrintRecordLine&) = delete;
  // The line ends only when the object dies. A printer that goes on to child records must
  // therefore close the block around its PrintRecordLine first, or the children's output would run
  // on from the parent's last pair.
  ~PrintRecordLine() { std::printf("\n"); }

  // Unsigned values of any width, and bools as 0 or 1, widen to the one type that %llu expects. A
  // signed -1 would come out as 18446744073709551615, so signed fields belong in I.
  void U(const char* label, unsigned long long value) {
    Label(label);
    std::printf("%llu", value);
  }
  // Counterpart of U for signed fields; widening to long long keeps the sign.
  void I(const char* label, long long value) {
    Label(label);
    std::printf("%lld", value);
  }
  // The label is printed and counted even for a null pointer, so the layout of the pairs that
  // follow does not depend on the value.
  void S(const char* label, const char* value) {
    Label(label);
    // Passing null to %s is undefined behaviour, hence the replacement.
    std::printf("%s", value ? value : "");
  }
  // Numbers separated by blanks.
  void L(const char* label, const std::vector<uint32_t>& values) {
    // The label is written once for the whole list, so the list counts as a single pair, however
    // many numbers it holds. An empty list leaves the bare label.
    Label(label);
    // Only the numbers after the first get a leading blank: 3 and 7 print as "3 7", with no blank
    // at the end.
    for (size_t i = 0; i < values.size(); ++i) std::printf(i ? " %u" : "%u", values[i]);
  }
  // A fixed character array whose terminator might be missing.
  template <size_t N>
  void A(const char* label, const char (&value)[N]) {
    // N is deduced from the array itself, so a plain pointer does not compile here and the bound
    // cannot get out of step with the field.
    Label(label);
    // strnlen stops at N, and the precision keeps printf from reading further. A char[16] filled
    // to its last byte prints 16 characters; one holding "abc" and a terminator prints 3.
    std::printf("%.*s", static_cast<int>(strnlen(value, N)), value);
  }

 private:
  // Writes whatever has to stand between two pairs, then the label; the caller must print its
  // value right afterwards. The break is made when the fourth pair arrives, not after the third,
  // so a record with exactly three or six pairs gets no blank line at its end.
  void Label(const char* label) {
    if (m_Count == 3) {
      // The width argument does the indenting, so no string of blanks has to be built for each
      // head.
      std::printf("\n%*s", m_Indent, "");
      // Restarting at 0 makes the pair about to be printed the first of its line; the increment
      // below takes the count to 1.
      m_Count = 0;
    } else if (m_Count > 0) {
      // Reached with one or two pairs already on the line. A line that was just broken neither
      // ends nor begins with a comma.
      std::printf(", ");
    }
    ++m_Count;
    std::printf("%s: ", label);
  }
  // An int because printf takes the width for * as an int.
  int m_Indent;
  // Pairs on the current line, from 0 to 3; only Label changes it.
  int m_Count = 0;
};

// The first fields that several records share: where an enclosure item is,
// and a drive's running task.
const char* const kItemPlace[] = {"ChannelID", "DeviceID", "ItemType", "ItemNum"};
// Labels and values are matched by position alone, so this order must equal that of the value
// lists in CHardDrive::Print and CLogicalDrive::Print. Swapping two entries would still compile
// and would mislabel the values.
const char* const kDriveTask[] = {"TaskType", "TaskState", "TaskID", "TaskPercent", "Identifying"};

// Both arrays must have the same N, so a value list with an entry too few or too many fails to
// compile. The braced lists at the callers also rule out narrowing: a signed variable cannot stand
// among the values without a cast.
template <size_t N>
void PrintFirstFields(PrintRecordLine& p, const char* const (&labels)[N], const unsigned long long (&values)[N]) {
  // Going through U keeps the count of pairs right, so the caller can go on with its own pairs on
  // the same line.
  for (size_t i = 0; i < N; ++i) p.U(labels[i], values[i]);
}

// Prints the records in list order, and nothing for an empty list. Each pointer is followed
// without a test, so a list must hold no null entries; the cloning loops in CChannel::Copy and
// CRivlib::Copy keep to this by adding a record only after a successful allocation.
template <typename T>
void PrintRecordList(const pointainer<T>& list) {
  for (const T* r : list) r->Print();
}

}  // namespace

void CChunk::Print() const {
  // The head also sets the indent: 14 columns for "CChunk(DATA)" and 16 for "CChunk(NORMAL)".
  PrintRecordLine p(IsDataChunk ? "CChunk(DATA)" : "CChunk(NORMAL)");
  p.U("IsDataChunk", IsDataChunk);
  // These seven pairs are left out altogether for other chunks, not printed as zeros. A data chunk
  // gives 17 pairs on six lines, any other 10 pairs on four, so ChunkID has no fixed place in the
  // output.
  if (IsDataChunk) {
    p.U("FsaPartitionType", FsaPartitionType);
    p.U("FsaPrimaryType", FsaPrimaryType);
    p.U("FsaPrimaryUID", FsaPrimaryUID);
    p.U("FsaSecondaryType", FsaSecondaryType);
    p.U("FsaSecondaryUID", FsaSecondaryUID);
    p.U("FsaReadOnly", FsaReadOnly);
    p.U("FsaMirrorSlaveSpace", FsaMirrorSlaveSpace);
  }
  p.U("ChunkID", ChunkID);
  p.U("StartBlock", StartBlock);
  p.U("NumBlocks", NumBlocks);
  p.U("GroupNum", GroupNum);
  p.U("ChunkType", ChunkType);
  p.U("ChunkState", ChunkState);
  p.U("ChannelID", ChannelID);
  p.U("DeviceID", DeviceID);
  p.U("ConsumerLogicalID", ConsumerLogicalID);
}

// Four shared pairs and one more make five: three on the first line, ItemNum and FanStatus on the
// second. With no child records to follow, p may live to the end of the method and needs no inner
// block.
void CFan::Print() const {
  PrintRecordLine p("CFan");
  PrintFirstFields(p, kItemPlace, {ChannelID, DeviceID, ItemType, ItemNum});
  p.U("FanStatus", FanStatus);
}

void CPowerSupply::Print() const {
  PrintRecordLine p("CPowerSupply");
  // The braced values must stay in the order of kItemPlace; only their number is checked by the
  // compiler.
  PrintFirstFields(p, kItemPlace, {ChannelID, DeviceID, ItemType, ItemNum});
  p.U("PowerSupplyStatus", PowerSupplyStatus);
}

// Six pairs fill two lines exactly; the destructor then adds the single line break that ends the
// record.
void CTemperatureSensor::Print() const {
  PrintRecordLine p("CTemperatureSensor");
  PrintFirstFields(p, kItemPlace, {ChannelID, DeviceID, ItemType, ItemNum});
  p.U("Temperature", Temperature);
  p.U("OutOfRange", OutOfRange);
}

// Eight pairs give lines of three, three and two, with ItemNum moved to the second line ahead of
// ScsiID.
void CSlot::Print() const {
  PrintRecordLine p("CSlot");
  PrintFirstFields(p, kItemPlace, {ChannelID, DeviceID, ItemType, ItemNum});
  p.U("ScsiID", ScsiID);
  p.U("DeviceInserted", DeviceInserted);
  p.U("ReadyForInsertionRemoval", ReadyForInsertionRemoval);
  p.U("PreparedForOperation", PreparedForOperation);
}

void CraidlevelSupport::Print() const {
  PrintRecordLine p("CraidlevelSupport");
  // The labels are spelled out because U takes a finished text. The table, the loop bound and
  // Words must change together; a larger bound alone would read past the end of the labels.
  static const char* const labels[5] = {"Words[0]", "Words[1]", "Words[2]", "Words[3]", "Words[4]"};
  for (int i = 0; i < 5; ++i) p.U(labels[i], Words[i]);
}

void CHardDrive::Print() const {
  {
    // The block around p ends the drive's last line before the chunks print. The 44 pairs take 15
    // lines, the last holding two.
    PrintRecordLine p("CHardDrive");
    PrintFirstFields(p, kDriveTask, {TaskType, TaskState, TaskID, TaskPercent, Identifying});
    p.U("NumBlocks", NumBlocks);
    p.I("CoercedBlocks", CoercedBlocks);
    p.U("FsaMaxUsableBlocks", FsaMaxUsableBlocks);
    p.U("FsaNumUsableBlocks", FsaNumUsableBlocks);
    p.U("FsaFailoverSpaceUsage", FsaFailoverSpaceUsage);
    p.U("FsaStorageDeviceUsage", FsaStorageDeviceUsage);
    p.U("FsaIsBlinking", FsaIsBlinking);
    p.U("FsaTaskInProgress", FsaTaskInProgress);
    p.U("FsaSharedBus", FsaSharedBus);
    p.U("FsaAdapterManaged", FsaAdapterManaged);
    p.U("FsaSmartMRIE", FsaSmartMRIE);
    p.U("FsaSmartPerf", FsaSmartPerf);
    p.U("FsaSmartErrorCount", FsaSmartErrorCount);
    p.U("FsaSmartIntervalTimer", FsaSmartIntervalTimer);
    p.U("ChannelID", ChannelID);
    p.U("DeviceID", DeviceID);
    p.U("DeviceType", DeviceType);
    p.U("ScsiID", ScsiID);
    p.U("ScsiLUN", ScsiLUN);
    p.I("NegotiatedSpeed", NegotiatedSpeed);
    p.I("InterfaceType", InterfaceType);
    p.U("ScsiDeviceType", ScsiDeviceType);
    p.S("Vendor", Vendor.c_str());
    p.S("Model", Model.c_str());
    p.S("FirmwareLevel", FirmwareLevel.c_str());
    p.S("SerialNumber", SerialNumber.c_str());
    p.S("FruNumber", FruNumber.c_str());
    p.U("DeviceState", DeviceState);
    p.U("ClusterState", ClusterState);
    p.U("BlockSize", BlockSize);
    p.U("SelfTestSupported", SelfTestSupported);
    p.U("OsPartition", OsPartition);
    p.U("SpareType", SpareType);
    p.I("CacheMode", CacheMode);
    p.U("SmartSupported", SmartSupported);
    p.U("SmartEnabled", SmartEnabled);
    p.U("SmartError", SmartError);
    p.U("AssignedTo", AssignedTo);
    p.L("AssignedToList", AssignedToList);
  }
  // The chunks start in the first column like the drive itself. Nesting shows only by order: the
  // chunks after a drive line are those of that drive.
  PrintRecordList(Chunks);
}

void CEnclosure::Print() const {
  {
    PrintRecordLine p("CEnclosure");
    // From here 34 pairs follow, so IsCelsius ends up alone on the twelfth line.
    p.U("FsaNumBlocks", FsaNumBlocks);
    p.U("FsaMaxUsableBlocks", FsaMaxUsableBlocks);
    p.U("FsaNumUsableBlocks", FsaNumUsableBlocks);
    p.U("FsaFailoverSpaceUsage", FsaFailoverSpaceUsage);
    p.U("FsaStorageDeviceUsage", FsaStorageDeviceUsage);
    p.U("FsaIsBlinking", FsaIsBlinking);
    p.U("FsaTaskInProgress", FsaTaskInProgress);
    p.U("FsaSharedBus", FsaSharedBus);
    p.U("FsaAdapterManaged", FsaAdapterManaged);
    p.U("ChannelID", ChannelID);
    p.U("DeviceID", DeviceID);
    p.U("DeviceType", DeviceType);
    p.U("ScsiID", ScsiID);
    p.U("ScsiLUN", ScsiLUN);
    p.U("ScsiDeviceType", ScsiDeviceType);
    p.S("Vendor", Vendor.c_str());
    p.S("Model", Model.c_str());
    p.S("FirmwareLevel", FirmwareLevel.c_str());
    p.S("SerialNumber", SerialNumber.c_str());
    p.S("FruNumber", FruNumber.c_str());
    p.U("DeviceState", DeviceState);
    p.U("ClusterState", ClusterState);
    // The four counts are fields of the record, not the sizes of the lists printed below, so a
    // dump can show a count that differs from the number of child lines.
    p.U("NumFans", NumFans);
    p.U("NumPowerSupplies", NumPowerSupplies);
    p.U("NumTempSensors", NumTempSensors);
    p.U("NumSlots", NumSlots);
    p.U("TempOutOfRange", TempOutOfRange);
    p.U("DoorLockPresent", DoorLockPresent);
    p.U("SpeakerPresent", SpeakerPresent);
    p.U("DoorLockStatus", DoorLockStatus);
    p.U("SpeakerStatus", SpeakerStatus);
    p.U("SAFTE", SAFTE);
    p.U("SES", SES);
    p.U("IsCelsius", IsCelsius);
  }
  // The four kinds follow one after the other, each in its list order; the head of each line tells
  // them apart.
  PrintRecordList(Fans);
  PrintRecordList(PowerSupplies);
  PrintRecordList(TempSensors);
  PrintRecordList(Slots);
}

void CChannel::Print() const {
  {
    PrintRecordLine p("CChannel");
    p.U("TargetsAvailable", TargetsAvailable);
    p.U("PhysicalType", PhysicalType);
    p.U("MaxUsageType", MaxUsageType);
    p.U("PartnerChanNum", PartnerChanNum);
    p.U("PartnerScsiID", PartnerScsiID);
    p.I("ChannelStatus", ChannelStatus);
    p.U("AdapterID", AdapterID);
    p.U("ChannelID", ChannelID);
    p.U("ChannelSpeed", ChannelSpeed);
    p.U("IsPaused", IsPaused);
    p.U("IsClustered", IsClustered);
  }
  // Each drive prints its own chunks before the next drive starts, and the enclosures come after
  // the last drive's chunks.
  PrintRecordList(HardDrives);
  PrintRecordList(Enclosures);
}

void CLogicalDrive::Print() const {
  {
    PrintRecordLine p("CLogicalDrive");
    PrintFirstFields(p, kDriveTask, {TaskType, TaskState, TaskID, TaskPercent, Identifying});
    p.U("AdapterID", AdapterID);
    p.U("LogicalDriveID", LogicalDriveID);
    // A fixed array and not a text object, so it goes through A, which stops at the array's end.
    p.A("LogicalName", LogicalName);
    p.U("DataSpace", DataSpace);
    p.U("ParitySpace", ParitySpace);
    p.U("BlockedAccess", BlockedAccess);
    p.U("StripeSize", StripeSize);
    p.U("HasPartition", HasPartition);
    p.U("State", State);
    p.U("SubState", SubState);
    p.U("RaidLevel", RaidLevel);
    // The four cache values are signed and go through I, while the fields around them use U.
    p.I("ReadCacheMode", ReadCacheMode);
    p.I("WriteCacheMode", WriteCacheMode);
    p.I("ReadCacheSetting", ReadCacheSetting);
    p.I("WriteCacheSetting", WriteCacheSetting);
    p.U("BadBlockCount", BadBlockCount);
  }
  PrintRecordList(Chunks);
}

void CArray::Print() const {
  {
    PrintRecordLine p("CArray");
    p.U("AdapterID", AdapterID);
    p.U("ArrayID", ArrayID);
    p.U("ClusterState", ClusterState);
    p.U("FsaDiskSetId", FsaDiskSetId);
    p.U("FsaDiskSetCreatorId", FsaDiskSetCreatorId);
    p.A("FsaDiskSetLabel", FsaDiskSetLabel);
    p.A("FsaDiskSetOwner", FsaDiskSetOwner);
    p.U("FsaDiskSetOwnerId", FsaDiskSetOwnerId);
    p.U("FsaDiskSetMemberCount", FsaDiskSetMemberCount);
    p.U("FsaDiskSetSparePool", FsaDiskSetSparePool);
    p.U("FsaDiskSetOnline", FsaDiskSetOnline);
    p.U("FsaDiskSetOsManaged", FsaDiskSetOsManaged);
  }
  // The drives print in full here, chunks included, even if the same drive has already appeared
  // under its channel.
  PrintRecordList(HardDrives);
}

void CController::Print() const {
  {
    // The 105 pairs fill 35 lines, indented by 13 columns. A pair added in the middle shifts the
    // later ones, so look values up by label and not by position.
    PrintRecordLine p("CController");
    p.U("InitMode", InitMode);
    p.U("TaskRate", TaskRate);
    p.U("CheckMode", CheckMode);
    p.U("AlarmEnabled", AlarmEnabled);
    p.U("ID", ID);
    p.U("Type", Type);
    p.U("Status", Status);
    p.S("Vendor", Vendor.c_str());
    p.S("Model", Model.c_str());
    p.S("BIOS", BIOS.c_str());
    p.U("BiosBuild", BiosBuild);
    p.S("FW", FW.c_str());
    p.U("FirmwareBuild", FirmwareBuild);
    p.S("Drive", Drive.c_str());
    p.U("DriverBuild", DriverBuild);
    p.U("Slot", Slot);
    p.U("AlarmState", AlarmState);
    p.U("InstalledMem", InstalledMem);
    p.U("CacheMem", CacheMem);
    p.U("BatteryStatus", BatteryStatus);
    p.U("BatteryTempWarning", BatteryTempWarning);
    p.U("BatteryReconditionRequired", BatteryReconditionRequired);
    p.U("BatteryFullCapacity", BatteryFullCapacity);
    p.U("FeatureBuildClear", FeatureBuildClear);
    p.U("FeatureBuildNormal", FeatureBuildNormal);
    p.U("FeatureBuildQuick", FeatureBuildQuick);
    p.U("FeatureEnableHDDCache", FeatureEnableHDDCache);
    p.U("FeatureNumber17", FeatureNumber17);
    p.U("FeatureNumber18", FeatureNumber18);
    p.U("OemQzr", OemQzr);
    p.U("FeatureFlashBios", FeatureFlashBios);
    p.U("FeatureNumber22", FeatureNumber22);
    p.U("FeatureReadCacheChangeable", FeatureReadCacheChangeable);
    p.U("FeatureCacheSupport", FeatureCacheSupport);
    p.U("FeatureClustering", FeatureClustering);
    p.U("FeatureExpandRaid0", FeatureExpandRaid0);
    p.U("FeatureExpandRaid5", FeatureExpandRaid5);
    p.U("FeatureMorphRaid0ToRaid0", FeatureMorphRaid0ToRaid0);
    p.U("FeatureMorphRaid0ToRaid10", FeatureMorphRaid0ToRaid10);
    p.U("FeatureMorphRaid0ToRaid5", FeatureMorphRaid0ToRaid5);
    p.U("FeatureMorphRaid1ToRaid0", FeatureMorphRaid1ToRaid0);
    p.U("FeatureMorphRaid1ToRaid10", FeatureMorphRaid1ToRaid10);
    p.U("FeatureMorphRaid1ToRaid5", FeatureMorphRaid1ToRaid5);
    p.U("FeatureMorphRaid5ToRaid0", FeatureMorphRaid5ToRaid0);
    p.U("FeatureMorphRaid5ToRaid10", FeatureMorphRaid5ToRaid10);
    p.U("FeatureMorphRaid5ToRaid5", FeatureMorphRaid5ToRaid5);
    p.U("FeatureMorphRaid10ToRaid0", FeatureMorphRaid10ToRaid0);
    p.U("FeatureMorphRaid10ToRaid5", FeatureMorphRaid10ToRaid5);
    p.U("FeatureMorphRaid50ToRaid0", FeatureMorphRaid50ToRaid0);
    p.U("FeatureMorphRaid50ToRaid1", FeatureMorphRaid50ToRaid1);
    p.U("FeatureMorphRaid50ToRaid10", FeatureMorphRaid50ToRaid10);
    p.U("FeatureRaid0", FeatureRaid0);
    p.U("FeatureRaid1", FeatureRaid1);
    p.U("FeatureNumber2", FeatureNumber2);
    p.U("FeatureRaid5", FeatureRaid5);
    p.U("FeatureRaid6", FeatureRaid6);
    p.U("FeatureRaid60", FeatureRaid60);
    p.U("FeatureRaid10", FeatureRaid10);
    p.U("FeatureRaid1E", FeatureRaid1E);
    p.U("FeatureRaid50", FeatureRaid50);
    p.U("FeatureRaid5EE", FeatureRaid5EE);
    p.U("FeatureSimpleVolume", FeatureSimpleVolume);
    p.U("FeatureRaidVolume", FeatureRaidVolume);
    p.U("FeatureSpannedVolume", FeatureSpannedVolume);
    p.U("FeatureNumber9", FeatureNumber9);
    p.U("FeatureNumber10", FeatureNumber10);
    p.U("FeatureCopyBack", FeatureCopyBack);
    p.U("SpareBits", SpareBits);
    p.U("AdapterWord", AdapterWord);
    p.U("MaxSnapshots", MaxSnapshots);
    p.U("MaxLogicalDrives", MaxLogicalDrives);
    p.U("MaxArrays", MaxArrays);
    p.U("MaxSpannedArrays", MaxSpannedArrays);
    p.U("MaximumChannels", MaximumChannels);
    p.U("MaximumTargetID", MaximumTargetID);
    p.U("MaxDevicesPerArray", MaxDevicesPerArray);
    p.U("MaxControllers", MaxControllers);
    p.U("LimitGlobalSpares", LimitGlobalSpares);
    p.U("MaximumConfiguredDrives", MaximumConfiguredDrives);
    p.U("MaximumGlobalSpares", MaximumGlobalSpares);
    p.U("LimitDedicatedSpares", LimitDedicatedSpares);
    p.U("MaximumDedicatedSparesPerLogicalDrive", MaximumDedicatedSparesPerLogicalDrive);
    p.U("MaximumLogicalDriveMembers", MaximumLogicalDriveMembers);
    p.U("MaximumRaid0Members", MaximumRaid0Members);
    p.U("MaximumRaid5Members", MaximumRaid5Members);
    p.U("MaximumRaidVolumeMembers", MaximumRaidVolumeMembers);
    p.U("MaximumSpannedVolumeMembers", MaximumSpannedVolumeMembers);
    p.U("MaximumStripeSize", MaximumStripeSize);
    p.U("MaximumTopLevelLogicalDrives", MaximumTopLevelLogicalDrives);
    p.U("MaximumTotalLogicalDrives", MaximumTotalLogicalDrives);
    p.U("MinimumStripeSize", MinimumStripeSize);
    p.U("PciBus", PciBus);
    p.U("PciDevice", PciDevice);
    p.U("PciFunction", PciFunction);
    p.U("FsaBuildNum", FsaBuildNum);
    p.U("Unattended", Unattended);
    p.U("AsyncRescanActive", AsyncRescanActive);
    p.U("DataScrubbingActive", DataScrubbingActive);
    p.U("CopyBackEnabled", CopyBackEnabled);
    p.U("ReservedInBeginning", ReservedInBeginning);
    p.U("ReservedInEnd", ReservedInEnd);
    p.U("MaxNumPhy", MaxNumPhy);
    p.U("MaxSasPorts", MaxSasPorts);
    // A number here, whereas the SerialNumber of drives and enclosures is text and goes through S.
    p.U("ControllerSerial", ControllerSerial);
    p.U("DeviceIdCount", DeviceIdCount);
  }
  // The walk is depth first: all channels with their drives and enclosures come before the first
  // logical drive, and the arrays come last.
  PrintRecordList(Channels);
  PrintRecordList(LogicalDrives);
  PrintRecordList(Arrays);
}

// Top of the dump: one call prints the version and then, through the controllers' Print, the
// records below them. The single pair needs no wrapping, so the line is written directly with its
// own line break.
void CRivlib::Print() const {
  std::printf("Rivlib: Version: %.*s\n", static_cast<int>(strnlen(Version, sizeof Version)), Version);
  PrintRecordList(Controllers);
}

void CTask::Print() const {
  // The casts make each argument fit %d whatever the width of its field. A value beyond the int
  // range does not survive this: 4294967295 in 32 bits shows as -1 on the usual platforms.
  std::printf("Task: %d/%d/%d/%d - Type: %d, State: %d, Prio: %d, ID: %d, Percent: %d\n", static_cast<int>(AdapterID),
              static_cast<int>(ChannelID), static_cast<int>(DeviceID), static_cast<int>(LogicalDriveID),
              static_cast<int>(Type), static_cast<int>(State), static_cast<int>(Prio), static_cast<int>(ID),
              static_cast<int>(Percent));
}

void CEvent::Print() const {
  // The five leading numbers are passed without a cast, so their types must promote to int; a
  // wider field would need a cast or another format. The logical drive comes fifth here, after
  // AuxID1, but fourth in a task line. Each %.*s takes two arguments, an int length and then the
  // text, and the length stops at the array's size if no terminator is found.
  std::printf("Event: %d/%d/%d/%d/%d - Date: %llu, Type: %.*s, SubType: %.*s, SubSubType: %.*s\n", AdapterID, ChannelID,
              DeviceID, AuxID1, LogicalDriveID, static_cast<unsigned long long>(Date),
              static_cast<int>(strnlen(Type, sizeof Type)), Type, static_cast<int>(strnlen(SubType, sizeof SubType)),
              SubType, static_cast<int>(strnlen(SubSubType, sizeof SubSubType)), SubSubType);
}

}  // namespace RIVFRONT_NAMESPACE
