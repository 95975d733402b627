// GetPreviewURL (both Java classes) and the server's GetPreviewData: one
// requested area rendered into a preview file, answered with the file's URL
// or its bytes.
#include <string>
#include <vector>

#include "foundation/fault_translator.h"
#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/render/image_reader.h"
#include "platform/export.h"
#include "service/jni_support.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/server_info.h"
#include "service/velqor_globals.h"

namespace {

// Builds a fresh PREVIEW_CONTEXT from the process globals on every call, so the preview path,
// preview folder and HTTP path are the ones g_ServerState holds at that moment. colorFromXmp is on
// for any nonzero ColorFromXMP value in the Setup section and off when the key is missing (the
// default is 0). makeReader forwards the pool and the sequence its caller passes to
// createImageFileReader.
PREVIEW_CONTEXT Context() {
  PREVIEW_CONTEXT context;
  context.pool = &VelqorImagePool();
  context.drivers = &g_DriverRegistry;
  context.jobs = &g_PreviewJobs;
  context.previewPath = g_ServerState.PreviewPath();
  context.previewFolder = g_ServerState.PreviewFolder();
  context.httpPath = g_ServerState.HttpPath();
  context.colorFromXmp = INI_SECTION(g_ProgramIni, "Setup").ReadInt("ColorFromXMP", 0) != 0;
  context.makeReader = [](ImageFilePool& pool, int sequence) {
    return createImageFileReader(pool, sequence);
  };
  return context;
}

jstring GetPreviewURL(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "GetPreviewURL");
  std::u16string text;
  // A null request answers an empty reply without parsing anything, before the translator scope
  // exists.
  if (!JavaStringToWide(env, request, &text)) return NewReply(env, "");
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.Parse(WideToAnsi(text));
  SE_TRANSLATOR_SCOPE translator;
  // The context is built only after parsing, so it carries the settings that are current when the
  // rendering starts.
  return NewReply(env, previewUrlReply(Context(), parsed));
}

// Copies the vector into a new Java byte array of the same length. When allocation fails it
// returns null and leaves the Java exception pending for the caller to see.
jbyteArray NewBytes(JNIEnv* env, const std::vector<uint8_t>& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;  // OutOfMemoryError pending
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

jbyteArray GetPreviewData(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "GetPreviewData");
  std::u16string text;
  // A null request answers a null array here, unlike GetPreviewURL, which answers an empty reply.
  if (!JavaStringToWide(env, request, &text)) return nullptr;
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.Parse(WideToAnsi(text));
  SE_TRANSLATOR_SCOPE translator;
  return NewBytes(env, previewDataBytes(Context(), parsed));
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetPreviewURL(JNIEnv* env, jobject, jstring request) {
  // The second lambda supplies the reply for a failure message from GuardNative: a status of -1
  // whose message is escaped before it goes into the XML text.
  return GuardNative([&] { return GetPreviewURL(env, request); },
                     [&](const char* message) {
                       return NewReply(env, std::string("<status><value>-1</value><message>Error "
                                                        "creating preview file because: ") +
                                                EscapeForReply(message) + "</message></status>");
                     });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL Java_com_qelographics_dorvane_client_Velqor_GetPreviewURL(
    JNIEnv* env, jobject self, jstring request) {
  // The client class reuses the server-class entry, so both share one reply and one failure text.
  return Java_qz_imagebean_session_ImageBean_GetPreviewURL(env, self, request);
}

VQ_EXTERN_C JNIEXPORT jbyteArray JNICALL
Java_qz_imagebean_session_ImageBean_GetPreviewData(JNIEnv* env, jobject, jstring request) {
  return GuardNative([&] { return GetPreviewData(env, request); },
                     [&](const char* message) {
                       std::string text =
                           std::string("Cannot get preview data because: ") + message;
                       // A failure answer starts with the byte 1, followed by the text and a
                       // closing 0. For the message "x" the bytes are 1, "Cannot get preview data
                       // because: x", 0.
                       std::vector<uint8_t> bytes{1};
                       bytes.insert(bytes.end(), text.begin(), text.end());
                       bytes.push_back(0);
                       return NewBytes(env, bytes);
                     });
}
