// Conversions between the Java application's objects and the library's
// values. Each works through the calling thread's JNIEnv only and keeps
// nothing: every object it makes or fetches is a local reference.
#pragma once

#include <jni.h>

#include "RivRequests.h"
#include "RivStatus.h"
#include "RivValues.h"

// A new result object ("CcodeRet") filled from the Ret.
jobject jni_CCodeRet(JNIEnv* env, Ret ret);
void jni_CRetToJRet(JNIEnv* env, Ret ret, jobject& object);
// Stores text (modified UTF-8 up to its zero byte) in the String field.
void jni_setJavaStringBuffer(JNIEnv* env, jobject object, const char* fieldName, const char* text);
void jni_setJavaInteger(JNIEnv* env, jobject object, int value);
// A field of 255 becomes 0xFFFFFFFF, an id no object carries.
void jni_JAddrToCAddr(JNIEnv* env, jobject address, Addr* out);
void jni_CAddrToJAddr(JNIEnv* env, Addr* address, jobject object);
// At most size - 1 bytes and a zero byte; a null string is the empty text.
void jni_JStringToCString(JNIEnv* env, jstring text, char* buffer, int size);
int jni_JAddrCollectionToCAddrCollection(JNIEnv* env, jobject collection, AddrCollection* out);
int jni_JVectorChunkSpecsToCLogicalDriveSpec(JNIEnv* env, jobjectArray& chunks, LogicalDriveSpec& spec);
void jni_CTaskCollectionToSingleJTProgress(JNIEnv* env, Addr address, TaskCollection& tasks, jobject& progress);
void jni_CTaskDescriptorToJTProgress(JNIEnv* env, Addr address, TaskDescriptor task, jobject& progress);
