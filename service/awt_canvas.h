// The drawing surface of a Java AWT canvas, through the Java AWT native
// interface (JAWT 1.3), as X11 display and drawable.
//
// libjawt is opened on first use by absolute path beside the running JVM's
// libjvm (never by name), so a server that never paints does not load AWT.
// Construct on the thread that paints (the AWT event thread); the surface
// stays locked for the object's lifetime.
#pragma once

#include <jawt.h>
#include <jni.h>

class CANVAS_SURFACE {
 public:
  CANVAS_SURFACE(JNIEnv* env, jobject canvas);
  // Frees the surface information, unlocks and frees the surface.
  ~CANVAS_SURFACE();
  CANVAS_SURFACE(const CANVAS_SURFACE&) = delete;
  CANVAS_SURFACE& operator=(const CANVAS_SURFACE&) = delete;

  // Whether JAWT answered (the native's result).
  bool AwtAvailable() const { return m_AwtAvailable; }
  // Whether the canvas has a drawing surface.
  bool HasSurface() const { return m_Surface != nullptr; }
  // Whether that surface is locked and gave its X11 drawable (false when the
  // lock or the surface information failed).
  bool Ready() const { return m_Display != nullptr; }
  void* Display() const { return m_Display; }
  unsigned long Drawable() const { return m_Drawable; }
  // left, top, right, bottom.
  const int* Rect() const { return m_Rect; }

 private:
  JAWT m_Awt{};
  bool m_AwtAvailable = false;
  JAWT_DrawingSurface* m_Surface = nullptr;
  bool m_Locked = false;
  JAWT_DrawingSurfaceInfo* m_Info = nullptr;
  void* m_Display = nullptr;
  unsigned long m_Drawable = 0;
  int m_Rect[4] = {0, 0, 0, 0};
};
