/*
 * Copies values between Java objects and native structures over JNI, finding fields and methods by
 * name at run time. Return codes, addresses, strings and task progress go out to Java; addresses,
 * strings and chunk lists come in. The state shared by these functions is the thread's pending
 * Java exception: once a lookup fails, the int and long field helpers do nothing more, so the
 * first error is the one Java sees when the native call returns. Class and item references are
 * released as soon as they are used, which matters most in the loops.
 */
#include "FsaJniBridge.h"

#include <cstdint>
#include <cstring>

namespace {

const char* const kJniRetClass = "com/qzr/tolgar/brensk/dataproc/jni/CcodeRet";

// A member the Java side lacks leaves its NoSuchFieldError pending and is
// neither read (0) nor written.
void jniSetInt(JNIEnv* env, jobject object, jclass cls, const char* name, jint value) {
  // JNI forbids GetFieldID and SetIntField while an exception is pending, so after one missing
  // field the later writes of the same object are skipped too.
  if (env->ExceptionCheck()) return;
  jfieldID field = env->GetFieldID(cls, name, "I");
  if (field != nullptr) env->SetIntField(object, field, value);
}

// A result of 0 can be the field's real value or a failed lookup; only ExceptionCheck tells the
// two apart, as the chunk walk below does before it uses its values.
jint jniGetInt(JNIEnv* env, jobject object, jclass cls, const char* name) {
  if (env->ExceptionCheck()) return 0;
  jfieldID field = env->GetFieldID(cls, name, "I");
  return field != nullptr ? env->GetIntField(object, field) : 0;
}

// GetFieldID matches the type as well as the name: "J" finds only a Java long, so an int field of
// the same name counts as missing.
jlong jniGetLong(JNIEnv* env, jobject object, jclass cls, const char* name) {
  if (env->ExceptionCheck()) return 0;
  jfieldID field = env->GetFieldID(cls, name, "J");
  return field != nullptr ? env->GetLongField(object, field) : 0;
}

// Maps 255 to the all-ones id and keeps the bits of other values: 3 stays 3, and -1 also becomes
// 0xFFFFFFFF.
uint32_t jniAddrId(jint value) { return value == 255 ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

}  // namespace

// Returns a local reference, or null with the Java exception pending when the class, its
// no-argument constructor or the object can't be had.
jobject jni_CCodeRet(JNIEnv* env, Ret ret) {
  jclass cls = env->FindClass(kJniRetClass);
  if (cls == nullptr) return nullptr;
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  jobject object = init != nullptr ? env->NewObject(cls, init) : nullptr;
  if (object != nullptr) jni_CRetToJRet(env, ret, object);
  env->DeleteLocalRef(cls);
  return object;
}

// The object must not be null, since GetObjectClass needs a real one; its fields are overwritten
// in place.
void jni_CRetToJRet(JNIEnv* env, Ret ret, jobject& object) {
  jclass cls = env->GetObjectClass(object);
  jniSetInt(env, object, cls, "iReturnCode", ret.getReturn());
  jniSetInt(env, object, cls, "iAPIReturnCode", ret.getAPIReturn());
  jniSetInt(env, object, cls, "iIOCTLReturnCode", ret.getIOCTLReturn());
  jniSetInt(env, object, cls, "iRetryNumber", ret.getRetryNumber());
  jniSetInt(env, object, cls, "iunSignedReturnValue", static_cast<jint>(ret.getUnsignedReturn()));
  jniSetInt(env, object, cls, "iSignedReturnValue", ret.getSignedReturn());
  env->DeleteLocalRef(cls);
}

void jni_setJavaStringBuffer(JNIEnv* env, jobject object, const char* fieldName, const char* text) {
  jclass cls = env->GetObjectClass(object);
  jfieldID field = env->GetFieldID(cls, fieldName, "Ljava/lang/String;");
  // Null text is stored as an empty string. If the field is missing or the string can't be
  // created, the object keeps its old value.
  jstring value = field != nullptr ? env->NewStringUTF(text != nullptr ? text : "") : nullptr;
  if (value != nullptr) {
    env->SetObjectField(object, field, value);
    env->DeleteLocalRef(value);
  }
  env->DeleteLocalRef(cls);
}

void jni_setJavaInteger(JNIEnv* env, jobject object, int value) {
  if (object == nullptr) return;
  jclass cls = env->GetObjectClass(object);
  jniSetInt(env, object, cls, "value", value);
  env->DeleteLocalRef(cls);
}

void jni_JAddrToCAddr(JNIEnv* env, jobject address, Addr* out) {
  // A null address names no object, as a field of 255 does.
  if (address == nullptr) {
    *out = Addr(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    return;
  }
  jclass cls = env->GetObjectClass(address);
  out->setAdapterID(jniAddrId(jniGetInt(env, address, cls, "adapter")));
  out->setArrayID(jniAddrId(jniGetInt(env, address, cls, "array")));
  out->setLogicalDriveID(jniAddrId(jniGetInt(env, address, cls, "logicalDrive")));
  out->setChannelID(jniAddrId(jniGetInt(env, address, cls, "channel")));
  out->setDeviceID(jniAddrId(jniGetInt(env, address, cls, "device")));
  env->DeleteLocalRef(cls);
}

// An all-ones id goes out as -1, not as 255; jniAddrId would turn either one back into 0xFFFFFFFF.
void jni_CAddrToJAddr(JNIEnv* env, Addr* address, jobject object) {
  if (address == nullptr || object == nullptr) return;
  jclass cls = env->GetObjectClass(object);
  jniSetInt(env, object, cls, "ulAdapter", static_cast<jint>(address->getAdapterID()));
  jniSetInt(env, object, cls, "ulArray", static_cast<jint>(address->getArrayID()));
  jniSetInt(env, object, cls, "ulLogicalDrive", static_cast<jint>(address->getLogicalDriveID()));
  jniSetInt(env, object, cls, "ulPhysChan", static_cast<jint>(address->getChannelID()));
  jniSetInt(env, object, cls, "ulPhysId", static_cast<jint>(address->getDeviceID()));
  env->DeleteLocalRef(cls);
}

// The size includes the terminator: with size 5, "adapter" becomes "adap". Null text or a failed
// conversion leaves an empty string.
void jni_JStringToCString(JNIEnv* env, jstring text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  buffer[0] = 0;
  if (text == nullptr) return;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return;
  std::strncpy(buffer, chars, static_cast<size_t>(size - 1));
  // strncpy writes no terminator when the text fills the space, so it is set here.
  buffer[size - 1] = 0;
  env->ReleaseStringUTFChars(text, chars);
}

// Appends to whatever the collection already holds and returns how many addresses this call added.
int jni_JAddrCollectionToCAddrCollection(JNIEnv* env, jobject collection, AddrCollection* out) {
  if (collection == nullptr) return 0;
  jclass cls = env->GetObjectClass(collection);
  jmethodID countOf = env->GetMethodID(cls, "getAddrCount", "()J");
  // The second lookup runs only if the first succeeded, because a failed one leaves an exception
  // pending; either failure gives a count of 0.
  jmethodID addrAt =
      countOf != nullptr ? env->GetMethodID(cls, "getAddr", "(I)Lcom/qzr/tolgar/brensk/dataproc/jni/TAddr;") : nullptr;
  const jlong count = addrAt != nullptr ? env->CallLongMethod(collection, countOf) : 0;
  env->DeleteLocalRef(cls);
  // If the Java call threw, its returned count means nothing, so this check must come before the
  // loop.
  if (env->ExceptionCheck()) return 0;
  int appended = 0;
  // The index is a Java int; a Java exception or a missing item ends the walk.
  for (int64_t i = 0; i < count && i <= INT32_MAX; ++i) {
    jobject item = env->CallObjectMethod(collection, addrAt, static_cast<jint>(i));
    if (env->ExceptionCheck() || item == nullptr) break;
    Addr address;
    jni_JAddrToCAddr(env, item, &address);
    // Released on each pass so that a long collection doesn't fill the local reference table.
    env->DeleteLocalRef(item);
    out->addAddr(address);
    ++appended;
  }
  return appended;
}

int jni_JVectorChunkSpecsToCLogicalDriveSpec(JNIEnv* env, jobjectArray& chunks, LogicalDriveSpec& spec) {
  if (chunks == nullptr) return 0;
  const jsize length = env->GetArrayLength(chunks);
  // A Java exception (a member missing, getDeviceID throwing) ends the walk.
  for (jsize i = 0; i < length && !env->ExceptionCheck(); ++i) {
    jobject chunk = env->GetObjectArrayElement(chunks, i);
    if (chunk == nullptr) continue;
    jclass cls = env->GetObjectClass(chunk);
    const jlong start = jniGetLong(env, chunk, cls, "startSector");
    const jlong blocks = jniGetLong(env, chunk, cls, "numSector");
    const jint type = jniGetInt(env, chunk, cls, "type");
    const jint group = jniGetInt(env, chunk, cls, "group");
    jmethodID getId = env->ExceptionCheck()
                          ? nullptr
                          : env->GetMethodID(cls, "getDeviceID", "()Lcom/qzr/tolgar/brensk/dataproc/util/DeviceID;");
    jobject id = getId != nullptr ? env->CallObjectMethod(chunk, getId) : nullptr;
    jint channel = 0;
    jint device = 0;
    jclass idClass = nullptr;
    if (id != nullptr && !env->ExceptionCheck()) {
      idClass = env->GetObjectClass(id);
      channel = jniGetInt(env, id, idClass, "channelID");
      device = jniGetInt(env, id, idClass, "deviceID");
    }
    // A chunk is added only when its reads all succeeded. A null device id without an exception
    // still adds it, with channel 0 and device 0.
    if (!env->ExceptionCheck())
      spec.addChunk(static_cast<uint32_t>(channel), static_cast<uint32_t>(device),
                    static_cast<uint32_t>(static_cast<uint64_t>(start)),
                    static_cast<uint32_t>(static_cast<uint64_t>(blocks)), static_cast<uint32_t>(group),
                    EnumChunkType(type));
    // DeleteLocalRef is among the calls JNI permits with an exception pending, so the cleanup runs
    // on the failed path as well.
    if (idClass != nullptr) env->DeleteLocalRef(idClass);
    if (id != nullptr) env->DeleteLocalRef(id);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(chunk);
  }
  // This is the array's length, not the number of chunks added: null elements are skipped but
  // still counted.
  return length;
}

// Copies the first task whose logical drive and adapter both match; channel and device are not
// compared. Without a match the progress object stays untouched.
void jni_CTaskCollectionToSingleJTProgress(JNIEnv* env, Addr address, TaskCollection& tasks, jobject& progress) {
  if (progress == nullptr) return;
  for (const TaskDescriptor& task : tasks.tasks) {
    if (task.addr.getLogicalDriveID() == address.getLogicalDriveID() &&
        task.addr.getAdapterID() == address.getAdapterID()) {
      jni_CTaskDescriptorToJTProgress(env, address, task, progress);
      return;
    }
  }
}

// The ids written come from the task's own address. The progress object must not be null here; the
// collection lookup above checks that before calling.
void jni_CTaskDescriptorToJTProgress(JNIEnv* env, Addr, TaskDescriptor task, jobject& progress) {
  jclass cls = env->GetObjectClass(progress);
  jniSetInt(env, progress, cls, "type", task.taskType);
  jniSetInt(env, progress, cls, "status", task.taskState);
  jniSetInt(env, progress, cls, "adapter", static_cast<jint>(task.addr.getAdapterID()));
  jniSetInt(env, progress, cls, "logicalDrive", static_cast<jint>(task.addr.getLogicalDriveID()));
  jniSetInt(env, progress, cls, "channel", static_cast<jint>(task.addr.getChannelID()));
  jniSetInt(env, progress, cls, "device", static_cast<jint>(task.addr.getDeviceID()));
  jniSetInt(env, progress, cls, "percent", static_cast<jint>(task.percentComplete));
  jniSetInt(env, progress, cls, "taskID", static_cast<jint>(task.taskID));
  jniSetInt(env, progress, cls, "taskPriority", static_cast<jint>(task.taskPriority));
  env->DeleteLocalRef(cls);
}
