// Ini files: parse, edit, atomic rewrite under a lock file.
#include "tlx/ini.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "hwio/hwio.h"
#include "tlx/exceptions.h"

namespace TLX {
namespace INI_Files {

using Strings::CStringVar;
using Strings::CSubStringRef;

namespace {
constexpr size_t kMaxFileSize = 16u << 20;
constexpr int kLockPollMs = 20;
// A writer that asks to wait without limit still gives up on a living holder
// after this long: a settings write must never stop a host request for ever.
constexpr int kMaxLockWaitMs = 30000;
// A lock file nobody holds (no flock: its writer crashed, or the unlink after
// a write failed) is broken once it has stayed so, unchanged, this long. The
// grace covers a writer between making the file and taking its flock.
constexpr int kStaleLockGraceMs = 2000;
std::atomic<unsigned> g_Serial{0};

[[noreturn]] void Fail(unsigned code, const std::string& what, int err = 0) {
  std::string text = what;
  if (err) {
    char buf[256];
    text += ": ";
    text += strerror_r(err, buf, sizeof(buf));
  }
  Exceptions::CException::Throw(code, text.c_str());
}

// A stray CR counts as blank so that what is written reads back the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

CSubStringRef TrimBlanks(CSubStringRef s) {
  size_t b = 0, e = s.Length();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.SubString(b, e - b);
}

bool HasLineBreakOrNul(const CSubStringRef& s) noexcept {
  for (size_t i = 0; i < s.Length(); ++i)
    if (s[i] == '\n' || s[i] == '\r' || s[i] == '\0') return true;
  return false;
}

bool Contains(const CSubStringRef& s, char c) noexcept {
  for (size_t i = 0; i < s.Length(); ++i)
    if (s[i] == c) return true;
  return false;
}

void CheckKeyName(const CSubStringRef& name) {
  if (!CIniFile::IsKeyName(name)) Fail(TLX_ERR_BAD_NAME, "key name not usable in an ini file: " + name.ToStdString());
}

void CheckSectionName(const CSubStringRef& name) {
  if (!CIniFile::IsSectionName(name))
    Fail(TLX_ERR_BAD_NAME, "section name not usable in an ini file: " + name.ToStdString());
}

void CheckValue(const CSubStringRef& value) {
  if (!CIniFile::IsValueText(value)) Fail(TLX_ERR_BAD_NAME, "value with a line break or NUL refused");
}

// Unsigned magnitude of s[i, e): decimal, or hexadecimal after "0x"; false
// for an empty number, a stray character or an overflow.
bool ParseMagnitude(const std::string& s, size_t i, size_t e, unsigned long long& mag) noexcept {
  unsigned base = 10;
  if (e > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= e) return false;
  mag = 0;
  for (; i < e; ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      return false;
    if (mag > (~0ULL - d) / base) return false;
    mag = mag * base + d;
  }
  return true;
}

// Bounds of s without surrounding blanks; no copy, nothing that can throw.
void TrimmedBounds(const std::string& s, size_t& b, size_t& e) noexcept {
  b = 0;
  e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
}

bool ParseInt64(const std::string& s, int64_t& out) noexcept {
  size_t i, e;
  TrimmedBounds(s, i, e);
  if (i == e) return false;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  unsigned long long mag;
  if (!ParseMagnitude(s, i, e, mag)) return false;
  if (neg) {
    if (mag > 0x8000000000000000ULL) return false;
    out = mag == 0x8000000000000000ULL ? INT64_MIN : -int64_t(mag);
  } else {
    if (mag > 0x7FFFFFFFFFFFFFFFULL) return false;
    out = int64_t(mag);
  }
  return true;
}

bool ParseUInt64(const std::string& s, uint64_t& out) noexcept {
  size_t i, e;
  TrimmedBounds(s, i, e);
  if (i == e || s[i] == '-') return false;
  if (s[i] == '+') ++i;
  unsigned long long v;
  if (!ParseMagnitude(s, i, e, v)) return false;
  out = v;
  return true;
}

bool ProcessGone(long pid) {
  if (pid <= 0 || pid == long(::getpid())) return false;
  return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

bool ReadWhole(const std::string& path, std::string& out, int& err) {
  // Non-blocking, so that a FIFO or a device under the name cannot stop the
  // reader; only a regular file is read.
  int fd = hwio::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return false;
  }
  struct stat st;
  if (hwio::fstat(fd, &st) != 0) {
    err = errno;
    hwio::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    hwio::close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = hwio::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      hwio::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    if (out.size() > kMaxFileSize) {
      hwio::close(fd);
      err = EFBIG;
      return false;
    }
  }
  hwio::close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = hwio::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    off += size_t(n);
  }
  return true;
}
}  // namespace

// ---- CIniKey -----------------------------------------------------------------------

void CIniKey::GetValue(CStringVar& value) const { value.Assign(CSubStringRef(m_Value)); }

CStringVar CIniKey::GetValue() const { return CStringVar(m_Value); }

void CIniKey::GetValue(int64_t& value) const {
  if (!TryGetValue(value)) Fail(TLX_ERR_NOT_A_NUMBER, "value of " + m_Name + " is not a 64-bit number");
}

void CIniKey::GetValue(uint64_t& value) const {
  if (!TryGetValue(value)) Fail(TLX_ERR_NOT_A_NUMBER, "value of " + m_Name + " is not an unsigned 64-bit number");
}

bool CIniKey::TryGetValue(int64_t& value) const noexcept {
  int64_t v;
  if (!ParseInt64(m_Value, v)) return false;
  value = v;
  return true;
}

bool CIniKey::TryGetValue(uint64_t& value) const noexcept {
  uint64_t v;
  if (!ParseUInt64(m_Value, v)) return false;
  value = v;
  return true;
}

void CIniKey::SetValue(const CSubStringRef& value) {
  CheckValue(value);
  m_Value = TrimBlanks(value).ToStdString();
}

void CIniKey::SetValue(int64_t value) { m_Value = std::to_string(value); }

void CIniKey::SetValue(uint64_t value) { m_Value = std::to_string(value); }

void CIniKey::Remove() { m_Removed = true; }

// ---- CIniSection ------------------------------------------------------------------

CIniSection::~CIniSection() = default;

CIniKey* CIniSection::FindKey(const CSubStringRef& name) {
  if (m_Removed) return nullptr;
  CSubStringRef n = TrimBlanks(name);
  for (auto& l : m_Lines)
    if (l.key && !l.key->m_Removed && CSubStringRef(l.key->m_Name).EqualsNoCase(n)) return l.key.get();
  return nullptr;
}

CIniKey& CIniSection::GetKey(const CSubStringRef& name, bool create) {
  if (CIniKey* k = FindKey(name)) return *k;
  if (!create || m_Removed) Fail(TLX_ERR_NO_KEY, "no key " + name.ToStdString() + " in section [" + m_Name + "]");
  CheckKeyName(name);
  Line line;
  line.key.reset(new CIniKey(this, name.ToStdString(), std::string()));
  // New keys go after the last key, before trailing comments and blanks.
  size_t at = m_Lines.size();
  for (size_t i = m_Lines.size(); i-- > 0;) {
    if (m_Lines[i].key) {
      at = i + 1;
      break;
    }
  }
  CIniKey* k = line.key.get();
  m_Lines.insert(m_Lines.begin() + long(at), std::move(line));
  return *k;
}

CStringVar CIniSection::GetValue(const CSubStringRef& key) { return GetKey(key).GetValue(); }

void CIniSection::SetValue(const CSubStringRef& key, const CSubStringRef& value) {
  CheckValue(value);
  GetKey(key, true).SetValue(value);
}

void CIniSection::SetValue(const CSubStringRef& key, int64_t value) { GetKey(key, true).SetValue(value); }

bool CIniSection::RemoveKey(const CSubStringRef& name) {
  CIniKey* k = FindKey(name);
  if (!k) return false;
  k->Remove();
  return true;
}

size_t CIniSection::GetKeyCount() const {
  size_t n = 0;
  if (m_Removed) return 0;
  for (const auto& l : m_Lines)
    if (l.key && !l.key->m_Removed) ++n;
  return n;
}

CIniKey& CIniSection::GetKeyAt(size_t index) {
  if (!m_Removed) {
    for (auto& l : m_Lines) {
      if (l.key && !l.key->m_Removed) {
        if (index == 0) return *l.key;
        --index;
      }
    }
  }
  Fail(TLX_ERR_NO_KEY, "key index out of range in section [" + m_Name + "]");
}

void CIniSection::Remove() { m_Removed = true; }

// ---- CIniFile --------------------------------------------------------------------

bool CIniFile::IsKeyName(const CSubStringRef& name) noexcept {
  return !name.IsEmpty() && !HasLineBreakOrNul(name) && !Contains(name, '=') && name[0] != '[' && name[0] != ';' &&
         name[0] != '#' && !IsBlank(name[0]) && !IsBlank(name[name.Length() - 1]);
}

bool CIniFile::IsSectionName(const CSubStringRef& name) noexcept {
  return !HasLineBreakOrNul(name) && !Contains(name, ']') &&
         (name.IsEmpty() || (!IsBlank(name[0]) && !IsBlank(name[name.Length() - 1])));
}

bool CIniFile::IsValueText(const CSubStringRef& value) noexcept { return !HasLineBreakOrNul(value); }

CIniFile::CIniFile() { Clear(); }

CIniFile::~CIniFile() {
  try {
    Unlock();
  } catch (...) {
  }
}

void CIniFile::Clear() {
  m_Sections.clear();
  m_Bom = false;
  AddSection(std::string(), std::string());
}

CIniSection& CIniFile::AddSection(std::string name, std::string header) {
  m_Sections.emplace_back(new CIniSection(this, std::move(name), std::move(header)));
  return *m_Sections.back();
}

CIniSection* CIniFile::FindSection(const CSubStringRef& name) {
  CSubStringRef n = TrimBlanks(name);
  for (auto& s : m_Sections)
    if (!s->m_Removed && CSubStringRef(s->m_Name).EqualsNoCase(n)) return s.get();
  return nullptr;
}

CIniSection& CIniFile::GetSection(const CSubStringRef& name, bool create) {
  if (CIniSection* s = FindSection(name)) return *s;
  if (!create) Fail(TLX_ERR_NO_SECTION, "no section [" + name.ToStdString() + "]");
  CheckSectionName(name);
  std::string n = name.ToStdString();
  if (n.empty()) {
    // The unnamed section was removed: it comes back at the top.
    m_Sections.insert(m_Sections.begin(), std::unique_ptr<CIniSection>(new CIniSection(this, "", "")));
    return *m_Sections.front();
  }
  return AddSection(n, "[" + n + "]");
}

bool CIniFile::RemoveSection(const CSubStringRef& name) {
  CIniSection* s = FindSection(name);
  if (!s) return false;
  s->Remove();
  return true;
}

size_t CIniFile::GetSectionCount() const {
  size_t n = 0;
  for (const auto& s : m_Sections) {
    if (s->m_Removed) continue;
    if (s->m_Name.empty() && s->GetKeyCount() == 0) continue;
    ++n;
  }
  return n;
}

CIniSection& CIniFile::GetSectionAt(size_t index) {
  for (auto& s : m_Sections) {
    if (s->m_Removed) continue;
    if (s->m_Name.empty() && s->GetKeyCount() == 0) continue;
    if (index == 0) return *s;
    --index;
  }
  Fail(TLX_ERR_NO_SECTION, "section index out of range");
}

namespace {
// Names compare without regard to ASCII case, as FindKey and FindSection do.
std::string FoldCase(const CSubStringRef& s) {
  std::string out(s.Data(), s.Length());
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}
}  // namespace

void CIniFile::ParseText(const CSubStringRef& text) {
  Clear();
  CIniSection* cur = m_Sections.front().get();
  // Indexes beside the ordered lists keep a large file linear to read; they
  // give what FindSection and FindKey would (nothing is removed while parsing).
  std::unordered_map<std::string, CIniSection*> sections{{std::string(), cur}};
  std::unordered_map<const CIniSection*, std::unordered_map<std::string, CIniKey*>> keys;
  const char* d = text.Data();
  size_t n = text.Length();
  size_t pos = 0;
  m_Bom = n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0;
  if (m_Bom) pos = 3;
  while (pos < n) {
    const void* nl = std::memchr(d + pos, '\n', n - pos);
    size_t end = nl ? size_t(static_cast<const char*>(nl) - d) : n;
    size_t lineEnd = end;
    while (lineEnd > pos && d[lineEnd - 1] == '\r') --lineEnd;
    CSubStringRef line(d + pos, lineEnd - pos);
    pos = nl ? end + 1 : n;

    CSubStringRef t = TrimBlanks(line);
    CIniSection::Line raw;
    raw.raw = line.ToStdString();
    if (t.IsEmpty() || t[0] == ';' || t[0] == '#') {
      cur->m_Lines.push_back(std::move(raw));
      continue;
    }
    if (t[0] == '[') {
      size_t rb = t.FindLast(']');
      if (rb != CSubStringRef::npos && rb > 0) {
        CSubStringRef name = TrimBlanks(t.SubString(1, rb - 1));
        auto found = sections.emplace(FoldCase(name), nullptr);
        if (found.second) found.first->second = &AddSection(name.ToStdString(), line.ToStdString());
        cur = found.first->second;  // a repeated section merges into its first appearance
        continue;
      }
      cur->m_Lines.push_back(std::move(raw));
      continue;
    }
    size_t eq = t.Find('=');
    CSubStringRef name = eq == CSubStringRef::npos ? CSubStringRef() : TrimBlanks(t.SubString(0, eq));
    if (name.IsEmpty()) {
      cur->m_Lines.push_back(std::move(raw));
      continue;
    }
    std::string value = TrimBlanks(t.SubString(eq + 1)).ToStdString();
    CIniKey*& k = keys[cur][FoldCase(name)];
    if (k) {
      k->m_Value = value;  // the later line wins
      continue;
    }
    CIniSection::Line kl;
    kl.key.reset(new CIniKey(cur, name.ToStdString(), value));
    k = kl.key.get();
    cur->m_Lines.push_back(std::move(kl));
  }
}

CStringVar CIniFile::GetText() const {
  std::string out;
  for (const auto& s : m_Sections) {
    if (s->m_Removed) continue;
    if (!s->m_Name.empty() || !s->m_Header.empty()) {
      out += s->m_Header.empty() ? "[" + s->m_Name + "]" : s->m_Header;
      out += '\n';
    }
    for (const auto& l : s->m_Lines) {
      if (l.key) {
        if (l.key->m_Removed) continue;
        out += l.key->m_Name;
        out += '=';
        out += l.key->m_Value;
      } else {
        out += l.raw;
      }
      out += '\n';
    }
  }
  // The reader skips one leading byte-order mark: write one back when the
  // file had it, or when the content itself begins with those bytes.
  static const char kBom[] = "\xEF\xBB\xBF";
  if (m_Bom || out.compare(0, 3, kBom) == 0) out.insert(0, kBom);
  return CStringVar(out);
}

void CIniFile::LoadFile(const std::string& path) {
  std::string text;
  int err = 0;
  if (!ReadWhole(path, text, err)) {
    if (err == EFBIG) Fail(TLX_ERR_FILE_TOO_LARGE, "ini file larger than 16 MiB: " + path);
    Fail(TLX_ERR_FILE_OPEN, "cannot read ini file " + path, err);
  }
  ParseText(CSubStringRef(text));
}

namespace {

enum class LockState { Gone, Held, Unheld };

// What a lock file found in place says. Unheld: no process holds its flock;
// `id` then tells one unheld file from its replacement, `pidGone` whether the
// process it names has ended.
struct LockLook {
  LockState state = LockState::Gone;
  std::string id;
  bool pidGone = false;
};

// The lock file's identity and content as seen through fd: a file replaced or
// rewritten meanwhile gives another id.
std::string LockId(const std::string& lockPath, int fd, std::string& held) {
  std::string id;
  struct stat st;
  if (hwio::fstat(fd, &st) == 0) id = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":";
  held.clear();
  if (hwio::read_text_file(lockPath, held)) id += held;
  return id;
}

LockLook LookAtLock(const std::string& lockPath) {
  LockLook look;
  int fd = hwio::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Gone, or one we cannot even open: the creator decides on its next try.
    look.state = errno == ENOENT ? LockState::Gone : LockState::Held;
    return look;
  }
  if (hwio::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    look.state = LockState::Held;
    hwio::close(fd);
    return look;
  }
  look.state = LockState::Unheld;
  std::string held;
  look.id = LockId(lockPath, fd, held);
  char* end = nullptr;
  long pid = std::strtol(held.c_str(), &end, 10);
  look.pidGone = end != held.c_str() && ProcessGone(pid);
  hwio::close(fd);
  return look;
}

// Removes a stale lock file, unless someone holds it or it is no longer the
// file looked at (another writer broke it and made a new one meanwhile).
void BreakLock(const std::string& lockPath, const std::string& id) {
  int fd = hwio::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  if (hwio::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat mine, now;
    std::string held;
    if (hwio::fstat(fd, &mine) == 0 && hwio::stat(lockPath.c_str(), &now) == 0 && mine.st_ino == now.st_ino &&
        mine.st_dev == now.st_dev && LockId(lockPath, fd, held) == id)
      hwio::unlink(lockPath.c_str());
  }
  hwio::close(fd);
}

// The number at s[i, e) when it is all digits (and not empty).
bool Digits(const char* s, size_t i, size_t e, long long& out) {
  if (i >= e || e - i > 18) return false;
  out = 0;
  for (; i < e; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Removes "<file>.tmp.<pid>.<n>" beside the file when process <pid> has
// ended: a writer killed between writing its temporary file and the rename
// leaves one, as large as the file, that nobody else would ever take away.
// Called under the file's lock, so no living writer of ours is racing it.
void RemoveDeadTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = hwio::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> dead;
  while (struct dirent* e = hwio::readdir(d)) {
    const char* name = e->d_name;
    const size_t len = std::strlen(name);
    if (len <= prefix.size() || std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* dot = std::strchr(name + prefix.size(), '.');
    long long pid = 0, serial = 0;
    if (dot == nullptr || !Digits(name, prefix.size(), size_t(dot - name), pid) ||
        !Digits(name, size_t(dot - name) + 1, len, serial))
      continue;
    if (pid <= 0x7fffffff && ProcessGone(long(pid))) dead.push_back(name);
  }
  hwio::closedir(d);
  for (const std::string& name : dead) hwio::unlink((dir + "/" + name).c_str());
}

}  // namespace

void CIniFile::TakeLock(const std::string& path, int timeoutMs) {
  std::string lockPath = path + ".lck";
  std::string token = std::to_string(::getpid()) + " " + std::to_string(hwio::now_ms()) + "-" +
                      std::to_string(g_Serial.fetch_add(1)) + "\n";
  const int64_t start = hwio::steady_ms();
  const int64_t deadline = start + (timeoutMs < 0 ? kMaxLockWaitMs : timeoutMs);
  std::string unheldId;  // the unheld lock file seen, and since when
  int64_t unheldSince = 0;
  for (;;) {
    int fd = hwio::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The flock says "alive" to other writers for as long as this object
      // owns the lock, whatever the file holds.
      bool ok = hwio::flock(fd, LOCK_EX) == 0;
      int err = errno;
      if (ok) {
        ok = WriteAll(fd, token);
        err = errno;
      }
      if (!ok) {
        hwio::unlink(lockPath.c_str());
        hwio::close(fd);
        Fail(TLX_ERR_LOCK_FILE, "cannot write lock file " + lockPath, err);
      }
      m_Locked = true;
      m_LockFd = fd;
      m_LockPath = lockPath;
      m_LockToken = token;
      return;
    }
    if (errno != EEXIST) Fail(TLX_ERR_LOCK_FILE, "cannot make lock file " + lockPath, errno);
    LockLook look = LookAtLock(lockPath);
    if (look.state == LockState::Gone) continue;
    if (look.state == LockState::Unheld) {
      // Nobody holds it: its writer's process is gone, it crashed, or the
      // file is empty or garbage. Taken over at once when the process it
      // names has ended, else once it has stayed unheld and unchanged.
      const int64_t now = hwio::steady_ms();
      if (look.id != unheldId) {
        unheldId = look.id;
        unheldSince = now;
      }
      if (look.pidGone || now - unheldSince >= kStaleLockGraceMs) {
        BreakLock(lockPath, look.id);
        unheldId.clear();
        continue;
      }
    } else {
      unheldId.clear();
    }
    if (timeoutMs == 0 || hwio::steady_ms() >= deadline)
      Fail(TLX_ERR_LOCK_TIMEOUT, "ini file is locked by another writer: " + lockPath);
    hwio::sleep_ms(kLockPollMs);
  }
}

void CIniFile::Unlock() {
  if (!m_Locked) return;
  m_Locked = false;
  // Only a lock file that still holds this object's token is ours to remove.
  // Should the unlink fail, the file is left unheld once the descriptor is
  // closed, and the next writer takes it over.
  std::string held;
  if (hwio::read_text_file(m_LockPath, held) && held == m_LockToken) hwio::unlink(m_LockPath.c_str());
  if (m_LockFd >= 0) hwio::close(m_LockFd);
  m_LockFd = -1;
  m_LockPath.clear();
  m_LockToken.clear();
}

void CIniFile::Read(const Strings::CStringRef& path, int) {
  std::string p(path.Data(), path.Length());
  if (p.empty()) Fail(TLX_ERR_FILE_OPEN, "empty ini file path");
  if (m_Locked && m_Path != p) Unlock();
  LoadFile(p);
  m_Path = p;
}

void CIniFile::Lock(const Strings::CStringRef& path, int timeoutMs) {
  std::string p(path.Data(), path.Length());
  if (p.empty()) Fail(TLX_ERR_FILE_OPEN, "empty ini file path");
  if (m_Locked && m_Path != p) Unlock();
  if (!m_Locked) TakeLock(p, timeoutMs);
  m_Path = p;
  try {
    LoadFile(p);
  } catch (...) {
    Unlock();
    throw;
  }
}

void CIniFile::Create(const Strings::CStringRef& path, int timeoutMs) {
  std::string p(path.Data(), path.Length());
  if (p.empty()) Fail(TLX_ERR_FILE_OPEN, "empty ini file path");
  if (m_Locked && m_Path != p) Unlock();
  if (!m_Locked) TakeLock(p, timeoutMs);
  m_Path = p;
  // The file was missing when the caller looked; another writer may have
  // made it while this one waited for the lock, and its keys must stay.
  std::string text;
  int err = 0;
  if (ReadWhole(p, text, err)) {
    ParseText(CSubStringRef(text));
    return;
  }
  if (err == ENOENT) {
    Clear();
    return;
  }
  Unlock();
  if (err == EFBIG) Fail(TLX_ERR_FILE_TOO_LARGE, "ini file larger than 16 MiB: " + p);
  Fail(TLX_ERR_FILE_OPEN, "cannot read ini file " + p, err);
}

void CIniFile::Flush(int timeoutMs) {
  if (m_Path.empty()) Fail(TLX_ERR_NOT_LOCKED, "no ini file to write");
  if (!m_Locked) TakeLock(m_Path, timeoutMs);
  try {
    std::string text = GetText().StdString();
    mode_t mode = 0644;
    struct stat st;
    if (hwio::stat(m_Path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    RemoveDeadTemporaries(m_Path);
    std::string tmp = m_Path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_Serial.fetch_add(1));
    int fd = hwio::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) Fail(TLX_ERR_FILE_WRITE, "cannot make " + tmp, errno);
    bool ok = WriteAll(fd, text);
    int err = errno;
    if (hwio::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      hwio::unlink(tmp.c_str());
      Fail(TLX_ERR_FILE_WRITE, "cannot write " + tmp, err);
    }
    // The old file stays whole until this rename replaces it in one step.
    if (hwio::rename(tmp.c_str(), m_Path.c_str()) != 0) {
      err = errno;
      hwio::unlink(tmp.c_str());
      Fail(TLX_ERR_FILE_WRITE, "cannot replace " + m_Path, err);
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

}  // namespace INI_Files
}  // namespace TLX
