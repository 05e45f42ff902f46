// The container commands: one controller subcommand each, its parameters and
// data, and the map from the reply's container status to a result or a
// thrown FSA_STATUS.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"

// Each call sends one subcommand through CT_SendReceiveFIB, many of them by way of CtCmd, and the
// reply comes back in the same three words that carried the parameters. The first word is usually
// a container status, which CtExpect either accepts or turns into a thrown failure; other calls
// return a failure code or a small number, or hand that word back as the value asked for. Calls
// that change the container layout mostly finish with CT_InvalidateCache, and where a status is
// checked a failure skips that step. The two globals here are shared state, overwritten by
// CT_GetLogSize.
uint32_t logLines = 0;
uint32_t startLine = 0;

namespace {

// Sent as the third word by CT_Split and CT_SplitTwo, and put in by CT_MakeSnapshot when its
// caller passes 0 for a6.
const uint32_t kCtFakeSimSignature = 0x12346789;
// Stands in for a container number in the failover calls; CtFailoverParams treats it apart from
// ordinary numbers.
const uint32_t kCtAllContainers = 0x80000000;
// Bit of supportedOptions2 that decides two things: the record size in CT_GetMiscStatus and the
// number sent for all containers in CtFailoverParams.
const uint32_t kCtOpt2MiscStatus = 0x10;

// The three reply words in order. The first is called status, but for plain queries such as
// CT_GetSliceSize it is the answer itself.
struct CtWords {
  uint32_t status, w12, w16;
};

// Sends one subcommand (VM 2, transport failures thrown) and gives the reply words.
CtWords CtCmd(FSAAPI_CONTEXT* ctx, uint32_t sub, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
              const void* request = nullptr, uint32_t requestLength = 0, void* reply = nullptr,
              uint32_t replyLength = 0) {
  // The words travel both ways: the reply overwrites the parameters, so local copies are sent and
  // their values after the call are returned. A transport failure throws before the return.
  uint32_t p1 = a1, p2 = a2, p3 = a3;
  CT_SendReceiveFIB(ctx, sub, &p1, &p2, &p3, request, requestLength, reply, replyLength, 1, 2, nullptr);
  return {p1, p2, p3};
}

// Pairs a reply status with the FSA_STATUS number to throw for it.
struct CtMapRow {
  uint32_t status, failure;
};

// Returns when the status is expected; otherwise throws its mapped failure.
void CtExpect(uint32_t status, std::initializer_list<uint32_t> ok, std::initializer_list<CtMapRow> rows,
              uint32_t other) {
  // Accepted codes leave before the debug print, so only unexpected statuses are logged.
  for (uint32_t o : ok)
    if (status == o) return;
  CT_DebugPrintStatus(int(status));
  // The first matching row throws and ends the search; a status without a row falls through to the
  // general failure. In CT_MoveContainer, for instance, 62 throws 11, while an unlisted 65 throws
  // 43.
  for (const CtMapRow& r : rows)
    if (r.status == status) FsaThrowStatus(r.failure);
  FsaThrowStatus(other);
}

bool CtHasOpt2(FSAAPI_CONTEXT* ctx, uint32_t bit) { return (ctx->generalInfo.supportedOptions2 & bit) != 0; }

void CtPartitionCheck(FSAAPI_CONTEXT* ctx, uint32_t n) { CT_CheckMaxNumberOfPartitions(ctx, n); }

// Scrub and check share one map with their own failure numbers.
void CtScrubLike(FSAAPI_CONTEXT* ctx, uint32_t sub, uint32_t c, uint32_t noMemory, uint32_t wrongState,
                 uint32_t other) {
  // Only 163 is accepted, and 168 throws 41 for scrub and check alike. A reply of 166 throws 96
  // when called from CT_ScrubContainer but 364 from CT_CheckContainer.
  CtExpect(CtCmd(ctx, sub, c).status, {163}, {{166, noMemory}, {168, 41}, {176, wrongState}}, other);
}

// Fills two parameter words. The second result goes out as the third word when assigning or
// clearing failover and as the second word when reading it, hence the name p3Or2.
void CtFailoverParams(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t* p1, uint32_t* p3Or2, uint32_t normal) {
  *p1 = c;
  *p3Or2 = normal;
  // Container 5 gives 5 and the normal value, which is 2 for the callers here. The all-containers
  // value gives 0 as the second result, and keeps its own number only if the controller has the
  // option bit; otherwise 99 is sent.
  if (c == kCtAllContainers) {
    *p3Or2 = 0;
    if (!CtHasOpt2(ctx, kCtOpt2MiscStatus)) *p1 = 99;
  }
}

}  // namespace

// --- Table 1 -----------------------------------------------------------------

uint32_t CT_GetSliceCount(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 1).status; }
uint32_t CT_GetPartitionTableSize(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 2).status; }

uint32_t CT_GetContainerCount(FSAAPI_CONTEXT* ctx, uint32_t* w12, uint32_t* w16) {
  uint32_t p1 = 0;
  // w12 and w16 are passed straight through, so what they hold on entry is sent as the second and
  // third parameters and then replaced by the reply. Set them before calling.
  CT_SendReceiveFIB(ctx, 4, &p1, w12, w16, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  return p1;
}

void CT_WriteMBR(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t value) { CtCmd(ctx, 6, drive, 0, value); }

void CT_ConfigContainer(FSAAPI_CONTEXT* ctx, uint32_t n) {
  CtCmd(ctx, 10, n);
  // The status word is not consulted here, so the cache is dropped after any reply that arrives.
  CT_InvalidateCache(ctx);
}

uint32_t CT_GetConfigAge(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 11).status; }

uint32_t CT_GetGenerationId(FSAAPI_CONTEXT* ctx, uint32_t* generation) {
  *generation = CT_GetConfigAge(ctx);
  // The generation is simply the configuration age, so this costs one command and matches
  // CT_GetConfigAge.
  return *generation;
}
// Tests equality only; it does not tell which of two generations is newer.
int CT_IsGenerationEqual(const uint32_t* a, const uint32_t* b) { return *a == *b ? 1 : 0; }
int CT_IsGenerationCurrent(FSAAPI_CONTEXT* ctx, const uint32_t* generation) {
  uint32_t now = 0;
  // The controller is asked on every call, so the answer describes the moment of the reply.
  CT_GetGenerationId(ctx, &now);
  return CT_IsGenerationEqual(generation, &now);
}

uint32_t CT_GetFsaCtrType(uint32_t code) {
  // The numbering is a table, not an offset: 1 becomes 3, 2 becomes 1 and 3 becomes 2. Codes
  // without a case become 22.
  switch (code) {
    case 0: return 0;
    case 1: return 3;
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 8: return 21;
    case 15: return 34;
    case 17: return 40;
    case 18: return 45;
    default: return 22;
  }
}

FSA_STATUS CT_SetConfigAge(FSAAPI_CONTEXT* ctx, uint32_t age) {
  CtCmd(ctx, 12, age);
  // Success is the sole return value; a transport failure leaves as an exception from CtCmd
  // instead.
  return FSA_STS_SUCCESS;
}

void CT_GetSerialNumber(FSAAPI_CONTEXT* ctx, void* serial8) { CtCmd(ctx, 13, 0, 0, 0, nullptr, 0, serial8, 8); }

FSA_STATUS CT_PartitionEntryZero(FSAAPI_CONTEXT* ctx, uint32_t entry) {
  CtCmd(ctx, 14, entry);
  return FSA_STS_SUCCESS;
}

int CT_ReadMBR(FSAAPI_CONTEXT* ctx, uint32_t drive, SliceMBR* mbr) {
  // Cleared first so that whatever the reply does not fill reads as zero.
  std::memset(mbr, 0, sizeof *mbr);
  return CtCmd(ctx, 15, drive, 0, 0, nullptr, 0, mbr, sizeof *mbr).status == 132 ? 1 : 0;
}

int CT_MbrExists(FSAAPI_CONTEXT* ctx, uint32_t drive) {
  SliceMBR mbr;
  // The result has three values: 2 when the read is not confirmed, 1 when the signature matches
  // and 0 when it does not. Compare with 1 rather than testing for nonzero, since 2 would pass as
  // well.
  if (!CT_ReadMBR(ctx, drive, &mbr)) return 2;
  return mbr.signature == 0x21956 ? 1 : 0;
}

uint32_t CT_GetSliceSize(FSAAPI_CONTEXT* ctx, uint32_t slice) { return CtCmd(ctx, 19, slice).status; }
uint32_t CT_ReadLastDrive(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 22).status; }
FSA_STATUS CT_WriteLastDrive(FSAAPI_CONTEXT* ctx, uint32_t drive) {
  CtCmd(ctx, 23, drive);
  return FSA_STS_SUCCESS;
}

void CT_ReConfig(FSAAPI_CONTEXT* ctx, uint32_t kind) {
  CtCmd(ctx, 34, kind);
  CT_InvalidateCache(ctx);
}

void CT_GetSliceInfo(FSAAPI_CONTEXT* ctx, uint32_t slice, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                     uint32_t* e, uint32_t* f) {
  uint8_t data[32] = {};
  CtCmd(ctx, 63, slice, 0, 0, nullptr, 0, data, sizeof data);
  // Each output is optional and may be null. The numbers are byte offsets into the 32-byte record,
  // and the outputs do not follow record order: a is taken from 24 but c from 4.
  if (a) *a = CtU32(data, 24);
  if (b) *b = CtU32(data, 28);
  if (c) *c = CtU32(data, 4);
  if (d) *d = CtU32(data, 12);
  if (e) *e = CtU32(data, 8);
  if (f) *f = CtU32(data, 20);
}

// The method id is the first reply parameter: the status word itself.
uint32_t CT_GetScsiMethod(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 64).status; }

void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, void* record48) {
  auto* out = static_cast<uint8_t*>(record48);
  // With the option bit the controller fills the 48-byte record directly. Without it a 40-byte
  // record is fetched and spread out to the same layout, so callers see a single format.
  if (CtHasOpt2(ctx, kCtOpt2MiscStatus)) {
    CtExpect(CtCmd(ctx, 87, 0, 0, 0, nullptr, 0, out, 48).status, {205}, {}, 118);
    return;
  }
  uint8_t old[40] = {};
  // Reading into a temporary means that a thrown failure leaves the caller's record untouched on
  // this path.
  CtExpect(CtCmd(ctx, 87, 0, 0, 0, nullptr, 0, old, sizeof old).status, {205}, {}, 118);
  // The old record lacks 8 bytes in the middle. Bytes 0 to 11 stay in place, 12 to 19 are zeroed,
  // and old bytes 12 to 39 move to 20 to 47: 12 + 8 + 28 = 48.
  std::memcpy(out, old, 12);
  std::memset(out + 12, 0, 8);
  std::memcpy(out + 20, old + 12, 28);
}

FSA_STATUS CT_CommitConfig(FSAAPI_CONTEXT* ctx) {
  CtExpect(CtCmd(ctx, 152).status, {218}, {}, 37);
  return FSA_STS_SUCCESS;
}

uint32_t CT_CheckConflicts(FSAAPI_CONTEXT* ctx, uint32_t container) { return CtCmd(ctx, 153, container).status; }

int CT_GetSliceFromDriveHandle(FSAAPI_CONTEXT* ctx, uint32_t handle, int throwIt, uint32_t* isSeventh) {
  uint8_t data[32] = {};
  // Cleared before anything can fail, so every early exit leaves it 0.
  if (isSeventh) *isSeventh = 0;
  uint32_t p1 = handle, p2 = 0, p3 = 0;
  // The throw flag is 0 here, so the transport status comes back and throwIt decides between an
  // exception and -1.
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 154, &p1, &p2, &p3, nullptr, 0, data, sizeof data, 0, 2, nullptr);
  if (s != FSA_STS_SUCCESS) {
    if (throwIt) throw s;
    return -1;
  }
  // A first word of all ones means no slice was given: 12 is thrown, or -1 returned. The test
  // precedes the record checks, so those run only with a usable slice number.
  if (p1 == 0xFFFFFFFF) {
    if (throwIt) FsaThrowStatus(12);
    return -1;
  }
  // The flag needs both conditions: the record must repeat the requested handle at offset 12 and
  // hold 7 at offset 20.
  if (isSeventh && CtU32(data, 12) == handle && CtU32(data, 20) == 7) *isSeventh = 1;
  return int(p1);
}

FSAAPI_CONTEXT* CT_UpdateEvents(FSAAPI_CONTEXT* ctx) {
  // Sends the command at most once per context after a success, and only in the two read-write
  // modes; in other modes the context is returned unchanged.
  if (!ctx->eventsUpdated && (ctx->accessMode == FSA_ACC_READ_WRITE || ctx->accessMode == FSA_ACC_LL_READ_WRITE)) {
    CtCmd(ctx, 155);
    // Set after the command, so a thrown transport failure leaves the flag clear and a later call
    // tries again.
    ctx->eventsUpdated = 1;
  }
  return ctx;
}

FSA_STATUS CT_Set(FSAAPI_CONTEXT* ctx, uint32_t what, uint32_t value) {
  CtCmd(ctx, 55, what, value);
  return FSA_STS_SUCCESS;
}

void CT_Get(FSAAPI_CONTEXT* ctx, uint32_t what, uint32_t* value) {
  // The local copy takes the first reply word, while value is both the second parameter sent and
  // the place for the answer.
  uint32_t p1 = what;
  CT_SendReceiveFIB(ctx, 56, &p1, value, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
}

void CT_ContainerParams(FSAAPI_CONTEXT* ctx, void* record288) {
  CtExpect(CtCmd(ctx, 73, 0, 0, 0, nullptr, 0, record288, 288).status, {192}, {}, 117);
}

FSA_STATUS CT_GetContainerSerialNumber(void* handle, uint32_t container, uint32_t* uid) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STATUS(11);
  uint32_t p1 = container;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 165, &p1, uid, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  if (s != FSA_STS_SUCCESS) return s;
  // Replies 12 and 194 become status 11, the same as an unknown handle; other replies count as
  // success. Nothing is thrown for a transport failure, since its status was returned above.
  return p1 == 12 || p1 == 194 ? FSA_STATUS(11) : FSA_STS_SUCCESS;
}

FSA_STATUS CT_GetContainerUIDFromPartition(FSAAPI_CONTEXT* ctx, const Partition* partition, uint32_t* uid,
                                           uint32_t kind) {
  uint32_t p1 = kind;
  // The whole partition record is sent as request data with kind as the first word. The returned
  // status is that of the transport.
  return CT_SendReceiveFIB(ctx, 167, &p1, uid, nullptr, partition, sizeof *partition, nullptr, 0, 0, 2, nullptr);
}

// --- Table 2 -----------------------------------------------------------------

void CT_DestroyContainer(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t p2, int keep) {
  // A nonzero keep is sent as 2 in the third word, otherwise 0. Status 3 throws 42 here and in
  // many of the calls below.
  CtExpect(CtCmd(ctx, 17, container, p2, keep ? 2 : 0).status, {59}, {{3, 42}}, 44);
  // Reached only after status 59; a failure throws first and leaves the cache alone.
  CT_InvalidateCache(ctx);
}

void CT_MoveContainer(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t newNumber) {
  CtExpect(CtCmd(ctx, 21, container, newNumber).status, {64}, {{3, 42}, {60, 11}, {62, 11}, {61, 41}, {63, 41}}, 43);
  CT_InvalidateCache(ctx);
}

void CT_UnMirror(FSAAPI_CONTEXT* ctx, uint32_t container) {
  CtExpect(CtCmd(ctx, 24, container).status, {89}, {{3, 42}}, 51);
  CT_InvalidateCache(ctx);
}

uint32_t CT_SetMirrorDelay(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t delay) {
  // Zero is the accepted status here, unlike in the neighbouring calls, and 1 throws 41.
  CtExpect(CtCmd(ctx, 25, container, delay).status, {0}, {{1, 41}}, 44);
  return 0;
}

void CT_GenerateMirror(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t other) {
  // The partition check comes before the command, so if it throws, nothing has been sent.
  CtPartitionCheck(ctx, 1);
  CtExpect(CtCmd(ctx, 26, container, other).status, {37}, {{3, 42}}, 47);
  CT_InvalidateCache(ctx);
}

void CT_GenerateMirror2(FSAAPI_CONTEXT* ctx, const void* command136) {
  // The number of partitions to check is the 16-bit value at byte 2 of the command block, so the
  // caller must fill the block in before this call.
  CtPartitionCheck(ctx, CtU16(command136, 2));
  CtExpect(CtCmd(ctx, 27, 0, 0, 0, command136, 136).status, {37}, {{3, 42}}, 47);
  CT_InvalidateCache(ctx);
}

void CT_Split(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b) {
  CtExpect(CtCmd(ctx, 30, a, b, kCtFakeSimSignature).status, {134}, {{3, 42}}, 54);
  CT_InvalidateCache(ctx);
}

void CT_SplitTwo(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b) {
  CtExpect(CtCmd(ctx, 31, a, b, kCtFakeSimSignature).status, {134}, {{3, 42}}, 54);
  CT_InvalidateCache(ctx);
}

void CT_SplitBroken(FSAAPI_CONTEXT* ctx, uint32_t c) {
  // The broken variants send 0 as second and third words, where CT_Split sends a second container
  // and the signature; the status map is the same.
  CtExpect(CtCmd(ctx, 32, c, 0).status, {134}, {{3, 42}}, 54);
  CT_InvalidateCache(ctx);
}

void CT_SplitBrokenTwo(FSAAPI_CONTEXT* ctx, uint32_t c) {
  CtExpect(CtCmd(ctx, 33, c, 0).status, {134}, {{3, 42}}, 54);
  CT_InvalidateCache(ctx);
}

void CT_VolumeAdd(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b, uint32_t c) {
  CtPartitionCheck(ctx, 1);
  // Two replies, 7 and 131, both count as success.
  CtExpect(CtCmd(ctx, 44, a, b, c).status, {7, 131}, {{3, 42}}, 46);
  CT_InvalidateCache(ctx);
}

void CT_VolumeAdd2(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b) {
  // Accepts the same replies as CT_VolumeAdd, but a status of 2 throws 80 here where it would
  // throw 46 there.
  CtExpect(CtCmd(ctx, 45, a, b).status, {7, 131}, {{2, 80}, {3, 42}}, 46);
  CT_InvalidateCache(ctx);
}

uint32_t CT_MirrorStatus(FSAAPI_CONTEXT* ctx, uint32_t container, void* status44) {
  uint32_t s = CtCmd(ctx, 46, container, 0, 0, nullptr, 0, status44, 44).status;
  CtExpect(s, {66}, {}, 48);
  // CtExpect lets only 66 past, so that is the value whenever this returns. CT_Copy,
  // CT_LockContainer and the similar calls below likewise return their one accepted status.
  return s;
}

uint32_t CT_Copy(FSAAPI_CONTEXT* ctx, uint32_t from, uint32_t to) {
  uint32_t s = CtCmd(ctx, 48, from, to).status;
  CtExpect(s, {24}, {{16, 101}, {17, 101}}, 102);
  return s;
}

uint32_t CT_UnlockContainer(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t s = CtCmd(ctx, 49, c).status;
  CtExpect(s, {13}, {}, 57);
  return s;
}

uint32_t CT_LockContainer(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t s = CtCmd(ctx, 50, c).status;
  CtExpect(s, {11}, {}, 56);
  return s;
}

uint32_t CT_MakeReadOnly(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t s = CtCmd(ctx, 51, c).status;
  CtExpect(s, {141}, {}, 104);
  return s;
}

uint32_t CT_MakeReadWrite(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t s = CtCmd(ctx, 52, c).status;
  CtExpect(s, {141}, {}, 105);
  return s;
}

uint32_t CT_AbortMirror(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t s = CtCmd(ctx, 54, c).status;
  CtExpect(s, {146, 147}, {}, 55);
  // Turns the two accepted replies into a small result: 146 gives 0 and 147 gives 1.
  return s - 146;
}

// The delay is the second reply word; the same value is stored and returned.
uint32_t CT_GetContainerDelay(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t* delay) {
  *delay = CtCmd(ctx, 58, c).w12;
  return *delay;
}

void CT_ClearFileSystem(FSAAPI_CONTEXT* ctx, uint32_t c, int notify) {
  // Shares subcommand 59 with CT_Zero. The second word tells them apart, 64 here and all ones
  // there, and so does the accepted status, 153 against 159.
  CtExpect(CtCmd(ctx, 59, c, 64).status, {153}, {{154, 41}}, 45);
  // The change is announced only after the controller has confirmed it; pass 0 for notify to leave
  // the announcement out.
  if (notify) AIF_FileSystemChange(ctx, c);
}

void CT_Zero(FSAAPI_CONTEXT* ctx, uint32_t c) {
  CtExpect(CtCmd(ctx, 59, c, 0xFFFFFFFF).status, {159}, {{161, 609}}, 106);
  AIF_FileSystemChange(ctx, c);
}

void CT_Promote(FSAAPI_CONTEXT* ctx, uint32_t c) {
  CtPartitionCheck(ctx, 1);
  CtExpect(CtCmd(ctx, 71, c).status, {186}, {{188, 11}, {189, 22}}, 108);
  CT_InvalidateCache(ctx);
}

void CT_SetDead(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t p2) {
  CtExpect(CtCmd(ctx, 72, c, p2).status, {190}, {}, 351);
}

void CT_AddLevel(FSAAPI_CONTEXT* ctx, uint32_t c) {
  CtPartitionCheck(ctx, 1);
  CtExpect(CtCmd(ctx, 98, c).status, {216}, {}, 127);
  CT_InvalidateCache(ctx);
}

FSA_STATUS CT_GetName(FSAAPI_CONTEXT* ctx, uint32_t c, char* name16) {
  // A refused name is returned as 349, not thrown, but a transport failure still throws, so
  // callers must be ready for both.
  return CtCmd(ctx, 130, c, 0, 0, nullptr, 0, name16, 16).status == 218 ? FSA_STS_SUCCESS : FSA_STATUS(349);
}

FSA_STATUS CT_SetName(FSAAPI_CONTEXT* ctx, uint32_t c, const char* name16) {
  // Exactly 16 bytes are read from name16 whatever the length of the text, so the buffer must be
  // at least that large.
  return CtCmd(ctx, 131, c, 0, 0, name16, 16).status == 218 ? FSA_STS_SUCCESS : FSA_STATUS(348);
}

int CT_IsContainerDead(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t s = CtCmd(ctx, 174, c).status;
  CtExpect(s, {335, 336}, {}, 41);
  // 335 means dead and gives 1, 336 gives 0; any other status has already thrown 41.
  return s == 335 ? 1 : 0;
}

// --- Table 3 -----------------------------------------------------------------

uint32_t CT_AssignFailover(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t p2) {
  uint32_t p1, p3;
  CtFailoverParams(ctx, c, &p1, &p3, 2);
  uint32_t s = CtCmd(ctx, 41, p1, p2, p3).status;
  CtExpect(s, {82}, {{389, 610}}, 49);
  return s;
}

uint32_t CT_ClearFailover(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t p2) {
  // Container 100 takes a separate route: subcommand 197 with p2 as its first word. It returns the
  // transport status, whereas the normal route returns 82.
  if (c == 100) {
    uint32_t p1 = p2;
    return CT_SendReceiveFIB(ctx, 197, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  }
  uint32_t p1, p3;
  CtFailoverParams(ctx, c, &p1, &p3, 2);
  uint32_t s = CtCmd(ctx, 42, p1, p2, p3).status;
  CtExpect(s, {82}, {}, 49);
  return s;
}

uint32_t CT_GetFailover(FSAAPI_CONTEXT* ctx, uint32_t c, void* slices260) {
  uint32_t p1, p2;
  // Here the second result goes into the second word, not the third. The caller's buffer must hold
  // 260 bytes and starts with the slice count, which is cut to 64 if larger: 70 becomes 64.
  CtFailoverParams(ctx, c, &p1, &p2, 2);
  uint32_t s = CtCmd(ctx, 43, p1, p2, 0, nullptr, 0, slices260, 260).status;
  CtExpect(s, {86}, {}, 50);
  // The record holds 64 slices; a larger count would send its readers past it.
  if (CtU32(slices260, 0) > 64) CtSet32(slices260, 0, 64);
  return s;
}

void CT_ScrubContainer(FSAAPI_CONTEXT* ctx, uint32_t c) { CtScrubLike(ctx, 61, c, 96, 97, 98); }
void CT_Scrub2Container(FSAAPI_CONTEXT* ctx, uint32_t c) { CtScrubLike(ctx, 67, c, 96, 97, 98); }
void CT_CheckContainer(FSAAPI_CONTEXT* ctx, uint32_t c) { CtScrubLike(ctx, 141, c, 364, 365, 366); }
void CT_Check2Container(FSAAPI_CONTEXT* ctx, uint32_t c) { CtScrubLike(ctx, 142, c, 364, 365, 366); }

void CT_PauseIo(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b, uint32_t c) {
  CtExpect(CtCmd(ctx, 65, a, b, c).status, {173}, {}, 115);
}

void CT_ReleaseIo(FSAAPI_CONTEXT* ctx) {
  uint32_t s = CtCmd(ctx, 66).status;
  CtExpect(s, {174, 175}, {}, 116);
  // Both 174 and 175 are successes, but only 175 calls for dropping the cached configuration.
  if (s == 175) CT_InvalidateCache(ctx);
}

int CT_ReadData(FSAAPI_CONTEXT* ctx, void* buffer, uint32_t length, uint32_t drive, uint32_t block) {
  // A status other than 208 gives 0 without throwing; a transport failure still throws.
  return CtCmd(ctx, 90, drive, block, 0, nullptr, 0, buffer, length).status == 208 ? 1 : 0;
}

uint32_t CT_GetSliceFailoverCount(FSAAPI_CONTEXT* ctx, uint32_t drive) {
  uint8_t data[512] = {};
  // A read that is not confirmed counts as no failover entries, so 0 does not tell an empty table
  // from a failed read.
  if (!CT_ReadData(ctx, data, sizeof data, drive, 2)) return 0;
  uint32_t n = 0;
  for (int i = 0; i < 64; ++i) {
    // The 512 bytes are taken as 64 entries of 8 bytes, and the first word of each is tested.
    // Either of two marker values counts.
    uint32_t w = CtU32(data, size_t(i) * 8);
    if (w == 599893 || w == 0x1FA11FA1) ++n;
  }
  return n;
}

void CT_LockDrainContainer(FSAAPI_CONTEXT* ctx, uint32_t c) { CtExpect(CtCmd(ctx, 133, c).status, {308}, {}, 41); }
void CT_OfflineContainer(FSAAPI_CONTEXT* ctx, uint32_t c) { CtExpect(CtCmd(ctx, 134, c).status, {309}, {}, 365); }
void CT_FlushContainer(FSAAPI_CONTEXT* ctx, uint32_t c) { CtExpect(CtCmd(ctx, 143, c).status, {314}, {}, 41); }

FSA_STATUS CT_RestartMorph(FSAAPI_CONTEXT* ctx, uint32_t c) {
  // Nine replies have their own failure, for example 255 throws 324 and 332 throws 497; the rest
  // throw 323.
  CtExpect(CtCmd(ctx, 149, c).status, {253},
           {{255, 324}, {256, 41}, {257, 325}, {258, 326}, {259, 327}, {260, 91}, {261, 31}, {331, 496}, {332, 497}},
           323);
  return FSA_STS_SUCCESS;
}

void CT_UseAutoFailover(FSAAPI_CONTEXT* ctx, uint32_t on) { CtExpect(CtCmd(ctx, 168, on).status, {218}, {}, 469); }

void CT_GetAutoFailover(FSAAPI_CONTEXT* ctx, uint32_t* out) {
  *out = 0;
  uint32_t p1 = 0;
  // out carries the second parameter as well as the answer, so clearing it beforehand also makes
  // the sent word 0.
  CT_SendReceiveFIB(ctx, 169, &p1, out, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  CtExpect(p1, {218}, {}, 470);
}

void CT_StartContainerVerify(FSAAPI_CONTEXT* ctx, uint32_t on) {
  CtExpect(CtCmd(ctx, 173, on ? 1 : 0).status, {218}, {{194, 11}}, 504);
}

int CT_VerifyTaskOn(FSAAPI_CONTEXT* ctx) {
  uint32_t p1 = 0, p2 = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 175, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  // The throw flag is 0, so a transport failure and a wrong status both end as 520 here.
  if (s != FSA_STS_SUCCESS || p1 != 218) FsaThrowStatus(520);
  // Only the lowest bit of the second word is used: 3 gives 1 and 2 gives 0.
  return (p2 & 1) ? 1 : 0;
}

// --- Table 4 -----------------------------------------------------------------

void CT_MakeSnapshot(FSAAPI_CONTEXT* ctx, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6,
                     uint32_t a7) {
  CtPartitionCheck(ctx, 2);
  // The order is part of the command: a5 goes ahead of a4, so a4 = 4 and a5 = 5 are sent as 5, 4.
  // An a6 of 0 is replaced by the signature.
  uint32_t words[7] = {a1, a2, a3, a5, a4, a6 ? a6 : kCtFakeSimSignature, a7};
  CtExpect(CtCmd(ctx, 104, 0, 0, 0, words, sizeof words).status, {232}, {{3, 42}, {242, 245}, {250, 190}, {327, 472}},
           183);
  CT_InvalidateCache(ctx);
}

void CT_RemoveSnapshot(FSAAPI_CONTEXT* ctx, uint32_t c) {
  CtExpect(CtCmd(ctx, 105, c).status, {234}, {{3, 42}}, 184);
  CT_InvalidateCache(ctx);
}

void CT_GetSnapshotInfo(FSAAPI_CONTEXT* ctx, uint32_t c, void* info96) {
  CtExpect(CtCmd(ctx, 110, c, 0, 0, nullptr, 0, info96, 96).status, {262}, {}, 219);
}

FSA_STATUS CT_GetUnusedSSSpace(FSAAPI_CONTEXT* ctx, uint32_t* out) {
  uint32_t p1 = 0;
  return CT_SendReceiveFIB(ctx, 176, &p1, out, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
}

FSA_STATUS CT_ClearSSSpace(FSAAPI_CONTEXT* ctx) {
  CtCmd(ctx, 177);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_GetSSMapInfo(FSAAPI_CONTEXT* ctx, uint32_t c, void* map384) {
  uint32_t s = CtCmd(ctx, 220, c, 0, 0, nullptr, 0, map384, 384).status;
  // Only 378 and 379 are treated as failures, and they are returned, not thrown; other statuses
  // give success.
  if (s == 378) return FSA_STATUS(175);
  if (s == 379) return FSA_STS_BAD_PARAMETER;
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_GetBadStripeInfo(FSAAPI_CONTEXT* ctx, uint32_t c, void* entry8) {
  uint32_t p1 = c;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 227, &p1, nullptr, nullptr, nullptr, 0, entry8, 8, 0, 2, nullptr);
  // The transport status is tested first because p1 starts as the container number; without a
  // reply, container 387 could otherwise be taken for the status 387.
  if (s == FSA_STS_SUCCESS && p1 == 387) return FSA_STS_BAD_PARAMETER;
  return s;
}

FSA_STATUS CT_UpdateCacheParms(FSAAPI_CONTEXT* ctx, uint32_t c, const void* command28) {
  (void)c;
  // The container argument is not sent; the controller gets just the 28-byte block, with all three
  // words 0.
  return CtCmd(ctx, 111, 0, 0, 0, command28, 28).status == 264 ? FSA_STS_SUCCESS : FSA_STATUS(321);
}

FSA_STATUS CT_GetGlobalCacheStats(FSAAPI_CONTEXT* ctx, uint32_t what, uint32_t length, void* stats) {
  // The selector goes in the second word with 0 in the first. stats must have room for length
  // bytes.
  return CtCmd(ctx, 112, 0, what, 0, nullptr, 0, stats, length).status == 218 ? FSA_STS_SUCCESS : FSA_STATUS(329);
}

FSA_STATUS CT_FlushCache(FSAAPI_CONTEXT* ctx, uint32_t c) {
  return CtCmd(ctx, 129, c).status == 218 ? FSA_STS_SUCCESS : FSA_STATUS(352);
}

FSA_STATUS CT_CacheToss(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t* value) {
  uint32_t p1 = c;
  CT_SendReceiveFIB(ctx, 132, &p1, value, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  return p1 == 218 ? FSA_STS_SUCCESS : FSA_STATUS(328);
}

FSA_STATUS CT_CacheSize(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b) {
  return CtCmd(ctx, 135, a, b).status == 218 ? FSA_STS_SUCCESS : FSA_STATUS(339);
}

void CT_SetDeviceCachePolicy(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t on) {
  uint32_t s = CtCmd(ctx, 203, drive, on ? 1 : 0).status;
  UtilPrintDebugFormatted("CT_SetDeviceCachePolicy returns %d\n", int(s));
  CtExpect(s, {218}, {{219, 12}, {226, 31}, {350, 6}, {351, 6}}, 37);
}

void CT_GetDeviceCachePolicy(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t* out) {
  CtWords w = CtCmd(ctx, 204, drive);
  UtilPrintDebugFormatted("CT_GetDeviceCachePolicy returns p0: %d p1: %d\n", int(w.status), int(w.w12));
  CtExpect(w.status, {218}, {{219, 12}, {226, 31}}, 37);
  // The range check comes before out is written, so a rejected value leaves it unchanged. Of the
  // accepted values, 0 gives 0 while 1 and 2 both give 1.
  if (w.w12 > 2) FsaThrowStatus(37);
  *out = w.w12 == 0 ? 0 : 1;
}

FSA_STATUS CT_EnableRaid5(FSAAPI_CONTEXT* ctx, uint32_t c, uint32_t* value) {
  uint32_t p1 = c;
  CT_SendReceiveFIB(ctx, 120, &p1, value, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  return p1 == 287 ? FSA_STS_SUCCESS : FSA_STATUS(404);
}

FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT* ctx, uint32_t address, uint32_t length, void* data) {
  return CtCmd(ctx, 96, address, 0, 0, nullptr, 0, data, length).status == 214 ? FSA_STS_SUCCESS
                                                                               : FSA_STS_GENERAL_FAILURE;
}

FSA_STATUS CT_GetProfileStruct(FSAAPI_CONTEXT* ctx, void* profile24) {
  CtCmd(ctx, 159, 0, 0, 0, nullptr, 0, profile24, 24);
  return FSA_STS_SUCCESS;
}

// The serial travels as request data here, while CT_ResetSerialNumber sends the same first word
// and receives 8 bytes back.
void CT_SetSerialNumber(FSAAPI_CONTEXT* ctx, const void* serial8) { CtCmd(ctx, 118, 226, 0, 0, serial8, 8); }
void CT_ResetSerialNumber(FSAAPI_CONTEXT* ctx, void* serial8) { CtCmd(ctx, 119, 226, 0, 0, nullptr, 0, serial8, 8); }

// --- Table 5 -----------------------------------------------------------------

FSA_STATUS CT_SetDumpContainer(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint32_t p1 = c, p2 = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 113, &p1, &p2, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  // With the throw flag at 0, a transport failure and a status other than 218 are both reported as
  // 292.
  if (s != FSA_STS_SUCCESS || p1 != 218) FsaThrowStatus(292);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_ForceDump(FSAAPI_CONTEXT* ctx) {
  CtExpect(CtCmd(ctx, 117, 0).status, {218}, {}, 291);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_ClearValidDumpFlag(FSAAPI_CONTEXT* ctx) {
  // No words are passed, so there is no container status to check and the transport result alone
  // decides.
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 121, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  if (s != FSA_STS_SUCCESS) throw s;
  return s;
}

uint32_t CT_GetDumpSize(FSAAPI_CONTEXT* ctx) {
  uint32_t w = CtCmd(ctx, 123).status;
  // Drops the low 16 bits, adds one step of 65536 and converts to units of 512 bytes. A reply of
  // 0x12345 becomes 65536 + 65536 = 131072, which is 256 units; a reply of 0 gives 128.
  return ((w & 0xFFFF0000u) + 65536u) / 512u;
}

FSA_STATUS CT_StopDumps(FSAAPI_CONTEXT* ctx) {
  CtExpect(CtCmd(ctx, 125).status, {218}, {}, 295);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_SetPanicOnTakeABreak(FSAAPI_CONTEXT* ctx, int on) {
  uint32_t p1 = on ? 1 : 0;
  return CT_SendReceiveFIB(ctx, 126, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
}

uint32_t CT_ReadUserFlags(FSAAPI_CONTEXT* ctx, uint32_t c, uint16_t* flags) {
  // The flags are the low 16 bits of the second reply word, taken only after status 237.
  CtWords w = CtCmd(ctx, 107, c);
  CtExpect(w.status, {237}, {}, 181);
  *flags = uint16_t(w.w12);
  return *flags;
}

void CT_WriteUserFlags(FSAAPI_CONTEXT* ctx, uint32_t c, uint16_t flags) {
  CtExpect(CtCmd(ctx, 106, c, flags).status, {236}, {}, 182);
}

void CT_SetDumpContainerFlag(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint16_t f = 0;
  CT_ReadUserFlags(ctx, c, &f);
  // The write replaces the whole flag word, so the read must come first to keep the other bits:
  // flags of 1 become 3.
  CT_WriteUserFlags(ctx, c, uint16_t(f | 2));
}

void CT_SetDumpActiveFlag(FSAAPI_CONTEXT* ctx, uint32_t c) {
  uint16_t f = 0;
  CT_ReadUserFlags(ctx, c, &f);
  // Works like CT_SetDumpContainerFlag but sets the bit of value 4, so 3 becomes 7.
  CT_WriteUserFlags(ctx, c, uint16_t(f | 4));
}

// The identifier is the first reply parameter: the status word itself, read
// through the id word that is also sent.
void CT_GetOemId(FSAAPI_CONTEXT* ctx, uint32_t* id) {
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 193, id, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  if (s != FSA_STS_SUCCESS) {
    *id = 0;
    // The id word may still hold what was sent, so it is zeroed before the throw and a caller that
    // catches sees 0.
    throw s;
  }
}

void CT_SaveDumpToBuffer(FSAAPI_CONTEXT*) {}

// --- Table 6 -----------------------------------------------------------------

void CT_GetNvParam(FSAAPI_CONTEXT* ctx, uint32_t n, void* param8) { CtCmd(ctx, 74, n, 0, 0, nullptr, 0, param8, 8); }

void CT_GetParam(FSAAPI_CONTEXT* ctx, uint32_t n, uint32_t* value, char* text100) {
  uint32_t p1 = n;
  // The text buffer must hold 100 bytes. value is sent as the second word before the answer
  // replaces it, so it should be set on entry.
  CT_SendReceiveFIB(ctx, 75, &p1, value, nullptr, nullptr, 0, text100, 100, 1, 2, nullptr);
}

uint32_t CT_NvParamSize(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 76, 0).status; }
uint32_t CT_CommonParamSize(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 77, 226).status; }
uint32_t CT_PlatformParamSize(FSAAPI_CONTEXT* ctx) { return CtCmd(ctx, 78, 226).status; }

void CT_SetNvParam(FSAAPI_CONTEXT* ctx, uint32_t n, const void* param8) {
  CtExpect(CtCmd(ctx, 79, n, 0, 0, param8, 8).status, {192}, {}, 161);
}

void CT_GetNvram(FSAAPI_CONTEXT* ctx, void* buffer) {
  // The reply length is fixed at 65536 bytes, and the caller's buffer must be that large.
  CtExpect(CtCmd(ctx, 95, 0, 0, 0, nullptr, 0, buffer, 65536).status, {213}, {}, 161);
}

void CT_GetLogSize(FSAAPI_CONTEXT* ctx) {
  // The globals are the parameter words themselves: their current values are sent, then replaced
  // by the reply. The first word is kept as logLines, so no status is checked.
  CT_SendReceiveFIB(ctx, 189, &logLines, &startLine, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
}

void CT_NewGetLogSize(FSAAPI_CONTEXT* ctx, uint32_t* a, uint32_t* b, uint32_t* c) {
  // Same subcommand as CT_GetLogSize, but the caller supplies the words, a third one included, and
  // the globals stay untouched.
  CT_SendReceiveFIB(ctx, 189, a, b, c, nullptr, 0, nullptr, 0, 1, 2, nullptr);
}

void CT_GetNvLogEntry(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b, char* entry) {
  // entry must hold 101 bytes; CT_GetLegacyNvLogEntry sends the same command with room for 61.
  // Status 151 throws 168 in both.
  CtExpect(CtCmd(ctx, 57, a, b, 0, nullptr, 0, entry, 101).status, {150}, {{151, 168}}, 169);
}

void CT_GetLegacyNvLogEntry(FSAAPI_CONTEXT* ctx, uint32_t a, uint32_t b, char* entry) {
  CtExpect(CtCmd(ctx, 57, a, b, 0, nullptr, 0, entry, 61).status, {150}, {{151, 168}}, 169);
}

void CT_NewGetNvLogEntry(FSAAPI_CONTEXT* ctx, uint32_t* a, uint32_t* b, void* entry) {
  // Preset to a failing status, so if the reply leaves this word alone CtExpect throws 168.
  uint32_t p1 = 151;
  // On entry b gives the size of entry in bytes. It is saved here because the same word is sent as
  // the third parameter and holds the reply's third word afterwards.
  uint32_t length = *b;
  CT_SendReceiveFIB(ctx, 57, &p1, a, b, nullptr, 0, entry, length, 1, 2, nullptr);
  CtExpect(p1, {150}, {{151, 168}}, 169);
}

void CT_AlarmCmdOut(FSAAPI_CONTEXT* ctx, uint32_t sub, void* info8) {
  // The caller picks the subcommand, and 1 is both the first word sent and the accepted status.
  // The 8 bytes of info8 are filled from the reply.
  CtExpect(CtCmd(ctx, sub, 1, 0, 0, nullptr, 0, info8, 8).status, {1}, {{2, 7}, {4, 604}}, 6);
}

void CT_AlarmCmdIn(FSAAPI_CONTEXT* ctx, uint32_t sub, const void* info8) {
  // Sends info8 instead of receiving it, and gives status 3 its own failure, 605; in
  // CT_AlarmCmdOut a 3 throws the general 6.
  CtExpect(CtCmd(ctx, sub, 1, 0, 0, info8, 8).status, {1}, {{2, 7}, {3, 605}, {4, 604}}, 6);
}

void CT_Delete_PPI_Bundles(FSAAPI_CONTEXT* ctx, uint32_t n) { CtExpect(CtCmd(ctx, 207, n).status, {218}, {}, 31); }
