// The client's palette natives: GetColorPalette hands every palette plate to
// Java through the client object's addPaletteColor callback, with its display
// colour under a chosen ink preset; SetColorPaletteEntry adds or changes one
// plate. The palette itself (imagefiles/palette) is process-wide and saved
// when the library unloads.
#include <cstdio>
#include <string>

#include "foundation/colours.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagefiles/palette/colour_palette.h"
#include "platform/export.h"
#include "service/jni_support.h"
#include "service/velqor_globals.h"

namespace {

// The palette natives report to the process's standard output, where the
// client's console shows them.
void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// 0x00BBGGRR (Velqor's display colours) to 0x00RRGGBB (Java's).
jint SwapRedBlue(uint32_t colour) {
  return static_cast<jint>(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
}

// The plate as a colour entry: flags 2 x S + 1, so an entry given as RGB is
// read as inverted RGB; its opacity value is the mix mode.
COLOUR_ENTRY EntryOf(const ColorPaletteEntry& plate) {
  COLOUR_ENTRY entry;
  entry.SetNameA(plate.name);
  entry.cyan = plate.C;
  entry.magenta = plate.M;
  entry.yellow = plate.Y;
  entry.black = plate.K;
  entry.flags = 2 * plate.S + 1;
  entry.mixMode = plate.O;
  return entry;
}

// Calls addPaletteColor for every plate; stops at the first Java exception
// (left pending for the caller).
void ReportPlates(JNIEnv* env, jobject self, jmethodID add, const INK_COLOURS& inks) {
  for (const ColorPaletteEntry& plate : copyColorPalette()) {
    COLOUR_ENTRY entry = EntryOf(plate);
    std::u16string name = AnsiToWide(plate.name);
    jstring javaName = env->NewString(reinterpret_cast<const jchar*>(name.data()),
                                      static_cast<jsize>(name.size()));
    if (javaName == nullptr) return;
    env->CallVoidMethod(self, add, javaName, SwapRedBlue(inks.EntryToDisplay(entry)),
                        static_cast<jint>(plate.O), static_cast<jint>(3));
    env->DeleteLocalRef(javaName);
    if (env->ExceptionCheck()) return;
  }
}

jboolean GetColorPalette(JNIEnv* env, jobject self, jint colorModel, jobject lock) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "GetColorPalette");
  if (!loadColorPalette()) {
    PrintLine("Error occured loading color palette! (1)");
    return JNI_FALSE;
  }
  if (colorPaletteCount() == 0) {
    PrintLine("Empty color palette!");
    return JNI_TRUE;
  }
  PrintLine("Color palette loaded from file");
  INK_COLOURS inks;
  inks.LoadPreset(0);
  inks.LoadPreset(colorModel);

  jclass type = env->GetObjectClass(self);
  jmethodID add = env->GetMethodID(type, "addPaletteColor", "(Ljava/lang/String;III)V");
  env->DeleteLocalRef(type);
  if (add == nullptr) {
    env->ExceptionClear();  // NoSuchMethodError
    PrintLine("Can't find Java method addPaletteColor");
    return JNI_FALSE;
  }
  env->ExceptionClear();
  // A null lock object has no monitor: the callbacks then run without one.
  bool locked = lock != nullptr && env->MonitorEnter(lock) == JNI_OK;
  ReportPlates(env, self, add, inks);
  // The monitor is left with any exception of the callbacks still pending,
  // which JNI allows; it is described and cleared afterwards.
  if (locked) env->MonitorExit(lock);
  // A callback that threw got only part of the palette: that is a failure,
  // not a palette delivered.
  if (env->ExceptionCheck()) {
    PrintLine("Error occured loading color palette! (2)");
    env->ExceptionDescribe();
    env->ExceptionClear();
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

jboolean SetColorPaletteEntry(JNIEnv* env, jstring name, jint a, jint b, jint c, jint d,
                              jint opacity, jint flags) {
  g_ServerState.Init(nullptr);
  std::u16string wide;
  if (!JavaStringToWide(env, name, &wide)) return JNI_FALSE;
  std::string utf8 = WideToAnsi(wide);
  return storeColorPaletteEntry(utf8.c_str(), a, b, c, d, opacity, static_cast<unsigned>(flags))
             ? JNI_TRUE
             : JNI_FALSE;
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jboolean JNICALL Java_com_qelographics_dorvane_client_Velqor_GetColorPalette(
    JNIEnv* env, jobject self, jint colorModel, jobject lock) {
  return GuardNative([&] { return GetColorPalette(env, self, colorModel, lock); },
                     [](const char*) { return static_cast<jboolean>(JNI_FALSE); });
}

VQ_EXTERN_C JNIEXPORT jboolean JNICALL
Java_com_qelographics_dorvane_client_Velqor_SetColorPaletteEntry(JNIEnv* env, jobject, jstring name,
                                                                 jint a, jint b, jint c, jint d,
                                                                 jint opacity, jint flags) {
  return GuardNative([&] { return SetColorPaletteEntry(env, name, a, b, c, d, opacity, flags); },
                     [](const char*) { return static_cast<jboolean>(JNI_FALSE); });
}
