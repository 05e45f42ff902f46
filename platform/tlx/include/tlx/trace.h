// Trace lines. A line names a level, the module, a source and a line number;
// it is built only when the module's flag word shares a bit with the level.
// Use the macros: when the level is off, neither the line nor its arguments
// are evaluated.
//
//   TLX_TRACE(2, TLX_MODULE_INFO_x, "Src/x").Format("ENTER Foo (%d)") << id;
//   TLX_TRACEF(16, TLX_MODULE_INFO_x, "Src/x", "Foo failed, ret=%d", ret);
//
// Finished lines go to the trace sink: standard error by default, also
// appended to the file named by TLX_TRACE_FILE when that is set; tests
// install their own sink to capture lines.
#pragma once

#include <initializer_list>
#include <utility>

#include "tlx/api.h"
#include "tlx/exceptions.h"
#include "tlx/module.h"
#include "tlx/strings.h"

namespace TLX {

// Levels used across the modules.
constexpr unsigned TLX_TRACE_ENTRY = 2;  // ENTER / LEAVE
constexpr unsigned TLX_TRACE_INFO = 4;
constexpr unsigned TLX_TRACE_LOCK = 8;
constexpr unsigned TLX_TRACE_ERROR = 16;              // failures, worker rounds
constexpr unsigned TLX_TRACE_EXCEPTION = 0x40000000;  // caught toolkit exceptions, fatal lines

namespace Output_Streams {

// Formatting front of a trace line (or any text): Format(fmt) then << fills
// the directives as CStringVar does; %S takes an error log (an exception or
// a text).
class TLX_API CFormatStream {
 public:
  explicit CFormatStream(Strings::CStringVar& target) : m_Target(target) {}
  CFormatStream& Format(const char* format) {
    m_Target.Format(format);
    return *this;
  }
  template <typename T>
  CFormatStream& operator<<(const T& value) {
    m_Target << value;
    return *this;
  }
  CFormatStream& operator<<(const char* text) {
    m_Target << text;
    return *this;
  }
  CFormatStream& operator<<(const Exceptions::CException& e) {
    m_Target << e.GetErrorLog();
    return *this;
  }
  CFormatStream& FormatInt(long long value, int base = 10, int width = 0, char fill = ' ') {
    m_Target.FormatInt(value, base, width, fill);
    return *this;
  }
  template <typename... Args>
  CFormatStream& Printf(const char* format, const Args&... args) {
    Format(format);
    (void)std::initializer_list<int>{((*this << args), 0)...};
    return *this;
  }
  Strings::CStringVar& Text() { return m_Target; }

 private:
  Strings::CStringVar& m_Target;
};

}  // namespace Output_Streams

namespace Internals {

struct CTraceRecord {
  unsigned m_Level;
  const Misc::CModuleInfo* m_pModule;
  const char* m_Source;
  int m_Line;
  const char* m_Text;
};
using TraceSink = void (*)(const CTraceRecord& record, void* context);

// Installs the sink for every finished line (null: back to the default).
TLX_API void SetTraceSink(TraceSink sink, void* context);
// The default sink's line: "<module> <level hex> <source>:<line> <text>".
TLX_API Strings::CStringVar FormatTraceLine(const CTraceRecord& record);

// One trace line; it is handed to the sink when the object is destroyed (at
// the end of the statement for the temporaries the macros make).
class TLX_API CTraceStreamBuffer {
 public:
  CTraceStreamBuffer(unsigned level, const Misc::CModuleInfo& module, const char* source, int line);
  ~CTraceStreamBuffer();
  CTraceStreamBuffer(const CTraceStreamBuffer&) = delete;
  CTraceStreamBuffer& operator=(const CTraceStreamBuffer&) = delete;
  Output_Streams::CFormatStream& Stream() { return m_Stream; }

 private:
  unsigned m_Level;
  const Misc::CModuleInfo& m_Module;
  const char* m_Source;
  int m_Line;
  Strings::CStringVar m_Text;
  Output_Streams::CFormatStream m_Stream;
};

}  // namespace Internals
}  // namespace TLX

#define TLX_TRACE(level, module, source) \
  if (!(module).IsTraceOn(level)) {      \
  } else                                 \
    ::TLX::Internals::CTraceStreamBuffer((level), (module), (source), __LINE__).Stream()

#define TLX_TRACEF(level, module, source, ...) TLX_TRACE(level, module, source).Printf(__VA_ARGS__)
