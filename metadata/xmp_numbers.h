// Number texts of XMP packets, independent of the process locale.
//
// The host (a JVM) sets the C locale from the environment, so a comma-decimal
// locale must change nothing here: writing goes through std::to_chars and
// reading through strtod_l under a "C" locale object.
#pragma once

#include <string>

namespace merinth {

// A value with 10 significant digits, rounded, in plain decimal notation:
// 100 gives "100.", 0.5 ".5", -0.25 "-.25", 0 "0."; magnitudes of 1e10 and up
// give "9999999999" (with the sign), below 1e-11 "0.". NaN gives "0.".
std::string FormatXmpFloat(double value);

// The toolkit's acceptance rule: the whole text must be a number (leading
// blanks allowed) within range. Returns false otherwise.
bool ParseXmpFloat(const std::string& text, double& value);

// The value of the longest number at the start of text, 0 when there is
// none (as the C library's atof, but always with a decimal point).
double AtofC(const char* text);

// One dot-gain value as "%f " writes it: fixed, six decimals, one blank.
void AppendFixed6(std::string& out, double value);

}  // namespace merinth
