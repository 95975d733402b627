/*
 * Locks an AWT canvas's drawing surface for native X11 drawing. The constructor finds JAWT_GetAWT
 * in the running JVM's libjawt.so, gets and locks the surface, then reads its display, drawable
 * and bounds. A failed step stops there, and the destructor frees only what was taken.
 */
#include "service/awt_canvas.h"

#include <dlfcn.h>
#include <jawt_md.h>

#include <mutex>
#include <string>

namespace {

using GetAwtFunction = jboolean (*)(JNIEnv*, JAWT*);

// JAWT_GetAWT from libjawt.so of the JVM that runs us: the folder above
// libjvm's ("lib/server/libjvm.so" -> "lib/libjawt.so"). Null when there is
// none (a JVM without AWT).
GetAwtFunction FindGetAwt(JNIEnv* env) {
  // The lookup runs once per process; later calls reuse its result, even a null one.
  static std::once_flag once;
  static GetAwtFunction function = nullptr;
  std::call_once(once, [env] {
    Dl_info info{};
    // A JNI function pointer lies inside libjvm.so, so dladdr yields that library's path.
    if (dladdr(reinterpret_cast<void*>(env->functions->GetVersion), &info) == 0 ||
        info.dli_fname == nullptr)
      return;
    std::string path = info.dli_fname;
    // Two cuts: "/jvm/lib/server/libjvm.so" becomes "/jvm/lib/server", then "/jvm/lib".
    for (int up = 0; up < 2; ++up) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return;
      path.resize(slash);
    }
    path += "/libjawt.so";
    // The library is never closed, so the cached function pointer stays valid.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    function = reinterpret_cast<GetAwtFunction>(dlsym(library, "JAWT_GetAWT"));
  });
  return function;
}

}  // namespace

CANVAS_SURFACE::CANVAS_SURFACE(JNIEnv* env, jobject canvas) {
  GetAwtFunction getAwt = FindGetAwt(env);
  if (getAwt == nullptr || canvas == nullptr) return;
  m_Awt.version = JAWT_VERSION_1_3;
  m_AwtAvailable = getAwt(env, &m_Awt) == JNI_TRUE;
  if (!m_AwtAvailable) return;
  m_Surface = m_Awt.GetDrawingSurface(env, canvas);
  if (m_Surface == nullptr) return;
  jint lock = m_Surface->Lock(m_Surface);
  if ((lock & JAWT_LOCK_ERROR) != 0) return;
  m_Locked = true;
  m_Info = m_Surface->GetDrawingSurfaceInfo(m_Surface);
  if (m_Info == nullptr || m_Info->platformInfo == nullptr) return;
  auto* x11 = static_cast<JAWT_X11DrawingSurfaceInfo*>(m_Info->platformInfo);
  m_Display = x11->display;
  m_Drawable = x11->drawable;
  m_Rect[0] = m_Info->bounds.x;
  m_Rect[1] = m_Info->bounds.y;
  // m_Rect holds left, top, right, bottom; bounds x=10 and width=100 give 10 and 110.
  m_Rect[2] = m_Info->bounds.x + m_Info->bounds.width;
  m_Rect[3] = m_Info->bounds.y + m_Info->bounds.height;
}

CANVAS_SURFACE::~CANVAS_SURFACE() {
  // Released in reverse order of acquisition: info, then lock, then surface.
  if (m_Info != nullptr) m_Surface->FreeDrawingSurfaceInfo(m_Info);
  if (m_Locked) m_Surface->Unlock(m_Surface);
  if (m_Surface != nullptr) m_Awt.FreeDrawingSurface(m_Surface);
}
