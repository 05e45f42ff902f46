// Module information and language files. Every module (plug-in, layer) owns
// one CModuleInfo: its number, name and version, its language file, its error
// list and the flag word that switches its trace levels. Module information
// objects register themselves by name so hosts and tests can set flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tlx/api.h"
#include "tlx/strings.h"

namespace TLX {
namespace Language_Support {

class TLX_API CLanguageSupport {
 public:
  // A module's language file: built-in texts, overridden by the lines of the
  // file "<file>" when it exists. A missing or unreadable file is not an
  // error; the built-in texts are used then.
  //
  // The file is looked up, on first use, in the folder named by the
  // environment variable TLX_NLS_DIR, then beside the running program, then
  // in the folder "bin" beside the program's folder. Its lines read
  // "<index>=<text>" (blanks around the index and before
  // the text are skipped); blank lines and lines starting with '#' or ';' are
  // skipped; "\n", "\t" and "\\" in a text are unescaped.
  class TLX_API CLngFile {
   public:
    CLngFile(const char* file, unsigned languageCode, const char* encoding, int flag, const char* const* texts,
             unsigned count);
    ~CLngFile();
    CLngFile(const CLngFile&) = delete;
    CLngFile& operator=(const CLngFile&) = delete;

    // Text number `index` (file first, then built-in); empty when neither has it.
    Strings::CStringVar GetText(unsigned index) const;
    const char* GetFileName() const { return m_File.c_str(); }
    unsigned GetLanguageCode() const { return m_LanguageCode; }
    const char* GetEncoding() const { return m_Encoding.c_str(); }
    int GetFlag() const { return m_Flag; }
    // Reads the file again on next use (e.g. after it was installed).
    void Reload();
    // Whether a file was found and read (loads it when not yet tried).
    bool FileLoaded() const;

   private:
    void Load() const;
    std::string m_File;
    unsigned m_LanguageCode;
    std::string m_Encoding;
    int m_Flag;
    std::vector<std::string> m_Defaults;
    mutable std::mutex m_Mutex;
    mutable bool m_Tried = false;
    mutable bool m_Loaded = false;
    mutable std::vector<std::pair<unsigned, std::string>> m_FileTexts;
  };
};

}  // namespace Language_Support

namespace Misc {

// One entry of a module's error list: an error code and the index of its
// text in the module's language file. A list ends with an all-zero entry.
struct CErrorMsg {
  unsigned m_Code;
  unsigned m_TextIndex;
};
static_assert(sizeof(CErrorMsg) == 8, "error list entries are two 32-bit words");

class TLX_API CModuleInfo {
 public:
  // The flag word starts at 0 (no traces), or at the value of the
  // environment variable TLX_TRACE_<name> (else TLX_TRACE), read with
  // strtoul base 0 (so "0x1e" and "30" both work).
  CModuleInfo(unsigned number, const char* name, const char* version,
              Language_Support::CLanguageSupport::CLngFile* lngFile, const CErrorMsg* errors);
  ~CModuleInfo();
  CModuleInfo(const CModuleInfo&) = delete;
  CModuleInfo& operator=(const CModuleInfo&) = delete;

  unsigned GetNumber() const { return m_Number; }
  const char* GetName() const { return m_Name.c_str(); }
  const char* GetVersion() const { return m_Version.c_str(); }
  Language_Support::CLanguageSupport::CLngFile* GetLngFile() const { return m_pLngFile; }

  unsigned GetFlags() const { return m_Flags.load(std::memory_order_relaxed); }
  void SetFlags(unsigned flags) { m_Flags.store(flags, std::memory_order_relaxed); }
  // A trace line of `level` is built when the level and the flag word share a bit.
  bool IsTraceOn(unsigned level) const { return (GetFlags() & level) != 0; }

  // The module's first error code: 0x20000000 + number * 65536.
  unsigned ErrorBase() const { return 0x20000000u + (m_Number << 16); }
  // Text of an error code through the error list and the language file;
  // empty when the list has no entry for it.
  Strings::CStringVar GetErrorText(unsigned code) const;

  // Registered module of that name, or null.
  static CModuleInfo* Find(const char* name);
  // Sets the flags of a registered module; false when there is none.
  static bool SetFlags(const char* name, unsigned flags);

 private:
  unsigned m_Number;
  std::string m_Name;
  std::string m_Version;
  Language_Support::CLanguageSupport::CLngFile* m_pLngFile;
  std::vector<CErrorMsg> m_Errors;
  std::atomic<unsigned> m_Flags;
};

}  // namespace Misc
}  // namespace TLX
