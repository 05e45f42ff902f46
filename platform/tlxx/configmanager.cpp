// The PCI inventory, read through the OS seam from /sys/bus/pci/devices.
#include "tlxx/configmanager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <tuple>

#include "hwio/hwio.h"

namespace TLXX {

namespace {

const char kPciDevices[] = "/sys/bus/pci/devices";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits (exactly) starting at text[pos].
bool HexField(const std::string& text, size_t pos, size_t digits, int& out) {
  if (pos + digits > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    v = v * 16 + d;
  }
  out = v;
  return true;
}

// "DDDD:BB:DD.F"; the domain may have more than four digits on large systems.
bool ParseLocation(const std::string& name, CPciDevice& dev) {
  size_t colon = name.find(':');
  if (colon == std::string::npos || colon < 4 || colon > 8) return false;
  if (name.size() != colon + 8) return false;
  int domain = 0;
  for (size_t i = 0; i < colon; ++i) {
    int d = HexValue(name[i]);
    if (d < 0) return false;
    domain = domain * 16 + d;
    if (domain > 0xFFFFFF) return false;
  }
  int bus, device;
  if (!HexField(name, colon + 1, 2, bus) || name[colon + 3] != ':' || !HexField(name, colon + 4, 2, device) ||
      name[colon + 6] != '.')
    return false;
  char f = name[colon + 7];
  if (f < '0' || f > '7' || device > 31) return false;
  dev.m_Domain = domain;
  dev.m_Bus = bus;
  dev.m_Device = device;
  dev.m_Function = f - '0';
  dev.m_Location = name;
  return true;
}

bool ReadID(const std::string& path, uint16_t& id) {
  std::string text;
  if (!hwio::read_text_file(path, text) || text.size() > 64) return false;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return CConfigManager::ParseID(text, id);
}

}  // namespace

bool CConfigManager::ParseID(const std::string& text, uint16_t& id) {
  size_t p = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) p = 2;
  size_t digits = text.size() - p;
  if (digits < 1 || digits > 4) return false;
  unsigned v = 0;
  for (; p < text.size(); ++p) {
    int d = HexValue(text[p]);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  id = static_cast<uint16_t>(v);
  return true;
}

CPciSnapshot CConfigManager::Enumerate() {
  CPciSnapshot out;
  DIR* dir = hwio::opendir(kPciDevices);
  if (!dir) return out;
  // A directory that never ends would be a fault of the source; stop well
  // past any real machine's device count.
  for (int guard = 0; guard < 65536; ++guard) {
    errno = 0;
    struct dirent* e = hwio::readdir(dir);
    if (!e) {
      // A listing cut short would make the n-th match of an id name
      // another controller: a failed read gives no snapshot at all.
      if (errno != 0) out.clear();
      break;
    }
    CPciDevice dev;
    std::string name(e->d_name);
    if (!ParseLocation(name, dev)) continue;
    std::string base = std::string(kPciDevices) + "/" + name + "/";
    if (!ReadID(base + "vendor", dev.m_VendorID) || !ReadID(base + "device", dev.m_DeviceID)) continue;
    out.push_back(std::move(dev));
  }
  hwio::closedir(dir);
  std::sort(out.begin(), out.end(), [](const CPciDevice& a, const CPciDevice& b) {
    return std::tie(a.m_Domain, a.m_Bus, a.m_Device, a.m_Function) <
           std::tie(b.m_Domain, b.m_Bus, b.m_Device, b.m_Function);
  });
  return out;
}

bool CConfigManager::GetLocation(const CPciSnapshot& snapshot, const std::string& vendorID, const std::string& deviceID,
                                 int n, int& bus, int& device, int& function) {
  uint16_t vendor, dev;
  if (n < 1 || !ParseID(vendorID, vendor) || !ParseID(deviceID, dev)) return false;
  int seen = 0;
  for (const CPciDevice& d : snapshot) {
    if (d.m_VendorID != vendor || d.m_DeviceID != dev) continue;
    if (++seen == n) {
      bus = d.m_Bus;
      device = d.m_Device;
      function = d.m_Function;
      return true;
    }
  }
  return false;
}

}  // namespace TLXX
