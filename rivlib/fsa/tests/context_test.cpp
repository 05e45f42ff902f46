// The context's caches and the small operations on it: the AIF queue's
// splitting and duplicate rules, container identities, relevant adapters,
// bus sharing, the general callback and the metadata record.
#include <cstring>
#include <vector>

#include "fsa_test_util.h"

namespace {

// Zeroes the whole block first, so bytes a test does not set are equal in two blocks that get
// compared. The size is what the header claims, not a measured length, which lets a test claim
// more than the block can hold. The command is the first payload word.
_FIB Aif(uint32_t command, uint16_t size) {
  _FIB f;
  std::memset(&f, 0, sizeof f);
  f.Header.Size = size;
  std::memcpy(f.data, &command, 4);
  return f;
}

// The offset counts from the start of the payload, not of the header, and nothing checks it, so
// offset + 4 must stay inside the data array. Copying bytes lets a word sit at an odd offset such
// as 143.
void PutWord(_FIB& f, size_t payloadOffset, uint32_t w) { std::memcpy(f.data + payloadOffset, &w, 4); }

uint32_t Word(const _FIB& f, size_t payloadOffset) {
  uint32_t w;
  std::memcpy(&w, f.data + payloadOffset, 4);
  return w;
}

// A job-progress entry at payload byte 8 + 36 * index: job words 0 and 4, progress word 6.
void PutJob(_FIB& f, size_t index, uint32_t job, uint32_t job2, uint32_t progress) {
  // Entry 1 starts at 8 + 36 = 44, so its job words go to bytes 44 and 60 and its progress to byte
  // 68.
  size_t e = 8 + 36 * index;
  PutWord(f, e, job);
  PutWord(f, e + 16, job2);
  PutWord(f, e + 24, progress);
}

// Takes blocks off until the queue reports it is empty, so a test that wants the queue's length
// must ask for it before draining.
std::vector<_FIB> Drain(FSA_ASYNC_FIB_CACHE& q) {
  std::vector<_FIB> out;
  _FIB f;
  while (q.GetFirstAsyncFib(&f)) out.push_back(f);
  return out;
}

class ContextTest : public FsaContextTest {};

TEST_F(ContextTest, AJobProgressReportIsQueuedAsOneBlockPerEntry) {
  FSA_ASYNC_FIB_CACHE q;
  // A report's claimed size is 40 + 36 per entry, so 112 announces two entries.
  _FIB f = Aif(2, 112);
  PutJob(f, 0, 10, 100, 5);
  PutJob(f, 1, 11, 110, 6);
  q.PushOnList(&f);
  std::vector<_FIB> got = Drain(q);
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Each block is cut down to one entry, 40 + 36 = 76. Both entries then read at payload byte 8,
    // wherever they stood in the report, and come out in report order.
    EXPECT_EQ(got[i].Header.Size, 76);
    EXPECT_EQ(Word(got[i], 0), 2u);
    EXPECT_EQ(Word(got[i], 8), 10u + i);
    EXPECT_EQ(Word(got[i], 8 + 24), 5u + i);
  }
}

TEST_F(ContextTest, ARepeatedJobReportUpdatesTheQueuedProgress) {
  FSA_ASYNC_FIB_CACHE q;
  _FIB a = Aif(2, 76);
  PutJob(a, 0, 10, 100, 5);
  q.PushOnList(&a);
  _FIB b = a;
  // Both job words stay the same and the progress goes from 5 to 9, so the queued block is updated
  // and the length stays 1.
  PutJob(b, 0, 10, 100, 9);
  q.PushOnList(&b);
  EXPECT_EQ(q.Length(), 1u);
  _FIB other = a;
  // One differing job word is enough to make this a separate job, even though the second word is
  // again 100.
  PutJob(other, 0, 12, 100, 1);
  q.PushOnList(&other);
  std::vector<_FIB> got = Drain(q);
  ASSERT_EQ(got.size(), 2u);
  // The updated job keeps its place at the front; the update does not move it behind later
  // arrivals.
  EXPECT_EQ(Word(got[0], 8 + 24), 9u);
  EXPECT_EQ(Word(got[1], 8), 12u);
}

TEST_F(ContextTest, DuplicateEventNotificationsAreDroppedByType) {
  const struct {
    uint32_t type;
    size_t queued;  // after pushing the same notification twice
  } rows[] = {{1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 1}, {13, 1}, {14, 2}};
  for (const auto& r : rows) {
    // A fresh queue for each type keeps one row's blocks out of the next row's duplicate search.
    FSA_ASYNC_FIB_CACHE q;
    _FIB f = Aif(1, 200);
    PutWord(f, 8, r.type);
    PutWord(f, 12, 77);
    q.PushOnList(&f);
    q.PushOnList(&f);
    EXPECT_EQ(q.Length(), r.queued) << "type " << r.type;
    _FIB g = f;
    // The compared bytes run from payload byte 8 to 143. On a little-endian host the 1 lands in
    // byte 143, the very last of them, so a comparison one byte shorter would wrongly drop this
    // block.
    PutWord(g, 8 + 135, 1);  // differs within the compared 136 bytes
    q.PushOnList(&g);
    EXPECT_EQ(q.Length(), r.queued + 1) << "type " << r.type;
  }
}

TEST_F(ContextTest, AnEmptyQueueLeavesTheCallersBlockAlone) {
  FSA_ASYNC_FIB_CACHE q;
  _FIB f;
  // The fill pattern makes a stray write visible: an empty queue must return 0 and copy nothing.
  std::memset(&f, 0xAB, sizeof f);
  EXPECT_EQ(q.GetFirstAsyncFib(&f), 0);
  EXPECT_EQ(f.data[100], 0xAB);
  _FIB one = Aif(3, 40);
  q.PushOnList(&one);
  EXPECT_EQ(q.GetFirstAsyncFib(&f), 1);
  EXPECT_EQ(q.GetFirstAsyncFib(&f), 0);
  q.PushOnList(&one);  // a new queue after the last node went
  EXPECT_EQ(q.Length(), 1u);
}

TEST_F(ContextTest, JobReportsWithOddSizesNeverReadPastTheBlock) {
  // The sizes sit on both sides of each edge: 75 is one byte short of an entry and 76 holds
  // exactly one, 480 claims 12 and 511 claims 13. The last two claim far more than the block has.
  for (uint32_t size : {0u, 39u, 40u, 75u, 76u, 480u, 511u, 512u, 2048u, 65535u}) {
    FSA_ASYNC_FIB_CACHE q;
    _FIB f = Aif(2, uint16_t(size));
    // Thirteen entries are all the payload is taken to hold; the last starts at 8 + 36 * 12 = 440.
    // Each has its own job number, so no two merge and the queue length equals the number of
    // entries read.
    for (size_t i = 0; i < 13; ++i) PutJob(f, i, uint32_t(i), 0, 1);
    q.PushOnList(&f);
    // Sizes below 40 need their own case because the unsigned subtraction would wrap to a huge
    // count.
    size_t entries = size < 40 ? 0 : (size - 40) / 36;
    EXPECT_EQ(q.Length(), entries > 13 ? 13 : entries) << size;
  }
}

TEST_F(ContextTest, StandardIdsComeFromTheCacheBeforeTheController) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  c->generalInfo.serialNumber = 0x1234;
  c->containerCache.items = static_cast<tag_FSA_CONTAINER*>(std::calloc(2, sizeof(tag_FSA_CONTAINER)));
  c->containerCache.items[0] = {3, 0x333, 0x1234};
  c->containerCache.items[1] = {4, 0x444, 0x9999};  // another adapter's
  c->containerCache.count = 2;
  // The controller's uid for container 4 differs from the cached 0x444, so the value returned
  // shows which source answered.
  ct_fake().containers[4].uid = 0x4040;

  tag_FSA_CONTAINER id;
  CT_GetStandardID(c, &id, 3);
  EXPECT_EQ(id.internalId, 3u);
  EXPECT_EQ(id.uniqueId, 0x333u);
  EXPECT_EQ(id.adapterSerialNumber, 0x1234u);
  // A cached item with the right number and this adapter's serial number is enough; no controller
  // call is made.
  EXPECT_TRUE(ct_fake().Calls().empty());

  CT_GetStandardID(c, &id, 4);
  EXPECT_EQ(id.uniqueId, 0x4040u);
  // Item 4 has the right number but serial 0x9999, so it does not count as a hit and the uid is
  // fetched.
  EXPECT_EQ(ct_fake().Calls(), std::vector<std::string>{"CTGetUid 4"});
  EXPECT_EQ(CT_GetInternalID(&id), 4u);
  EXPECT_EQ(CT_GetInternalUID(&id), 0x4040u);
}

TEST_F(ContextTest, RelevantAdapterLookups) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  c->generalInfo.serialNumber = 100;
  c->adapterList[0].serialNumber = 100;
  c->adapterList[1] = {reinterpret_cast<void*>(0x2000), 200, 0};
  c->adapterListCount = 2;

  FSA_SCSI_DEVICE local = {1, 2, 0, 0, 100}, partner = {1, 2, 0, 0, 200}, nobody = {1, 2, 0, 0, 300};
  // A null handle is the answer both for this adapter's own devices and for a serial number not in
  // the list, so callers cannot tell the two apart by it.
  EXPECT_EQ(GetRelevantAdapterForScsi(c, &local), nullptr);
  EXPECT_EQ(GetRelevantAdapterForScsi(c, &partner), reinterpret_cast<void*>(0x2000));
  EXPECT_EQ(GetRelevantAdapterForScsi(c, &nobody), nullptr);
  EXPECT_EQ(GetRelevantAdapterForScsi(c, nullptr), nullptr);
  FSA_STORAGE_DEVICE dev = {0, partner}, out = {};
  EXPECT_EQ(ScsiAdapterHandle(c, &dev, &out), reinterpret_cast<void*>(0x2000));
  // The lookup also fills the caller's output with the device, serial number included.
  EXPECT_EQ(out.scsi.adapterSerialNumber, 200u);
  EXPECT_EQ(FindAdapterHandleWithSerialNumber(c, 200), reinterpret_cast<void*>(0x2000));
  EXPECT_EQ(FindAdapterHandleWithSerialNumber(c, 7), nullptr);
  EXPECT_EQ(FindAdapterHandleWithHandle(c, c->handle), 100u);
  // The reverse lookup reports an unknown handle as serial number 0.
  EXPECT_EQ(FindAdapterHandleWithHandle(c, reinterpret_cast<void*>(0x7777)), 0u);

  // Without a partner handle every container is served here, asked or not.
  tag_FSA_CONTAINER ctr = {5, 0, 200};
  EXPECT_EQ(CTR_GET_RELEVANT_HANDLE(c, &ctr), nullptr);
  // With one, an unknown container's lookup failure passes on.
  c->partnerHandle = reinterpret_cast<void*>(0x2000);
  EXPECT_EQ(StatusOf([&] { CTR_GET_RELEVANT_HANDLE(c, &ctr); }), 11u);
  // Naming the entry is enough to add container 5 to the fake, so the lookup that just failed with
  // 11 now succeeds and gives the partner's handle.
  ct_fake().containers[5];
  EXPECT_EQ(CTR_GET_RELEVANT_HANDLE(c, &ctr), reinterpret_cast<void*>(0x2000));
}

TEST_F(ContextTest, BusSharingAndLocalAttachment) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  ct_fake().containers[1].diskSet.kind = 1;
  ct_fake().containers[2].diskSet.kind = 2;
  tag_FSA_CONTAINER shared = {1, 0, 0}, priv = {2, 0, 0}, none = {9, 0, 0};
  EXPECT_EQ(CTR_BUS_SHARED(c, &shared), 1);
  EXPECT_EQ(CTR_BUS_SHARED(c, &priv), 0);
  // An unknown container counts as not shared; the question does not throw.
  EXPECT_EQ(CTR_BUS_SHARED(c, &none), 0);
  FSA_SCSI_DEVICE dev = {33, 0, 0, 0, 0};
  EXPECT_EQ(SCD_BUS_SHARED(c, &dev), 0);  // no clustering: no shared bus

  FSA_PARTITION_CACHE_ELEMENT e;
  std::memset(&e, 0, sizeof e);
  EXPECT_EQ(LOCAL_ATTACHED(&e), 1);
  uint32_t missing = 0xFFFFFFFF;
  // All ones in the word at byte 40 marks the element as not attached locally, while the zero left
  // by the memset means it is.
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + 40, &missing, 4);
  EXPECT_EQ(LOCAL_ATTACHED(&e), 0);
  EXPECT_EQ(IsTopMostOsW2K(c), 0);

  ct_fake().containers[3].states = 0x40;
  EXPECT_EQ(StatusOf([&] { PCK_ThrowIfContainerIs(c, 3, 0x40); }), 145u);
  // The mask asks for a state the container does not have, so nothing is thrown and the status is
  // 1.
  EXPECT_EQ(StatusOf([&] { PCK_ThrowIfContainerIs(c, 3, 0x2); }), 1u);
}

struct CallbackLog {
  std::vector<uint32_t> bits;
  int answer = 1;
};

// The callback is a plain function pointer and cannot capture the test's log, so it finds it here.
// The pointer must be set before the shell is called and is cleared at the end because the log is
// a local of the test.
CallbackLog* g_callbackLog = nullptr;
int CallbackGlobal(void*, uint32_t bits, const FSA_EVENT_DETAILS*, uint32_t) {
  g_callbackLog->bits.push_back(bits);
  return g_callbackLog->answer;
}

TEST_F(ContextTest, ACallbackThatAnswers0IsNotCalledForThoseBitsAgain) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  CallbackLog log;
  g_callbackLog = &log;
  c->generalCallback = CallbackGlobal;
  c->generalCallbackMask = 0x1 | 0x4;
  log.answer = 0;
  // The answer 0 takes bit 0x1 out of the mask, 0x5 becoming 0x4, so the next call with 0x1 never
  // reaches the callback.
  FsaGeneralCallbackShell(c, 0x1, nullptr);
  log.answer = 1;
  FsaGeneralCallbackShell(c, 0x1, nullptr);  // bit 1 is out of the mask now
  FsaGeneralCallbackShell(c, 0x4, nullptr);
  FsaGeneralCallbackShell(c, 0x8, nullptr);  // never asked for
  EXPECT_EQ(log.bits, (std::vector<uint32_t>{0x1, 0x4}));
  EXPECT_EQ(c->generalCallbackMask, 0x4u);
  c->generalCallback = nullptr;
  // Bit 0x4 is still in the mask, so it is the null callback alone that stops this call.
  FsaGeneralCallbackShell(c, 0x4, nullptr);
  EXPECT_EQ(log.bits.size(), 2u);
  g_callbackLog = nullptr;
}

TEST_F(ContextTest, TheMetadataSectorAndTheDriveLetterTable) {
  FSAAPI_SW_METADATA md;
  // Starting from a non-zero pattern proves that Init writes the fields itself, down to zeroing
  // the reserved bytes, and does not rely on cleared memory.
  std::memset(&md, 0x5A, sizeof md);
  EXPECT_EQ(md.IsValidSignature(), 0);
  md.Init();
  EXPECT_EQ(md.IsValidSignature(), 1);
  EXPECT_STREQ(md.signature, "FsAaPiFuN:)");
  EXPECT_EQ(md.format, 1u);
  EXPECT_EQ(md.second, 4u);
  EXPECT_EQ(md.IsCandidateSpare(), 0u);
  md.SetCandidateSpare();
  EXPECT_EQ(md.IsCandidateSpare(), 1u);
  md.ClrCandidateSpare();
  EXPECT_EQ(md.IsCandidateSpare(), 0u);
  for (uint8_t b : md.reserved) ASSERT_EQ(b, 0);

  EXPECT_EQ(g_FsaSimDriveLetter.letter[0], -2);
  EXPECT_EQ(g_FsaSimDriveLetter.letter[2], -2);
  EXPECT_EQ(g_FsaSimDriveLetter.letter[3], 0);
  EXPECT_EQ(g_FsaSimDriveLetter.letter[4], 1);
  EXPECT_EQ(g_FsaSimDriveLetter.letter[25], -1);
}

}  // namespace
