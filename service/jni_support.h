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
// into the native's failure reply. Natives that open or render images also
// hold an SE_TRANSLATOR_SCOPE inside the body, so a processor fault in
// Velqor's code becomes an exception there; and both the body and the
// failure function run under RunWithFaultRecovery, so that such a fault
// also becomes the failure reply where the C++ runtime could not deliver it
// (inside a noexcept function or a destructor) instead of ending the JVM.
// Nothing ever unwinds into the JVM: when even the failure function fails,
// the native answers the zero of its type (null for a string).
#pragma once

#include <jni.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "foundation/errors.h"
#include "foundation/fault_translator.h"
#include "foundation/log_file.h"

namespace native_guard {

// The answer of a native while it is being made (nothing for void).
template <class Result>
struct ANSWER {
  Result value{};
  template <class F>
  void Take(F& function) {
    value = function();
  }
  Result Get() { return value; }
};
template <>
struct ANSWER<void> {
  template <class F>
  void Take(F& function) {
    function();
  }
  void Get() {}
};

// The failure text of a native: whole at any length. The first 511 bytes
// are also kept without the heap, so that a failure met with memory out
// still has its text.
class FAILURE_TEXT {
 public:
  void Set(const char* text) noexcept {
    const char* t = text != nullptr ? text : "";
    std::snprintf(m_Cut, sizeof m_Cut, "%s", t);
    try {
      m_Whole = t;
      m_HasWhole = true;
    } catch (...) {
      m_HasWhole = false;
    }
  }
  const char* Text() const noexcept { return m_HasWhole ? m_Whole.c_str() : m_Cut; }

 private:
  char m_Cut[512] = "Unknown exception";
  std::string m_Whole;
  bool m_HasWhole = false;
};

// Runs function; on an exception logs it and keeps its text in message.
// False when it did not return. Never throws.
template <class F, class Result>
bool Attempt(F& function, ANSWER<Result>& answer, FAILURE_TEXT& message) noexcept {
  bool done = false;
  auto run = [&]() noexcept {
    try {
      answer.Take(function);
      done = true;
    } catch (const std::exception& error) {
      message.Set(error.what());
      try {
        LogException(error);
      } catch (...) {
      }
    } catch (...) {
      message.Set("Unknown exception");
      try {
        LogUnknownException();
      } catch (...) {
      }
    }
  };
  char fault[512];
  if (!RunWithFaultRecovery(run, fault, sizeof fault)) {
    // A fault the runtime could not deliver: its text is the message.
    message.Set(fault);
    auto log = [&]() noexcept {
      try {
        LogException(ERROR_STRING("%s", fault));
      } catch (...) {
      }
    };
    RunWithFaultRecovery(log, nullptr, 0);
    return false;
  }
  return done;
}

}  // namespace native_guard

template <class Body, class Failure>
auto GuardNative(Body&& body, Failure&& failure) noexcept -> decltype(body()) {
  using Result = decltype(body());
  native_guard::ANSWER<Result> answer;
  native_guard::FAILURE_TEXT message;
  if (native_guard::Attempt(body, answer, message)) return answer.Get();
  auto reply = [&] { return failure(message.Text()); };
  native_guard::FAILURE_TEXT ignored;
  native_guard::ANSWER<Result> failed;
  if (native_guard::Attempt(reply, failed, ignored)) return failed.Get();
  return native_guard::ANSWER<Result>{}.Get();
}

// A reply string for Java (NewStringUTF); null when Java could not make it
// (its OutOfMemoryError is then pending).
jstring NewReply(JNIEnv* env, const std::string& text);

// The argument's UTF-8 characters obtained and released at once, for
// natives that ignore their argument's value.
void TouchJavaString(JNIEnv* env, jstring text);

// A Java string as UTF-16 (Java's own units, so characters above the 16-bit
// range and NUL arrive unchanged). False for null.
bool JavaStringToWide(JNIEnv* env, jstring text, std::u16string* result);
