// The client's file information panel: ShowFileInfoInit and ShowFileInfoExit
// load and free the panel library (pelvanda.so, from Velqor's own folder
// only), ShowFileInfoPaint gathers the request's channels and has the panel
// draw them into a Java canvas.
#include <dlfcn.h>

#include <string>

#include "foundation/fault_translator.h"
#include "foundation/library_globals.h"
#include "foundation/locks.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "platform/export.h"
#include "service/awt_canvas.h"
#include "service/file_info.h"
#include "service/jni_support.h"
#include "service/one_moment.h"
#include "service/velqor_globals.h"

namespace {

constexpr char kPanelLibrary[] = "pelvanda.so";
using ShowInfoFunction = decltype(&ShowInfo);

// The panel library: loaded by Init, freed by Exit; a paint holds the lock
// while it uses the library, so Exit never frees it under a paint.
constinit MUTEX s_PanelLock;
void* s_Panel VQ_GUARDED_BY(s_PanelLock) = nullptr;

jboolean Init() {
  // The program folder comes from the setup; the library is never looked up
  // by name (the search order would include folders we do not control).
  g_ServerState.Init(nullptr);
  MUTEX_LOCK lock(s_PanelLock);
  if (s_Panel != nullptr) return JNI_TRUE;
  if (g_ProgramFolder[0] == 0) return JNI_FALSE;
  std::string path = std::string(g_ProgramFolder) + kPanelLibrary;
  s_Panel = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s_Panel == nullptr) LogPrintf(g_Log, "Error: cannot load %s: %s", path.c_str(), dlerror());
  return s_Panel != nullptr ? JNI_TRUE : JNI_FALSE;
}

jboolean Exit() {
  MUTEX_LOCK lock(s_PanelLock);
  if (s_Panel != nullptr) dlclose(s_Panel);
  s_Panel = nullptr;
  return JNI_TRUE;
}

jboolean Paint(JNIEnv* env, jobject canvas, jstring request) {
  g_ServerState.Init(nullptr);
  std::u16string text;
  JavaStringToWide(env, request, &text);
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.Parse(WideToAnsi(text));
  SE_TRANSLATOR_SCOPE translator;

  MUTEX_LOCK lock(s_PanelLock);
  if (s_Panel == nullptr || canvas == nullptr) return JNI_FALSE;
  CANVAS_SURFACE surface(env, canvas);
  if (!surface.AwtAvailable()) return JNI_FALSE;
  if (!surface.HasSurface()) return JNI_TRUE;
  // A surface that cannot be locked or described is not drawn on.
  if (!surface.Ready()) return JNI_FALSE;
  auto show = reinterpret_cast<ShowInfoFunction>(dlsym(s_Panel, "ShowInfo"));
  if (show != nullptr) {
    std::vector<std::unique_ptr<FileInfoRecord>> list;
    // The panel's files, and the names it found missing, as they stood at
    // one moment (read again when a name moved on meanwhile).
    std::unique_ptr<CompositeImage> image = ReadAtOneMoment(parsed, [&] {
      list.clear();
      std::unique_ptr<CompositeImage> read = GetFileInfo(VelqorImagePool(), parsed, list);
      RequestVersions::CheckUnchanged();
      return read;
    });
    PanelRecords panel = PackPanelRecords(list);
    const int* r = surface.Rect();
    show(surface.Display(), surface.Drawable(), PelvandaRect{r[0], r[1], r[2], r[3]}, parsed.units,
         parsed.resunits, int(panel.channels.size()), panel.channels.data(), panel.handles.data(),
         panel.formatNames.data());
  }
  return JNI_TRUE;
}

jboolean False(const char*) { return JNI_FALSE; }

}  // namespace

VQ_EXTERN_C JNIEXPORT jboolean JNICALL
Java_com_qelographics_dorvane_client_Velqor_ShowFileInfoInit(JNIEnv*, jobject, jobject) {
  return GuardNative([] { return Init(); }, False);
}

VQ_EXTERN_C JNIEXPORT jboolean JNICALL
Java_com_qelographics_dorvane_client_Velqor_ShowFileInfoExit(JNIEnv*, jobject, jobject) {
  return GuardNative([] { return Exit(); }, False);
}

VQ_EXTERN_C JNIEXPORT jboolean JNICALL
Java_com_qelographics_dorvane_client_Velqor_ShowFileInfoPaint(JNIEnv* env, jobject, jobject canvas,
                                                              jstring request) {
  return GuardNative([&] { return Paint(env, canvas, request); }, False);
}
