// Private profile (ini) files, read and written with the rules of the
// Windows profile functions that Velqor.INI was written for:
//  - "[name]" starts a section; "key=value" is an entry; a line whose first
//    non-blank character is ';' is a comment ('#' is not);
//  - section and key names match ignoring (ASCII) case, with blanks and tabs
//    around names and values trimmed;
//  - a value enclosed in a matching pair of double or single quotes loses
//    them;
//  - only the first section of a name counts, and in it the first entry of a
//    key; an entry without '=' has no value;
//  - a missing file, section or key gives the default, whose trailing blanks
//    are removed.
// Writes edit the text in place (other lines keep their bytes), add new
// lines with CR LF and replace the file atomically. Names and values that
// hold a line break (or would change the file's structure) are refused, so a
// write can never add lines of its own. Files above 16 MiB are not read.
// All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kMaxProfileFileSize = 16u << 20;

// The value of the key in the section of an ini text; false when there is
// none (missing section or key, or an entry without '=').
bool ProfileFindValue(std::string_view contents, const char* section, const char* key,
                      std::string* value);

// Applies one write to an ini text: value null deletes the key, key null
// deletes the section (its header and lines). False when a name or value is
// refused (contents unchanged).
bool ProfileApplyWrite(std::string* contents, const char* section, const char* key,
                       const char* value);

// GetPrivateProfileString for one key: copies the value (or the default) into
// destination (size bytes, cut on whole characters, always terminated) and
// returns the bytes copied.
int ReadProfileString(const char* section, const char* key, const char* defaultValue,
                      char* destination, int size, const char* path);

// WritePrivateProfileString: creates the file when missing. False on
// failure (platform LastError set: 87 for a refused name or value).
bool WriteProfileString(const char* section, const char* key, const char* value, const char* path);
