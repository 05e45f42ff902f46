// Host partition and file-system calls: the entry checks of each call and
// the fixed answers of a host without those services.
#include <cstring>
#include <functional>
#include <string>

#include "ct_test_util.h"
#include "fsa/ct_host.h"

namespace {

// One host call with its expected entry checks. readOnly marks calls that a read-only context may
// make, and noPausedCheck those that still give their fixed answer while the adapter is paused.
// The handle is the one argument that varies between runs.
struct HostCall {
  const char* name;
  bool readOnly;
  bool noPausedCheck;
  std::function<FSA_STATUS(void*)> call;
};

const tag_FSA_CONTAINER kC = {1, 0x1001, 0x1000};

// The output variables are static because the lambdas capture nothing and run after this function
// has returned. All calls share them, so the table suits status checks and not checks of the
// outputs.
std::vector<HostCall> Calls() {
  static tag_FSA_CONTAINER snap = kC;
  static int word;
  static unsigned number;
  static unsigned parts;
  static int a, b, c;
  return {
      {"CreatePartition", false, false, [](void* h) { return FsaNTCreatePartition(h, &kC, 0, 0, 100, &number); }},
      {"CreateFileSystem", false, false, [](void* h) { return FsaNTCreateFileSystem(h, &kC, 0, 1); }},
      {"RemovePartition", false, false, [](void* h) { return FsaNTRemovePartition(h, &kC, 0); }},
      {"AssignDriveLetter", false, true, [](void* h) { return FsaNTAssignDriveLetter(h, 'E', &kC, 0); }},
      {"RemoveDriveLetter", false, false, [](void* h) { return FsaNTRemoveDriveLetter(h, 'E'); }},
      {"RemoveDriveLetters", false, false, [](void* h) { return FsaNTRemoveDriveLetters(h, &kC, 0); }},
      {"GetByContainer", true, false, [](void* h) { return FsaNTGetByContainer(h, &kC, 0, nullptr); }},
      {"GetByDriveLetter", false, true, [](void* h) { return FsaNTGetByDriveLetter(h, 'E', 0, nullptr); }},
      {"CheckFTDisk", true, false, [](void* h) { return FsaNTCheckFTDiskOnContainer(h, &kC, &word); }},
      {"CheckDynamicDisk", true, false,
       [](void* h) { return FsaNTCheckDynamicDiskOnContainer(h, &kC, &parts, &a, &b, &c); }},
      {"FormatA", false, false, [](void* h) { return FsaNTFormatA(h, 'E', 1, "DATA", 0, 0); }},
      {"FormatW", false, false, [](void* h) { return FsaNTFormatW(h, 'E', 1, L"DATA", 0, 0); }},
      {"UpdateSnapshotA", false, false, [](void* h) { return FsaNTUpdateSnapshotA(h, &snap, &snap, 0); }},
      {"UpdateSnapshotW", false, false, [](void* h) { return FsaNTUpdateSnapshotW(h, &snap, &snap, 0); }},
      {"ExtendNativeFileSystem", false, false, [](void* h) { return FsaNTExtendNativeFileSystem(h, &kC); }},
      {"SetBenchmarkState", false, false, [](void* h) { return FsaSetBenchmarkState(h, 1); }},
      {"GetBenchmarkState", true, false, [](void* h) { return FsaGetBenchmarkState(h, &word); }},
  };
}

// These two queries succeed on a host without the services, since "no" is a valid answer. The
// other calls report that the service is not available.
bool Fixed1(const std::string& name) { return name == "CheckFTDisk" || name == "CheckDynamicDisk"; }

class CtHostCalls : public CtEngineTest {};

// Runs each call against six handles, each wrong in at most one way, so a status can be traced to
// a single check.
TEST_F(CtHostCalls, EntryChecksAndFixedAnswers) {
  Boot();
  FSAAPI_CONTEXT* rw = Open();
  FSAAPI_CONTEXT* ro = Open(0, FSA_ACC_READ_ONLY);
  FSAAPI_CONTEXT* unknown = Open(0, FSA_ACC_UNKNOWN);
  FSAAPI_CONTEXT* paused = Open();
  paused->pausedFlag = 1;
  FSAAPI_CONTEXT* partner = Open();
  // Both fields are set to make the context count as one of a pair whose partner is online.
  partner->adapterListCount = 2;
  partner->partnerOnline = 1;
  for (const HostCall& c : Calls()) {
    const FSA_STATUS done = Fixed1(c.name) ? FSA_STS_SUCCESS : FSA_STS_NOT_AVAILABLE_ON_OS;
    EXPECT_EQ(c.call(reinterpret_cast<void*>(12345)), FSA_STS_INVALID_HANDLE) << c.name;
    EXPECT_EQ(c.call(rw->handle), done) << c.name;
    EXPECT_EQ(c.call(ro->handle), c.readOnly ? done : FSA_STS_NEED_READ_WRITE) << c.name;
    // With an unknown access mode the status names the access each call needs, so the two kinds of
    // call fail differently.
    EXPECT_EQ(c.call(unknown->handle), c.readOnly ? FSA_STS_NEED_READ_ONLY : FSA_STS_NEED_READ_WRITE) << c.name;
    EXPECT_EQ(c.call(paused->handle), c.noPausedCheck ? done : FSA_STS_ADAPTER_PAUSED) << c.name;
    // GetByDriveLetter skips the partner check as well as the paused one, while AssignDriveLetter
    // skips just the paused check.
    EXPECT_EQ(c.call(partner->handle), std::string(c.name) == "GetByDriveLetter" ? done : FSA_STS_PARTNER_ONLINE)
        << c.name;
  }
  // With two reasons to refuse, the status shows which check runs first: partner before paused for
  // FsaNTCreatePartition, paused before partner for FsaNTGetByContainer.
  partner->pausedFlag = 1;
  EXPECT_EQ(FsaNTCreatePartition(partner->handle, &kC, 0, 0, 1, nullptr), FSA_STS_PARTNER_ONLINE);
  EXPECT_EQ(FsaNTGetByContainer(partner->handle, &kC, 0, nullptr), FSA_STS_ADAPTER_PAUSED);
  EXPECT_TRUE(Subs().empty());  // nothing reaches the controller
}

TEST_F(CtHostCalls, OutputsOfTheQueries) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  // Outputs start at 7 so that a call which leaves them untouched is noticed. They must be zeroed
  // even when the handle is refused.
  unsigned parts = 7;
  int dynamic = 7, spans = 7, fs = 7;
  EXPECT_EQ(FsaNTCheckDynamicDiskOnContainer(reinterpret_cast<void*>(12345), &kC, &parts, &dynamic, &spans, &fs),
            FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(parts + unsigned(dynamic + spans + fs), 0u);
  int result = 7;
  EXPECT_EQ(FsaNTCheckFTDiskOnContainer(ctx->handle, &kC, &result), FSA_STS_SUCCESS);
  EXPECT_EQ(result, 0);
  int state = 7;
  EXPECT_EQ(FsaGetBenchmarkState(ctx->handle, &state), FSA_STS_NOT_AVAILABLE_ON_OS);
  EXPECT_EQ(state, 0);
  // A cluster manager context gets past the partner check. FsaNTCreatePartition then still fails
  // on access, while FsaNTAssignDriveLetter accepts this mode and reaches its fixed answer.
  FSAAPI_CONTEXT* cluster = Open(0, FSA_AAC_CLUSTER_MANAGER);
  cluster->adapterListCount = 2;
  cluster->partnerOnline = 1;
  EXPECT_EQ(FsaNTCreatePartition(cluster->handle, &kC, 0, 0, 1, nullptr), FSA_STS_NEED_READ_WRITE);
  EXPECT_EQ(FsaNTAssignDriveLetter(cluster->handle, 'E', &kC, 0), FSA_STS_NOT_AVAILABLE_ON_OS);
  // The label limit is 256 characters: 257 is refused as too long, 256 passes, and a null label is
  // accepted too.
  std::string label(257, 'L');
  EXPECT_EQ(FsaNTFormatA(ctx->handle, 'E', 1, label.c_str(), 0, 0), FSA_STS_BUFFER_TOO_SMALL);
  label.resize(256);
  EXPECT_EQ(FsaNTFormatA(ctx->handle, 'E', 1, label.c_str(), 0, 0), FSA_STS_NOT_AVAILABLE_ON_OS);
  EXPECT_EQ(FsaNTFormatA(ctx->handle, 'E', 1, nullptr, 0, 0), FSA_STS_NOT_AVAILABLE_ON_OS);
}

}  // namespace
