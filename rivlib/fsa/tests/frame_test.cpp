// The entry guard over test-made contexts: handles, access modes, pause,
// partner, nesting, thrown statuses and the entry/exit log.
#include <functional>
#include <string>

#include "fsa_test_util.h"
#include "hwio/hwio.h"

namespace {

using Body = std::function<FSA_STATUS(FSAAPI_CONTEXT*)>;

// Runs a body through FsaGuarded under the fixed name "GuardedOp", which is the name the entry log
// test later reads back. What comes out is either the body's own status, a status it threw, or the
// guard's refusal.
FSA_STATUS GuardedOp(void* handle, FSA_ENTRY_KIND kind, const Body& body) {
  return FsaGuarded("GuardedOp", handle, kind, body);
}

FSA_STATUS Ok(FSAAPI_CONTEXT*) { return FSA_STS_SUCCESS; }

// The order is fixed by EachKindAcceptsItsModes: column k of its expect arrays belongs to
// kAllKinds[k], so reordering here shifts every expectation there.
const FSA_ENTRY_KIND kAllKinds[] = {START_READ_ONLY_ROUTINE,      START_READ_ONLY_PAUSE_OK_ROUTINE,
                                    START_READ_WRITE_ROUTINE,     START_RW_PAUSE_OK_ROUTINE,
                                    START_CLUSTER_ACCESS_ROUTINE, START_PASS_THROUGH_ROUTINE};

// Adds nothing to FsaContextTest. It relies on that fixture emptying the handle table before each
// test, which is why handles can be compared with fixed numbers such as 4096.
class FrameTest : public FsaContextTest {};

// Ten contexts fill the first capacity of 10 exactly. The eleventh forces the table to 20 rows and
// gets handle 4096 + 10 = 4106.
TEST_F(FrameTest, HandlesCountFrom4096AndTheTableGrowsByTen) {
  std::vector<FSAAPI_CONTEXT*> made;
  for (int i = 0; i < 10; ++i) made.push_back(NewContext(FSA_ACC_READ_ONLY));
  EXPECT_EQ(made[0]->handle, reinterpret_cast<void*>(4096));
  EXPECT_EQ(made[1]->handle, reinterpret_cast<void*>(4097));
  EXPECT_EQ(UtilHandleTableCapacity(), 10u);
  made.push_back(NewContext(FSA_ACC_READ_ONLY));
  EXPECT_EQ(UtilHandleTableCapacity(), 20u);
  EXPECT_EQ(made[10]->handle, reinterpret_cast<void*>(4106));
  // Run after the growth, so it also proves that handles given out before it still lead to their
  // own contexts.
  for (FSAAPI_CONTEXT* c : made) {
    EXPECT_EQ(UtilGetContextFromHandle(c->handle), c);
    EXPECT_EQ(GuardedOp(c->handle, START_READ_ONLY_ROUTINE, Ok), FSA_STS_SUCCESS);
  }
}

TEST_F(FrameTest, ADeletedOrUnknownHandleGives9FromEveryKind) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_WRITE);
  void* h = c->handle;
  // The lookup for closing also takes the row out of the table, hence the count of 0. The context
  // object itself stays alive, because the fixture owns it.
  EXPECT_EQ(UtilGetContextFromHandleForClose(h), c);
  EXPECT_EQ(UtilHandleTableCount(), 0u);
  bool ran = false;
  // Three bad handles go through each kind: one just removed, null, and the small number 1. The
  // answer must be the same for all, and the body must not run for the removed one.
  for (FSA_ENTRY_KIND k : kAllKinds) {
    EXPECT_EQ(GuardedOp(h, k,
                        [&](FSAAPI_CONTEXT*) {
                          ran = true;
                          return FSA_STS_SUCCESS;
                        }),
              FSA_STS_INVALID_HANDLE);
    EXPECT_EQ(GuardedOp(nullptr, k, Ok), FSA_STS_INVALID_HANDLE);
    EXPECT_EQ(GuardedOp(reinterpret_cast<void*>(1), k, Ok), FSA_STS_INVALID_HANDLE);
  }
  EXPECT_FALSE(ran);
  // The next handle is still one higher.
  FSAAPI_CONTEXT* d = NewContext(FSA_ACC_READ_ONLY);
  EXPECT_EQ(d->handle, reinterpret_cast<void*>(4097));
  // The row of this handle is already gone. TearDown passes c->handle to UtilDeleteHandle, so the
  // stale number is cleared first.
  c->handle = nullptr;
}

TEST_F(FrameTest, EachKindAcceptsItsModes) {
  // Per mode 0-9: the result of each kind, in the order of kAllKinds.
  const struct {
    FSA_ACCESS mode;
    uint32_t expect[6];
  } rows[] = {
      {FSA_ACC_READ_ONLY, {1, 1, 122, 122, 122, 124}},
      {FSA_ACC_READ_WRITE, {1, 1, 1, 1, 1, 1}},
      {FSA_ACC_LL_READ_ONLY, {1, 1, 122, 122, 122, 1}},
      {FSA_ACC_LL_READ_WRITE, {1, 1, 1, 1, 1, 1}},
      {FSA_ACC_SNAPSHOT, {1, 1, 122, 122, 122, 124}},
      {FSA_ACC_LL_SNAPSHOT, {1, 1, 122, 122, 122, 124}},
      {FSA_ACC_UTILITY, {1, 1, 1, 1, 1, 1}},
      {FSA_ACC_UNKNOWN, {123, 123, 122, 122, 122, 124}},
      {FSA_AAC_CLUSTER_MANAGER, {1, 1, 122, 122, 1, 1}},
      {FSA_AAC_LL_CLUSTER_MANAGER, {1, 1, 122, 122, 1, 1}},
  };
  // A 1 in the table is success. For example, FSA_ACC_READ_ONLY passes both read-only kinds, gets
  // 122 from the read-write and cluster kinds and 124 from pass-through, while
  // FSA_ACC_LL_READ_ONLY differs from it in the last column alone.
  for (const auto& r : rows) {
    FSAAPI_CONTEXT* c = NewContext(r.mode);
    for (size_t k = 0; k < 6; ++k) {
      int ran = 0;
      FSA_STATUS s = GuardedOp(c->handle, kAllKinds[k], [&](FSAAPI_CONTEXT* ctx) {
        EXPECT_EQ(ctx, c);
        ++ran;
        return FSA_STS_SUCCESS;
      });
      EXPECT_EQ(uint32_t(s), r.expect[k]) << "mode " << r.mode << " kind " << k;
      // The body returns success, so any other status is the guard's own. A refusal must come
      // before the body, which leaves ran at 0.
      EXPECT_EQ(ran, r.expect[k] == 1 ? 1 : 0);
    }
  }
}

TEST_F(FrameTest, APausedContextRunsOnlyPauseOkKinds) {
  // Read-write mode is accepted by all six kinds, so a 129 below can come only from the pause and
  // not from the access mode.
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_WRITE);
  c->pausedFlag = 1;
  const struct {
    FSA_ENTRY_KIND kind;
    uint32_t expect;
  } rows[] = {{START_READ_ONLY_ROUTINE, 129}, {START_READ_ONLY_PAUSE_OK_ROUTINE, 1}, {START_READ_WRITE_ROUTINE, 129},
              {START_RW_PAUSE_OK_ROUTINE, 1}, {START_CLUSTER_ACCESS_ROUTINE, 1},     {START_PASS_THROUGH_ROUTINE, 129}};
  // All rows share one context. The cluster kind runs during a pause although its name does not
  // say so.
  for (const auto& r : rows) {
    EXPECT_EQ(uint32_t(GuardedOp(c->handle, r.kind, Ok)), r.expect) << r.kind;
    // Whatever the answer, the adapter mutex and the in-use flag are free again.
    EXPECT_EQ(faux_locked(c->adapterMutex), 0);
    EXPECT_EQ(c->inUse, 0);
  }
}

TEST_F(FrameTest, APartnerThatCameOnlineRefusesAllButClusterManagers) {
  for (FSA_ACCESS mode : {FSA_ACC_READ_ONLY, FSA_ACC_READ_WRITE, FSA_ACC_LL_READ_ONLY, FSA_AAC_CLUSTER_MANAGER,
                          FSA_AAC_LL_CLUSTER_MANAGER}) {
    FSAAPI_CONTEXT* c = NewContext(mode);
    // The refusal needs both a second adapter in the list and the partner flag. With both set, the
    // non-cluster modes get 512.
    c->adapterListCount = 2;
    c->partnerOnline = 1;
    uint32_t expect = mode == FSA_AAC_CLUSTER_MANAGER || mode == FSA_AAC_LL_CLUSTER_MANAGER ? 1 : 512;
    EXPECT_EQ(uint32_t(GuardedOp(c->handle, START_READ_ONLY_ROUTINE, Ok)), expect) << mode;
    c->adapterListCount = 1;  // one adapter: the flag alone refuses nothing
    EXPECT_EQ(GuardedOp(c->handle, START_READ_ONLY_ROUTINE, Ok), FSA_STS_SUCCESS);
  }
}

TEST_F(FrameTest, ANestedCallOnTheSameHandleRunsAndKeepsTheFlagUntilTheOuterEnds) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_WRITE);
  int innerRan = 0;
  // The outer call holds the adapter mutex while the inner one enters with the same handle. The
  // inner exit must leave both the mutex and inUse as they were, or the rest of the outer body
  // would run unprotected.
  FSA_STATUS s = GuardedOp(c->handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    EXPECT_EQ(ctx->inUse, 1);
    FSA_STATUS inner = GuardedOp(ctx->handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
      ++innerRan;
      return FSA_STS_SUCCESS;
    });
    EXPECT_EQ(inner, FSA_STS_SUCCESS);
    EXPECT_EQ(ctx->inUse, 1);
    EXPECT_EQ(faux_locked(ctx->adapterMutex), 1);
    // A value different from the inner success shows that the outer result is the outer body's
    // own.
    return FSA_STATUS(7);
  });
  EXPECT_EQ(uint32_t(s), 7u);
  EXPECT_EQ(innerRan, 1);
  EXPECT_EQ(c->inUse, 0);
  EXPECT_EQ(faux_locked(c->adapterMutex), 0);
}

TEST_F(FrameTest, AThrownStatusIsTheResultAndReleasesTheMutex) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  // Gives the guard something to free. The buffer comes from malloc and passes to the context, so
  // the test does not free it itself.
  c->layoutCache.buffer = std::malloc(64);
  // The lambda names its return type because it has no return statement. It would otherwise deduce
  // void, which Body cannot take.
  FSA_STATUS s =
      GuardedOp(c->handle, START_READ_ONLY_ROUTINE, [](FSAAPI_CONTEXT*) -> FSA_STATUS { FsaThrowStatus(37); });
  EXPECT_EQ(uint32_t(s), 37u);
  EXPECT_EQ(faux_locked(c->adapterMutex), 0);
  EXPECT_EQ(c->inUse, 0);
  EXPECT_EQ(c->layoutCache.buffer, nullptr);  // freed at the end of every operation
  // The first argument decides the path: nonzero hands the status back as a value, zero throws it.
  EXPECT_EQ(uint32_t(FSA_THROW(1, FSA_STATUS(12))), 12u);
  EXPECT_EQ(StatusOf([] { FSA_THROW(0, FSA_STATUS(12)); }), 12u);
}

TEST_F(FrameTest, ModesWithoutTheMutexStillRaiseTheInUseFlag) {
  for (FSA_ACCESS mode : {FSA_ACC_LL_READ_ONLY, FSA_ACC_UTILITY}) {
    FSAAPI_CONTEXT* c = NewContext(mode);
    // The checks sit inside the body because inUse is already down again once the guard returns.
    GuardedOp(c->handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
      EXPECT_EQ(ctx->inUse, 1);
      EXPECT_EQ(faux_locked(ctx->adapterMutex), 0);
      return FSA_STS_SUCCESS;
    });
    EXPECT_EQ(c->inUse, 0);
  }
}

TEST_F(FrameTest, TheEntryLogIsWrittenOnlyWhenItsFileExists) {
  m_Sim.System().clock().set_now_ms(1078650303250);  // 09:05:03.250
  m_Sim.System().clock().set_utc_offset_minutes(0);
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  EXPECT_EQ(GuardedOp(c->handle, START_READ_ONLY_ROUTINE, Ok), FSA_STS_SUCCESS);
  EXPECT_FALSE(m_Sim.System().exists("/var/log/fsaapi.txt"));

  // An empty file is enough to switch the log on. The call before it wrote nothing and did not
  // create the file.
  m_Sim.System().write_file("/var/log/fsaapi.txt", "");
  EXPECT_EQ(GuardedOp(c->handle, START_READ_ONLY_ROUTINE, Ok), FSA_STS_SUCCESS);
  // A refused call is logged too, so the two calls made since the file appeared give two In and
  // Out pairs.
  EXPECT_EQ(GuardedOp(nullptr, START_READ_ONLY_ROUTINE, Ok), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(m_Sim.System().read_file("/var/log/fsaapi.txt"),
            "09:05:03.250 GuardedOp In\n09:05:03.250 GuardedOp Out\n"
            "09:05:03.250 GuardedOp In\n09:05:03.250 GuardedOp Out\n");
}

TEST_F(FrameTest, TheAdapterMutexIsNamedAfterTheAdapter) {
  void* m = CreateWrapperMutex(L"aac3");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(static_cast<CMutexHandle*>(m)->getIPMName(), "QraWrapperMutexaac3");
  // This mutex belongs to no context, so TearDown would not reach it and the test destroys it.
  EXPECT_EQ(faos_DestroyMutex(m), 1);
  // Far longer than the name can hold: the result is cut to 256 characters, the 15 of
  // "QraWrapperMutex" included.
  std::wstring longName(400, L'x');
  m = CreateWrapperMutex(longName.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(static_cast<CMutexHandle*>(m)->getIPMName()).size(), 256u);
  faos_DestroyMutex(m);
}

}  // namespace
