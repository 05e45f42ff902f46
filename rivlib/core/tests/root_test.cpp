// The library root: XML commands through Execute with every root result
// code, typed operations folding the error text into Ret, the configuration
// reads and the optional logs (kept in a sandbox through the OS seam).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ApiRecorder.h"
#include "RivFixture.h"
#include "hwio/hwio.h"

namespace {

using namespace rivtest;

// The lengths are those reported by the root on return, and both texts are cut to them.
struct Exec {
  int rc;
  unsigned long resultLength, errorLength;
  std::string result, error;
};

// Calls the root through its raw buffer interface. Null command or parameter text is passed on as
// null, while the copies made otherwise give the parser writable memory.
Exec execute(RivlibC& root, const char* command, const char* params, unsigned long resultCap = 4096,
             unsigned long errorCap = 1024) {
  std::string cmd = command ? command : "";
  std::string par = params ? params : "";
  std::vector<char> result(resultCap + 1, '#'), error(errorCap + 1, '#');
  Exec e;
  // Both lengths work in two directions: they go in as the capacity of the block and come back as
  // the number of characters used.
  e.resultLength = resultCap;
  e.errorLength = errorCap;
  e.rc = root.Execute(command ? &cmd[0] : nullptr, cmd.size(), params ? &par[0] : nullptr, par.size(), result.data(),
                      &e.resultLength, error.data(), &e.errorLength);
  e.result.assign(result.data(), e.resultLength);
  e.error.assign(error.data(), e.errorLength);
  return e;
}

// A command on the system that writes an api element and fails with -5.
struct FailingRescan : ApiSyncRescan {
  using ApiSyncRescan::ApiSyncRescan;
  // The elements written here have known numbers, 42, 7 and -3, which the tests expect to find
  // again either in the error text or in the fields of a Ret.
  int syncRescan(ApiParameterWriter& error) override {
    error.writeApiError("FsaContainer", 42);
    error.writeMiscErrors(7, -3);
    return -5;
  }
};

// Gives each test a fresh root with a fixture build command and a fixture controller count. No
// configuration exists until a test builds one, and several results depend on that.
class RootTest : public testing::Test {
 protected:
  void SetUp() override {
    build = new FixtureBuildConfig(&root);
    new FixtureControllerCount(&root);
  }
  FsaNamedRivlib root;
  // Kept so that a test can read how often the configuration was built.
  FixtureBuildConfig* build = nullptr;
};

// The order of the calls matters, as the same address gives different codes before and after the
// build. No command or no method name gives -16, an address that is not in the tree -12, and a
// method unknown to an existing object -1.
TEST_F(RootTest, ExecuteResultCodes) {
  EXPECT_EQ(execute(root, nullptr, nullptr).rc, -16);
  EXPECT_EQ(execute(root, "<exec adapterID=\"0\"/>", nullptr).rc, -16);
  EXPECT_EQ(execute(root, "<?xml version=\"1.0\"?><exec method=\"getObject\"/>", nullptr).rc, -16);
  // Ids before any build: not supported.
  EXPECT_EQ(execute(root, "<exec method=\"getObject\" adapterID=\"0\"/>", nullptr).rc, -1);
  EXPECT_EQ(execute(root, "<exec method=\"buildConfig\"/>", nullptr).rc, 0);
  const Exec unknown = execute(root, "<exec method=\"getObject\" adapterID=\"9\"/>", nullptr);
  EXPECT_EQ(unknown.rc, -12);
  EXPECT_EQ(unknown.resultLength, 0u);
  EXPECT_EQ(unknown.errorLength, 0u);
  EXPECT_EQ(execute(root, "<exec method=\"nothing\" adapterID=\"0\"/>", nullptr).rc, -1);
  EXPECT_EQ(execute(root, "<exec method=\"nothing\"/>", nullptr).rc, -1);

  // 64 characters cannot hold the controller element. The caller gets -14 and zero lengths instead
  // of a truncated text.
  const Exec small = execute(root, "<exec method=\"getObject\" adapterID=\"0\"/>", nullptr, 64);
  EXPECT_EQ(small.rc, -14);
  EXPECT_EQ(small.resultLength, 0u);
  EXPECT_EQ(small.errorLength, 0u);

  const Exec controller = execute(root, "<exec method=\"getObject\" adapterID=\"1\"/>", nullptr, 8192);
  EXPECT_EQ(controller.rc, 0);
  EXPECT_EQ(controller.result.find("<Controller typeName=\"Controller\" attachmentType=\"none\" controllerID=\"1\""),
            0u);
  EXPECT_EQ(controller.result.back(), '\n');
}

// An error text that does not fit replaces the command's own result: the same command returns -15
// with 16 characters of error space and its real -5 with 1024.
TEST_F(RootTest, ErrorOverflowAndParseErrors) {
  root.buildSystemConfig();
  new FailingRescan(root.getSystem());
  const Exec overflow = execute(root, "<exec method=\"syncRescan\"/>", nullptr, 64, 16);
  EXPECT_EQ(overflow.rc, -15);
  EXPECT_EQ(overflow.errorLength, 0u);
  const Exec fine = execute(root, "<exec method=\"syncRescan\"/>", nullptr);
  EXPECT_EQ(fine.rc, -5);
  EXPECT_EQ(fine.error, "<api method=\"FsaContainer\" returnCode=\"42\"/><misc u32=\"7\" s32=\"-3\"/>");

  CallLog log;
  new RecApiAbortTask(root.getSystem(), log);
  // The first param element takes 19 characters, so the stray < after x= is at position 28,
  // counted from zero. It is escaped in the description to keep the error text valid XML. The
  // valid taskID before it does not save the command.
  const Exec bad = execute(root, "<exec method=\"abortTask\"/>", "<param taskID=\"1\"/><param x=<\"2\"/>");
  EXPECT_EQ(bad.rc, -2);
  EXPECT_EQ(bad.error,
            "<badParam description=\"XML parse error occured at character number 28: '&lt;'\" value=\"0\"/>");
  // A malformed command text gives -2 as well, unlike a readable one without a method, which gives
  // -16.
  EXPECT_EQ(execute(root, "<exec method=abortTask/>", nullptr).rc, -2);
}

TEST_F(RootTest, AddressWithoutIdsPrefersTheRoot) {
  CallLog log;
  root.buildSystemConfig();
  // The system has its own getObjectTree; the root's runs first and writes from the root down.
  const Exec tree = execute(root, "<exec method=\"getObjectTree\"/>", nullptr, 65536);
  EXPECT_EQ(tree.rc, 0);
  EXPECT_EQ(tree.result.find("<Rivlib typeName=\"FsaRivlib\""), 0u);
  // The root has no syncRescan of its own, so a command without ids goes on to the system.
  new RecApiSyncRescan(root.getSystem(), log);
  EXPECT_EQ(execute(root, "<exec method=\"syncRescan\"/>", nullptr).rc, 0);
  EXPECT_EQ(log.last, "syncRescan()");
}

// The typed calls return a Ret: its main value is the return code of the operation, and the
// details are parsed out of the XML error text that the command wrote.
TEST_F(RootTest, TypedOperationsFoldTheErrorText) {
  // Before any build every search finds nothing.
  EXPECT_EQ(root.deleteSpare(Addr(0)), Ret(-12));
  root.buildSystemConfig();
  Addr controller(0);
  // Registered on controller 0 and not on the system, because the typed call below is addressed to
  // that controller.
  new FailingRescan(root.getSystem()->getChild(controller, false));
  Ret failed = root.syncRescan(controller);
  EXPECT_EQ(failed.getReturn(), -5);
  EXPECT_EQ(failed.getAPIReturn(), 42);
  EXPECT_EQ(failed.getUnsignedReturn(), 7u);
  EXPECT_EQ(failed.getSignedReturn(), -3);

  // The same existing controller gives -12 for the scrubbing calls and -1 for the alarm and event
  // calls, so callers cannot treat the two codes as one.
  EXPECT_EQ(root.setControllerDataScrubbing(controller, true), Ret(-12));
  EXPECT_EQ(root.setControllerDataScrubbingRate(controller, 30ul), Ret(-12));
  EXPECT_EQ(root.setAlarmState(controller, EnumAlarmState(1)), Ret(-1));
  EventCollection events;
  EXPECT_EQ(root.getEvents(controller, 0, events), Ret(-1));
  EXPECT_EQ(root.deleteLogicalDrive(Addr()), Ret(-1));  // from the root: the system, which has no such method
  EXPECT_EQ(root.deleteLogicalDrive(Addr(7)), Ret(-12));

  CallLog log;
  new RecApiTestAllSpares(root.getSystem()->getChild(controller, false), log);
  EXPECT_EQ(root.testAllSpares(controller).getUnsignedReturn(), 1u);
  Ret r;
  // Set beforehand to show that a value found in the XML replaces an older one: 9 becomes 3.
  r.setSenseKey(9);
  ApiParameterWriter w(256);
  w.getStream().Put(
      "<requestSense key=\"3\" code=\"0x11\"/><ioctl returnCode=\"-7\" status=\"4\"/><retry number=\"2\"/>");
  root.debugXmlToRet(w, r);
  EXPECT_EQ(r.getSenseKey(), 3u);
  EXPECT_EQ(r.getSenseCode(), 17u);
  EXPECT_EQ(r.getAPIReturn(), -7);
  EXPECT_EQ(r.getIOCStatus(), 4u);
  EXPECT_EQ(r.getRetryNumber(), 2);
  // The value without quotes makes the text malformed; the Ret must then keep its -5 and no
  // exception may reach the caller.
  ApiParameterWriter junk(64);
  junk.getStream().Put("<api returnCode=5/>");
  Ret kept(-5);
  EXPECT_EQ(root.debugXmlToRet(junk, kept), Ret(-5));
}

// Separates the cached read from the building one. The explicit build and getSystemConfig make two
// builds, and getCachedSystemConfig must leave the count at 2.
TEST_F(RootTest, ControllerCountAndConfiguration) {
  // The expected element has 32 characters, so a writer that owns its memory has to grow beyond
  // the 16 given here.
  ApiParameterWriter out(16);
  root.buildSystemConfig();
  EXPECT_EQ(root.getControllerCount(out).getReturn(), 0);
  EXPECT_EQ(out.getStream().text(), "<getControllerCount count=\"2\" />");
  unsigned long count = 0;
  EXPECT_EQ(root.getControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 2u);

  ApiParameterWriter config(0);
  EXPECT_EQ(root.getSystemConfig(config).getReturn(), 0);
  EXPECT_EQ(build->builds, 2);
  EXPECT_EQ(root.getCachedSystemConfig(config).getReturn(), 0);
  EXPECT_EQ(build->builds, 2);
  EXPECT_EQ(config.getStream().text().find("<Rivlib typeName=\"FsaRivlib\""), 0u);
  // A borrowed block cannot grow, so the same configuration that fits the owned writer ends in
  // -14.
  char small[64];
  ApiParameterWriter borrowed(small, sizeof small);
  EXPECT_EQ(root.getCachedSystemConfig(borrowed).getReturn(), -14);

  // The cast selects the overload that takes XML text. The null is refused with -2 and explained
  // in the root's own error writer.
  EXPECT_EQ(root.createLogicalDrive(Addr(0), static_cast<char*>(nullptr)).getReturn(), -2);
  EXPECT_EQ(root.getErrorWriter().getStream().text(),
            "<badParam description=\"NULL xml buffer (pXmlBuffer)\" value=\"0\"/>");
}

// The OS seam's open, with /var/log/ mapped into a sandbox folder.
std::string rivSandbox;
// A plain function, since the seam takes a function pointer; the folder therefore sits in a
// global. Cutting 8 characters keeps the slash, so /var/log/storcfg.txt becomes the sandbox folder
// plus /storcfg.txt. Other paths go through unchanged.
int sandboxOpen(const char* path, int flags, mode_t mode) {
  std::string p = path;
  if (p.rfind("/var/log/", 0) == 0) p = rivSandbox + p.substr(8);
  // Fetches the default function because calling through the seam would lead straight back here.
  auto real = reinterpret_cast<hwio::open_fn>(hwio::get_default("open"));
  return real(p.c_str(), flags, mode);
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RootLogTest : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char dir[] = "/tmp/rivlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    rivSandbox = dir;
    hwio::set_fn("open", &sandboxOpen);
  }
  void TearDown() override {
    // The hook is process-wide and has to go before the next test. rmdir removes only an empty
    // folder, so a further log file would have to be added to the list below; unlinking one that
    // was not created does no harm.
    hwio::reset();
    for (const char* f : {"/storcfg.txt", "/storevt.txt", "/stortsk.txt"}) unlink((rivSandbox + f).c_str());
    rmdir(rivSandbox.c_str());
  }
};

struct PercentTasks : ApiGetTasks {
  using ApiGetTasks::ApiGetTasks;
  int getTasks(ApiParameterWriter& out, ApiParameterWriter&) override {
    // The %s is there to show that task text reaches the log as data and is not taken as a format
    // string.
    out.getStream().Put("<TaskCollection>50%s</TaskCollection>");
    return 0;
  }
  int getTasks(TaskCollection&, ApiParameterWriter&) override { return 0; }
};

// The presence of a file is the switch for its log: without storcfg.txt the first read must not
// create it, and storevt.txt stays absent to the end.
TEST_F(RootLogTest, LogsOnlyWhenTheFilesExist) {
  ApiParameterWriter config(0);
  EXPECT_EQ(root.getSystemConfig(config).getReturn(), 0);
  EXPECT_NE(access((rivSandbox + "/storcfg.txt").c_str(), F_OK), 0);

  // Existing content is kept and the entry is appended. As "old" has no line end, the newline
  // expected before time= must come from the log itself.
  std::ofstream(rivSandbox + "/storcfg.txt") << "old";
  std::ofstream(rivSandbox + "/stortsk.txt");
  AdapterC* a0 = static_cast<AdapterC*>(root.getSystem()->getChild(Addr(0), false));
  // The percent sign has to arrive unchanged in the configuration log.
  a0->vendor = "100% fine";
  EXPECT_EQ(root.getCachedSystemConfig(config).getReturn(), 0);
  const std::string cfg = slurp(rivSandbox + "/storcfg.txt");
  ASSERT_EQ(cfg.find("old\ntime="), 0u);
  const size_t xml = cfg.find("<Rivlib");
  ASSERT_NE(xml, std::string::npos);
  // "old\ntime=" is 9 characters long, so from index 9 up to the XML there may be nothing but the
  // digits of the time.
  EXPECT_EQ(cfg.find_first_not_of("0123456789", 9), xml);
  EXPECT_NE(cfg.find("vendor=\"100% fine\""), std::string::npos);

  HardDriveC* drive =
      static_cast<HardDriveC*>(root.getSystem()->getChild(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1), true));
  ASSERT_NE(drive, nullptr);
  new PercentTasks(drive);
  ApiParameterWriter tasks(0);
  // The address is repeated in the log line: adapter 0, channel 0 and device 1 appear as ctlrNum,
  // busNum and devId.
  EXPECT_EQ(root.getTasks(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1), tasks).getReturn(), 0);
  EXPECT_EQ(slurp(rivSandbox + "/stortsk.txt"),
            "\n\nctlrNum=0, busNum=0, devId=1<TaskCollection>50%s</TaskCollection>");
  EXPECT_NE(access((rivSandbox + "/storevt.txt").c_str(), F_OK), 0);
}

}  // namespace
