/*
 * Turns the XML text of a request into typed arguments and passes them to one operation of a
 * storage object, with one class for each operation. On construction a method registers with its
 * object, through which it is later listed or found by name. Execute first runs RIV_PREP, which
 * checks and prepares the two output blocks, then collects the param attributes in one pass over
 * the reader's parser, and calls the operation once the required ones have been seen. A missing
 * output block gives -14 or -15, an unusable request gives -2, and otherwise the operation's own
 * code is usually returned.
 */
#include "ApiMethod.h"

#include <cstring>

#include "StorObjectC.h"

namespace {
// Calls fn(name, parser) for every attribute of every param element.
template <class F>
void apiEachParam(ApiParameterReader& reader, F fn) {
  // The pass runs until the parser has nothing more, and fn can't stop it. Callers that want the
  // first occurrence to count therefore keep a found flag; in those without one, a repeated param
  // overwrites the earlier value.
  SimpleXmlParser& p = reader.getParser();
  while (p.parseNext())
    if (p.isAttributeOf("param")) fn(p.getAttributeName(), p);
}

// strcmp must not get a null pointer, so callers comparing an attribute's value, which may be
// null, test it first.
bool apiIs(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Only the exact lower-case word counts: "TRUE", "1" and a null value all give false.
bool apiTextIsTrue(const SimpleXmlParser& p) {
  const char* v = p.getAttributeValue();
  return v != nullptr && std::strcmp(v, "true") == 0;
}

// Leaves a text in the error block and hands back -2, so a caller can refuse a request in one
// return statement. Callers that return -2 directly give the code without a text.
int apiBad(ApiParameterWriter& error, const char* text) {
  error.writeBadParam(text, 0);
  return -2;
}

// Reads pairs or triples of ids; each time every id has been read since the
// last complete set, the address is appended.
class ApiAddrSets {
 public:
  // The names are kept as a pointer, so the array must outlive this object. count must be 2 or 3:
  // ids has three places, and any count other than 2 is treated as three ids.
  ApiAddrSets(const char* const* names, int count) : names(names), count(count) {}
  // The ids of a set may come in any order. One that is repeated before its set is complete
  // replaces the earlier value, and a set still incomplete at the end of the text adds no address.
  // Names that aren't in the table are ignored.
  void take(const char* name, const SimpleXmlParser& p) {
    for (int i = 0; i < count; ++i) {
      if (!apiIs(name, names[i])) continue;
      ids[i] = static_cast<uint32_t>(p.getULONG());
      seen |= 1u << i;
      // Each id has its own bit, and the set is complete when all count bits are on. With three
      // ids the full mask is (1 << 3) - 1 = 7: adapterID makes seen 1, channelID 3, deviceID 7,
      // and the address is added.
      if (seen == (1u << count) - 1) {
        Addr a(ids[0]);
        if (count == 2) {
          a.setLogicalDriveID(ids[1]);
        } else {
          a.setChannelID(ids[1]);
          a.setDeviceID(ids[2]);
        }
        addrs.addAddr(a);
        // Starting again from 0 makes the next address wait for all its ids, so no value left in
        // ids from this set can slip into it.
        seen = 0;
      }
    }
  }
  AddrCollection addrs;

 private:
  const char* const* names;
  int count;
  uint32_t ids[3] = {0, 0, 0};
  unsigned seen = 0;
};

// The order in these tables is fixed by take: place 0 goes to the Addr constructor, and the later
// places go to the logical drive setter or to the channel and device setters.
const char* const apiSpareIds[] = {"adapterID", "logicalDriveID"};
const char* const apiDriveIds[] = {"adapterID", "channelID", "deviceID"};
}  // namespace

// Expects reader, result and error under these names and returns from the enclosing Execute when a
// check fails. C empties the result, E terminates the error text and P demands request text. The
// blocks are checked first, because the later steps write to them; so a missing block is reported
// ahead of missing text, and with C set a -2 leaves no old result behind.
#define RIV_PREP(R, C, E, P)                       \
  do {                                             \
    const int ready = checkBuffers(result, error); \
    if (ready != 0) return ready;                  \
    if (C) emptyResult(result);                    \
    if (E) terminateError(error);                  \
    if (P && !reader.hasText()) return -2;         \
  } while (0)

ApiMethod::ApiMethod(const char* n, StorObjectC* o, bool d, bool v)
    : name(n), object(o), destructive(d), validInContext(v) {
  // This runs before the derived class's constructor body, so a virtual call made from
  // addApiMethod would reach ApiMethod's version. A method built without an object is registered
  // nowhere.
  if (object != nullptr) object->addApiMethod(this);
}

// Writes the fields only, without an element around them; writeXml adds that.
void ApiMethod::writeTo(WriterC* w) const {
  w->write("name", name);
  w->write("destructive", destructive);
  w->write("validInContext", validInContext);
}

// The fields have to be written between the two Put calls, since they become the attributes of the
// open method element.
void ApiMethod::writeXml(XmlWriterC* w) const {
  w->getStream().Put("<method");
  writeTo(w);
  w->getStream().Put("/>");
}

// The result is tested first, so -14 is the answer when both blocks are missing.
int ApiMethod::checkBuffers(ApiParameterWriter& result, ApiParameterWriter& error) {
  if (!result.hasBlock()) return -14;
  if (!error.hasBlock()) return -15;
  return 0;
}

// Terminating at 0 makes the block read as an empty text, not as whatever it held before.
void ApiMethod::emptyResult(ApiParameterWriter& result) {
  result.getStream().Discard();
  result.getStream().TerminateAt(0);
}

// Ends the error text where writing has got to, so what is already there is kept. When an
// operation may add to it, this has to be called again afterwards.
void ApiMethod::terminateError(ApiParameterWriter& error) {
  error.getStream().TerminateAt(error.getStream().getLength());
}

// Each method made this way has validInContext true. The macro includes the empty body, so its
// uses need no semicolon.
#define RIV_API_CTOR(Class, Name, Destructive) \
  Class::Class(StorObjectC* o) : ApiMethod(Name, o, Destructive, true) {}

// The text is the name callers use to ask for the method, so changing it breaks them. The flag
// goes into the listing written by writeTo; no Execute here consults it.
RIV_API_CTOR(ApiEnumMethods, "enumMethods", false)
RIV_API_CTOR(ApiGetObject, "getObject", false)
RIV_API_CTOR(ApiGetObjectTree, "getObjectTree", false)
RIV_API_CTOR(ApiBuildConfig, "buildConfig", false)
RIV_API_CTOR(ApiGetControllerCount, "getControllerCount", false)
RIV_API_CTOR(ApiSynchronizeLogicalDrive, "synchronizeLogicalDrive", false)
RIV_API_CTOR(ApiDeleteLogicalDrive, "deleteLogicalDrive", false)
RIV_API_CTOR(ApiSetLogicalDriveName, "setLogicalDriveName", false)
RIV_API_CTOR(ApiCreateLogicalDrive, "createLogicalDrive", false)
RIV_API_CTOR(ApiGetEvents, "getEvents", false)
RIV_API_CTOR(ApiGetTasks, "getTasks", false)
RIV_API_CTOR(ApiSetTaskPriority, "setTaskPriority", false)
RIV_API_CTOR(ApiAbortTask, "abortTask", false)
RIV_API_CTOR(ApiCreateGlobalSpare, "createGlobalSpare", false)
RIV_API_CTOR(ApiCreateDedicatedSpare, "createDedicatedSpare", false)
RIV_API_CTOR(ApiDeleteSpare, "deleteSpare", false)
RIV_API_CTOR(ApiRemoveDedicatedSpare, "removeDedicatedSpare", false)
RIV_API_CTOR(ApiSetDeviceState, "setDeviceState", false)
RIV_API_CTOR(ApiIdentifyDevice, "identifyDevice", false)
RIV_API_CTOR(ApiSetStripeSize, "setStripeSize", false)
RIV_API_CTOR(ApiIncreaseLogicalDriveSize, "increaseLogicalDriveSize", false)
RIV_API_CTOR(ApiModifyLogicalDrive, "modifyLogicalDrive", false)
RIV_API_CTOR(ApiSetAlarmState, "setAlarmState", false)
RIV_API_CTOR(ApiSetLogicalDriveCache, "setLogicalDriveCache", false)
RIV_API_CTOR(ApiSyncRescan, "syncRescan", false)
RIV_API_CTOR(ApiAsyncRescan, "asyncRescan", false)
RIV_API_CTOR(ApiSupportsMethod, "supportsMethod", false)
RIV_API_CTOR(ApiInitializeLogicalDrive, "initializeLogicalDrive", false)
RIV_API_CTOR(ApiStartBatteryCalibration, "startBatteryCalibration", false)
RIV_API_CTOR(ApiSetControllerDataScrubbing, "setControllerDataScrubbing", false)
RIV_API_CTOR(ApiSetControllerDataScrubbingRate, "setControllerDataScrubbingRate", false)
RIV_API_CTOR(ApiStartHardDriveTask, "startHardDriveTask", false)
RIV_API_CTOR(ApiRestartLogicalDriveMigration, "restartLogicalDriveMigration", false)
RIV_API_CTOR(ApiCreateDiskSet, "createDiskSet", false)
RIV_API_CTOR(ApiAddDrivesToDiskSet, "addDrivesToDiskSet", true)
RIV_API_CTOR(ApiRemoveDrivesFromDiskSet, "removeDrivesFromDiskSet", false)
RIV_API_CTOR(ApiSetDiskSetOwnership, "setDiskSetOwnership", false)
RIV_API_CTOR(ApiSetDiskSetName, "setDiskSetName", false)
RIV_API_CTOR(ApiSetDiskSetSpareEnabled, "setDiskSetSpareEnabled", false)
RIV_API_CTOR(ApiDeleteDiskSet, "deleteDiskSet", false)
RIV_API_CTOR(ApiDeleteAllArrays, "deleteAllArrays", false)
RIV_API_CTOR(ApiSetWriteCacheEnable, "setWriteCacheEnable", true)
RIV_API_CTOR(ApiInitializeHardDrive, "initializeHardDrive", true)
RIV_API_CTOR(ApiGetControllerLog, "getControllerLog", true)
RIV_API_CTOR(ApiClearControllerLog, "clearControllerLog", true)
RIV_API_CTOR(ApiScsiPassThru, "scsiPassThru", true)
RIV_API_CTOR(ApiPauseResumeIO, "pauseResumeIO", true)
RIV_API_CTOR(ApiTestAllSpares, "testAllSpares", true)
RIV_API_CTOR(ApiDownHardDrive, "downHardDrive", true)
RIV_API_CTOR(ApiUpgradeControllerFirmware, "upgradeControllerFirmware", true)
RIV_API_CTOR(ApiSetCopybackEnabled, "setCopybackEnabled", true)
RIV_API_CTOR(ApiIsControllerPaused, "isControllerPaused", true)
RIV_API_CTOR(ApiCreateCandidateSpare, "createCandidateSpare", true)
RIV_API_CTOR(ApiSetLogicalDriveState, "setLogicalDriveState", true)
RIV_API_CTOR(ApiSnapshot, "snapshot", true)
RIV_API_CTOR(ApiDiskDiagnostic, "diskDiagnostic", true)
RIV_API_CTOR(ApiControllerDiagnostic, "controllerDiagnostic", true)

#define RIV_EXECUTE(Class) \
  int Class::Execute(ApiParameterReader& reader, ApiParameterWriter& result, ApiParameterWriter& error)

RIV_EXECUTE(ApiEnumMethods) {
  (void)reader;
  RIV_PREP(0, 0, 0, 0);
  // Without an object there is nothing to list: the result stays as it was and the call still
  // returns 0. The two getObject methods below treat a null object in the same way.
  if (object != nullptr) object->writeApiMethods(&result);
  return 0;
}

RIV_EXECUTE(ApiGetObject) {
  (void)reader;
  RIV_PREP(0, 0, 0, 0);
  return getObjectXml(result, error);
}

int ApiGetObject::getObjectXml(ApiParameterWriter& result, ApiParameterWriter&) {
  if (object != nullptr) object->writeXmlTree(&result, 4, 0);
  return 0;
}

RIV_EXECUTE(ApiGetObjectTree) {
  (void)reader;
  RIV_PREP(0, 0, 0, 0);
  return getObjectXmlTree(result, error);
}

int ApiGetObjectTree::getObjectXmlTree(ApiParameterWriter& result, ApiParameterWriter&) {
  if (object != nullptr) object->writeXmlTree(&result, 4, 0);
  return 0;
}

RIV_EXECUTE(ApiBuildConfig) {
  (void)reader;
  RIV_PREP(0, 0, 0, 0);
  return buildConfig(error);
}

RIV_EXECUTE(ApiGetControllerCount) {
  (void)reader;
  RIV_PREP(1, 0, 0, 0);
  unsigned long count = 0;
  const int rc = getControllerCount(count, error);
  // A failed call may leave anything in count, so it is set to 0 before it is written. The caller
  // thus finds a controllerCount in the result whether the call worked or not.
  if (rc != 0) count = 0;
  // Emptied only now, after the operation, so that the count is all the result holds.
  emptyResult(result);
  result.writeParam("controllerCount", count);
  terminateError(error);
  return rc;
}

RIV_EXECUTE(ApiSynchronizeLogicalDrive) {
  RIV_PREP(1, 1, 1, 1);
  bool found = false, fix = false;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "fix")) return;
    found = true;
    // Accepts the word or a number: "true" and "1" both ask for fixing, "0" doesn't. The word is
    // tested first, and a match skips the numeric reading.
    fix = apiTextIsTrue(p) || p.getULONG() != 0;
  });
  if (!found) return apiBad(error, "Must pass in fix variable");
  return synchronizeLogicalDrive(fix, error);
}

RIV_EXECUTE(ApiDeleteLogicalDrive) {
  (void)reader;
  RIV_PREP(1, 0, 0, 0);
  const int rc = deleteLogicalDrive(error);
  // Clearing the result and ending the error text wait until the operation is done, so the error
  // text includes what the operation wrote.
  emptyResult(result);
  terminateError(error);
  return rc;
}

RIV_EXECUTE(ApiSetLogicalDriveName) {
  RIV_PREP(0, 0, 1, 1);
  bool found = false;
  const char* name = nullptr;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "name")) return;
    found = true;
    // Only the pointer is kept and it is used after the pass has ended, so the parser has to keep
    // the value's characters until the operation returns. The other methods that take a text from
    // a param depend on this too.
    name = p.getAttributeValue();
  });
  // A request without a name param isn't refused here; the operation then receives null.
  return setLogicalDriveName(name, error);
}

RIV_EXECUTE(ApiCreateLogicalDrive) {
  RIV_PREP(0, 0, 0, 1);
  LogicalDriveSpec spec;
  // The reader does the parsing, and modifyLogicalDrive uses the same call, so both requests take
  // a drive's description in the same form.
  reader.parseLogicalDriveSpec(spec);
  return createLogicalDrive(spec, error);
}

RIV_EXECUTE(ApiGetEvents) {
  (void)reader;
  // No request text is needed. The result is emptied first because the operation itself fills it.
  RIV_PREP(0, 1, 1, 0);
  return getEvents(result, error);
}

RIV_EXECUTE(ApiGetTasks) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return getTasks(result, error);
}

RIV_EXECUTE(ApiSetTaskPriority) {
  RIV_PREP(0, 0, 1, 1);
  bool haveTask = false, havePriority = false;
  unsigned long task = 0, priority = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (apiIs(n, "taskID")) {
      haveTask = true;
      task = p.getULONG();
    } else if (apiIs(n, "taskPriority")) {
      havePriority = true;
      priority = p.getULONG();
    }
  });
  // The checks run in a fixed order, so a request lacking both values is told about taskID only.
  if (!haveTask) return apiBad(error, "Must pass in taskID variable");
  if (!havePriority) return apiBad(error, "Must pass in priorityLevel variable");
  // The number is cut to 32 bits and not checked against the known levels: 4294967295 arrives as
  // -1. The other enum arguments in this file are converted in the same unchecked way.
  return setTaskPriority(task, EnumPriorityLevel(static_cast<int32_t>(priority)), error);
}

RIV_EXECUTE(ApiAbortTask) {
  RIV_PREP(0, 0, 1, 1);
  bool have = false;
  unsigned long task = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (!apiIs(n, "taskID")) return;
    have = true;
    task = p.getULONG();
  });
  if (!have) return -2;
  return abortTask(task, error);
}

RIV_EXECUTE(ApiCreateGlobalSpare) {
  // The request has to carry text although no param is read from it; what is acted on comes from
  // the object, not from the request.
  RIV_PREP(0, 0, 1, 1);
  return createGlobalSpare(error);
}

RIV_EXECUTE(ApiCreateDedicatedSpare) {
  RIV_PREP(0, 0, 1, 1);
  ApiAddrSets sets(apiSpareIds, 2);
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) { sets.take(n, p); });
  // At least one complete pair is required. adapterID 0, logicalDriveID 1, adapterID 0,
  // logicalDriveID 2 gives two addresses, while an adapterID alone gives none and is refused.
  if (sets.addrs.getAddrCount() == 0) return -2;
  return createDedicatedSpare(sets.addrs, error);
}

RIV_EXECUTE(ApiDeleteSpare) {
  RIV_PREP(0, 0, 1, 1);
  return deleteSpare(error);
}

RIV_EXECUTE(ApiRemoveDedicatedSpare) {
  RIV_PREP(0, 0, 1, 1);
  ApiAddrSets sets(apiSpareIds, 2);
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) { sets.take(n, p); });
  if (sets.addrs.getAddrCount() == 0) return -2;
  return removeDedicatedSpare(sets.addrs, error);
}

RIV_EXECUTE(ApiSetDeviceState) {
  RIV_PREP(0, 0, 1, 1);
  unsigned long state = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (apiIs(n, "deviceState")) state = p.getULONG();
  });
  // A missing deviceState isn't refused: the operation is then called with state 0.
  return setDeviceState(EnumPhysicalDeviceState(static_cast<int32_t>(state)), error);
}

RIV_EXECUTE(ApiIdentifyDevice) {
  RIV_PREP(0, 0, 1, 1);
  unsigned long option = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (apiIs(n, "enumOption")) option = p.getULONG();
  });
  return identifyDevice(EnumIdentifyOption(static_cast<int32_t>(option)), error);
}

RIV_EXECUTE(ApiSetStripeSize) {
  RIV_PREP(0, 0, 1, 1);
  bool found = false;
  long stripe = 1;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "stripeSize")) return;
    found = true;
    stripe = p.getLONG();
  });
  // 1 is the starting value and is refused even when the request gives it explicitly, so it can't
  // be used as a stripe size.
  if (!found || stripe == 1) return -2;
  return setStripeSize(EnumStripeSize(static_cast<int32_t>(stripe)), error);
}

RIV_EXECUTE(ApiIncreaseLogicalDriveSize) {
  RIV_PREP(0, 0, 1, 1);
  // Used when the request has no taskPriority param.
  long priority = 2;
  // One object is filled again for each ChunkSpec element and copied into the list, so an
  // attribute that a later element leaves out keeps the value of the element before.
  ChunkSpec member;
  std::vector<ChunkSpec> members;
  // Walks the parser directly because apiEachParam sees param elements only, and the members come
  // as ChunkSpec elements.
  SimpleXmlParser& p = reader.getParser();
  while (p.parseNext()) {
    if (p.isAttributeOf("ChunkSpec")) {
      const char* n = p.getAttributeName();
      if (apiIs(n, "logicalDriveID"))
        member.setLogicalID(static_cast<uint32_t>(p.getULONG()));
      else if (apiIs(n, "channelID"))
        member.channelID = static_cast<uint32_t>(p.getULONG());
      else if (apiIs(n, "deviceID"))
        member.deviceID = static_cast<uint32_t>(p.getULONG());
      else if (apiIs(n, "startBlock"))
        member.startBlock = static_cast<uint32_t>(p.getULONG());
      else if (apiIs(n, "numBlocks"))
        member.numBlocks = static_cast<uint32_t>(p.getULONG());
      else if (apiIs(n, "groupNum"))
        member.groupNum = static_cast<uint32_t>(p.getULONG());
      else if (apiIs(n, "chunkType")) {
        member.chunkType = EnumChunkType(static_cast<int32_t>(p.getLONG()));
        // chunkType is what completes a member, so it must be the last attribute of its element.
        // Anything after it would count for the next member, and an element without it adds none.
        members.push_back(member);
      }
    } else if (p.isAttribute("param", "taskPriority")) {
      priority = p.getLONG();
    }
  }
  return increaseLogicalDriveSize(members, EnumPriorityLevel(static_cast<int32_t>(priority)), error);
}

RIV_EXECUTE(ApiModifyLogicalDrive) {
  RIV_PREP(0, 0, 1, 1);
  LogicalDriveSpec spec;
  reader.parseLogicalDriveSpec(spec);
  return modifyLogicalDrive(spec, error);
}

RIV_EXECUTE(ApiSetAlarmState) {
  RIV_PREP(0, 0, 1, 1);
  // The place in this table decides the value: state is the index plus 1, so "ALARM_QUIET" at
  // index 2 gives 3. Reordering the words would change what is sent, and the loop bound below must
  // match their number.
  static const char* const words[] = {"ALARM_ENABLED", "ALARM_DISABLED", "ALARM_QUIET", "ALARM_SOUND"};
  bool found = false;
  int state = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "alarmStateIN")) return;
    found = true;
    const char* v = p.getAttributeValue();
    for (int i = 0; i < 4 && v != nullptr; ++i)
      if (apiIs(v, words[i])) state = i + 1;
  });
  // 0 stands for no usable word, whether the param is missing, empty or unknown. The first
  // alarmStateIN settles it: a valid second one doesn't make up for an unknown first.
  if (state == 0) return -2;
  return setAlarmState(EnumAlarmState(state), error);
}

RIV_EXECUTE(ApiSetLogicalDriveCache) {
  RIV_PREP(1, 1, 1, 1);
  bool haveRead = false, haveWrite = false;
  long readMode = 0, writeMode = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (apiIs(n, "readCacheSetting")) {
      haveRead = true;
      readMode = p.getLONG();
    } else if (apiIs(n, "writeCacheSetting")) {
      haveWrite = true;
      writeMode = p.getLONG();
    }
  });
  // Both modes must be given, since a change to one can't be asked for while leaving the other
  // out. With neither present, the read setting is the one reported.
  if (!haveRead) return apiBad(error, "Must pass in readCacheSetting variable");
  if (!haveWrite) return apiBad(error, "Must pass in writeCacheSetting variable");
  return setLogicalDriveCache(EnumLogicalDriveCacheMode(static_cast<int32_t>(readMode)),
                              EnumLogicalDriveCacheMode(static_cast<int32_t>(writeMode)), error);
}

RIV_EXECUTE(ApiSyncRescan) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return syncRescan(error);
}

RIV_EXECUTE(ApiAsyncRescan) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return asyncRescan(error);
}

RIV_EXECUTE(ApiSupportsMethod) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false;
  const char* wanted = nullptr;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "methodName")) return;
    found = true;
    wanted = p.getAttributeValue();
  });
  if (!found) return apiBad(error, "Must pass in methodName variable");
  bool supported = false;
  const int rc = supportsMethod(wanted, supported, error);
  // Written only on success, so a caller must check the return code before looking for the value.
  if (rc == 0) result.writeParam("supported", supported);
  return rc;
}

int ApiSupportsMethod::supportsMethod(const char* wanted, bool& supported, ApiParameterWriter&) {
  // An unknown name is a normal answer, false with return code 0, and not an error. Without an
  // object no method is supported.
  supported = object != nullptr && object->getApiMethod(wanted) != nullptr;
  return 0;
}

RIV_EXECUTE(ApiInitializeLogicalDrive) {
  RIV_PREP(0, 1, 1, 1);
  // names, texts, values and have share one index, and that index is also the argument order of
  // the call at the end. A change to one table has to be made in all of them.
  static const char* const names[5] = {"highBlocks", "lowBlocks", "highOffset", "lowOffset", "blockMultiplier"};
  static const char* const texts[5] = {"Must pass in highBlocks variable", "Must pass in lowBlocks variable",
                                       "Must pass in highOffset variable", "Must pass in lowOffset variable",
                                       "Must pass in blockMultiplier variable"};
  unsigned long values[5] = {0, 0, 0, 0, 0};
  bool have[5] = {false, false, false, false, false};
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    for (int i = 0; i < 5; ++i)
      if (apiIs(n, names[i])) {
        have[i] = true;
        values[i] = p.getULONG();
      }
  });
  // Reports the first missing value in table order: without lowBlocks and lowOffset, the error
  // names lowBlocks.
  for (int i = 0; i < 5; ++i)
    if (!have[i]) return apiBad(error, texts[i]);
  return initializeLogicalDrive(values[0], values[1], values[2], values[3], values[4], error);
}

RIV_EXECUTE(ApiStartBatteryCalibration) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return startBatteryCalibration(error);
}

RIV_EXECUTE(ApiSetControllerDataScrubbing) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false, verify = false;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "verify")) return;
    found = true;
    // Unlike the fix param of synchronizeLogicalDrive, a number isn't accepted here: "1" reads as
    // false.
    verify = apiTextIsTrue(p);
  });
  if (!found) return apiBad(error, "Must pass in verify variable");
  return setControllerDataScrubbing(verify, error);
}

RIV_EXECUTE(ApiSetControllerDataScrubbingRate) {
  RIV_PREP(0, 1, 1, 1);
  int which = 0;  // 1 priority, 2 days
  long value = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    // Whichever of the two params comes first decides, and later ones are ignored: days 7 followed
    // by taskPriority 2 sets the rate by days.
    if (which != 0) return;
    if (apiIs(n, "taskPriority"))
      which = 1;
    else if (apiIs(n, "days"))
      which = 2;
    else
      return;
    value = p.getLONG();
  });
  // The argument's type selects between two functions of the same name, so the casts choose the
  // meaning and not just the width. With neither param given, the days form is called with 0.
  if (which == 1) return setControllerDataScrubbingRate(EnumPriorityLevel(static_cast<int32_t>(value)), error);
  return setControllerDataScrubbingRate(static_cast<unsigned long>(value), error);
}

RIV_EXECUTE(ApiStartHardDriveTask) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false;
  long task = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "hdtask")) return;
    found = true;
    task = p.getLONG();
  });
  // An hdtask of 0 is treated like a missing one, so 0 never reaches the operation.
  if (!found || task == 0) return apiBad(error, "No task specified");
  return startHardDriveTask(EnumHardDriveTask(static_cast<int32_t>(task)), error);
}

RIV_EXECUTE(ApiRestartLogicalDriveMigration) {
  RIV_PREP(0, 1, 1, 1);
  return restartLogicalDriveMigration(error);
}

RIV_EXECUTE(ApiCreateDiskSet) {
  RIV_PREP(0, 1, 1, 1);
  ApiAddrSets sets(apiDriveIds, 3);
  const char* label = nullptr;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (apiIs(n, "label"))
      label = p.getAttributeValue();
    else
      sets.take(n, p);
  });
  // Neither part is required here: without a label the operation gets null, and without a complete
  // set of three ids it gets an empty collection.
  return createDiskSet(sets.addrs, label, error);
}

RIV_EXECUTE(ApiAddDrivesToDiskSet) {
  RIV_PREP(0, 1, 1, 1);
  ApiAddrSets sets(apiDriveIds, 3);
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) { sets.take(n, p); });
  // An empty collection is passed on, where the dedicated spare methods would answer -2.
  // removeDrivesFromDiskSet does the same.
  return addDrivesToDiskSet(sets.addrs, error);
}

RIV_EXECUTE(ApiRemoveDrivesFromDiskSet) {
  RIV_PREP(0, 1, 1, 1);
  ApiAddrSets sets(apiDriveIds, 3);
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) { sets.take(n, p); });
  return removeDrivesFromDiskSet(sets.addrs, error);
}

RIV_EXECUTE(ApiSetDiskSetOwnership) {
  RIV_PREP(0, 1, 1, 1);
  bool have = false;
  unsigned long owner = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (!apiIs(n, "owner")) return;
    have = true;
    owner = p.getULONG();
  });
  if (!have) return -2;
  return setDiskSetOwnership(EnumClusterState(static_cast<int32_t>(owner)), error);
}

RIV_EXECUTE(ApiSetDiskSetName) {
  RIV_PREP(0, 1, 1, 1);
  bool have = false;
  const char* name = nullptr;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (!apiIs(n, "name")) return;
    have = true;
    name = p.getAttributeValue();
  });
  // Here the name param must be present, while setLogicalDriveName goes ahead without one.
  if (!have) return -2;
  return setDiskSetName(name, error);
}

RIV_EXECUTE(ApiSetDiskSetSpareEnabled) {
  RIV_PREP(0, 1, 1, 1);
  bool have = false, enabled = false;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (!apiIs(n, "spareEnabled")) return;
    have = true;
    // Read as a number, so 1 enables and 0 disables; the word test of apiTextIsTrue isn't applied.
    enabled = p.getULONG() != 0;
  });
  if (!have) return -2;
  return setDiskSetSpareEnabled(enabled, error);
}

RIV_EXECUTE(ApiDeleteDiskSet) {
  RIV_PREP(0, 1, 1, 1);
  return deleteDiskSet(error);
}

RIV_EXECUTE(ApiDeleteAllArrays) {
  // Any request text at all is enough to go ahead; no param is read as a confirmation.
  RIV_PREP(0, 1, 1, 1);
  return deleteAllArrays(error);
}

RIV_EXECUTE(ApiSetWriteCacheEnable) {
  RIV_PREP(0, 1, 1, 1);
  bool have = false, enable = false;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    // setLogicalDriveCache has a param of the same name but takes it as a cache mode. Here it is a
    // switch, and any value other than 0 turns the cache on.
    if (!apiIs(n, "writeCacheSetting")) return;
    have = true;
    enable = p.getULONG() != 0;
  });
  if (!have) return -2;
  return setWriteCacheEnable(enable, error);
}

RIV_EXECUTE(ApiInitializeHardDrive) {
  RIV_PREP(0, 1, 1, 1);
  return initializeHardDrive(error);
}

RIV_EXECUTE(ApiGetControllerLog) {
  RIV_PREP(0, 1, 1, 0);
  return reader.hasText() ? -1 : -2;
}

RIV_EXECUTE(ApiClearControllerLog) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false;
  // Sent when the request names no logType, so leaving the param out still clears a log.
  long type = 7;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "logType")) return;
    found = true;
    type = p.getLONG();
  });
  return clearControllerLog(EnumLogTypeRequest(static_cast<int32_t>(type)), error);
}

RIV_EXECUTE(ApiScsiPassThru) {
  RIV_PREP(0, 1, 1, 0);
  return reader.hasText() ? -1 : -2;
}

RIV_EXECUTE(ApiPauseResumeIO) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false;
  unsigned long timeout = 0;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "timeout")) return;
    found = true;
    timeout = p.getULONG();
  });
  // A missing timeout isn't refused; the operation is called with 0.
  return pauseResumeIO(timeout, error);
}

RIV_EXECUTE(ApiTestAllSpares) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  unsigned long count = 0;
  return testAllSpares(count, error);
}

RIV_EXECUTE(ApiDownHardDrive) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false, force = false;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "forceDown")) return;
    found = true;
    force = p.getLONG() != 0;
  });
  // Without forceDown the operation is still called, with force false.
  return downHardDrive(force, error);
}

RIV_EXECUTE(ApiUpgradeControllerFirmware) {
  RIV_PREP(0, 1, 1, 1);
  // Starts as an empty text, and a null value becomes one as well, so the operation never receives
  // null. A missing file name isn't refused here.
  const char* base = "";
  bool oemCheck = true;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (apiIs(n, "baseFilename")) {
      base = p.getAttributeValue() ? p.getAttributeValue() : "";
    } else if (apiIs(n, "doOemCheck")) {
      const char* v = p.getAttributeValue();
      // The check stays on unless it is clearly switched off: only "false" and "0" do so, while
      // "no", "FALSE" or a null value leave it on.
      oemCheck = !(v != nullptr && (apiIs(v, "false") || apiIs(v, "0")));
    }
  });
  return upgradeFirmware(base, oemCheck, error);
}

RIV_EXECUTE(ApiSetCopybackEnabled) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false, enable = false;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "bEnable")) return;
    found = true;
    enable = p.getLONG() != 0;
  });
  // Leaving bEnable out has the same effect as sending 0: the operation is called with false.
  return setCopybackEnabled(enable, error);
}

RIV_EXECUTE(ApiIsControllerPaused) {
  RIV_PREP(0, 1, 1, 1);
  bool paused = false;
  const int rc = isControllerPaused(paused, error);
  // Written even when the call fails; paused then holds its starting value false unless the
  // operation set it. Look at the return code before trusting the value.
  result.writeParam("isControllerPaused", paused);
  result.getStream().TerminateAt(result.getStream().getLength());
  return rc;
}

RIV_EXECUTE(ApiCreateCandidateSpare) {
  RIV_PREP(0, 1, 1, 1);
  return createCandidateSpare(error);
}

RIV_EXECUTE(ApiSetLogicalDriveState) {
  RIV_PREP(0, 1, 1, 1);
  bool found = false;
  // The state requested when the param is missing, so a request without it still changes the
  // drive's state.
  long state = 2;
  apiEachParam(reader, [&](const char* n, SimpleXmlParser& p) {
    if (found || !apiIs(n, "state")) return;
    found = true;
    state = p.getLONG();
  });
  return setLogicalDriveState(EnumLogicalDeviceState(static_cast<int32_t>(state)), error);
}

RIV_EXECUTE(ApiSnapshot) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return -1;
}

RIV_EXECUTE(ApiDiskDiagnostic) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return -1;
}

RIV_EXECUTE(ApiControllerDiagnostic) {
  (void)reader;
  RIV_PREP(0, 1, 1, 0);
  return -1;
}
