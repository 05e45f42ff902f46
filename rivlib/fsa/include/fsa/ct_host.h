// Host partition and file-system calls of the FSA controller API. This
// system's host offers none of these services: after the API's entry checks
// every call answers the fixed status of its OS-layer form (514 "not
// available on this operating system", or nothing found for the two
// container tests).
#pragma once

#include <cstdint>

#include "fsa/fsaapi.h"

// A plain integer alias, so the compiler doesn't check the value. It can't change the outcome
// either, since the calls that take it end in the fixed 514.
typedef uint32_t FSA_FILESYSTEM_TYPE;
// Left incomplete, so callers can pass a pointer but can't use sizeof or reach a field.
struct FSA_NT_PARTITION_INFO;  // never written on this system
struct FSA_DRIVE_LETTER_INFO;

extern "C" {
// As the status is 514, number must not be taken for the number of a new partition.
FSA_API FSA_STATUS FsaNTCreatePartition(void* handle, const tag_FSA_CONTAINER* container, int kind,
                                        unsigned long long start, unsigned long long length, unsigned int* number);
FSA_API FSA_STATUS FsaNTCreateFileSystem(void* handle, const tag_FSA_CONTAINER* container, unsigned int partition,
                                         FSA_FILESYSTEM_TYPE type);
FSA_API FSA_STATUS FsaNTRemovePartition(void* handle, const tag_FSA_CONTAINER* container, unsigned int partition);
FSA_API FSA_STATUS FsaNTAssignDriveLetter(void* handle, char letter, const tag_FSA_CONTAINER* container,
                                          unsigned int partition);
FSA_API FSA_STATUS FsaNTRemoveDriveLetter(void* handle, char letter);
FSA_API FSA_STATUS FsaNTRemoveDriveLetters(void* handle, const tag_FSA_CONTAINER* container, unsigned int partition);
// The record size comes as an argument because the record type is incomplete here.
FSA_API FSA_STATUS FsaNTGetByContainer(void* handle, const tag_FSA_CONTAINER* container, unsigned int size,
                                       FSA_NT_PARTITION_INFO* info);
FSA_API FSA_STATUS FsaNTGetByDriveLetter(void* handle, char letter, unsigned int size, FSA_DRIVE_LETTER_INFO* info);
// One of the two container tests: it answers that nothing was found instead of 514, so a caller
// can't use it to detect that the host lacks these services.
FSA_API FSA_STATUS FsaNTCheckFTDiskOnContainer(void* handle, const tag_FSA_CONTAINER* container, int* result);
// The other container test, with the same nothing-found answer. Its four outputs are separate
// pointers, not one record.
FSA_API FSA_STATUS FsaNTCheckDynamicDiskOnContainer(void* handle, const tag_FSA_CONTAINER* container,
                                                    unsigned int* partitions, int* isDynamic, int* spansContainers,
                                                    int* hasFileSystem);
// C linkage allows no overloads, so the narrow and wide label forms need different names.
FSA_API FSA_STATUS FsaNTFormatA(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const char* label, unsigned int a,
                                unsigned int b);
// The width of wchar_t depends on the platform, so a narrow label can't be cast to fit this form.
FSA_API FSA_STATUS FsaNTFormatW(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const wchar_t* label,
                                unsigned int a, unsigned int b);
// Neither snapshot form takes text, so their parameter lists are identical and only the name
// differs.
FSA_API FSA_STATUS FsaNTUpdateSnapshotW(void* handle, tag_FSA_CONTAINER* snapshot, tag_FSA_CONTAINER* source,
                                        unsigned int flags);
FSA_API FSA_STATUS FsaNTUpdateSnapshotA(void* handle, tag_FSA_CONTAINER* snapshot, tag_FSA_CONTAINER* source,
                                        unsigned int flags);
FSA_API FSA_STATUS FsaNTExtendNativeFileSystem(void* handle, const tag_FSA_CONTAINER* container);
// Setting a state and reading it back is no round trip: both calls end in 514.
FSA_API FSA_STATUS FsaSetBenchmarkState(void* handle, int state);
FSA_API FSA_STATUS FsaGetBenchmarkState(void* handle, int* state);
}
