// Defect lists of a drive: the header with the primary and grown counts, then
// the chosen list in chunks of at most 15 entries through device-level
// requests, each entry turned into cylinder, head and sector.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/settings.h"

namespace {

// Reads a drive's defect list in steps: a header request gives the two counts and a format word,
// then chunk requests bring the entries. Each chunk request repeats the format and total from the
// header, so the header must be read first. A device that belongs to a partner adapter is answered
// by the same call on the partner's handle.
const uint32_t kDfChunk = 15;

// Copies bytes in host order; memcpy avoids an unaligned read.
uint32_t DfU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void DfPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

extern "C" FSA_STATUS FsaGetDiskDefects(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t kind, uint32_t* count,
                                        FSA_DISK_DEFECT* entries, uint32_t capacity) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!device || !count) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE translated;
    if (void* partner = ScsiAdapterHandle(ctx, device, &translated))
      return FsaGetDiskDefects(partner, &translated, kind, count, entries, capacity);
    const int32_t id = SCSI_GetInternalID(ctx, device);
    if (id == -1) return FSA_STATUS(10);
    uint8_t header[12] = {};
    SCSI_sendfib(ctx, uint32_t(id), 65, header, sizeof header, 1);
    if (kind > 1) return FSA_STATUS(92);
    // Kind 0 takes the count at offset 0, kind 1 the one at offset 4; larger kinds were refused
    // above because they would index past the counts.
    const uint32_t total = DfU32(header + 4 * kind), format = DfU32(header + 8);
    *count = total;
    // A null entries pointer asks for the count alone, so a caller can size its array first.
    if (!entries) return FSA_STS_SUCCESS;
    uint32_t stored = 0;
    for (uint32_t index = 0; index < total; index += kDfChunk) {
      // A total of 37 gives chunks of 15, 15 and 7.
      const uint32_t wanted = total - index < kDfChunk ? total - index : kDfChunk;
      // The size is 20 bytes of request fields plus 15 entries of 8 bytes.
      uint8_t chunk[140] = {};
      chunk[0] = kind == 0 ? 'p' : 'g';
      DfPut32(chunk + 4, format);
      DfPut32(chunk + 8, total);
      DfPut32(chunk + 12, index);
      DfPut32(chunk + 16, wanted);
      SCSI_sendfib(ctx, uint32_t(id), 66, chunk, sizeof chunk, 1);
      for (uint32_t j = 0; j < wanted; ++j) {
        // The entries that fit are already stored, and count holds the full total.
        if (stored == capacity) return FSA_STS_BUFFER_TOO_SMALL;
        const uint8_t* e = chunk + 20 + 8 * j;
        FSA_DISK_DEFECT& d = entries[stored++];
        // Entry bytes are big-endian: 00 01 02 03 00 00 00 10 gives cylinder 258, head 3, sector
        // 16.
        d.cylinder = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
        d.head = e[3];
        d.sector = uint32_t(e[4]) << 24 | uint32_t(e[5]) << 16 | uint32_t(e[6]) << 8 | e[7];
      }
    }
    return FSA_STS_SUCCESS;
  });
}
