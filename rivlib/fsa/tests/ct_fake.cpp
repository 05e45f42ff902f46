/*
 * Answers container engine calls from one process-wide fixture, so adapter services can be tested
 * without an engine. A test fills the container map, runs a service, then reads the logged calls
 * back as text. Lookups read the map under the fixture's mutex. Log takes that same non-recursive
 * mutex, so a function must call it before locking or it would deadlock.
 */
#include "ct_fake.h"

#include <cstring>

CtFake& ct_fake() {
  static CtFake fake;
  return fake;
}

void CtFake::Reset() {
  std::lock_guard<std::mutex> lk(mutex);
  containers.clear();
  calls.clear();
}

// Returns a copy made under the lock, so a test can walk it while other threads still append.
std::vector<std::string> CtFake::Calls() {
  std::lock_guard<std::mutex> lk(mutex);
  return calls;
}

namespace {
void Log(const std::string& s) {
  std::lock_guard<std::mutex> lk(ct_fake().mutex);
  ct_fake().calls.push_back(s);
}
}  // namespace

// Hands out a pointer into the map node. It survives inserts of other containers but dangles after
// Reset. An unknown container raises status 11.
void CT_GetCtrPCE(FSAAPI_CONTEXT*, uint32_t container, FSA_PARTITION_CACHE_ELEMENT** element) {
  std::lock_guard<std::mutex> lk(ct_fake().mutex);
  auto it = ct_fake().containers.find(container);
  if (it == ct_fake().containers.end()) FsaThrowStatus(11);
  if (element) *element = &it->second.element;
}

// Unlike CT_GetCtrPCE, an unknown container is no error here and yields an all-zero record.
void CT_GetCtrDiskSetInfo(FSAAPI_CONTEXT*, uint32_t container, FSA_DISK_SET_INFO* info) {
  std::lock_guard<std::mutex> lk(ct_fake().mutex);
  auto it = ct_fake().containers.find(container);
  if (it == ct_fake().containers.end())
    std::memset(info, 0, sizeof *info);
  else
    *info = it->second.diskSet;
}

// A uid of 0 means none: an unknown container and one left at the default both return 0.
int CTGetUid(FSAAPI_CONTEXT*, uint32_t container, uint32_t* uid) {
  Log("CTGetUid " + std::to_string(container));
  std::lock_guard<std::mutex> lk(ct_fake().mutex);
  auto it = ct_fake().containers.find(container);
  *uid = it == ct_fake().containers.end() ? 0 : it->second.uid;
  return *uid != 0;
}

// One shared bit is enough: states 0x5 asked with 0x4 gives 1, or raises status 145 when throwMode
// is 0.
int PCK_ContainerIs(FSAAPI_CONTEXT*, uint32_t container, unsigned long long states, int throwMode) {
  unsigned long long in = 0;
  {
    std::lock_guard<std::mutex> lk(ct_fake().mutex);
    auto it = ct_fake().containers.find(container);
    if (it != ct_fake().containers.end()) in = it->second.states;
  }
  bool fails = (in & states) != 0;
  if (fails && throwMode == 0) FsaThrowStatus(145);
  return fails ? 1 : 0;
}

void CT_Split(FSAAPI_CONTEXT*, uint32_t first, uint32_t second) {
  Log("CT_Split " + std::to_string(first) + " " + std::to_string(second));
}

void CT_SplitTwo(FSAAPI_CONTEXT*, uint32_t first, uint32_t second) {
  Log("CT_SplitTwo " + std::to_string(first) + " " + std::to_string(second));
}

void CT_MakeSnapshot(FSAAPI_CONTEXT*, uint32_t first, uint32_t second, uint32_t w1, uint32_t w2, uint32_t w3,
                     uint32_t signature, uint32_t flag) {
  Log("CT_MakeSnapshot " + std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(w1) + " " +
      std::to_string(w2) + " " + std::to_string(w3) + " " + std::to_string(signature) + " " + std::to_string(flag));
}

// Fills the buffer with the address's low byte, so 0x1234 gives bytes of 0x34 and a test can tell
// which address was read.
FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT*, uint32_t address, uint32_t length, void* buffer) {
  Log("CT_GetMemory " + std::to_string(address) + " " + std::to_string(length));
  std::memset(buffer, int(address & 0xFF), length);
  return FSA_STS_SUCCESS;
}

uint32_t CT_GetSliceCount(FSAAPI_CONTEXT*) { return 0; }
void CT_GetSerialNumber(FSAAPI_CONTEXT*, void* serial8) { std::memset(serial8, 0, 8); }
void CT_GetNvram(FSAAPI_CONTEXT*, void*) {}
int CT_ReadData(FSAAPI_CONTEXT*, void*, uint32_t, uint32_t, uint32_t) { return 0; }

void CT_InvalidateCache(FSAAPI_CONTEXT*) { Log("CT_InvalidateCache"); }

int CT_DoesCtrExistLocally(FSAAPI_CONTEXT*, uint32_t container) {
  std::lock_guard<std::mutex> lk(ct_fake().mutex);
  return ct_fake().containers.count(container) ? 1 : 0;
}
