// Plain services of the two Java classes: the client's settings text in
// Velqor.INI (GetSettings, SetSettings); the server's whole-file reads and
// writes (GetFileData, PutFileData), image file listing (GetVelqor) and
// query counting (GetCount).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/query_string.h"
#include "foundation/unicode.h"
#include "platform/export.h"
#include "service/file_data.h"
#include "service/java_text.h"
#include "service/jni_support.h"
#include "service/path_confinement.h"
#include "service/request/image_request.h"
#include "service/server_info.h"
#include "service/velqor_globals.h"

namespace {

// The size of the one buffer that both INI values share, including the terminating NUL.
constexpr int kSettingsChars = 65536;

// The request is parsed only for the side effects of parsing; the result is dropped, and the
// conversion's success is not checked.
void ParseIgnored(JNIEnv* env, jstring request) {
  std::u16string text;
  JavaStringToWide(env, request, &text);
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.Parse(WideToAnsi(text));
}

jstring GetSettings(JNIEnv* env, jstring request) {
  LogPrintf(g_Log, "GetSettings");
  g_ServerState.Init(nullptr);
  ParseIgnored(env, request);
  // UserSettings/Default is read first. ApplicationSettings/Config is then appended right at its
  // NUL. For a Default of "a=1", used is 3 and Config is written from offset 3 with 65533
  // characters of room. The final resize trims the unused zeros.
  std::string buffer(kSettingsChars, '\0');
  INI_SECTION(g_ProgramIni, "UserSettings")
      .ReadString("Default", "", buffer.data(), kSettingsChars);
  size_t used = std::strlen(buffer.c_str());
  INI_SECTION(g_ProgramIni, "ApplicationSettings")
      .ReadString("Config", "", buffer.data() + used, static_cast<int>(kSettingsChars - used));
  buffer.resize(std::strlen(buffer.c_str()));
  return NewJavaText(env, buffer);
}

jstring SetSettings(JNIEnv* env, jstring request, jstring value) {
  LogPrintf(g_Log, "SetSettings");
  g_ServerState.Init(nullptr);
  ParseIgnored(env, request);
  std::u16string text;
  JavaStringToWide(env, value, &text);
  // Only UserSettings/Default is written, so the ApplicationSettings/Config part that GetSettings
  // appends is never changed here.
  INI_SECTION(g_ProgramIni, "UserSettings").WriteString("Default", WideToAnsi(text).c_str());
  return NewReply(env, "<status><value>0</value></status>");
}

// A Java string's text as UTF-8; nothing for null.
std::optional<std::string> Utf8Of(JNIEnv* env, jstring text) {
  std::u16string wide;
  if (!JavaStringToWide(env, text, &wide)) return std::nullopt;
  return WideToAnsi(wide);
}

jstring GetFileData(JNIEnv* env, jstring path) {
  LogPrintf(g_Log, "GetFileData");
  std::optional<std::string> name = Utf8Of(env, path);
  // A null path returns null before the server state is initialised. A missing result from
  // readFileData also answers null.
  if (!name) return nullptr;
  g_ServerState.Init(nullptr);
  std::optional<std::string> bytes = readFileData(FileDataRoots(g_ServerState), *name);
  if (!bytes) return nullptr;
  return NewJavaText(env, *bytes);
}

jstring PutFileData(JNIEnv* env, jstring path, jstring data) {
  LogPrintf(g_Log, "PutFileData");
  std::optional<std::string> name = Utf8Of(env, path);
  std::optional<std::string> text = Utf8Of(env, data);
  // A null path or null data returns null without writing anything.
  if (!name || !text) return nullptr;
  try {
    g_ServerState.Init(nullptr);
    // A std::exception from initialisation or writing, such as a refused path, is logged and
    // returned as its what() text. Null means the write succeeded.
    writeFileData(FileDataWriteRoots(g_ServerState), *name, *text);
  } catch (const std::exception& error) {
    LogException(error);
    return NewJavaText(env, error.what());
  }
  return nullptr;
}

// Flushes after each line so that messages appear at once even when stdout is buffered.
void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Counts the matching image files, allocates a String array of that length and fills it in listing
// order. It hands the array to the Java object's sendArrayResults method, under the monitor of
// lock when one is given, and returns the count; any JNI failure returns -1.
jint GetVelqor(JNIEnv* env, jobject self, jstring folder, jstring pattern, jobject lock) {
  g_ServerState.Init(nullptr);
  // A null pattern or null folder is treated as "".
  std::string patternText = Utf8Of(env, pattern).value_or("");
  std::string folderText = Utf8Of(env, folder).value_or("");
  // The folder setting itself is trusted; a caller's folder must lie in
  // one of the folders Velqor serves.
  std::string confined = folderText.empty()
                             ? WideToAnsi(g_ServerState.HighresPath())
                             : ConfineAbsolute(FileDataRoots(g_ServerState), folderText);
  int n = countImageFiles(confined, patternText);

  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return -1;
  jobjectArray array = env->NewObjectArray(n, stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (array == nullptr) return -1;  // OutOfMemoryError pending
  bool failed = false;
  int index = 0;
  listImageFiles(confined, patternText, n, [&](const std::string& relative) {
    // After the first failed string allocation, the remaining callbacks do nothing, and the
    // pending OutOfMemoryError is left for Java.
    if (failed) return;
    jstring name = NewJavaText(env, relative);
    if (name == nullptr) {
      failed = true;
      return;
    }
    env->SetObjectArrayElement(array, index++, name);
    // Each name's local reference is freed at once, so the number of local references does not
    // grow with the number of files.
    env->DeleteLocalRef(name);
  });
  if (failed) return -1;

  jclass type = env->GetObjectClass(self);
  jmethodID send = env->GetMethodID(type, "sendArrayResults", "([Ljava/lang/String;)V");
  env->DeleteLocalRef(type);
  if (send == nullptr) {
    env->ExceptionClear();  // NoSuchMethodError
    PrintLine("Can't find method sendArrayResults");
    return -1;
  }
  // Clears any pending exception, because a JNI method call must not be made while an exception is
  // pending.
  env->ExceptionClear();
  // The monitor is exited only if it was entered. If MonitorEnter fails, the Java method is still
  // called, just without the lock.
  bool locked = lock != nullptr && env->MonitorEnter(lock) == JNI_OK;
  env->CallVoidMethod(self, send, array);
  if (locked) env->MonitorExit(lock);
  // An exception thrown by sendArrayResults is printed and cleared, and the count is still
  // returned.
  if (env->ExceptionCheck()) {
    std::fputs("error occured copying array back\n", stdout);
    std::fflush(stdout);
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
  env->DeleteLocalRef(array);
  return n;
}

jint GetCount(JNIEnv* env, jstring query) {
  LogPrintf(g_Log, "GetCount");
  std::optional<std::string> text = Utf8Of(env, query);
  // A null query answers -1; otherwise the result is the number of pairs QUERY_STRING parses from
  // the text.
  if (!text) return -1;
  QUERY_STRING pairs(true, text->data());
  return pairs.Count();
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_com_qelographics_dorvane_client_Velqor_GetSettings(JNIEnv* env, jobject, jstring request) {
  // Failures answer null, the same as an empty read would on the Java side.
  return GuardNative([&] { return GetSettings(env, request); },
                     [](const char*) { return static_cast<jstring>(nullptr); });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL Java_com_qelographics_dorvane_client_Velqor_SetSettings(
    JNIEnv* env, jobject, jstring request, jstring value) {
  return GuardNative([&] { return SetSettings(env, request, value); },
                     [&](const char* message) {
                       return NewReply(env,
                                       "<status><value>-1</value><message>"
                                       "Cannot store settings because: " +
                                           EscapeForReply(message) + "</message></status>");
                     });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetFileData(JNIEnv* env, jobject, jstring path) {
  return GuardNative([&] { return GetFileData(env, path); },
                     [](const char*) { return static_cast<jstring>(nullptr); });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_PutFileData(JNIEnv* env, jobject, jstring path, jstring data) {
  // A failure from outside the inner try is also returned as its message text, so Java sees every
  // failure as non-null text.
  return GuardNative([&] { return PutFileData(env, path, data); },
                     [&](const char* message) { return NewJavaText(env, message); });
}

VQ_EXTERN_C JNIEXPORT jint JNICALL Java_qz_imagebean_session_ImageBean_GetVelqor(
    JNIEnv* env, jobject self, jstring folder, jstring pattern, jobject lock) {
  // Failures answer -1, the same value the body returns for its own JNI failures.
  return GuardNative([&] { return GetVelqor(env, self, folder, pattern, lock); },
                     [](const char*) { return static_cast<jint>(-1); });
}

VQ_EXTERN_C JNIEXPORT jint JNICALL Java_qz_imagebean_session_ImageBean_GetCount(JNIEnv* env,
                                                                                jobject,
                                                                                jstring query) {
  return GuardNative([&] { return GetCount(env, query); },
                     [](const char*) { return static_cast<jint>(-1); });
}
