// The QT7 driver class's caches and the API records built from them: no
// request is made here (Harnwick.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Harnwick.h"
#include "texts.h"

namespace NAMESPACE_piYQT7 {

using namespace qt7drv;

namespace {

// IDENTIFY text: byte-swapped words, trailing blanks cut.
void IdentifyText(const Identify& id, int word, int words, char* out, size_t room) {
  // Text that fills the whole room ends without a terminator, so a reader of such a field must
  // bring its own, as GetDiskBlockString does.
  std::memset(out, 0, room);
  size_t n = std::min(room, size_t(words) * 2);
  for (size_t i = 0; i < n; ++i) {
    uint16_t w = id.w[word + int(i / 2)];
    // The high byte of each word is the earlier character: 0x5354 gives "ST".
    out[i] = char(i % 2 == 0 ? w >> 8 : w & 0xFF);
  }
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) out[--n] = '\0';
}

}  // namespace

// ------------------------------------------------------------ caches ---

int Harnwick::GetNumOfArray() const {
  // A table never read (-1) and a missing device both count as 0 here; ArraysRead tells the first
  // case apart.
  if (m_NumArrays < 0 || (m_Flags & kFlagNoDevice)) return 0;
  return m_NumArrays;
}
int Harnwick::GetNumOfAdapter() const {
  if (m_NumControllers < 0 || (m_Flags & kFlagNoDevice)) return 0;
  return m_NumControllers;
}
int Harnwick::GetNumOfDiskBlock() const {
  if (m_NumBlocks < 0 || (m_Flags & kFlagNoDevice)) return 0;
  return m_NumBlocks;
}

int Harnwick::GetArrayId(int* ids) const {
  int n = 0;
  // The number of ids stored is not returned, and the result is 1 even when none is. The caller's
  // buffer needs room for kMaxArrays entries.
  for (int i = 0; i < kMaxArrays; ++i)
    if (m_Arrays[i].status & 1) ids[n++] = i;
  return 1;
}

int Harnwick::GetArrayStatus(unsigned array, _tagArrayStatus* status) const {
  if (array >= unsigned(kMaxArrays)) return 255;
  if (status) *status = m_Status[array];
  return m_Status[array].Status;
}

const qt7drv::ArrayRecord* Harnwick::ArrayRecord(unsigned array) const {
  return array < unsigned(kMaxArrays) ? &m_Arrays[array] : nullptr;
}

const qt7drv::ControllerRecord* Harnwick::ControllerRecord(unsigned c) const {
  // The pointer leads into the cache itself, so its contents change with the next read of the
  // controllers.
  return c < 2 && int(c) < GetNumOfAdapter() ? &m_Controllers[c] : nullptr;
}

int Harnwick::GetArray(unsigned array, tagARRAYINFO* info) const {
  if ((m_Flags & kFlagNoDevice) || array >= unsigned(kMaxArrays) || !info) return 0;
  const qt7drv::ArrayRecord& r = m_Arrays[array];
  std::memset(info, 0, sizeof *info);
  // Slots with all three low flag bits set are packed to the front, so a position in info is not
  // the member number: slots 0 and 2 land in Slot[0] and Slot[1]. NumberDisks serves as the write
  // index and relies on the memset above.
  for (int s = 0; s < 8; ++s)
    if ((r.slot[s].flags & 7) == 7) info->Slot[info->NumberDisks++] = r.slot[s];
  std::memcpy(info->Name, r.name, sizeof info->Name);
  size_t n = sizeof info->Name;
  while (n > 0 && (info->Name[n - 1] == ' ' || info->Name[n - 1] == '\0')) info->Name[--n] = '\0';
  // A name that fills the field gives up its last character to the terminator.
  if (n == sizeof info->Name) info->Name[n - 1] = '\0';
  info->NotFunctional = (r.status & 0x0E) != 0x0E ? 1 : 0;
  info->Status = r.status;
  info->Members = r.members;
  info->Extra = r.extra;
  info->BlockSize = r.block;
  uint32_t cap = r.capacity;
  info->Capacity = cap;
  // The geometry is made up from the capacity. Up to 0x200000 a cylinder is 64 * 32 = 2048
  // sectors, giving at most 1024 cylinders; above that it is 255 * 63 = 16065.
  if (cap > 0x200000) {
    info->Heads = 255;
    info->SectorsPerTrack = 63;
    info->Cylinders = cap / 16065;
    // Past 65535 cylinders the count is pinned and the track grows instead, 16711425 being 255 *
    // 65535. A capacity of 2000000000 gives 119 sectors per track.
    if (info->Cylinders > 0xFFFF) {
      info->Cylinders = 0xFFFF;
      info->SectorsPerTrack = cap / 16711425;
    }
  } else {
    info->Heads = 64;
    info->SectorsPerTrack = 32;
    info->Cylinders = cap / 2048;
  }
  switch (r.raid) {
    case 0: info->Mode = raeStriping; break;
    case 1: info->Mode = r.members < 4 ? raeMirroring : raeStripeMirror; break;
    case 2: info->Mode = raeParity; break;
    case 4: info->Mode = raeDistParity; break;
    case 8: info->Mode = raeSpanning; break;
    default: info->Mode = raeRaidUnknown; break;
  }
  return 1;
}

int Harnwick::GetController(unsigned c, tagCONTROLLERINFO* info) const {
  const qt7drv::ControllerRecord* r = ControllerRecord(c);
  if (!r || !info) return 0;
  std::memset(info, 0, sizeof *info);
  info->NumberChannels = r->channels;
  std::snprintf(info->Name, sizeof info->Name, TextOf(IDS_CONTROLERNAME), int(c) + 1);
  std::memcpy(info->Lead, r->lead, sizeof info->Lead);
  info->Marker = 0xFFFF;
  std::memcpy(info->Info, r->info, sizeof info->Info);
  info->Word4196 = r->word4196;
  info->Half4200 = r->half4200;
  info->Byte4202 = r->byte4202;
  return 1;
}

int Harnwick::GetChannel(unsigned index, tagCHANNELINFO* info) const {
  // The index allows four channels to each controller whatever its record says, so 5 is channel 1
  // of controller 1. The channel numbers in the disk blocks instead run on from the controller's
  // real channel count.
  unsigned c = index / 4, ch = index % 4;
  const qt7drv::ControllerRecord* r = ControllerRecord(c);
  if (!r || !info) return 0;
  std::memset(info, 0, sizeof *info);
  uint32_t words[10];
  // The bases are taken by position from the record's first ten words, the highest used being 6 +
  // 3 = 9. Reordering the record's leading fields would change them.
  std::memcpy(words, r, sizeof words);
  info->NumberDevices = (r->present[ch * 2] ? 1 : 0) + (r->present[ch * 2 + 1] ? 1 : 0);
  info->Status = info->NumberDevices ? 1 : 5;
  info->Base1 = words[4 + ch];
  info->Base2 = words[6 + ch];
  info->AbsoluteChannel = index;
  return 1;
}

void Harnwick::FillDiskBlock(unsigned c, unsigned ch, unsigned dev, const DiskBlock& blk, int blockIndex,
                             tagDISKBLOCKINFO* info) const {
  // Nothing is range-checked here: callers must pass a channel below 4 and a device below 2, two
  // IDENTIFY records belonging to each channel.
  const Identify& id = m_Controllers[c].identify[ch * 2 + dev];
  const uint16_t* w = id.w;
  info->Heads = w[3];
  info->SectorsPerTrack = w[6];
  // Bit 10 of words 83 and 86 says that 48-bit addressing is supported and enabled; then words 100
  // and 101 hold the low half of the sector count, otherwise words 60 and 61 do.
  uint64_t cap =
      ((w[83] & 0x400) && (w[86] & 0x400)) ? (uint64_t(w[101]) << 16 | w[100]) : (uint64_t(w[61]) << 16 | w[60]);
  info->Capacity = cap & 0xFFFFFFFFu;
  info->Cylinders = w[1];
  // Large disks report a capped cylinder count, so it is worked out from the capacity: 20000000
  // sectors with 16 heads and 63 sectors give 19841. The tests for zero guard the divisions.
  if (w[1] > 16382 && w[3] && w[6]) info->Cylinders = uint32_t(info->Capacity / w[3] / w[6]);
  info->BlockFlags = blk.flags;
  info->Controller = uint8_t(c);
  info->Channel = uint8_t(ch);
  info->Device = uint8_t(dev);
  info->DmaMode = (w[63] & 0x400) ? 2 : (w[63] & 0x200) ? 1 : 0;
  info->UdmaMode = 0;
  // The highest selected mode wins: 0x2000 in word 88 gives 5. Mode 0 and no mode selected both
  // read as 0.
  for (int m = 6; m >= 1; --m)
    if (w[88] & (1u << (8 + m))) {
      info->UdmaMode = uint16_t(m);
      break;
    }
  info->Capabilities = uint16_t(w[49] >> 8);
  info->ValidWord = w[53];
  IdentifyText(id, 27, 20, info->Model, sizeof info->Model);
  IdentifyText(id, 23, 4, info->Firmware, sizeof info->Firmware);
  IdentifyText(id, 10, 10, info->Serial, sizeof info->Serial);
  // The holding array: first in array and slot order.
  info->Array = 8;
  info->SlotFlags = 0;
  // Array 8 means that no array holds the disk. The break leaves only the slot loop; the changed
  // Array value ends the outer one.
  for (int a = 0; a < kMaxArrays && info->Array == 8; ++a)
    for (int s = 0; s < 8; ++s) {
      const ArraySlot& sl = m_Arrays[a].slot[s];
      if (sl.flags == 0 || sl.index != blockIndex) continue;
      // A slot without bit 0 counts only while the block's own two low flags are not both set.
      if ((sl.flags & 1) || (blk.flags & 3) != 3) {
        info->Array = uint8_t(a);
        info->SlotFlags = sl.flags;
        break;
      }
    }
  uint32_t state = 3;
  if ((blk.flags & 3) == 3)
    state = 2;
  else if (blk.flags & 1)
    state = 3;
  // This test must come last, as it overrides the 2 set above: low flag bits 7 give state 2, 3
  // gives 4, and the rest give 3.
  if ((blk.flags & 7) == 3) state = 4;
  info->State = state;
}

int Harnwick::GetDiskBlock(unsigned c, unsigned ch, unsigned dev, tagDISKBLOCKINFO* info) const {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  if (int(c) >= GetNumOfAdapter() || ch >= 4 || dev >= 2) return 0;
  unsigned abs = ch;
  // Disk blocks number channels across controllers: with four channels on controller 0, channel 1
  // of controller 1 is 5.
  for (unsigned k = 0; k < c; ++k) abs += m_Controllers[k].channels;
  for (int i = 0; i < 17; ++i) {
    const DiskBlock& b = m_Blocks[i];
    if (b.channel != abs || (b.device & 1) != dev) continue;
    if (b.flags == 0 && i == 16) break;  // the spare record is always empty
    if (b.flags == 0) continue;
    FillDiskBlock(c, ch, dev, b, i, info);
    return 1;
  }
  return 0;
}

int Harnwick::GetDiskBlock(unsigned index, tagDISKBLOCKINFO* info) const {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  if (index >= 17) return 0;
  const DiskBlock& b = m_Blocks[index];
  unsigned abs = b.channel, c = 0;
  // The reverse of that sum: channel 5 becomes controller 1, channel 1. Unlike the search by
  // position, this lookup also fills info for a record whose flags are 0.
  while (c < 1 && int(c) < GetNumOfAdapter() && abs >= m_Controllers[c].channels && m_Controllers[c].channels) {
    abs -= m_Controllers[c].channels;
    ++c;
  }
  if (abs >= 4) return 0;
  FillDiskBlock(c, abs, b.device & 1, b, int(index), info);
  return 1;
}

int Harnwick::GetDiskBlock(unsigned array, unsigned member, tagDISKBLOCKINFO* info) const {
  if (!info || array >= unsigned(kMaxArrays) || member >= 8) return 0;
  const qt7drv::ArrayRecord& r = m_Arrays[array];
  const ArraySlot& s = r.slot[member];
  int got = GetDiskBlock(s.index, info);
  if ((s.flags & 0xD8) || member >= r.members) {
    info->State = 3;
    std::memset(info->Model, 0, sizeof info->Model);
    std::strcpy(info->Model, "???");
    return 0;
  }
  return got;
}

const char* Harnwick::GetArrayString(unsigned array) {
  if (array > 7) {
    std::snprintf(m_ArrayText, sizeof m_ArrayText, "%s", TextOf(IDS_UNKNOWN));
    return m_ArrayText;
  }
  tagARRAYINFO info;
  if (!GetArray(array, &info)) std::memset(&info, 0, sizeof info);
  if (info.Name[0])
    std::snprintf(m_ArrayText, sizeof m_ArrayText, "%d (%s)", int(array) + 1, info.Name);
  else
    std::snprintf(m_ArrayText, sizeof m_ArrayText, "%d", int(array) + 1);
  // The text lives in the object until the next call. Disk texts have a buffer of their own, so
  // one of each can be used together.
  return m_ArrayText;
}

const char* Harnwick::GetDiskBlockString(unsigned index) {
  if (index > 16) {
    std::snprintf(m_DiskText, sizeof m_DiskText, "%s", TextOf(IDS_UNKNOWN));
    return m_DiskText;
  }
  tagDISKBLOCKINFO info;
  // The result can be ignored because a failed lookup leaves info zeroed, which gives an empty
  // model.
  GetDiskBlock(index, &info);
  char model[41];
  std::memcpy(model, info.Model, 40);
  model[40] = '\0';
  const DiskBlock& b = m_Blocks[index];
  std::snprintf(m_DiskText, sizeof m_DiskText, "%s (%s %d, %s)", model, TextOf(IDS_CHANNEL), int(b.channel) + 1,
                (b.device & 1) ? "Slave" : "Master");
  return m_DiskText;
}

char* Harnwick::TemperatureStr(int reading) {
  char buf[64];
  if (reading == -2) {
    std::snprintf(buf, sizeof buf, "No H/W Present");
  } else {
    // Readings are in half degrees Celsius: 75 gives 37.5 C and 99.5 F.
    double c = reading / 2.0;
    std::snprintf(buf, sizeof buf, "F:{%.1f},C:{%.1f}", c * 1.8 + 32, c);
  }
  // The caller owns the copy and must free it, as with FanStatusStr.
  return strdup(buf);
}

char* Harnwick::FanStatusStr(int speed) {
  char buf[64];
  if (speed == -2)
    std::snprintf(buf, sizeof buf, "No H/W Present");
  else if (speed <= 0)
    std::snprintf(buf, sizeof buf, "%s", TextOf(IDS_ERROR));
  else if (speed == 1)
    std::snprintf(buf, sizeof buf, "%s", TextOf(IDS_WORKING));
  else
    std::snprintf(buf, sizeof buf, "%s (%s = %d)", TextOf(IDS_WORKING), TextOf(IDS_RPM), speed);
  return strdup(buf);
}

void Harnwick::SwapEndianStr(char* text, unsigned length) {
  if (!text) return;
  // With an odd length the last byte stays in place.
  for (unsigned i = 0; i + 1 < length; i += 2) std::swap(text[i], text[i + 1]);
}

int Harnwick::CheckError() {
  m_Error = 0;
  // A count of -1 skips the loop, so tables never read raise no error. Bit 4 counts as an error
  // here, though GetArray's NotFunctional ignores it.
  for (int i = 0; i < m_NumArrays && i < kMaxArrays; ++i)
    if ((m_Arrays[i].status & 0x1F) != 0x0F) m_Error = 1;
  for (int i = 0; i < m_NumBlocks && i < kMaxDiskBlocks; ++i)
    if (m_Blocks[i].flags > 15) m_Error = 1;
  return m_Error;
}

}  // namespace NAMESPACE_piYQT7
