// Names of controller-interface and system values for the OS layer's trace,
// and printers that write a whole record as trace lines. Used only for
// tracing: the name functions share static texts, valid until their next call.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

#include "fsa/fsaapi.h"
#include "fsa/os.h"

const char* fauxAscii_FSA_Access(uint32_t mode);
const char* fauxAscii_FSA_Avail(uint32_t availability);
const char* fauxAscii_FSA_Usage(uint32_t usage);
const char* fauxAscii_FSA_FIBStructType(uint8_t structType);
const char* fauxAscii_FSA_FIBCommand(uint16_t command);
const char* fauxAscii_FSA_TFibCommand(const _FIB* fib);
const char* fauxAscii_OS_Cmd(int command);
const char* fauxAscii_OS_Type(int type);
const char* fauxAscii_OS_Whence(int whence);
char* fauxAscii_OS_mode(char* buffer, uint32_t mode);
char* fauxAscii_OS_time_t(char* buffer, int64_t seconds);
char* fauxAscii_OS_dki_ctype(char* buffer, int type);

// A file-lock request as the printer takes it, by value.
struct FAUX_FLOCK_REQUEST {
  int16_t type;
  int16_t whence;
  int64_t start;
  int64_t length;
  int32_t pid;
};

void fauxPrint_UnixQueryDisk(uint64_t module, int32_t level, const char* label, const aacabi::QueryDisk* record);
void fauxPrint_REVISION(uint64_t module, int32_t level, const char* label, const FSA_REVISION* revision);
void fauxPrint_FIB(uint64_t module, int32_t level, const char* label, const _FIB* fib);
void fauxPrint_OS_FileLock(uint64_t module, int32_t level, const char* label, int command, FAUX_FLOCK_REQUEST lock);
void fauxPrint_OS_StatStruct(uint64_t module, int32_t level, const char* label, const struct stat* st);
// 0, or the failing status read's result (nothing written then).
int fauxPrint_OS_FStatStruct(uint64_t module, int32_t level, const char* label, int fd);
void fauxPrint_OS_dirent(uint64_t module, int32_t level, const char* label, const struct dirent* entry);
void fauxPrint_OS_dk_cfio(uint64_t module, int32_t level, const char* label, const char* text);
