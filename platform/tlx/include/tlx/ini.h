// Ini files: "[Section]" headers and "key=value" lines; lines before the first
// header form the unnamed section (name ""). Comments (';' or '#'), blank and
// unparsable lines are kept in place and written back as they were.
//
// Reading rules (the reader accepts any bytes and never fails on content):
//  - names and values are trimmed of blanks and tabs; CRs before LF are dropped; a
//    UTF-8 byte-order mark at the start is skipped (and written back); the last line needs no
//    newline;
//  - names are compared without regard to ASCII case;
//  - a section that appears again is merged into its first appearance;
//  - a key that appears again in a section takes the later value (the
//    earlier line is dropped on rewrite).
//
// Files are replaced atomically: Flush writes "<path>.tmp.<pid>.<n>" and
// renames it over the file, so a reader sees the old or the new file, never
// half of one; readers therefore take no lock. Writers serialise through the
// lock file "<path>.lck", made with O_EXCL and holding "<pid> <token>". A lock
// file is removed only by the object that made it, and only while it still
// holds that object's token. A lock file whose process no longer exists (the
// writer crashed) is taken over; one of a living process is waited for.
//
// All file access goes through the OS seam. Failures throw
// Exceptions::CException with a TLX_ERR_* code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tlx/api.h"
#include "tlx/strings.h"

namespace TLX {
namespace INI_Files {

class CIniFile;
class CIniSection;

class TLX_API CIniKey {
 public:
  const char* GetName() const { return m_Name.c_str(); }
  // Text value.
  void GetValue(Strings::CStringVar& value) const;
  Strings::CStringVar GetValue() const;
  // Decimal (optional sign) or 0x hexadecimal 64-bit number; throws
  // TLX_ERR_NOT_A_NUMBER for anything else or an overflow.
  void GetValue(int64_t& value) const;
  void GetValue(uint64_t& value) const;
  // The same without an exception: false (value untouched) for anything else.
  bool TryGetValue(int64_t& value) const noexcept;
  bool TryGetValue(uint64_t& value) const noexcept;
  // A value with a line break or NUL is refused (TLX_ERR_BAD_NAME).
  void SetValue(const Strings::CSubStringRef& value);
  void SetValue(const char* value) { SetValue(Strings::CSubStringRef(value)); }
  void SetValue(int64_t value);
  void SetValue(int value) { SetValue(static_cast<int64_t>(value)); }
  void SetValue(uint64_t value);
  // Takes this key out of its section.
  void Remove();
  CIniSection& GetSection() const { return *m_pSection; }

 private:
  friend class CIniSection;
  friend class CIniFile;
  CIniKey(CIniSection* section, std::string name, std::string value)
      : m_pSection(section), m_Name(std::move(name)), m_Value(std::move(value)) {}
  CIniSection* m_pSection;
  std::string m_Name;
  std::string m_Value;
  bool m_Removed = false;
};

class TLX_API CIniSection {
 public:
  ~CIniSection();
  const char* GetName() const { return m_Name.c_str(); }
  // The key; throws TLX_ERR_NO_KEY when missing (create: makes it, empty).
  CIniKey& GetKey(const Strings::CSubStringRef& name, bool create = false);
  CIniKey* FindKey(const Strings::CSubStringRef& name);
  bool HasKey(const Strings::CSubStringRef& name) { return FindKey(name) != nullptr; }
  // Shortcuts: text value of a key (throws when missing) and set-or-create.
  Strings::CStringVar GetValue(const Strings::CSubStringRef& key);
  void SetValue(const Strings::CSubStringRef& key, const Strings::CSubStringRef& value);
  void SetValue(const Strings::CSubStringRef& key, int64_t value);
  bool RemoveKey(const Strings::CSubStringRef& name);
  // Keys in file order.
  size_t GetKeyCount() const;
  CIniKey& GetKeyAt(size_t index);
  CIniFile& GetFile() const { return *m_pFile; }
  // Takes the whole section (header, keys, comments) out of the file.
  // References to it and its keys stay valid (they no longer belong to the
  // file) until the file object is read again or destroyed.
  void Remove();

 private:
  friend class CIniFile;
  friend class CIniKey;
  struct Line {  // a key, or a kept raw line when key is null
    std::unique_ptr<CIniKey> key;
    std::string raw;
  };
  CIniSection(CIniFile* file, std::string name, std::string header)
      : m_pFile(file), m_Name(std::move(name)), m_Header(std::move(header)) {}
  CIniFile* m_pFile;
  std::string m_Name;
  std::string m_Header;  // original header line ("" for the unnamed section)
  std::vector<Line> m_Lines;
  bool m_Removed = false;
};

class TLX_API CIniFile {
 public:
  CIniFile();
  // Releases a lock this object holds; writes nothing.
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Loads the file (no lock: files are replaced atomically). The time-out is
  // accepted for compatibility and not needed. Throws TLX_ERR_FILE_OPEN when
  // the file cannot be opened, TLX_ERR_FILE_TOO_LARGE above 16 MiB.
  void Read(const Strings::CStringRef& path, int timeoutMs = -1);
  // Takes "<path>.lck" (waiting up to timeoutMs; -1 without limit, 0 once)
  // and loads the file for changing. Throws TLX_ERR_LOCK_TIMEOUT when the
  // lock stays held, and, after giving the lock back, TLX_ERR_FILE_OPEN when
  // the file does not exist.
  void Lock(const Strings::CStringRef& path, int timeoutMs = -1);
  // Takes the lock of a file the caller found missing (waiting up to
  // timeoutMs) and starts it empty; should another writer have made it
  // meanwhile, its content is loaded instead, as Lock would. Nothing is
  // written before Flush.
  void Create(const Strings::CStringRef& path, int timeoutMs = 2000);
  // Writes the content back to the path of the last Read/Lock/Create and
  // gives the lock back (also when the write fails). Without a lock held it
  // first takes it, waiting up to timeoutMs. The file keeps its mode (0644
  // for a new one). Temporary files beside it that writers which have ended
  // left behind ("<path>.tmp.<pid>.<n>") are removed.
  void Flush(int timeoutMs = 2000);
  // Gives the lock back without writing.
  void Unlock();
  bool IsLocked() const { return m_Locked; }
  const char* GetPath() const { return m_Path.c_str(); }

  // Whether a name or value can be written into an ini file and read back;
  // what these refuse, GetSection/GetKey with create and SetValue throw
  // TLX_ERR_BAD_NAME for.
  static bool IsSectionName(const Strings::CSubStringRef& name) noexcept;
  static bool IsKeyName(const Strings::CSubStringRef& name) noexcept;
  static bool IsValueText(const Strings::CSubStringRef& value) noexcept;

  // Replaces the content by the parse of `text` (no file involved).
  void ParseText(const Strings::CSubStringRef& text);
  // The content as Flush would write it.
  Strings::CStringVar GetText() const;

  // The section; throws TLX_ERR_NO_SECTION when missing (create: makes it).
  CIniSection& GetSection(const Strings::CSubStringRef& name, bool create = false);
  CIniSection* FindSection(const Strings::CSubStringRef& name);
  bool HasSection(const Strings::CSubStringRef& name) { return FindSection(name) != nullptr; }
  bool RemoveSection(const Strings::CSubStringRef& name);
  // Sections in file order (the unnamed one first when it has content).
  size_t GetSectionCount() const;
  CIniSection& GetSectionAt(size_t index);

 private:
  void Clear();
  void TakeLock(const std::string& path, int timeoutMs);
  void LoadFile(const std::string& path);
  CIniSection& AddSection(std::string name, std::string header);
  std::string m_Path;
  std::vector<std::unique_ptr<CIniSection>> m_Sections;
  bool m_Bom = false;  // the file began with a UTF-8 byte-order mark; kept on rewrite
  bool m_Locked = false;
  int m_LockFd = -1;  // holds an flock on the lock file while this object owns it
  std::string m_LockPath;
  std::string m_LockToken;
};

}  // namespace INI_Files
}  // namespace TLX
