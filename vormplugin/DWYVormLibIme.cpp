// The IME error log of the MPT adapters: for every integrated-RAID disk the
// RAID physical-disk page read through /dev/mptctl, and per adapter index a
// ring of the media-error and SMART counts last seen. A count that grew
// makes an entry and, after start-up, an event. The table has its own lock:
// the poll writes it while the advanced operation reads it.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "mpt/mptctl.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Adapter indexes are checked against this before m_ImeErrorTable is indexed, so the table must
// have at least this many records.
constexpr unsigned kImeAdapters = 12;
constexpr unsigned kImeSlots = 64;
constexpr unsigned kImeDisks = 16;
constexpr size_t kImeFrameRoom = 40;
constexpr size_t kImeReplyBytes = 128;
constexpr uint32_t kImeContext = 64206;
// The page's last field read (SMART ASCQ at 0x77).
constexpr size_t kImePageNeeded = 0x78;

// Entry fields (29 bytes).
enum : size_t {
  // Byte offsets into an entry; 16-bit fields take two bytes, low byte first. E_CDB, E_MEDIA and
  // E_SMART each start a four-byte run copied whole from the page, so the fields behind them must
  // keep their distance. The time fills bytes 17 to 24, and 25 to 28 stay 0xFF.
  E_ADAPTER = 0,
  E_DISK = 1,
  E_SEQ = 2,
  E_GREW = 4,
  E_CDB = 5,
  E_KEY = 6,
  E_MEDIA = 9,
  E_ASC = 11,
  E_ASCQ = 12,
  E_SMART = 13,
  E_SMART_ASC = 15,
  E_SMART_ASCQ = 16,
  E_TIME = 17,
  E_SIZE = 29
};

// Works byte by byte because fields such as E_MEDIA lie at odd offsets: 0x34 0x12 reads as 0x1234.
uint16_t ImeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void ImePut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The 0xFF fill makes the disk id 255, which ImeErrorText takes as the end of the log, and the
// sequence number 0xFFFF. The counts are the exception and start at 0.
void ImeBlankEntry(uint8_t* e) {
  memset(e, 0xFF, E_SIZE);
  ImePut16(e + E_MEDIA, 0);
  ImePut16(e + E_SMART, 0);
}

// One request to the control device: the command block with the frame
// behind it, the reply frame and the data-in buffer.
struct ImeRequest {
  std::vector<uint8_t> block;
  uint8_t reply[kImeReplyBytes];
  std::vector<uint8_t> data;
  // block must be sized before cmd() or frame() is called. Both point into its storage, so
  // resizing it afterwards leaves earlier results dangling.
  mpt_ioctl_command* cmd() { return reinterpret_cast<mpt_ioctl_command*>(block.data()); }
  uint8_t* frame() { return block.data() + offsetof(mpt_ioctl_command, MF); }
};

// Prepares the next configuration request; the page header comes from the
// previous reply (zero for the first). The header's page type.
uint8_t ImeSetup(ImeRequest& r, bool first) {
  uint8_t header[4] = {0, 0, 0, 0};
  // Must come before the reply is cleared. The page header sits at byte 20 of the reply and goes
  // back to byte 20 of the request.
  if (!first) memcpy(header, r.reply + 20, 4);
  memset(r.reply, 0, sizeof(r.reply));
  memset(r.frame(), 0, kImeFrameRoom);
  r.data.clear();
  mpt_ioctl_command* c = r.cmd();
  c->dataInBufPtr = nullptr;
  c->dataOutBufPtr = nullptr;
  c->senseDataPtr = nullptr;
  c->dataInSize = 0;
  c->dataOutSize = 0;
  c->maxSenseBytes = 0;
  // Counted in 32-bit words: 7 * 4 = 28, just behind the page address in frame bytes 24 to 27.
  c->dataSgeOffset = 7;
  c->replyFrameBufPtr = reinterpret_cast<char*>(r.reply);
  c->maxReplyBytes = static_cast<int>(kImeReplyBytes);
  uint8_t* f = r.frame();
  f[2] = 0;  // chain offset
  f[3] = MPI_FUNCTION_CONFIG;
  f[7] = 0;  // message flags
  // The context is stored low byte first: 64206 is 0xFACE, so the bytes are 0xCE, 0xFA, 0, 0.
  f[8] = static_cast<uint8_t>(kImeContext);
  f[9] = static_cast<uint8_t>(kImeContext >> 8);
  f[10] = static_cast<uint8_t>(kImeContext >> 16);
  f[11] = static_cast<uint8_t>(kImeContext >> 24);
  memcpy(f + 20, header, 4);
  return header[3];
}

// 0 when the device took the request, 3 otherwise.
int ImeIssue(unsigned adapter, ImeRequest& r) {
  mpt_ioctl_command* c = r.cmd();
  c->hdr.iocnum = adapter;
  c->hdr.port = 0;
  c->hdr.maxDataSize = static_cast<int>(r.block.size());
  int fd = hwio::open("/dev/mptctl", O_RDWR, 0);
  if (fd < 0) return QUORPLUGIN::PE_COMMAND_ERROR;
  const int rc = hwio::ioctl(fd, MPTCOMMAND, r.block.data());
  // Closed before the result is judged, so a failed ioctl does not leak the descriptor.
  hwio::close(fd);
  return rc == 0 ? 0 : QUORPLUGIN::PE_COMMAND_ERROR;
}

// Byte 2 is the reply's message length. ImeSetup zeroed the frame, so a nonzero value shows that a
// reply was stored for this request.
bool ImeReplied(const ImeRequest& r) { return r.reply[2] > 0; }

}  // namespace

void IQUORAPI_IMPL::imeErrorLogInit() {
  std::lock_guard<std::mutex> lk(m_ImeMutex);
  for (ImeRecord& rec : m_ImeErrorTable) {
    // Equals the sequence number of a blank entry. ImeErrorText therefore finds slot 0 as its
    // start in an empty table and returns an empty log instead of an error.
    rec.oldest = 0xFFFF;
    rec.newest = 0xFFFF;
    rec.inUse = 0;
    memset(rec.reserved, 0xFF, sizeof(rec.reserved));
    for (auto& e : rec.entries) ImeBlankEntry(e);
    rec.position = 0;
    rec.counter = 0;
  }
}

// The caller must already hold m_ImeMutex, as ImeErrorLog does; locking it again here would
// deadlock.
void IQUORAPI_IMPL::UpdateImeErrorTable(unsigned char adapter, unsigned char diskId) {
  if (adapter >= kImeAdapters) return;
  ImeRecord& rec = m_ImeErrorTable[adapter];
  // The entries of the disk go; the others move down in their order.
  for (unsigned slot = 0; slot < rec.inUse && slot < kImeSlots;) {
    if (rec.entries[slot][E_DISK] != diskId) {
      ++slot;
      continue;
    }
    const unsigned used = std::min<unsigned>(rec.inUse, kImeSlots);
    // slot is not advanced after a removal, since the next entry has just moved into it. With
    // disks 5, 7, 5 in slots 0 to 2, removing 5 leaves 7 in slot 0, inUse 1 and position 1.
    for (unsigned k = slot; k + 1 < used; ++k) memcpy(rec.entries[k], rec.entries[k + 1], E_SIZE);
    ImeBlankEntry(rec.entries[used - 1]);
    // Once the last entry is gone, oldest is read from slot 0 as 0, and ImeErrorText still finds a
    // slot with that number.
    ImePut16(rec.entries[used - 1] + E_SEQ, 0);
    if (rec.position != 0) --rec.position;
    --rec.inUse;
  }
  rec.oldest = ImeU16(rec.entries[0] + E_SEQ);
}

// Two requests go out per disk number: one for the page header, which gives the length, and one
// for the page itself. With events null the table is filled silently. The return value is 0 even
// when the device does not answer.
int IQUORAPI_IMPL::ImeErrorLog(const AdapterInfo& adapter, std::vector<QUORPLUGIN::CEventInfo>* events) {
  const unsigned a = adapter.m_Index;
  // The table holds adapter indexes 0 to 11.
  if (a >= kImeAdapters) return 0;
  ImeRequest r;
  r.block.assign(offsetof(mpt_ioctl_command, MF) + kImeFrameRoom, 0);
  // Held across the device requests too, so a reader of the log waits until the whole pass is
  // done.
  std::lock_guard<std::mutex> lk(m_ImeMutex);
  ImeRecord& rec = m_ImeErrorTable[a];
  for (unsigned d = 0; d < kImeDisks; ++d) {
    ImeSetup(r, true);
    uint8_t* f = r.frame();
    f[0] = MPI_CONFIG_ACTION_PAGE_HEADER;
    f[23] = MPI_CONFIG_PAGETYPE_RAID_PHYSDISK;
    // A failed request ends the pass for this adapter, not just for this disk number; entries made
    // so far stay.
    if (ImeIssue(a, r) != 0 || !ImeReplied(r)) break;
    ImeSetup(r, false);
    // The header gives the page length in 32-bit words: 30 words are 120 bytes, exactly the 0x78
    // needed below.
    const size_t length = static_cast<size_t>(r.frame()[21]) * 4;
    r.data.assign(length, 0);
    mpt_ioctl_command* c = r.cmd();
    // data must not be resized between here and the request, because the driver writes through
    // this pointer.
    c->dataInBufPtr = reinterpret_cast<char*>(r.data.data());
    c->dataInSize = static_cast<int>(length);
    f = r.frame();
    f[0] = MPI_CONFIG_ACTION_PAGE_READ_CURRENT;
    f[24] = static_cast<uint8_t>(d);
    if (ImeIssue(a, r) != 0 || !ImeReplied(r)) break;
    // A page too short for the counts is skipped.
    if (length < kImePageNeeded) continue;
    const uint8_t* p = r.data.data();
    const uint8_t disk = p[4];
    // Done before the comparison below, so that no earlier entry of a missing disk serves as its
    // baseline.
    if (p[0x65] == MPI_PHYSDISK0_STATUS_MISSING) UpdateImeErrorTable(static_cast<unsigned char>(a), disk);
    const uint16_t media = ImeU16(p + 0x70), smart = ImeU16(p + 0x74);
    if (media == 0 && smart == 0) continue;
    const uint8_t* newest = nullptr;
    if (rec.counter != 0) {
      // Starts at the slot written last: position 5 starts at 4, and position 0 of a full ring
      // starts at 63. Going down from there, the first match is the newer entry.
      int from = rec.position != 0 ? rec.position - 1 : rec.inUse >= kImeSlots ? static_cast<int>(kImeSlots) - 1 : -1;
      for (int slot = from; slot >= 0 && newest == nullptr; --slot)
        if (rec.entries[slot][E_DISK] == disk) newest = rec.entries[slot];
    }
    // 0 means the media count grew, 1 the SMART count, 2 both. With 3 media errors and 1 SMART
    // count recorded, a page showing 5 and 1 gives 0.
    int grew = -1;
    if (newest != nullptr) {
      const bool m = ImeU16(newest + E_MEDIA) < media, s = ImeU16(newest + E_SMART) < smart;
      // A count that dropped does not count as growth; it makes no entry until it exceeds the
      // recorded value.
      if (!m && !s) continue;
      grew = m && s ? 2 : m ? 0 : 1;
    } else {
      grew = media != 0 && smart != 0 ? 2 : media != 0 ? 0 : 1;
    }
    const uint64_t now = TLXX::CSystemTime_Lx::Now();
    if (events != nullptr) {
      QUORPLUGIN::CEventInfo e;
      e.AdapterID = static_cast<int32_t>(a);
      e.ChannelID = p[5];
      e.DeviceID = disk;
      e.Time = now;
      // When both counts grew, two events are queued from the same object, SMART first. The sense
      // text is filled in after that push, so it goes with the media event.
      if (grew != 0) {
        e.EventID = 10317;
        e.Severity = 2;
        events->push_back(e);
      }
      if (grew != 1) {
        e.EventID = 10002;
        e.Severity = 1;
        snprintf(e.Text, sizeof(e.Text), "Key=0x%02x ASC=0x%02x ASCQ=0x%02x CDB=0x%02x", p[0x6D], p[0x72], p[0x73],
                 p[0x6C]);
        events->push_back(e);
      }
    }
    // In a full ring this slot holds the oldest entry, which is overwritten.
    uint8_t* slot = rec.entries[rec.position];
    memset(slot, 0xFF, E_SIZE);
    slot[E_ADAPTER] = static_cast<uint8_t>(a);
    slot[E_DISK] = disk;
    ImePut16(slot + E_SEQ, rec.counter);
    slot[E_GREW] = static_cast<uint8_t>(grew);
    memcpy(slot + E_CDB, p + 0x6C, 4);
    memcpy(slot + E_MEDIA, p + 0x70, 4);
    memcpy(slot + E_SMART, p + 0x74, 4);
    // now is in milliseconds.
    const time_t t = static_cast<time_t>(now / 1000);
    struct tm local;
    memset(&local, 0, sizeof(local));
    hwio::localtime(&t, &local);
    slot[E_TIME] = static_cast<uint8_t>(local.tm_wday);
    slot[E_TIME + 1] = static_cast<uint8_t>(local.tm_mon);
    slot[E_TIME + 2] = static_cast<uint8_t>(local.tm_mday);
    slot[E_TIME + 3] = static_cast<uint8_t>(local.tm_hour);
    slot[E_TIME + 4] = static_cast<uint8_t>(local.tm_min);
    slot[E_TIME + 5] = static_cast<uint8_t>(local.tm_sec);
    ImePut16(slot + E_TIME + 6, static_cast<uint16_t>(local.tm_year + 1900));
    // Must run before inUse and position move on. In a full ring the slot after the one just
    // written becomes the oldest: writing slot 10 makes it 11, writing 63 makes it 0. Until then
    // slot 0 is the oldest.
    if (rec.inUse >= kImeSlots)
      rec.oldest = ImeU16(rec.entries[rec.position == kImeSlots - 1 ? 0 : rec.position + 1] + E_SEQ);
    else
      rec.oldest = ImeU16(rec.entries[0] + E_SEQ);
    rec.newest = rec.counter;
    if (rec.inUse < kImeSlots) rec.inUse = static_cast<uint8_t>(rec.position + 1);
    ++rec.counter;
    // Wraps from slot 63 to 0.
    rec.position = static_cast<uint8_t>((rec.position + 1) % kImeSlots);
  }
  return 0;
}

int IQUORAPI_IMPL::ImeErrorText(unsigned adapter, std::string& text) {
  text.clear();
  if (adapter >= kImeAdapters) return QUORPLUGIN::PE_ERROR;
  std::lock_guard<std::mutex> lk(m_ImeMutex);
  const ImeRecord& rec = m_ImeErrorTable[adapter];
  int start = -1;
  // The log starts at the slot whose sequence number equals oldest, which need not be slot 0 once
  // the ring has wrapped.
  for (unsigned slot = 0; slot < kImeSlots && start < 0; ++slot)
    if (ImeU16(rec.entries[slot] + E_SEQ) == rec.oldest) start = static_cast<int>(slot);
  if (start < 0) return QUORPLUGIN::PE_ERROR;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string body;
  for (unsigned k = 0; k < rec.inUse && k < kImeSlots; ++k) {
    // Runs past the end of the array back to its front: start 60 and k 5 give slot 1.
    const uint8_t* e = rec.entries[(static_cast<unsigned>(start) + k) % kImeSlots];
    if (e[E_DISK] == 255) break;
    char line[320];
    const uint8_t* t = e + E_TIME;
    char when[64];
    // The remainders keep the day and month indexes inside the name arrays for any byte value.
    snprintf(when, sizeof(when), "%s %s %d %02d:%02d:%02d %04d", kDays[t[0] % 7], kMonths[t[1] % 12], t[2], t[3], t[4],
             t[5], ImeU16(t + 6));
    // Entries with only SMART growth show the SMART count and codes. Those where both counts grew
    // take the other form and show the media count.
    if (e[E_GREW] == 1)
      snprintf(line, sizeof(line),
               "  <Entry Seq=\"%u\" Target=\"%u\" Count=\"%u\" ASC=\"0x%02X\" ASCQ=\"0x%02X\" Cdb=\"\" Key=\"\" "
               "Smart=\"\" Time=\"%s\"/>\n",
               ImeU16(e + E_SEQ), e[E_DISK], ImeU16(e + E_SMART), e[E_SMART_ASC], e[E_SMART_ASCQ], when);
    else
      snprintf(line, sizeof(line),
               "  <Entry Seq=\"%u\" Target=\"%u\" Count=\"%u\" ASC=\"0x%02X\" ASCQ=\"0x%02X\" Cdb=\"0x%02X\" "
               "Key=\"0x%02X\" Smart=\"-\" Time=\"%s\"/>\n",
               ImeU16(e + E_SEQ), e[E_DISK], ImeU16(e + E_MEDIA), e[E_ASC], e[E_ASCQ], e[E_CDB], e[E_KEY], when);
    body += line;
  }
  text = body.empty() ? "<Sense/>\n" : "<Sense>\n" + body + "</Sense>\n";
  return 0;
}

// Takes the lock because the poll changes inUse; an index outside the table counts as having no
// entries.
size_t IQUORAPI_IMPL::ImeEntries(unsigned adapter) {
  if (adapter >= kImeAdapters) return 0;
  std::lock_guard<std::mutex> lk(m_ImeMutex);
  return m_ImeErrorTable[adapter].inUse;
}

}  // namespace NAMESPACE_DWYVormLib
