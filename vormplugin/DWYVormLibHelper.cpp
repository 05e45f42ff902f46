// Drive query helpers: six-byte SCSI commands to Brevix drives through the
// vendor library's pass-through, and the spy server's drive ids and flags
// for drives of SATA adapters. None changes the snapshot or queues events.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

#define HTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_HELPER, __VA_ARGS__)

// cdb must have ten readable bytes even for a six-byte command, because ten are copied and
// cdbLength alone tells the vendor library how many count. data must have room for
// VORM_PASSTHRU_DATA bytes and is left untouched on failure.
int IQUORAPI_IMPL::PassThrough(int adapter, int channel, int target, const uint8_t* cdb, uint8_t cdbLength,
                               uint8_t* data, int* vendorStatus) {
  // Set before anything can fail, so a caller that gets PE_MEMORY_ERROR finds 0xFF here and not a
  // stale value.
  if (vendorStatus != nullptr) *vendorStatus = 0xFF;
  // The member block is reused when no other thread holds it. A second concurrent caller does not
  // wait but allocates its own block below. The lock stays held until return because the answer is
  // still read from the block after the command.
  std::unique_lock<std::mutex> kept(m_PassThroughMutex, std::try_to_lock);
  std::unique_ptr<VormScsiPassThru> own;
  VormScsiPassThru* block = nullptr;
  if (kept.owns_lock()) {
    if (!m_PassThroughBlock) m_PassThroughBlock.reset(new (std::nothrow) VormScsiPassThru);
    block = m_PassThroughBlock.get();
  }
  // Reached when the lock was taken elsewhere or when the kept block could not be allocated.
  if (block == nullptr) {
    own.reset(new (std::nothrow) VormScsiPassThru);
    block = own.get();
  }
  if (block == nullptr) return QUORPLUGIN::PE_MEMORY_ERROR;
  // The whole block, data area included, starts zeroed: no answer of an
  // earlier command can be read back as this one's.
  memset(block, 0, sizeof(*block));
  block->flags = 0x08;
  memcpy(block->cdb, cdb, 10);
  block->cdbLength = cdbLength;
  block->senseLength = 32;
  block->marker51 = 0xFF;
  // The pointer refers into the block itself, so it has to be set after the memset.
  block->data = block->area;
  block->dataLength = VORM_PASSTHRU_DATA;
  // A query of one drive: its caller gives a failure the meaning it has
  // for that drive, and it never counts against the adapter.
  const int status =
      m_API.Ask(VORM_BREVIX_SCSI_PASSTHRU, adapter, channel, target, static_cast<int>(sizeof(*block)), block);
  if (vendorStatus != nullptr) *vendorStatus = status;
  if (status != 0) return QUORPLUGIN::PE_COMMAND_ERROR;
  memcpy(data, block->area, VORM_PASSTHRU_DATA);
  return 0;
}

// buffer must hold 65 bytes: 64 of answer and the terminator. The incoming value of length is not
// looked at.
int IQUORAPI_IMPL::Inquiry(int adapter, int channel, int target, int lun, char* buffer, unsigned& length) {
  // The LUN goes into the top three bits of byte 1, so LUN 1 gives 0x20. The command asks for 0x34
  // = 52 bytes; in the 64 copied below, whatever the transfer did not fill is zero from
  // PassThrough's memset.
  const uint8_t cdb[10] = {0x12, static_cast<uint8_t>(lun << 5), 0, 0, 0x34, 0, 0, 0, 0x34, 0};
  uint8_t data[VORM_PASSTHRU_DATA];
  int r = PassThrough(adapter, channel, target, cdb, 6, data);
  if (r != 0) return r;
  memcpy(buffer, data, 64);
  buffer[64] = '\0';
  length = 64;
  return 0;
}

int IQUORAPI_IMPL::TestUnitReady(int adapter, int channel, int target, int lun) {
  return UnitReadyStatus(adapter, channel, target, lun) == 0 ? 0 : QUORPLUGIN::PE_COMMAND_ERROR;
}

// Gives the vendor library's own status where TestUnitReady folds it into 0 or PE_COMMAND_ERROR.
// Running out of memory is reported as 0xFF, so 0 still means that the command went through.
int IQUORAPI_IMPL::UnitReadyStatus(int adapter, int channel, int target, int lun) {
  const uint8_t cdb[10] = {0x00, static_cast<uint8_t>(lun << 5), 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t data[VORM_PASSTHRU_DATA];
  int status = 0;
  return PassThrough(adapter, channel, target, cdb, 6, data, &status) == QUORPLUGIN::PE_MEMORY_ERROR ? 0xFF : status;
}

int IQUORAPI_IMPL::HDDRotationalSpeed(int adapter, int channel, int target, int /*lun*/, unsigned long long& speed) {
  // MODE SENSE(6) for page 4, the rigid disk geometry page. The 0x08 in byte 1 turns block
  // descriptors off, so the page starts right behind the four-byte header; the fixed offsets below
  // depend on that.
  const uint8_t cdb[10] = {0x1A, 0x08, 0x04, 0x00, 0x24, 0x00, 0, 0, 0x24, 0};
  uint8_t data[VORM_PASSTHRU_DATA];
  int r = PassThrough(adapter, channel, target, cdb, 6, data);
  if (r != 0) return r;
  // The rate is big-endian at page bytes 20 and 21, hence 24 and 25 here: 0x3A 0x98 gives 58 * 256
  // + 152 = 15000.
  speed = static_cast<unsigned long long>(data[24]) * 256 + data[25];
  return 0;
}

// length is the buffer's capacity on entry and the string length without its terminator on
// success. The capability bits choose the source: the spy server for SATA RAID, the drive's unit
// serial number page for Brevix.
int IQUORAPI_IMPL::HDDSerialNumber(int adapter, int channel, int target, int lun, unsigned capabilities, char* buffer,
                                   unsigned& length) {
  int result = 0;
  bool found = false;
  if (capabilities & CAP_IS_SATA_RAID) {
    // A SATA channel carries one drive, so a target above 0 is refused before the spy server is
    // asked.
    if (target > 0) return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    int id = -1;
    if (SpyGetPhysicalDriveID(adapter, channel, id) != 0) {
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    } else {
      char text[SPY_TEXT_MAX];
      if (spy__get_SerialNumber(static_cast<unsigned>(id), text) == nullptr) {
        HTRACE(2, "LEAVE HDDSerialNumber: spy__get_SerialNumber -> PE_COMMAND_ERROR");
        result = QUORPLUGIN::PE_COMMAND_ERROR;
      } else if (length > 0) {
        // Ends the text within its array before it is measured. strnlen then leaves one byte of
        // the caller's buffer for the terminator.
        text[SPY_TEXT_MAX - 1] = '\0';
        size_t n = strnlen(text, length - 1);
        memcpy(buffer, text, n);
        buffer[n] = '\0';
        length = static_cast<unsigned>(n);
        found = true;
      }
    }
  }
  if (capabilities & CAP_BREVIX) {
    // INQUIRY with the vital product data bit set, page 0x80. LUN 1 makes byte 1 0x21.
    const uint8_t cdb[10] = {0x12, static_cast<uint8_t>((lun << 5) | 0x01), 0x80, 0x00, 0x34, 0x00, 0, 0, 0x34, 0};
    uint8_t data[VORM_PASSTHRU_DATA];
    if (PassThrough(adapter, channel, target, cdb, 6, data) != 0 || length == 0) {
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    } else {
      // Byte 3 of the page is the length of the serial number, which starts at byte 4. With a
      // capacity of 16 and a page length of 20, n becomes 15 and the text is cut. A capacity of 0
      // was turned away above, so length - 1 cannot wrap.
      unsigned n = data[3];
      if (length - 1 < n) n = length - 1;
      memcpy(buffer, data + 4, n);
      buffer[n] = '\0';
      length = n;
      found = true;
    }
  }
  // PE_ERROR remains for the case where neither source produced text nor reported an error, for
  // example when neither capability bit is set.
  if (found || result != 0) return result;
  HTRACE(2, "LEAVE HDDSerialNumber: no choice to get unit serial number -> PE_ERROR");
  return QUORPLUGIN::PE_ERROR;
}

// Walks the spy server's drive list and compares connection numbers with the channel. driveId is
// written on a match alone, so callers preset it and go by the return code.
int IQUORAPI_IMPL::SpyGetPhysicalDriveID(int /*adapter*/, int channel, int& driveId) {
  const int n = spy__get_DrivesNumber();
  if (n < 0) {
    HTRACE(2, "LEAVE SpyGetPhysicalDriveID: spy__get_DrivesNumber -> PE_COMMAND_ERROR");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  int result = 0;
  for (int i = 0; i < n; ++i) {
    const int id = spy__get_DriveId(static_cast<unsigned>(i));
    if (id < 0) {
      HTRACE(2, "LEAVE SpyGetPhysicalDriveID: spy__get_DriveId (drive=%d) -> PE_COMMAND_ERROR", i);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
      continue;
    }
    const int c = spy__get_DriveConnectionNum(static_cast<unsigned>(id));
    if (c < 0) {
      HTRACE(2, "LEAVE SpyGetPhysicalDriveID: spy__get_DriveConnectionNum (id=%d) -> PE_COMMAND_ERROR", id);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
      continue;
    }
    // Two neighbouring connection numbers belong to one channel: 0 and 1 to channel 0, 4 and 5 to
    // channel 2.
    if (c / 2 == channel) {
      driveId = id;
      return result;
    }
  }
  return result == QUORPLUGIN::PE_COMMAND_ERROR ? result : QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
}

// Shared body of the four calls below. With set false, value receives the flag; with set true, it
// holds the wanted state.
int IQUORAPI_IMPL::SataDriveFlag(const char* name, int adapter, int channel, bool set, bool& value) {
  size_t pos = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(adapter), m_Adapters, pos) != 0) {
    HTRACE(2, "LEAVE %s -> PE_INVALID_ADAPTER_ID", name);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if ((m_Adapters[pos]->m_Capabilities & CAP_IS_SATA_RAID) == 0) {
    HTRACE(2, "LEAVE %s: CAP_IS_SATA_RAID -> PE_COMMAND_ERROR", name);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  int id = -1;
  int r = SpyGetPhysicalDriveID(adapter, channel, id);
  if (r != 0) return r;
  // name is more than a trace label: the text "ReadAhead" in it selects the flag, and any other
  // name means the write cache. Renaming a caller's string can switch the flag it works on.
  const bool readAhead = strstr(name, "ReadAhead") != nullptr;
  const int v =
      readAhead ? spy__get_ReadAhead(static_cast<unsigned>(id)) : spy__get_WriteCache(static_cast<unsigned>(id));
  if (v < 0) return QUORPLUGIN::PE_COMMAND_ERROR;
  if (!set) {
    value = v != 0;
    return 0;
  }
  // A drive already in the wanted state is not written to.
  if ((v != 0) == value) return 0;
  const int s = readAhead ? spy__set_ReadAhead(static_cast<unsigned>(id), value ? 1 : 0)
                          : spy__set_WriteCache(static_cast<unsigned>(id), value ? 1 : 0);
  if (s < 0) {
    HTRACE(2, "LEAVE %s: %s -> PE_COMMAND_ERROR", name, readAhead ? "spy__set_ReadAhead" : "spy__set_WriteCache");
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  return 0;
}

// Here and in the three calls below, target and LUN are ignored; adapter and channel alone select
// the drive.
int IQUORAPI_IMPL::GetPhysicalReadAhead(int adapter, int channel, int, int, bool& enabled) {
  return SataDriveFlag("GetPhysicalReadAhead", adapter, channel, false, enabled);
}
int IQUORAPI_IMPL::GetPhysicalWriteCache(int adapter, int channel, int, int, bool& enabled) {
  return SataDriveFlag("GetPhysicalWriteCache", adapter, channel, false, enabled);
}
int IQUORAPI_IMPL::SetPhysicalReadAhead(int adapter, int channel, int, int, bool enabled) {
  return SataDriveFlag("SetPhysicalReadAhead", adapter, channel, true, enabled);
}
int IQUORAPI_IMPL::SetPhysicalWriteCache(int adapter, int channel, int, int, bool enabled) {
  return SataDriveFlag("SetPhysicalWriteCache", adapter, channel, true, enabled);
}

}  // namespace NAMESPACE_DWYVormLib
