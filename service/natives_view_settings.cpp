// The server's GetViewSettings: the view versions stored beside the
// request's image (see view_versions.h).
#include <string>
#include <vector>

#include "foundation/fault_translator.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "platform/export.h"
#include "service/jni_support.h"
#include "service/request/image_request.h"
#include "service/velqor_globals.h"
#include "service/view_versions.h"

namespace {

jstring GetViewSettings(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "GetViewSettings");
  // A null request answers "" before any parsing or translator scope.
  if (request == nullptr) return NewReply(env, "");
  std::u16string text;
  JavaStringToWide(env, request, &text);
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.Parse(WideToAnsi(text));
  SE_TRANSLATOR_SCOPE translator;
  std::vector<std::string> roots;
  // A high-resolution path whose first character is 0 counts as unset, and the roots list then
  // stays empty. VersionSupport is reduced to on or off.
  if (g_ServerState.HighresPath()[0] != 0) roots.push_back(WideToAnsi(g_ServerState.HighresPath()));
  std::string reply =
      viewSettingsReply(parsed.file.Text(), g_ServerState.VersionSupport() != 0, roots);
  return NewReply(env, reply);
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetViewSettings(JNIEnv* env, jobject, jstring request) {
  return GuardNative([&] { return GetViewSettings(env, request); },
                     [&](const char* message) {
                       // Building the failure reply may itself throw; that case answers null so
                       // nothing escapes to the JVM.
                       try {
                         return NewReply(env, viewSettingsFailure(message));
                       } catch (...) {
                         return static_cast<jstring>(nullptr);
                       }
                     });
}
