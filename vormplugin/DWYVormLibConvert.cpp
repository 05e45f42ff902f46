// Conversions between the snapshot's legacy values and the numbers of the
// two back ends, the percent complete of a running drive operation, and the
// dotted form of a firmware version text.
#include <stdio.h>
#include <string.h>

#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Marks a legacy value the back end has no number for. It cannot clash with a real entry, since
// the numbers in the tables are zero or above.
constexpr int kRefused = -1;

// One legacy value with its number in each back end. VormConvert picks the column.
struct VormConvRow {
  unsigned legacy;
  int vormlib;
  int spy;
};

// Several legacy levels may share a library number: 2012, 2013 and 2021 all become 1. The spy
// server tells 2012 from 2021, as 2 and 3.
const VormConvRow kRaidLevels[] = {{2010, 0, 1},        {2012, 1, 2}, {2013, 1, kRefused}, {2015, 3, kRefused},
                                   {2017, 5, kRefused}, {2021, 1, 3}, {2022, 5, kRefused}};
const VormConvRow kStripeSizes[] = {{2093, 1, kRefused}, {2094, 2, 1},  {2095, 3, 2},  {2096, 4, 4},  {2097, 5, 8},
                                    {2098, 6, 16},       {2099, 7, 32}, {2100, 8, 64}, {2101, 9, 128}};

// A value that is not in the table and one the chosen back end refuses give the same error. `out`
// is written on success alone, so callers must look at the result first.
template <size_t N>
int VormConvert(const VormConvRow (&table)[N], unsigned value, bool spy, unsigned& out) {
  for (const VormConvRow& row : table) {
    if (row.legacy != value) continue;
    const int v = spy ? row.spy : row.vormlib;
    if (v == kRefused) return QUORPLUGIN::PE_INVALID_PARAMETER;
    out = static_cast<unsigned>(v);
    return 0;
  }
  return QUORPLUGIN::PE_INVALID_PARAMETER;
}

// A character that is no hex digit makes the whole pair 0, so the caller needs no error path. "A1"
// gives 10 * 16 + 1 = 161.
int VormHexPair(char high, char low) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int h = digit(high), l = digit(low);
  return h < 0 || l < 0 ? 0 : h * 16 + l;
}

}  // namespace

int IQUORAPI_IMPL::A2MRaidLevelVormLib(unsigned level, unsigned& out) {
  return VormConvert(kRaidLevels, level, false, out);
}
int IQUORAPI_IMPL::A2MRaidLevelTalk2Spy(unsigned level, unsigned& out) {
  return VormConvert(kRaidLevels, level, true, out);
}
int IQUORAPI_IMPL::A2MStripeSizeVormLib(unsigned size, unsigned& out) {
  return VormConvert(kStripeSizes, size, false, out);
}
int IQUORAPI_IMPL::A2MStripeSizeTalk2Spy(unsigned size, unsigned& out) {
  return VormConvert(kStripeSizes, size, true, out);
}

// Reads the drive's 512-byte reply, takes the position of the running operation from the offset
// its kind uses, and relates it to the range from start to start + length.
int IQUORAPI_IMPL::ProgressVormLib(int adapter, int channel, int target, int /*unused*/, uint64_t start,
                                   uint64_t length, int kind, unsigned& percent) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "ENTER ProgressVormLib");
  uint8_t reply[512];
  memset(reply, 0, sizeof(reply));
  VormRawCommand raw;
  memset(&raw, 0, sizeof(raw));
  raw.command = 200;
  raw.subCommand = 5;
  raw.params[0] = static_cast<uint32_t>(channel);
  raw.params[1] = static_cast<uint32_t>(target);
  raw.dataLength = sizeof(reply);
  raw.direction = 1;
  raw.data = reply;
  const int status = m_API.Raw(adapter, raw);
  if (status != 0) {
    TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE,
               "ProgressVormLib: ISSUE_VORMLIB_PASSTHRU failed, error code = %d", status);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  uint64_t p = 0;
  switch (kind) {
    case 2143: p = vormlib::U64(reply, 216); break;
    case 2153: p = vormlib::U64(reply, 232); break;
    case 2154:
    case 2156: p = vormlib::U64(reply, 208); break;
    case 2155: p = vormlib::U64(reply, 240); break;
    default: p = 0;
  }
  // A zero length has no fraction: the position is either at the start
  // (nothing done yet) or past it (done).
  auto share = [&](uint64_t pos) -> unsigned {
    if (length == 0) return pos > start ? 100u : 0u;
    // Widened to 128 bits because a position times 100 can pass 64 bits. Start 1000, length 4000
    // and position 2000 give 1000 * 100 / 4000 = 25.
    return static_cast<unsigned>(static_cast<unsigned __int128>(pos - start) * 100 / length);
  };
  // A range that would wrap past the 64-bit limit is cut there, so `end` never falls below
  // `start`.
  const bool overflows = start + length < start;
  const uint64_t end = overflows ? UINT64_MAX : start + length;
  // For 2143 a position outside the range is pinned to 0 or 100. For the other kinds it leaves
  // `percent` at the caller's value.
  if (kind == 2143) {
    if (p < start)
      percent = 0;
    else if (p > end)
      percent = 100;
    else
      percent = share(p);
  } else if (p >= start && p <= end) {
    percent = share(p);
  }
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "LEAVE ProgressVormLib -> PE_SUCCESS");
  return 0;
}

int IQUORAPI_IMPL::TranslateVersion(std::string& text) {
  char field[9] = "00000000";
  // Right-aligned into the eight places; a longer text keeps its last eight
  // characters, so nothing lands outside the field.
  const size_t n = text.size();
  for (size_t i = 0; i < 8 && i < n; ++i) field[7 - i] = text[n - 1 - i];
  int parts[4];
  for (int i = 0; i < 4; ++i) parts[i] = VormHexPair(field[2 * i], field[2 * i + 1]);
  char out[16];
  snprintf(out, sizeof(out), "%02d.%02d.%02d.%02d", parts[0], parts[1], parts[2], parts[3]);
  text = out;
  return 0;
}

}  // namespace NAMESPACE_DWYVormLib
