// Command objects run through Execute: parameters read from the parameter
// text, missing ones reported, the typed operation called with what was read,
// and the exact result and error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiRecorder.h"
#include "StorObjectC.h"

namespace {

using namespace rivtest;

// What one Execute left behind: its return code, both texts and the typed operation it reached. An
// empty call means the command was refused before its operation ran.
struct Outcome {
  int rc;
  std::string result;
  std::string error;
  std::string call;
};

// Runs the command with 512-byte borrowed result and error blocks; params null: no parameter text.
Outcome run(ApiMethod& m, const char* params, CallLog& log, uint32_t resultSize = 512, uint32_t errorSize = 512) {
  // Null and empty parameter text are different inputs. Both give an empty string here, but the
  // reader is attached only for non-null text; the controller log cases depend on it, with -1 for
  // "" and -2 for null.
  const std::string given = params ? params : "";
  std::vector<char> text(given.begin(), given.end());
  // The closing zero lies outside the length given to attach, so the reader has to stop by length.
  text.push_back(0);
  ApiParameterReader reader;
  if (params) reader.attach(text.data(), given.size());
  // The spare byte keeps the vectors non-empty even for size 0, and the '#' filling makes sure a
  // block does not start out as an empty string by chance.
  std::vector<char> resultBlock(resultSize + 1, '#'), errorBlock(errorSize + 1, '#');
  // Size 0 becomes a null block, which is how a caller of run() asks for a missing buffer.
  ApiParameterWriter result(resultSize ? resultBlock.data() : nullptr, resultSize);
  ApiParameterWriter error(errorSize ? errorBlock.data() : nullptr, errorSize);
  // Cleared before each run so that a call recorded earlier cannot be mistaken for one made now.
  log.last.clear();
  Outcome o;
  // A parse exception leaves through here without an Outcome; callers that pass malformed text
  // have to catch it.
  o.rc = m.Execute(reader, result, error);
  o.result = result.getStream().text();
  o.error = error.getStream().text();
  o.call = log.last;
  return o;
}

// Builds a factory instead of an object, because a recorder needs the log of the case it runs in
// and that log does not exist yet when the table is filled. The node is null, so the command
// stands alone and belongs to the unique_ptr.
template <class Rec>
std::function<std::unique_ptr<ApiMethod>(CallLog&)> make() {
  return [](CallLog& log) { return std::unique_ptr<ApiMethod>(new Rec(nullptr, log)); };
}

// One row of the table. The code is handed to the recorder through the log, while rc is what
// Execute must return; they differ in meaning when a parameter is refused, since the operation is
// then not called. An rc of -99 marks a text that makes the parser throw.
struct Case {
  const char* what;
  std::function<std::unique_ptr<ApiMethod>(CallLog&)> factory;
  const char* params;
  int code;  // what the typed operation returns
  int rc;
  const char* result;
  const char* error;
  const char* call;
};

// Commands do not share one rule for repeated parameters, and the rows fix which one each follows.
// For fix, name and alarmStateIN the first occurrence counts, so fix 1 followed by fix 0 calls
// with 1, and a bad first alarm word is refused although a good one follows. For taskPriority the
// last one wins.
TEST(CommandObjectTest, ExecuteReadsParametersAndReports) {
  // A missing parameter returns -2, with a badParam in some commands and silently in others.
  // Address lists are built as ids complete: each adapterID and logicalDriveID pair gives one
  // spare address in either order, and a disk set needs adapter, channel and device, so the lone
  // deviceID 3 adds no second address. Result elements are written even when the operation fails,
  // as with controllerCount 0 and isControllerPaused true on -5. ChunkSpec ids carry over, so the
  // second chunk of the increase row repeats channel 0 and 10 blocks.
  const Case cases[] = {
      {"sync without fix", make<RecApiSynchronizeLogicalDrive>(), "<param other=\"1\"/>", 0, -2, "",
       "<badParam description=\"Must pass in fix variable\" value=\"0\"/>", ""},
      {"sync fix=1", make<RecApiSynchronizeLogicalDrive>(), "<param fix=\"1\"/><param fix=\"0\"/>", 0, 0, "", "",
       "synchronizeLogicalDrive(1)"},
      {"sync fix=true", make<RecApiSynchronizeLogicalDrive>(), "<param fix=\"true\"/>", 0, 0, "", "",
       "synchronizeLogicalDrive(1)"},
      {"sync without text", make<RecApiSynchronizeLogicalDrive>(), nullptr, 0, -2, "", "", ""},
      {"priority without task", make<RecApiSetTaskPriority>(), "<param taskPriority=\"1\"/>", 0, -2, "",
       "<badParam description=\"Must pass in taskID variable\" value=\"0\"/>", ""},
      {"task without priority", make<RecApiSetTaskPriority>(), "<param taskID=\"9\"/>", 0, -2, "",
       "<badParam description=\"Must pass in priorityLevel variable\" value=\"0\"/>", ""},
      {"task priority last wins", make<RecApiSetTaskPriority>(),
       "<param taskID=\"9\" taskPriority=\"0\"/><param taskPriority=\"1\"/>", 0, 0, "", "", "setTaskPriority(9,1)"},
      {"two spare pairs", make<RecApiCreateDedicatedSpare>(),
       "<param adapterID=\"0\" logicalDriveID=\"1\" adapterID=\"0\" logicalDriveID=\"2\"/>", 0, 0, "", "",
       "createDedicatedSpare([0 - 1 - - -][0 - 2 - - -])"},
      {"spare pair either order", make<RecApiRemoveDedicatedSpare>(),
       "<param logicalDriveID=\"4\"/><param adapterID=\"1\"/>", 0, 0, "", "", "removeDedicatedSpare([1 - 4 - - -])"},
      {"spare adapter only", make<RecApiCreateDedicatedSpare>(), "<param adapterID=\"0\"/>", 0, -2, "", "", ""},
      {"alarm unknown word", make<RecApiSetAlarmState>(), "<param alarmStateIN=\"ALARM_LOUD\"/>", 0, -2, "", "", ""},
      {"alarm quiet", make<RecApiSetAlarmState>(), "<param alarmStateIN=\"ALARM_QUIET\"/>", 0, 0, "", "",
       "setAlarmState(3)"},
      {"alarm first counts", make<RecApiSetAlarmState>(),
       "<param alarmStateIN=\"x\"/><param alarmStateIN=\"ALARM_SOUND\"/>", 0, -2, "", "", ""},
      {"count fails", make<RecApiGetControllerCount>(), nullptr, -5, -5, "<param controllerCount=\"0\"/>\n", "",
       "getControllerCount()"},
      {"count", make<RecApiGetControllerCount>(), nullptr, 0, 0, "<param controllerCount=\"2\"/>\n", "",
       "getControllerCount()"},
      {"stripe 1", make<RecApiSetStripeSize>(), "<param stripeSize=\"1\"/>", 0, -2, "", "", ""},
      {"stripe 8", make<RecApiSetStripeSize>(), "<param stripeSize=\"8\"/>", 0, 0, "", "", "setStripeSize(8)"},
      {"cache read only", make<RecApiSetLogicalDriveCache>(), "<param readCacheSetting=\"1\"/>", 0, -2, "",
       "<badParam description=\"Must pass in writeCacheSetting variable\" value=\"0\"/>", ""},
      {"cache neither", make<RecApiSetLogicalDriveCache>(), "<param/>", 0, -2, "",
       "<badParam description=\"Must pass in readCacheSetting variable\" value=\"0\"/>", ""},
      {"init missing lowBlocks", make<RecApiInitializeLogicalDrive>(), "<param highBlocks=\"1\" lowOffset=\"2\"/>", 0,
       -2, "", "<badParam description=\"Must pass in lowBlocks variable\" value=\"0\"/>", ""},
      {"init all", make<RecApiInitializeLogicalDrive>(),
       "<param highBlocks=\"1\" lowBlocks=\"2\" highOffset=\"3\" lowOffset=\"4\" blockMultiplier=\"0x10\"/>", 0, 0, "",
       "", "initializeLogicalDrive(1,2,3,4,16)"},
      {"scrub TRUE is false", make<RecApiSetControllerDataScrubbing>(), "<param verify=\"TRUE\"/>", 0, 0, "", "",
       "setControllerDataScrubbing(0)"},
      {"scrub rate days first", make<RecApiSetControllerDataScrubbingRate>(), "<param days=\"30\" taskPriority=\"1\"/>",
       0, 0, "", "", "setControllerDataScrubbingRate(days 30)"},
      {"scrub rate priority", make<RecApiSetControllerDataScrubbingRate>(), "<param taskPriority=\"1\"/>", 0, 0, "", "",
       "setControllerDataScrubbingRate(priority 1)"},
      {"scrub rate neither", make<RecApiSetControllerDataScrubbingRate>(), "", 0, 0, "", "",
       "setControllerDataScrubbingRate(days 0)"},
      {"hard drive task 0", make<RecApiStartHardDriveTask>(), "<param hdtask=\"0\"/>", 0, -2, "",
       "<badParam description=\"No task specified\" value=\"0\"/>", ""},
      {"clear log default", make<RecApiClearControllerLog>(), "", 0, 0, "", "", "clearControllerLog(7)"},
      {"state default", make<RecApiSetLogicalDriveState>(), "", 0, 0, "", "", "setLogicalDriveState(2)"},
      {"snapshot", make<RecApiSnapshot>(), "<param source=\"1\"/>", 0, -1, "", "", ""},
      {"controller log with text", make<RecApiGetControllerLog>(), "", 0, -1, "", "", ""},
      {"controller log without text", make<RecApiGetControllerLog>(), nullptr, 0, -2, "", "", ""},
      {"name absent", make<RecApiSetLogicalDriveName>(), "<param other=\"x\"/>", 0, 0, "", "",
       "setLogicalDriveName(null)"},
      {"name first", make<RecApiSetLogicalDriveName>(), "<param name=\"a\"/><param name=\"b\"/>", 0, 0, "", "",
       "setLogicalDriveName(\"a\")"},
      {"disk set triples", make<RecApiCreateDiskSet>(),
       "<param adapterID=\"0\" channelID=\"1\" deviceID=\"2\" label=\"set\"/><param deviceID=\"3\"/>", 0, 0, "", "",
       "createDiskSet([0 - - 1 2 -],\"set\")"},
      {"owner missing", make<RecApiSetDiskSetOwnership>(), "", 0, -2, "", "", ""},
      {"firmware defaults", make<RecApiUpgradeControllerFirmware>(), "", 0, 0, "", "", "upgradeFirmware(\"\",1)"},
      {"firmware no oem", make<RecApiUpgradeControllerFirmware>(), "<param doOemCheck=\"0\" baseFilename=\"fw\"/>", 0,
       0, "", "", "upgradeFirmware(\"fw\",0)"},
      {"paused on failure", make<RecApiIsControllerPaused>(), "", -5, -5, "<param isControllerPaused=\"true\"/>\n", "",
       "isControllerPaused()"},
      {"increase", make<RecApiIncreaseLogicalDriveSize>(),
       "<ChunkSpec channelID=\"0\" deviceID=\"1\" numBlocks=\"10\" chunkType=\"1\"/><ChunkSpec deviceID=\"2\" "
       "chunkType=\"1\"/><param taskPriority=\"0\"/>",
       0, 0, "", "", "increaseLogicalDriveSize({- 0 1 0 10 0 1}{- 0 2 0 10 0 1},0)"},
      {"create", make<RecApiCreateLogicalDrive>(),
       "<param raidLevel=\"1\" logicalName=\"m\"/><ChunkSpec channelID=\"0\" deviceID=\"1\" chunkType=\"2\"/>", 0, 0,
       "", "", "createLogicalDrive(m 1 1 2 2 0 2{- 0 1 0 0 0 2})"},
      {"events", make<RecApiGetEvents>(), nullptr, 0, 0, "<EventCollection>\n</EventCollection>\n", "", "getEvents()"},
      {"malformed parameters", make<RecApiAbortTask>(), "<param taskID=9/>", 0, -99, "", "", ""},
  };
  for (const Case& c : cases) {
    // The recorder keeps a reference to this log, so the log is declared first and outlives it.
    CallLog log;
    log.code = c.code;
    std::unique_ptr<ApiMethod> m = c.factory(log);
    Outcome o;
    // If the parser throws, o keeps its empty strings, and these are what the malformed row
    // expects for result, error and call.
    try {
      o = run(*m, c.params, log);
    } catch (const SimpleXmlException&) {
      o.rc = -99;  // the root turns this into a badParam
    }
    EXPECT_EQ(o.rc, c.rc) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.error, c.error) << c.what;
    EXPECT_EQ(o.call, c.call) << c.what;
  }
}

// Runs over all recorders because the buffer check is meant to be common to them: no result block
// gives -14 and no error block gives -15, whatever parameters the command needs. The empty log
// shows that the typed operation was not reached in either case.
TEST(CommandObjectTest, MissingBuffersAreRefusedBeforeAnythingIsWritten) {
  CallLog log;
  for (auto& m : makeAllRecorders(log)) {
    EXPECT_EQ(run(*m, "<param fix=\"1\"/>", log, 0, 64).rc, -14) << m->getName();
    EXPECT_EQ(log.last, "") << m->getName();
    EXPECT_EQ(run(*m, "<param fix=\"1\"/>", log, 64, 0).rc, -15) << m->getName();
    EXPECT_EQ(log.last, "") << m->getName();
  }
}

// Execute treats its two writers differently. Text already in the result is discarded, while text
// already in the error block is kept and closed with a zero byte.
TEST(CommandObjectTest, StepsCAndEEmptyTheResultAndEndTheErrorText) {
  CallLog log;
  RecApiSyncRescan m(nullptr, log);
  std::string params;
  // Left without any text, which is enough for a command that takes no parameters.
  ApiParameterReader reader;
  char resultBlock[64], errorBlock[64];
  // With no zero bytes in the blocks beforehand, the zero in resultBlock and the end of the string
  // in errorBlock have to come from the writers or Execute.
  std::memset(resultBlock, '#', sizeof resultBlock);
  std::memset(errorBlock, '#', sizeof errorBlock);
  ApiParameterWriter result(resultBlock, sizeof resultBlock), error(errorBlock, sizeof errorBlock);
  result.getStream().Put("old");
  error.getStream().Put("<api returnCode=\"1\"/>");
  EXPECT_EQ(m.Execute(reader, result, error), 0);
  EXPECT_EQ(result.getStream().getLength(), 0u);
  EXPECT_EQ(resultBlock[0], 0);
  EXPECT_STREQ(errorBlock, "<api returnCode=\"1\"/>");
}

// A command describes itself as a single method element without a trailing newline; the listing
// from enumMethods further down has one newline after each element.
TEST(CommandObjectTest, MethodDescribesItself) {
  CallLog log;
  RecApiSetWriteCacheEnable m(nullptr, log);
  XmlWriterC w;
  m.writeXml(&w);
  EXPECT_EQ(w.getStream().text(),
            "<method name=\"setWriteCacheEnable\" destructive=\"true\" validInContext=\"true\"/>");
}

TEST(CommandObjectTest, CommandsRegisterOnTheirNode) {
  StorObjectC node;
  CallLog log;
  // Handing the node to the constructor is the whole registration; there is no separate call to
  // add the command.
  new RecApiSyncRescan(&node, log);
  new RecApiDeleteSpare(&node, log);
  // A second command with the same name takes the place of the first, both in the lookup and in
  // the listing, where deleteSpare appears once.
  ApiMethod* second = new RecApiDeleteSpare(&node, log);
  EXPECT_EQ(node.getApiMethod("deleteSpare"), second);
  EXPECT_EQ(node.getApiMethod("nothing"), nullptr);

  ApiSupportsMethod* supports = new ApiSupportsMethod(&node);
  // The reader needs writable text, hence a named string and not a literal.
  std::string yes = "<param methodName=\"syncRescan\"/>";
  ApiParameterReader reader(&yes[0], yes.size());
  ApiParameterWriter result(256), error(256);
  EXPECT_EQ(supports->Execute(reader, result, error), 0);
  EXPECT_EQ(result.getStream().text(), "<param supported=\"true\"/>\n");

  // The size given to a writer without a block of its own is a starting size and not a limit: the
  // six lines expected below are well over 400 characters, yet they fit into a writer made with
  // 256.
  ApiParameterWriter list(256), none(256);
  ApiParameterReader empty;
  ASSERT_NE(node.getApiMethod("enumMethods"), nullptr);
  EXPECT_EQ(node.getApiMethod("enumMethods")->Execute(empty, list, none), 0);
  // The list is sorted by name, not by order of registration, and includes getObject and
  // getObjectTree, which the node brings along without the test adding them.
  EXPECT_EQ(list.getStream().text(),

            "<method name=\"deleteSpare\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"enumMethods\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"getObject\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"getObjectTree\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"supportsMethod\" destructive=\"false\" validInContext=\"true\"/>\n"
            "<method name=\"syncRescan\" destructive=\"false\" validInContext=\"true\"/>\n");
}

}  // namespace
