// The texts of the QT7 plug-in's driver family, reached through exported
// pointers named IDS_...; the event texts among them carry printf conversions.
#pragma once

#include "qt7plugin/raidapi.h"

namespace NAMESPACE_piYQT7 {

// Each name is a pointer variable, and const covers only the characters it points to. The pointer
// can be set to another text or to null while the program runs, so read it when the text is
// needed: a saved copy can go stale. sizeof gives the size of a pointer here, not the length of
// the text.
QT7_API extern const char* IDS_E_DISK_OFFLINE;
QT7_API extern const char* IDS_E_DISK_PLUGIN;
QT7_API extern const char* IDS_E_DISK_MEDIA_ERROR;
QT7_API extern const char* IDS_E_DISK_SMART_FAIL;
QT7_API extern const char* IDS_E_DISK_ACCESS_RETRY;
QT7_API extern const char* IDS_E_DISK_ECC_ERROR;
QT7_API extern const char* IDS_E_DISK_TIMEOUT;
// Where a text carries conversions, the arguments given with it must match them in number, order
// and type. The compiler can't check this through a pointer variable, so a changed conversion, say
// %d to %s, needs the same change in each call that formats with that text.
QT7_API extern const char* IDS_E_ARRAY_MEDIA_ERROR;
QT7_API extern const char* IDS_E_ARRAY_OFFLINE;
QT7_API extern const char* IDS_E_ARRAY_CRITICAL;
QT7_API extern const char* IDS_E_ARRAY_CREATE;
QT7_API extern const char* IDS_E_ARRAY_DELETE;
QT7_API extern const char* IDS_E_REBUILD_START;
QT7_API extern const char* IDS_E_AUTOREBUILD_START;
QT7_API extern const char* IDS_E_REBUILD_ABORT;
QT7_API extern const char* IDS_E_REBUILD_PAUSE;
QT7_API extern const char* IDS_E_REBUILD_RESUME;
QT7_API extern const char* IDS_E_REBUILD_COMPLETE;
QT7_API extern const char* IDS_E_REBUILD_FAIL;
// These lines only declare the pointers. Each one in use needs a single definition in this
// namespace, as a const char* too: a char array defined in a file that doesn't include this header
// could still link, and its first characters would then be read as an address.
QT7_API extern const char* IDS_E_SYNC_START;
QT7_API extern const char* IDS_E_SYNC_ABORT;
QT7_API extern const char* IDS_E_SYNC_PAUSE;
QT7_API extern const char* IDS_E_SYNC_RESUME;
QT7_API extern const char* IDS_E_SYNC_COMPLETE;
QT7_API extern const char* IDS_E_SYNC_FAIL;
QT7_API extern const char* IDS_E_SYNC_COMPERROR;
QT7_API extern const char* IDS_E_SWAP_OVER_TEMP;
QT7_API extern const char* IDS_E_SWAP_FAN_STOP;
QT7_API extern const char* IDS_E_SWAP_5V_OUTOFRANGE;
QT7_API extern const char* IDS_E_SWAP_12V_OUTOFRANGE;
QT7_API extern const char* IDS_E_SWAP_3V_OUTOFRANGE;
QT7_API extern const char* IDS_E_SWAP_POWERUP;
QT7_API extern const char* IDS_E_SWAP_POWERDOWN;
QT7_API extern const char* IDS_E_UNKNOWN;
// The single L is part of the exported name. Whoever links to the pointer needs this spelling, so
// a change here has to go together with the definition and each user.
QT7_API extern const char* IDS_CONTROLERNAME;
QT7_API extern const char* IDS_ERR_DRVNOTFOUND;
QT7_API extern const char* IDS_ERR_VERSION;
QT7_API extern const char* IDS_ERR_NOERR;
QT7_API extern const char* IDS_STATUS;
QT7_API extern const char* IDS_FUNCTIONAL;
QT7_API extern const char* IDS_CRITICAL;
QT7_API extern const char* IDS_OFFLINE;
QT7_API extern const char* IDS_AMNF;
QT7_API extern const char* IDS_NRBLD;
QT7_API extern const char* IDS_RBLDG;
QT7_API extern const char* IDS_SIZE;
QT7_API extern const char* IDS_LOCATION;
QT7_API extern const char* IDS_CONTROLLER;
QT7_API extern const char* IDS_CHANNEL;
QT7_API extern const char* IDS_AVAIL_DISK;
QT7_API extern const char* IDS_CYLS;
QT7_API extern const char* IDS_HEADS;
QT7_API extern const char* IDS_SECTORS;
QT7_API extern const char* IDS_UNKNOWN;
// This name and the next carry the E_ prefix but stand apart from the run that ends with
// IDS_E_UNKNOWN, so the prefix alone doesn't tell where a text is declared.
QT7_API extern const char* IDS_E_RESERVESECTOR;
QT7_API extern const char* IDS_E_SWAP_BADSWAP;
QT7_API extern const char* IDS_ARRAY;
QT7_API extern const char* IDS_MAPPING;
QT7_API extern const char* IDS_TIMING;
QT7_API extern const char* IDS_DMA;
QT7_API extern const char* IDS_UDMA;
QT7_API extern const char* IDS_MODE;
QT7_API extern const char* IDS_RAIDMODE;
QT7_API extern const char* IDS_STRIPING;
QT7_API extern const char* IDS_STRIPE_MIRROR;
QT7_API extern const char* IDS_BLOCK_SIZE;
QT7_API extern const char* IDS_MIRRORING;
QT7_API extern const char* IDS_PARITY;
QT7_API extern const char* IDS_DISTRPARITY;
QT7_API extern const char* IDS_SPANNING;
QT7_API extern const char* IDS_UNK_RAID_TYPE;
QT7_API extern const char* IDS_IRQ;
QT7_API extern const char* IDS_BUSMASTER_BASE;
QT7_API extern const char* IDS_ROM_BASE_ADR;
QT7_API extern const char* IDS_DRIVER_VERSION;
QT7_API extern const char* IDS_BASE_IO_ADR1;
QT7_API extern const char* IDS_BASE_IO_ADR2;
QT7_API extern const char* IDS_CH;
QT7_API extern const char* IDS_ARRAY_UCASE;
QT7_API extern const char* IDS_RPM;
QT7_API extern const char* IDS_WORKING;
QT7_API extern const char* IDS_ERROR;
QT7_API extern const char* IDS_E_ADDR_MARK_NOT_FOUND;
QT7_API extern const char* IDS_E_TRACK_0_NOT_FOUND;
QT7_API extern const char* IDS_E_ABORT_COMMAND;
QT7_API extern const char* IDS_E_ID_NOT_FOUND;
QT7_API extern const char* IDS_E_CRC_ERROR;
QT7_API extern const char* IDS_HELPVSD;

// The text a pointer holds, or "" when it was set to null.
inline const char* TextOf(const char* p) { return p ? p : ""; }

}  // namespace NAMESPACE_piYQT7
