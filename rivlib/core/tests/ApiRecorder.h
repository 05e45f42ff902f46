// Test command objects: every typed operation records its call as one line of
// text ("name(arg,arg)") in a shared log and returns the log's code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ApiMethod.h"

namespace rivtest {

// Each recorder holds a reference to one CallLog, so the log must outlive them. A test sets code,
// count and paused, runs a command, then compares last with the expected text. Inputs go into the
// text through the helpers below, and outputs are filled before the code is returned. Only the
// latest call is kept, so clear last between steps when a test must show that nothing was called.
struct CallLog {
  std::string last;
  // Returned by every recorded operation. A nonzero value doesn't suppress outputs:
  // getControllerCount still sets its count.
  int code = 0;
  unsigned long count = 2;  // what getControllerCount reports
  bool paused = true;       // what isControllerPaused reports
};

// Renders an address as six fields in brackets, with a dash for each ID that isn't set. Adapter 0,
// channel 1, device 4 and nothing else gives "[0 - - 1 4 -]".
inline std::string addrText(const Addr& a) {
  std::string s = "[";
  // This order is part of the text format: array and logical drive come before channel and device.
  // Changing it changes the expected text of each operation that records an address.
  const uint32_t ids[6] = {a.adapterID, a.arrayID, a.logicalDriveID, a.channelID, a.deviceID, a.chunkID};
  for (int i = 0; i < 6; ++i) {
    if (i) s += ' ';
    // Only RIV_NOT_SET becomes a dash. Zero is an ordinary ID and prints as 0, so adapter 0 and a
    // missing adapter stay distinct.
    s += ids[i] == RIV_NOT_SET ? std::string("-") : std::to_string(ids[i]);
  }
  return s + "]";
}

// Joins the addresses in collection order with no separator, since the brackets already mark where
// each ends. Duplicates are repeated, and an empty collection gives an empty string, as in
// "deleteX()"-style text with nothing between the parentheses.
inline std::string addrsText(const AddrCollection& c) {
  std::string s;
  for (unsigned long i = 0; i < c.getAddrCount(); ++i) s += addrText(c.getAddr(i));
  return s;
}

// Renders a chunk as seven fields in braces. A chunk with no logical drive, channel 1, device 4,
// start 0, 1000 blocks, group 0 and type 1 gives "{- 1 4 0 1000 0 1}".
inline std::string chunkText(const ChunkSpec& c) {
  // Applied to the three IDs only. The block numbers, group and type print as plain numbers
  // whatever their value, so RIV_NOT_SET in one of those shows up in decimal.
  auto id = [](uint32_t v) { return v == RIV_NOT_SET ? std::string("-") : std::to_string(v); };
  return "{" + id(c.logicalDriveID) + " " + id(c.channelID) + " " + id(c.deviceID) + " " +
         std::to_string(c.startBlock) + " " + std::to_string(c.numBlocks) + " " + std::to_string(c.groupNum) + " " +
         std::to_string(c.chunkType) + "}";
}

// Puts the name first, unquoted, then six settings as numbers in the order written here. Name
// "data" with settings 5, 256, 1, 1, 0 and 2 and no chunks gives "data 5 256 1 1 0 2".
inline std::string specText(const LogicalDriveSpec& s) {
  std::string t = std::string(s.logicalName) + " " + std::to_string(s.raidLevel) + " " + std::to_string(s.stripeSize) +
                  " " + std::to_string(s.readCache) + " " + std::to_string(s.writeCache) + " " +
                  std::to_string(s.initMethod) + " " + std::to_string(s.taskPriority);
  // Chunks follow the last number directly, in vector order. Their braces delimit them, and an
  // empty list adds nothing.
  for (const ChunkSpec& c : s.chunks) t += chunkText(c);
  return t;
}

// Keeps a null pointer apart from text: null gives a bare null, an empty string gives two quotes,
// and the word null gives "null" in quotes. The test must come first, because building a
// std::string from a null pointer is undefined.
inline std::string textOrNull(const char* t) { return t ? std::string("\"") + t + "\"" : std::string("null"); }

// Defines RecX, derived from X, with a log reference and a done() helper that stores the text and
// returns the log's code. Body is pasted in as members and may hold several overrides. Each comma
// in a body must sit inside parentheses, because braces and angle brackets don't stop the
// preprocessor from splitting arguments there. Writing override in each body turns a changed base
// signature into a compile error instead of a recorder that is never called.
#define RIVTEST_REC(Class, Body)                                 \
  struct Rec##Class : Class {                                    \
    Rec##Class(StorObjectC* o, CallLog& l) : Class(o), log(l) {} \
    CallLog& log;                                                \
    int done(const std::string& s) {                             \
      log.last = s;                                              \
      return log.code;                                           \
    }                                                            \
    Body                                                         \
  };

// The ApiParameterWriter that ends each parameter list stays unnamed in these recorders, so
// nothing is written to it. An operation without inputs records empty parentheses.
RIVTEST_REC(
    ApiBuildConfig, int buildConfig(ApiParameterWriter&) override { return done("buildConfig()"); })
RIVTEST_REC(
    ApiGetControllerCount, int getControllerCount(unsigned long& n, ApiParameterWriter&) override {
      // The output is set before done() picks the code, so a caller sees the log's count, 2 unless
      // the test changes it, on failure as well.
      n = log.count;
      return done("getControllerCount()");
    })
RIVTEST_REC(
    ApiSynchronizeLogicalDrive, int synchronizeLogicalDrive(bool fix, ApiParameterWriter&)
                                    override { return done("synchronizeLogicalDrive(" + std::to_string(fix) + ")"); })
RIVTEST_REC(
    ApiDeleteLogicalDrive,
    int deleteLogicalDrive(ApiParameterWriter&) override { return done("deleteLogicalDrive()"); })
RIVTEST_REC(
    ApiSetLogicalDriveName, int setLogicalDriveName(const char* n, ApiParameterWriter&)
                                override { return done("setLogicalDriveName(" + textOrNull(n) + ")"); })
RIVTEST_REC(
    ApiCreateLogicalDrive, int createLogicalDrive(const LogicalDriveSpec& s, ApiParameterWriter&)
                               override { return done("createLogicalDrive(" + specText(s) + ")"); })
RIVTEST_REC(
    ApiGetEvents, int getEvents(ApiParameterWriter& r, ApiParameterWriter&) override {
      // An empty collection is written to the first writer, so the caller gets the output of a
      // query that found no events. The second writer is left untouched.
      EventCollection none;
      none.writeXml(&r);
      return done("getEvents()");
    })
RIVTEST_REC(
    ApiGetTasks,
    int getTasks(ApiParameterWriter& r, ApiParameterWriter&) override {
      // Only the overload that takes two writers produces output. The other leaves the caller's
      // collection as it was and records "getTasks(collection)", so the text shows which overload
      // was reached.
      TaskCollection none;
      none.writeXml(&r);
      return done("getTasks()");
    } int getTasks(TaskCollection&, ApiParameterWriter&) override { return done("getTasks(collection)"); })
RIVTEST_REC(
    ApiSetTaskPriority, int setTaskPriority(unsigned long id, EnumPriorityLevel p, ApiParameterWriter&) override {
      // Enums are recorded by numeric value, with no space after the comma: task 7 at priority
      // value 2 gives "setTaskPriority(7,2)". Renumbering an enum therefore changes the expected
      // text.
      return done("setTaskPriority(" + std::to_string(id) + "," + std::to_string(p) + ")");
    })
RIVTEST_REC(
    ApiAbortTask, int abortTask(unsigned long id, ApiParameterWriter&)
                      override { return done("abortTask(" + std::to_string(id) + ")"); })
RIVTEST_REC(
    ApiCreateGlobalSpare, int createGlobalSpare(ApiParameterWriter&) override { return done("createGlobalSpare()"); })
RIVTEST_REC(
    ApiCreateDedicatedSpare, int createDedicatedSpare(const AddrCollection& c, ApiParameterWriter&)
                                 override { return done("createDedicatedSpare(" + addrsText(c) + ")"); })
RIVTEST_REC(
    ApiDeleteSpare, int deleteSpare(ApiParameterWriter&) override { return done("deleteSpare()"); })
RIVTEST_REC(
    ApiRemoveDedicatedSpare, int removeDedicatedSpare(const AddrCollection& c, ApiParameterWriter&)
                                 override { return done("removeDedicatedSpare(" + addrsText(c) + ")"); })
RIVTEST_REC(
    ApiSetDeviceState, int setDeviceState(EnumPhysicalDeviceState s, ApiParameterWriter&)
                           override { return done("setDeviceState(" + std::to_string(s) + ")"); })
RIVTEST_REC(
    ApiIdentifyDevice, int identifyDevice(EnumIdentifyOption o, ApiParameterWriter&)
                           override { return done("identifyDevice(" + std::to_string(o) + ")"); })
RIVTEST_REC(
    ApiSetStripeSize, int setStripeSize(EnumStripeSize s, ApiParameterWriter&)
                          override { return done("setStripeSize(" + std::to_string(s) + ")"); })
RIVTEST_REC(
    ApiIncreaseLogicalDriveSize,
    int increaseLogicalDriveSize(const std::vector<ChunkSpec>& c, EnumPriorityLevel p, ApiParameterWriter&) override {
      // Chunk text contains spaces but no commas, so the one comma in the result separates the
      // list from the priority. An empty list with priority 2 gives
      // "increaseLogicalDriveSize(,2)".
      std::string t;
      for (const ChunkSpec& m : c) t += chunkText(m);
      return done("increaseLogicalDriveSize(" + t + "," + std::to_string(p) + ")");
    })
RIVTEST_REC(
    ApiModifyLogicalDrive, int modifyLogicalDrive(const LogicalDriveSpec& s, ApiParameterWriter&)
                               override { return done("modifyLogicalDrive(" + specText(s) + ")"); })
RIVTEST_REC(
    ApiSetAlarmState, int setAlarmState(EnumAlarmState s, ApiParameterWriter&)
                          override { return done("setAlarmState(" + std::to_string(s) + ")"); })
RIVTEST_REC(
    ApiSetLogicalDriveCache,
    int setLogicalDriveCache(EnumLogicalDriveCacheMode r, EnumLogicalDriveCacheMode w, ApiParameterWriter&)
        override { return done("setLogicalDriveCache(" + std::to_string(r) + "," + std::to_string(w) + ")"); })
RIVTEST_REC(
    ApiSyncRescan, int syncRescan(ApiParameterWriter&) override { return done("syncRescan()"); })
RIVTEST_REC(
    ApiAsyncRescan, int asyncRescan(ApiParameterWriter&) override { return done("asyncRescan()"); })
RIVTEST_REC(
    ApiInitializeLogicalDrive,
    int initializeLogicalDrive(unsigned long a, unsigned long b, unsigned long c, unsigned long d, unsigned long e,
                               ApiParameterWriter&) override {
      // All five arguments have the same type, so the compiler can't catch two that are swapped.
      // They are recorded in parameter order, and a test needs five different values to notice a
      // swap.
      return done("initializeLogicalDrive(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                  "," + std::to_string(d) + "," + std::to_string(e) + ")");
    })
RIVTEST_REC(
    ApiStartBatteryCalibration,
    int startBatteryCalibration(ApiParameterWriter&) override { return done("startBatteryCalibration()"); })
RIVTEST_REC(
    ApiSetControllerDataScrubbing, int setControllerDataScrubbing(bool v, ApiParameterWriter&) override {
      // std::to_string turns a bool into 1 or 0, so enabling records
      // "setControllerDataScrubbing(1)", not the word true.
      return done("setControllerDataScrubbing(" + std::to_string(v) + ")");
    })
RIVTEST_REC(
    ApiSetControllerDataScrubbingRate,
    int setControllerDataScrubbingRate(EnumPriorityLevel p, ApiParameterWriter&) override {
      // The words "priority" and "days" tell the two overloads apart. Without them, priority value
      // 3 and a count of 3 days would leave the same text.
      return done("setControllerDataScrubbingRate(priority " + std::to_string(p) + ")");
    } int setControllerDataScrubbingRate(unsigned long d, ApiParameterWriter&)
        override { return done("setControllerDataScrubbingRate(days " + std::to_string(d) + ")"); })
RIVTEST_REC(
    ApiStartHardDriveTask, int startHardDriveTask(EnumHardDriveTask t, ApiParameterWriter&)
                               override { return done("startHardDriveTask(" + std::to_string(t) + ")"); })
RIVTEST_REC(
    ApiRestartLogicalDriveMigration,
    int restartLogicalDriveMigration(ApiParameterWriter&) override { return done("restartLogicalDriveMigration()"); })
RIVTEST_REC(
    ApiCreateDiskSet, int createDiskSet(const AddrCollection& c, const char* l, ApiParameterWriter&)
                          override { return done("createDiskSet(" + addrsText(c) + "," + textOrNull(l) + ")"); })
RIVTEST_REC(
    ApiAddDrivesToDiskSet, int addDrivesToDiskSet(const AddrCollection& c, ApiParameterWriter&)
                               override { return done("addDrivesToDiskSet(" + addrsText(c) + ")"); })
RIVTEST_REC(
    ApiRemoveDrivesFromDiskSet, int removeDrivesFromDiskSet(const AddrCollection& c, ApiParameterWriter&)
                                    override { return done("removeDrivesFromDiskSet(" + addrsText(c) + ")"); })
RIVTEST_REC(
    ApiSetDiskSetOwnership, int setDiskSetOwnership(EnumClusterState s, ApiParameterWriter&)
                                override { return done("setDiskSetOwnership(" + std::to_string(s) + ")"); })
RIVTEST_REC(
    ApiSetDiskSetName, int setDiskSetName(const char* n, ApiParameterWriter&)
                           override { return done("setDiskSetName(" + textOrNull(n) + ")"); })
RIVTEST_REC(
    ApiSetDiskSetSpareEnabled, int setDiskSetSpareEnabled(bool e, ApiParameterWriter&)
                                   override { return done("setDiskSetSpareEnabled(" + std::to_string(e) + ")"); })
RIVTEST_REC(
    ApiDeleteDiskSet, int deleteDiskSet(ApiParameterWriter&) override { return done("deleteDiskSet()"); })
RIVTEST_REC(
    ApiDeleteAllArrays, int deleteAllArrays(ApiParameterWriter&) override { return done("deleteAllArrays()"); })
RIVTEST_REC(
    ApiSetWriteCacheEnable, int setWriteCacheEnable(bool e, ApiParameterWriter&)
                                override { return done("setWriteCacheEnable(" + std::to_string(e) + ")"); })
RIVTEST_REC(
    ApiInitializeHardDrive,
    int initializeHardDrive(ApiParameterWriter&) override { return done("initializeHardDrive()"); })
RIVTEST_REC(
    ApiGetControllerLog,
    int getControllerLog(EnumLogTypeRequest t, char*, unsigned long& n, ApiParameterWriter&) override {
      // The buffer isn't written, so the size is set to zero to keep the caller from reading bytes
      // that were never filled in.
      n = 0;
      return done("getControllerLog(" + std::to_string(t) + ")");
    })
RIVTEST_REC(
    ApiClearControllerLog, int clearControllerLog(EnumLogTypeRequest t, ApiParameterWriter&)
                               override { return done("clearControllerLog(" + std::to_string(t) + ")"); })
RIVTEST_REC(
    ApiScsiPassThru, int scsiPassThru(SCSICommand&, ApiParameterWriter&) override { return done("scsiPassThru()"); })
RIVTEST_REC(
    ApiPauseResumeIO, int pauseResumeIO(unsigned long t, ApiParameterWriter&)
                          override { return done("pauseResumeIO(" + std::to_string(t) + ")"); })
RIVTEST_REC(
    ApiTestAllSpares, int testAllSpares(unsigned long& n, ApiParameterWriter&) override {
      // This output is fixed at 1 and, unlike the controller count, can't be changed through the
      // log.
      n = 1;
      return done("testAllSpares()");
    })
RIVTEST_REC(
    ApiDownHardDrive, int downHardDrive(bool f, ApiParameterWriter&)
                          override { return done("downHardDrive(" + std::to_string(f) + ")"); })
RIVTEST_REC(
    ApiUpgradeControllerFirmware, int upgradeFirmware(const char* b, bool oem, ApiParameterWriter&) override {
      // The text carries the method's name, which is shorter than the class's. The image is read
      // as a C string, so a test must pass zero-terminated data, and only the part before the
      // first zero byte is recorded.
      return done("upgradeFirmware(" + textOrNull(b) + "," + std::to_string(oem) + ")");
    })
RIVTEST_REC(
    ApiSetCopybackEnabled, int setCopybackEnabled(bool e, ApiParameterWriter&)
                               override { return done("setCopybackEnabled(" + std::to_string(e) + ")"); })
RIVTEST_REC(
    ApiIsControllerPaused, int isControllerPaused(bool& p, ApiParameterWriter&) override {
      // Reports the log's paused flag, true by default, before returning the code. Set it to false
      // in the test to see the other answer.
      p = log.paused;
      return done("isControllerPaused()");
    })
RIVTEST_REC(
    ApiCreateCandidateSpare,
    int createCandidateSpare(ApiParameterWriter&) override { return done("createCandidateSpare()"); })
RIVTEST_REC(
    ApiSetLogicalDriveState, int setLogicalDriveState(EnumLogicalDeviceState s, ApiParameterWriter&)
                                 override { return done("setLogicalDriveState(" + std::to_string(s) + ")"); })
RIVTEST_REC(
    ApiSnapshot,
    int create(const Addr& s, const Addr& t, bool f, ApiParameterWriter&) override {
      // The two addresses and the flag run together without commas. Logical drives 1 and 2 on
      // adapter 0 with the flag set give "snapshot.create([0 - 1 - - -][0 - 2 - - -]1)". The
      // "snapshot." prefix is needed because create and remove don't name their class.
      return done("snapshot.create(" + addrText(s) + addrText(t) + std::to_string(f) + ")");
    } int remove(const Addr& s, ApiParameterWriter&) override { return done("snapshot.remove(" + addrText(s) + ")"); })
RIVTEST_REC(
    ApiDiskDiagnostic,
    int startDiag(EnumDiskDiagType t, ApiParameterWriter&) override {
      // Both diagnostic classes have a startDiag, so the prefix in the text shows whether the disk
      // or the controller command ran.
      return done("diskDiagnostic.start(" + std::to_string(t) + ")");
    } int abortDiag(ApiParameterWriter&) override {
      return done("diskDiagnostic.abort()");
    } int getDiagProgress(DISK_DIAGNOSTIC_STATE&, ApiParameterWriter&) override {
      // Neither this nor the results call fills the state structure. The caller sees whatever it
      // held before, so it should be initialized first.
      return done("diskDiagnostic.progress()");
    } int getDiagResults(DISK_DIAGNOSTIC_STATE&, ApiParameterWriter&)
        override { return done("diskDiagnostic.results()"); })
RIVTEST_REC(
    ApiControllerDiagnostic, int startDiag(EnumAdapterDiagType t, ApiParameterWriter&)
                                 override { return done("controllerDiagnostic.start(" + std::to_string(t) + ")"); })

#undef RIVTEST_REC

// One recording command of every class, made for no node (so the caller owns them).
inline std::vector<std::unique_ptr<ApiMethod>> makeAllRecorders(CallLog& log) {
  // The same null node goes to every command below, so the returned unique_ptrs are their owners.
  StorObjectC* const node = nullptr;
  std::vector<std::unique_ptr<ApiMethod>> all;
// Pastes Rec onto the class name and supplies its own semicolon, which is why the uses below have
// none. It relies on the local names all, node and log.
#define RIVTEST_ADD(Class) all.emplace_back(new Rec##Class(node, log));
  // This list is kept by hand alongside the RIVTEST_REC definitions. A recorder missing from it
  // still compiles but is silently left out of the result, so add new classes in both places.
  RIVTEST_ADD(ApiBuildConfig)
  RIVTEST_ADD(ApiGetControllerCount)
  RIVTEST_ADD(ApiSynchronizeLogicalDrive)
  RIVTEST_ADD(ApiDeleteLogicalDrive) RIVTEST_ADD(ApiSetLogicalDriveName) RIVTEST_ADD(ApiCreateLogicalDrive) RIVTEST_ADD(
      ApiGetEvents) RIVTEST_ADD(ApiGetTasks) RIVTEST_ADD(ApiSetTaskPriority) RIVTEST_ADD(ApiAbortTask)
      RIVTEST_ADD(ApiCreateGlobalSpare) RIVTEST_ADD(ApiCreateDedicatedSpare) RIVTEST_ADD(ApiDeleteSpare) RIVTEST_ADD(
          ApiRemoveDedicatedSpare) RIVTEST_ADD(ApiSetDeviceState) RIVTEST_ADD(ApiIdentifyDevice)
          RIVTEST_ADD(ApiSetStripeSize) RIVTEST_ADD(ApiIncreaseLogicalDriveSize) RIVTEST_ADD(ApiModifyLogicalDrive)
              RIVTEST_ADD(ApiSetAlarmState) RIVTEST_ADD(ApiSetLogicalDriveCache) RIVTEST_ADD(ApiSyncRescan) RIVTEST_ADD(
                  ApiAsyncRescan) RIVTEST_ADD(ApiInitializeLogicalDrive) RIVTEST_ADD(ApiStartBatteryCalibration)
                  RIVTEST_ADD(ApiSetControllerDataScrubbing) RIVTEST_ADD(ApiSetControllerDataScrubbingRate) RIVTEST_ADD(
                      ApiStartHardDriveTask) RIVTEST_ADD(ApiRestartLogicalDriveMigration) RIVTEST_ADD(ApiCreateDiskSet)
                      RIVTEST_ADD(ApiAddDrivesToDiskSet) RIVTEST_ADD(ApiRemoveDrivesFromDiskSet) RIVTEST_ADD(
                          ApiSetDiskSetOwnership) RIVTEST_ADD(ApiSetDiskSetName) RIVTEST_ADD(ApiSetDiskSetSpareEnabled)
                          RIVTEST_ADD(ApiDeleteDiskSet) RIVTEST_ADD(ApiDeleteAllArrays)
                              RIVTEST_ADD(ApiSetWriteCacheEnable) RIVTEST_ADD(ApiInitializeHardDrive)
                                  RIVTEST_ADD(ApiGetControllerLog) RIVTEST_ADD(ApiClearControllerLog)
                                      RIVTEST_ADD(ApiScsiPassThru) RIVTEST_ADD(ApiPauseResumeIO)
                                          RIVTEST_ADD(ApiTestAllSpares) RIVTEST_ADD(ApiDownHardDrive)
                                              RIVTEST_ADD(ApiUpgradeControllerFirmware)
                                                  RIVTEST_ADD(ApiSetCopybackEnabled) RIVTEST_ADD(ApiIsControllerPaused)
                                                      RIVTEST_ADD(ApiCreateCandidateSpare)
                                                          RIVTEST_ADD(ApiSetLogicalDriveState) RIVTEST_ADD(ApiSnapshot)
                                                              RIVTEST_ADD(ApiDiskDiagnostic)
                                                                  RIVTEST_ADD(ApiControllerDiagnostic)
#undef RIVTEST_ADD
                                                                      all.emplace_back(new ApiSupportsMethod(node));
  // ApiSupportsMethod and the three commands from here on are the library's own classes, not
  // recorders. They receive no log, so running one leaves last and its text from an earlier call
  // unchanged.
  all.emplace_back(new ApiEnumMethods(node));
  all.emplace_back(new ApiGetObject(node));
  all.emplace_back(new ApiGetObjectTree(node));
  return all;
}

}  // namespace rivtest
