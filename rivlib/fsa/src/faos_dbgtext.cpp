// Trace names of controller and system values, and the record printers.
// Only trace lines use them; the static texts are shared without a lock as
// one trace line is built at a time.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "fsa/dbgtext.h"
#include "fsa/trace.h"
#include "hwio/hwio.h"

namespace {

// Turns controller and system numbers into names and prints whole records as trace lines. A lookup
// scans a table of value and name rows and copies the hit, or a fallback such as "unknown", into a
// static buffer of the function called. Two results of the same function therefore can't stand in
// one trace line, while results of different functions can. The mode and time formatters write
// into the caller's buffer instead, which lets one line hold three times. The fauxPrint functions
// join these texts and hand them to FsaUxDbgFilePrintf with the caller's module and level.
struct DbgName {
  uint32_t value;
  const char* name;
};

// Scans in order and returns the first row with the value. The fallback may be null, which
// fauxAscii_FSA_TFibCommand uses to notice a miss and print the number instead.
const char* DbgLookup(const DbgName* rows, size_t count, uint32_t value, const char* otherwise) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].value == value) return rows[i].name;
  return otherwise;
}

// Copies the name into the function's own static text, as callers may keep
// it until the next call of the same function.
const char* DbgKeep(char* text, size_t size, const char* name) {
  // snprintf cuts a name that is too long and still ends it with a zero, so a new long row can
  // lose its tail but can't overrun the buffer.
  std::snprintf(text, size, "%s", name);
  return text;
}

// Value 7 has a name of its own, "FSA_ACC_UNKNOWN"; values from 10 up have no row and print as
// plain "unknown".
const DbgName kDbgAccess[] = {
    {0, "FSA_ACC_READ_ONLY"},       {1, "FSA_ACC_READ_WRITE"},
    {2, "FSA_ACC_LL_READ_ONLY"},    {3, "FSA_ACC_LL_READ_WRITE"},
    {4, "FSA_ACC_SNAPSHOT"},        {5, "FSA_ACC_LL_SNAPSHOT"},
    {6, "FSA_ACC_UTILITY"},         {7, "FSA_ACC_UNKNOWN"},
    {8, "FSA_AAC_CLUSTER_MANAGER"}, {9, "FSA_AAC_LL_CLUSTER_MANAGER"},
};

// Starts at 1, so a zeroed availability prints "unknown" and not "FSA_AVL_UNKNOWN", which is value
// 1.
const DbgName kDbgAvail[] = {{1, "FSA_AVL_UNKNOWN"}, {2, "FSA_AVL_READ_ONLY"}, {3, "FSA_AVL_READ_WRITE"}};

// Value 15 has no row and prints as "unknown". Rows are found by value and not by position, so a
// gap needs no filler.
const DbgName kDbgUsage[] = {
    {0, "FSA_CU_NONE"},        {1, "FSA_CU_RESERVED1"}, {2, "FSA_CU_MULTI_PARTTN"},  {3, "FSA_CU_NOT_AVAILABLE"},
    {4, "FSA_CU_UNKNOWN"},     {5, "FSA_CU_RESERVED2"}, {6, "FSA_CU_SNAPSHOT_DEAD"}, {7, "FSA_CU_NTFS"},
    {8, "FSA_CU_FAT"},         {9, "FSA_CU_HPFS"},      {10, "FSA_CU_BUSY"},         {11, "FSA_CU_NETWARE"},
    {12, "FSA_CU_UX_VALID"},   {13, "FSA_CU_UX_OPEN"},  {14, "FSA_CU_UX_DELETED"},   {16, "FSA_CU_UX_UNMAPPED"},
    {17, "FSA_CU_UX_UNKNOWN"},
};

const DbgName kDbgStructType[] = {{1, "TFib"}, {2, "TQe"}, {3, "TCtPerf"}};

// The numbers come in groups with wide gaps, which is why this is a searched list and not an array
// indexed by command. Value 106, for example, has no row and gives the fallback. Command 500 is
// the one that fauxAscii_FSA_TFibCommand looks into further.
const DbgName kDbgFibCommand[] = {
    {1, "TestCommandResponse"},
    {2, "TestAdapterCommand"},
    {100, "LastTestCommand"},
    {101, "ReinitHostNormCommandQueue"},
    {102, "ReinitHostHighCommandQueue"},
    {103, "ReinitHostHighRespQueue"},
    {104, "ReinitHostNormRespQueue"},
    {105, "ReinitAdapNormCommandQueue"},
    {107, "ReinitAdapHighCommandQueue"},
    {108, "ReinitAdapHighRespQueue"},
    {109, "ReinitAdapNormRespQueue"},
    {110, "InterfaceShutdown"},
    {120, "DmaCommandFib"},
    {121, "StartProfile"},
    {122, "TermProfile"},
    {123, "SpeedTest"},
    {124, "TakeABreakPt"},
    {125, "RequestPerfData"},
    {126, "SetInterruptDefTimer"},
    {127, "SetInterruptDefCount"},
    {128, "GetInterruptDefStatus"},
    {129, "LastCommCommand"},
    {300, "NuFileSystem"},
    {301, "UFS"},
    {302, "HostFileSystem"},
    {303, "LastFileSystemCommand"},
    {500, "ContainerCommand"},
    {550, "ClusterCommand"},
    {600, "ScsiPortCommand"},
    {700, "AifRequest"},
    {701, "CheckRevision"},
    {702, "FsaHostShutdown"},
    {703, "RequestAdapterInfo"},
    {704, "IsAdapterPaused"},
    {709, "LastMiscCommand"},
};

// Container subcommands 0-237, listed in order; the gaps have no name.
const DbgName kDbgCtCommand[] = {
    {0, "Null"},
    {1, "GET_SLICE_COUNT"},
    {2, "GET_PARTITION_COUNT"},
    {3, "GET_PARTITION_INFO"},
    {4, "GET_CONTAINER_COUNT"},
    {6, "WRITE_MBR"},
    {7, "WRITE_PARTITION"},
    {8, "UPDATE_PARTITION"},
    {9, "UNLOAD_CONTAINER"},
    {10, "CONFIG_SINGLE_PRIMARY"},
    {11, "READ_CONFIG_AGE"},
    {12, "WRITE_CONFIG_AGE"},
    {13, "READ_SERIAL_NUMBER"},
    {14, "ZERO_PAR_ENTRY"},
    {15, "READ_MBR"},
    {16, "READ_PARTITION"},
    {17, "DESTROY_CONTAINER"},
    {18, "DESTROY2_CONTAINER"},
    {19, "SLICE_SIZE"},
    {20, "CHECK_CONFLICTS"},
    {21, "MOVE_CONTAINER"},
    {22, "READ_LAST_DRIVE"},
    {23, "WRITE_LAST_DRIVE"},
    {24, "UNMIRROR"},
    {25, "MIRROR_DELAY"},
    {26, "GEN_MIRROR"},
    {27, "GEN_MIRROR2"},
    {28, "TEST_CONTAINER"},
    {29, "MOVE2"},
    {30, "SPLIT"},
    {31, "SPLIT2"},
    {32, "SPLIT_BROKEN"},
    {33, "SPLIT_BROKEN2"},
    {34, "RECONFIG"},
    {35, "BREAK2"},
    {36, "BREAK"},
    {37, "MERGE2"},
    {38, "MERGE"},
    {39, "FORCE_ERROR"},
    {40, "CLEAR_ERROR"},
    {41, "ASSIGN_FAILOVER"},
    {42, "CLEAR_FAILOVER"},
    {43, "GET_FAILOVER_DATA"},
    {44, "VOLUME_ADD"},
    {45, "VOLUME_ADD2"},
    {46, "MIRROR_STATUS"},
    {47, "COPY_STATUS"},
    {48, "COPY"},
    {49, "UNLOCK_CONTAINER"},
    {50, "LOCK_CONTAINER"},
    {51, "MAKE_READ_ONLY"},
    {52, "MAKE_READ_WRITE"},
    {53, "CLEAN_DEAD"},
    {54, "ABORT_MIRROR_COMMAND"},
    {55, "SET"},
    {56, "GET"},
    {57, "GET_NVLOG_ENTRY"},
    {58, "GET_DELAY"},
    {59, "ZERO_CONTAINER_SPACE"},
    {60, "GET_ZERO_STATUS"},
    {61, "SCRUB"},
    {62, "GET_SCRUB_STATUS"},
    {63, "GET_SLICE_INFO"},
    {64, "GET_SCSI_METHOD"},
    {65, "PAUSE_IO"},
    {66, "RELEASE_IO"},
    {67, "SCRUB2"},
    {68, "MCHECK"},
    {69, "CORRUPT"},
    {70, "GET_TASK_COUNT"},
    {71, "PROMOTE"},
    {72, "SET_DEAD"},
    {73, "CONTAINER_OPTIONS"},
    {74, "GET_NV_PARAM"},
    {75, "GET_PARAM"},
    {76, "NV_PARAM_SIZE"},
    {77, "COMMON_PARAM_SIZE"},
    {78, "PLATFORM_PARAM_SIZE"},
    {79, "SET_NV_PARAM"},
    {80, "ABORT_SCRUB"},
    {81, "GET_SCRUB_ERROR"},
    {82, "LABEL_CONTAINER"},
    {83, "CONTINUE_DATA"},
    {84, "STOP_DATA"},
    {85, "GET_PARTITION_TABLE"},
    {86, "GET_DISK_PARTITIONS"},
    {87, "GET_MISC_STATUS"},
    {88, "GET_CONTAINER_PERF_INFO"},
    {89, "GET_TIME"},
    {90, "READ_DATA"},
    {91, "CTR"},
    {92, "CTL"},
    {93, "DRAINIO"},
    {94, "RELEASEIO"},
    {95, "GET_NVRAM"},
    {96, "GET_MEMORY"},
    {97, "PRINT_CT_LOG"},
    {98, "ADD_LEVEL"},
    {99, "NV_ZERO"},
    {100, "READ_SIGNATURE"},
    {101, "THROTTLE_ON"},
    {102, "THROTTLE_OFF"},
    {103, "GET_THROTTLE_STATS"},
    {104, "MAKE_SNAPSHOT"},
    {105, "REMOVE_SNAPSHOT"},
    {106, "WRITE_USER_FLAGS"},
    {107, "READ_USER_FLAGS"},
    {108, "MONITOR"},
    {109, "GEN_MORPH"},
    {110, "GET_SNAPSHOT_INFO"},
    {111, "CACHE_SET"},
    {112, "CACHE_STAT"},
    {113, "TRACE_START"},
    {114, "TRACE_STOP"},
    {115, "TRACE_ENABLE"},
    {116, "TRACE_DISABLE"},
    {117, "FORCE_CORE_DUMP"},
    {118, "SET_SERIAL_NUMBER"},
    {119, "RESET_SERIAL_NUMBER"},
    {120, "ENABLE_RAID5"},
    {121, "CLEAR_VALID_DUMP_FLAG"},
    {122, "GET_MEM_STATS"},
    {123, "GET_CORE_SIZE"},
    {125, "STOP_DUMPS"},
    {126, "PANIC_ON_TAKE_A_BREAK"},
    {127, "GET_CACHE_STATS"},
    {128, "MOVE_PARTITION"},
    {129, "FLUSH_CACHE"},
    {130, "READ_NAME"},
    {131, "WRITE_NAME"},
    {132, "TOSS_CACHE"},
    {133, "LOCK_DRAINIO"},
    {134, "CONTAINER_OFFLINE"},
    {135, "SET_CACHE_SIZE"},
    {136, "CLEAN_SHUTDOWN_STATUS"},
    {137, "CLEAR_DISKLOG_ON_DISK"},
    {138, "CLEAR_ALL_DISKLOG"},
    {139, "CACHE_FAVOR"},
    {140, "READ_PASSTHRU_MBR"},
    {141, "SCRUB_NOFIX"},
    {142, "SCRUB2_NOFIX"},
    {143, "FLUSH"},
    {144, "REBUILD"},
    {145, "FLUSH_CONTAINER"},
    {146, "RESTART"},
    {147, "GET_CONFIG_STATUS"},
    {148, "TRACE_FLAG"},
    {149, "RESTART_MORPH"},
    {150, "GET_TRACE_INFO"},
    {151, "GET_TRACE_ITEM"},
    {152, "COMMIT_CONFIG"},
    {153, "CONTAINER_EXISTS"},
    {154, "GET_SLICE_FROM_DEVT"},
    {155, "OPEN_READ_WRITE"},
    {156, "WRITE_MEMORY_BLOCK"},
    {157, "GET_CACHE_PARAMS"},
    {158, "CRAZY_CACHE"},
    {159, "GET_PROFILE_STRUCT"},
    {160, "SET_IO_TRACE_FLAG"},
    {161, "GET_IO_TRACE_STRUCT"},
    {162, "CID_TO_64BITS_UID"},
    {163, "64BITS_UID_TO_CID"},
    {164, "PAR_TO_64BITS_UID"},
    {165, "CID_TO_32BITS_UID"},
    {166, "32BITS_UID_TO_CID"},
    {167, "PAR_TO_32BITS_UID"},
    {168, "SET_FAILOVER_OPTION"},
    {169, "GET_FAILOVER_OPTION"},
    {170, "STRIPE_ADD2"},
    {171, "CREATE_VOLUME_SET"},
    {172, "CREATE_STRIPE_SET"},
    {178, "GET_CONTAINER_INFO"},
    {179, "CREATE_CONTAINER"},
    {237, "LAST_COMMAND"},
};

// The values come from the system headers, so these rows follow the platform's own numbering.
const DbgName kDbgLockCmd[] = {{F_GETLK, "F_GETLK"}, {F_SETLK, "F_SETLK"}};
const DbgName kDbgLockType[] = {{F_RDLCK, "F_RDLCK"}, {F_WRLCK, "F_WRLCK"}, {F_UNLCK, "F_UNLCK"}};
const DbgName kDbgWhence[] = {{SEEK_SET, "SEEK_SET"}, {SEEK_CUR, "SEEK_CUR"}, {SEEK_END, "SEEK_END"}};

// Takes the row count from the array's type, so adding a row needs no second change. The buffer is
// passed in because a static one here would be shared by tables of the same type and length, such
// as the lock types and the whence values, and one name would overwrite the other within a single
// trace line.
template <size_t N>
const char* DbgName_(const DbgName (&rows)[N], uint32_t value, const char* otherwise, char* text, size_t size) {
  return DbgKeep(text, size, DbgLookup(rows, N, value, otherwise));
}

// The offset counts bytes from the start of the FIB, header included. memcpy reads the word
// without asking for alignment or breaking the aliasing rules. There is no range check, so callers
// must keep offset + 4 within the FIB.
uint32_t DbgWord(const _FIB* fib, size_t offset) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(fib) + offset, 4);
  return w;
}

}  // namespace

const char* fauxAscii_FSA_Access(uint32_t mode) {
  // The longest name in the table has 26 characters, so 32 bytes hold it with its zero. A longer
  // new row needs a larger buffer here.
  static char text[32];
  return DbgName_(kDbgAccess, mode, "unknown", text, sizeof text);
}

const char* fauxAscii_FSA_Avail(uint32_t availability) {
  static char text[24];
  return DbgName_(kDbgAvail, availability, "unknown", text, sizeof text);
}

const char* fauxAscii_FSA_Usage(uint32_t usage) {
  static char text[24];
  return DbgName_(kDbgUsage, usage, "unknown", text, sizeof text);
}

const char* fauxAscii_FSA_FIBStructType(uint8_t structType) {
  static char text[24];
  return DbgName_(kDbgStructType, structType, "unknown STRUCT_TYPES", text, sizeof text);
}

const char* fauxAscii_FSA_FIBCommand(uint16_t command) {
  // Queue names such as "ReinitHostNormCommandQueue" take 26 characters and still fit.
  static char text[32];
  return DbgName_(kDbgFibCommand, command, "unknown FIB_COMMAND", text, sizeof text);
}

const char* fauxAscii_FSA_TFibCommand(const _FIB* fib) {
  static char text[48];
  text[0] = 0;
  // Only container commands (structure type 1, command 500) have a subcommand to name. For
  // anything else, a null FIB included, the text is empty, so a printed FIB line ends right after
  // the colon.
  if (!fib || fib->Header.StructType != 1 || fib->Header.Command != 500) return text;
  // The header size tells which request layout the FIB carries, and so where its subcommand lies:
  // byte 36 for size 464, byte 32 for size 12. In the first layout, word 100 prints
  // "READ_SIGNATURE" and 173, which has no row, prints "[unknown CTCOMMAND:173]".
  if (fib->Header.Size == 464) {
    uint32_t sub = DbgWord(fib, 36);
    const char* name = DbgLookup(kDbgCtCommand, sizeof kDbgCtCommand / sizeof kDbgCtCommand[0], sub, nullptr);
    if (name)
      std::snprintf(text, sizeof text, "%s", name);
    else
      std::snprintf(text, sizeof text, "[unknown CTCOMMAND:%u]", sub);
  } else if (fib->Header.Size == 12) {
    uint32_t vm = DbgWord(fib, 32);
    if (vm == 1)
      std::snprintf(text, sizeof text, "VM_NameServe");
    else
      std::snprintf(text, sizeof text, "[unknown MNTINFO:VMCOMMAND:%d]", int(vm));
  } else {
    // With another size the place of the subcommand isn't known, so the size is printed and no
    // word is read.
    std::snprintf(text, sizeof text, "[unknown TFib, Header.Size:%d]", int(fib->Header.Size));
  }
  return text;
}

const char* fauxAscii_OS_Cmd(int command) {
  static char text[12];
  // A negative command becomes a large unsigned value, matches no row and prints "unknown".
  return DbgName_(kDbgLockCmd, uint32_t(command), "unknown", text, sizeof text);
}

const char* fauxAscii_OS_Type(int type) {
  static char text[12];
  return DbgName_(kDbgLockType, uint32_t(type), "unknown", text, sizeof text);
}

const char* fauxAscii_OS_Whence(int whence) {
  static char text[12];
  return DbgName_(kDbgWhence, uint32_t(whence), "unknown", text, sizeof text);
}

// Callers give at least 32 bytes.
char* fauxAscii_OS_mode(char* buffer, uint32_t mode) {
  // The file type is a code and not a set of flags, and types share bits: a block device contains
  // the directory bit. It is therefore masked out and compared whole.
  const uint32_t type = mode & S_IFMT;
  const char bits[] = {'r', 'w', 'x'};
  char perm[10];
  // The mask moves from owner read (0400) down to execute for others (0001), while i % 3 picks the
  // letter. Mode 0755 gives "rwxr-xr-x".
  for (int i = 0; i < 9; ++i) perm[i] = (mode & (0400u >> i)) ? bits[i % 3] : '-';
  perm[9] = 0;
  // The text takes 28 characters and a zero, within the 32 bytes allowed. A directory with mode
  // 040755 gives " 0x000041ed --- -d rwxr-xr-x": sticky, setgid and setuid first, then link and
  // directory, then the permissions.
  std::snprintf(buffer, 32, " 0x%08lx %c%c%c %c%c %s", static_cast<unsigned long>(mode), (mode & 0x200) ? 't' : '-',
                (mode & 0x400) ? 'g' : '-', (mode & 0x800) ? 'u' : '-', type == S_IFLNK ? 'l' : '-',
                type == S_IFDIR ? 'd' : '-', perm);
  return buffer;
}

// Callers give at least 26 bytes.
char* fauxAscii_OS_time_t(char* buffer, int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm tm {};
  // Set first so that a time that can't be converted leaves an empty string, not stale bytes, in
  // the trace line.
  buffer[0] = 0;
  if (!hwio::localtime(&t, &tm)) return buffer;
  // In the C locale this gives 24 characters, as in "Thu Jan  1 00:00:00 1970", and a zero.
  std::strftime(buffer, 26, "%a %b %e %H:%M:%S %Y", &tm);
  return buffer;
}

char* fauxAscii_OS_dki_ctype(char* buffer, int) {
  // The type isn't looked at; the buffer needs at least eight bytes.
  std::strcpy(buffer, "unknown");
  return buffer;
}

void fauxPrint_UnixQueryDisk(uint64_t module, int32_t level, const char* label, const aacabi::QueryDisk* r) {
  FsaUxDbgFilePrintf(module, level,
                     "%s: ctr=%d, Instance=%d, Bus=%d, Target=%d, Lun=%d, Valid=%s, Locked=%s, Deleted=%s\n", label,
                     r->container, r->instance, r->bus, r->target, r->lun, r->valid ? "TRUE" : "FALSE",
                     r->locked ? "TRUE" : "FALSE", r->deleted ? "TRUE" : "FALSE");
}

void fauxPrint_REVISION(uint64_t module, int32_t level, const char* label, const FSA_REVISION* r) {
  FsaUxDbgFilePrintf(module, level, "-- %s: BN=%d, dash=%d, type=%d, minor=%d, major=%d\n", label, int(r->BN), r->dash,
                     r->type, r->minor, r->major);
}

// The three name functions can share one call because each keeps its own static text. The FIB must
// not be null: its header is read here before fauxAscii_FSA_TFibCommand tests the pointer.
void fauxPrint_FIB(uint64_t module, int32_t level, const char* label, const _FIB* fib) {
  FsaUxDbgFilePrintf(module, level, "-- %s: Size=%d, StructType=%s, Command=%s:%s\n", label, int(fib->Header.Size),
                     fauxAscii_FSA_FIBStructType(fib->Header.StructType), fauxAscii_FSA_FIBCommand(fib->Header.Command),
                     fauxAscii_FSA_TFibCommand(fib));
}

// psd is the calling process, while l_pid comes from the lock record. After F_GETLK has found a
// conflict, l_pid is the holder, so the line shows both sides.
void fauxPrint_OS_FileLock(uint64_t module, int32_t level, const char* label, int command, FAUX_FLOCK_REQUEST lk) {
  FsaUxDbgFilePrintf(module, level,
                     "-- %s: psd=%d, cmd=%s, l_type=%s, l_whence=%s, l_start=%ld, l_len=%ld, l_pid=%ld\n", label,
                     int(getpid()), fauxAscii_OS_Cmd(command), fauxAscii_OS_Type(lk.type),
                     fauxAscii_OS_Whence(lk.whence), long(lk.start), long(lk.length), long(lk.pid));
}

void fauxPrint_OS_StatStruct(uint64_t module, int32_t level, const char* label, const struct stat* st) {
  // Each time needs its own buffer, as three results of the same formatter are used in one call.
  // The sizes are the least that the two formatters accept.
  char mode[32], at[26], mt[26], ct[26];
  // Used as both width and precision of a one-space string, so the later lines are indented by the
  // label's length: the label "stat" gives four spaces. An empty label gives none.
  int pad = int(std::strlen(label));
  FsaUxDbgFilePrintf(module, level,
                     "-- %s: st_dev=%lu, st_ino=%lu, st_mode=%s, st_nlink=%lu, st_uid=%lu, st_gid=%lu,\n", label,
                     static_cast<unsigned long>(uint32_t(st->st_dev)), static_cast<unsigned long>(st->st_ino),
                     fauxAscii_OS_mode(mode, st->st_mode), static_cast<unsigned long>(st->st_nlink),
                     static_cast<unsigned long>(st->st_uid), static_cast<unsigned long>(st->st_gid));
  FsaUxDbgFilePrintf(module, level, "   %*.*s  st_rdev=%lu, st_size=%lu, st_blksize=%lu, st_blocks=%lu,\n", pad, pad,
                     " ", static_cast<unsigned long>(uint32_t(st->st_rdev)), static_cast<unsigned long>(st->st_size),
                     static_cast<unsigned long>(st->st_blksize), static_cast<unsigned long>(st->st_blocks));
  FsaUxDbgFilePrintf(module, level, "   %*.*s  st_atim=%s, st_mtim=%s, st_ctim=%s\n", pad, pad, " ",
                     fauxAscii_OS_time_t(at, st->st_atime), fauxAscii_OS_time_t(mt, st->st_mtime),
                     fauxAscii_OS_time_t(ct, st->st_ctime));
}

// Returns 0 after printing. When fstat fails, nothing is printed and its result is returned with
// errno still set by it.
int fauxPrint_OS_FStatStruct(uint64_t module, int32_t level, const char* label, int fd) {
  struct stat st {};
  int rc = ::fstat(fd, &st);
  if (rc != 0) return rc;
  fauxPrint_OS_StatStruct(module, level, label, &st);
  return 0;
}

// The entry must still be valid, so print it before the next readdir or closedir on the same
// stream.
void fauxPrint_OS_dirent(uint64_t module, int32_t level, const char* label, const struct dirent* e) {
  FsaUxDbgFilePrintf(module, level, "-- %s: ino_t=%lu, d_off=%lu, d_reclen=%lu, d_name='%s'\n", label,
                     static_cast<unsigned long>(e->d_ino), static_cast<unsigned long>(e->d_off),
                     static_cast<unsigned long>(uint16_t(e->d_reclen)), e->d_name);
}

// Prints nothing; the parameters are unnamed because none is read.
void fauxPrint_OS_dk_cfio(uint64_t, int32_t, const char*, const char*) {}
