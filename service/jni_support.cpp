// Strings between Java and Velqor.
#include "service/jni_support.h"

jstring NewReply(JNIEnv* env, const std::string& text) {
  // On failure Java's OutOfMemoryError stays pending and is thrown in the
  // caller once the native returns.
  return env->NewStringUTF(text.c_str());
}

void TouchJavaString(JNIEnv* env, jstring text) {
  if (text == nullptr) return;
  const char* characters = env->GetStringUTFChars(text, nullptr);
  if (characters != nullptr)
    env->ReleaseStringUTFChars(text, characters);
  else
    env->ExceptionClear();
}

bool JavaStringToWide(JNIEnv* env, jstring text, std::u16string* result) {
  result->clear();
  if (text == nullptr) return false;
  jsize length = env->GetStringLength(text);
  result->resize(static_cast<size_t>(length));
  static_assert(sizeof(jchar) == sizeof(char16_t));
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(result->data()));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    result->clear();
    return false;
  }
  return true;
}
