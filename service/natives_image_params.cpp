// GetImageParams: the exported worker and the natives of both Java classes
// that call it (client: client flag true; server: false).
#include <string>

#include "foundation/fault_translator.h"
#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "platform/export.h"
#include "service/image_params.h"
#include "service/image_sets.h"
#include "service/jni_support.h"
#include "service/request/image_request.h"
#include "service/server_info.h"
#include "service/velqor_globals.h"

// Exported with C++ linkage (its decorated name); value is ignored.
VQ_EXPORT jstring GetImageParams(JNIEnv* env, jobject self, jstring request, bool client,
                                 int32_t value);

// Both Java natives end here and differ only in the client flag; the int32_t value is never read.
// The body and the failure reply each run under GuardNative, so no exception reaches the JVM.
jstring GetImageParams(JNIEnv* env, jobject, jstring request, bool client, int32_t) {
  return GuardNative(
      [&]() -> jstring {
        g_ServerState.Init(nullptr);
        LogPrintf(g_Log, "GetImageParams");
        std::u16string text;
        // A null request, or one whose characters Java could not hand over, gets an empty reply
        // rather than the error status.
        if (!JavaStringToWide(env, request, &text)) return NewReply(env, "");
        ImageRequest parsed(1, g_ServerState.RequestPaths());
        parsed.Parse(WideToAnsi(text));
        // Processor faults become exceptions from here on, while the sets are opened and the reply
        // is built.
        SE_TRANSLATOR_SCOPE translator;
        IMAGE_PARAMS_CONTEXT context;
        context.pool = &VelqorImagePool();
        context.client = client;
        context.tavero = g_ServerState.Tavero() != 0;
        // Only the server class reads the Annotations setting, and it does so while holding
        // g_InitLock; the client leaves it false.
        if (!client) {
          SCOPED_LOCK lock(g_InitLock);
          context.annotations = INI_SECTION(g_ProgramIni, "Setup").ReadInt("Annotations", 0) != 0;
        }
        context.colorFromXmp = INI_SECTION(g_ProgramIni, "Setup").ReadInt("ColorFromXMP", 0) != 0;
        context.previewPath = g_ServerState.PreviewPath();
        context.previewFolder = g_ServerState.PreviewFolder();
        context.httpPath = g_ServerState.HttpPath();
        context.cadPath = g_ServerState.CadPath();
        // Loading is left to imageParamsReply through this callback, which cancels the running
        // preview job before the sets are loaded.
        context.load = [](const ImageRequest& r) { loadRequestImages(r); };
        return NewReply(env, imageParamsReply(parsed, context));
      },
      [&](const char* message) {
        // The message is escaped before it goes into the XML; value -1 marks the failure reply.
        return NewReply(env, std::string("<status><value>-1</value><message>Cannot retrieve image "
                                         "parameters because: ") +
                                 EscapeForReply(message) + "</message></status>");
      });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL Java_com_qelographics_dorvane_client_Velqor_GetImageParams(
    JNIEnv* env, jobject self, jstring request, jint value) {
  // Client class: the flag is true and its value is passed on unread.
  return GetImageParams(env, self, request, true, value);
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetImageParams(JNIEnv* env, jobject self, jstring request) {
  // Server class: the flag is false and the value is fixed at 1.
  return GetImageParams(env, self, request, false, 1);
}
