// Small OS services of the API: time, sleep, host name, thread creation,
// case conversion and the snapshot and split step. Time, sleep, host name
// and file flushes go through the OS seam.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "fsa/channel.h"
#include "fsa/context.h"
#include "fsa/ct.h"
#include "fsa/os.h"
#include "hwio/hwio.h"

uint32_t faux_oemtype = FSA_OEM_GENERIC;

void (*faux_DebugTraceHook)(const char* module, int level, const char* text) = nullptr;

namespace {
// The callers' host-name fields hold 52 wide characters.
const unsigned kHostNameMax = 51;
}  // namespace

void faos_GetTime(int universal, FAOS_TIME_INFO* out) {
  if (!out) return;
  int64_t ms = hwio::now_ms();
  time_t secs = time_t(ms / 1000);
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  if (universal)
    gmtime_r(&secs, &tmv);
  else if (!hwio::localtime(&secs, &tmv))
    gmtime_r(&secs, &tmv);
  out->year = uint16_t(tmv.tm_year + 1900);
  out->month = uint16_t(tmv.tm_mon + 1);
  out->dayOfWeek = uint16_t(tmv.tm_wday);
  out->day = uint16_t(tmv.tm_mday);
  out->hour = uint16_t(tmv.tm_hour);
  out->minute = uint16_t(tmv.tm_min);
  out->second = uint16_t(tmv.tm_sec);
  out->millisecond = uint16_t(((ms % 1000) + 1000) % 1000);
}

int faos_Sleep(unsigned milliseconds) {
  hwio::sleep_ms(milliseconds);
  return 0;
}

int faos_SwitchThread() {
  hwio::sleep_ms(50);
  return 0;
}

int faos_GetLastError() { return errno; }

int faos_GetOSType() { return 5; }

uint32_t faos_GetOEMWithNoContext() { return faux_oemtype; }

int faos_GrantThreadOwnership(int) { return 1; }

// Never writes more than 51 characters and the terminator: the callers'
// fields hold 52, whatever length they pass.
int faos_GetHostName(wchar_t* buffer, unsigned* length) {
  // The name only labels records and events: a failed read gives the last
  // name read (empty before the first), and fails nothing that asked for it.
  static std::mutex lastLock;
  static char last[256] = "";
  char name[256];
  {
    std::lock_guard<std::mutex> guard(lastLock);
    if (hwio::gethostname(name, sizeof name) == 0) {
      name[sizeof name - 1] = '\0';
      std::memcpy(last, name, sizeof last);
    } else {
      std::memcpy(name, last, sizeof name);
    }
  }
  if (!buffer || !length) return 1;
  unsigned nameLen = unsigned(std::strlen(name));
  if (nameLen > *length) *length = nameLen;
  if (*length > kHostNameMax) *length = kHostNameMax;
  unsigned n = *length;
  unsigned i = 0;
  for (; i < n && i < nameLen; ++i) buffer[i] = wchar_t(static_cast<unsigned char>(name[i]));
  if (i < n) buffer[i] = L'\0';
  buffer[n] = L'\0';
  return 1;
}

int faos_CreateThread(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) FsaThrowStatus(FSA_STS_UX_THREAD_CREATE);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int r = hwio::thread_create(&t, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  if (r != 0) FsaThrowStatus(FSA_STS_UX_THREAD_CREATE);
  return int(t);
}

void faos_TakeContainerSnapshot(FSAAPI_CONTEXT* ctx, FAOS_SNAPSHOT_TYPE type, const FAOS_COW_INFO* cow,
                                int firstContainer, int secondContainer) {
  switch (type) {
    case FA_SPLIT_PRIMARY:
    case FA_SPLIT_SECONDARY:
      hwio::sync();
      hwio::sync();
      if (type == FA_SPLIT_PRIMARY)
        CT_Split(ctx, uint32_t(firstContainer), uint32_t(secondContainer));
      else
        CT_SplitTwo(ctx, uint32_t(firstContainer), uint32_t(secondContainer));
      return;
    case FA_SNAPSHOT_COW:
    case FA_SNAPSHOT_COW_LAST: {
      // Pausing or flushing a container's I/O has nothing to act on here:
      // containers are not exposed as host devices of their own.
      FAOS_COW_INFO none = {0, 0, 0, 0};
      const FAOS_COW_INFO& c = cow ? *cow : none;
      CT_MakeSnapshot(ctx, uint32_t(firstContainer), uint32_t(secondContainer), c.word3, c.word2, c.word1, 0,
                      type == FA_SNAPSHOT_COW_LAST ? 1 : 0);
      return;
    }
  }
  FsaThrowStatus(FSA_STS_NOT_SUPPORTED);
}

char* FA_strupr(char* text) {
  for (char* p = text; p && *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  return text;
}

char* FA_strlwr(char* text) {
  for (char* p = text; p && *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
  return text;
}

void faos_OutputDebugString(const char* text) {
  if (faux_DebugTraceHook && text) faux_DebugTraceHook("TEXT", 2, text);
}

void faos_BreakInDebugger() { raise(SIGTRAP); }

int faos_W2kOpenPnPRegistrationWindow() { return 1; }
void faos_W2kClosePnPRegistrationWindow() {}
int faos_W2kWaitOnRemovalPnPRegistrationNotification(char*, unsigned) { return 1; }
int faos_W2kWaitOnArrivalPnPRegistrationNotification(char*, unsigned) { return 1; }
