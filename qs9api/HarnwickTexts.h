// The QS9 library's message texts: each is exported as a pointer a caller
// may point elsewhere, and each use checks the current text against its
// built-in form (CheckedText), so that a text of other conversions is never
// formatted with the built-in text's arguments.
#pragma once

#include "Harnwick.h"

// The single list behind both the built-in arrays and the exported pointers, so a new text needs
// one entry here and both sides follow. The conversions in an entry are a contract with the code
// that formats it: "Array %d has bad sector on Disk %s at LBA 0x%x" has the kinds "isi", and
// GetErrorString passes an int, a string and an integer in that order. Changing kind or order here
// without changing that call would break it unnoticed, since CheckedText takes this text as the
// reference. Each line but the last must end in a backslash.
#define QS9_TEXT_VALUES(X)                                                                                   \
  X(IDS_E_UNKNOWN, "Unknown Error, Code = 0x%x")                                                             \
  X(IDS_E_ECC, "ECC Error : Disk %s at LBA 0x%x")                                                            \
  X(IDS_E_DISKSETDOWN, "Disk Set Down : %s")                                                                 \
  X(IDS_E_DISKPLUGIN, "Disk Plugged in : %s")                                                                \
  X(IDS_E_RESERVESECTOR, "Reserved Sector Error : Disk %s at LBA %d")                                        \
  X(IDS_E_DISKOFFLINE, "Disk Offline : %s")                                                                  \
  X(IDS_E_BADSECTOR, "Array %d has bad sector on Disk %s at LBA 0x%x")                                       \
  X(IDS_E_DISKRETRY, "Retry Disk Access : Disk %s LBA 0x%x")                                                 \
  X(IDS_E_REBUILDCOMPLETED, "Array %d, Rebuild Completed on Disk %s")                                        \
  X(IDS_E_SYNCCOMPLETED, "Array %d, Synchronize Completed")                                                  \
  X(IDS_E_REBUILDABORTED, "Rebuild aborted on array %d, disk %s, at %d percent complete")                    \
  X(IDS_E_SYNCABORTED, "Synchronization aborted on array %d, at %d percent complete")                        \
  X(IDS_E_ARRAYDOWN, "Array %d, Status Offline")                                                             \
  X(IDS_E_ARRAYCRITICAL, "Array %d, Status Critical")                                                        \
  X(IDS_E_DISKMEDIAERROR, "Array %d, Disk %s Disk Media Error at LBA %d cmd=0x%x status=0x%x")               \
  X(IDS_E_SYNCCOMPARE, "Synchronization Comparison Error on Array %d at LBA 0x%x")                           \
  X(IDS_E_SMART, "S.M.A.R.T Failure on Disk %s")                                                             \
  X(IDS_E_ECC_FIX_FAIL, "ECC Error Fix Failed - Uncorrectable Error")                                        \
  X(IDS_E_SWAP_POWERDOWN, "Power Down Swap Box in Channel %d, %s")                                           \
  X(IDS_E_SWAP_POWERUP, "Power up Swap Box in Channel %d, %s")                                               \
  X(IDS_E_SWAP_BADSWAP,                                                                                      \
    "Driver unable to detect drive after swap, Channel %d, %s. Please Check the Drive Carrier and/or Drive " \
    "and Re-try Swap")                                                                                       \
  X(IDS_E_SWAP_OVER_TEMP, "Channel %d, %s. F:%f,C:%f")                                                       \
  X(IDS_E_SWAP_FAN_STOP, "Channel %d, %s.%f")                                                                \
  X(IDS_E_SWAP_12V_OUTOFRANGE, "Channel %d, %s.%f")                                                          \
  X(IDS_E_SWAP_5V_OUTOFRANGE, "Channel %d, %s.%f")                                                           \
  X(IDS_E_ARRAY_CREATE, "Create Array arrid = %d")                                                           \
  X(IDS_E_ARRAY_DELETE, "Delete Array arrid = %d")                                                           \
  X(IDS_E_REBUILDPAUSED, "Rebuild paused on array %d, disk %s, at %d percent complete")                      \
  X(IDS_E_SYNCPAUSED, "Synchronization paused on array %d, at %d percent complete")                          \
  X(IDS_E_MIGRATESTART, "Migration Start on Ary %d, Continue=%d, Old RAID mode =%d, New RAID Mode = %d")     \
  X(IDS_E_REBUILDSTART, "Disk Rebuild Started : Array %d, Disk %s")                                          \
  X(IDS_E_REBUILDRESUMED, "Rebuild resumed on array %d, disk %s")                                            \
  X(IDS_E_SYNCSTART, "Disk Synchronize Started : Array %d")                                                  \
  X(IDS_E_SYNCRESUMED, "Synchronization resumed on array %d")                                                \
  X(IDS_E_ADDR_MARK_NOT_FOUND, "Addr mark not found")                                                        \
  X(IDS_E_TRACK_0_NOT_FOUND, "Track o not found")                                                            \
  X(IDS_E_ABORT_COMMAND, "About command")                                                                    \
  X(IDS_E_ID_NOT_FOUND, "Id not found")                                                                      \
  X(IDS_E_CRC_ERROR, "Crc Error!")                                                                           \
  X(IDS_CONTROLERNAME, "Harnwick %i")                                                                        \
  X(IDS_ERR_DRVNOTFOUND, "Harnwick controller or driver not found.")                                         \
  X(IDS_STATUS, "Status")                                                                                    \
  X(IDS_FUNCTIONAL, "Functional")                                                                            \
  X(IDS_CRITICAL, "Critical")                                                                                \
  X(IDS_OFFLINE, "Offline")                                                                                  \
  X(IDS_AMNF, "Array member not found!")                                                                     \
  X(IDS_NRBLD, "Needs Rebuilding")                                                                           \
  X(IDS_RBLDG, "Rebuilding")                                                                                 \
  X(IDS_SIZE, "Size")                                                                                        \
  X(IDS_LOCATION, "Location")                                                                                \
  X(IDS_CONTROLLER, "Controller")                                                                            \
  X(IDS_CHANNEL, "Channel")                                                                                  \
  X(IDS_AVAIL_DISK, "Available Disk")                                                                        \
  X(IDS_CYLS, "Cyls")                                                                                        \
  X(IDS_HEADS, "Heads")                                                                                      \
  X(IDS_SECTORS, "Sectors")                                                                                  \
  X(IDS_ARRAY, "Array")                                                                                      \
  X(IDS_MAPPING, "Mapping")                                                                                  \
  X(IDS_TIMING, "Timing")                                                                                    \
  X(IDS_DMA, "DMA")                                                                                          \
  X(IDS_UDMA, "UDMA")                                                                                        \
  X(IDS_MODE, "Mode")                                                                                        \
  X(IDS_RAIDMODE, "RAID Mode")                                                                               \
  X(IDS_STRIPING, "STRIPING")                                                                                \
  X(IDS_STRIPE_MIRROR, "STRIPING + MIRRORING")                                                               \
  X(IDS_BLOCK_SIZE, "Block Size")                                                                            \
  X(IDS_MIRRORING, "MIRRORING")                                                                              \
  X(IDS_PARITY, "PARITY")                                                                                    \
  X(IDS_DISTRPARITY, "DISTRIBUTED PARITY")                                                                   \
  X(IDS_SPANNING, "SPANNING")                                                                                \
  X(IDS_UNK_RAID_TYPE, "UNKNOWN RAID TYPE")                                                                  \
  X(IDS_IRQ, "IRQ")                                                                                          \
  X(IDS_BUSMASTER_BASE, "BusMaster Base")                                                                    \
  X(IDS_ROM_BASE_ADR, "ROM Base Addr")                                                                       \
  X(IDS_DRIVER_VERSION, "Driver Version")                                                                    \
  X(IDS_BASE_IO_ADR1, "Base IO Addr 1")                                                                      \
  X(IDS_BASE_IO_ADR2, "Base IO Addr 2")                                                                      \
  X(IDS_CH, "CH")                                                                                            \
  X(IDS_ARRAY_UCASE, "ARRAY")                                                                                \
  X(IDS_ERR_VERSION, "This version of HwCheck utility require driver version %i.%i ")                        \
  X(IDS_ERR_NOERR, "No Error")                                                                               \
  X(IDS_UNKNOWN, "Unknown")                                                                                  \
  X(IDS_RPM, "Rpm")                                                                                          \
  X(IDS_WORKING, "Wroking")                                                                                  \
  X(IDS_ERROR, "Error")

// The built-in texts; the exported pointers start out pointing at them.
namespace qs9::builtin {
// An array rather than a pointer, so v has to be a string literal; adjacent literals, as in the
// bad-swap text, are joined first. inline gives each text one address throughout the program even
// though several sources include this header. CheckedText relies on that: an exported pointer
// nobody has changed equals the built-in address and is accepted without parsing either format.
// With a separate copy in each source that comparison could fail, and the formats would be walked
// at each use.
#define QS9_BUILTIN(n, v) inline constexpr char n[] = v;
// Expands to one definition per entry, for example inline constexpr char IDS_RPM[] = "Rpm"; with
// the semicolon coming from the macro, which is why the list has none. Inside this namespace the
// arrays can share their names with the exported pointers, and TXT depends on it: TXT(IDS_RPM)
// passes ::IDS_RPM as the current text and qs9::builtin::IDS_RPM as the reference. TXT therefore
// works only with names from the list. It reads the pointer afresh at each use, so a caller's
// replacement takes effect from the next message and its characters must stay valid for as long as
// the pointer refers to them.
QS9_TEXT_VALUES(QS9_BUILTIN)
#undef QS9_BUILTIN
}  // namespace qs9::builtin

// The current text of message n, checked against its built-in form.
#define TXT(n) qs9::CheckedText(::n, qs9::builtin::n)
