// The OS layer's debug trace: off at load; an embedding program switches
// levels and modules on through the exported switches. One line is opened,
// written and closed at a time.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <new>

#include "fsa/trace.h"
#include "hwio/hwio.h"

namespace {

// Filters debug lines by level and module and appends those that pass to a trace file.
// FsaUxDbgFilePrintf checks both settings, formats the text and then holds lineMutex while it
// opens, writes and closes the file. FsaUxParseCmdLineArg turns command-line switches into the
// level, the modules and the file name. Tracing starts switched off, since level and modules are
// both 0. A hook set during static initialisation brings the text of faos_OutputDebugString here
// as well.
struct TraceState {
  std::mutex lineMutex;  // one line at a time, from every thread
  volatile int32_t level = 0;
  volatile uint64_t modules = 0;
  char name[256] = {};
  bool nameSet = false;
  int fd = -1;
  char moduleName[10] = {};
};

TraceState& Trace() {
  // Built in the library's own storage and never destroyed: it outlives every
  // static user, and a library unloaded by its host leaves nothing on the heap.
  alignas(TraceState) static unsigned char storage[sizeof(TraceState)];
  static TraceState* t = new (storage) TraceState;
  return *t;
}

const struct {
  uint64_t value;
  const char* name;
} kModules[] = {
    {FSA_DBG_DEBUG, "DEBUG"}, {FSA_DBG_THROW, "THROW"}, {FSA_DBG_AIF, "AIF"},       {FSA_DBG_DRIVER, "DRIVER"},
    {FSA_DBG_FIB, "FIB"},     {FSA_DBG_IOCTL, "IOCTL"}, {FSA_DBG_SNMP, "SNMP"},     {FSA_DBG_LOCK, "LOCK"},
    {FSA_DBG_MUTEX, "MUTEX"}, {FSA_DBG_SEMA, "SEMA"},   {FSA_DBG_SIGNAL, "SIGNAL"}, {FSA_DBG_THREAD, "THREAD"},
    {FSA_DBG_LATER, "LATER"}, {FSA_DBG_MISC, "MISC"},   {FSA_DBG_MISSED, "MISSED"}, {FSA_DBG_TERM, "TERM"},
    {FSA_DBG_TEXT, "TEXT"},
};

// The file is never followed through a symbolic link: /tmp is shared.
int OpenTraceFile(bool truncate) {
  // O_APPEND puts each write at the end of the file, so processes sharing it do not overwrite each
  // other's lines.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND);
  return hwio::open(FsaUxDbgFileGetName(), flags, 0600);
}

// Variable arguments cannot be handed on to another variadic function, so the text is formatted
// here and passed as one string. It must not be used with FSA_DBG_LATER or FSA_DBG_MISSED, which
// expect two strings.
void TraceLine(uint64_t module, int32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[1024];
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  FsaUxDbgFilePrintf(module, level, "%s", text);
}

}  // namespace

extern "C" int32_t FsaUxDbgFileSetLevel(int32_t level) { return Trace().level = level; }

// Adds to the modules already on and returns the resulting mask; switching off needs
// FsaUxDbgFileClrModule.
extern "C" uint64_t FsaUxDbgFileSetModule(uint64_t mask) { return Trace().modules = Trace().modules | mask; }

extern "C" uint64_t FsaUxDbgFileClrModule(uint64_t mask) { return Trace().modules = Trace().modules & ~mask; }

// One shared bit is enough: a mask of several modules tests true when any of them is on.
extern "C" int FsaUxDbgFileTstModule(uint64_t mask) { return (Trace().modules & mask) != 0 ? 1 : 0; }

extern "C" void FsaUxDbgFileSetAdapter(void) {
  FsaUxDbgFileSetModule(FSA_DBG_DEBUG | FSA_DBG_THROW | FSA_DBG_AIF | FSA_DBG_DRIVER | FSA_DBG_FIB | FSA_DBG_IOCTL |
                        FSA_DBG_SNMP);
}

extern "C" void FsaUxDbgFileSetInfra(void) {
  FsaUxDbgFileSetModule(FSA_DBG_DEBUG | FSA_DBG_THROW | FSA_DBG_LOCK | FSA_DBG_MUTEX | FSA_DBG_SEMA | FSA_DBG_SIGNAL |
                        FSA_DBG_THREAD);
}

extern "C" void FsaUxDbgFileSetOther(void) {
  FsaUxDbgFileSetModule(FSA_DBG_DEBUG | FSA_DBG_THROW | FSA_DBG_LATER | FSA_DBG_MISC | FSA_DBG_MISSED | FSA_DBG_TERM |
                        FSA_DBG_TEXT);
}

extern "C" void FsaUxDbgFileSetAll(void) {
  FsaUxDbgFileSetAdapter();
  FsaUxDbgFileSetInfra();
  FsaUxDbgFileSetOther();
}

// Lowercases the caller's buffer in place, so it must be writable. Names over 255 characters are
// cut. Null changes nothing and returns the stored name, without filling in the default as
// FsaUxDbgFileGetName does.
extern "C" char* FsaUxDbgFileSetName(char* name) {
  TraceState& t = Trace();
  if (name) {
    FA_strlwr(name);
    std::snprintf(t.name, sizeof t.name, "%s", name);
    t.nameSet = true;
  }
  return t.name;
}

extern "C" char* FsaUxDbgFileGetName(void) {
  TraceState& t = Trace();
  if (!t.nameSet) {
    // An array and not a pointer to the literal, because FsaUxDbgFileSetName writes into it.
    char dflt[] = "/tmp/dbg.api";
    FsaUxDbgFileSetName(dflt);
  }
  return t.name;
}

const char* fauxDbgFileModuleName(uint64_t mask) {
  const char* name = "????";
  for (const auto& m : kModules)
    if (m.value == mask) name = m.name;
  std::snprintf(Trace().moduleName, sizeof Trace().moduleName, "%s", name);
  return Trace().moduleName;
}

// Returns 1 if the argument was a trace switch and was applied, else 0. The argument is uppercased
// in place even when it is not one, so "-mall" works like "-MALL".
extern "C" int FsaUxParseCmdLineArg(char* arg) {
  if (!arg) return 0;
  FA_strupr(arg);
  // The shortest switch is a dash, a letter and one character of value.
  if (std::strlen(arg) < 3 || arg[0] != '-') return 0;
  const char* rest = arg + 2;
  switch (arg[1]) {
    case 'L': {
      char* end = nullptr;
      long v = std::strtol(rest, &end, 10);
      // The whole value must be a number from 0 to 5: "-L3" is taken, while "-L3x" and "-L6" are
      // refused.
      if (!end || *end || end == rest || v < 0 || v > 5) return 0;
      FsaUxDbgFileSetLevel(int32_t(v));
      return 1;
    }
    case 'F': {
      // Keeps up to 87 characters. The name was uppercased above and is lowercased by
      // FsaUxDbgFileSetName, so "-F/tmp/My.Log" ends as "/tmp/my.log".
      char name[88];
      std::snprintf(name, sizeof name, "%s", rest);
      FsaUxDbgFileSetName(name);
      return 1;
    }
    case 'M':
      if (!std::strcmp(rest, "ALL"))
        FsaUxDbgFileSetAll();
      else if (!std::strcmp(rest, "ADAPTER"))
        FsaUxDbgFileSetAdapter();
      else if (!std::strcmp(rest, "INFRA"))
        FsaUxDbgFileSetInfra();
      else if (!std::strcmp(rest, "OTHER"))
        FsaUxDbgFileSetOther();
      else
        return 0;
      return 1;
  }
  return 0;
}

extern "C" void FsaUxDbgFilePrintf(uint64_t module, int32_t level, const char* format, ...) {
  TraceState& t = Trace();
  // Lines pass up to the set level: at level 2, a line of level 2 is written and one of level 4 is
  // not. Both tests come before any formatting, so a line that is filtered out costs little.
  if (level <= 0 || level > t.level) return;
  if ((module & t.modules) == 0) return;
  try {
    char text[1024] = {};
    va_list ap;
    va_start(ap, format);
    // For these two modules the format is ignored, and the arguments must be two strings, a file
    // and a function name.
    if (module == FSA_DBG_LATER || module == FSA_DBG_MISSED) {
      const char* file = va_arg(ap, const char*);
      const char* fn = va_arg(ap, const char*);
      std::snprintf(text, sizeof text, "-- %s: %s() is %s\n", file ? file : "", fn ? fn : "",
                    module == FSA_DBG_LATER ? "put off" : "missing");
    } else {
      std::vsnprintf(text, sizeof text, format ? format : "", ap);
    }
    va_end(ap);
    std::lock_guard<std::mutex> lk(t.lineMutex);
    t.fd = OpenTraceFile(false);
    if (t.fd < 0) return;
    // Large enough for the longest line: two numbers of up to 10 digits, 5 characters of module
    // name and 3 spaces make 28, and 1023 of text with the terminator bring it to 1052.
    char line[1100];
    int n = std::snprintf(line, sizeof line, "%5d %2d %-5.5s %s", int(getpid()), int(pthread_self() & 0x7FFFFFFF),
                          fauxDbgFileModuleName(module), text);
    if (n > 0 && hwio::write(t.fd, line, std::strlen(line)) < 0) {
      // dropped, as an unopenable file drops it
    }
    hwio::close(t.fd);
    t.fd = -1;
  } catch (...) {
  }
}

// Success means that tracing is on and the file can be opened, which also creates it if needed.
// Tracing switched off, or a line being written, gives FSA_STS_GENERAL_FAILURE.
extern "C" FSA_STATUS FsaUxDbgFileInUse(void) {
  TraceState& t = Trace();
  if (t.level <= 0 || t.fd >= 0) return FSA_STS_GENERAL_FAILURE;
  int fd = OpenTraceFile(false);
  if (fd >= 0) {
    hwio::close(fd);
    return FSA_STS_SUCCESS;
  }
  // Saved first, because TraceLine may try the file again and change errno.
  int err = errno;
  const char* text = err ? std::strerror(err) : "";
  TraceLine(FSA_DBG_TERM, 4, "-- FsaUxDbgFileInUse, errno=%d:%s\n", err, text);
  faux_FmtString(1186, 1187, err, text);
  return FSA_STATUS(502);
}

// Empties the trace file once FsaUxDbgFileInUse has found it usable. The closing trace line is
// written after that, so with FSA_DBG_TERM on at level 2 or more the file is not left empty.
extern "C" FSA_STATUS FsaUxDbgFileOpenEmptyClose(void) {
  FSA_STATUS s = FsaUxDbgFileInUse();
  if (s != FSA_STS_SUCCESS) return s;
  int fd = OpenTraceFile(true);
  if (fd >= 0) {
    hwio::close(fd);
  } else {
    int err = errno;
    const char* text = err ? std::strerror(err) : "";
    TraceLine(FSA_DBG_TERM, 4, "-- FsaUxDbgFileOpenEmptyClose, errno=%d:%s\n", err, text);
    faux_FmtString(1186, 1187, err, text);
    s = FSA_STATUS(502);
  }
  TraceLine(FSA_DBG_TERM, 2, "<- FsaUxDbgFileOpenEmptyClose\n");
  return s;
}

namespace {
void TraceDebugString(const char* module, int level, const char* text) {
  (void)module;
  // Passing the text as an argument keeps percent signs in it from being read as conversions.
  FsaUxDbgFilePrintf(FSA_DBG_TEXT, level, "%s\n", text);
}
// faos_OutputDebugString writes through the trace from load on.
struct HookTrace {
  HookTrace() { faux_DebugTraceHook = TraceDebugString; }
} g_hookTrace;
}  // namespace
