// Feeds arbitrary driver data to the QS9 driver class: a log event, the cached
// controller, disk-block and array records it describes disks from, and a
// caller's replacement for one message text. Formatting the event, describing
// every disk, channel and controller, and the error check must never read or
// write out of bounds, and the event text always ends inside its 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "qs9api/raidapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No driver here: the object starts with empty caches, which the input fills.
  static qs9::Harnwick* hw = new qs9::Harnwick(0);
  static const char* const saved = IDS_E_REBUILDABORTED;
  size_t at = 0;
  auto take = [&](void* out, size_t n) {
    std::memset(out, 0, n);
    size_t k = size - at < n ? size - at : n;
    if (k) std::memcpy(out, data + at, k);
    at += k;
  };
  qs9::LOGEVENT ev;
  take(&ev, sizeof ev);
  char text[64];
  take(text, sizeof text);
  text[sizeof text - 1] = 0;
  uint32_t controllers = 0;
  take(&controllers, sizeof controllers);
  hw->NumOfController = controllers % 4 == 3 ? qs9::kUnknownCount : controllers % 4;
  hw->m_ulFlag = 0;
  take(hw->blkDisk, sizeof hw->blkDisk);
  take(hw->ArrayDef, sizeof hw->ArrayDef);
  take(hw->KestrunAdapter, sizeof hw->KestrunAdapter);

  IDS_E_REBUILDABORTED = text;
  char str[qs9::kEventTextSize], ts[4], idstr[qs9::kShortTextSize];
  uint32_t level = 0, code = 0, aid = 0, did = 0, number = 0;
  hw->GetErrorString(&ev, &level, str, ts, &code, &aid, &did, idstr, &number);
  if (std::memchr(str, 0, sizeof str) == nullptr) __builtin_trap();
  IDS_E_REBUILDABORTED = saved;
  (void)qs9::Harnwick::RaidTypeToApiTypeEvent(ev.id, int16_t(ev.ParamList[0] >> 16), ev.ParamList[1]);

  qs9::DISKBLOCKINFO di;
  for (int i = 0; i < 17; ++i) {
    hw->GetDiskBlock(i, &di);
    (void)hw->GetDiskBlockString(i);
  }
  for (int a = 0; a < 4; ++a)
    for (int m = 0; m < 8; ++m) hw->GetDiskBlock(a, m, &di);
  for (int ch = 0; ch < 4; ++ch)
    for (int p = 0; p < 2; ++p) hw->GetDiskBlock(ch, p, &di, 0xFFFFFFFFu);
  qs9::CHANNELINFO ci;
  qs9::CONTROLLERINFO co;
  for (int c = 0; c < 5; ++c) {
    hw->GetChannel(c, &ci);
    hw->GetController(c, &co);
  }
  hw->CheckError();
  return 0;
}
