/*
 * Turns the SES pages read from an enclosure into element lists, and those into the SAF-TE
 * children that are reported. setConfigurationPage keeps the type headers, and setStatusPage needs
 * them to tell which four bytes belong to a fan, a power supply or another element, so it has to
 * run second. initSafteData comes last and condenses the filled lists into one SafteConfig and one
 * SafteStatus child. Configuration bytes past the end of a short page read as zero instead of
 * failing.
 */
#include "model/SESEnclosureDevice.h"

#include <cstring>

#include "RivDebug.h"
#include "Writer.h"

namespace {
// A byte of a kept page; beyond the page it reads as 0.
uint8_t sesPageByte(const Buffer& page, size_t i) { return i < page.getSize() ? page.getByte(uint32_t(i)) : 0; }

template <typename T>
void sesTake(std::vector<T>& list, const Buffer& page, size_t at) {
  T e{};
  for (size_t k = 0; k < 4; ++k) e.bytes[k] = sesPageByte(page, at + k);
  list.push_back(e);
}
}  // namespace

SESEnclosureDevice::SESEnclosureDevice()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(3), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(0), nullptr) {
  rivdebug::constructing("SESEnclosureDevice");
}

SESEnclosureDevice::SESEnclosureDevice(Adapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                                       const char* firmware, EnumPhysicalDeviceState s, const char* fru)
    : PhysicalDevice(a, c, id, EnumPhysicalDeviceType(3), v, m, serial, firmware, s, fru) {
  rivdebug::constructing("SESEnclosureDevice");
}

SESEnclosureDevice::SESEnclosureDevice(const SESEnclosureDevice& o) : PhysicalDevice(o) {}

SESEnclosureDevice::~SESEnclosureDevice() { rivdebug::destructing("SESEnclosureDevice"); }

bool SESEnclosureDevice::isInstanceOf(const char* name) const {
  return (name && std::strcmp(name, "SESEnclosureDevice") == 0) || PhysicalDevice::isInstanceOf(name);
}

void SESEnclosureDevice::writeTo(Writer* w) const {
  PhysicalDevice::writeTo(w);
  w->writeBool("safteDataValid", safteDataValid);
}

// Byte 0 must be 0, and bytes 2 and 3 hold the big-endian count of the codes that start at byte 4.
// With 00 03 there, bytes 4 to 6 are kept; if the page ends after six bytes, only two are. A page
// that is too short or of another code leaves the list empty.
void SESEnclosureDevice::setSupportedDiagnosticPages(const Buffer& page) {
  supportedPages.clear();
  if (page.getSize() <= 4 || page.getByte(0) != 0) return;
  uint32_t n = (uint32_t(page.getByte(2)) << 8) | page.getByte(3);
  for (uint32_t i = 0; i < n && 4 + i < page.getSize(); ++i) supportedPages.push_back(page.getByte(4 + i));
}

bool SESEnclosureDevice::supportsDiagnosticPage(int code) const {
  for (uint8_t c : supportedPages)
    if (c == code) return true;
  return false;
}

void SESEnclosureDevice::setConfigurationPage(const Buffer& page) {
  configurationPage = page;
  const Buffer& p = configurationPage;
  unsigned count = sesPageByte(p, 10);
  // The headers start behind a part whose length byte 11 gives: 36 there puts the first at 48, and
  // with two headers of four bytes their texts begin at 56.
  size_t first = 12 + size_t(sesPageByte(p, 11));
  size_t added = headers.size();
  for (unsigned i = 0; i < count; ++i) {
    size_t at = first + 4 * size_t(i);
    headers.push_back({sesPageByte(p, at), sesPageByte(p, at + 1), sesPageByte(p, at + 2), sesPageByte(p, at + 3)});
  }
  size_t text = first + 4 * size_t(count);
  for (size_t h = added; h < headers.size(); ++h) {
    size_t length = headers[h].typeDescriptorTextLength;
    // A type without text adds no entry, so texts can be shorter than headers and the two do not
    // share an index.
    if (length == 0) continue;
    // The length came from one page byte, so it is at most 255 and the zeroed area still ends in a
    // null.
    char area[256] = {};
    for (size_t k = 0; k < length; ++k) area[k] = char(sesPageByte(p, text + k));
    texts.emplace_back(area);
    text += length;
  }
}

void SESEnclosureDevice::setStatusPage(const Buffer& page) {
  statusPage = page;
  const Buffer& p = statusPage;
  // The walk follows the headers of the configuration page set before.
  size_t count = sesPageByte(configurationPage, 10);
  if (count > headers.size()) count = headers.size();
  size_t at = 8;
  for (size_t i = 0; i < count; ++i) {
    // Each type opens with one overall element, which is skipped. With two fans first, the overall
    // one is at 8, the fans are at 12 and 16, and the next type's overall element is at 20.
    at += 4;
    for (unsigned n = 0; n < headers[i].numberOfPossibleElements; ++n, at += 4) {
      // An element cut off by the page's end is left out, but the loop still moves on by four.
      if (at + 4 > p.getSize()) continue;
      switch (headers[i].elementType) {
        case 1: sesTake(devices, p, at); break;
        case 2: sesTake(powerSupplies, p, at); break;
        case 3: sesTake(fans, p, at); break;
        case 4: sesTake(temperatures, p, at); break;
        case 5: sesTake(doorLocks, p, at); break;
        case 6: sesTake(speakers, p, at); break;
        default: break;
      }
    }
  }
  sesDataValid = true;
}

void SESEnclosureDevice::setElementDescriptorPage(const Buffer& page) { elementDescriptorPage = page; }

void SESEnclosureDevice::initSafteData() {
  // The old children go first, so a second call replaces the SAF-TE view rather than adding
  // another.
  deleteAllChildren();
  auto* config = new SafteConfig();
  auto* status = new SafteStatus();
  config->setFanCount(uint16_t(fans.size()));
  config->setPowerSupplyCount(uint16_t(powerSupplies.size()));
  config->setDeviceSlotCount(uint16_t(devices.size()));
  config->setDoorLockPresent(uint16_t(doorLocks.size()));
  config->setTempSensorCount(uint16_t(temperatures.size()));
  config->setAudibleAlarmPresent(uint16_t(speakers.size()));
  config->setCelsius(true);
  status->fanCount = int32_t(fans.size());
  status->powerSupplyCount = int32_t(powerSupplies.size());
  status->slotCount = int32_t(devices.size());
  status->tempSensorCount = int32_t(temperatures.size());

  for (size_t i = 0; i < fans.size() && i < 32; ++i) {
    // The low nibble is the SES status code: 1 and 3 count as working, 2 and 4 as failed, 5 as not
    // installed. Codes not listed give 0x80.
    switch (fans[i].bytes[0] & 0x0F) {
      case 1:
      case 3: status->fanStatus[i] = 0; break;
      case 2:
      case 4: status->fanStatus[i] = 1; break;
      case 5: status->fanStatus[i] = 2; break;
      default: status->fanStatus[i] = 0x80; break;
    }
  }
  for (size_t i = 0; i < powerSupplies.size() && i < 32; ++i) {
    // This bit only refines working and failed supplies: code 2 gives 0x10 when it is clear and
    // 0x11 when it is set.
    bool off = (powerSupplies[i].bytes[3] & 0x10) != 0;
    switch (powerSupplies[i].bytes[0] & 0x0F) {
      case 1:
      case 3: status->powerSupplyStatus[i] = off ? 0x01 : 0x00; break;
      case 2:
      case 4: status->powerSupplyStatus[i] = off ? 0x11 : 0x10; break;
      case 5: status->powerSupplyStatus[i] = 0x20; break;
      case 7: status->powerSupplyStatus[i] = 0x21; break;
      default: status->powerSupplyStatus[i] = 0x80; break;
    }
  }
  for (size_t i = 0; i < devices.size() && i < 64; ++i) status->slotDeviceID[i] = devices[i].bytes[1];
  // The loop itself is not capped at 32, since a warning bit of a later sensor must still set the
  // 0x80 flag; only the stored readings are capped.
  for (size_t i = 0; i < temperatures.size(); ++i) {
    if (i < 32) status->temperature[i] = temperatures[i].bytes[2];
    if (temperatures[i].bytes[3] & 0x0F) status->tempFlags1 |= 0x80;
  }
  if (doorLocks.empty()) {
    status->doorLock = 0x80;
  } else {
    status->doorLock = 0;
    for (const auto& d : doorLocks)
      if (d.bytes[3] & 0x01) status->doorLock = 1;
  }
  status->speaker = 0;
  for (const auto& s : speakers)
    if (s.bytes[3] & 0x0F) status->speaker = 1;

  addChild(config);
  addChild(status);
  safteDataValid = true;
}
