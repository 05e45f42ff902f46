// The OS layer's debug trace file (off at load) and its exported switches.
#pragma once

#include <cstdint>

#include "fsa/fsaapi.h"
#include "fsa/os.h"

// Each value is a single bit, so modules combine with | into one 64-bit mask. FSA_DBG_LOCK and the
// values after it lie above bit 31, which is why the enum has a uint64_t base. A mask kept in a
// 32-bit variable would lose them: FSA_DBG_AIF | FSA_DBG_LOCK is 0x100100000 and would be cut to
// 0x100000, leaving FSA_DBG_AIF alone.
enum : uint64_t {
  FSA_DBG_DEBUG = 0x100,
  FSA_DBG_THROW = 0x200,
  FSA_DBG_AIF = 0x100000,
  FSA_DBG_DRIVER = 0x200000,
  FSA_DBG_FIB = 0x400000,
  FSA_DBG_IOCTL = 0x800000,
  FSA_DBG_SNMP = 0x1000000,
  FSA_DBG_LOCK = 0x100000000ull,
  FSA_DBG_MUTEX = 0x200000000ull,
  FSA_DBG_SEMA = 0x400000000ull,
  FSA_DBG_SIGNAL = 0x800000000ull,
  FSA_DBG_THREAD = 0x1000000000ull,
  FSA_DBG_LATER = 0x100000000000ull,
  FSA_DBG_MISC = 0x200000000000ull,
  FSA_DBG_MISSED = 0x400000000000ull,
  FSA_DBG_TERM = 0x800000000000ull,
  FSA_DBG_TEXT = 0x1000000000000ull,
};

const char* fauxDbgFileModuleName(uint64_t mask);

extern "C" {
FSA_API int32_t FsaUxDbgFileSetLevel(int32_t level);
FSA_API uint64_t FsaUxDbgFileSetModule(uint64_t mask);
FSA_API uint64_t FsaUxDbgFileClrModule(uint64_t mask);
FSA_API int FsaUxDbgFileTstModule(uint64_t mask);
FSA_API void FsaUxDbgFileSetAdapter(void);
FSA_API void FsaUxDbgFileSetInfra(void);
FSA_API void FsaUxDbgFileSetOther(void);
FSA_API void FsaUxDbgFileSetAll(void);
FSA_API char* FsaUxDbgFileSetName(char* name);
FSA_API char* FsaUxDbgFileGetName(void);
FSA_API int FsaUxParseCmdLineArg(char* arg);
FSA_API void FsaUxDbgFilePrintf(uint64_t module, int32_t level, const char* format, ...);
FSA_API FSA_STATUS FsaUxDbgFileInUse(void);
FSA_API FSA_STATUS FsaUxDbgFileOpenEmptyClose(void);
}
