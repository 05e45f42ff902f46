/*
 * Reads and changes the SAS port mode page of one drive with MODE SENSE and MODE SELECT.
 * Construction fetches everything up front: the current and changeable forms of subpage 0, then
 * subpage 1 twice, first to learn the phy count and then for the descriptors. All requests share
 * one data area that the next request clears, so decoded values and the phy page are kept in
 * members. The valid flags tell whether those members were ever filled, and the getters depend on
 * them.
 */
#include "commands/WkrProtocolSpecificPort.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

WkrProtocolSpecificPort::WkrProtocolSpecificPort(int a, const _LDTree& p, const char* address)
    : LinuxOmbrelCommand(a, p, 2048) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrProtocolSpecificPort command\n");
  memset(deviceAddress, 0, sizeof deviceAddress);
  // At most 16 characters go into the 17-byte array cleared above, so the text stays terminated.
  if (address) strncpy(deviceAddress, address, 16);
  getCurrentPage0();
  getChangeablePage0();
  // Asking for no descriptors returns just the 20 leading bytes, and byte 19 holds the number of
  // phys to ask for next.
  getCurrentPage1(0);
  int n = 0;
  if (isCommandOK()) {
    const unsigned char* d = getOmbrelData();
    if ((d[12] & 0x3F) == 0x19 && (d[12] & 0x40) && d[13] == 1) n = d[19];
  }
  getCurrentPage1(uint8_t(n < kMaxPhys ? n : kMaxPhys));
}

WkrProtocolSpecificPort::~WkrProtocolSpecificPort() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrProtocolSpecificPort command\n");
}

bool WkrProtocolSpecificPort::readPage(uint8_t pageControl, uint8_t subpage, int length) {
  setupBuffer();
  buildHeader(0, 6, 5, true, uint32_t(length));
  // MODE SENSE(6). The page control bits share byte 2 with the page code: 0x19 asks for current
  // values, 0x59 (0x40 + 0x19) for the mask of changeable ones.
  cdb()[0] = 0x1A;
  cdb()[2] = pageControl;
  cdb()[3] = subpage;
  cdb()[4] = uint8_t(length & 0xFF);
  sendTraced("\nWkrProtocolSpecificPort (read) input buffer\n", 128, "Result of page retrieval = %d\n");
  return isCommandOK();
}

void WkrProtocolSpecificPort::getCurrentPage0() {
  if (!readPage(0x19, 0, 20)) return;
  const unsigned char* d = getOmbrelData();
  // The page starts at byte 12, behind the 4-byte mode header and an 8-byte block descriptor. Bit
  // 0x40 marks the subpage format, so it must be clear here and set for subpage 1.
  if ((d[12] & 0x3F) == 0x19 && !(d[12] & 0x40) && d[13] == 6 && (d[14] & 0x0F) == 6) {
    lossTime = uint16_t(d[16] * 256 + d[17]);
    page0Valid = true;
  } else if (universalDebugFlag & 0x400) {
    fprintf(stderr, "Page data invalid (getCurrentPage0)\n");
  }
}

void WkrProtocolSpecificPort::getChangeablePage0() {
  if (!readPage(0x59, 0, 20)) return;
  const unsigned char* d = getOmbrelData();
  if ((d[12] & 0x3F) == 0x19 && !(d[12] & 0x40) && d[13] == 6)
    changeable = d[16] != 0 && d[17] != 0;
  else if (universalDebugFlag & 0x400)
    fprintf(stderr, "Page data invalid (getChangeablePage0)\n");
}

void WkrProtocolSpecificPort::setCurrentPage0(const ZDRX_SAS_SSP_PORT_CONTROL_PAGE0* page) {
  setupBuffer();
  if (page) memcpy(getOmbrelData(), page->bytes, 20);
  buildHeader(1, 6, 5, true, 20);
  cdb()[0] = 0x15;
  // Sets the page format and save bits, so the drive also keeps the value in its saved pages.
  cdb()[1] = 0x11;
  cdb()[4] = 20;
  sendTraced("\nWkrProtocolSpecificPort (setCurrentPage0) command buffer\n", 128, "Result of page write = %d\n");
}

void WkrProtocolSpecificPort::getCurrentPage1(uint8_t n) {
  if (n > kMaxPhys) n = kMaxPhys;
  // The cap of 42 gives 20 + 48 * 42 = 2036 bytes, which fits the 2048-byte data area.
  int len = 20 + 48 * n;
  if (!readPage(0x19, 1, len)) return;
  const unsigned char* d = getOmbrelData();
  if (!((d[12] & 0x3F) == 0x19 && (d[12] & 0x40) && d[13] == 1)) {
    if (universalDebugFlag & 0x400) fprintf(stderr, "Page data invalid (getCurrentPage1)\n");
    return;
  }
  if (d[19] < n) {
    if (universalDebugFlag & 0x400) fprintf(stderr, "Too few phys found (getCurrentPage1)\n");
    return;
  }
  phyPage.assign(d, d + len);
  phyPageValid = true;
}

bool WkrProtocolSpecificPort::setITNexusLossTime(uint16_t t) {
  if (!changeable) return false;
  bool before = page0Valid;
  // Cleared first so that the flag shows whether this very read succeeded; on failure the earlier
  // state is put back.
  page0Valid = false;
  getCurrentPage0();
  bool valid = page0Valid;
  if (!valid) {
    page0Valid = before;
    return false;
  }
  unsigned char* d = getOmbrelData();
  // Big-endian: 2000 is 0x07D0 and is stored as 07 D0.
  d[16] = uint8_t(t >> 8);
  d[17] = uint8_t(t);
  // These header bytes and the top bit of the page code carry meaning only in a reply and must be
  // zero in MODE SELECT.
  d[0] = d[1] = d[2] = 0;
  d[15] = 0;
  d[12] &= 0x7F;
  ZDRX_SAS_SSP_PORT_CONTROL_PAGE0 page;
  // The copy is needed because setCurrentPage0() clears the data area before it fills it.
  memcpy(page.bytes, d, 20);
  setCurrentPage0(&page);
  return isCommandOK();
}

int WkrProtocolSpecificPort::getPhyCount() const {
  if (!phyPageValid) return 0;
  // The drive's own count may exceed what was fetched, so the smaller one wins. A page of just 20
  // bytes holds no descriptors and gives 0.
  int held = int(phyPage.size() - 20) / 48;
  int claimed = phyPage[19];
  return claimed < held ? claimed : held;
}

std::unique_ptr<SASPhy> WkrProtocolSpecificPort::getPhy(uint8_t i) const {
  if (!phyPageValid || i >= getPhyCount()) return nullptr;
  // Descriptors are 48 bytes each, so phy 2 starts at 20 + 96 = 116.
  const unsigned char* e = phyPage.data() + 20 + 48 * size_t(i);
  auto hex = [](const unsigned char* p) {
    char t[17];
    for (int k = 0; k < 8; ++k) snprintf(t + 2 * k, 3, "%02X", p[k]);
    return std::string(t);
  };
  return std::make_unique<SASPhy>(e[1], hex(e + 8), 0, 0, e[24], hex(e + 16), e[6] & 0x0E, e[7] & 0x0E,
                                  EnumSASDeviceType((e[4] >> 4) & 7), EnumSASNegotiatedLinkRate(e[5] & 0x0F),
                                  EnumSASProgrammedLinkRate(e[32] >> 4), EnumSASProgrammedLinkRate(e[33] >> 4),
                                  EnumSASHardwareLinkRate(e[32] & 0x0F), EnumSASHardwareLinkRate(e[33] & 0x0F), 0,
                                  false, 0, EnumSASRoutingType(0));
}

int WkrProtocolSpecificPort::getCurrentSpeed() const {
  for (int i = 0; i < getPhyCount(); ++i) {
    auto p = getPhy(uint8_t(i));
    // The address text built in getPhy() has uppercase hex digits and the comparison is
    // case-sensitive.
    if (p && p->sasAddress.compare(0, 16, deviceAddress) == 0) {
      if (p->negotiatedLinkRate == 8) return 400;
      if (p->negotiatedLinkRate == 9) return 401;
    }
  }
  // Returned when no phy matches or the matching ones run at a rate other than codes 8 and 9.
  return 0x7FFFFFFF;
}
