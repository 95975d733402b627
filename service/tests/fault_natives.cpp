// A test-only Java native library (never part of libVelqor.so): natives
// built the way the image natives are (GuardNative around the body, the
// fault translator held inside it), each made to fault in one of the places
// where the C++ runtime cannot deliver an exception on its own. The Java
// harness calls them on the loading thread and on other Java threads and
// expects the failure reply every time, with the JVM alive afterwards.
#include <jni.h>

#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "foundation/fault_translator.h"
#include "platform/export.h"
#include "service/jni_support.h"

namespace {

int* volatile g_Null = nullptr;
// An unusable Java environment: not null (the sanitizers' null check would
// report it first), but pointing into the unmapped first page.
JNIEnv* volatile g_NoEnv = reinterpret_cast<JNIEnv*>(uintptr_t{64});

// The sanitizer would report the store before the processor faults.
__attribute__((noinline, no_sanitize("undefined"))) void NullWrite() { *g_Null = 1; }

// A fault inside a noexcept function: the runtime would end the process.
__attribute__((noinline)) void FaultInNoexcept() noexcept { NullWrite(); }

// A fault inside a destructor (destructors are noexcept).
struct FAULTING_DESTRUCTOR {
  ~FAULTING_DESTRUCTOR() { NullWrite(); }
};

enum : jint {
  kFaultInBody = 0,        // an ordinary translated fault in the body
  kFaultInNoexcept = 1,    // inside a noexcept function called by the body
  kFaultInDestructor = 2,  // inside a destructor of the body
  kFaultInNewReply = 3,    // inside NewReply (Java environment unusable)
  kFaultInFailure = 4,     // the body throws, then the failure reply faults
  kNoFault = 5,
};

std::string Failure(const char* message) { return std::string("<failure>") + message; }

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL Java_velqor_harness_FaultNatives_Fault(JNIEnv* env, jclass,
                                                                             jint where) {
  bool failureFaults = where == kFaultInFailure;
  return GuardNative(
      [&] {
        SE_TRANSLATOR_SCOPE translator;
        switch (where) {
          case kFaultInBody:
            NullWrite();
            break;
          case kFaultInNoexcept:
            FaultInNoexcept();
            break;
          case kFaultInDestructor: {
            FAULTING_DESTRUCTOR object;
            (void)object;
            break;
          }
          case kFaultInNewReply:
            return NewReply(g_NoEnv, "unreachable");
          case kFaultInFailure:
            throw ERROR_STRING("the body failed");
          default:
            break;
        }
        return NewReply(env, "done");
      },
      [&](const char* message) {
        SE_TRANSLATOR_SCOPE translator;
        if (failureFaults) FaultInNoexcept();
        return NewReply(env, Failure(message));
      });
}
