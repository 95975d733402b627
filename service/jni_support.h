// What every Java native shares: the guard around its whole body and the
// passing of strings between Java and Velqor.
//
// The pattern of a native:
//
//   VQ_EXTERN_C JNIEXPORT jstring JNICALL
//   Java_qz_imagebean_session_ImageBean_Name(JNIEnv* env, jobject, jstring arg) {
//     return GuardNative(
//         [&] { ...; return NewReply(env, reply); },
//         [&](const char* message) { return NewReply(env, failureReply(message)); });
//   }
//
// The body runs in a catch-all: a standard exception gives its what() text,
// any other one "Unknown exception"; the failure function turns the text
// into the native's failure reply (it must not throw: GuardNative is
// noexcept, so nothing ever unwinds into the JVM). Natives that open or
// render images also hold an SE_TRANSLATOR_SCOPE inside the body, so a
// processor fault in Velqor's code becomes an exception there.
#pragma once

#include <jni.h>

#include <exception>
#include <string>
#include <utility>

#include "foundation/log_file.h"

template <class Body, class Failure>
auto GuardNative(Body&& body, Failure&& failure) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    LogException(error);
    return std::forward<Failure>(failure)(error.what());
  } catch (...) {
    LogUnknownException();
    return std::forward<Failure>(failure)("Unknown exception");
  }
}

// A reply string for Java (NewStringUTF); null when Java could not make it
// (its OutOfMemoryError is then pending).
jstring NewReply(JNIEnv* env, const std::string& text) noexcept;

// The argument's UTF-8 characters obtained and released at once, for
// natives that ignore their argument's value.
void TouchJavaString(JNIEnv* env, jstring text) noexcept;

// A Java string as UTF-16 (Java's own units, so characters above the 16-bit
// range and NUL arrive unchanged). False for null.
bool JavaStringToWide(JNIEnv* env, jstring text, std::u16string* result);
