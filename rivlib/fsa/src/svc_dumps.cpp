// Diagnostic text dumps for a service engineer: the partition table the
// container engine caches, the container tree, the battery and the history
// log, every formatted piece handed to the caller's callback. The
// already-shown masks of the tree live in each dump, so dumps in different
// threads do not disturb each other.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct.h"
#include "fsa/ct_engine.h"
#include "fsa/diagnostic.h"
#include "fsa/settings.h"

namespace {

// Prints controller state as text and carries out a few related diagnostic and parameter
// operations. FsaDiagnostic wraps the caller's callback in a DmOut, which is passed by reference
// through the dump functions down to MSC_DTprintf. For operation 0, MSC_DumpMassiveTextData runs
// the sections picked by the mask in a fixed order and ends with the history, whose reader depends
// on the adapter's options and on whether CT_GetLogSize throws. The partition and container tables
// read partition records as raw bytes at fixed offsets, so those offsets must stay in step with
// the Partition layout.
const uint32_t kDmByteStreamLog = 0x10000;
// Most log bytes asked for in one call; the receiving buffer has one byte more for the terminator.
const uint32_t kDmPiece = 432;

struct DmOut {
  FSA_DIAG_TEXT_CALLBACK callback;
  uintptr_t user;
  // Containers already shown in the current tree (0-31, 32-63, 64 up).
  uint32_t shown[3] = {};
};

// The text lives in a local buffer, so the callback must copy what it wants to keep. Output beyond
// 4095 characters is cut, and a null callback drops the text. The format attribute lets the
// compiler check the arguments.
__attribute__((format(printf, 2, 3))) void MSC_DTprintf(DmOut& out, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (out.callback) out.callback(text, out.user);
}

// The chunk size at offset 92 is in 512-byte sectors, so halving gives KB: 128 prints as 64KB.
// Types without a chunk get four blanks, which keeps the columns in line.
std::string PChunk(const uint8_t* p) {
  const uint32_t type = CtU32(p, 48);
  if (type == 3 || type == 4 || type == 15 || type == 18) {
    char t[32];
    std::snprintf(t, sizeof t, "%2dKB", int(CtU32(p, 92) / 2));
    return t;
  }
  return "    ";
}

const char* DmTypeText(uint32_t type) {
  switch (type) {
    case 0: return "NONE";
    case 1: return "VOLUME";
    case 2: return "MIRROR";
    case 3: return "STRIPE";
    case 4: return "RAID5";
    case 5: return "SSRW";
    case 6: return "SSRO";
    case 8: return "PASSTHRU";
    case 15: return "RAID5EE";
    case 17: return "RAID1E";
    case 18: return "RAID6";
    default: return "???";
  }
}

// Decides whether DmPartitions fills the Orp column; the mirror types 2 and 17 count here but not
// in DmParity.
bool DmRedundant(uint32_t type) { return type == 2 || type == 17 || type == 4 || type == 15 || type == 18; }
bool DmParity(uint32_t type) { return type == 4 || type == 15 || type == 18; }

// Related types share a letter: 2 and 17 give M, and 4, 15 and 18 give R. The snapshot types 5 and
// 6 fall to the question mark.
const char* DmTypeLetter(uint32_t type) {
  switch (type) {
    case 1: return "V";
    case 3: return "S";
    case 2:
    case 17: return "M";
    case 4:
    case 15:
    case 18: return "R";
    case 8: return "P";
    default: return "?";
  }
}

// Kind 5 has no text here because DmPartitions prints it as free space and never gets this far
// with it.
const char* DmLocation(uint32_t kind) {
  switch (kind) {
    case 1: return "MEM";
    case 2: return "DSK";
    case 3: return "BTH";
    case 4: return "VIR";
    case 6: return "SUS";
    case 7: return "DED";
    case 8: return "DSP";
    default: return "???";
  }
}

// Month, day, year, hour, minute, second and the serial-number halves as
// both tables print them.
void DmDateSerial(DmOut& out, const uint8_t* p, const char* tail) {
  // The date word packs month in bits 0-3, day in 4-8, hour in 10-15, minute in 16-21 and second
  // in 22-27. For example 10483 is 3 + 15*16 + 10*1024: month 3, day 15, hour 10. The year is byte
  // 7 modulo 100, so 124 prints as 24. The serial's first half comes from offset 16, the second
  // from offset 12.
  const uint32_t dt = CtU32(p, 8), s1 = CtU32(p, 16), s2 = CtU32(p, 12);
  MSC_DTprintf(out, "%2d/%2d/%02d %2d:%2d:%2d %04X-%04X-%04X-%04X %04d %1d%s", int(dt & 0xF), int((dt >> 4) & 0x1F),
               int(p[7] % 100), int((dt >> 10) & 0x3F), int((dt >> 16) & 0x3F), int((dt >> 22) & 0x3F),
               unsigned(s1 >> 16), unsigned(s1 & 0xFFFF), unsigned(s2 >> 16), unsigned(s2 & 0xFFFF), int(p[4]),
               int(p[6]), tail);
}

void DmPartitions(FSAAPI_CONTEXT* ctx, DmOut& out) {
  // Refreshes the cache before its pointer and count are read. With no cache the headings still
  // appear, with a count of 0.
  CT_UpdateCache(ctx);
  auto* cache = static_cast<FSA_PARTITION_CACHE*>(ctx->partitionCache);
  const uint32_t count = cache ? cache->count : 0;
  MSC_DTprintf(out, "Partitions:%d\n", int(count));
  MSC_DTprintf(out, "     Start   Sector Drv       Pri Sec Cnt Cfg Dsk     Cn Cn\n");
  MSC_DTprintf(out,
               "Par  Sector   Count Num Flags Cnt Cnt Ent Drv Par Age Ty Of R/W Orp Dirty Loc Date     Time     "
               "Serial Number       BN   A\n");
  MSC_DTprintf(out,
               "---  ------  ------ --- ----- --- --- --- --- --- --- -- -- --- --- ----- --- -------- -------- "
               "------------------- ---- -\n");
  for (uint32_t i = 0; cache && cache->elements && i < count; ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = cache->elements[i];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&e.partition);
    // A free-space record gets a short row with start, length and drive only, and skips the type
    // and date columns.
    if (e.locationKind == 5) {
      MSC_DTprintf(out, "NA %8d %7d %2d (Free Space)\n", int(CtU32(p, 24)), int(CtU32(p, 28)), int(CtU32(p, 40)));
      continue;
    }
    const uint32_t cfg = CtU32(p, 112), flags2 = CtU32(p, 116), type = CtU32(p, 48);
    // CNF needs bit 0 set and bit 30 clear: 1 prints CNF, 0x40000001 prints !CNF. In the next
    // column the low two flag bits win over bit 2. The value at offset 72 counts only if the one
    // at 76 is nonzero; otherwise 65535 is printed.
    MSC_DTprintf(
        out, "%2d %8d %7d %2d  %3s:%s  %2d %2d %3d %3d %3d %4d  %s %2d %2s", int(CtU32(p, 0)), int(CtU32(p, 24)),
        int(CtU32(p, 28)), int(CtU32(p, 40)), (cfg & 1) && !(cfg & 0x40000000u) ? "CNF" : "!CNF",
        (flags2 & 3)   ? "fg"
        : (flags2 & 4) ? "fb"
                       : "??",
        int(CtU16(p, 52)), CtU16(p, 76) ? int(CtU16(p, 72)) : 65535, int(CtU16(p, 56)), int(CtU32(p, 44)),
        int(CtU16(p, 88)), int(CtU32(p, 20)), DmTypeLetter(type), int(CtU16(p, 60)), CtU32(p, 128) ? "RO" : "RW");
    // Types without redundancy get six blanks, the width of the filled column, so that the rest of
    // the row stays aligned.
    if (DmRedundant(type))
      MSC_DTprintf(out, "  %02x  ", unsigned(CtU32(p, 64)));
    else
      MSC_DTprintf(out, "      ");
    MSC_DTprintf(out, "0x%02x ", unsigned(CtU16(p, 110)));
    MSC_DTprintf(out, "%s ", DmLocation(e.locationKind));
    DmDateSerial(out, p, "\n");
  }
  MSC_DTprintf(out, "\n\n");
}

// Prints one container and, if it is built from other containers, those beneath it by recursion.
// Returns 1 when it printed a container and 0 when it skipped one: too deep, not found, without
// members or already shown. Members are printed under their parent, so when the outer loop reaches
// their own numbers the shown masks suppress them.
int MSC_ShowContainer(FSAAPI_CONTEXT* ctx, DmOut& out, uint32_t number, bool header, bool top, int depth = 0) {
  if (header) {
    MSC_DTprintf(out,
                 "               TOTAL        FSA         CHUNK  SCSI       PARTI                                      "
                 "        SLICE         USER\n");
    MSC_DTprintf(out,
                 "CONTR TYPE     SIZE   PROT  LOCK SIZE   SIZE  B:T:L SLICE TION  DATE     TIME     SERIAL NUMBER    "
                 "   BN   A OFFSET     R5 FLAG\n");
    MSC_DTprintf(out,
                 "----- ------  ------- ----  ---- -----  ----- ----- ----- ----- -------- -------- -----------------"
                 "-- ---- - ---------- ---------- -- ----\n");
    // The masks are cleared together with the heading, so a tree must begin with header true, and
    // the recursive calls must pass false or shown containers would come up again.
    std::memset(out.shown, 0, sizeof out.shown);
  }
  // A configuration that names containers in a cycle stops here.
  if (depth > 32) return 0;
  cttype c;
  std::memset(&c, 0, sizeof c);
  uint32_t type = 0;
  if (!CT_GetContainer(ctx, number, &c, &type)) return 0;
  // Snapshots are let through with no members, as their row is built from the related containers
  // instead.
  if (c.partitionCount == 0 && type != 5 && type != 6) return 0;
  // Container 40, for instance, uses word 1, bit 8. The bit is set before the members are visited,
  // so a container that leads back to itself is not printed again.
  uint32_t& mask = out.shown[number < 32 ? 0 : number < 64 ? 1 : 2];
  const uint32_t bit = 1u << (number % 32);
  if (mask & bit) return 0;
  mask |= bit;

  const uint32_t members = c.partitionCount < 128 ? c.partitionCount : 128;
  std::vector<Partition> parts(members);
  for (uint32_t i = 0; i < members; ++i) {
    // Zeroed first, so a member with handle 0 reads as absent: the tests at offsets 56 and 28
    // below then skip it.
    std::memset(&parts[i], 0, sizeof(Partition));
    if (c.members[i]) CT_GetPartitionInMemory(ctx, c.members[i], &parts[i]);
  }
  auto bytes = [&](uint32_t i) { return reinterpret_cast<const uint8_t*>(&parts[i]); };
  // A zeroed record that gives chosen something valid to point to when the container has no
  // members.
  Partition none;
  std::memset(&none, 0, sizeof none);
  const uint8_t* chosen = members ? bytes(0) : reinterpret_cast<const uint8_t*>(&none);
  bool chosenReadOnly = members && CtU32(chosen, 128) != 0;
  bool secondChosen = false;
  // If the first member is in use as a mirror half of this very container and the second is in use
  // too, the second supplies the chunk size and the read-only state. It then counts as read-only
  // also when its own type is 2 or 17.
  if (members > 1 && CtU16(bytes(0), 56) && CtU32(bytes(0), 48) == 2 && CtU16(bytes(0), 52) == number &&
      CtU16(bytes(1), 56)) {
    chosen = bytes(1);
    secondChosen = true;
    const uint32_t t = CtU32(chosen, 48);
    chosenReadOnly = CtU32(chosen, 128) != 0 || t == 2 || t == 17;
  }
  // A start sector of 0 marks a member that is itself a container rather than a slice of a disk.
  // Passthru is never multilevel, and a nonzero start in the first member, or in the chosen second
  // one, also rules it out.
  const bool multilevel =
      !(type == 8 || (members && CtU16(bytes(0), 56) && CtU32(bytes(0), 24)) || (secondChosen && CtU32(chosen, 24)));
  const char* lock = (c.flags & 0x80000000u) ? "YES" : "NO ";
  const std::string size = SizeString(int32_t(uint32_t(c.size)));
  const std::string chunk = PChunk(chosen);

  if (type == 5 || type == 6) {
    MSC_DTprintf(out, "%-2d    %6s %7s       %-3s  %s      ", int(number), DmTypeText(type), size.c_str(), lock,
                 chunk.c_str());
    MSC_DTprintf(out, " SNAPSHOT(rw:%d ro:%d original:%d)\n", int(c.related[2]), int(c.related[3]), int(c.related[0]));
    return 1;
  }
  if (multilevel) {
    MSC_DTprintf(out, "%-2d    %6s %7s         %-3s %s\n", int(number), DmTypeText(type), size.c_str(), lock,
                 chunk.c_str());
    // For such members offset 40 holds the child's container number, and a length of 0 at offset
    // 28 means there is nothing to follow. The depth passed on feeds the limit that ends cycles.
    for (uint32_t i = 0; i < members; ++i)
      if (CtU32(bytes(i), 28)) MSC_ShowContainer(ctx, out, CtU32(bytes(i), 40), false, false, depth + 1);
    return 1;
  }
  // Nested containers have their three blanks before the number and top ones after it, so both
  // rows have the same width. The line is left open for the first slice.
  MSC_DTprintf(out, "%s%-2d%s %-7s%7s  %3s    %s %s", top ? "" : "   ", int(number), top ? "   " : "", DmTypeText(type),
               size.c_str(), chosenReadOnly ? "RO" : "RW", lock, chunk.c_str());
  bool first = true;
  for (uint32_t i = 0; i < members; ++i) {
    const uint8_t* p = bytes(i);
    if (!CtU16(p, 56)) continue;
    FSA_STORAGE_DEVICE d;
    std::memset(&d, 0, sizeof d);
    SCSI_GetStandardID(ctx, &d, CtU32(p, 124));
    char tail[64];
    std::snprintf(tail, sizeof tail, " 0x%08x %2s %04X\n", unsigned(CtU32(p, 24)),
                  DmParity(type) && (CtU32(p, 84) & 0x40) ? "I" : " ", unsigned(CtU16(p, 62)));
    // The first slice continues the container's line; later ones are indented to sit below it.
    MSC_DTprintf(out, "%s%6s %d:%x:%d %3d   %3d   ", first ? "  " : "                                       ",
                 SizeString(int32_t(CtU32(p, 28))).c_str(), int(d.scsi.bus), unsigned(d.scsi.target), int(d.scsi.lun),
                 int(CtU32(p, 40)), int(c.members[i]));
    DmDateSerial(out, p, tail);
    first = false;
  }
  return 1;
}

void DmContainers(FSAAPI_CONTEXT* ctx, DmOut& out) {
  uint32_t accessible = 0;
  CT_GetContainerCount(ctx, &accessible, nullptr);
  // The heading goes with number 0 and is printed even if that container does not exist. The blank
  // line follows only numbers that printed something.
  for (uint32_t n = 0; n < accessible; ++n)
    if (MSC_ShowContainer(ctx, out, n, n == 0, true)) MSC_DTprintf(out, "\n");
  MSC_DTprintf(out, "\n\n");
}

FSA_STATUS DmScsi(FSAAPI_CONTEXT* ctx, uint32_t sub, void* data, uint32_t length) {
  return SCSI_sendfib(ctx, 0, sub, data, length, 0);
}

void MSC_ShowBattery(FSAAPI_CONTEXT* ctx, DmOut& out) {
  // Puts the context's scsiMethod back when the function is left, be it at the end, by the early
  // return or by an exception.
  struct Method {
    FSAAPI_CONTEXT* ctx;
    uint32_t saved;
    ~Method() { ctx->scsiMethod = saved; }
  } method{ctx, ctx->scsiMethod};
  ctx->scsiMethod = 3;
  MSC_DTprintf(out, "\n\nBattery Information");
  MSC_DTprintf(out, "\n-------------------");
  char v[64];
  // These adapters answer with one 24-byte block of signed 16-bit values. The branch prints them
  // and returns, so the separate queries below are not sent.
  if (ctx->generalInfo.adapterType == 18 && (ctx->generalInfo.supportedOptions & 0x200)) {
    uint8_t r[24] = {};
    const bool ok = DmScsi(ctx, 0x500000, r, sizeof r) == FSA_STS_SUCCESS;
    // Each call overwrites the shared buffer v and returns it, so a result must be printed before
    // the next call. That is why each line is its own MSC_DTprintf.
    auto field = [&](size_t at, const char* unit) {
      if (ok)
        std::snprintf(v, sizeof v, "%d %s", int(int16_t(CtU16(r, at))), unit);
      else
        std::snprintf(v, sizeof v, "Unknown");
      return v;
    };
    MSC_DTprintf(out, "\nBattery Serial Number:     NONE");
    MSC_DTprintf(out, "\nFull Charge Capacity:      %s", field(16, "mAh"));
    MSC_DTprintf(out, "\nDesign capacity:           %s", field(14, "mAh"));
    MSC_DTprintf(out, "\nRemaining Capacity:        %s", field(18, "mAh"));
    MSC_DTprintf(out, "\nVoltage:                   %s", field(10, "mV"));
    MSC_DTprintf(out, "\nCurrent:                   %s", field(12, "mA"));
    MSC_DTprintf(out, "\nSpecification Information: NONE");
    MSC_DTprintf(out, "\nTemperature:               %s", field(8, "C"));
    MSC_DTprintf(out, "\nLast recondition date:     NONE");
    MSC_DTprintf(out, "\nNext recondition date:     NONE");
    return;
  }
  const char* dflt = PCK_IsMorvServerRomb(ctx) ? "Not Available" : "Unknown";
  FSA_BATTERY_INFO b;
  // Clearing the structure also clears its valid bits, so the lines that depend on them fall back
  // to the default text.
  if (FsaBattery(ctx->handle, 2, &b) != FSA_STS_SUCCESS) std::memset(&b, 0, sizeof b);
  // Shares v like field above, so only one result can be in use at a time. The format is passed on
  // unchecked, and its conversion must match the type of value.
  auto text = [&](bool ok, const char* format, auto value) {
    if (ok)
      std::snprintf(v, sizeof v, format, value);
    else
      std::snprintf(v, sizeof v, "%s", dflt);
    return v;
  };
  uint16_t word = 0;
  bool ok = DmScsi(ctx, 0x80000, &word, sizeof word) == FSA_STS_SUCCESS;
  MSC_DTprintf(out, "\nBattery Serial Number:     %s", text(ok, "%d", int(word)));
  MSC_DTprintf(out, "\nFull Charge Capacity:      %s", text(b.valid & 0x4, "%hu mAh", b.fullChargeCapacity));
  MSC_DTprintf(out, "\nDesign capacity:           %s", text(b.valid & 0x8, "%hu mAh", b.designCapacity));
  MSC_DTprintf(out, "\nRemaining Capacity:        %s", text(b.valid & 0x2, "%hu mAh", b.remainingCapacity));
  MSC_DTprintf(out, "\nVoltage:                    %s", text(b.valid & 0x8000, "%hu mV", b.voltage));
  MSC_DTprintf(out, "\nCurrent:                   %s", text(b.valid & 0x10, "%hd mA", b.current));
  word = 0;
  ok = DmScsi(ctx, 256, &word, sizeof word) == FSA_STS_SUCCESS;
  // With the top bit set the word is a negative 16-bit number and its magnitude is shown: 0xFFF6
  // is 65526, which gives 10 mA. Other values are printed as plain numbers.
  if (ok && (word & 0x8000))
    MSC_DTprintf(out, "\nSpecification Information: %s", text(true, "%d mA", 65536 - int(word)));
  else
    MSC_DTprintf(out, "\nSpecification Information: %s", text(ok, "%d", int(word)));
  // The reading is in tenths of a kelvin: 2982 prints as 298.2 K.
  MSC_DTprintf(out, "\nTemperature:               %s",
               text(b.valid & 0x800, "%.1f K", double(int16_t(b.temperature)) / 10.0));
  // One valid bit covers both recondition dates, so they are shown or defaulted together.
  MSC_DTprintf(out, "\nLast recondition date:     %s", text(b.valid & 0x80000000u, "0x%x", b.lastRecondition));
  MSC_DTprintf(out, "\nNext recondition date:     %s", text(b.valid & 0x80000000u, "0x%x", b.nextRecondition));
}

void DmByteStream(FSAAPI_CONTEXT* ctx, DmOut& out) {
  try {
    uint32_t position = 0, second = 0, total = 0;
    CT_NewGetLogSize(ctx, &position, &second, &total);
    if (total == 0) return;
    MSC_DTprintf(out, "\n\n");
    MSC_DTprintf(out, " ***      HISTORY BUFFER FROM CONTROLLER     ***\n");
    int line = 1;
    bool atLineStart = true, notLast = true;
    uint64_t read = 0;
    while (read < total) {
      char piece[kDmPiece + 1];
      std::memset(piece, 0, sizeof piece);
      uint32_t length = kDmPiece;
      // The loop never moves position itself; it relies on this call to advance it through the
      // pointer. length goes in as the room available and comes back as the bytes delivered.
      CT_NewGetNvLogEntry(ctx, &position, &length, piece);
      // Keeps the terminator written at piece[length] inside the 433-byte buffer.
      if (length > kDmPiece) length = kDmPiece;
      // A controller that delivers nothing would keep the walk going forever.
      if (length == 0) break;
      piece[length] = 0;
      // A piece that runs past the total is the last one. With 1000 bytes in all, the third piece
      // of 432 reaches 1296 and clears the flag; text after its final newline is then dropped,
      // along with its line number.
      if (read + length > total) notLast = false;
      for (uint32_t i = 0; i < length; ++i)
        if (piece[i] == '\r') piece[i] = ' ';
      char* seg = piece;
      for (;;) {
        char* nl = std::strchr(seg, '\n');
        if (atLineStart && (notLast || nl)) {
          MSC_DTprintf(out, "[%02d]: ", line++);
          atLineStart = false;
        }
        if (!nl) {
          if (notLast) MSC_DTprintf(out, "%s", seg);
          break;
        }
        *nl = 0;
        MSC_DTprintf(out, "%s\n", seg);
        atLineStart = true;
        seg = nl + 1;
      }
      read += length;
    }
    MSC_DTprintf(out, "\n");
  } catch (FSA_STATUS) {
    // The history is optional; the rest of the dump goes on.
  }
}

// Empty text counts as not ending a line, so the entry after it is printed without a number.
bool DmEndsLine(const char* text) {
  const size_t n = std::strlen(text);
  return n && text[n - 1] == '\n';
}

// Reads 100 entries from the buffer selected by which. The number shown is the entry index, so
// continued lines leave gaps: if entry 3 has no newline, entry 4 is appended to it and the next
// prefix is [05].
void DmLegacy(FSAAPI_CONTEXT* ctx, DmOut& out, uint32_t which, const char* title) {
  MSC_DTprintf(out, "%s", title);
  bool startLine = true;
  for (uint32_t i = 0; i < 100; ++i) {
    char text[62];
    std::memset(text, 0, sizeof text);
    CT_GetLegacyNvLogEntry(ctx, i, which, text);
    // Guarantees termination even if the entry fills the whole buffer.
    text[61] = 0;
    if (startLine)
      MSC_DTprintf(out, "[%02d]: %s", int(i), text);
    else
      MSC_DTprintf(out, "%s", text);
    startLine = DmEndsLine(text);
  }
  MSC_DTprintf(out, "\n");
}

void DmRing(FSAAPI_CONTEXT* ctx, DmOut& out) {
  MSC_DTprintf(out, "\n\n");
  MSC_DTprintf(out, " ***      HISTORY BUFFER FROM CONTROLLER     ***\n");
  MSC_DTprintf(out, " ***      Note: Times present elapsed or     ***\n");
  MSC_DTprintf(out, " ***            Greenwich Mean Time once     ***\n");
  MSC_DTprintf(out, " ***            host time update is sent     ***\n\n");
  // A start beyond the number of lines is replaced by 0, which makes the first loop below cover
  // the whole log and the second none of it.
  const uint32_t lines = logLines, start = startLine < logLines ? startLine : 0;
  bool lineStart = true;
  int number = 0;
  auto one = [&](uint32_t index) {
    char text[102];
    std::memset(text, 0, sizeof text);
    CT_GetNvLogEntry(ctx, index, 0, text);
    text[101] = 0;
    if (lineStart)
      MSC_DTprintf(out, "[%02d]: %s", number, text);
    else
      MSC_DTprintf(out, "%s", text);
    // Counts every entry, including those appended to an unfinished line, so the numbers follow
    // print order and not the position in the ring.
    ++number;
    lineStart = DmEndsLine(text);
  };
  // Walks the ring from start to its end and then wraps: with 8 lines and a start of 5 the order
  // is 5, 6, 7, 0 to 4.
  for (uint32_t i = start; i < lines; ++i) one(i);
  for (uint32_t i = 0; i < start; ++i) one(i);
  MSC_DTprintf(out, "\n");
}

void MSC_DumpMassiveTextData(FSAAPI_CONTEXT* ctx, uint32_t mask, DmOut& out) {
  if (mask & FSA_DIAG_PARTITIONS) DmPartitions(ctx, out);
  if (mask & FSA_DIAG_CONTAINERS) DmContainers(ctx, out);
  if (mask & FSA_DIAG_BATTERY) MSC_ShowBattery(ctx, out);
  // Adapters with this option have their history read by DmByteStream alone. The return keeps
  // CT_GetLogSize from being called for them, and the last-run bit has no effect.
  if (ctx->generalInfo.supportedOptions & kDmByteStreamLog) {
    if (mask & FSA_DIAG_HISTORY) DmByteStream(ctx, out);
    return;
  }
  bool legacy = false;
  try {
    CT_GetLogSize(ctx);
  } catch (FSA_STATUS s) {
    // Status 37 on a legacy server is the sign to use the older log calls; any other exception
    // goes on to the caller.
    if (s != FSA_STATUS(37) || !PCK_IsMorvServerLegacy(ctx)) throw;
    legacy = true;
  }
  if (legacy) {
    if (mask & FSA_DIAG_LAST_RUN) DmLegacy(ctx, out, 1, "\n\n *** HISTORY BUFFER FROM LAST RUN ***\n\n");
    if (mask & FSA_DIAG_HISTORY) DmLegacy(ctx, out, 0, "\n\n *** HISTORY BUFFER FROM CURRENT CONTROLLER RUN ***\n\n");
  } else if (mask & FSA_DIAG_HISTORY) {
    DmRing(ctx, out);
  }
}

bool DmWriteMode(const FSAAPI_CONTEXT* ctx) {
  return ctx->accessMode == 1 || ctx->accessMode == 3 || ctx->accessMode == 6;
}

}  // namespace

// Halves 512-byte sectors to KB and picks the unit; a decimal appears only when the size is not a
// whole number of that unit. 3145728 sectors are 1572864 KB and give 1.5GB. Both limits are
// exclusive, so exactly 1048576 KB prints as 1024MB and 1024 KB stays in KB.
std::string SizeString(int32_t sectors) {
  const int32_t k = sectors / 2;
  const float f = float(k);
  char t[32];
  if (k > 1048576) {
    if (k % 1048576)
      std::snprintf(t, sizeof t, "%4.1fGB", double(f) / 1048576.0);
    else
      std::snprintf(t, sizeof t, "%4dGB", int(k / 1048576));
  } else if (f > 1024.0f) {
    if (k % 1024)
      std::snprintf(t, sizeof t, "%4.1fMB", double(f) / 1024.0);
    else
      std::snprintf(t, sizeof t, "%4dMB", int(k / 1024));
  } else {
    std::snprintf(t, sizeof t, "%4dKB", int(k));
  }
  return t;
}

extern "C" {

FSA_STATUS FsaDiagnostic(void* handle, uint32_t operation, void* argument, FSA_DIAG_TEXT_CALLBACK callback,
                         uintptr_t user) {
  return FsaGuarded("FsaDiagnostic", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    DmOut out{callback, user};
    // The operation fixes what argument points to: a 32-bit section mask for 0, a string for 1.
    // The others ignore it.
    switch (operation) {
      case 0:
        if (!argument) return FSA_STS_BAD_PARAMETER;
        MSC_DumpMassiveTextData(ctx, *static_cast<const uint32_t*>(argument), out);
        return FSA_STS_SUCCESS;
      case 1:
        if (!argument) return FSA_STS_BAD_PARAMETER;
        faos_MiscDumpConfigData(ctx, static_cast<const char*>(argument));
        return FSA_STS_SUCCESS;
      case 2:
        // The call as a whole enters as a read-only routine, so this operation has to check for
        // write access itself.
        if (!DmWriteMode(ctx)) return FSA_STS_NEED_READ_WRITE;
        CT_ReConfig(ctx, 2);
        return FSA_STS_SUCCESS;
      case 3: CT_ReConfig(ctx, 1); return FSA_STS_SUCCESS;
      case 5: MSC_ShowBattery(ctx, out); return FSA_STS_SUCCESS;
      default: return FSA_STATUS(92);
    }
  });
}

FSA_STATUS FsaDiagnosticEx(void* handle, uint32_t index, uint32_t operation, void* argument,
                           FSA_DIAG_TEXT_CALLBACK callback, uintptr_t user) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    void* other = nullptr;
    // The inner FsaDiagnostic call runs under its own guard on the other handle, so its checks
    // apply to that context and not to the one passed in.
    FSA_STATUS s = FsaGetHandleFromIndex(handle, index, &other);
    return s != FSA_STS_SUCCESS ? s : FsaDiagnostic(other, operation, argument, callback, user);
  });
}

FSA_STATUS FsaAdapterParameters(void* handle, uint32_t operation, const char* name, uint32_t* value) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    switch (operation) {
      case 0:
        // The mode is tested before the pointers, so a caller without write access gets that
        // status even when name or value is null.
        if (!DmWriteMode(ctx)) return FSA_STS_NEED_READ_WRITE;
        if (!name || !value) return FSA_STS_BAD_PARAMETER;
        return FsaSetNvParam(ctx, name, *value);
      case 1:
        if (!name || !value) return FSA_STS_BAD_PARAMETER;
        return FsaGetNvParam(ctx, name, value);
      case 2:
        if (!DmWriteMode(ctx)) return FSA_STS_NEED_READ_WRITE;
        return FSA_STS_NOT_IMPLEMENTED;
      case 3: return FSA_STS_NOT_IMPLEMENTED;
      case 4: return FsaClearAllBootParams(ctx);
      default: return FSA_STATUS(92);
    }
  });
}

}  // extern "C"
