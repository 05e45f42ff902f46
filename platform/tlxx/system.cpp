// Clock, host name and kernel-module versions, all through the OS seam.
#include "tlxx/system.h"

#include <cstring>

#include "hwio/hwio.h"

namespace TLXX {

// Reads the clock, the host name and kernel-module versions through hwio, so a replaced hwio
// function changes what callers see. A negative clock reading becomes 0, and a failed lookup
// returns false with the output text cleared. GetModuleVersion checks the name, then lets
// ReadVersion take the first line of the module's version file.
uint64_t CSystemTime_Lx::Now() {
  int64_t ms = hwio::now_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool hostname(std::string& name) {
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  // The last byte is held back, so a name that fills the buffer still ends in NUL.
  if (hwio::gethostname(buf, sizeof buf - 1) != 0) {
    name.clear();
    return false;
  }
  buf[sizeof buf - 1] = '\0';
  name.assign(buf);
  return true;
}

namespace {

bool SafeModuleName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  // The name becomes part of a path; a slash or ".." could lead out of /sys/module.
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  return true;
}

bool ReadVersion(const std::string& name, std::string& version) {
  std::string text;
  if (!hwio::read_text_file("/sys/module/" + name + "/version", text)) return false;
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  size_t last = text.find_last_not_of(" \t");
  version = text.substr(first, last - first + 1);
  return true;
}

}  // namespace

bool GetModuleVersion(const std::string& name, std::string& version) {
  version.clear();
  if (!SafeModuleName(name)) return false;
  if (ReadVersion(name, version)) return true;
  // Linux lists modules with underscores, so brevix-mbox is retried as brevix_mbox.
  if (name.find('-') != std::string::npos) {
    std::string alt = name;
    for (char& c : alt)
      if (c == '-') c = '_';
    if (ReadVersion(alt, version)) return true;
  }
  version.clear();
  return false;
}

}  // namespace TLXX
