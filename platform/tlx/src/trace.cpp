// Trace lines and their sink.
#include "tlx/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hwio/hwio.h"

namespace TLX {
namespace Internals {

namespace {
// A trace line is gathered in a CTraceStreamBuffer and, when that buffer is destroyed, goes as one
// record to the installed sink, or to DefaultSink if none is set. This mutex guards sink and
// context as a pair and stays held during the sink call, so a sink must not trace or call
// SetTraceSink itself.
std::mutex g_SinkMutex;
TraceSink g_Sink = nullptr;
void* g_SinkContext = nullptr;

void DefaultSink(const CTraceRecord& r, void*) {
  Strings::CStringVar line = FormatTraceLine(r);
  // The empty test comes first because an empty line has no last character to look at.
  if (line.IsEmpty() || line[line.Length() - 1] != '\n') line << '\n';
  std::fwrite(line.Data(), 1, line.Length(), stderr);
  if (const char* file = std::getenv("TLX_TRACE_FILE")) {
    if (*file) hwio::write_text_file(file, line.StdString(), true);
  }
}
}  // namespace

void SetTraceSink(TraceSink sink, void* context) {
  std::lock_guard<std::mutex> g(g_SinkMutex);
  g_Sink = sink;
  g_SinkContext = context;
}

Strings::CStringVar FormatTraceLine(const CTraceRecord& r) {
  Strings::CStringVar line;
  line.Format("%s %08x %s:%d %s") << (r.m_pModule ? r.m_pModule->GetName() : "?") << r.m_Level
                                  << (r.m_Source ? r.m_Source : "") << r.m_Line << (r.m_Text ? r.m_Text : "");
  return line;
}

CTraceStreamBuffer::CTraceStreamBuffer(unsigned level, const Misc::CModuleInfo& module, const char* source, int line)
    : m_Level(level), m_Module(module), m_Source(source ? source : ""), m_Line(line), m_Stream(m_Text) {}

CTraceStreamBuffer::~CTraceStreamBuffer() {
  m_Text.EndFormat();
  // The record points into this object, so a sink that keeps the text must copy it.
  CTraceRecord rec{m_Level, &m_Module, m_Source, m_Line, m_Text.c_str()};
  std::lock_guard<std::mutex> g(g_SinkMutex);  // lines are never interleaved
  try {
    if (g_Sink)
      g_Sink(rec, g_SinkContext);
    else
      DefaultSink(rec, nullptr);
  } catch (...) {
    // A trace must never take its caller down.
  }
}

}  // namespace Internals
}  // namespace TLX
