// The natives that describe the server (GetServerInfo) and set the URL root
// of preview files (SetURLRoot), for both Java classes.
#include <string>

#include "foundation/log_file.h"
#include "platform/export.h"
#include "service/jni_support.h"
#include "service/server_info.h"
#include "service/velqor_globals.h"

namespace {

// The failure reply is built inside its own catch-all: if building it throws, null is returned
// instead, and the noexcept promise holds.
jstring ServerInfoFailureReply(JNIEnv* env, const char* message) noexcept {
  try {
    return NewReply(env, ServerInfoFailure(message));
  } catch (...) {
    return nullptr;
  }
}

// The native returns void, so failures are dropped by the empty handler and a null root leaves the
// current root unchanged.
void SetUrlRoot(JNIEnv* env, jstring root) {
  GuardNative(
      [&] {
        g_ServerState.Init(nullptr);
        LogPrintf(g_Log, "SetURLRoot");
        std::u16string text;
        if (!JavaStringToWide(env, root, &text)) return;
        // A root that holds a NUL or does not fit keeps the previous one.
        g_ServerState.SetUrlRootFromCaller(text);
      },
      [](const char*) {});
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetServerInfo(JNIEnv* env, jobject, jstring argument) {
  return GuardNative(
      [&] {
        TouchJavaString(env, argument);
        // The server class passes g_InitLock to ServerClassServerInfo and does not call
        // g_ServerState.Init itself, unlike the client class below.
        return NewReply(env, ServerClassServerInfo(g_InitLock));
      },
      [&](const char* message) { return ServerInfoFailureReply(env, message); });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_com_qelographics_dorvane_client_Velqor_GetServerInfo(JNIEnv* env, jobject, jstring argument) {
  return GuardNative(
      [&] {
        g_ServerState.Init(nullptr);
        TouchJavaString(env, argument);
        g_ServerState.Init(nullptr);
        // The client-class answer is built from g_ServerState after initialisation.
        return NewReply(env, ClientClassServerInfo(g_ServerState));
      },
      [&](const char* message) { return ServerInfoFailureReply(env, message); });
}

VQ_EXTERN_C JNIEXPORT void JNICALL Java_qz_imagebean_session_ImageBean_SetURLRoot(JNIEnv* env,
                                                                                  jobject,
                                                                                  jstring root) {
  // Both Java classes share the same SetUrlRoot, so a root set through either class is the one
  // both see.
  SetUrlRoot(env, root);
}

VQ_EXTERN_C JNIEXPORT void JNICALL
Java_com_qelographics_dorvane_client_Velqor_SetURLRoot(JNIEnv* env, jobject, jstring root) {
  SetUrlRoot(env, root);
}
