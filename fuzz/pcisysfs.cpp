// Feeds arbitrary sysfs contents to the hardware inventory and the module
// version reader. The input is text: its first line names a kernel module,
// the lines up to the first blank line are that module's version file; the
// lines after it come in threes, a PCI folder name and its vendor and device
// files. Whatever is read must make sense: locations in range and sorted,
// every device found again by its own ids, versions one trimmed line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "memfs.h"
#include "tlxx/configmanager.h"
#include "tlxx/system.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

void ModuleVersion(const std::string& section) {
  const size_t nl = section.find('\n');
  const std::string name = section.substr(0, nl);
  std::string file = name;
  for (char& c : file)
    if (c == '-') c = '_';  // a module's folder uses '_' where its name may have '-'
  memfs::state().files["/sys/module/" + file + "/version"] = nl == std::string::npos ? "" : section.substr(nl + 1);
  std::string version;
  if (!TLXX::GetModuleVersion(name, version)) {
    if (!version.empty()) std::abort();
    return;
  }
  if (version.empty() || version.find_first_of("\r\n") != std::string::npos) std::abort();
  if (version.front() == ' ' || version.front() == '\t' || version.back() == ' ' || version.back() == '\t')
    std::abort();
}

void Inventory(const std::vector<std::string>& lines) {
  std::vector<std::string>& dir = memfs::state().dirs["/sys/bus/pci/devices"];
  for (size_t i = 0; i + 2 < lines.size(); i += 3) {
    dir.push_back(lines[i]);
    const std::string base = "/sys/bus/pci/devices/" + lines[i] + "/";
    memfs::state().files[base + "vendor"] = lines[i + 1] + "\n";
    memfs::state().files[base + "device"] = lines[i + 2] + "\n";
  }
  const TLXX::CPciSnapshot snap = TLXX::CConfigManager::Enumerate();
  if (snap.size() > dir.size()) std::abort();
  for (size_t i = 0; i < snap.size(); ++i) {
    const TLXX::CPciDevice& d = snap[i];
    if (d.m_Domain < 0 || d.m_Bus < 0 || d.m_Bus > 0xFF || d.m_Device < 0 || d.m_Device > 31 || d.m_Function < 0 ||
        d.m_Function > 7)
      std::abort();
    if (i > 0 && std::tie(snap[i - 1].m_Domain, snap[i - 1].m_Bus, snap[i - 1].m_Device, snap[i - 1].m_Function) >
                     std::tie(d.m_Domain, d.m_Bus, d.m_Device, d.m_Function))
      std::abort();
    char vendor[8], device[8];
    std::snprintf(vendor, sizeof vendor, "0x%04x", d.m_VendorID);
    std::snprintf(device, sizeof device, "%04X", d.m_DeviceID);
    int bus = -1, dev = -1, fn = -1;
    if (!TLXX::CConfigManager::GetLocation(snap, vendor, device, 1, bus, dev, fn)) std::abort();
  }
  // The id texts of the input as a caller's lookup keys.
  if (lines.size() >= 3) {
    int bus = -1, dev = -1, fn = -1;
    (void)TLXX::CConfigManager::GetLocation(snap, lines[1], lines[2], 1, bus, dev, fn);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session files;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t blank = text.find("\n\n");
  ModuleVersion(text.substr(0, blank));
  if (blank != std::string::npos) Inventory(Lines(text.substr(blank + 2)));
  return 0;
}
