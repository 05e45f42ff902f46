// Synthetic SES-2 diagnostic pages and an enclosure whose four page
// operations are scripted: statuses come from a list, packets are recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Ses2Enclosure.h"

namespace rivtest {

using Page = std::vector<unsigned char>;

inline void sesFinish(Page& p, unsigned char code) {
  p[0] = code;
  const size_t body = p.size() - 4;
  p[2] = static_cast<unsigned char>(body >> 8);
  p[3] = static_cast<unsigned char>(body);
}

inline Page sesPage0(const std::vector<unsigned char>& codes) {
  Page p(4, 0);
  p.insert(p.end(), codes.begin(), codes.end());
  sesFinish(p, 0);
  return p;
}

struct SesType {
  unsigned char type;
  unsigned char count;
  std::string text;
};

inline Page sesPage1(const std::vector<SesType>& types) {
  Page p(8, 0);
  Page enclosure(40, 0);
  enclosure[2] = static_cast<unsigned char>(types.size());
  enclosure[3] = 36;
  p.insert(p.end(), enclosure.begin(), enclosure.end());
  for (const SesType& t : types) p.insert(p.end(), {t.type, t.count, 0, static_cast<unsigned char>(t.text.size())});
  for (const SesType& t : types) p.insert(p.end(), t.text.begin(), t.text.end());
  sesFinish(p, 1);
  return p;
}

// Status elements: the overall one and each element's, per type, 4 bytes each.
inline Page sesPage2(const std::vector<std::vector<uint32_t>>& statuses) {
  Page p(8, 0);
  for (const auto& type : statuses)
    for (uint32_t s : type)
      for (int i = 0; i < 4; ++i) p.push_back(static_cast<unsigned char>(s >> (8 * i)));
  sesFinish(p, 2);
  return p;
}

// Element descriptors: per type the overall text and each element's.
inline Page sesPage7(const std::vector<std::vector<std::string>>& texts) {
  Page p(8, 0);
  for (const auto& type : texts)
    for (const std::string& t : type) {
      p.insert(p.end(), {0, 0, static_cast<unsigned char>(t.size() >> 8), static_cast<unsigned char>(t.size())});
      p.insert(p.end(), t.begin(), t.end());
    }
  sesFinish(p, 7);
  return p;
}

// An additional element status descriptor, SAS protocol, EIP form.
inline Page sesSasDescriptor(unsigned char phys, unsigned char bay, unsigned char index) {
  Page d(8 + 28 * phys, 0);
  d[0] = 0x10 | 6;
  d[1] = static_cast<unsigned char>(d.size() - 2);
  d[3] = index;
  d[4] = phys;
  d[7] = bay;
  for (unsigned char k = 0; k < phys; ++k) {
    d[8 + 28 * k + 20] = k;     // phy id
    d[8 + 28 * k + 12] = 0x50;  // SAS address
    d[8 + 28 * k + 19] = k + 1;
  }
  return d;
}

inline Page sesPage10(const std::vector<Page>& descriptors) {
  Page p(8, 0);
  for (const Page& d : descriptors) p.insert(p.end(), d.begin(), d.end());
  sesFinish(p, 0x0A);
  return p;
}

struct SentPacket {
  unsigned char bufferId;
  unsigned long offset, imageLength, size;
};

class ScriptedSes2 : public Ses2EnclosureC {
 public:
  ScriptedSes2(ChannelC* ch, const char* model, const char* firmware = "0100")
      : Ses2EnclosureC(ch, nullptr, "ZDRX", model, firmware, "SN", "") {}
  Ret quiesceForDownload(bool on) override {
    quiesces.push_back(on);
    return Ret(0);
  }
  Ret sendDownloadMicrocodeControlPage(unsigned char, unsigned char mode, unsigned char bufferId, unsigned long offset,
                                       unsigned long length, Buffer& data) override {
    if (mode != 7) return Ret(-3);
    packets.push_back({bufferId, offset, length, data.getSize()});
    if (failingSends > 0) {
      --failingSends;
      return Ret(-1);
    }
    return Ret(0);
  }
  Ret getDownloadMicrocodeStatusPage(Buffer& page) override {
    ++queries;
    if (pagesUnavailable) return Ret(-1);
    unsigned char s = 0;
    if (!statuses.empty()) {
      s = statuses.front();
      if (statuses.size() > 1) statuses.pop_front();
    }
    page.Clear();
    page.ptr[0] = 0x0E;
    page.ptr[3] = 20;
    page.ptr[8 + 2] = s;
    return Ret(0);
  }
  std::deque<unsigned char> statuses;  // the last one repeats
  std::vector<SentPacket> packets;     // every send, failed or not
  std::vector<bool> quiesces;
  int queries = 0;
  int failingSends = 0;  // this many sends, from the first, answer -1
  bool pagesUnavailable = false;
};

}  // namespace rivtest
