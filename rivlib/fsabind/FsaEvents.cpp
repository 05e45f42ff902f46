/*
 * Turns one raw event record of a controller into one XML element. FsaGetEvents::fsaEventToXML has
 * fevDecoder pick a decoder by the record's type; the decoder's constructor reads fixed offsets
 * through bounded accessors and collects its attributes in its own text and its own address. Only
 * then are the common attributes, the collected text and the address copied to the caller's
 * writer, in that order. A decoder keeps a pointer to the record and no copy, so the record must
 * outlive it. Kinds without a name produce an error and no element.
 */
#include "FsaEvents.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "hwio/hwio.h"

namespace {

// The bound for every accessor below. Offsets are counted from the start of the record, so the
// details that follow the first eight bytes begin at offset 8.
const size_t kFevRecordBytes = sizeof(tag_FSA_EVENT);

// A name table: names[code], or the fallback outside it.
template <size_t N>
const char* fevName(const char* const (&names)[N], uint32_t code, const char* fallback) {
  // The range test comes before the lookup because the code is whatever the controller sent. With
  // the nine battery slots, code 9 is out of range and code 0 hits an empty slot, and both give
  // the fallback. Callers may pass null as the fallback to find out that there is no name.
  return code < N && names[code] != nullptr ? names[code] : fallback;
}

// The index is the number of the set bit and not the value of the kind: 0x100 is bit 8, hence
// FSA_EM_CONTAINER_EVENT. Bit 30 has no name, and its empty slot keeps the last name at bit 31.
const char* const kFevKindNames[32] = {"FSA_EM_ACKNOWLEDGE",
                                       "FSA_EM_CLOSE_HANDLE",
                                       "FSA_EM_CONFIG_CHANGE",
                                       "FSA_EM_DISK_FAILURE",
                                       "FSA_EM_ADAPTER_TEXT",
                                       "FSA_EM_CONTAINER_CHANGE",
                                       "FSA_EM_DRIVE_LETTER_CHANGE",
                                       "FSA_EM_FILE_SYSTEM_CHANGE",
                                       "FSA_EM_CONTAINER_EVENT",
                                       "FSA_EM_NETWORK_FAILURE",
                                       "FSA_EM_ADAPTER_PAUSED",
                                       "FSA_EM_ADAPTER_RESUMED",
                                       "FSA_EM_FAILOVER_CHANGE",
                                       "FSA_EM_ENCLOSURE_MANAGEMENT",
                                       "FSA_EM_BATTERY_CHANGE",
                                       "FSA_EM_JOB_PROGRESS",
                                       "FSA_EM_GLOBAL_CACHE_CHANGE",
                                       "FSA_EM_CONTAINER_ADD",
                                       "FSA_EM_CONTAINER_DELETE",
                                       "FSA_EM_BATT_RECOND_REQD",
                                       "FSA_EM_SMART",
                                       "FSA_EM_PRIORITY_CHANGE",
                                       "FSA_EM_DISK_SET",
                                       "FSA_EM_SS_NO_BACKUP_PRIVILEGE",
                                       "FSA_EM_NETWORK_RECONNECT",
                                       "FSA_EM_CLUSTER",
                                       "FSA_EM_CONTAINER_SCSI_EVENT",
                                       "FSA_EM_ENHANCED_BATTERY_CHANGE",
                                       "FSA_EM_EXPANDED_EVENT",
                                       "FSA_EM_GENERAL_UPDATE_EVENT",
                                       nullptr,
                                       "FSA_EM_UNRECOGNIZED_FW_EVENT"};

// Indexed directly by the event code, 0 to 31. The reserved name has to stay, since removing it
// would shift every later code to the wrong name.
const char* const kFevContainerNames[] = {"FSA_CE_GENERAL_ERROR",
                                          "FSA_CE_M_NOT_MIRRORING",
                                          "FSA_CE_M_NO_SPACE",
                                          "FSA_CE_M_NO_UNMIRROR",
                                          "FSA_CE_M_FAILOVER_STARTED",
                                          "FSA_CE_M_FAILOVER_FAILED",
                                          "FSA_CE_M_RESERVED1",
                                          "FSA_CE_M_NO_ADP_MEM_FOR_CREATE",
                                          "FSA_CE_M_NO_FAILOVER_ASSIGNED",
                                          "FSA_CE_M_DRIVE_FAILURE",
                                          "FSA_CE_R5_REBUILD_START",
                                          "FSA_CE_R5_REBUILD_RESTART",
                                          "FSA_CE_R5_DRIVE_FAILURE",
                                          "FSA_CE_R5_NO_ADP_MEM_FOR_REBLD",
                                          "FSA_CE_R5_NO_ADP_MEM_FOR_SCRUB",
                                          "FSA_CE_R5_NO_FAILOVER_ASSIGNED",
                                          "FSA_CE_R5_NO_SPACE",
                                          "FSA_CE_SS_80_PERCENT_FULL",
                                          "FSA_CE_SS_BACKING_FULL",
                                          "FSA_CE_R5_REBUILD_DONE",
                                          "FSA_CE_INTERNAL_DL_CHANGE",
                                          "FSA_CE_R6_REBUILD_START",
                                          "FSA_CE_R6_REBUILD_RESTART",
                                          "FSA_CE_R6_DRIVE_FAILURE",
                                          "FSA_CE_R6_UNKNOWN_DRIVE_FAILURE",
                                          "FSA_CE_R6_NO_ADP_MEM_FOR_REBLD",
                                          "FSA_CE_R6_NO_ADP_MEM_FOR_SCRUB",
                                          "FSA_CE_R6_NO_FAILOVER_ASSIGNED",
                                          "FSA_CE_R6_NO_SPACE",
                                          "FSA_CE_R6_REBUILD_DONE",
                                          "FSA_CE_BCC_START",
                                          "FSA_CE_BCC_END"};

// Position is code here too, 0 to 23; a code of 24 is reported as invalid by the decoder.
const char* const kFevEnclosureNames[] = {"FSA_ECM_GENERAL_ERROR",
                                          "FSA_ECM_FAN_FAILURE",
                                          "FSA_ECM_POWER_SUPPLY_FAILURE",
                                          "FSA_ECM_TEMPERATURE_ABNORMAL",
                                          "FSA_ECM_TEMPERATURE_OVER_THRESHOLD",
                                          "FSA_ECM_TEMPERATURE_CHANGE_THRESHOLD",
                                          "FSA_ECM_TEMPERATURE_CHANGED",
                                          "FSA_ECM_FAN_SWITCH_ON",
                                          "FSA_ECM_FAN_SWITCH_OFF",
                                          "FSA_ECM_FAN_CHANGE_SPEED",
                                          "FSA_ECM_POWER_SUPPLY_SWITCH_ON",
                                          "FSA_ECM_POWER_SUPPLY_SWITCH_OFF",
                                          "FSA_ECM_DOOR_LOCKED",
                                          "FSA_ECM_DOOR_UNLOCKED",
                                          "FSA_ECM_SPEAKER_SWITCH_ON",
                                          "FSA_ECM_SPEAKER_SWITCH_OFF",
                                          "FSA_ECM_SCSIID_CHANGE",
                                          "FSA_ECM_SLOT_STATUS_CHANGE",
                                          "FSA_ECM_FAN_STATUS_CHANGE",
                                          "FSA_ECM_POWER_SUPPLY_STATUS_CHANGE",
                                          "FSA_ECM_OFFLINE",
                                          "FSA_ECM_INCORRECT_CONFIGURATION",
                                          "FSA_ECM_CORRECT_CONFIGURATION",
                                          "FSA_ECM_TEMPERATURE_NORMAL"};

// Codes start at 1, so slot 0 is empty. The decoder's test for codes 1 to 8 matches the filled
// slots and has to follow when a name is added.
const char* const kFevBatteryNames[] = {nullptr,
                                        "FSA_BATTERY_DEAD",
                                        "FSA_BATTERY_LOW_IMPROVE",
                                        "FSA_BATTERY_LOW_DEGRADING",
                                        "FSA_BATTERY_GOOD",
                                        "FSA_BATTERY_RECONDITION",
                                        "FSA_BATTERY_DEAD_DONE_RECOND",
                                        "FSA_BATTERY_LOW_DONE_RECOND",
                                        "FSA_BATTERY_GOOD_DONE_RECOND"};

// Slot 22 is FSA_TF_CTR_COPYBACK, the one task that FsaJobProgressEvent treats specially by its
// number. The reserved names hold their places so that such numbers stay right.
const char* const kFevTaskNames[] = {
    "FSA_TF_SD_ZERO",           "FSA_TF_SD_VERIFY",        "FSA_TF_SD_EXERCISE",         "FSA_TF_CTR_ZERO",
    "FSA_TF_CTR_COPY",          "FSA_TF_CTR_MCREATE",      "FSA_TF_RESERVED1",           "FSA_TF_CTR_MSCRUB",
    "FSA_TF_CTR_R5REBUILD",     "FSA_TF_CTR_R5SCRUB",      "FSA_TF_RESERVED2",           "FSA_TF_RESERVED3",
    "FSA_TF_SD_VERIFY_REPLACE", "FSA_TF_RESERVED4",        "FSA_TF_CTR_MORPH",           "FSA_TF_CTR_FORMAT_NTFS",
    "FSA_TF_CTR_FORMAT_FAT",    "FSA_TF_CTR_MREBUILD",     "FSA_TF_CTR_UPDATE_SNAPSHOT", "FSA_TF_ADAPTER_VERIFY",
    "FSA_TF_UNKNOWN",           "FSA_TF_CTR_FORMAT_FAT32", "FSA_TF_CTR_COPYBACK",        "FSA_TF_CTR_R5EECOMPACT",
    "FSA_TF_CTR_R5EEEXPAND",    "FSA_TF_CTR_R6REBUILD",    "FSA_TF_CTR_R6SCRUB",         "FSA_TF_CTR_SS_BACKUP",
    "FSA_TF_SD_SECURE_ERASE"};

const char* const kFevSmartNames[] = {"FSA_SMART_FPT_EXCEEDED",     "FSA_SMART_FPT_EXCEEDED_TEST",
                                      "FSA_SMART_WARNING",          "FSA_SMART_WARNING_TEMPERATURE",
                                      "FSA_SMART_WARNING_DEGRADED", "FSA_SMART_CONFIG_CHANGE"};

// The positions are the group numbers by which fevDecoder chooses the decoder of an expanded
// event, so both have to agree.
const char* const kFevGroupNames[] = {"FSA_EXE_UNKNOWN_GROUP",   "FSA_EXE_FIRMWARE_GROUP", "FSA_EXE_SCSI_GROUP",
                                      "FSA_EXE_CONTAINER_GROUP", "FSA_EXE_CLUSTER_GROUP",  "FSA_EXE_ENCLOSURE_GROUP",
                                      "FSA_EXE_GENERIC_GROUP"};

// Subtypes 0 to 16. FsaExpandedScsiEvent indexes this table directly after its own range test, so
// a longer table needs that test changed as well.
const char* const kFevScsiNames[] = {
    "FSA_EXE_SCSI_UNKNOWN_SUBTYPE",     "FSA_EXE_SCSI_GENERIC",         "FSA_EXE_SCSI_BUS_RESET",
    "FSA_EXE_SCSI_NEXUS_DEAD",          "FSA_EXE_SCSI_SPINUP_FAILED",   "FSA_EXE_SCSI_MEDIUM_ERROR",
    "FSA_EXE_SCSI_BAD_BLOCK_REC",       "FSA_EXE_SCSI_INVALID_IO_SIZE", "FSA_EXE_SCSI_DISABLING_CHANNEL",
    "FSA_EXE_SCSI_CANNOT_READY_DEVICE", "FSA_EXE_SCSI_CHANNEL_TIMEOUT", "FSA_EXE_SCSI_UNKNOWN_SENSE_DATA",
    "FSA_EXE_SCSI_SENSE_DATA",          "FSA_EXE_SCSI_COMMAND_TIMEOUT", "FSA_EXE_SCSI_BAD_STRIPE_ERROR",
    "FSA_EXE_SCSI_IO_RATE_WARNING",     "FSA_EXE_SCSI_NEW_DEVICE_FOUND"};

// In this table and the next, slot 0 is empty, so code 0 counts as unknown and its number is not
// written.
const char* const kFevBbrPossibleNames[] = {nullptr, "FSA_EXE_SCSI_BBR_NOT_POSSIBLE", "FSA_EXE_SCSI_BBR_POSSIBLE",
                                            "FSA_EXE_SCSI_BBR_UNKNOWN"};
const char* const kFevBbrEventNames[] = {nullptr, "FSA_EXE_SCSI_BBR_STARTING", "FSA_EXE_SCSI_BBR_COMPLETING",
                                         "FSA_EXE_SCSI_BBR_CONFLICTING_ACTIONS", "FSA_EXE_SCSI_BBR_FAILED"};
// Code 0 has a name here and in the metadata table, so it is written with its number like the
// others; the decoder then leaves out the device details for it.
const char* const kFevReplaceNames[] = {"FSA_EXE_UNKNOWN_EVENT", "FSA_EXE_REPLACE_SUCCESS", "FSA_EXE_REPLACE_TOO_SMALL",
                                        "FSA_EXE_REPLACE_DEDICATED_NON_EXIST"};
const char* const kFevMetadataNames[] = {"FSA_EXE_METADATA_UNKNOWN_EVENT", "FSA_EXE_METADATA_READ_ERROR",
                                         "FSA_EXE_METADATA_CRC_FAILURE"};

}  // namespace

// Expects a kind with exactly one bit set and returns a constant string, never null. The text
// "UNKNOWN" is also the mark by which fsaEventToXML rejects a record.
const char* fsaEventKindName(uint32_t kind) {
  // Clearing the lowest set bit must leave nothing: 0x300 & 0x2FF is 0x200, so two bits are
  // refused. The test for zero also lets the loop below end, since zero never shifts down to 1.
  if (kind == 0 || (kind & (kind - 1)) != 0) return "UNKNOWN";
  // Counts how far the kind must be shifted to become 1: 0x8000 takes 15 steps, which selects
  // FSA_EM_JOB_PROGRESS.
  unsigned bit = 0;
  while ((kind >> bit) != 1) ++bit;
  return kFevKindNames[bit] != nullptr ? kFevKindNames[bit] : "UNKNOWN";
}

// --- FsaEvent -------------------------------------------------------------------

FsaEvent::FsaEvent(const tag_FSA_EVENT& record)
    : typeName(fsaEventKindName(record.type)),
      typeCode(record.type),
      date(static_cast<uint32_t>(hwio::now_ms() / 1000)),
      raw(reinterpret_cast<const uint8_t*>(&record)) {}

// Reads a 32-bit value in the byte order of the host. Copying avoids any demand on the alignment
// of the offset, and a word that does not fit whole into the record reads as 0.
uint32_t FsaEvent::word(size_t offset) const {
  uint32_t v = 0;
  if (offset + 4 <= kFevRecordBytes) std::memcpy(&v, raw + offset, 4);
  return v;
}

// Gives the unsigned value; a field with a sign has to be widened by its reader, as
// FsaEnhancedBatteryChangeEvent does.
uint16_t FsaEvent::half(size_t offset) const {
  uint16_t v = 0;
  if (offset + 2 <= kFevRecordBytes) std::memcpy(&v, raw + offset, 2);
  return v;
}

uint8_t FsaEvent::byte(size_t offset) const { return offset < kFevRecordBytes ? raw[offset] : 0; }

// The text in a record need not be terminated, so the writer also gets the number of bytes left in
// the record as a limit. An offset past the end still writes the attribute, with an empty value.
void FsaEvent::writeText(const char* name, size_t offset) {
  if (offset >= kFevRecordBytes) return text.write(name, "");
  text.write(name, static_cast<unsigned long>(kFevRecordBytes - offset), reinterpret_cast<const char*>(raw + offset));
}

// Writes the bytes as two-digit hex numbers with single blanks between them, such as "0a 1f".
// Twelve bytes give 35 characters. Bytes past the end of the record appear as 00, so the number of
// pairs is always the requested count.
void FsaEvent::writeBytes(const char* name, size_t offset, size_t count) {
  std::string hex;
  char pair[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte(offset + i)));
    if (i != 0) hex += ' ';
    hex += pair;
  }
  text.write(name, hex.c_str());
}

// These attributes go straight to the caller's writer and not into the collected text, because the
// date may still be replaced after the decoder has been constructed.
void FsaEvent::writeGenericEventData(ApiParameterWriter& writer) const {
  writer.write("Date", static_cast<unsigned long long>(date));
  writer.write("eventType", typeName);
  // Sixteen characters are enough: "0x", at most eight digits and the terminator. The code is the
  // raw kind, so 256 becomes 0x100.
  char code[16];
  std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(typeCode));
  writer.write("eventCode", code);
}

// The collected text already consists of finished attributes, so its bytes are copied without
// passing through the writer's formatting again. Kinds without details of their own have an empty
// text and add nothing.
void FsaEvent::writeEventSpecificData(ApiParameterWriter& writer) const {
  const VStream& s = text.getStream();
  if (s.getLength() != 0) writer.getStream().PutBytes(s.getData(), s.getLength());
}

// --- Decoders -------------------------------------------------------------------

FsaContainerEvent::FsaContainerEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  // Only the drive is set here. The adapter id is added by fevDecoder once the constructor has
  // finished.
  address.setLogicalDriveID(word(8));
  // An unknown code still yields an attribute, and the number written after it keeps the value the
  // controller sent. The other decoders with an INVALID fallback work the same way.
  text.write("containerEventType", fevName(kFevContainerNames, word(20), "INVALID_CONTAINER_EVENT"));
  writeNumber("containerEventCode", word(20));
}

FsaEnclosureManagementEvent::FsaEnclosureManagementEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  text.write("enclosureEventType", fevName(kFevEnclosureNames, word(16), "INVALID_ENCLOSURE_MGMT_EVENT"));
  writeNumber("enclosureEventCode", word(16));
}

FsaBatteryChangeEvent::FsaBatteryChangeEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  const uint32_t code = word(16);
  text.write("batteryEventType", fevName(kFevBatteryNames, code, "INVALID_BATTERY_CHANGE_EVENT"));
  writeNumber("batteryEventCode", code);
  // The two states are written only for codes that have a name; for others the meaning of these
  // words is not assumed.
  if (code >= 1 && code <= 8) {
    writeNumber("priorState", word(8));
    writeNumber("currentState", word(12));
  }
}

FsaJobProgressEvent::FsaJobProgressEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  // A non-zero word at 16 means the job runs on a logical drive, named at 28; zero means it runs
  // on a physical device, whose channel and device are single bytes.
  if (word(16) != 0) {
    // All ones stands for no drive, in which case the address keeps only the adapter id that is
    // added later.
    if (word(28) != 0xFFFFFFFFu) address.setLogicalDriveID(word(28));
  } else {
    address.setChannelID(byte(20));
    // The number is put together from two bytes, the one at 22 shifted up by sixteen bits: 1 at 22
    // and 5 at 21 give 65541.
    address.setDeviceID(byte(22) * 65536u + byte(21));
  }
  const uint32_t code = word(12);
  text.write("taskFunctionType", fevName(kFevTaskNames, code, "INVALID_JOB_PROGRESS_EVENT"));
  // For a copyback the two task words hold the source and the destination. Bits 7 to 12 are the
  // channel and bits 0 to 3 the device: 0x105 gives channel 2 and device 5. The same words are
  // written again undivided as taskSpecific1 and taskSpecific2 below.
  if (code == 22) {
    writeNumber("srcChannelID", (word(52) >> 7) & 0x3F);
    writeNumber("srcDeviceID", word(52) & 0xF);
    writeNumber("destChannelID", (word(56) >> 7) & 0x3F);
    writeNumber("destDeviceID", word(56) & 0xF);
  }
  writeNumber("taskFunctionCode", code);
  writeNumber("taskID", word(8));
  writeNumber("taskState", word(44));
  // The value is passed on in tenths, so 505 stands for 50.5 percent.
  writeNumber("tenthsOfAPercent", word(48));
  writeNumber("taskSpecific1", word(52));
  writeNumber("taskSpecific2", word(56));
}

FsaSmartEvent::FsaSmartEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  // Channel and device are neighbouring bytes at 12 and 13, while the code is a whole word at 20.
  address.setChannelID(byte(12));
  address.setDeviceID(byte(13));
  text.write("smartEventType", fevName(kFevSmartNames, word(20), "INVALID_SMART_EVENT"));
  writeNumber("smartEventCode", word(20));
}

FsaDiskSetEvent::FsaDiskSetEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  const uint32_t code = word(40);
  // Codes 1 to 15 and 100 share one name, so the number written next is what tells them apart.
  const bool named = (code >= 1 && code <= 15) || code == 100;
  text.write("diskSetEventType", named ? "FSA_DSE_OS_MANAGED_CHANGE" : "INVALID_DISKSET_EVENT");
  writeNumber("diskSetEventCode", code);
  // The low word comes first in the record. The high word must be widened before the shift, since
  // shifting a 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301.
  writeNumber("handle", (uint64_t(word(12)) << 32) | word(8));
  writeNumber("creatorId", (uint64_t(word(20)) << 32) | word(16));
}

// Everything from offset 8 to the end of the record is available to the text, and no address is
// set.
FsaAdapterTextEvent::FsaAdapterTextEvent(const tag_FSA_EVENT& r) : FsaEvent(r) { writeText("adapterText", 8); }

// Both attributes are constants; nothing beyond the common part is read from the record.
FsaContainerScsiEvent::FsaContainerScsiEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  text.write("containerScsiEventType", "FSA_CE_MASTER_BADBLOCK_FAIL");
  text.write("containerScsiEventCode", "0");
}

FsaEnhancedBatteryChangeEvent::FsaEnhancedBatteryChangeEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  // Signed halves widen with their sign and print as unsigned 32-bit words.
  auto widened = [this](size_t at) { return uint32_t(int32_t(int16_t(half(at)))); };
  writeNumber("capabilities_bits", word(12));
  writeNumber("event_bits", word(16));
  writeNumber("status_bits", word(20));
  // A half of 0xFFFB is -5 and is printed as 4294967291; a reader gets the sign back by taking the
  // number as a signed 32-bit value.
  writeNumber("temperature", widened(24));
  writeNumber("current", widened(26));
  // The capacities are plain unsigned halves, 0 to 65535, and need no widening.
  writeNumber("designCapacity", half(28));
  writeNumber("fullCapacity", half(30));
  writeNumber("remainingCapacity", half(32));
  writeNumber("DramCurrentDraw", half(38));
  writeNumber("nextReconDate", word(40));
  writeNumber("lastReconDate", word(44));
  writeNumber("tabStatusRegisterBits", byte(48));
  writeNumber("tabControlRegisterBits", byte(49));
  writeNumber("rombStatusRegisterBits", byte(50));
  writeNumber("rombControlRegisterBits", byte(51));
  writeNumber("max_temperature", half(52));
  writeNumber("voltage", half(54));
  writeNumber("batSubSysColdStartedDays", half(56));
  writeNumber("batSubSysColdStartedHours", half(58));
  writeNumber("batSubSysColdStartedMinutes", half(60));
  writeNumber("batSubSysColdStartedSeconds", half(62));
}

FsaGeneralUpdateEvent::FsaGeneralUpdateEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  const uint32_t code = word(8);
  // Code 3 is the one with a name and details. Every other code is reported as unknown with its
  // number, and no further field is read.
  text.write("generalUpdateEventType", code == 3 ? "FSA_GENERAL_UPDATE_HEAT_SENSOR" : "FSA_GENERAL_UPDATE_UNKNOWN");
  writeNumber("generalUpdateEventCode", code);
  if (code == 3) {
    writeNumber("overheat", word(12));
    writeNumber("temperature", half(16));
    writeNumber("thresholdLo", half(18));
    writeNumber("thresholdHi", half(20));
  }
}

FsaUnrecognizedFwEvent::FsaUnrecognizedFwEvent(const tag_FSA_EVENT& r, uint32_t controllerId) : FsaEvent(r) {
  // Set here because fevDecoder creates this decoder without adding the adapter id itself.
  address.setAdapterID(controllerId);
  // The count comes from the controller: the record holds at most 79 words
  // after it, and nothing past the record is read.
  const uint32_t count = word(8);
  // The whole words left after the first twelve bytes. Dividing rounds down, so a partial word at
  // the end would not be counted.
  const uint32_t room = (kFevRecordBytes - 12) / 4;
  char name[24];
  // Both limits are needed: the count ends a short list, and the room stops a count larger than
  // the record, such as 1000, at the last real word.
  for (uint32_t i = 0; i < count && i < room; ++i) {
    std::snprintf(name, sizeof name, "fwParam%u", static_cast<unsigned>(i));
    // The parameters are printed signed, so a word of 0xFFFFFFFF appears as -1. Parameter 2 is
    // read at offset 12 + 4 * 2 = 20.
    text.write(name, static_cast<long long>(int32_t(word(12 + 4 * i))));
  }
}

// --- Expanded events --------------------------------------------------------------

FsaExpandedEvent::FsaExpandedEvent(const tag_FSA_EVENT& r) : FsaEvent(r) {
  // This constructor runs before the body of a derived one, so the group and the priority come
  // ahead of the subtype attributes in the text. On its own it serves groups without a decoder.
  text.write("groupType", fevName(kFevGroupNames, word(12), "INVALID_EXPANDED_EVENT"));
  writeNumber("groupCode", word(12));
  writeNumber("priority", word(8));
}

void FsaExpandedEvent::subType(const char* name, uint32_t code) {
  text.write("subType", name);
  writeNumber("subTypeCode", code);
}

// Used when the event concerns a physical device, whose channel and device lie at 20 and 21. It
// sets the adapter id as well, because fevDecoder does not do so for expanded events.
void FsaExpandedEvent::deviceAddress(uint32_t controllerId) {
  address.setAdapterID(controllerId);
  address.setChannelID(byte(20));
  address.setDeviceID(byte(21));
}

// The offset is a parameter because the drive is not stored in the same place for each subtype:
// most use 20, a replaced spare uses 32.
void FsaExpandedEvent::driveAddress(uint32_t controllerId, size_t offset) {
  address.setAdapterID(controllerId);
  address.setLogicalDriveID(word(offset));
}

FsaExpandedFirmwareEvent::FsaExpandedFirmwareEvent(const tag_FSA_EVENT& r) : FsaExpandedEvent(r) {
  // No controller id reaches this constructor, so a firmware event gets neither adapter nor device
  // in its address.
  const uint32_t sub = word(16);
  switch (sub) {
    case 0: subType("FSA_EXE_FW_UNKNOWN_SUBTYPE", 0); break;
    case 1:
      subType("FSA_EXE_FW_GENERIC", 1);
      writeText("filename", 20);
      writeNumber("line", word(36));
      writeText("text", 40);
      break;
    case 4:
      subType("FSA_EXE_FW_PANIC", 4);
      writeNumber("value", word(20));
      break;
    // Returns, so an unknown subtype has its number written once and skips the line after the
    // switch.
    default: subType("UNKNOWN_EXPANDED_FIRMWARE_SUBTYPE", sub); return;
  }
  // Callers read the code a second time at the end of these lines.
  writeNumber("subTypeCode", sub);
}

// An unknown code, 0 included, gets a fixed text and no number. The null fallback is what makes
// the two cases distinguishable.
void FsaExpandedScsiEvent::bbrPossible(uint32_t code) {
  const char* name = fevName(kFevBbrPossibleNames, code, nullptr);
  if (name == nullptr) return text.write("bbrPossibleType", "UNKNOWN bbrPossibleType");
  text.write("bbrPossibleType", name);
  writeNumber("bbrPossibleCode", code);
}

FsaExpandedScsiEvent::FsaExpandedScsiEvent(const tag_FSA_EVENT& r, uint32_t controllerId) : FsaExpandedEvent(r) {
  const uint32_t sub = word(16);
  // This test keeps the direct table lookup below within its 17 names. Subtypes that fail it get a
  // name alone, with no number and no address.
  if (sub == 0 || sub > 16) {
    text.write("subType", sub == 0 ? kFevScsiNames[0] : "UNKNOWN_EXPANDED_SCSI_EVENT_SUBTYPE");
    return;
  }
  text.write("subType", kFevScsiNames[sub]);
  // The generic subtype is complete here: its text comes before the number, and only the adapter
  // is known.
  if (sub == 1) {
    writeText("text", 28);
    writeNumber("subTypeCode", sub);
    address.setAdapterID(controllerId);
    return;
  }
  writeNumber("subTypeCode", sub);
  // A case that breaks goes on to deviceAddress at the end; one that returns skips it. Subtypes 2,
  // 8 and 10 concern a bus and have no device address, and subtype 14 sets a logical drive
  // instead.
  switch (sub) {
    case 2:
      writeNumber("bus", byte(20));
      writeNumber("isInBound", byte(21));
      return;
    case 3:
      writeNumber("bus", word(28));
      writeNumber("lun", byte(21));
      break;
    case 4: writeNumber("lun", byte(21)); break;
    case 5:
      bbrPossible(word(28));
      writeNumber("lbaStart", word(32));
      writeNumber("lbaEnd", word(36));
      writeNumber("lun", byte(22));
      break;
    case 6: {
      const char* name = fevName(kFevBbrEventNames, word(28), nullptr);
      // An unknown stage writes a fixed text without a number, but the lun and the device address
      // still follow.
      if (name == nullptr) {
        text.write("bbrEvtType", "UNKNOWN bbrEvtType");
      } else {
        text.write("bbrEvtType", name);
        writeNumber("bbrEvtCode", word(28));
      }
      writeNumber("lun", byte(22));
      break;
    }
    case 7:
      writeNumber("actualIoBytes", word(28));
      writeNumber("expectedIoBytes", word(32));
      writeNumber("lun", byte(22));
      break;
    case 8:
      writeNumber("bus", byte(20));
      writeNumber("error", byte(21));
      return;
    case 10:
      writeNumber("bus", byte(20));
      writeNumber("commands", word(24));
      return;
    case 11:
      writeNumber("key", byte(28));
      writeNumber("asc", byte(29));
      writeNumber("ascq", byte(30));
      writeNumber("lun", byte(22));
      break;
    case 12:
      // The command occupies bytes 28 to 39 and the data bytes 40 to 71, so the two ranges meet
      // without overlapping.
      writeBytes("cdb", 28, 12);
      writeBytes("data", 40, 32);
      writeNumber("lun", byte(22));
      break;
    case 13:
      writeBytes("cdb", 28, 12);
      writeNumber("lun", byte(22));
      break;
    case 14:
      // Compared with subtype 5 the fields lie four bytes later, and the event belongs to the
      // logical drive named at 20 and not to a device.
      bbrPossible(word(32));
      writeNumber("lbaStart", word(36));
      writeNumber("lbaEnd", word(40));
      driveAddress(controllerId, 20);
      return;
    default:  // 9, 15, 16
      writeNumber("lun", byte(22));
      break;
  }
  // Reached only by the cases that break, all of which concern one device.
  deviceAddress(controllerId);
}

FsaExpandedContainerEvent::FsaExpandedContainerEvent(const tag_FSA_EVENT& r, uint32_t controllerId)
    : FsaExpandedEvent(r) {
  // Most subtypes here name the logical drive at 20; subtypes 3 and 0 set no address. A value
  // without a case, 6 for example, gets the unknown name without a number.
  const uint32_t sub = word(16);
  switch (sub) {
    case 0: subType("FSA_EXE_CT_UNKNOWN_SUBTYPE", 0); break;
    case 1:
      subType("FSA_EXE_CT_GENERIC", 1);
      writeText("text", 32);
      driveAddress(controllerId, 20);
      break;
    case 2:
      subType("FSA_EXE_CT_SCRUB_MEDIUM_ERROR", 2);
      writeNumber("errorCount", word(32));
      driveAddress(controllerId, 20);
      break;
    case 3:
      subType("FSA_EXE_CT_PPI_UPDATE", 3);
      writeNumber("age", word(20));
      break;
    case 4: {
      subType("FSA_EXE_CT_REPLACED_HOTSPARE", 4);
      const uint32_t result = word(20);
      const char* name = fevName(kFevReplaceNames, result, nullptr);
      if (name == nullptr) {
        text.write("replaceEventType", "UNKNOWN replaceEventType");
      } else {
        text.write("replaceEventType", name);
        writeNumber("replaceEventCode", result);
        // With result 0 the spare is not described, so its bus, id and lun are left out. The drive
        // address after this block is set whatever the result.
        if (result != 0) {
          writeNumber("hotSpareBusNumber", byte(24));
          writeNumber("hotSpareID", byte(25));
          writeNumber("hotSpareLUN", byte(26));
        }
        // Whether the spare was dedicated is reported for result 1 alone, the successful
        // replacement.
        if (result == 1) writeNumber("bIsDedicated", word(44));
      }
      // The replaced drive is named at 32; the word at 20 is the result.
      driveAddress(controllerId, 32);
      break;
    }
    case 5: {
      subType("FSA_EXE_CT_METADATA_ERROR", 5);
      const uint32_t result = word(28);
      const char* name = fevName(kFevMetadataNames, result, nullptr);
      if (name == nullptr) {
        text.write("mDataEventType", "UNKNOWN mDataEventType");
      } else {
        text.write("mDataEventType", name);
        writeNumber("mDataEventCode", result);
        // Result 0 leaves the member's numbers out of the text, though the address below is still
        // built from the same bytes.
        if (result != 0) {
          writeNumber("memberWithErrorBusNumber", byte(20));
          writeNumber("memberWithErrorID", byte(21));
          writeNumber("memberWithErrorLUN", byte(22));
        }
      }
      address.setAdapterID(controllerId);
      address.setChannelID(byte(20));
      address.setDeviceID(byte(21));
      break;
    }
    case 7:
      subType("FSA_EXE_CT_SNAPSHOT_DEAD_BACKING", 7);
      writeNumber("reason", word(32));
      driveAddress(controllerId, 20);
      break;
    case 8:
      subType("FSA_EXE_CT_SNAPSHOT_USED_TARGET_SPACE", 8);
      writeNumber("totalTargetChunks", word(32));
      writeNumber("usedTargetChunks", word(36));
      writeNumber("chunkSize", word(40));
      driveAddress(controllerId, 20);
      break;
    default: text.write("subType", "FSA_EXE_CT_UNKNOWN_SUBTYPE"); break;
  }
}

// Groups 4 to 6 share one form: subtype 0, a generic text, anything else.
bool FsaExpandedEvent::genericSubtype(const char* unknown, const char* generic, const char* other, size_t textAt) {
  // Returns true for the generic subtype alone, so a caller can add an address that only that form
  // has. The place of the text is passed in because it differs: 32 for the cluster group, 20 for
  // the other two.
  const uint32_t sub = word(16);
  if (sub == 0) {
    subType(unknown, 0);
  } else if (sub != 1) {
    subType(other, sub);
  } else {
    subType(generic, 1);
    writeText("text", textAt);
    return true;
  }
  return false;
}

FsaExpandedClusterEvent::FsaExpandedClusterEvent(const tag_FSA_EVENT& r, uint32_t controllerId) : FsaExpandedEvent(r) {
  // The drive at 20 is read for the generic form only; in the other forms the address stays unset.
  if (genericSubtype("FSA_EXE_CL_UNKNOWN_SUBTYPE", "FSA_EXE_CL_GENERIC", "UNKNOWN_EXPANDED_CLUSTER_EVENT", 32))
    driveAddress(controllerId, 20);
}

// The controller id is unnamed because it is not used: the text itself starts at 20, where the
// cluster form keeps its drive, and no address is set.
FsaExpandedEnclosureEvent::FsaExpandedEnclosureEvent(const tag_FSA_EVENT& r, uint32_t) : FsaExpandedEvent(r) {
  genericSubtype("FSA_EXE_ENC_UNKOWN_SUBTYPE", "FSA_EXE_ENC_GENERIC", "UNKNOWN_EXPANDED_ENCLOSURE_EVENT", 20);
}

FsaExpandedGenericEvent::FsaExpandedGenericEvent(const tag_FSA_EVENT& r, uint32_t) : FsaExpandedEvent(r) {
  genericSubtype("FSA_EXE_GENERIC_UNKNOWN_SUBTYPE", "FSA_EXE_GENERIC", "UNKNOWN_EXPANDED_GENERIC_EVENT", 20);
}

// --- One event line -----------------------------------------------------------------

namespace {

// Chooses the decoder by the kind and hands it to the caller, never as null. Some decoders get
// their adapter id here and others set it in their constructors, so a new case has to make sure
// that one of the two happens where an adapter is wanted.
std::unique_ptr<FsaEvent> fevDecoder(uint32_t controllerId, const tag_FSA_EVENT& r) {
  std::unique_ptr<FsaEvent> e;
  // Ownership passes to the pointer first, then the adapter id is added to whatever the
  // constructor has already put in the address.
  auto withController = [&](FsaEvent* made) {
    e.reset(made);
    e->address.setAdapterID(controllerId);
  };
  // Read for every record but used only for expanded events, where it selects the decoder of the
  // group.
  uint32_t group = 0;
  std::memcpy(&group, r.details.bytes + 4, 4);  // the word at 12
  switch (r.type) {
    case 0x8:
      withController(new FsaEvent(r));
      // Details byte 4 is offset 12 of the record, because the details start at offset 8.
      e->address.setChannelID(r.details.bytes[4]);
      e->address.setDeviceID(r.details.bytes[5]);
      break;
    case 0x10: e.reset(new FsaAdapterTextEvent(r)); break;
    case 0x20:
    case 0x40:
    case 0x80:
    case 0x1000:
    case 0x20000:
    case 0x40000:
    case 0x200000: {
      // These kinds have no attributes of their own; what they share is a logical drive number in
      // the first word of the details.
      withController(new FsaEvent(r));
      uint32_t drive = 0;
      std::memcpy(&drive, r.details.bytes, 4);
      e->address.setLogicalDriveID(drive);
      break;
    }
    case 0x100: withController(new FsaContainerEvent(r)); break;
    case 0x400:
    case 0x800:
    case 0x10000:
    case 0x80000:
    // For this set of kinds the controller is the whole address, and no detail is read.
    case 0x800000: withController(new FsaEvent(r)); break;
    case 0x2000: withController(new FsaEnclosureManagementEvent(r)); break;
    case 0x4000: withController(new FsaBatteryChangeEvent(r)); break;
    case 0x8000: withController(new FsaJobProgressEvent(r)); break;
    case 0x100000: withController(new FsaSmartEvent(r)); break;
    case 0x400000: withController(new FsaDiskSetEvent(r)); break;
    case 0x4000000: withController(new FsaContainerScsiEvent(r)); break;
    case 0x8000000: withController(new FsaEnhancedBatteryChangeEvent(r)); break;
    case 0x10000000:
      switch (group) {
        case 1: e.reset(new FsaExpandedFirmwareEvent(r)); break;
        case 2: e.reset(new FsaExpandedScsiEvent(r, controllerId)); break;
        case 3: e.reset(new FsaExpandedContainerEvent(r, controllerId)); break;
        case 4: e.reset(new FsaExpandedClusterEvent(r, controllerId)); break;
        case 5: e.reset(new FsaExpandedEnclosureEvent(r, controllerId)); break;
        case 6: e.reset(new FsaExpandedGenericEvent(r, controllerId)); break;
        // A group without a decoder still reports its group code and priority through the base
        // class.
        default: e.reset(new FsaExpandedEvent(r)); break;
      }
      break;
    case 0x20000000: e.reset(new FsaGeneralUpdateEvent(r)); break;
    case 0x80000000u: e.reset(new FsaUnrecognizedFwEvent(r, controllerId)); break;
    // Takes kinds that have a name but no details here, such as 0x1 or 0x200, and also those
    // without a name, which fsaEventToXML then drops.
    default: e.reset(new FsaEvent(r)); break;
  }
  return e;
}

}  // namespace

int FsaGetEvents::fsaEventToXML(uint32_t controllerId, const tag_FSA_EVENT& record, ApiParameterWriter& result,
                                ApiParameterWriter& error, long date) {
  // The decoder points into the record, which is fine here because both last until the end of this
  // call.
  std::unique_ptr<FsaEvent> event = fevDecoder(controllerId, record);
  // An unknown kind is left out; the lines already written stay.
  if (std::strcmp(event->typeName, "UNKNOWN") == 0) {
    // Nothing has gone to the result at this point, so a rejected record leaves no half-written
    // element behind.
    error.writeApiError("fsaEventToXML", -9);
    return -9;
  }
  // Zero means that the caller has no date, and the event keeps the time at which it was decoded.
  // Any other value replaces it, in seconds.
  if (date != 0) event->date = static_cast<uint32_t>(date);
  VStream& s = result.getStream();
  // The count must match the literal: a tab, the bracket and the five letters make 7. The closing
  // piece below is counted the same way.
  s.PutBytes("\t<event", 7);
  event->writeGenericEventData(result);
  event->writeEventSpecificData(result);
  result.write(event->address);
  s.PutBytes("/>\n", 3);
  // The pieces were added by count without their terminators, so the text is ended here at its
  // present length.
  s.TerminateAt(s.getLength());
  return 0;
}
