// The Java test's own native helper (not shipped): it installs a simulated
// system behind the seam, reads the library through its C++ entries for
// comparison, runs the conversions no native method reaches alone, and
// forces failures inside native methods through the library's fault hook.
#include <jni.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaJniBridge.h"
#include "rivfsax/fsax.h"
#include "sim/core.h"
#include "sim/fsa.h"

class FsaRivlibC;
extern FsaRivlibC* gpRivlib;

namespace {

std::unique_ptr<sim::System> jtSystem;
std::mutex jtFaultMutex;
std::string jtFaultMethod;
int jtFaultKind = 0;
// The last LogicalDriveSpec modifyLogicalDrive handed to its operation.
std::mutex jtSpecMutex;
bool jtSpecSeen = false;
LogicalDriveSpec jtSpec;

std::string jtText(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::string();
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string s(chars != nullptr ? chars : "");
  if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
  return s;
}

jintArray jtInts(JNIEnv* env, const std::vector<jint>& values) {
  jintArray out = env->NewIntArray(static_cast<jsize>(values.size()));
  env->SetIntArrayRegion(out, 0, static_cast<jsize>(values.size()), values.data());
  return out;
}

}  // namespace

// Called by the library inside each native method.
extern "C" __attribute__((visibility("default"))) int fsaJniFaultHook(const char* method) {
  std::lock_guard<std::mutex> lock(jtFaultMutex);
  if (jtFaultKind == 0 || jtFaultMethod != method) return 0;
  const int kind = jtFaultKind;
  jtFaultKind = 0;
  return kind;
}

// Called by the library's modifyLogicalDrive just before its operation.
extern "C" __attribute__((visibility("default"))) void fsaJniSpecHook(const LogicalDriveSpec* spec) {
  std::lock_guard<std::mutex> lock(jtSpecMutex);
  jtSpec = *spec;
  jtSpecSeen = true;
}

#define FSA_JT(type, name) extern "C" JNIEXPORT type JNICALL Java_fsatest_FsaJavaTest_##name

// The scenario's FSA family alone, in live time; the number of its adapters,
// or -1 when it does not install.
FSA_JT(jint, installScenario)(JNIEnv* env, jclass, jstring path) {
  try {
    std::ifstream in(jtText(env, path));
    nlohmann::json scenario = nlohmann::json::parse(in);
    scenario["families"] = nlohmann::json{{"fsa", scenario["families"]["fsa"]}};
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Live;
    jtSystem.reset();
    jtSystem = sim::System::from_json(scenario, options);
    sim::install(*jtSystem);
    return static_cast<jint>(scenario["families"]["fsa"]["adapters"].size());
  } catch (const std::exception&) {
    jtSystem.reset();
    return -1;
  }
}

FSA_JT(void, uninstallScenario)(JNIEnv*, jclass) {
  fsaFinish();
  if (jtSystem && sim::installed() == jtSystem.get()) sim::uninstall();
  jtSystem.reset();
}

FSA_JT(jboolean, rootExists)(JNIEnv*, jclass) { return gpRivlib != nullptr ? JNI_TRUE : JNI_FALSE; }

// The configuration as the C++ entry hands it out.
FSA_JT(jstring, entryConfig)(JNIEnv* env, jclass) {
  std::vector<char> buffer(1 << 22, 0);
  fsaxGetSystemConfig(buffer.data(), buffer.size());
  return env->NewStringUTF(buffer.data());
}

// Arms the fault hook for the next call of method: 1 allocation failure, 2 other.
FSA_JT(void, failNext)(JNIEnv* env, jclass, jstring method, jint kind) {
  std::lock_guard<std::mutex> lock(jtFaultMutex);
  jtFaultMethod = jtText(env, method);
  jtFaultKind = kind;
}

FSA_JT(jobject, resultOf)(JNIEnv* env, jclass, jint code, jint senseKey) {
  Ret ret(code);
  ret.setSenseKey(static_cast<uint32_t>(senseKey));
  return jni_CCodeRet(env, ret);
}

// {adapter, array, logical drive, channel, device, chunk} as read.
FSA_JT(jintArray, readAddr)(JNIEnv* env, jclass, jobject address) {
  Addr a;
  jni_JAddrToCAddr(env, address, &a);
  return jtInts(env, {jint(a.getAdapterID()), jint(a.getArrayID()), jint(a.getLogicalDriveID()), jint(a.getChannelID()),
                      jint(a.getDeviceID()), jint(a.getChunkID())});
}

// The address type (0 controller, 2 logical drive, 6 invalid, ...) as read.
FSA_JT(jint, addrType)(JNIEnv* env, jclass, jobject address) {
  Addr a;
  jni_JAddrToCAddr(env, address, &a);
  return a.getType();
}

FSA_JT(void, writeControllerAddr)(JNIEnv* env, jclass, jint adapter, jobject out) {
  Addr a(static_cast<uint32_t>(adapter));
  jni_CAddrToJAddr(env, &a, out);
}

// The count returned, then the addresses read, five ids each.
FSA_JT(jintArray, readCollection)(JNIEnv* env, jclass, jobject collection) {
  AddrCollection c;
  std::vector<jint> out{jni_JAddrCollectionToCAddrCollection(env, collection, &c)};
  for (unsigned long i = 0; i < c.getAddrCount(); ++i) {
    const Addr a = c.getAddr(i);
    for (uint32_t id : {a.getAdapterID(), a.getArrayID(), a.getLogicalDriveID(), a.getChannelID(), a.getDeviceID()})
      out.push_back(static_cast<jint>(id));
  }
  return jtInts(env, out);
}

// The count returned, then channel, device, start, count, group and type of each chunk.
FSA_JT(jlongArray, readChunks)(JNIEnv* env, jclass, jobjectArray chunks) {
  LogicalDriveSpec spec;
  std::vector<jlong> out{jni_JVectorChunkSpecsToCLogicalDriveSpec(env, chunks, spec)};
  for (const ChunkSpec& c : spec.chunks)
    for (jlong v : {jlong(c.channelID), jlong(c.deviceID), jlong(c.startBlock), jlong(c.numBlocks), jlong(c.groupNum),
                    jlong(c.chunkType)})
      out.push_back(v);
  jlongArray array = env->NewLongArray(static_cast<jsize>(out.size()));
  env->SetLongArrayRegion(array, 0, static_cast<jsize>(out.size()), out.data());
  return array;
}

FSA_JT(jstring, copyString)(JNIEnv* env, jclass, jstring text, jint size) {
  std::vector<char> buffer(static_cast<size_t>(size) + 8, 'x');
  jni_JStringToCString(env, text, buffer.data(), size);
  return env->NewStringUTF(buffer.data());
}

// Tasks on logical drives 1 and 2 of adapter 0, converted for the address.
FSA_JT(void, progressOf)(JNIEnv* env, jclass, jint adapter, jint logicalDrive, jobject progress) {
  TaskCollection tasks;
  for (uint32_t ld : {1u, 2u}) {
    TaskDescriptor t;
    t.addr = Addr(0, RIV_NOT_SET, ld, RIV_NOT_SET, RIV_NOT_SET);
    t.taskType = static_cast<int32_t>(10 + ld);
    t.taskState = 1;
    t.taskID = 100 + ld;
    t.taskPriority = 2;
    t.percentComplete = 40 + ld;
    tasks.addTask(t);
  }
  jni_CTaskCollectionToSingleJTProgress(
      env,
      Addr(static_cast<uint32_t>(adapter), RIV_NOT_SET, static_cast<uint32_t>(logicalDrive), RIV_NOT_SET, RIV_NOT_SET),
      tasks, progress);
}

// The simulated controllers' requests since the last call, one readable line
// each ("vm V sub S p0 p1 p2 status X: text").
FSA_JT(jstring, takeRequests)(JNIEnv* env, jclass) {
  std::string out;
  if (jtSystem) {
    if (auto model = jtSystem->family_as<simfsa::FsaModel>("fsa")) {
      for (const simfsa::FibRecord& r : model->fib_log())
        out += "adapter " + std::to_string(r.adapter) + " command " + std::to_string(r.command) + " vm " +
               std::to_string(r.vm) + " sub " + std::to_string(r.subcommand) + " p " + std::to_string(r.params[0]) +
               " " + std::to_string(r.params[1]) + " " + std::to_string(r.params[2]) + " status " +
               std::to_string(r.status) + ": " + r.text + "\n";
      model->clear_fib_log();
    }
  }
  return env->NewStringUTF(out.c_str());
}

// Starts a task of the simulated controller; its id, or -1.
FSA_JT(jint, startTask)(JNIEnv*, jclass, jint adapter, jint code, jint object) {
  if (!jtSystem) return -1;
  auto model = jtSystem->family_as<simfsa::FsaModel>("fsa");
  if (!model) return -1;
  return static_cast<jint>(
      model->start_task(static_cast<unsigned>(adapter), static_cast<uint32_t>(code), static_cast<uint32_t>(object)));
}

// The name of the LogicalDriveSpec modifyLogicalDrive handed to its operation
// since the last call (null when none), and into numbers its RAID level,
// stripe size, read cache, write cache, init method, task priority and
// chunk count.
FSA_JT(jstring, takeSpec)(JNIEnv* env, jclass, jintArray numbers) {
  std::lock_guard<std::mutex> lock(jtSpecMutex);
  if (!jtSpecSeen) return nullptr;
  jtSpecSeen = false;
  const std::vector<jint> values{jint(jtSpec.raidLevel),    jint(jtSpec.stripeSize), jtSpec.readCache,
                                 jtSpec.writeCache,         jtSpec.initMethod,       jtSpec.taskPriority,
                                 jint(jtSpec.chunks.size())};
  if (numbers != nullptr && env->GetArrayLength(numbers) >= jsize(values.size()))
    env->SetIntArrayRegion(numbers, 0, jsize(values.size()), values.data());
  return env->NewStringUTF(jtSpec.getName());
}
