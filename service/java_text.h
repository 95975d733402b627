// Text of any origin (file contents, settings, file names, error texts)
// handed to Java as a String: the UTF-8 text is decoded by Velqor's own codec
// (bytes that are not UTF-8 read as Windows-1252, NUL kept) and passed as
// UTF-16, so Java never sees bytes that break its modified UTF-8.
#pragma once

#include <jni.h>

#include <string_view>

// Null when Java could not make the string (its OutOfMemoryError pending).
jstring NewJavaText(JNIEnv* env, std::string_view utf8);
