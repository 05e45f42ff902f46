// Toolkit exceptions: an unsigned error code (0x20000000 + module * 65536 + n),
// a kind (plain, system error number, text), where it was raised and an error
// log text. CThrowState names the place (module, source, line) that toolkit
// exceptions raised within its scope are attributed to.
#pragma once

#include <exception>
#include <string>

#include "tlx/api.h"
#include "tlx/module.h"
#include "tlx/strings.h"

namespace TLX {

// Module number of the toolkit itself, and the codes it raises.
constexpr unsigned TLX_MODULE_NUMBER = 1;
constexpr unsigned TLX_ERR_BASE = 0x20000000u + (TLX_MODULE_NUMBER << 16);
constexpr unsigned TLX_ERR_GENERAL = TLX_ERR_BASE + 1;    // misuse, bad argument
constexpr unsigned TLX_ERR_FILE_OPEN = TLX_ERR_BASE + 2;  // file missing or not openable
constexpr unsigned TLX_ERR_FILE_READ = TLX_ERR_BASE + 3;
constexpr unsigned TLX_ERR_FILE_WRITE = TLX_ERR_BASE + 4;    // temporary file, rename
constexpr unsigned TLX_ERR_LOCK_TIMEOUT = TLX_ERR_BASE + 5;  // ".lck" held by someone else
constexpr unsigned TLX_ERR_NO_SECTION = TLX_ERR_BASE + 6;
constexpr unsigned TLX_ERR_NO_KEY = TLX_ERR_BASE + 7;
constexpr unsigned TLX_ERR_NOT_A_NUMBER = TLX_ERR_BASE + 8;
constexpr unsigned TLX_ERR_BAD_NAME = TLX_ERR_BASE + 9;     // text that would break the file format
constexpr unsigned TLX_ERR_NOT_LOCKED = TLX_ERR_BASE + 10;  // no path / lock for the operation
constexpr unsigned TLX_ERR_DYNLIB = TLX_ERR_BASE + 11;      // dynamic-library misuse or refusal
constexpr unsigned TLX_ERR_FILE_TOO_LARGE = TLX_ERR_BASE + 12;
constexpr unsigned TLX_ERR_LOCK_FILE = TLX_ERR_BASE + 13;  // lock file could not be made

namespace Threading {
class CThrowState;
}

namespace Exceptions {

class TLX_API CException : public std::exception {
 public:
  enum EKind { KIND_CODE = 0, KIND_SYSTEM = 1, KIND_TEXT = 2 };

  CException(unsigned code, EKind kind, int sysError, const char* text, const Misc::CModuleInfo* module,
             const char* source, int line);
  CException(const CException&) = default;
  CException& operator=(const CException&) = default;
  ~CException() override;

  unsigned GetCode() const { return m_Code; }
  operator unsigned() const { return m_Code; }  // NOLINT: codes compare directly
  EKind GetKind() const { return m_Kind; }
  int GetSysError() const { return m_SysError; }
  const char* GetText() const { return m_Text.c_str(); }
  const Misc::CModuleInfo* GetModule() const { return m_pModule; }
  const char* GetSource() const { return m_Source.c_str(); }
  int GetLine() const { return m_Line; }
  // One text with everything known: code, module, place, errno text or text,
  // and the module's error text for the code when it has one. %S in the
  // format texts of the toolkit takes this.
  const Strings::CStringVar& GetErrorLog() const { return m_Log; }
  const char* what() const noexcept override { return m_Log.c_str(); }

  // Raise `code`; the place is the innermost CThrowState of this thread (or
  // none). The overloads add a system error number or a text.
  [[noreturn]] static void Throw(unsigned code);
  [[noreturn]] static void Throw(unsigned code, int sysError);
  [[noreturn]] static void Throw(unsigned code, const char* text);
  [[noreturn]] static void Throw(const Threading::CThrowState& where, unsigned code);
  [[noreturn]] static void Throw(const Threading::CThrowState& where, unsigned code, int sysError);
  [[noreturn]] static void Throw(const Threading::CThrowState& where, unsigned code, const char* text);

 private:
  void BuildLog();
  unsigned m_Code;
  EKind m_Kind;
  int m_SysError;
  std::string m_Text;
  const Misc::CModuleInfo* m_pModule;
  std::string m_Source;
  int m_Line;
  Strings::CStringVar m_Log;
};

}  // namespace Exceptions

namespace Threading {

// Names the place toolkit exceptions are attributed to while it is in scope
// (innermost wins, per thread). Run() brackets a region: a toolkit exception
// raised inside is caught, written to the module's trace at the exception
// level (TLX_TRACE_EXCEPTION) and its code returned; 0 when the region ended
// normally. Other exceptions pass through.
class TLX_API CThrowState {
 public:
  CThrowState(const Misc::CModuleInfo& module, const char* source, int line);
  ~CThrowState();
  CThrowState(const CThrowState&) = delete;
  CThrowState& operator=(const CThrowState&) = delete;

  const Misc::CModuleInfo& GetModule() const { return *m_pModule; }
  const char* GetSource() const { return m_Source; }
  int GetLine() const { return m_Line; }

  template <typename Fn>
  unsigned Run(Fn&& fn) {
    try {
      fn();
      return 0;
    } catch (const Exceptions::CException& e) {
      Log(e);
      return e.GetCode() ? e.GetCode() : TLX_ERR_GENERAL;
    }
  }
  // Writes the exception to the module's trace (exception level).
  void Log(const Exceptions::CException& e) const;

  // Innermost state of the calling thread, or null.
  static const CThrowState* Current();

 private:
  const Misc::CModuleInfo* m_pModule;
  const char* m_Source;
  int m_Line;
  const CThrowState* m_pOuter;
};

}  // namespace Threading
}  // namespace TLX

// Raise a code attributed to this line of a module's source.
#define TLX_THROW(module, source, code)                                           \
  do {                                                                            \
    ::TLX::Threading::CThrowState tlx_throw_state_((module), (source), __LINE__); \
    ::TLX::Exceptions::CException::Throw(tlx_throw_state_, (code));               \
  } while (0)
