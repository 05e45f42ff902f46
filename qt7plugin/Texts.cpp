// Definitions of the exported texts.
#include "texts.h"

namespace NAMESPACE_piYQT7 {

// Holds English message templates and display labels as namespace-level pointers to string
// literals. Many are printf-style formats, so each conversion fixes the type and position of an
// argument its caller must pass, and rewording one may mean changing those calls too. The pointers
// are set by constant initialization, so they can be read even from constructors of other static
// objects. The characters are read-only, but the pointers themselves are not const, which gives
// them external linkage and also lets them be reassigned.
const char* IDS_E_DISK_OFFLINE = "Disk %s marked offline";
const char* IDS_E_DISK_PLUGIN = "Disk %s has been attached";
const char* IDS_E_DISK_MEDIA_ERROR = "A media error occurred on disk %s";
const char* IDS_E_DISK_SMART_FAIL = "S.M.A.R.T error reported on disk %s";
const char* IDS_E_DISK_ACCESS_RETRY = "Retry access at disk %s";
const char* IDS_E_DISK_ECC_ERROR = "Disk %s ECC error";
const char* IDS_E_DISK_TIMEOUT = "Disk %s time out";
// Takes two strings, an unsigned long for the LBA and two unsigned ints, in that order. The # flag
// adds 0x only to nonzero values: 0x51 prints as "0x51", but 0 prints as plain "0".
const char* IDS_E_ARRAY_MEDIA_ERROR = "Disk %s in array %s has read/write error (LBA=%#lx, Command=%#x, Status=%#x)";
const char* IDS_E_ARRAY_OFFLINE = "Array %s offline";
const char* IDS_E_ARRAY_CRITICAL = "Array %s critical";
const char* IDS_E_ARRAY_CREATE = "Array %s has been created";
const char* IDS_E_ARRAY_DELETE = "Array %s has been deleted";
// The disk comes before the array here. Both are %s, so swapped arguments would compile and give a
// wrong message.
const char* IDS_E_REBUILD_START = "Rebuilding started on disk %s of array %s";
const char* IDS_E_AUTOREBUILD_START = "Automatic rebuilding started on disk %s of array %s";
// The array comes first, then an int. "percent" is spelled out, so no %% escape is needed.
const char* IDS_E_REBUILD_ABORT = "Rebuilding aborted on array %s at %d percent completed";
const char* IDS_E_REBUILD_PAUSE = "Rebuilding paused on array %s at %d percent completed";
const char* IDS_E_REBUILD_RESUME = "Rebuilding resumed on array %s at %d percent completed";
const char* IDS_E_REBUILD_COMPLETE = "Rebuilding successfully completed for disk %s in array %s";
const char* IDS_E_REBUILD_FAIL = "Rebuilding failed on array %s at %d percent completed";
const char* IDS_E_SYNC_START = "Synchronization started on array %s";
const char* IDS_E_SYNC_ABORT = "Synchronization aborted on array %s at %d percent completed";
const char* IDS_E_SYNC_PAUSE = "Synchronization paused on array %s at %d percent completed";
const char* IDS_E_SYNC_RESUME = "Synchronization resumed on array %s at %d percent completed";
const char* IDS_E_SYNC_COMPLETE = "Synchronization successfully completed on array %s";
const char* IDS_E_SYNC_FAIL = "Synchronization failed on array %s at %d percent completed";
const char* IDS_E_SYNC_COMPERROR = "Synchronization comparison error on array %s at LBA=%#lx";
// Needs three ints, with the same temperature passed in both units because the format converts
// nothing: 60 C needs 140 as the last argument.
const char* IDS_E_SWAP_OVER_TEMP = "Temperature is too high for enclosure #%d. The temperature is %d C (%d F)";
const char* IDS_E_SWAP_FAN_STOP = "Fan stopped for enclosure #%d";
// %.3f takes a double and rounds, so 5.2504 prints as "5.250V" and looks in range. The limits are
// fixed text, 5 V plus or minus 5%, and do not follow a threshold changed elsewhere.
const char* IDS_E_SWAP_5V_OUTOFRANGE =
    "Voltage(5V) over/under threshold for enclosure #%d. The voltage is %.3fV out of safe range(4.75V - 5.25V)";
// The printed limits are 12 V plus or minus 8%: 12 x 0.92 = 11.04 and 12 x 1.08 = 12.96.
const char* IDS_E_SWAP_12V_OUTOFRANGE =
    "Voltage(12V) over/under threshold for enclosure #%d. The voltage is %.3fV out of safe range(11.04V - 12.96V)";
// The printed range is centred on 3.30 V, not on 3 V: 3.30 - 0.25 = 3.05 and 3.30 + 0.25 = 3.55.
const char* IDS_E_SWAP_3V_OUTOFRANGE =
    "Voltage(3V) over/under threshold for enclosure #%d. The voltage is %.3fV out of safe range(3.05V - 3.55V)";
const char* IDS_E_SWAP_POWERUP = "Enclosure #%d power on";
const char* IDS_E_SWAP_POWERDOWN = "Enclosure #%d power off";
const char* IDS_E_UNKNOWN = "Unknown Error, Code = %#x";
const char* IDS_CONTROLERNAME = "Harnwick %i";
const char* IDS_ERR_DRVNOTFOUND = "Harnwick controller or driver not found.";
// Takes two ints without zero padding, so 2 and 5 print as "2.5", not "2.05". The trailing space
// is part of the text.
const char* IDS_ERR_VERSION = "This version of HwCheck utility require driver version %i.%i ";
const char* IDS_ERR_NOERR = "No Error";
// From here on the texts take no arguments, except IDS_E_RESERVESECTOR and IDS_E_SWAP_BADSWAP.
const char* IDS_STATUS = "Status";
const char* IDS_FUNCTIONAL = "Functional";
const char* IDS_CRITICAL = "Critical";
const char* IDS_OFFLINE = "Offline";
const char* IDS_AMNF = "Array member not found!";
const char* IDS_NRBLD = "Needs Rebuilding";
const char* IDS_RBLDG = "Rebuilding";
const char* IDS_SIZE = "Size";
const char* IDS_LOCATION = "Location";
const char* IDS_CONTROLLER = "Controller";
const char* IDS_CHANNEL = "Channel";
const char* IDS_AVAIL_DISK = "Available Disk";
const char* IDS_CYLS = "Cyls";
const char* IDS_HEADS = "Heads";
const char* IDS_SECTORS = "Sectors";
const char* IDS_UNKNOWN = "Unknown";
const char* IDS_E_RESERVESECTOR = "Reserved Sector Error : Disk %s at LBA %#lx";
// Takes an int, then a string. The adjacent literals join into one, and the space before the first
// closing quote keeps "Re-try" and "Swap" apart.
const char* IDS_E_SWAP_BADSWAP =
    "Driver unable to detect drive after swap, Channel %d, %s. Please Check the Drive Carrier and/or Drive and Re-try "
    "Swap";
const char* IDS_ARRAY = "Array";
const char* IDS_MAPPING = "Mapping";
const char* IDS_TIMING = "Timing";
const char* IDS_DMA = "DMA";
const char* IDS_UDMA = "UDMA";
const char* IDS_MODE = "Mode";
const char* IDS_RAIDMODE = "RAID Mode";
const char* IDS_STRIPING = "STRIPING";
const char* IDS_STRIPE_MIRROR = "STRIPING + MIRRORING";
const char* IDS_BLOCK_SIZE = "Block Size";
const char* IDS_MIRRORING = "MIRRORING";
const char* IDS_PARITY = "PARITY";
const char* IDS_DISTRPARITY = "DISTRIBUTED PARITY";
const char* IDS_SPANNING = "SPANNING";
const char* IDS_UNK_RAID_TYPE = "UNKNOWN RAID TYPE";
const char* IDS_IRQ = "IRQ";
const char* IDS_BUSMASTER_BASE = "BusMaster Base";
const char* IDS_ROM_BASE_ADR = "ROM Base Addr";
const char* IDS_DRIVER_VERSION = "Driver Version";
const char* IDS_BASE_IO_ADR1 = "Base IO Addr 1";
const char* IDS_BASE_IO_ADR2 = "Base IO Addr 2";
const char* IDS_CH = "CH";
const char* IDS_ARRAY_UCASE = "ARRAY";
const char* IDS_RPM = "Rpm";
const char* IDS_WORKING = "Wroking";
const char* IDS_ERROR = "Error";
// Unlike the disk and array messages above, this and the next four texts have no place for a disk
// name, so a caller must add that itself.
const char* IDS_E_ADDR_MARK_NOT_FOUND = "Addr mark not found";
const char* IDS_E_TRACK_0_NOT_FOUND = "Track o not found";
const char* IDS_E_ABORT_COMMAND = "About command";
const char* IDS_E_ID_NOT_FOUND = "Id not found";
const char* IDS_E_CRC_ERROR = "Crc Error!";
// A device path of another operating system, kept for callers that look it up.
const char* IDS_HELPVSD = "\\\\.\\HwHelper";

}  // namespace NAMESPACE_piYQT7
