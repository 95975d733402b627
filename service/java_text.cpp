// Texts handed to Java as UTF-16.
#include "service/java_text.h"

#include <string>

#include "foundation/unicode.h"

// NewString takes an explicit length, so NUL units in the text are kept; the static_assert lets
// the char16_t buffer pass as jchar.
jstring NewJavaText(JNIEnv* env, std::string_view utf8) {
  std::u16string wide = AnsiToWide(utf8);
  static_assert(sizeof(jchar) == sizeof(char16_t));
  return env->NewString(reinterpret_cast<const jchar*>(wide.data()),
                        static_cast<jsize>(wide.size()));
}
