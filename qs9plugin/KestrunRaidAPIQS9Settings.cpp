// The plug-in's settings file, KestrunRaidAPIQS9.ini in the folder "bin"
// beside the process's folder: per-adapter sections "Config.%d" (and
// "Config.%d.%d" for sub-objects), "DefaultConfig" read when an adapter has
// no section of its own. Reads and writes go through the toolkit's ini class,
// so the OS seam (and a simulated system's sandbox) sees every file access.
#include <stdio.h>

#include "KestrunRaidAPIQS9.h"
#include "tlx/exceptions.h"
#include "tlx/ini.h"
#include "tlx/misc.h"
#include "tlx/trace.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

namespace {

const char* const kFileName = "KestrunRaidAPIQS9.ini";
const char* const kDefaultSection = "DefaultConfig";

std::string SectionName(unsigned adapter, int sub) {
  char name[48];
  if (sub > -1)
    snprintf(name, sizeof(name), "Config.%u.%d", adapter, sub);
  else
    snprintf(name, sizeof(name), "Config.%u", adapter);
  return name;
}

// A key of an existing section; a key the section lacks is not found, so a
// section that names only some settings leaves the others to the controller.
bool ReadKey(TLX::INI_Files::CIniFile& ini, const std::string& section, const char* key, std::string& value) {
  TLX::INI_Files::CIniSection* s = ini.FindSection(section);
  if (s == nullptr) return false;
  TLX::INI_Files::CIniKey* k = s->FindKey(key);
  if (k == nullptr) return false;
  value = k->GetValue().ToStdString();
  return true;
}

}  // namespace

std::string ConfigPath() {
  TLX::Strings::CStringVar dir;
  if (TLX::Misc::CTlxApplication::GetProcessPath(dir) != 1) return std::string();
  std::string path = dir.ToStdString();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  path.erase(slash + 1);
  path += "bin/";
  path += kFileName;
  return path;
}

int ParseCheckInterval(const std::string& text) {
  long hours = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    hours = hours * 10 + (text[i] - '0');
    if (hours > CHECK_INTERVAL_MAX) break;
  }
  // Out-of-range texts (e.g. "abc", which reads as 0) are held to the
  // setter's range, so a bad file never schedules checks back to back.
  if (hours < CHECK_INTERVAL_MIN) return CHECK_INTERVAL_MIN;
  if (hours > CHECK_INTERVAL_MAX) return CHECK_INTERVAL_MAX;
  return static_cast<int>(hours);
}

int GetConfigValue(unsigned adapter, int sub, const char* key, std::string& value) {
  std::string path = ConfigPath();
  if (path.empty()) return 1;
  const std::string section = SectionName(adapter, sub);
  TLX::INI_Files::CIniFile ini;
  try {
    ini.Read(path.c_str(), -1);
    if (ini.HasSection(section)) return ReadKey(ini, section, key, value) ? 0 : 1;
    return ReadKey(ini, kDefaultSection, key, value) ? 0 : 1;
  } catch (...) {
    try {
      return ReadKey(ini, kDefaultSection, key, value) ? 0 : 1;
    } catch (...) {
      return 1;
    }
  }
}

int SetConfigValue(unsigned adapter, int sub, const char* key, const char* value) {
  std::string path = ConfigPath();
  if (path.empty()) {
    TLX_TRACEF(16, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_MODULE, "SetConfigValue: no process path for %s", kFileName);
    return 1;
  }
  const std::string section = SectionName(adapter, sub);
  TLX::INI_Files::CIniFile ini;
  try {
    try {
      ini.Lock(path.c_str(), -1);
    } catch (const TLX::Exceptions::CException& e) {
      if (e.GetCode() != TLX::TLX_ERR_FILE_OPEN) throw;
      ini.Create(path.c_str(), -1);  // first setting: a new file under its lock
    }
    if (key == nullptr || *key == '\0') {
      ini.RemoveSection(section);
    } else {
      ini.GetSection(section, true).SetValue(key, value != nullptr ? value : "");
    }
    ini.Flush(2000);
    return 0;
  } catch (const TLX::Exceptions::CException& e) {
    TLX_TRACE(16, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_MODULE).Format("SetConfigValue (%s) failed: %S")
        << (key ? key : "") << e;
  } catch (...) {
    TLX_TRACEF(16, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_MODULE, "SetConfigValue (%s) failed", key ? key : "");
  }
  // Only the lock file this object made is given back; another writer's
  // lock is never touched.
  try {
    ini.Unlock();
  } catch (...) {
  }
  return 1;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
