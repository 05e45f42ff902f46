// The settings file DWYVormLib.ini in the folder "bin" beside the process's
// folder: per adapter "Config.%d" with "ReadAhead", "WriteCache" and
// "SystemAlarm", "DefaultConfig" as their fallback and for the plug-in-wide
// "NVRAMLogFile" and "CCMDCSchedule". Values compare without regard to case.
#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "tlx/exceptions.h"
#include "tlx/ini.h"
#include "tlx/misc.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Turns the text of the ini file into values for the plug-in and writes single settings back.
// GetConfigValue parses the file anew on each call and keeps nothing, so a later look-up sees what
// SetConfigValue wrote. ReadStartupSettings stores derived values in members instead: the full log
// path and the next check time. The helpers share one way of finding folders, so the ini file and
// the log both hang off the parent of the process folder.
const char* const kIniName = "DWYVormLib.ini";
const char* const kDefaultSection = "DefaultConfig";
constexpr uint64_t kDayMs = 86400000ull;

std::string VormLower(std::string s) {
  // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The process folder with its last component replaced by `leaf`.
std::string VormSiblingFolder(const char* leaf) {
  TLX::Strings::CStringVar dir;
  std::string path;
  if (TLX::Misc::CTlxApplication::GetProcessPath(dir) == 1) path = dir.ToStdString();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return leaf;
  return path.substr(0, slash + 1) + leaf;
}

// Leaves value untouched when the section or key is missing, so a caller can preload its default.
bool VormReadKey(TLX::INI_Files::CIniFile& ini, const char* section, const char* key, std::string& value) {
  TLX::INI_Files::CIniSection* s = ini.FindSection(section);
  if (s == nullptr) return false;
  TLX::INI_Files::CIniKey* k = s->FindKey(key);
  if (k == nullptr) return false;
  value = k->GetValue().ToStdString();
  return true;
}

// A whole decimal number with an optional sign.
bool VormWholeNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so a stale error would refuse a good
  // number.
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  // strtol skips leading blanks and stops at the first odd character; both are refused here, so
  // "+5" passes while " 5" and "5x" fail.
  if (errno != 0 || end == text.c_str() || *end != '\0' || isspace(static_cast<unsigned char>(text[0]))) return false;
  value = v;
  return true;
}

}  // namespace

// With the process folder "/opt/app/sbin" this gives "/opt/app/bin/DWYVormLib.ini"; without a
// usable process path it is the relative "bin/DWYVormLib.ini".
std::string ConfigPath() { return VormSiblingFolder("bin") + "/" + kIniName; }

// Gives the next local time "H:M" at or after now, in milliseconds. Zero means no due time, for
// "--" as well as for text that does not parse or is out of range.
uint64_t ScheduleTime(const std::string& text, uint64_t now) {
  if (text == "--") return 0;
  size_t colon = text.find(':');
  if (colon == std::string::npos) return 0;
  long hours = 0, minutes = 0;
  if (!VormWholeNumber(text.substr(0, colon), hours) || !VormWholeNumber(text.substr(colon + 1), minutes)) return 0;
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return 0;
  const time_t seconds = static_cast<time_t>(now / 1000);
  struct tm local;
  if (hwio::localtime(&seconds, &local) == nullptr) return 0;
  const uint64_t sinceMidnight =
      (static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + now % 1000;
  const uint64_t midnight = now - sinceMidnight;
  uint64_t due = midnight + (static_cast<uint64_t>(hours) * 3600 + minutes * 60) * 1000;
  // At 14:30 the text "15:00" is due in 30 minutes, while "14:00" has passed and moves on a day,
  // 23.5 hours ahead. A time equal to now stays today.
  if (due < now) due += kDayMs;
  return due;
}

// The suffix test is case-sensitive: "log.txt" becomes "log.txt.xml", and "LOG.XML" becomes
// "LOG.XML.xml".
std::string NVRAMLogName(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string suffix = dot == std::string::npos ? name : name.substr(dot + 1);
  return suffix == "xml" ? name : name + ".xml";
}

int IQUORAPI_IMPL::GetConfigValue(unsigned adapter, const char* key, int& value) {
  char section[32];
  snprintf(section, sizeof(section), "Config.%u", adapter);
  std::string text;
  bool found = false;
  const std::string path = ConfigPath();
  // The file exists only once a setting was written: a missing one gives the
  // defaults without a failed read by the toolkit, which would throw on
  // every look-up of every scan.
  struct stat st;
  if (hwio::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    TLX::INI_Files::CIniFile ini;
    try {
      ini.Read(path.c_str(), -1);
      if (ini.HasSection(section))
        found = VormReadKey(ini, section, key, text);
      else
        found = VormReadKey(ini, kDefaultSection, key, text);
      // An adapter's own section may hold just some of the keys; one it lacks still comes from the
      // default section.
      if (!found) found = VormReadKey(ini, kDefaultSection, key, text);
    } catch (...) {
      found = false;
    }
  }
  if (found) {
    std::string v = VormLower(text);
    if (v == "enabled") {
      value = VAL_ENABLED;
      return 0;
    }
    if (v == "disabled") {
      value = VAL_DISABLED;
      return 0;
    }
    // A stored word other than the two known ones is an error, not a reason to use the built-in
    // default; value stays unchanged.
    return PE_SETTINGS;
  }
  std::string k = VormLower(key != nullptr ? key : "");
  if (k == "readahead") {
    value = VAL_ENABLED;
  } else if (k == "writecache" || k == "systemalarm") {
    value = VAL_DISABLED;
  } else {
    return PE_SETTINGS;
  }
  return 0;
}

int IQUORAPI_IMPL::SetConfigValue(unsigned adapter, const char* key, int value) {
  std::string k = VormLower(key != nullptr ? key : "");
  const char* name = nullptr;
  if (k == "readahead")
    name = "ReadAhead";
  else if (k == "writecache")
    name = "WriteCache";
  else if (k == "systemalarm")
    name = "SystemAlarm";
  // The key is matched without case but written in the fixed spelling chosen above.
  if (name == nullptr) return PE_SETTINGS;
  if (value != VAL_ENABLED && value != VAL_DISABLED) return PE_SETTINGS;
  char section[32];
  snprintf(section, sizeof(section), "Config.%u", adapter);
  const std::string path = ConfigPath();
  TLX::INI_Files::CIniFile ini;
  try {
    try {
      ini.Lock(path.c_str(), -1);
    } catch (const TLX::Exceptions::CException& e) {
      // Just a failed open leads to creating the file; other errors go to the outer handler and
      // end in PE_SETTINGS.
      if (e.GetCode() != TLX::TLX_ERR_FILE_OPEN) throw;
      ini.Create(path.c_str(), -1);  // the first setting makes the file
    }
    ini.GetSection(section, true).SetValue(name, value == VAL_ENABLED ? "Enabled" : "Disabled");
    ini.Flush(2000);
    return 0;
  } catch (...) {
    TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "SetConfigValue (%s) failed", name);
  }
  // Only a lock this call took is given back; another writer's is left alone.
  try {
    ini.Unlock();
  } catch (...) {
  }
  return PE_SETTINGS;
}

// "NVRAM.xml" with the process folder "/opt/app/sbin" becomes "/opt/app/web/public/NVRAM.xml"; a
// name starting with a slash is kept as it is.
int IQUORAPI_IMPL::GetAbsolutePath(const std::string& name, std::string& path) {
  path.clear();
  if (!name.empty() && name[0] == '/') {
    path = name;
    return 0;
  }
  char tail[512];
  snprintf(tail, sizeof(tail), "%cpublic%c%s", '/', '/', name.c_str());
  path = VormSiblingFolder("web") + tail;
  return 0;
}

void IQUORAPI_IMPL::ReadStartupSettings() {
  // These presets survive a failed read or a missing key, giving "NVRAM.xml" and no scheduled
  // check.
  std::string log = "NVRAM.xml";
  std::string schedule = "--";
  TLX::INI_Files::CIniFile ini;
  try {
    ini.Read(ConfigPath().c_str(), -1);
    VormReadKey(ini, kDefaultSection, "NVRAMLogFile", log);
    VormReadKey(ini, kDefaultSection, "CCMDCSchedule", schedule);
  } catch (...) {
  }
  GetAbsolutePath(NVRAMLogName(log), m_NVRAMLogFile);
  m_NextCheckTime = ScheduleTime(schedule, TLXX::CSystemTime_Lx::Now());
}

}  // namespace NAMESPACE_DWYVormLib
