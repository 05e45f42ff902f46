// The plug-in's settings file: InitMode, TaskRate and CheckMode per
// controller, in "bin" beside the host process's folder.
#include <cctype>
#include <cstdio>
#include <string>

#include "Front.h"
#include "tlx/exceptions.h"
#include "tlx/ini.h"

namespace RIVFRONT_NAMESPACE {

namespace {

std::string settingsPath() {
  TLX::Strings::CStringVar process;
  TLX::Misc::CTlxApplication::GetProcessPath(process);
  std::string path(process.c_str());
  const size_t slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "bin";
  return path + "/" RIVFRONT_INI_NAME;
}

std::string lowerText(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value text of the key in the section, when both exist.
bool settingText(TLX::INI_Files::CIniFile& ini, const char* section, const char* key, std::string& value) {
  TLX::INI_Files::CIniSection* s = ini.FindSection(section);
  if (!s) return false;
  TLX::INI_Files::CIniKey* k = s->FindKey(key);
  if (!k) return false;
  value = k->GetValue().c_str();
  return true;
}

const struct {
  const char* word;
  int value;
} kSettingWords[] = {{"normal", 2058}, {"fast", 2183}, {"clear", 2184}, {"high", 2282},
                     {"medium", 2283}, {"low", 2281},  {"fix", 2139},   {"skip", 2137}};

const int kSettingsLockWaitMs = 2000;

}  // namespace

int IQUORAPI_IMPL::GetConfigValue(unsigned controllerID, const TLX::Strings::CStringRef& key, int& value) {
  char section[32];
  std::snprintf(section, sizeof section, "Config.%u", controllerID);
  std::string text;
  bool found = false;
  TLX::INI_Files::CIniFile ini;
  bool read = false;
  try {
    ini.Read(settingsPath().c_str(), -1);
    read = true;
    if (ini.HasSection(section))
      found = settingText(ini, section, key.c_str(), text);
    else
      found = settingText(ini, "DefaultConfig", key.c_str(), text);
  } catch (...) {
    found = false;
  }
  if (!found && read) {
    // A section of the controller without the key falls back to the defaults.
    try {
      found = settingText(ini, "DefaultConfig", key.c_str(), text);
    } catch (...) {
      found = false;
    }
  }
  if (found) {
    const std::string word = lowerText(text.c_str());
    for (const auto& w : kSettingWords)
      if (word == w.word) {
        value = w.value;
        return 0;
      }
    return 1;
  }
  const std::string name = lowerText(key.c_str());
  if (name == "initmode") {
    value = 2058;
  } else if (name == "taskrate") {
    value = 2282;
  } else if (name == "checkmode") {
    value = 2139;
  } else {
    return 1;
  }
  return 0;
}

int IQUORAPI_IMPL::SetConfigValue(unsigned controllerID, const TLX::Strings::CStringRef& key, int value) {
  const std::string name = lowerText(key.c_str());
  const char* keyText = name == "initmode"    ? "InitMode"
                        : name == "taskrate"  ? "TaskRate"
                        : name == "checkmode" ? "CheckMode"
                                              : nullptr;
  if (!keyText) return 1;
  const char* word = nullptr;
  switch (value) {
    case 2058: word = "Normal"; break;
    case 2137: word = "Skip"; break;
    case 2139: word = "Fix"; break;
    case 2183: word = "Fast"; break;
    case 2184: word = "Clear"; break;
    case 2281: word = "Low"; break;
    case 2282: word = "High"; break;
    case 2283: word = "Medium"; break;
    default: return 1;
  }
  char section[32];
  std::snprintf(section, sizeof section, "Config.%u", controllerID);
  const std::string path = settingsPath();
  TLX::INI_Files::CIniFile ini;
  try {
    // A writer that never lets go must not hold the slot (and the plug-in's
    // lock) for ever: the wait for the lock file is bounded.
    try {
      ini.Lock(path.c_str(), kSettingsLockWaitMs);
    } catch (const TLX::Exceptions::CException& e) {
      if (e.GetCode() != TLX::TLX_ERR_FILE_OPEN) throw;
      // No file yet: start one under the lock.
      ini.Create(path.c_str(), kSettingsLockWaitMs);
    }
    ini.GetSection(section, true).SetValue(keyText, word);
    ini.Flush(2000);
  } catch (...) {
    // The toolkit gives back only a lock file it made itself; a failed write
    // is reported.
    TLX_TRACE(4, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("SetConfigValue(%d) failed", controllerID);
    return 1;
  }
  return 0;
}

}  // namespace RIVFRONT_NAMESPACE
