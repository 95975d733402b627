// GetImageInfo of both Java classes: dot percentages, screen rulings and
// angles, the alignment offset of a second image, or the ZRL export of the
// selected separations (see service/analysis).
#include <string>

#include "foundation/fault_translator.h"
#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "platform/export.h"
#include "service/analysis/image_info_reply.h"
#include "service/analysis/image_info_request.h"
#include "service/jni_support.h"
#include "service/request/image_request.h"
#include "service/request/mirror_mode.h"
#include "service/velqor_globals.h"

namespace {

jstring GetImageInfo(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "GetImageInfo");
  if (request == nullptr) return NewReply(env, "");
  std::u16string text;
  JavaStringToWide(env, request, &text);
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.x1 = parsed.y1 = parsed.x2 = parsed.y2 = -1;
  parsed.Parse(WideToAnsi(text));
  SE_TRANSLATOR_SCOPE translator;
  IMAGE_INFO_CONTEXT context;
  context.pool = &VelqorImagePool();
  context.drivers = &g_DriverRegistry;
  // Exports are confined to the image folder the server reads from.
  context.exportRoot = g_ServerState.HighresPath();
  context.colorFromXmp = INI_SECTION(g_ProgramIni, "Setup").ReadInt("ColorFromXMP", 0) != 0;
  context.mirrorMode = getMirrorMode();
  return NewReply(env, imageInfoRequestReply(context, parsed, g_Log));
}

jstring Guarded(JNIEnv* env, jstring request) {
  return GuardNative([&] { return GetImageInfo(env, request); },
                     [&](const char* message) {
                       try {
                         return NewReply(env, imageInfoFailure(message));
                       } catch (...) {
                         return static_cast<jstring>(nullptr);
                       }
                     });
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetImageInfo(JNIEnv* env, jobject, jstring request) {
  return Guarded(env, request);
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_com_qelographics_dorvane_client_Velqor_GetImageInfo(JNIEnv* env, jobject, jstring request) {
  return Guarded(env, request);
}
