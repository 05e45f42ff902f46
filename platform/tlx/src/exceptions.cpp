// Toolkit exceptions and the per-thread throw state.
#include "tlx/exceptions.h"

#include <cstring>

#include "tlx/trace.h"

namespace TLX {
namespace Exceptions {

// Builds toolkit exceptions and tracks, per thread, the place a throw is attributed to.
// CThrowState objects form a chain through m_pOuter, with t_Current at the innermost one. The
// Throw overloads pick a kind and go through Raise, which copies module, source and line from the
// given or current state. The constructor then composes the log text once, from fields already
// set, and CThrowState::Log later traces that text.
CException::CException(unsigned code, EKind kind, int sysError, const char* text, const Misc::CModuleInfo* module,
                       const char* source, int line)
    : m_Code(code),
      m_Kind(kind),
      m_SysError(sysError),
      m_Text(text ? text : ""),
      m_pModule(module),
      m_Source(source ? source : ""),
      m_Line(line) {
  BuildLog();
}

CException::~CException() = default;

void CException::BuildLog() {
  m_Log.Empty();
  m_Log.Format("Error 0x%08X") << m_Code;
  if (m_pModule) m_Log.Format(" in module %s (%u)") << m_pModule->GetName() << m_pModule->GetNumber();
  if (!m_Source.empty()) m_Log.Format(" at %s:%d") << m_Source << m_Line;
  if (m_Kind == KIND_SYSTEM) {
    char buf[256];
    // The result is used instead of buf because the GNU strerror_r may return a fixed string and
    // leave buf untouched.
    const char* msg = strerror_r(m_SysError, buf, sizeof(buf));
    m_Log.Format(": system error %d (%s)") << m_SysError << (msg ? msg : "");
  } else if (m_Kind == KIND_TEXT) {
    m_Log.Format(": %s") << m_Text;
  }
  if (m_pModule) {
    Strings::CStringVar t = m_pModule->GetErrorText(m_Code);
    // A code the module has no text for adds nothing here, so the log does not end in a bare dash.
    if (!t.IsEmpty()) m_Log.Format(" - %s") << t;
  }
}

namespace {
[[noreturn]] void Raise(const Threading::CThrowState* where, unsigned code, CException::EKind kind, int err,
                        const char* text) {
  // With no live state on this thread, the exception carries a null module and BuildLog leaves out
  // module and place.
  if (where) throw CException(code, kind, err, text, &where->GetModule(), where->GetSource(), where->GetLine());
  throw CException(code, kind, err, text, nullptr, nullptr, 0);
}
}  // namespace

void CException::Throw(unsigned code) { Raise(Threading::CThrowState::Current(), code, KIND_CODE, 0, nullptr); }
void CException::Throw(unsigned code, int sysError) {
  Raise(Threading::CThrowState::Current(), code, KIND_SYSTEM, sysError, nullptr);
}
void CException::Throw(unsigned code, const char* text) {
  Raise(Threading::CThrowState::Current(), code, KIND_TEXT, 0, text);
}
void CException::Throw(const Threading::CThrowState& where, unsigned code) {
  Raise(&where, code, KIND_CODE, 0, nullptr);
}
void CException::Throw(const Threading::CThrowState& where, unsigned code, int sysError) {
  Raise(&where, code, KIND_SYSTEM, sysError, nullptr);
}
void CException::Throw(const Threading::CThrowState& where, unsigned code, const char* text) {
  Raise(&where, code, KIND_TEXT, 0, text);
}

}  // namespace Exceptions

namespace Threading {

namespace {
thread_local const CThrowState* t_Current = nullptr;
}

CThrowState::CThrowState(const Misc::CModuleInfo& module, const char* source, int line)
    : m_pModule(&module), m_Source(source ? source : ""), m_Line(line), m_pOuter(t_Current) {
  t_Current = this;
}

// States must end in reverse order of creation, as locals do. With A outside B, ending B makes A
// current again; ending A first would let B restore a pointer to a dead object.
CThrowState::~CThrowState() { t_Current = m_pOuter; }

const CThrowState* CThrowState::Current() { return t_Current; }

void CThrowState::Log(const Exceptions::CException& e) const {
  TLX_TRACE(TLX_TRACE_EXCEPTION, *m_pModule, m_Source).Format("%S") << e.GetErrorLog();
}

}  // namespace Threading
}  // namespace TLX
