// Diagnostic text dumps: the cached partition table, the container tree with
// the drives under each container, the battery and the controller's history
// log, handed piece by piece to the caller's text callback; and the named
// boot parameters through one entry.
#pragma once

#include <cstdint>
#include <string>

#include "fsa/context.h"
#include "fsa/fsaapi.h"

typedef void (*FSA_DIAG_TEXT_CALLBACK)(const char* text, uintptr_t user);

// Section bits of FsaDiagnostic operation 0.
enum : uint32_t {
  FSA_DIAG_PARTITIONS = 0x1,
  FSA_DIAG_CONTAINERS = 0x2,
  FSA_DIAG_LAST_RUN = 0x4,
  FSA_DIAG_HISTORY = 0x8,
  FSA_DIAG_BATTERY = 0x10,
};

// A size in 512-byte sectors as the dumps print it ("   2MB", " 2.0MB").
std::string SizeString(int32_t sectors);

extern "C" {
FSA_API FSA_STATUS FsaDiagnostic(void* handle, uint32_t operation, void* argument, FSA_DIAG_TEXT_CALLBACK callback,
                                 uintptr_t user);
FSA_API FSA_STATUS FsaDiagnosticEx(void* handle, uint32_t index, uint32_t operation, void* argument,
                                   FSA_DIAG_TEXT_CALLBACK callback, uintptr_t user);
FSA_API FSA_STATUS FsaAdapterParameters(void* handle, uint32_t operation, const char* name, uint32_t* value);
}
