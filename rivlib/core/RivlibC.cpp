/*
 * Runs the library's operations against a tree of storage objects. Execute() takes a command as
 * text and writes into caller buffers, while the typed functions mostly go through runTyped(),
 * which finds the addressed node, fetches its method by name and calls it. Methods report details
 * as XML in the shared errorWriter, and debugXmlToRet() turns that text into Ret fields. Each
 * typed operation that uses errorWriter discards its old text first, so the details of one call
 * last only until the next. Exceptions from lookups and methods become return codes.
 */
#include "RivlibC.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "RivDebug.h"
#include "hwio/hwio.h"

namespace {

const char* const rivCfgLog = "/var/log/storcfg.txt";
const char* const rivEvtLog = "/var/log/storevt.txt";
const char* const rivTskLog = "/var/log/stortsk.txt";

// Appends to an existing log; a missing or unwritable file loses the entry.
void rivAppendLog(const char* path, const std::string& text) {
  // There is no O_CREAT, so logging to a path starts only once someone has created the file.
  // O_APPEND places each write at the current end of the file.
  const int fd = hwio::open(path, O_RDWR | O_APPEND);
  if (fd < 0) return;
  size_t done = 0;
  // A write may accept only part of the data, so the loop continues from the first unwritten byte.
  // An error or a zero count ends it and drops the rest, which avoids spinning forever.
  while (done < text.size()) {
    const ssize_t n = hwio::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  hwio::close(fd);
}

// The writer's text as a C string: up to its length or an earlier NUL.
std::string rivWriterText(ApiParameterWriter& w) {
  VStream& s = w.getStream();
  // A writer without a block counts as empty text; the check must precede the strnlen call, which
  // needs a real pointer.
  if (s.getData() == nullptr) return std::string();
  s.TerminateAt(s.getLength());
  // The length bounds the scan, so a text holding no NUL is still read only up to its end.
  return std::string(s.getData(), strnlen(s.getData(), s.getLength()));
}

void rivTerminate(ApiParameterWriter& w) { w.getStream().TerminateAt(w.getStream().getLength()); }

// The offending character of a parse error, escaped as an attribute value.
std::string rivEscapedChar(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: {
      const unsigned char u = static_cast<unsigned char>(c);
      // Tab, newline, carriage return and 0x20 to 0x7F pass through unchanged. Other control
      // characters and bytes above 0x7F become a space, so the message stays plain ASCII.
      if (u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u <= 0x7F)) return std::string(1, c);
      return " ";
    }
  }
}

}  // namespace

RivlibC::RivlibC() : version(RIVLIB_VERSION), resultWriter(32768), errorWriter(4096) {
  rivdebug::constructing("RivlibC");
}

// system refers to an object that is handled as a child of this one, as activateSystem() shows, so
// it is reset after the children are deleted and is not deleted separately.
RivlibC::~RivlibC() {
  rivdebug::destructing("RivlibC");
  deleteChildren();
  system = nullptr;
}

// The base class writes its part first, so the version follows whatever StorObjectC emits.
void RivlibC::writeTo(WriterC* w) const {
  StorObjectC::writeTo(w);
  w->write("version", version.c_str());
}

// Swaps in a new system tree and disposes of the old one. Passing null just drops the current
// tree. Pointers into the old tree must not be used afterwards.
void RivlibC::activateSystem(SystemC* next) {
  // Activating the current system again must do nothing; going on would delete the very tree that
  // stays active.
  if (next == system) return;
  SystemC* previous = system;
  // The new pointer is stored before the old tree is deleted, so system does not refer to a dying
  // object during deleteChild().
  system = next;
  if (previous != nullptr) deleteChild(previous);
}

// Common path of the typed operations: clear the error text, resolve the address from the chosen
// start, fetch the named method, check its type and run the call. The result is -12 if no node is
// found, noMethod if the method is absent, -13 if something throws, and otherwise the method's own
// code. The call may write to errorWriter, whose XML is then folded into the Ret.
template <class Method, class Call>
Ret RivlibC::runTyped(const Addr& address, Search search, const char* name, int noMethod, Call call) {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  try {
    // fromSystem needs an active system, and without one the result is -12. fromRoot starts at
    // this object and so does not depend on system being set.
    StorObjectC* start = search == fromSystem ? static_cast<StorObjectC*>(system) : this;
    StorObjectC* node = start != nullptr ? start->getChild(address, true) : nullptr;
    if (node == nullptr) return Ret(-12);
    // The cast yields null both for an unknown name and for a method of another class, so the two
    // cases share the noMethod code. These early returns skip the XML step and leave the detail
    // fields at 0.
    Method* method = dynamic_cast<Method*>(node->getApiMethod(name));
    if (method == nullptr) return Ret(noMethod);
    ret.setReturn(call(*method));
  } catch (...) {
    // Only the code is replaced; error text written before the throw is still parsed below.
    ret.setReturn(-13);
  }
  return debugXmlToRet(errorWriter, ret);
}

// Copies known attributes of the error XML into the detail fields of ret and returns the same
// object. The overall returnCode is left alone, since the XML describes causes and not the
// outcome. Unknown elements and attributes are ignored, and a repeated one overwrites the earlier
// value.
Ret& RivlibC::debugXmlToRet(ApiParameterWriter& writer, Ret& ret) {
  VStream& s = writer.getStream();
  if (s.getData() == nullptr || s.getLength() == 0) return ret;
  // The parser works on a private copy, so the writer's text stays intact. getEvents() and
  // getTasks() log that text after this function has run.
  std::vector<char> text(s.getData(), s.getData() + s.getLength());
  // Malformed text simply ends the parsing: fields filled so far are kept, and the operation's
  // result is not turned into a failure.
  try {
    SimpleXmlParser p(text.data(), text.size());
    while (p.parseNext()) {
      if (!(p.getEvent() & SimpleXmlParser::attribute) || p.getElementName() == nullptr ||
          p.getAttributeName() == nullptr)
        continue;
      // Dispatch goes by element and attribute together, because names recur. An attribute status
      // of 2 on scsi sets SCSIStatus to 2, while the same attribute on ioctl sets IOCStatus.
      const std::string e = p.getElementName(), a = p.getAttributeName();
      // The value is fetched in both signednesses up front and narrowed to 32 bits; each branch
      // below picks the one that matches its field.
      const int32_t s32 = static_cast<int32_t>(p.getLONG());
      const uint32_t u32 = static_cast<uint32_t>(p.getULONG());
      if ((e == "api" || e == "ioctl") && a == "returnCode")
        ret.setAPIReturn(s32);
      else if (e == "misc" && a == "u32")
        ret.setUnsignedReturn(u32);
      else if (e == "misc" && a == "s32")
        ret.setSignedReturn(s32);
      else if (e == "ioctl" && a == "status")
        ret.setIOCStatus(u32);
      else if (e == "ioctl" && a == "logInfo")
        ret.setIOCLogInfo(u32);
      else if (e == "retry" && a == "number")
        ret.setRetryNumber(s32);
      else if (e == "scsi" && a == "state")
        ret.setSCSIState(u32);
      else if (e == "scsi" && a == "status")
        ret.setSCSIStatus(u32);
      else if (e == "requestSense" && a == "dataErrorCode")
        ret.setSenseDataError(u32);
      else if (e == "requestSense" && a == "key")
        ret.setSenseKey(u32);
      else if (e == "requestSense" && a == "code")
        ret.setSenseCode(u32);
      else if (e == "requestSense" && a == "codeQualifier")
        ret.setSenseCodeQualifier(u32);
    }
  } catch (...) {
  }
  return ret;
}

// Text entry point. resultLength and errorLength carry the buffer capacity in and the number of
// bytes written out; a null length pointer means a capacity of 0. The return value is the method's
// own code or one of the negative codes set here.
int RivlibC::Execute(char* command, unsigned long commandLength, char* parameters, unsigned long parametersLength,
                     char* result, unsigned long* resultLength, char* error, unsigned long* errorLength) {
  const unsigned long resultCapacity = resultLength ? *resultLength : 0;
  const unsigned long errorCapacity = errorLength ? *errorLength : 0;
  // Zeroed after the capacities are saved, so each early return below reports empty output.
  if (resultLength) *resultLength = 0;
  if (errorLength) *errorLength = 0;
  if (command == nullptr) return -16;
  int rc = -1;
  try {
    ApiParameterReader reader(command, commandLength);
    Addr address;
    const char* name = reader.parseCommand(&address);
    if (name == nullptr) return -16;
    StorObjectC* node = nullptr;
    ApiMethod* method = nullptr;
    // A valid address selects a node inside the system tree. An invalid one, such as an Addr with
    // no id set, means a library-level command: this object's methods are tried first, then those
    // of the system.
    if (address.isValid()) {
      // With no active system an addressed command ends in -1; -12 is kept for an address that the
      // existing tree does not contain.
      if (system == nullptr) return -1;
      node = system->getChild(address, true);
      if (node == nullptr) return -12;
      method = node->getApiMethod(name);
    } else {
      method = getApiMethod(name);
      if (method == nullptr && system != nullptr) method = system->getApiMethod(name);
    }
    if (method == nullptr) return -1;
    // Capacities are clamped to 32 bits. Where unsigned long has 64 bits, a bare cast would turn a
    // capacity of 0x100000000 into 0.
    const uint32_t rcap = static_cast<uint32_t>(resultCapacity > 0xFFFFFFFFul ? 0xFFFFFFFFul : resultCapacity);
    const uint32_t ecap = static_cast<uint32_t>(errorCapacity > 0xFFFFFFFFul ? 0xFFFFFFFFul : errorCapacity);
    // A null buffer gets capacity 0 whatever length the caller passed, so the stated size is not
    // applied to a missing block.
    ApiParameterWriter errorWriterHere(error, error ? ecap : 0);
    ApiParameterWriter resultWriterHere(result, result ? rcap : 0);
    // The same reader is pointed from the command to the parameters before the method runs.
    // Without parameters it is attached to nothing, so the method does not read the command text
    // as its input.
    if (parameters != nullptr)
      reader.attach(parameters, parametersLength);
    else
      reader.attach(nullptr, 0);
    // This inner try exists because the writers are in scope here, so a parse error in the
    // parameters can be described in the error output. One raised while parsing the command
    // reaches the outer handler and yields only -2.
    try {
      rc = method->Execute(reader, resultWriterHere, errorWriterHere);
    } catch (const SimpleXmlException& e) {
      // 96 bytes are enough: 44 characters of text, up to 10 digits, 3 of punctuation, up to 6 for
      // an escaped character such as the one for a double quote, the closing quote and the NUL
      // make 65.
      char description[96];
      std::snprintf(description, sizeof description, "XML parse error occured at character number %u: '%s'", e.position,
                    rivEscapedChar(e.character).c_str());
      if (errorWriterHere.hasBlock()) errorWriterHere.writeBadParam(description, 0);
      rc = -2;
    }
    // Overflow takes precedence over the method's own code, and result overflow over error
    // overflow. Both returns come before the lengths are published, so the caller sees 0 and does
    // not take cut-off text for complete output.
    if (resultWriterHere.getStream().overflowed()) return -14;
    if (errorWriterHere.getStream().overflowed()) return -15;
    if (resultLength) *resultLength = resultWriterHere.getStream().getLength();
    if (errorLength) *errorLength = errorWriterHere.getStream().getLength();
    return rc;
  } catch (const SimpleXmlException&) {
    return -2;
  } catch (...) {
    // An exception may have left half-written output, so both lengths go back to 0 along with the
    // -13.
    if (resultLength) *resultLength = 0;
    if (errorLength) *errorLength = 0;
    return -13;
  }
}

// Runs the buildConfig method registered on this object itself, not on a node of the tree. If that
// method is absent, the initial -1 is returned.
Ret RivlibC::buildSystemConfig() {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  try {
    if (ApiBuildConfig* m = dynamic_cast<ApiBuildConfig*>(getApiMethod("buildConfig")))
      ret.setReturn(m->buildConfig(errorWriter));
  } catch (...) {
    ret.setReturn(-13);
  }
  return debugXmlToRet(errorWriter, ret);
}

// Appends one log entry made of head plus, on failure, the code and the current error text, or on
// success the text of out. It must run before errorWriter is discarded again. With a null out, a
// success logs only the head.
void RivlibC::writeLogResult(const char* path, const std::string& head, const Ret& ret, ApiParameterWriter* out,
                             bool signedReturn) {
  std::string entry = head;
  if (ret.getReturn() != 0) {
    char code[48];
    // The flag decides how a negative code looks in the log: -12 prints as -12 when signed and as
    // 4294967284 when unsigned. The cast through uint32_t keeps the unsigned form at 32 bits,
    // where widening directly would sign-extend it.
    if (signedReturn)
      std::snprintf(code, sizeof code, "ret.getReturn()==%ld, ", static_cast<long>(ret.getReturn()));
    else
      std::snprintf(code, sizeof code, "ret.getReturn()==%lu, ",
                    static_cast<unsigned long>(static_cast<uint32_t>(ret.getReturn())));
    entry += code;
    entry += rivWriterText(errorWriter);
  } else if (out != nullptr) {
    entry += rivWriterText(*out);
  }
  rivAppendLog(path, entry);
}

namespace {
std::string rivTimeHead() {
  char head[40];
  // Milliseconds are cut down to whole seconds. The leading newline starts each entry on a fresh
  // line.
  std::snprintf(head, sizeof head, "\ntime=%lu", static_cast<unsigned long>(hwio::now_ms() / 1000));
  return head;
}
}  // namespace

// Always rebuilds the configuration, then writes the object tree to out as XML. Use
// getCachedSystemConfig() where an existing tree will do. The outcome is logged whether or not it
// succeeded.
Ret RivlibC::getSystemConfig(ApiParameterWriter& out) {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  out.getStream().Discard();
  try {
    ApiBuildConfig* build = dynamic_cast<ApiBuildConfig*>(getApiMethod("buildConfig"));
    ApiGetObjectTree* tree = dynamic_cast<ApiGetObjectTree*>(getApiMethod("getObjectTree"));
    // Both methods are required before the build starts, so a missing tree method gives -1 without
    // a rebuild that could not be reported.
    if (build != nullptr && tree != nullptr) {
      ret.setReturn(build->buildConfig(errorWriter));
      if (ret.getReturn() == 0) {
        ret.setReturn(tree->getObjectXmlTree(out, errorWriter));
        // A writer that ran out of room turns success into -14, while a failure from the tree
        // method keeps its own code.
        if (ret.getReturn() == 0 && out.getStream().overflowed()) ret.setReturn(-14);
        rivTerminate(out);
      }
    }
  } catch (...) {
    ret.setReturn(-13);
  }
  writeLogResult(rivCfgLog, rivTimeHead(), ret, &out, false);
  return debugXmlToRet(errorWriter, ret);
}

// Builds the configuration only when no system is active, so the XML may describe an older state
// than getSystemConfig() would report.
Ret RivlibC::getCachedSystemConfig(ApiParameterWriter& out) {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  out.getStream().Discard();
  try {
    if (system == nullptr)
      if (ApiBuildConfig* build = dynamic_cast<ApiBuildConfig*>(getApiMethod("buildConfig")))
        ret.setReturn(build->buildConfig(errorWriter));
    // system is tested again because the build is expected to have activated one. If it is still
    // null, the build's code, or -1 without a build method, is what gets returned. If it is set,
    // the tree method's code takes its place.
    if (system != nullptr) {
      if (ApiGetObjectTree* tree = dynamic_cast<ApiGetObjectTree*>(getApiMethod("getObjectTree"))) {
        ret.setReturn(tree->getObjectXmlTree(out, errorWriter));
        if (ret.getReturn() == 0 && out.getStream().overflowed()) ret.setReturn(-14);
        rivTerminate(out);
      }
    }
  } catch (...) {
    ret.setReturn(-13);
  }
  writeLogResult(rivCfgLog, rivTimeHead(), ret, &out, false);
  return debugXmlToRet(errorWriter, ret);
}

// Writes the count to out as a small XML element. Out is discarded first, so it stays empty if the
// method is missing.
Ret RivlibC::getControllerCount(ApiParameterWriter& out) {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  out.getStream().Discard();
  try {
    if (ApiGetControllerCount* m = dynamic_cast<ApiGetControllerCount*>(getApiMethod("getControllerCount"))) {
      unsigned long count = 0;
      ret.setReturn(m->getControllerCount(count, errorWriter));
      // A failed query reports 0 controllers, not a partial count; the element is still written,
      // and the failure shows in the returned code.
      if (ret.getReturn() != 0) count = 0;
      VStream& s = out.getStream();
      s.Put("<getControllerCount count=\"");
      s.Put(static_cast<unsigned long long>(count), 8);
      s.Put("\" />");
      rivTerminate(out);
    }
  } catch (...) {
    ret.setReturn(-13);
  }
  return debugXmlToRet(errorWriter, ret);
}

// Same query for callers that want the number itself. A failure code from the method resets count
// to 0; when the method is missing, count keeps the caller's value.
Ret RivlibC::getControllerCount(unsigned long& count) {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  try {
    if (ApiGetControllerCount* m = dynamic_cast<ApiGetControllerCount*>(getApiMethod("getControllerCount"))) {
      ret.setReturn(m->getControllerCount(count, errorWriter));
      if (ret.getReturn() != 0) count = 0;
    }
  } catch (...) {
    ret.setReturn(-13);
  }
  return debugXmlToRet(errorWriter, ret);
}

// supported is handed to the method by reference and not set here, so it has no new value when the
// node or the method was not found. Check the return code before reading it.
Ret RivlibC::supportsMethod(const Addr& a, const char* name, bool& supported) {
  return runTyped<ApiSupportsMethod>(a, fromSystem, "supportsMethod", -1, [&](ApiSupportsMethod& m) {
    return m.supportsMethod(name, supported, errorWriter);
  });
}

// XML variant: the text goes to the method's generic Execute(), so no typed cast is needed. The
// text must be NUL-terminated, since its length comes from strlen. A parse error ends in -13 here,
// whereas RivlibC::Execute() reports it as -2.
Ret RivlibC::createLogicalDrive(const Addr& controller, char* xml) {
  Ret ret(-1);
  errorWriter.getStream().Discard();
  // The bad-parameter text is left in errorWriter, but this return does not parse it, so the Ret
  // carries only -2.
  if (xml == nullptr) {
    errorWriter.writeBadParam("NULL xml buffer (pXmlBuffer)", 0);
    return Ret(-2);
  }
  try {
    ApiParameterReader reader(xml, std::strlen(xml));
    StorObjectC* node = system != nullptr ? system->getChild(controller, true) : nullptr;
    if (node == nullptr) return Ret(-12);
    if (ApiMethod* m = node->getApiMethod("createLogicalDrive"))
      ret.setReturn(m->Execute(reader, resultWriter, errorWriter));
  } catch (...) {
    ret.setReturn(-13);
  }
  return debugXmlToRet(errorWriter, ret);
}

// ---- Typed operations -----------------------------------------------------

#define RIV_TYPED(Method, name, search, noMethod, expr) \
  runTyped<Method>(a, search, name, noMethod, [&](Method& m) { return m.expr; })

// RIV_TYPED uses the name a for the address, so a function using it needs a variable called a. Its
// last argument is pasted after the method object and evaluated inside the lambda, that is, only
// once the node and the method have been found.
Ret RivlibC::createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
  return RIV_TYPED(ApiCreateLogicalDrive, "createLogicalDrive", fromSystem, -1, createLogicalDrive(spec, errorWriter));
}

// The second parameter is not used. Out is emptied first, so it holds no events from an earlier
// call even when the lookup fails.
Ret RivlibC::getEvents(const Addr& a, unsigned long, ApiParameterWriter& out) {
  out.getStream().Discard();
  bool found = false;
  Ret ret = runTyped<ApiGetEvents>(a, fromSystem, "getEvents", -1, [&](ApiGetEvents& m) {
    // Set before the call, so a method that throws is still logged with -13, while an unresolved
    // address or missing method leaves no log entry.
    found = true;
    int rc = m.getEvents(out, errorWriter);
    if (rc == 0 && out.getStream().overflowed()) rc = -14;
    rivTerminate(out);
    return rc;
  });
  if (found) {
    char head[48];
    std::snprintf(head, sizeof head, "\n\nctlrNum=%lu", static_cast<unsigned long>(a.getAdapterID()));
    writeLogResult(rivEvtLog, head, ret, &out, false);
  }
  return ret;
}

Ret RivlibC::getEvents(const Addr&, unsigned long, EventCollection&) { return Ret(-1); }

Ret RivlibC::setAlarmState(const Addr& a, EnumAlarmState s) {
  return RIV_TYPED(ApiSetAlarmState, "setAlarmState", fromSystem, -1, setAlarmState(s, errorWriter));
}
Ret RivlibC::syncRescan(const Addr& a) {
  return RIV_TYPED(ApiSyncRescan, "syncRescan", fromSystem, -1, syncRescan(errorWriter));
}
Ret RivlibC::asyncRescan(const Addr& a) {
  return RIV_TYPED(ApiAsyncRescan, "asyncRescan", fromSystem, -1, asyncRescan(errorWriter));
}
// The data scrubbing calls pass -12 for a missing method, so a controller without this feature
// looks the same to the caller as an address that was not found.
Ret RivlibC::setControllerDataScrubbing(const Addr& a, bool v) {
  return RIV_TYPED(ApiSetControllerDataScrubbing, "setControllerDataScrubbing", fromSystem, -12,
                   setControllerDataScrubbing(v, errorWriter));
}
Ret RivlibC::setControllerDataScrubbingRate(const Addr& a, EnumPriorityLevel p) {
  return RIV_TYPED(ApiSetControllerDataScrubbingRate, "setControllerDataScrubbingRate", fromSystem, -12,
                   setControllerDataScrubbingRate(p, errorWriter));
}
// Shares the method name and class with the priority overload above; the type of the second
// argument decides which version runs.
Ret RivlibC::setControllerDataScrubbingRate(const Addr& a, unsigned long days) {
  return RIV_TYPED(ApiSetControllerDataScrubbingRate, "setControllerDataScrubbingRate", fromSystem, -12,
                   setControllerDataScrubbingRate(days, errorWriter));
}
Ret RivlibC::testAllSpares(const Addr& a) {
  unsigned long count = 0;
  bool ran = false;
  Ret ret = runTyped<ApiTestAllSpares>(a, fromSystem, "testAllSpares", -1, [&](ApiTestAllSpares& m) {
    ran = true;
    return m.testAllSpares(count, errorWriter);
  });
  // Stored after runTyped() has parsed the error XML, so the count from the method wins over an
  // unsigned value found there. Storing it earlier would let the XML overwrite it.
  if (ran) ret.setUnsignedReturn(static_cast<uint32_t>(count));
  return ret;
}
// The file name and the check flag go to the method unexamined; this layer neither opens the file
// nor tests the name for null.
Ret RivlibC::upgradeControllerFirmware(const Addr& a, const char* file, bool check) {
  return RIV_TYPED(ApiUpgradeControllerFirmware, "upgradeControllerFirmware", fromSystem, -1,
                   upgradeFirmware(file, check, errorWriter));
}
Ret RivlibC::setCopybackEnabled(const Addr& a, bool v) {
  return RIV_TYPED(ApiSetCopybackEnabled, "setCopybackEnabled", fromSystem, -1, setCopybackEnabled(v, errorWriter));
}
Ret RivlibC::isControllerPaused(const Addr& a, bool& paused) {
  return RIV_TYPED(ApiIsControllerPaused, "isControllerPaused", fromSystem, -1,
                   isControllerPaused(paused, errorWriter));
}
// The lookup name is controllerDiagnostic and not the name of this function, so the two must not
// be assumed to match when adding methods.
Ret RivlibC::startControllerDiagnostic(const Addr& a, EnumAdapterDiagType t) {
  return RIV_TYPED(ApiControllerDiagnostic, "controllerDiagnostic", fromSystem, -1, startDiag(t, errorWriter));
}
Ret RivlibC::setLogicalDriveName(const Addr& a, const char* n) {
  return RIV_TYPED(ApiSetLogicalDriveName, "setLogicalDriveName", fromSystem, -1, setLogicalDriveName(n, errorWriter));
}
// From here on several operations on logical drives and disk sets search from this object and not
// from system. The address is resolved by the root's own getChild(), and a null system is not by
// itself a reason for -12.
Ret RivlibC::setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode r, EnumLogicalDriveCacheMode w) {
  return RIV_TYPED(ApiSetLogicalDriveCache, "setLogicalDriveCache", fromRoot, -1,
                   setLogicalDriveCache(r, w, errorWriter));
}
Ret RivlibC::synchronizeLogicalDrive(const Addr& a, bool fix) {
  return RIV_TYPED(ApiSynchronizeLogicalDrive, "synchronizeLogicalDrive", fromRoot, -1,
                   synchronizeLogicalDrive(fix, errorWriter));
}
Ret RivlibC::deleteLogicalDrive(const Addr& a) {
  return RIV_TYPED(ApiDeleteLogicalDrive, "deleteLogicalDrive", fromRoot, -1, deleteLogicalDrive(errorWriter));
}
Ret RivlibC::setStripeSize(const Addr& a, EnumStripeSize s) {
  return RIV_TYPED(ApiSetStripeSize, "setStripeSize", fromRoot, -1, setStripeSize(s, errorWriter));
}
Ret RivlibC::increaseLogicalDriveSize(const Addr& a, const std::vector<ChunkSpec>& c, EnumPriorityLevel p) {
  return RIV_TYPED(ApiIncreaseLogicalDriveSize, "increaseLogicalDriveSize", fromRoot, -1,
                   increaseLogicalDriveSize(c, p, errorWriter));
}
Ret RivlibC::modifyLogicalDrive(const Addr& a, const LogicalDriveSpec& s) {
  return RIV_TYPED(ApiModifyLogicalDrive, "modifyLogicalDrive", fromRoot, -1, modifyLogicalDrive(s, errorWriter));
}
// Five neighbouring arguments of the same type are passed on in order, so the compiler will not
// notice if two are swapped.
Ret RivlibC::initializeLogicalDrive(const Addr& a, unsigned long hb, unsigned long lb, unsigned long ho,
                                    unsigned long lo, unsigned long bm) {
  return RIV_TYPED(ApiInitializeLogicalDrive, "initializeLogicalDrive", fromRoot, -1,
                   initializeLogicalDrive(hb, lb, ho, lo, bm, errorWriter));
}
Ret RivlibC::restartLogicalDriveMigration(const Addr& a) {
  return RIV_TYPED(ApiRestartLogicalDriveMigration, "restartLogicalDriveMigration", fromRoot, -1,
                   restartLogicalDriveMigration(errorWriter));
}
Ret RivlibC::createSnapshot(const Addr& source, const Addr& target, bool flag) {
  // The macro needs an address called a. Binding it to source makes the source's node the one
  // whose method runs; target is only passed along as an argument.
  const Addr& a = source;
  return RIV_TYPED(ApiSnapshot, "snapshot", fromSystem, -1, create(source, target, flag, errorWriter));
}
// The address is used twice: to find the node and as the argument telling remove() which object is
// meant.
Ret RivlibC::removeSnapshot(const Addr& a) {
  return RIV_TYPED(ApiSnapshot, "snapshot", fromSystem, -1, remove(a, errorWriter));
}
Ret RivlibC::createDiskSet(const Addr& a, const AddrCollection& c, const char* n) {
  return RIV_TYPED(ApiCreateDiskSet, "createDiskSet", fromRoot, -1, createDiskSet(c, n, errorWriter));
}
Ret RivlibC::addDrivesToDiskSet(const Addr& a, const AddrCollection& c) {
  return RIV_TYPED(ApiAddDrivesToDiskSet, "addDrivesToDiskSet", fromRoot, -1, addDrivesToDiskSet(c, errorWriter));
}
Ret RivlibC::removeDrivesFromDiskSet(const Addr& a, const AddrCollection& c) {
  return RIV_TYPED(ApiRemoveDrivesFromDiskSet, "removeDrivesFromDiskSet", fromRoot, -1,
                   removeDrivesFromDiskSet(c, errorWriter));
}
Ret RivlibC::setDiskSetOwnership(const Addr& a, EnumClusterState s) {
  return RIV_TYPED(ApiSetDiskSetOwnership, "setDiskSetOwnership", fromRoot, -1, setDiskSetOwnership(s, errorWriter));
}
Ret RivlibC::setDiskSetName(const Addr& a, const char* n) {
  return RIV_TYPED(ApiSetDiskSetName, "setDiskSetName", fromRoot, -1, setDiskSetName(n, errorWriter));
}
Ret RivlibC::deleteDiskSet(const Addr& a) {
  return RIV_TYPED(ApiDeleteDiskSet, "deleteDiskSet", fromRoot, -1, deleteDiskSet(errorWriter));
}
Ret RivlibC::setDiskSetSpareEnabled(const Addr& a, bool v) {
  return RIV_TYPED(ApiSetDiskSetSpareEnabled, "setDiskSetSpareEnabled", fromRoot, -1,
                   setDiskSetSpareEnabled(v, errorWriter));
}
// Array deletion is the same operation as deleting a disk set, so a change to deleteDiskSet()
// affects both.
Ret RivlibC::deleteArray(const Addr& a) { return deleteDiskSet(a); }
Ret RivlibC::deleteAllArrays(const Addr& a) {
  return RIV_TYPED(ApiDeleteAllArrays, "deleteAllArrays", fromRoot, -1, deleteAllArrays(errorWriter));
}
Ret RivlibC::setDeviceState(const Addr& a, EnumPhysicalDeviceState s) {
  return RIV_TYPED(ApiSetDeviceState, "setDeviceState", fromSystem, -1, setDeviceState(s, errorWriter));
}
Ret RivlibC::createGlobalSpare(const Addr& a) {
  return RIV_TYPED(ApiCreateGlobalSpare, "createGlobalSpare", fromSystem, -1, createGlobalSpare(errorWriter));
}
Ret RivlibC::createDedicatedSpare(const Addr& a, const AddrCollection& c) {
  return RIV_TYPED(ApiCreateDedicatedSpare, "createDedicatedSpare", fromSystem, -1,
                   createDedicatedSpare(c, errorWriter));
}
Ret RivlibC::deleteSpare(const Addr& a) {
  return RIV_TYPED(ApiDeleteSpare, "deleteSpare", fromSystem, -1, deleteSpare(errorWriter));
}
Ret RivlibC::removeDedicatedSpare(const Addr& a, const AddrCollection& c) {
  return RIV_TYPED(ApiRemoveDedicatedSpare, "removeDedicatedSpare", fromSystem, -1,
                   removeDedicatedSpare(c, errorWriter));
}
Ret RivlibC::identifyDevice(const Addr& a, EnumIdentifyOption o) {
  return RIV_TYPED(ApiIdentifyDevice, "identifyDevice", fromSystem, -1, identifyDevice(o, errorWriter));
}
Ret RivlibC::downHardDrive(const Addr& a, bool force) {
  return RIV_TYPED(ApiDownHardDrive, "downHardDrive", fromSystem, -1, downHardDrive(force, errorWriter));
}
Ret RivlibC::createCandidateSpare(const Addr& a) {
  return RIV_TYPED(ApiCreateCandidateSpare, "createCandidateSpare", fromSystem, -1, createCandidateSpare(errorWriter));
}
// Starting, aborting, polling and reading results all go through the one diskDiagnostic method of
// the addressed device, so a device without it answers -1 to all four.
Ret RivlibC::startDiskDiagnostic(const Addr& a, EnumDiskDiagType t) {
  return RIV_TYPED(ApiDiskDiagnostic, "diskDiagnostic", fromSystem, -1, startDiag(t, errorWriter));
}
Ret RivlibC::abortDiskDiagnostic(const Addr& a) {
  return RIV_TYPED(ApiDiskDiagnostic, "diskDiagnostic", fromSystem, -1, abortDiag(errorWriter));
}
// The state is filled in by the method through the reference; with -12 or -1 from the lookup
// nothing has been written to it.
Ret RivlibC::getDiskDiagnosticProgress(const Addr& a, DISK_DIAGNOSTIC_STATE& s) {
  return RIV_TYPED(ApiDiskDiagnostic, "diskDiagnostic", fromSystem, -1, getDiagProgress(s, errorWriter));
}
Ret RivlibC::getDiskDiagnosticResults(const Addr& a, DISK_DIAGNOSTIC_STATE& s) {
  return RIV_TYPED(ApiDiskDiagnostic, "diskDiagnostic", fromSystem, -1, getDiagResults(s, errorWriter));
}

// Writes the tasks of the addressed object as text and logs the outcome. As in getEvents(), the
// log is written only if the method was reached, including when it threw.
Ret RivlibC::getTasks(const Addr& a, ApiParameterWriter& out) {
  bool found = false;
  Ret ret = runTyped<ApiGetTasks>(a, fromSystem, "getTasks", -1, [&](ApiGetTasks& m) {
    found = true;
    int rc = m.getTasks(out, errorWriter);
    if (rc == 0 && out.getStream().overflowed()) rc = -14;
    return rc;
  });
  if (found) {
    std::string head;
    char part[64];
    std::snprintf(part, sizeof part, "\n\nctlrNum=%lu", static_cast<unsigned long>(a.getAdapterID()));
    head += part;
    // The log head names the narrowest object known. Adapter 0 with logical drive 2 gives
    // ctlrNum=0, logicalId=2. The channel and device are looked at only when no logical drive is
    // set, and a bare controller address adds nothing.
    if (a.getLogicalDriveID() != RIV_NOT_SET) {
      std::snprintf(part, sizeof part, ", logicalId=%lu", static_cast<unsigned long>(a.getLogicalDriveID()));
      head += part;
    } else if (a.getChannelID() != RIV_NOT_SET) {
      std::snprintf(part, sizeof part, ", busNum=%lu, devId=%lu", static_cast<unsigned long>(a.getChannelID()),
                    static_cast<unsigned long>(a.getDeviceID()));
      head += part;
    }
    // The last argument asks for signed codes, so a failure appears in this log as -13 and not as
    // 4294967283.
    writeLogResult(rivTskLog, head, ret, &out, true);
  }
  return ret;
}

// Fills a collection in place of text. This variant has no overflow check and writes no log entry.
Ret RivlibC::getTasks(const Addr& a, TaskCollection& tasks) {
  return RIV_TYPED(ApiGetTasks, "getTasks", fromSystem, -1, getTasks(tasks, errorWriter));
}
// The address picks the node whose method is asked, and id then picks the task; an unknown id is
// for the method to report.
Ret RivlibC::setTaskPriority(const Addr& a, unsigned long id, EnumPriorityLevel p) {
  return RIV_TYPED(ApiSetTaskPriority, "setTaskPriority", fromSystem, -1, setTaskPriority(id, p, errorWriter));
}
Ret RivlibC::abortTask(const Addr& a, unsigned long id) {
  return RIV_TYPED(ApiAbortTask, "abortTask", fromSystem, -1, abortTask(id, errorWriter));
}
Ret RivlibC::startBatteryCalibration(const Addr& a) {
  return RIV_TYPED(ApiStartBatteryCalibration, "startBatteryCalibration", fromSystem, -1,
                   startBatteryCalibration(errorWriter));
}
Ret RivlibC::startHardDriveTask(const Addr& a, EnumHardDriveTask t) {
  return RIV_TYPED(ApiStartHardDriveTask, "startHardDriveTask", fromSystem, -1, startHardDriveTask(t, errorWriter));
}
Ret RivlibC::setWriteCacheEnable(const Addr& a, bool v) {
  return RIV_TYPED(ApiSetWriteCacheEnable, "setWriteCacheEnable", fromSystem, -1, setWriteCacheEnable(v, errorWriter));
}
Ret RivlibC::initializeHardDrive(const Addr& a) {
  return RIV_TYPED(ApiInitializeHardDrive, "initializeHardDrive", fromSystem, -1, initializeHardDrive(errorWriter));
}
// length is passed by reference, so the method can report through it how much it stored. A buffer
// that is not null must have room for at least one byte.
Ret RivlibC::getControllerLog(const Addr& a, EnumLogTypeRequest t, char* buffer, unsigned long& length) {
  Ret ret = RIV_TYPED(ApiGetControllerLog, "getControllerLog", fromSystem, -1,
                      getControllerLog(t, buffer, length, errorWriter));
  // An exception may have left a partly filled buffer, so the log is presented as empty text of
  // length 0. Other failure codes leave buffer and length as the method set them.
  if (ret.getReturn() == -13) {
    if (buffer != nullptr) buffer[0] = 0;
    length = 0;
  }
  return ret;
}
Ret RivlibC::clearControllerLog(const Addr& a, EnumLogTypeRequest t) {
  return RIV_TYPED(ApiClearControllerLog, "clearControllerLog", fromSystem, -1, clearControllerLog(t, errorWriter));
}
// The command is passed by non-const reference, so the method can hand results back in it; keep
// the object alive and do not reuse it until the call returns.
Ret RivlibC::scsiPassThru(const Addr& a, SCSICommand& c) {
  return RIV_TYPED(ApiScsiPassThru, "scsiPassThru", fromSystem, -1, scsiPassThru(c, errorWriter));
}
Ret RivlibC::pauseResumeIO(const Addr& a, unsigned long t) {
  return RIV_TYPED(ApiPauseResumeIO, "pauseResumeIO", fromSystem, -1, pauseResumeIO(t, errorWriter));
}
// Searches from system, unlike deleteLogicalDrive() and setStripeSize(), so this call gives -12
// whenever no system is active.
Ret RivlibC::setLogicalDriveState(const Addr& a, EnumLogicalDeviceState s) {
  return RIV_TYPED(ApiSetLogicalDriveState, "setLogicalDriveState", fromSystem, -1,
                   setLogicalDriveState(s, errorWriter));
}
