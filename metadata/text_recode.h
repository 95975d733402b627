// Recoding of the flat snapshot's texts: percent decoding, the narrow code
// page, and dates as local date and time text.
#pragma once

#include <string>

namespace merinth {

// "%" and two hexadecimal digits become that byte; anything else is copied
// (a "%" without two hex digits too). A decoded NUL ends the text.
void PercentDecode(std::string& text);

// The narrow code page is UTF-8: valid UTF-8 is kept; a byte that is not
// part of a valid sequence is read as Windows-1252, and one without a
// character there becomes '?'.
void ToNarrowCodePage(std::string& text);

// "Y-M-DTh:m:s" with an optional fraction and an optional zone ("Z",
// "+hh:mm", "+hhmm" or "+hh", or the same with "-"; none means UTC) becomes the local date and time
// as the environment's LC_TIME writes them ("%x %X"), in the process's time zone. Other texts are
// left unchanged.
void ToLocalDateText(std::string& text);

}  // namespace merinth
