// Module information registry and language files.
#include "tlx/module.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hwio/hwio.h"
#include "immortal.h"

namespace TLX {

namespace {
// Never destroyed: modules of plug-ins may unregister during process exit,
// after this library's own statics would be gone. It lives in this library's
// own storage, not the heap, and gives its list back when the last module
// leaves, so unloading the library with a plug-in leaves nothing behind.
struct Registry {
  std::mutex m;
  std::vector<Misc::CModuleInfo*> modules;
};
Registry& GetRegistry() { return Internals::Immortal<Registry>(); }

unsigned FlagsFromEnvironment(const std::string& name) {
  std::string var = "TLX_TRACE_" + name;
  const char* v = std::getenv(var.c_str());
  if (!v) v = std::getenv("TLX_TRACE");
  if (!v || !*v) return 0;
  char* end = nullptr;
  unsigned long f = std::strtoul(v, &end, 0);
  return end && *end == 0 ? unsigned(f) : 0;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == 'n') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == 't') {
        out += '\t';
        ++i;
        continue;
      }
      if (n == '\\') {
        out += '\\';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}
// A text index: decimal, 0x hexadecimal or 0 octal, blanks after it, nothing
// else. A sign, a stray byte (a NUL too) or more than 32 bits is no index:
// such a line must not stand in for another index's text.
bool ParseIndex(const std::string& s, unsigned& out) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  size_t i = 0;
  unsigned base = 10;
  if (e > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (e > 1 && s[0] == '0') {
    base = 8;
  }
  if (i >= e) return false;
  uint64_t v = 0;
  for (; i < e; ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      return false;
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return false;
  }
  out = unsigned(v);
  return true;
}
}  // namespace

namespace Language_Support {

CLanguageSupport::CLngFile::CLngFile(const char* file, unsigned languageCode, const char* encoding, int flag,
                                     const char* const* texts, unsigned count)
    : m_File(file ? file : ""), m_LanguageCode(languageCode), m_Encoding(encoding ? encoding : ""), m_Flag(flag) {
  for (unsigned i = 0; texts && i < count; ++i) m_Defaults.emplace_back(texts[i] ? texts[i] : "");
}

CLanguageSupport::CLngFile::~CLngFile() = default;

void CLanguageSupport::CLngFile::Reload() {
  std::lock_guard<std::mutex> g(m_Mutex);
  m_Tried = false;
  m_Loaded = false;
  m_FileTexts.clear();
}

bool CLanguageSupport::CLngFile::FileLoaded() const {
  std::lock_guard<std::mutex> g(m_Mutex);
  Load();
  return m_Loaded;
}

void CLanguageSupport::CLngFile::Load() const {
  if (m_Tried) return;
  m_Tried = true;
  // A plain file name only: the name comes from the module, but a path in it
  // must not lead the lookup out of the folders below.
  if (m_File.empty() || m_File.find('/') != std::string::npos || m_File.find("..") != std::string::npos) return;
  std::vector<std::string> dirs;
  if (const char* d = std::getenv("TLX_NLS_DIR")) dirs.emplace_back(d);
  char buf[4096];
  if (hwio::procdir(buf, sizeof(buf)) == 0) {
    std::string pd(buf);
    dirs.push_back(pd);
    size_t slash = pd.rfind('/');
    if (slash != std::string::npos) dirs.push_back(pd.substr(0, slash) + "/bin");
  }
  for (const auto& d : dirs) {
    std::string text;
    if (!hwio::read_text_file(d + "/" + m_File, text)) continue;
    if (text.size() > (1u << 20)) continue;  // not a language file
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos || line[b] == '#' || line[b] == ';') continue;
      size_t eq = line.find('=', b);
      if (eq == std::string::npos) continue;
      unsigned idx;
      if (!ParseIndex(line.substr(b, eq - b), idx)) continue;
      size_t t = line.find_first_not_of(" \t", eq + 1);
      m_FileTexts.emplace_back(idx, Unescape(t == std::string::npos ? std::string() : line.substr(t)));
    }
    m_Loaded = true;
    break;
  }
}

Strings::CStringVar CLanguageSupport::CLngFile::GetText(unsigned index) const {
  std::lock_guard<std::mutex> g(m_Mutex);
  Load();
  for (auto it = m_FileTexts.rbegin(); it != m_FileTexts.rend(); ++it)
    if (it->first == index) return Strings::CStringVar(it->second);
  if (index < m_Defaults.size()) return Strings::CStringVar(m_Defaults[index]);
  return Strings::CStringVar();
}

}  // namespace Language_Support

namespace Misc {

CModuleInfo::CModuleInfo(unsigned number, const char* name, const char* version,
                         Language_Support::CLanguageSupport::CLngFile* lngFile, const CErrorMsg* errors)
    : m_Number(number), m_Name(name ? name : ""), m_Version(version ? version : ""), m_pLngFile(lngFile), m_Flags(0) {
  for (const CErrorMsg* e = errors; e && (e->m_Code || e->m_TextIndex); ++e) m_Errors.push_back(*e);
  m_Flags.store(FlagsFromEnvironment(m_Name));
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.m);
  r.modules.push_back(this);
}

CModuleInfo::~CModuleInfo() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.m);
  for (auto it = r.modules.begin(); it != r.modules.end(); ++it) {
    if (*it == this) {
      r.modules.erase(it);
      if (r.modules.empty()) std::vector<Misc::CModuleInfo*>().swap(r.modules);
      break;
    }
  }
}

Strings::CStringVar CModuleInfo::GetErrorText(unsigned code) const {
  for (const auto& e : m_Errors) {
    if (e.m_Code == code) {
      if (m_pLngFile) return m_pLngFile->GetText(e.m_TextIndex);
      break;
    }
  }
  return Strings::CStringVar();
}

CModuleInfo* CModuleInfo::Find(const char* name) {
  if (!name) return nullptr;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.m);
  // The newest registration wins when a module is loaded twice.
  for (auto it = r.modules.rbegin(); it != r.modules.rend(); ++it)
    if ((*it)->m_Name == name) return *it;
  return nullptr;
}

bool CModuleInfo::SetFlags(const char* name, unsigned flags) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.m);
  bool found = false;
  for (auto* m : r.modules) {
    if (name && m->m_Name == name) {
      m->SetFlags(flags);
      found = true;
    }
  }
  return found;
}

}  // namespace Misc
}  // namespace TLX
