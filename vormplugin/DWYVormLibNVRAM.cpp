// The NVRAM event log of Brevix controllers: read entry by entry (or whole),
// each entry's address and message texts, and the NVRAM log file that
// collects the entries of every adapter. The file is replaced, never
// rewritten in place: written to a temporary file beside it and renamed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "DWYVormLib.h"
#include "DWYVormLibNVRAM.h"
#include "hwio/hwio.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

// Fixes the module and source arguments, so a call in this file passes the level, the format and
// its values. The format is printf style and gets C strings, which is why the calls below pass
// path.c_str() and cast unsigned values to int for %d.
#define NTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, __VA_ARGS__)

namespace {

// One message row. The kind decides which address bytes ConvertNVRAMAddressToString prints: 1 and
// 17 give channel and target, 2 the logical drive, 7 the channel alone. With another kind the
// address is at most the controller number.
struct VormNVRAMRow {
  uint32_t code;
  int kind;
  const char* text;
};

// The codes rise with gaps (90 is followed by 95, 386 by 388), so a code is not an index and the
// table has to be searched. The row for code 0 stands last: it matches an entry whose code is
// really 0 and is no fallback for unknown codes.
const VormNVRAMRow kNVRAMStringTable[] = {
    {1, 1, "A physical disk has been placed online."},
    {2, 1, "A physical disk has been added as hot spare."},
    {3, 1, "Physical disk error found."},
    {4, 1, "Physical disk PFA condition found; this disk may fail soon."},
    {5, 1, "An automatic rebuild has started."},
    {6, 1, "A rebuild has started."},
    {7, 1, "Rebuild is over."},
    {8, 1, "Rebuild is canceled."},
    {9, 1, "Rebuild stopped with error."},
    {10, 1, "Rebuild stopped with error. New physical disk failed."},
    {11, 1, "Rebuild stopped because logical drive failed."},
    {12, 1, "A physical disk has failed."},
    {13, 1, "A new physical disk has been found."},
    {14, 1, "A physical disk has been removed."},
    {15, 1, "A previously configured physical disk is now available."},
    {16, 1, "Expand Capacity Started."},
    {17, 1, "Expand Capacity Completed."},
    {18, 1, "Expand Capacity Stopped with error."},
    {19, 1, "SCSI command timeout on physical device."},
    {20, 1, "SCSI command abort on physical disk."},
    {21, 1, "SCSI command retried on physical disk."},
    {22, 1, "Parity error found."},
    {23, 1, "Soft error found."},
    {24, 1, "Misc error found."},
    {25, 1, "SCSI device reset."},
    {26, 1, "Active spare found."},
    {27, 1, "Warm spare found."},
    {28, 17, "Request Sense Data available."},
    {29, 1, "Initialization started."},
    {30, 1, "Initialization finished."},
    {31, 1, "Initialization failed."},
    {32, 1, "Initialization canceled."},
    {33, 1, "A physical disk failed because write recovery failed."},
    {34, 1, "A physical disk failed because SCSI bus reset failed."},
    {35, 1, "A physical disk failed because double check condition occurred."},
    {36, 1, "A physical disk failed because device is missing."},
    {37, 1, "A physical disk failed because of gross error on SCSI processor."},
    {38, 1, "A physical disk failed because of invalid tag."},
    {39, 1, "A physical disk failed because a command timed out."},
    {40, 1, "A physical disk failed because of the system reset."},
    {41, 1, "A physical disk failed because of busy status or parity error."},
    {42, 1, "A physical disk set to failed state by host."},
    {43, 1, "A physical disk failed because access to the device met with a selection time out."},
    {44, 1, "A physical disk failed because of a sequence error in the SCSI bus phase handling."},
    {45, 1, "A physical disk failed because device returned an unknown status."},
    {46, 1, "A physical disk failed because device is not ready."},
    {47, 1, "A physical disk failed because device was not found on start up."},
    {48, 1, "A physical disk failed because write operation of the 'Configuration On Disk' failed."},
    {49, 1, "A physical disk failed because write operation of 'Bad Data Table' failed."},
    {50, 1, "Physical disk status changed to offline."},
    {51, 1, "Physical disk status changed to hot spare."},
    {52, 1, "Physical disk status changed to rebuild."},
    {53, 1, "Physical device ID did not match."},
    {54, 1, "Physical disk failed to start."},
    {55, 1, "Physical disk negotiated different offset than config."},
    {56, 1, "Physical disk negotiated different bus width than config."},
    {57, 1, "Physical disk missing on startup."},
    {58, 1, "Rebuild startup failed due to lower physical disk capacity."},
    {59, 1, "Physical disk is switching from one channel to the other channel."},
    {60, 1, "Temporary-Dead physical disk is automatically made online."},
    {61, 1, "A standby rebuild has started."},
    {62, 1, "Hot spare replaced with a smaller capacity physical disk."},
    {63, 12, "A storage access path has come online."},
    {64, 13, "A storage access path has been lost."},
    {65, 14, "A storage access path has shifted to the alternate path."},
    {66, 14, "A storage access path has shifted to the primary path."},
    {67, 1, "Physical Disk found on only one disk channel."},
    {68, 1, "Physical disk type is not approved by vendor."},
    {69, 1,
     "Physical disk has acquired an inappropriate loop ID. Enclosure disk-slot operations are disabled while this "
     "condition persists."},
    {70, 1, "Physical disk port has failed or cannot operate at the configured channel speed."},
    {71, 2, "Mirror Race recovery failed for logical drive."},
    {72, 3, "Controller parameters checksum verification failed -- restored default."},
    {73, 3, "Online controller firmware upgrade has started."},
    {74, 3, "Online firmware upgrade has finished successfully."},
    {75, 3, "Online firmware upgrade has failed."},
    {76, 3, "A Configuration On Disk (COD) with unsupported features has been detected."},
    {77, 3, "New battery found."},
    {78, 3, "Battery backup unit charger error."},
    {79, 3, "Battery will not hold a charge."},
    {80, 16, "Firmware entered unexpected state at run-time."},
    {81, 2, "Rebuild stopped on controller failure."},
    {82, 2, "Check Consistency stopped on controller failure."},
    {83, 2, "Foreground Init stopped on controller failure."},
    {84, 2, "Background Init stopped on controller failure."},
    {85, 1, "Unable to recover medium error during patrol read."},
    {86, 1, "Rebuild resumed."},
    {87, 1, "Patrol Read operation moved to next available target."},
    {88, 7, "Patrol Read operation moved to next available channel."},
    {89, 1, "Physical disk transfer speed changed."},
    {90, 7, "Channel is suspended due to cable faults."},
    {95, 1, "Configured physical disk replaced by user by a smaller capacity disk."},
    {96, 7, "Device loop ID conflict (soft addressing) detected."},
    {126, 1, "Firmware corrected the 'Read' error."},
    {127, 1, "Consistency check is finished with errors."},
    {128, 2, "Consistency check is started."},
    {129, 2, "Consistency check is finished."},
    {130, 2, "Consistency check is canceled."},
    {131, 2, "Consistency check on logical drive error."},
    {132, 2, "Consistency check on logical drive failed."},
    {133, 2, "Consistency check failed due to physical disk failure."},
    {134, 2, "Logical drive has been made offline."},
    {135, 2, "Logical drive is critical."},
    {136, 2, "Logical drive has been placed online."},
    {137, 2, "An automatic rebuild has started on logical drive."},
    {138, 2, "A manual rebuild has started on logical drive."},
    {139, 2, "Rebuild on logical drive is over."},
    {140, 2, "Rebuild on logical drive is canceled."},
    {141, 2, "Rebuild stopped with error."},
    {142, 2, "Rebuild stopped with error. New physical disk failed."},
    {143, 2, "Rebuild stopped because logical drive failed."},
    {144, 2, "Logical drive initialization started."},
    {145, 2, "Logical drive initialization done."},
    {146, 2, "Logical drive initialization canceled."},
    {147, 2, "Logical drive initialization failed."},
    {148, 2, "A logical drive has been found."},
    {149, 2, "A logical drive has been deleted."},
    {150, 2, "Expand capacity started."},
    {151, 2, "Expand capacity finished."},
    {152, 2, "Expand capacity stopped with error."},
    {153, 2, "Bad Blocks found."},
    {154, 2, "Logical drive size changed."},
    {155, 2, "Logical drive type changed."},
    {156, 2, "Bad data blocks found. Possible data loss."},
    {157, 3, "Logical drive LUN mapping has been written to config."},
    {158, 2, "Attempt to read data from block that is marked in Bad Data Table."},
    {159, 2, "Data for Disk Block has been lost due to Logical Drive problem."},
    {160, 2,
     "Temporary-Offline RAID5/RAID3 array is available to the user again with the possibility of data loss in the "
     "array."},
    {161, 2, "Temporary-Offline RAID0+1/RAID1/RAID0/JBOD array is available to the user again."},
    {162, 2, "A standby rebuild has started on a logical drive."},
    {176, 2, "Logical drive background initialization started."},
    {177, 2, "Logical drive background initialization stopped."},
    {178, 2, "Logical drive background initialization paused."},
    {179, 2, "Logical drive background initialization restarted."},
    {180, 2, "Logical drive background initialization failed."},
    {181, 2, "Logical drive background initialization finished."},
    {182, 2, "Low battery charge level. Logical drive may have lost data."},
    {183, 2, "Inconsistent data found during consistency check."},
    {184, 2, "Cluster Ownership changed."},
    {185, 2, "Unable to recover medium error during background initialization."},
    {256, 8, "Fan failure."},
    {257, 8, "Fan has been restored."},
    {258, 4, "Fan failure."},
    {259, 9, "Storage cabinet fan is not present."},
    {272, 8, "Power supply failure."},
    {273, 8, "Power supply has been restored."},
    {274, 5, "Power supply failure."},
    {275, 9, "Storage cabinet power supply is not present."},
    {288, 6, "Over temperature. Temperature is above 70 degrees Celsius."},
    {289, 8, "Temperature is above 50 degrees Celsius."},
    {290, 8, "Normal temperature has been restored."},
    {291, 6, "Over temperature."},
    {292, 9, "Storage cabinet temperature sensor is not present."},
    {304, 7, "Storage Works enclosure reported failure state."},
    {305, 7, "Storage Works enclosure reported critical state."},
    {306, 7, "Storage Works enclosure reported normal state."},
    {307, 3, "Uninterruptible power supply disabled."},
    {308, 3, "Uninterruptible power supply ac failed."},
    {309, 3, "Uninterruptible power supply battery low."},
    {310, 3, "Uninterruptible power supply failed."},
    {311, 3, "Uninterruptible power supply normal."},
    {320, 8, "Fan failure."},
    {321, 8, "Fan has been restored."},
    {322, 8, "Fan is not present."},
    {323, 8, "Power supply failure."},
    {324, 8, "Power supply has been restored."},
    {325, 8, "Power supply is not present."},
    {326, 8, "Temperature is over safe limit. Failure imminent."},
    {327, 8, "Temperature is above working limit."},
    {328, 8, "Normal temperature has been restored."},
    {329, 8, "Temperature sensor is not present."},
    {330, 9, "Enclosure access critical."},
    {331, 9, "Enclosure access has been restored."},
    {332, 9, "Enclosure access is offline."},
    {333, 9, "Enclosure soft addressing detected."},
    {334, 3, "Enclosure services ready."},
    {335, 8, "Access to temperature sensor has been lost."},
    {336, 8, "Access to power supply status information has been lost."},
    {337, 8, "Access to fan status information has been lost."},
    {338, 8, "Physical disks in enclosure being spun down."},
    {339, 9, "Temperature is below working limit."},
    {340, 9, "Temperature is under safe limit. Failure imminent."},
    {384, 0, "Array management server software started successfully."},
    {385, 3, "Write back error."},
    {386, 3, "Internal log structures getting full,PLEASE SHUTDOWN AND RESET THE SYSTEM IN THE NEAR FUTURE."},
    {388, 3, "Controller is dead. System is disconnecting from this controller."},
    {389, 3, "Controller has been reset."},
    {390, 3, "Controller is found."},
    {391, 3, "Controller is gone. System is disconnecting from this controller."},
    {392, 3, "Battery present."},
    {393, 3, "Battery is bad."},
    {394, 3, "Battery power OK."},
    {395, 3, "Controller is gone. System is disconnecting from this controller."},
    {396, 3, "Controller powered on"},
    {397, 3, "Controller is online."},
    {398, 3, "Controller is gone. System is disconnecting from this controller."},
    {399, 3, "Controller's partner is gone, controller is in failover mode now."},
    {400, 3, "Battery reconditioning is started."},
    {401, 3, "Battery reconditioning is finished."},
    {402, 3, "Battery reconditioning is canceled."},
    {403, 3, "Installation aborted."},
    {404, 1, "Controller firmware mismatch."},
    {405, 3, "The Battery Backup Unit is removed."},
    {406, 3, "WARM BOOT failed."},
    {407, 3, "Battery calibration cycle started."},
    {408, 3, "Battery calibration cycle finished."},
    {409, 3, "Battery calibration cycle was canceled."},
    {410, 3, "Battery is not present."},
    {411, 11, "Controller entered conservative cache mode."},
    {412, 3, "Controller entered normal cache mode."},
    {413, 3, "Controller device start complete."},
    {414, 3, "Soft ECC error corrected."},
    {415, 1, "Hard ECC error corrected."},
    {416, 3, "Battery recondition suggested."},
    {417, 3, "Controller's partner has been removed."},
    {418, 3, "BBU out of service."},
    {419, 11, "Updated partner's status."},
    {420, 3, "Relinquished partner."},
    {421, 3, "Inserted partner."},
    {422, 3, "Dual controllers enabled."},
    {423, 11, "Disabled partner."},
    {424, 3, "Dual controllers entered nexus."},
    {425, 3, "Controller boot ROM image needs to be reloaded."},
    {426, 3, "Controller is using default non-unique world-wide name."},
    {427, 3, "Mirror Race recovery failed."},
    {428, 3, "Mirror Race on critical logical drive."},
    {429, 0, "Controller connected to cluster."},
    {430, 0, "Controller disconnected from cluster."},
    {431, 2, "Controller improperly shutdown! Data may have been lost."},
    {432, 3, "Dual-active automatic flash of replacement controller."},
    {433, 3, "Dual-active negotiation failed jumpers."},
    {434, 3, "Dual-active negotiation failed IDs."},
    {435, 3, "Dual-active negotiation failed board types."},
    {436, 3, "Dual-active negotiation failed disk channels."},
    {437, 3, "Dual-active negotiation failed host ports."},
    {438, 3, "Dual-active negotiation failed memory size."},
    {439, 3, "Dual-active negotiation failed cache memory size."},
    {440, 2, "Error in Mirror Race Table."},
    {441, 3, "A replacement controller attempted to stop the surviving controller."},
    {442, 3, "Patrol Read iteration finished."},
    {443, 3, "Controller entered 'Write Through' cache mode."},
    {444, 3, "Controller entered 'Write Back' cache mode."},
    {445, 3, "Update device state request sent from the peer controller."},
    {446, 3, "Data in Cache flushed during power up."},
    {447, 3, "Data in Cache not flushed during power up."},
    {512, 0, "System started."},
    {513, 0, "Size table full."},
    {514, 0, "User logged in."},
    {515, 0, "User logged out."},
    {516, 0, "Server alive."},
    {517, 0, "Lost connection to server, or server is down."},
    {518, 11, "Automatic reboot count has changed."},
    {519, 3, "Battery test has started"},
    {520, 3, "Battery test complete"},
    {521, 3, "Battery test canceled"},
    {522, 3, "Battery test failed - battery bad"},
    {640, 7, "Channel Failed."},
    {641, 7, "Channel Online."},
    {642, 7, "Back end SCSI bus dead."},
    {643, 7, "Back end SCSI bus alive."},
    {644, 7, "Back end fibre dead."},
    {645, 7, "Back end fibre alive."},
    {700, 3, "Event log empty."},
    {701, 3, "Event log entries lost."},
    {702, 1, "Request Sense"},
    {703, 7, "Set real time clock."},
    {800, 3, "New configuration received."},
    {801, 3, "Configuration cleared."},
    {802, 3, "Configuration invalid."},
    {803, 3, "Configuration on disk access error."},
    {804, 3, "Configuration on disk converted."},
    {805, 3, "Configuration on disk import failed."},
    {806, 10, "A debug dump exists on this system."},
    {807, 10, "A debug dump exists on this system."},
    {808, 3, "No valid Configuration On Disk (COD) found."},
    {809, 3, "No valid SAN map found in Configuration On Disk (COD) found."},
    {896, 16, "Internal controller hung."},
    {897, 16, "Internal controller firmware breakpoint."},
    {898, 16, "Firmware internal Exception condition."},
    {912, 16, "Internal controller i960 processor error."},
    {928, 16, "Internal controller Strong-ARM processor error."},
    {944, 15, "Internal Controller Backend Hardware Error."},
    {0, 1, "Unknown"},
};
// Adding or removing a row needs this number changed with it. The check catches a row lost or
// doubled in an edit, not a wrong code or kind.
static_assert(sizeof(kNVRAMStringTable) / sizeof(kNVRAMStringTable[0]) == 282, "282 message rows");

// Indexed directly by the sense key, so an index must be 0 to 15; ConvertNVRAMMessageToString
// checks that range before it reads the table.
const char* const kSenseKeyTexts[16] = {"No sense",       "Recovered error", "Not ready",      "Medium error",
                                        "Hardware error", "Illegal request", "Unit attention", "Data protect",
                                        "Blank check",    "Unique",          "Copy aborted",   "Aborted command",
                                        "Equal",          "Vol overflow",    "Miscompare",     "Reserved"};

// asc and ascq are matched together: 0x04/0x03 and 0x04/0x04 are different texts. A pair without a
// row gets no sense text at all, not the text of its asc with ascq 0.
struct VormAscRow {
  int asc, ascq;
  const char* text;
};

// Additional sense codes of the SCSI primary commands (the common rows).
const VormAscRow kAdditionalSenseCodes[] = {
    {0x00, 0x00, "No additional sense information"},
    {0x00, 0x06, "I/O process terminated"},
    {0x01, 0x00, "No index/sector signal"},
    {0x02, 0x00, "No seek complete"},
    {0x03, 0x00, "Peripheral device write fault"},
    {0x04, 0x00, "Logical unit not ready, cause not reportable"},
    {0x04, 0x01, "Logical unit is in process of becoming ready"},
    {0x04, 0x02, "Logical unit not ready, initializing command required"},
    {0x04, 0x03, "Logical unit not ready, manual intervention required"},
    {0x04, 0x04, "Logical unit not ready, format in progress"},
    {0x05, 0x00, "Logical unit does not respond to selection"},
    {0x06, 0x00, "No reference position found"},
    {0x07, 0x00, "Multiple peripheral devices selected"},
    {0x08, 0x00, "Logical unit communication failure"},
    {0x08, 0x01, "Logical unit communication time-out"},
    {0x08, 0x02, "Logical unit communication parity error"},
    {0x09, 0x00, "Track following error"},
    {0x0A, 0x00, "Error log overflow"},
    {0x0C, 0x00, "Write error"},
    {0x0C, 0x01, "Write error - recovered with auto reallocation"},
    {0x0C, 0x02, "Write error - auto reallocation failed"},
    {0x10, 0x00, "ID CRC or ECC error"},
    {0x11, 0x00, "Unrecovered read error"},
    {0x11, 0x01, "Read retries exhausted"},
    {0x11, 0x02, "Error too long to correct"},
    {0x11, 0x04, "Unrecovered read error - auto reallocate failed"},
    {0x12, 0x00, "Address mark not found for ID field"},
    {0x13, 0x00, "Address mark not found for data field"},
    {0x14, 0x00, "Recorded entity not found"},
    {0x14, 0x01, "Record not found"},
    {0x15, 0x00, "Random positioning error"},
    {0x15, 0x01, "Mechanical positioning error"},
    {0x16, 0x00, "Data synchronization mark error"},
    {0x17, 0x00, "Recovered data with no error correction applied"},
    {0x17, 0x01, "Recovered data with retries"},
    {0x18, 0x00, "Recovered data with error correction applied"},
    {0x18, 0x02, "Recovered data - data auto-reallocated"},
    {0x19, 0x00, "Defect list error"},
    {0x1A, 0x00, "Parameter list length error"},
    {0x1B, 0x00, "Synchronous data transfer error"},
    {0x1C, 0x00, "Defect list not found"},
    {0x1D, 0x00, "Miscompare during verify operation"},
    {0x1E, 0x00, "Recovered ID with ECC correction"},
    {0x20, 0x00, "Invalid command operation code"},
    {0x21, 0x00, "Logical block address out of range"},
    {0x22, 0x00, "Illegal function"},
    {0x24, 0x00, "Invalid field in CDB"},
    {0x25, 0x00, "Logical unit not supported"},
    {0x26, 0x00, "Invalid field in parameter list"},
    {0x27, 0x00, "Write protected"},
    {0x28, 0x00, "Not ready to ready change, medium may have changed"},
    {0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x2A, 0x00, "Parameters changed"},
    {0x2A, 0x01, "Mode parameters changed"},
    {0x2F, 0x00, "Commands cleared by another initiator"},
    {0x30, 0x00, "Incompatible medium installed"},
    {0x31, 0x00, "Medium format corrupted"},
    {0x32, 0x00, "No defect spare location available"},
    {0x37, 0x00, "Rounded parameter"},
    {0x39, 0x00, "Saving parameters not supported"},
    {0x3A, 0x00, "Medium not present"},
    {0x3D, 0x00, "Invalid bits in identify message"},
    {0x3E, 0x00, "Logical unit has not self-configured yet"},
    {0x3F, 0x00, "Target operating conditions have changed"},
    {0x3F, 0x01, "Microcode has been changed"},
    {0x40, 0x00, "RAM failure"},
    {0x41, 0x00, "Data path failure"},
    {0x42, 0x00, "Power-on or self-test failure"},
    {0x43, 0x00, "Message error"},
    {0x44, 0x00, "Internal target failure"},
    {0x45, 0x00, "Select or reselect failure"},
    {0x46, 0x00, "Unsuccessful soft reset"},
    {0x47, 0x00, "SCSI parity error"},
    {0x48, 0x00, "Initiator detected error message received"},
    {0x49, 0x00, "Invalid message error"},
    {0x4A, 0x00, "Command phase error"},
    {0x4B, 0x00, "Data phase error"},
    {0x4C, 0x00, "Logical unit failed self-configuration"},
    {0x4E, 0x00, "Overlapped commands attempted"},
    {0x53, 0x00, "Media load or eject failed"},
    {0x5C, 0x00, "RPL status change"},
    {0x5D, 0x00, "Failure prediction threshold exceeded"},
    {0x5D, 0xFF, "Failure prediction threshold exceeded (false)"},
    {0x65, 0x00, "Voltage fault"},
};

// Searches from the front, and the pointer refers to the constant table, so callers may keep it
// and must not free it. ConvertNVRAMAddressToString and ConvertNVRAMMessageToString each have
// their own fallback for the null result.
const VormNVRAMRow* VormNVRAMFind(uint32_t code) {
  for (const VormNVRAMRow& r : kNVRAMStringTable)
    if (r.code == code) return &r;
  // Code 91, for example, lies in a gap of the table and ends here.
  return nullptr;
}

// Writes at most 126 characters and the terminating zero, so text must have room for 127 bytes. A
// longer string is cut without notice; an empty one gives just the zero.
void VormBoundedCopy(char* text, const std::string& s) {
  const size_t n = std::min<size_t>(s.size(), 126);
  memcpy(text, s.data(), n);
  text[n] = '\0';
}

// One raw 200/153 read of the log: word 3 = kind, words 4-7 the bytes of a
// sequence number, most significant first.
int VormLogRead(VormLibInterface& api, unsigned adapter, uint32_t kind, uint32_t seq, void* data, uint32_t length) {
  // The block is cleared first so that the fields not set below go out as zero and not as leftover
  // stack bytes.
  VormRawCommand raw;
  memset(&raw, 0, sizeof(raw));
  raw.command = 200;
  raw.subCommand = 153;
  raw.params[0] = kind;
  // Sequence number 0x01020304 becomes the four words 1, 2, 3, 4. GetNVRAMLog uses kind 1 with
  // sequence 0 for the four state words of the log, and kind 2 with a sequence number for one
  // entry.
  raw.params[1] = (seq >> 24) & 0xFF;
  raw.params[2] = (seq >> 16) & 0xFF;
  raw.params[3] = (seq >> 8) & 0xFF;
  raw.params[4] = seq & 0xFF;
  // The length must not exceed what data can hold; the callers pass the sizeof of the object they
  // hand in. The result of Raw goes back unchanged, and 0 is what GetNVRAMLog takes as success.
  raw.dataLength = length;
  raw.direction = 1;
  raw.data = data;
  return api.Raw(static_cast<int>(adapter), raw);
}

// Unescapes the five entities of an attribute value.
std::string VormXmlUnescape(const std::string& s) {
  // Works in one pass and does not look again at what it has written, so "&amp;lt;" becomes "&lt;"
  // and not "<". That makes it the exact reverse of VormXmlQuote.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto& e : kEntities)
      if (s.compare(i, strlen(e.first), e.first) == 0) {
        out += e.second;
        // The loop's own ++i adds the last step: for "&lt;" at position 5, i becomes 8 here and 9
        // on the next turn, the first character after the entity.
        i += strlen(e.first) - 1;
        done = true;
        break;
      }
    // An ampersand that starts none of the five entities is kept as it is, so a stray one in the
    // file does not make the value unreadable. An entity cut off by the end of the string lands
    // here too, since compare stops at the end.
    if (!done) out += s[i];
  }
  return out;
}

// Replaces character by character, so the ampersands it adds are not escaped a second time. The
// double quote must be replaced because the parser ends a value at the next one. An apostrophe can
// stay, since VormNVRAMText puts values in double quotes.
std::string VormXmlQuote(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Moves i to the next character that is not white space, or to s.size() at the end of the text.
// The parser relies on i not passing s.size(), because std::string::compare throws for a start
// beyond the end.
void VormSkipSpace(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
}

}  // namespace

// Reads just the small form that VormNVRAMText writes: an optional declaration, one NVRAM element,
// and Entry elements that have attributes and no content. Comments, text between entries or other
// elements give false. Entries are appended to doc as they are completed, so after false doc may
// hold those that came before the bad place, and the caller has to drop them.
bool VormParseNVRAM(const std::string& s, VormNVRAMDoc& doc) {
  size_t i = 0;
  VormSkipSpace(s, i);
  if (s.compare(i, 5, "<?xml") == 0) {
    size_t end = s.find("?>", i);
    if (end == std::string::npos) return false;
    i = end + 2;
    VormSkipSpace(s, i);
  }
  if (s.compare(i, 6, "<NVRAM") != 0) return false;
  i += 6;
  VormSkipSpace(s, i);
  // An empty log may be written as <NVRAM/>. As with the closing tag further down, nothing but
  // white space may follow it.
  if (s.compare(i, 2, "/>") == 0) {
    i += 2;
    VormSkipSpace(s, i);
    return i == s.size();
  }
  // The root element takes no attributes, and this test also turns away longer names: for
  // "<NVRAMX>" the character here is X.
  if (i >= s.size() || s[i] != '>') return false;
  ++i;
  for (;;) {
    VormSkipSpace(s, i);
    if (s.compare(i, 8, "</NVRAM>") == 0) {
      i += 8;
      VormSkipSpace(s, i);
      return i == s.size();
    }
    if (s.compare(i, 6, "<Entry") != 0) return false;
    i += 6;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (;;) {
      VormSkipSpace(s, i);
      // This is the one way an Entry can end. The form <Entry ...></Entry> is refused, because the
      // text from ">" up to the next "=" is then taken for a name and fails the test on its
      // characters.
      if (s.compare(i, 2, "/>") == 0) {
        i += 2;
        break;
      }
      size_t eq = s.find('=', i);
      // No "=" left in the text, or one with no name before it, is an error. It also stops the
      // loop on text that breaks off inside an Entry.
      if (eq == std::string::npos || eq == i) return false;
      std::string name = s.substr(i, eq - i);
      // The search for "=" knows nothing of tags and may run past the end of this Entry into the
      // next one. The characters refused here show that it did. They also refuse a space between
      // the name and the "=".
      if (name.find_first_of(" <>/\"") != std::string::npos) return false;
      i = eq + 1;
      if (i >= s.size() || s[i] != '"') return false;
      // The value runs to the next double quote whatever stands between, so "<" or "/>" inside it
      // does no harm. Entities are replaced after the value has been cut out, so a quote written
      // as &quot; does not end it early.
      size_t close = s.find('"', i + 1);
      if (close == std::string::npos) return false;
      attrs.emplace_back(name, VormXmlUnescape(s.substr(i + 1, close - i - 1)));
      i = close + 1;
    }
    doc.entries.push_back(std::move(attrs));
  }
}

// Writes one line per entry with the attributes in their stored order, such as <Entry Adapter="0"
// Seq="12"/>. Values are escaped, names are not: a name must already be free of the characters
// VormParseNVRAM refuses, or the file cannot be read back.
std::string VormNVRAMText(const VormNVRAMDoc& doc) {
  std::string out = "<?xml version=\"1.0\"?>\n<NVRAM>\n";
  for (const auto& e : doc.entries) {
    out += "  <Entry";
    for (const auto& a : e) out += " " + a.first + "=\"" + VormXmlQuote(a.second) + "\"";
    out += "/>\n";
  }
  out += "</NVRAM>\n";
  return out;
}

namespace {

// Returns the first attribute of that name. A missing attribute and an empty one look alike to the
// caller, and strtoul turns both into 0.
std::string VormAttr(const std::vector<std::pair<std::string, std::string>>& e, const char* name) {
  for (const auto& a : e)
    if (a.first == name) return a.second;
  return std::string();
}

// False with errno set when the file cannot be read (ENOENT: there is none).
bool VormReadFile(const std::string& path, std::string& text) {
  // The contents are appended to text, so the caller passes an empty string. After a failed read,
  // text can hold the part read so far and must not be used.
  int fd = hwio::open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = hwio::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      // A signal that interrupts the read is no error; the same read is tried again and nothing is
      // lost, since no bytes were delivered.
      if (errno == EINTR) continue;
      // Closing may change errno, and WriteNVRAMLogFile decides by errno whether the file is
      // missing or merely unreadable. The value from the failed read is therefore kept across the
      // close.
      const int err = errno;
      hwio::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  hwio::close(fd);
  return true;
}

// Until the rename succeeds the old file stays untouched, so a full disk costs the new entries and
// not the log. False means that the log under path was not replaced.
bool VormWriteFile(const std::string& path, const std::string& text) {
  // The temporary name lies in the same directory, since rename works within one file system. A
  // leftover from an interrupted run is emptied by O_TRUNC and used again.
  const std::string temp = path + ".tmp";
  int fd = hwio::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = hwio::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      hwio::close(fd);
      hwio::unlink(temp.c_str());
      return false;
    }
    // A write may take fewer bytes than asked for. With 10000 bytes to write and 4096 taken, the
    // next turn starts at offset 4096 and asks for 5904.
    done += static_cast<size_t>(n);
  }
  hwio::close(fd);
  // The mode given to open is reduced by the process's umask and has no effect on a temporary file
  // that already exists. Setting it here gives the log the same mode in both cases, before it
  // appears under its real name.
  hwio::chmod(temp.c_str(), 0640);
  if (hwio::rename(temp.c_str(), path.c_str()) != 0) {
    hwio::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Has two ways to fill data. Whole: one library command, with lastSequence left alone.
// Incremental: one raw read per entry, newest first, down to the entry the caller already has.
// lastSequence is not moved forward here; it is set to -1 when the log is empty or has to be read
// in full, and the caller takes its new position from the entries themselves.
int IQUORAPI_IMPL::GetNVRAMLog(unsigned adapter, VormLogData& data, int& lastSequence, bool incremental) {
  if (!incremental) {
    const int s = m_API.Command(VORM_NVRAM_LOG_DATA, static_cast<int>(adapter), 0, 0, sizeof(VormLogData), &data);
    // The whole log is the library's; a refusal leaves nothing to read.
    if (s != 0) {
      memset(&data, 0, sizeof(data));
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    // The count comes from outside, and users of data index the slots with it. Cutting it to the
    // slot count keeps them inside the array.
    data.count = std::min<uint32_t>(data.count, VORM_LOG_SLOTS);
    return 0;
  }
  memset(&data, 0, sizeof(data));
  uint32_t info[4] = {0, 0, 0, 0};
  // The answer is four words: capacity, the number of entries written, one word not used here, and
  // the newest sequence number.
  if (VormLogRead(m_API, adapter, 1, 0, info, sizeof(info)) != 0) return QUORPLUGIN::PE_COMMAND_ERROR;
  const uint32_t capacity = info[0], written = info[1], newest = info[3];
  // An empty log is success with count 0. Setting -1 makes the caller forget its old number, so
  // that a log which fills again is read in full.
  if (written == 0) {
    lastSequence = -1;
    return 0;
  }
  // Nothing new since the last poll, so one raw read was enough. Both sides are widened to 64 bits
  // because -1 compared as 32 bits would equal the sequence number 4294967295.
  if (static_cast<int64_t>(lastSequence) == static_cast<int64_t>(newest)) return 0;
  bool full = false;
  // A newest number below the last one seen means that the numbering has begun again: with 500
  // remembered and 12 as the newest, a comparison against 500 would drop the whole new log. With
  // full set, the loop keeps entries whatever their number.
  if (static_cast<int64_t>(newest) < lastSequence || lastSequence == -1) {
    lastSequence = -1;
    full = true;
  }
  // The buffer has 64 slots: a larger capacity keeps the newest 64, and the
  // entries fill the slots from the top as the file writer reads them.
  const uint32_t kept = std::min<uint32_t>(capacity, VORM_LOG_SLOTS);
  // Entries are numbered from 0. With capacity 256 and 100 written, kept is 64 and first is 36, so
  // entries 99 down to 36 may be read; with 20 written, first is 0. The comparison comes before
  // the subtraction because an unsigned result below zero would wrap to a huge number.
  const uint32_t first = kept < written ? written - kept : 0;
  int slot = VORM_LOG_SLOTS - 1;
  // The test precedes the decrement, so n cannot wrap below 0 when first is 0. With 100 written
  // and 96 as the last number, entries 99, 98 and 97 go to slots 63, 62 and 61, entry 96 ends the
  // loop, and count is 3.
  for (uint32_t n = written; first < n && slot >= 0;) {
    --n;
    VormLogEntry& e = data.entries[slot];
    memset(&e, 0, sizeof(e));
    // One failed read fails the call, though data may already hold newer entries. The writer
    // discards them all: taking them would move its position past the older ones still unread.
    if (VormLogRead(m_API, adapter, 2, n, &e, sizeof(e)) != 0) return QUORPLUGIN::PE_COMMAND_ERROR;
    const uint32_t seq = vormlib::U32(e.bytes, 0);
    // A number other than the one asked for is traced and the entry still used. From here on the
    // number inside the entry counts, both for the test below and for the writer.
    if (seq != n) {
      NTRACE(16, "GetNVRAMLog: unexpected seq-no: idx = %d seqno = %d", static_cast<int>(n), static_cast<int>(seq));
    }
    if (!full && static_cast<int64_t>(lastSequence) >= static_cast<int64_t>(seq)) {
      // This entry is already known. Its slot is cleared and not counted, so the slots below the
      // counted ones stay zero.
      memset(&e, 0, sizeof(e));
      break;
    }
    ++data.count;
    --slot;
  }
  return 0;
}

// Builds texts such as "ctl 0, chn 1, tgt 5" for code 12 on controller 0. A negative controller
// leaves out the first part, giving "chn 1, tgt 5". A controller-level code with a negative
// controller gives an empty text. text needs the room VormBoundedCopy asks for.
int IQUORAPI_IMPL::ConvertNVRAMAddressToString(const VormLogEntry& entry, int controller, char* text) {
  const VormNVRAMRow* row = VormNVRAMFind(vormlib::U32(entry.bytes, 8));
  // A code without a row is treated like a controller message: what its channel, target and drive
  // bytes mean is not known, so they are not printed.
  const int kind = row != nullptr ? row->kind : 3;
  std::string s;
  char part[64];
  if (controller >= 0) {
    snprintf(part, sizeof(part), "ctl %d", controller);
    s = part;
  }
  const char* lead = s.empty() ? "" : ", ";
  // The bytes are read as signed, so 0xFF appears as -1 and not as 255. WriteNVRAMLogFile reads
  // the same bytes in the same way for its events.
  const int channel = static_cast<int8_t>(entry.bytes[13]), target = static_cast<int8_t>(entry.bytes[14]),
            ld = static_cast<int8_t>(entry.bytes[15]);
  switch (kind) {
    case 1:
    case 17:
      snprintf(part, sizeof(part), "%schn %d, tgt %d", lead, channel, target);
      s += part;
      break;
    case 2:
      snprintf(part, sizeof(part), "%slogdrv %d", lead, ld);
      s += part;
      break;
    case 7:
      snprintf(part, sizeof(part), "%schn %d", lead, channel);
      s += part;
      break;
    default: break;
  }
  VormBoundedCopy(text, s);
  return 0;
}

// Gives the row's text, and for code 28 adds the decoded sense data. A code without a row gives
// its number in digits, so 91 becomes "91" and the result is not empty.
int IQUORAPI_IMPL::ConvertNVRAMMessageToString(const VormLogEntry& entry, char* text) {
  const uint32_t code = vormlib::U32(entry.bytes, 8);
  const VormNVRAMRow* row = VormNVRAMFind(code);
  std::string s = row != nullptr ? row->text : "";
  bool appended = false;
  if (code == 28) {
    // The sense data fits the SCSI fixed format starting at byte 24: key in its byte 2 (here 26),
    // asc and ascq in its bytes 12 and 13 (here 36 and 37). Key 3 with 0x11/0x00 gives "Request
    // Sense Data available. (Medium error: Unrecovered read error)". The range test protects the
    // index into the key texts; outside it the plain text remains.
    const int key = static_cast<int8_t>(entry.bytes[26]);
    if (key >= 0 && key <= 15) {
      for (const VormAscRow& a : kAdditionalSenseCodes)
        if (a.asc == entry.bytes[36] && a.ascq == entry.bytes[37]) {
          s += std::string(" (") + kSenseKeyTexts[key] + ": " + a.text + ")";
          appended = true;
          break;
        }
    }
  }
  if (!appended && s.empty()) s = std::to_string(code);
  VormBoundedCopy(text, s);
  return 0;
}

// One poll step for one adapter: load the file, fetch the entries newer than position, append
// them, turn some of them into events or saved disks, and replace the file. position is the last
// sequence number taken; 0 makes the file supply it, and -1 asks for the whole log. Events are
// appended to what the caller already has in the list.
void IQUORAPI_IMPL::WriteNVRAMLogFile(unsigned adapter, int& position, std::vector<CSaveDsk>& saveDsks,
                                      std::vector<QUORPLUGIN::CEventInfo>& events) {
  // Held from the read to the rename. The file holds the entries of several adapters and is
  // written back whole, so two calls running at once would each drop what the other added. The
  // shared buffer m_NVRAMLogBuffer is used under the same lock.
  std::lock_guard<std::mutex> fileLock(m_NVRAMFileMutex);
  const std::string& path = m_NVRAMLogFile;
  // Allocated at the first call and kept for later polls. If that fails, position is unchanged and
  // the next call tries again.
  if (!m_NVRAMLogBuffer) m_NVRAMLogBuffer.reset(new (std::nothrow) VormLogData);
  if (!m_NVRAMLogBuffer) return;
  VormLogData* const log = m_NVRAMLogBuffer.get();
  VormNVRAMDoc doc;
  std::string text;
  // errno is read right after this line, so no call may be put between them. With an empty path
  // nothing is read and errno is not looked at.
  const bool present = !path.empty() && VormReadFile(path, text);
  if (!present && !path.empty() && errno != ENOENT) {
    // A log that is there but cannot be read now is left whole: writing
    // would replace it with only the new entries. Nothing is taken, so the
    // entries come again at the next poll.
    NTRACE(16, "WriteNVRAMLogFile: reading %s failed, error code = %d", path.c_str(), errno);
    return;
  }
  // False both for a missing file and for one that does not parse; present tells the two apart
  // below.
  const bool loaded = present && VormParseNVRAM(text, doc);
  NTRACE(16, "after xml load %s", path.c_str());
  if (present && !loaded) {
    // A file this writer cannot read is not its own: keep it aside.
    const std::string aside = path + ".bad";
    // The rename frees the path for a new log and replaces an earlier .bad file. The entries are
    // cleared because the parser may have added some before it failed, and they would otherwise be
    // mixed into the new file.
    hwio::rename(path.c_str(), aside.c_str());
    doc.entries.clear();
  }
  // Takes the last matching entry and not the highest number. Entries are appended in order, so
  // after a controller's numbering has begun again the last one is still the most recent. Returns
  // -1 when the file has no entry for this adapter.
  auto newestInFile = [&]() {
    int last = -1;
    for (const auto& e : doc.entries)
      if (VormAttr(e, "Adapter") == std::to_string(adapter))
        last = static_cast<int>(strtoul(VormAttr(e, "Seq").c_str(), nullptr, 10));
    return last;
  };
  const bool atStart = position == 0;
  // After a restart of the program the file is the memory: if its last entry for this adapter is
  // 120, reading goes on at 121. Without one, position becomes -1 and the whole log is taken.
  if (atStart) position = newestInFile();
  // GetNVRAMLog may set its argument to -1, so it works on a copy. When it fails or finds nothing
  // new, the function returns with position as it was before the call, and the next poll asks
  // again from the same place.
  int p = position;
  if (GetNVRAMLog(adapter, *log, p, true) != 0 || log->count == 0) return;
  // Must be noted before p is replaced by the file's number below, since the -1 is the sign that
  // the whole log was delivered.
  const bool fromStart = p == -1;
  if (!atStart) {
    // The file's last number for this adapter goes before the caller's, so an entry that is
    // already in the file is not appended twice.
    const int inFile = newestInFile();
    if (inFile != -1) p = inFile;
    position = p;
  }
  if (fromStart) position = 0;
  const uint32_t count = std::min<uint32_t>(log->count, VORM_LOG_SLOTS);
  // Taken once, so the events of one poll share one time. It is the time of the poll, not the time
  // stored in the log entry.
  const uint64_t now = TLXX::CSystemTime_Lx::Now();
  // Marks where this call's events begin. The caller's earlier events lie before it and must
  // survive the erase at the end.
  const size_t firstEvent = events.size();
  size_t afterStart = SIZE_MAX;
  int newest = p;
  bool taken = false;
  // The fetched entries fill the top slots, so three of them lie in slots 61 to 63. Going upwards
  // handles them oldest first, which the order in the file, the final value of newest and the
  // handling of code 512 depend on. The limit on count keeps this subtraction from wrapping.
  for (uint32_t slot = VORM_LOG_SLOTS - count; slot < VORM_LOG_SLOTS; ++slot) {
    const VormLogEntry& e = log->entries[slot];
    const uint32_t seq = vormlib::U32(e.bytes, 0);
    // With a full read the test is skipped, because the numbers of a log that began again may be
    // lower than position.
    if (!fromStart && static_cast<int32_t>(seq) <= position) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    attrs.emplace_back("Adapter", std::to_string(adapter));
    // The entry's other attributes, as the advanced operation writes them.
    VormNVRAMDoc one;
    // The attributes come as text, so they are wrapped in a small document and read by the same
    // parser as the file. That gives the unescaped pairs doc needs; VormNVRAMText escapes them
    // again on writing. If the text does not parse, the entry is stored with its Adapter attribute
    // alone.
    VormParseNVRAM("<NVRAM><Entry" + NVRAMEntryAttributes(e, true) + "/></NVRAM>", one);
    if (!one.entries.empty()) attrs.insert(attrs.end(), one.entries[0].begin(), one.entries[0].end());
    doc.entries.push_back(attrs);
    newest = static_cast<int>(seq);
    taken = true;
    const uint32_t code = vormlib::U32(e.bytes, 8);
    const int channel = static_cast<int8_t>(e.bytes[13]), target = static_cast<int8_t>(e.bytes[14]),
              lun = static_cast<int8_t>(e.bytes[15]);
    QUORPLUGIN::CEventInfo ev;
    ev.AdapterID = static_cast<int32_t>(adapter);
    ev.Time = now;
    switch (code) {
      // The event carries the SenseData attribute prepared for the file, cut to the size of
      // ev.Text. An entry without that attribute gives an empty text.
      case 28: {
        ev.EventID = 10002;
        ev.Severity = 1;
        ev.SourceCode = 5;
        ev.ChannelID = channel;
        ev.DeviceID = target;
        ev.LUN = 0;
        ev.LocationForm = 0;
        snprintf(ev.Text, sizeof(ev.Text), "%s", VormAttr(attrs, "SenseData").c_str());
        events.push_back(ev);
        break;
      }
      // A disk that failed because the device is missing is remembered in saveDsks and raises no
      // event here. The list is shared, so it is changed under m_SaveLock, which is taken while
      // the file mutex is held; code that needs both must take them in that order.
      case 36: {
        TLX::Threading::CSyncGuard save;
        m_SaveLock.WriteLock(save, -1);
        CSaveDsk d;
        d.m_Channel = channel;
        d.m_Target = target;
        d.m_Lun = lun;
        bool known = false;
        // The same disk can be reported again by a later entry. Comparing channel, target and lun
        // keeps one record for each address.
        for (const CSaveDsk& x : saveDsks)
          if (x.m_Channel == d.m_Channel && x.m_Target == d.m_Target && x.m_Lun == d.m_Lun) known = true;
        if (!known) saveDsks.push_back(d);
        break;
      }
      // A disk made online again may bring logical drives back with it, so the controller is asked
      // for a list of them. Each drive number before the 255 that ends the list gets its own
      // event: 0, 2, 255 gives two, for drives 0 and 2. If the request fails, just the disk's
      // event remains.
      case 60: {
        ev.EventID = 10330;
        ev.Severity = 3;
        ev.ChannelID = channel;
        ev.DeviceID = target;
        ev.LUN = 0;
        ev.LocationForm = 0;
        events.push_back(ev);
        uint8_t list[40];
        memset(list, 0, sizeof(list));
        if (RawPage(static_cast<int>(adapter), 164, 65, 2, list, sizeof(list), 1) == 0) {
          // The size test comes first, so a list that fills all 40 bytes without a 255 does not
          // lead to a read past the array.
          for (size_t i = 0; i < sizeof(list) && list[i] != 255; ++i) {
            QUORPLUGIN::CEventInfo ld;
            ld.EventID = 10607;
            ld.Severity = 3;
            ld.SourceCode = 1;
            ld.AdapterID = static_cast<int32_t>(adapter);
            ld.LogicalDriveID = list[i];
            ld.LocationForm = 0;
            ld.Time = now;
            events.push_back(ld);
          }
        }
        break;
      }
      // The fault concerns the whole channel, so the event names no device. The four cache mode
      // and cache flush codes that follow name neither channel nor device; their events belong to
      // the adapter.
      case 90:
        ev.EventID = 10204;
        ev.Severity = 3;
        ev.ChannelID = channel;
        events.push_back(ev);
        break;
      case 443:
        ev.EventID = 10115;
        ev.Severity = 1;
        events.push_back(ev);
        break;
      case 444:
        ev.EventID = 10116;
        ev.Severity = 1;
        events.push_back(ev);
        break;
      case 446:
        ev.EventID = 10062;
        ev.Severity = 1;
        events.push_back(ev);
        break;
      case 447:
        ev.EventID = 10063;
        ev.Severity = 3;
        events.push_back(ev);
        break;
      // A system start makes earlier reports outdated: the saved disks are dropped and the present
      // end of events is remembered. With several starts in one batch the last one counts, because
      // each overwrites afterStart. If events held 2 on entry and 3 were added before the start,
      // afterStart is 5 and the events at 2 to 4 are erased after the loop. The log entries
      // themselves still go to the file.
      case 512: {
        TLX::Threading::CSyncGuard save;
        m_SaveLock.WriteLock(save, -1);
        saveDsks.clear();
        afterStart = events.size();
        break;
      }
      default: break;
    }
  }
  // Events from before the controller's last start are not news.
  if (afterStart != SIZE_MAX)
    events.erase(events.begin() + static_cast<long>(firstEvent), events.begin() + static_cast<long>(afterStart));
  // The number of the last entry taken, or the starting value p when the loop skipped them all.
  position = newest;
  // Without a new entry the file would come out with the same entries, so it is not written again.
  if (!taken) return;
  // doc holds the entries loaded from the file, including those of other adapters, followed by the
  // new ones. A failed write is traced and not reported to the caller, who still gets the events
  // and saved disks collected above.
  if (!VormWriteFile(path, VormNVRAMText(doc))) {
    NTRACE(16, "WriteNVRAMLogFile: cannot write %s, error code = %d", path.c_str(), errno);
  }
}

}  // namespace NAMESPACE_DWYVormLib
