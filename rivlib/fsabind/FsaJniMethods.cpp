// The native methods of the Java application's data-processing class: each
// turns its Java arguments into library values, runs one operation of the
// root and hands the Ret back as a result object. Calls from several Java
// threads take turns under the binding's lock (the root's result writer is
// shared), and no C++ exception reaches the JVM.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "FsaBindHelpers.h"
#include "FsaJniBridge.h"
#include "FsaLock.h"
#include "FsaRivlibC.h"
#include "rivfsax/fsax.h"

// A test build may define this to force a failure inside a call: 1 an
// allocation failure, 2 any other exception, 0 none.
extern "C" int fsaJniFaultHook(const char* method) __attribute__((weak));
// A test build may define this to see the LogicalDriveSpec modifyLogicalDrive
// hands to the operation (the operation sends no name to the controller).
extern "C" void fsaJniSpecHook(const LogicalDriveSpec* spec) __attribute__((weak));

namespace {

const char* jniRootState() { return gpRivlib != nullptr ? "non-NULL" : "NULL"; }

// Makes the root when it is missing; a root made here builds its
// configuration unless the caller builds it anew itself.
bool jniRootGuard(const char* method, bool systemConfig) {
  // Runs with the binding's lock already held by jniCall, so two threads cannot both find the root
  // missing and each make one.
  if (gpRivlib != nullptr) return true;
  if (systemConfig)
    storDbg("%s: gpRivlib=NULL attempting reallocation", method);
  else
    storDbg("FsaDataProc: %s: gpRivlib=NULL attempting reallocation", method);
  // Up to seven tries: nothrow new gives null when memory is short, so the loop can go round again
  // instead of ending in an exception. When all seven give null the guard returns false, which
  // jniCall reports as -11.
  for (int attempt = 0; attempt < 7; ++attempt) {
    gpRivlib = new (std::nothrow) FsaRivlibC();
    if (gpRivlib == nullptr) continue;
    if (!systemConfig) gpRivlib->buildSystemConfig();
    return true;
  }
  return false;
}

// The weak hook has a null address unless a test build defines it, so the address is tested before
// the call. As jniCall calls this inside its try block, a forced 1 comes back to Java as -3 and a
// forced 2 as -13, the way a real failure of that kind would.
void jniForcedFault(const char* method) {
  if (fsaJniFaultHook == nullptr) return;
  switch (fsaJniFaultHook(method)) {
    case 1: throw std::bad_alloc();
    case 2: throw std::runtime_error("forced failure");
    default: break;
  }
}

// What an entry needs of the root before its body runs: guard makes a missing root and builds its
// configuration, guardNoBuild makes it without building, none leaves it alone. A body run under
// none must cope with a null gpRivlib.
enum class JniRoot { guard, guardNoBuild, none };

// A Java exception arose while converting the arguments: the operation does
// not run and the exception reaches the caller.
struct JniJavaException {};

// A Java exception raised by a JNI call is only a flag on the thread; the C++ code would run on
// past it. This turns the flag into a C++ exception that unwinds the body before its operation
// runs and leaves the Java exception pending for jniResult.
void jniCheckJava(JNIEnv* env) {
  if (env->ExceptionCheck()) throw JniJavaException();
}

// Making an object is not allowed while a Java exception is pending. So the exception is set
// aside, the result object is built, and the exception is thrown again; the Java caller then sees
// the exception and not the returned object.
jobject jniResult(JNIEnv* env, const Ret& ret) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending == nullptr) return jni_CCodeRet(env, ret);
  env->ExceptionClear();
  jobject result = jni_CCodeRet(env, ret);
  env->Throw(pending);
  env->DeleteLocalRef(pending);
  return result;
}

// Runs body (returning a Ret) under the lock and the root guard and turns
// its Ret, or the exception it ends with, into the result object.
template <class Body>
jobject jniCall(JNIEnv* env, const char* method, JniRoot root, Body body) {
  // The steps run in a fixed order: lock, root guard, fault hook, body. The body converts its
  // arguments itself, so conversion also happens under the lock and its failures end in the
  // handlers below.
  Ret ret;
  try {
    // Taken before the guard, because the guard may create the shared root. It is released when
    // the try block is left, normally or by an exception, so the result object is built without
    // the lock, from the local Ret alone.
    FsaBindLock lock;
    if (root != JniRoot::none && !jniRootGuard(method, root == JniRoot::guardNoBuild)) {
      ret = Ret(-11);
    } else {
      jniForcedFault(method);
      ret = body();
    }
  } catch (const JniJavaException&) {
    // The Ret made here accompanies the Java exception that is still pending; jniResult keeps
    // both.
    ret = Ret(-2);
  } catch (const std::bad_alloc&) {
    ret = Ret(-3);
  } catch (...) {
    // Must stay last: it takes in whatever the two handlers above do not, since an exception
    // unwinding into JVM frames would be undefined behaviour.
    ret = Ret(-13);
  }
  return jniResult(env, ret);
}

// The usual way for a body to read an address. It either returns a converted Addr or throws
// JniJavaException, so an operation whose argument list contains this call is not started with a
// half-converted address.
Addr jniAddr(JNIEnv* env, jobject address) {
  Addr a;
  jni_JAddrToCAddr(env, address, &a);
  jniCheckJava(env);
  return a;
}

// The spare operations take a collection of logical drives where Java passes one, so that one is
// wrapped.
AddrCollection jniSingle(const Addr& a) {
  AddrCollection c;
  c.addAddr(a);
  return c;
}

AddrCollection jniCollection(JNIEnv* env, jobject collection) {
  AddrCollection c;
  jni_JAddrCollectionToCAddrCollection(env, collection, &c);
  jniCheckJava(env);
  return c;
}

// The writer's text up to its terminating zero byte.
std::string jniWriterText(ApiParameterWriter& writer) {
  // The length is bounded twice, by the stream's length and by the first zero byte, so the text
  // needs no terminator inside the stream. A stream without data gives the empty string, which
  // still overwrites the Java field with an empty text.
  const VStream& s = writer.getStream();
  if (s.getData() == nullptr) return std::string();
  return std::string(s.getData(), strnlen(s.getData(), s.getLength()));
}

}  // namespace

// The JVM finds a native method by this exact symbol, built from package, class and method name,
// and extern "C" keeps it unmangled. Renaming a method, the class or the package on one side only
// makes the Java call fail to link.
#define FSA_JNI(type, name) extern "C" JNIEXPORT type JNICALL Java_com_qzr_tolgar_brensk_dataproc_CcodeDataProc_##name
// An entry that takes one address and passes it straight on. The Java name and the library
// operation may differ, as in setGlobalHotSpare, which runs createGlobalSpare; the Java name is
// the one used for the log and the fault hook.
#define FSA_JNI_ADDR(name, expr)                                                                       \
  FSA_JNI(jobject, name)(JNIEnv * env, jobject, jobject address) {                                     \
    return jniCall(env, #name, JniRoot::guard, [&] { return gpRivlib->expr(jniAddr(env, address)); }); \
  }

FSA_JNI(jobject, constructDLL)(JNIEnv* env, jobject) {
  // A null argument flushes every open output stream of the process, not one file.
  std::fflush(nullptr);
  return jniCall(env, "constructDLL", JniRoot::none, [&] {
    // A second call finds the root in place and keeps it, so repeated construction returns 0
    // without replacing anything. Unlike the guard this tries once and builds no configuration.
    if (gpRivlib == nullptr) gpRivlib = new (std::nothrow) FsaRivlibC();
    storDbg("FsaDataProc: constructDLL(), time=%d, gpRivlib=%s", static_cast<int>(std::time(nullptr)), jniRootState());
    return Ret(gpRivlib != nullptr ? 0 : -11);
  });
}

FSA_JNI(jobject, destructDLL)(JNIEnv* env, jobject) {
  // With JniRoot::guard a missing root would first be created and built only to be taken down
  // again; none avoids that. The lock makes the teardown wait until an operation running in
  // another thread has finished.
  return jniCall(env, "destructDLL", JniRoot::none, [&] {
    storDbg("FsaDataProc: destructDLL(), time=%d, gpRivlib=%s", static_cast<int>(std::time(nullptr)), jniRootState());
    fsaFinish();
    return Ret(0);
  });
}

FSA_JNI(jobject, abortTask)(JNIEnv* env, jobject, jobject address, jint task) {
  return jniCall(env, "abortTask", JniRoot::guard,
                 [&] { return gpRivlib->abortTask(jniAddr(env, address), static_cast<unsigned long>(task)); });
}

FSA_JNI(jobject, setTaskPriority)(JNIEnv* env, jobject, jobject address, jint task, jint priority) {
  return jniCall(env, "setTaskPriority", JniRoot::guard, [&] {
    return gpRivlib->setTaskPriority(jniAddr(env, address), static_cast<unsigned long>(task),
                                     EnumPriorityLevel(priority));
  });
}

FSA_JNI(jobject, getProgress)(JNIEnv* env, jobject, jobject address, jobject progress) {
  return jniCall(env, "getProgress", JniRoot::guard, [&] {
    // The address is needed twice, for the query and for the progress object, so it is converted
    // once. The progress object is filled whatever getTasks returned, from a collection that
    // starts out empty.
    const Addr a = jniAddr(env, address);
    TaskCollection tasks;
    const Ret ret = gpRivlib->getTasks(a, tasks);
    jni_CTaskCollectionToSingleJTProgress(env, a, tasks, progress);
    return ret;
  });
}

// Answers with a constant and touches neither the root nor the lock, so it works at any time, even
// before constructDLL.
FSA_JNI(jint, checkVersions)(JNIEnv*, jobject) { return 404; }

FSA_JNI(jobject, changeLogicalDriveName)(JNIEnv* env, jobject, jobject address, jstring name) {
  return jniCall(env, "changeLogicalDriveName", JniRoot::guard, [&] {
    // Room for 99 bytes of modified UTF-8 and the zero byte; a longer name is cut. The limit
    // counts bytes, so a name with accented letters holds fewer than 99 characters.
    char text[100];
    jni_JStringToCString(env, name, text, sizeof text);
    return gpRivlib->setLogicalDriveName(jniAddr(env, address), text);
  });
}

FSA_JNI(jobject, createAssignedHotSpare)(JNIEnv* env, jobject, jobject drive, jobject logicalDrive) {
  return jniCall(env, "createAssignedHotSpare", JniRoot::guard, [&] {
    // Converted in a statement of its own, since C++ leaves the order of evaluating call arguments
    // open; this way the spare's address is always read before the logical drive's.
    const Addr spare = jniAddr(env, drive);
    return gpRivlib->createDedicatedSpare(spare, jniSingle(jniAddr(env, logicalDrive)));
  });
}

FSA_JNI_ADDR(deleteSpare, deleteSpare)

FSA_JNI(jobject, removeAssignedHotSpare)(JNIEnv* env, jobject, jobject drive, jobject logicalDrive) {
  return jniCall(env, "removeAssignedHotSpare", JniRoot::guard, [&] {
    const Addr spare = jniAddr(env, drive);
    return gpRivlib->removeDedicatedSpare(spare, jniSingle(jniAddr(env, logicalDrive)));
  });
}

FSA_JNI_ADDR(setGlobalHotSpare, createGlobalSpare)

FSA_JNI(jobject, setStripeSize)(JNIEnv* env, jobject, jobject address, jint size) {
  return jniCall(env, "setStripeSize", JniRoot::guard,
                 [&] { return gpRivlib->setStripeSize(jniAddr(env, address), EnumStripeSize(size)); });
}

FSA_JNI(jobject, createLogicalDrive)(JNIEnv* env, jobject, jobject address, jstring request) {
  return jniCall(env, "createLogicalDrive", JniRoot::guard, [&] {
    const Addr a = jniAddr(env, address);
    // The request can be of any length, so the buffer is sized from the string: a request of 300
    // bytes gets 301, the last for the zero byte. A null request counts as length 0 and reaches
    // the operation as an empty text.
    const jsize length = request != nullptr ? env->GetStringUTFLength(request) : 0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text) return Ret(-3);
    std::memset(text.get(), 0, static_cast<size_t>(length) + 1);
    jni_JStringToCString(env, request, text.get(), length + 1);
    // The qualified name picks the base class's function and switches off virtual dispatch, so an
    // override in FsaRivlibC would not be run from here.
    return gpRivlib->RivlibC::createLogicalDrive(a, text.get());
  });
}

FSA_JNI(jobject, modifyLogicalDrive)
(JNIEnv* env, jobject, jobject address, jint raidLevel, jint stripeSize, jstring name, jobjectArray chunks,
 jint readCache, jint writeCache, jint initMethod, jint taskPriority) {
  return jniCall(env, "modifyLogicalDrive", JniRoot::guard, [&] {
    // The name "Device" stands when Java passes null or its characters cannot be fetched. A given
    // name replaces it, cut to 255 bytes; strncpy writes no zero byte when it cuts, hence the
    // explicit one.
    char text[256] = "Device";
    const char* chars = name != nullptr ? env->GetStringUTFChars(name, nullptr) : nullptr;
    if (chars != nullptr) {
      std::strncpy(text, chars, sizeof text - 1);
      text[sizeof text - 1] = 0;
      // The characters belong to the JVM and must be given back once copied; spec is built from
      // the local text, not from them.
      env->ReleaseStringUTFChars(name, chars);
    }
    LogicalDriveSpec spec(EnumRaidLevel(raidLevel), EnumStripeSize(stripeSize), text);
    spec.readCache = readCache;
    spec.writeCache = writeCache;
    spec.initMethod = initMethod;
    spec.taskPriority = taskPriority;
    jni_JVectorChunkSpecsToCLogicalDriveSpec(env, chunks, spec);
    // Checked at once, so a chunk list that failed to convert ends the call here with -2 and the
    // half-filled spec goes no further.
    jniCheckJava(env);
    const Addr at = jniAddr(env, address);
    if (fsaJniSpecHook != nullptr) fsaJniSpecHook(&spec);
    return gpRivlib->modifyLogicalDrive(at, spec);
  });
}

FSA_JNI_ADDR(deleteLogicalDrive, deleteLogicalDrive)

FSA_JNI(jobject, getSystemConfig)(JNIEnv* env, jobject self) {
  return jniCall(env, "getSystemConfig", JniRoot::guardNoBuild, [&] {
    // The writer is the root's shared one, so its text has to be copied into the Java object
    // before the body ends and the lock is released; the next entry may overwrite it.
    ApiParameterWriter& writer = gpRivlib->getResultWriter();
    const Ret ret = gpRivlib->getSystemConfig(writer);
    jni_setJavaStringBuffer(env, self, "xmlConfigBuffer", jniWriterText(writer).c_str());
    return ret;
  });
}

FSA_JNI(jobject, getControllerLog)(JNIEnv* env, jobject self, jobject address, jint logType) {
  return jniCall(env, "getControllerLog", JniRoot::guard, [&] {
    // 0x200200 is 2,097,664 bytes, too much for a thread's stack, so the buffer lives on the heap,
    // and the unique_ptr frees it on every way out, a throwing jniAddr included.
    unsigned long size = 0x200200;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return Ret(-3);
    // Makes the buffer an empty text from the start, so an operation that fails without writing
    // stores an empty log and not stray memory.
    buffer[0] = 0;
    const Ret ret = gpRivlib->getControllerLog(jniAddr(env, address), EnumLogTypeRequest(logType), buffer.get(), size);
    // The last byte is forced to zero by the constant, not by size, so the text ends inside the
    // buffer whatever the operation wrote or left in size.
    buffer[0x200200 - 1] = 0;
    jni_setJavaStringBuffer(env, self, "xmlLogBuffer", buffer.get());
    return ret;
  });
}

FSA_JNI(jobject, clearControllerLog)(JNIEnv* env, jobject, jobject address, jint logType) {
  return jniCall(env, "clearControllerLog", JniRoot::guard,
                 [&] { return gpRivlib->clearControllerLog(jniAddr(env, address), EnumLogTypeRequest(logType)); });
}

FSA_JNI(jobject, getDeviceDriverVersion)(JNIEnv* env, jobject) {
  return jniCall(env, "getDeviceDriverVersion", JniRoot::none, [] { return Ret(-1); });
}

FSA_JNI(jobject, getEvents)(JNIEnv* env, jobject self, jobject address) {
  return jniCall(env, "getEvents", JniRoot::guard, [&] {
    ApiParameterWriter& writer = gpRivlib->getResultWriter();
    // When the address does not convert, jniAddr throws before the field is set, and the Java
    // object keeps its earlier eventsBuffer.
    const Ret ret = gpRivlib->getEvents(jniAddr(env, address), 0, writer);
    jni_setJavaStringBuffer(env, self, "eventsBuffer", jniWriterText(writer).c_str());
    return ret;
  });
}

FSA_JNI(jobject, setWriteCacheEnable)(JNIEnv* env, jobject, jobject address, jboolean enable) {
  return jniCall(env, "setWriteCacheEnable", JniRoot::guard,
                 [&] { return gpRivlib->setWriteCacheEnable(jniAddr(env, address), enable != 0); });
}

FSA_JNI_ADDR(initializeHardDrive, initializeHardDrive)

FSA_JNI(jobject, initializeLogicalDrive)(JNIEnv* env, jobject, jobject address) {
  return jniCall(env, "initializeLogicalDrive", JniRoot::guard,
                 [&] { return gpRivlib->initializeLogicalDrive(jniAddr(env, address), 0, 0, 0, 0, 0); });
}

FSA_JNI(jobject, resetAdapterRaidConfig)(JNIEnv* env, jobject) {
  return jniCall(env, "resetAdapterRaidConfig", JniRoot::none, [] { return Ret(-1); });
}

FSA_JNI(jobject, scanForDrives)(JNIEnv* env, jobject, jobject address, jboolean asynchronous) {
  return jniCall(env, "scanForDrives", JniRoot::guard, [&] {
    const Addr a = jniAddr(env, address);
    return asynchronous != 0 ? gpRivlib->asyncRescan(a) : gpRivlib->syncRescan(a);
  });
}

FSA_JNI(jobject, setAttendanceMode)(JNIEnv* env, jobject, jobject address) {
  return jniCall(env, "setAttendanceMode", JniRoot::guard, [&] {
    // Converted only for its effect: a Java exception from a bad address still reaches the caller.
    // Otherwise the answer is -1 and no operation of the root is run.
    jniAddr(env, address);
    return Ret(-1);
  });
}

FSA_JNI(jobject, setDataScrubbing)(JNIEnv* env, jobject, jobject address, jboolean enable) {
  return jniCall(env, "setDataScrubbing", JniRoot::guard,
                 [&] { return gpRivlib->setControllerDataScrubbing(jniAddr(env, address), enable != 0); });
}

FSA_JNI(jobject, setDataScrubbingRateDays)(JNIEnv* env, jobject, jobject address, jint days) {
  return jniCall(env, "setDataScrubbingRateDays", JniRoot::guard, [&] {
    return gpRivlib->setControllerDataScrubbingRate(jniAddr(env, address), static_cast<unsigned long>(days));
  });
}

FSA_JNI(jobject, setPhysicalDeviceState)(JNIEnv* env, jobject, jobject address, jint state) {
  return jniCall(env, "setPhysicalDeviceState", JniRoot::guard,
                 [&] { return gpRivlib->downHardDrive(jniAddr(env, address), state != 0); });
}

FSA_JNI(jobject, setHardDriveWriteCacheEnable)(JNIEnv* env, jobject, jobject address, jboolean enable) {
  return jniCall(env, "setHardDriveWriteCacheEnable", JniRoot::guard, [&] {
    // Shares the operation of setLogicalDriveCache: the read mode is fixed at 4 and the switch is
    // expressed in the write mode, 3 for on and 1 for off.
    return gpRivlib->setLogicalDriveCache(jniAddr(env, address), EnumLogicalDriveCacheMode(4),
                                          EnumLogicalDriveCacheMode(enable != 0 ? 3 : 1));
  });
}

FSA_JNI(jobject, identifyPhysicalDrive)(JNIEnv* env, jobject, jobject address, jshort option) {
  return jniCall(env, "identifyPhysicalDrive", JniRoot::guard,
                 [&] { return gpRivlib->identifyDevice(jniAddr(env, address), EnumIdentifyOption(option)); });
}

FSA_JNI_ADDR(recalibrateBattery, startBatteryCalibration)

FSA_JNI(jobject, verify)(JNIEnv* env, jobject, jobject address, jint fix) {
  return jniCall(env, "verify", JniRoot::guard,
                 [&] { return gpRivlib->synchronizeLogicalDrive(jniAddr(env, address), fix != 0); });
}

FSA_JNI(jobject, setAlarmState)(JNIEnv* env, jobject, jobject address, jint state) {
  return jniCall(env, "setAlarmState", JniRoot::guard,
                 [&] { return gpRivlib->setAlarmState(jniAddr(env, address), EnumAlarmState(state)); });
}

FSA_JNI(jobject, setLogicalDriveCache)(JNIEnv* env, jobject, jobject address, jint readMode, jint writeMode) {
  return jniCall(env, "setLogicalDriveCache", JniRoot::guard, [&] {
    return gpRivlib->setLogicalDriveCache(jniAddr(env, address), EnumLogicalDriveCacheMode(readMode),
                                          EnumLogicalDriveCacheMode(writeMode));
  });
}

FSA_JNI(jobject, getControllerCount)(JNIEnv* env, jobject, jobject holder) {
  return jniCall(env, "getControllerCount", JniRoot::guard, [&] {
    // Starts at 0, so a failing call that leaves count alone puts 0 in the holder; the Ret tells
    // that apart from a system without controllers.
    unsigned long count = 0;
    const Ret ret = gpRivlib->getControllerCount(count);
    jni_setJavaInteger(env, holder, static_cast<int>(count));
    return ret;
  });
}

FSA_JNI(jobject, setCopybackEnabled)(JNIEnv* env, jobject, jobject address, jboolean enable) {
  return jniCall(env, "setCopybackEnabled", JniRoot::guard,
                 [&] { return gpRivlib->setCopybackEnabled(jniAddr(env, address), enable != 0); });
}

FSA_JNI(jobject, startHardDriveTask)(JNIEnv* env, jobject, jobject address, jint task) {
  return jniCall(env, "startHardDriveTask", JniRoot::guard,
                 [&] { return gpRivlib->startHardDriveTask(jniAddr(env, address), EnumHardDriveTask(task)); });
}

FSA_JNI(jobject, createDiskSet)(JNIEnv* env, jobject, jobject address, jobject drives, jstring name) {
  return jniCall(env, "createDiskSet", JniRoot::guard, [&] {
    char text[100];
    jni_JStringToCString(env, name, text, sizeof text);
    // The members are converted before the address, so if both are bad the Java exception the
    // caller sees is the one from the collection.
    const AddrCollection members = jniCollection(env, drives);
    return gpRivlib->createDiskSet(jniAddr(env, address), members, text);
  });
}

FSA_JNI_ADDR(deleteDiskSet, deleteDiskSet)

FSA_JNI(jobject, addDrivesToDiskSet)(JNIEnv* env, jobject, jobject address, jobject drives) {
  return jniCall(env, "addDrivesToDiskSet", JniRoot::guard, [&] {
    const AddrCollection members = jniCollection(env, drives);
    return gpRivlib->addDrivesToDiskSet(jniAddr(env, address), members);
  });
}

FSA_JNI(jobject, removeDrivesFromDiskSet)(JNIEnv* env, jobject, jobject address, jobject drives) {
  return jniCall(env, "removeDrivesFromDiskSet", JniRoot::guard, [&] {
    const AddrCollection members = jniCollection(env, drives);
    return gpRivlib->removeDrivesFromDiskSet(jniAddr(env, address), members);
  });
}

FSA_JNI(jobject, setDiskSetName)(JNIEnv* env, jobject, jobject address, jstring name) {
  return jniCall(env, "setDiskSetName", JniRoot::guard, [&] {
    char text[100];
    jni_JStringToCString(env, name, text, sizeof text);
    return gpRivlib->setDiskSetName(jniAddr(env, address), text);
  });
}

FSA_JNI(jobject, setDiskSetSpareEnabled)(JNIEnv* env, jobject, jobject address, jboolean enable) {
  return jniCall(env, "setDiskSetSpareEnabled", JniRoot::guard,
                 [&] { return gpRivlib->setDiskSetSpareEnabled(jniAddr(env, address), enable != 0); });
}

FSA_JNI(jobject, setDiskSetOwnership)(JNIEnv* env, jobject, jobject address, jint state) {
  return jniCall(env, "setDiskSetOwnership", JniRoot::guard,
                 [&] { return gpRivlib->setDiskSetOwnership(jniAddr(env, address), EnumClusterState(state)); });
}

FSA_JNI(jobject, flashImage)(JNIEnv* env, jobject, jobject address, jstring path) {
  return jniCall(env, "flashImage", JniRoot::guard, [&] {
    // Holds a path of up to 199 bytes and its zero byte.
    char text[200];
    jni_JStringToCString(env, path, text, sizeof text);
    return gpRivlib->upgradeControllerFirmware(jniAddr(env, address), text, true);
  });
}

FSA_JNI(jobject, setLogicalDriveState)(JNIEnv* env, jobject, jobject address, jint state) {
  return jniCall(env, "setLogicalDriveState", JniRoot::guard,
                 [&] { return gpRivlib->setLogicalDriveState(jniAddr(env, address), EnumLogicalDeviceState(state)); });
}

FSA_JNI(jobject, createSnapshot)(JNIEnv* env, jobject, jobject source, jobject target, jboolean flag) {
  return jniCall(env, "createSnapshot", JniRoot::guard, [&] {
    // Fixes the order of conversion: the source is read before the target.
    const Addr from = jniAddr(env, source);
    return gpRivlib->createSnapshot(from, jniAddr(env, target), flag != 0);
  });
}

FSA_JNI_ADDR(removeSnapshot, removeSnapshot)
FSA_JNI_ADDR(testAllSpares, testAllSpares)
