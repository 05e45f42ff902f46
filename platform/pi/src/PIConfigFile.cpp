// A plug-in's configuration file over the toolkit's ini file.
#include <cstdlib>
#include <mutex>

#include <hwio/hwio.h>
#include <tlx/exceptions.h>
#include <tlx/ini.h>

#include "pi/PIConfigFile.h"
#include "pi/PIEnums.h"

namespace PI {

namespace {

// One writer at a time inside the process; other processes meet the ini
// file's lock file.
std::mutex& FileMutex() {
  static std::mutex m;
  return m;
}

// The same limit is passed to Lock or Create and again to Flush, so it applies to each of those
// calls, not to a write as a whole.
const int LOCK_TIMEOUT_MS = 2000;

// The refused characters have a meaning of their own in an ini file: '=' ends a key, brackets mark
// a section, ';' and '#' start a comment. Blanks inside a key are fine, so "a b" passes, but a key
// of blanks only does not.
bool ValidKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key)
    if (c == '=' || c == '[' || c == ']' || c == '\n' || c == '\r' || c == '\0' || c == ';' || c == '#') return false;
  return key.find_first_not_of(" \t") != std::string::npos;
}

// The explicit length 3 keeps the null character in the set; built from the literal alone, the
// string would stop before it and a value with an embedded null would pass.
bool ValidValue(const std::string& value) { return value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos; }

}  // namespace

void CConfigFile::SetFileName(const std::string& fileName) { m_FileName = fileName; }

// A name with a slash is used as it stands. A bare name is joined to the directory, with a slash
// added if needed: "/etc/pi" and "a.ini" give "/etc/pi/a.ini". With no directory known, the bare
// name is returned and so resolves against the working directory.
std::string CConfigFile::GetPath() const {
  if (m_FileName.empty() || m_FileName.find('/') != std::string::npos) return m_FileName;
  std::string dir;
  if (const char* env = std::getenv("VZ_PI_CONFIG_DIR")) {
    dir = env;
  } else {
    char buf[4096];
    if (hwio::procdir(buf, sizeof buf) == 0) dir = buf;
  }
  if (dir.empty()) return m_FileName;
  if (dir.back() != '/') dir += '/';
  return dir + m_FileName;
}

// (-1, -1) gives the empty section name, (2, -1) gives "Adapter.2" and (2, 0) gives
// "Adapter.2.Array.0". An array without an adapter, such as (-1, 0), is refused and leaves section
// unchanged.
bool CConfigFile::SectionName(int first, int second, std::string& section) {
  if (first == -1 && second == -1) {
    section.clear();
    return true;
  }
  if (first < 0 || second < -1) return false;
  section = "Adapter." + std::to_string(first);
  if (second >= 0) section += ".Array." + std::to_string(second);
  return true;
}

// A missing section or key returns the same code as a file that can't be read. value is assigned
// only on success, so a default put there beforehand survives a failure.
int CConfigFile::ReadValue(const std::string& key, std::string& value, int first, int second) const {
  std::string section;
  if (!SectionName(first, second, section) || !ValidKey(key)) return ERR_INVALID_PARAMETER;
  const std::string path = GetPath();
  if (path.empty()) return ERR_GENERAL_ERROR;
  try {
    std::lock_guard<std::mutex> guard(FileMutex());
    TLX::INI_Files::CIniFile ini;
    ini.Read(path.c_str());
    TLX::INI_Files::CIniSection* s = ini.FindSection(section);
    if (!s) return ERR_GENERAL_ERROR;
    TLX::INI_Files::CIniKey* k = s->FindKey(key);
    if (!k) return ERR_GENERAL_ERROR;
    value = k->GetValue().StdString();
    return 0;
  } catch (const TLX::Exceptions::CException&) {
    return ERR_GENERAL_ERROR;
  } catch (const std::exception&) {
    return ERR_GENERAL_ERROR;
  }
}

int CConfigFile::WriteValue(const std::string& key, const std::string& value, int first, int second) {
  std::string section;
  if (!SectionName(first, second, section)) return ERR_INVALID_PARAMETER;
  // Key and value both empty ask for the whole section to be removed. An empty key with a
  // non-empty value is no such request and fails ValidKey below.
  const bool removeScope = key.empty() && value.empty();
  if (!removeScope && (!ValidKey(key) || !ValidValue(value))) return ERR_INVALID_PARAMETER;
  const std::string path = GetPath();
  if (path.empty()) return ERR_GENERAL_ERROR;
  try {
    std::lock_guard<std::mutex> guard(FileMutex());
    TLX::INI_Files::CIniFile ini;
    struct stat st;
    if (hwio::stat(path.c_str(), &st) == 0) {
      ini.Lock(path.c_str(), LOCK_TIMEOUT_MS);
    } else {
      if (removeScope) return 0;  // nothing there to remove
      ini.Create(path.c_str(), LOCK_TIMEOUT_MS);
    }
    if (removeScope) {
      ini.RemoveSection(section);
    } else {
      ini.GetSection(section, true).SetValue(key, value);
    }
    ini.Flush(LOCK_TIMEOUT_MS);
    return 0;
  } catch (const TLX::Exceptions::CException&) {
    return ERR_GENERAL_ERROR;
  } catch (const std::exception&) {
    return ERR_GENERAL_ERROR;
  }
}

}  // namespace PI
