// Number texts, also under a comma-decimal locale, and the toolkit layer's
// error texts (white box: links the library's objects).
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "metadata/merinth.h"
#include "metadata/xmp_numbers.h"
#include "metadata/xmp_toolkit.h"

namespace {

struct FloatCase {
  double value;
  const char* text;
};

// Traced from the table: whole numbers end in a point ("100."), and the leading zero is dropped
// (".5"). Negative zero, values as small as 1e-12, and NaN give "0.". From 1e10 up, and for
// infinities, the text is clamped to "9999999999" with no point, while 9999999999.0 keeps its
// point. 1/3 keeps ten digits, and 2/3 rounds its last digit up.
const FloatCase kFloatCases[] = {
    {100, "100."},
    {2.5, "2.5"},
    {0.5, ".5"},
    {0.05, ".05"},
    {0, "0."},
    {-0.0, "0."},
    {-0.25, "-.25"},
    {1e10, "9999999999"},
    {1e12, "9999999999"},
    {-1e12, "-9999999999"},
    {9999999999.0, "9999999999."},
    {1e-12, "0."},
    {-1e-12, "0."},
    {1e-11, ".00000000001"},
    {123.45, "123.45"},
    {1.0 / 3.0, ".3333333333"},
    {2.0 / 3.0, ".6666666667"},
    {9.99999999995, "10."},  // rounding carries into a new digit
    {150, "150."},
    {25.4, "25.4"},
    {-1234567.891, "-1234567.891"},
    {std::numeric_limits<double>::infinity(), "9999999999"},
    {-std::numeric_limits<double>::infinity(), "-9999999999"},
    {std::numeric_limits<double>::quiet_NaN(), "0."},
};

// Shared by the plain test and the comma-locale test, so the same table shows that the output
// ignores the process locale.
void ExpectFloatTexts() {
  for (size_t i = 0; i < std::size(kFloatCases); ++i) {
    EXPECT_EQ(merinth::FormatXmpFloat(kFloatCases[i].value), kFloatCases[i].text) << "case " << i;
  }
}

// value is compared only when ok is true.
struct ParseCase {
  const char* text;
  bool ok;
  double value;
};

// A leading blank is accepted, but a trailing blank, trailing letters, a comma decimal, an empty
// text and an overflowing exponent ("1e999") are refused. Exponent notation itself is accepted.
const ParseCase kParseCases[] = {
    {"100.", true, 100}, {".5", true, 0.5},   {"-.25", true, -0.25}, {" 2.5", true, 2.5},
    {"1e3", true, 1000}, {"", false, 0},      {"1,5", false, 0},     {"2.5x", false, 0},
    {"abc", false, 0},   {"1e999", false, 0}, {"2.5 ", false, 0},
};

void ExpectParses() {
  for (size_t i = 0; i < std::size(kParseCases); ++i) {
    // The -7 sentinel is never checked after a refused parse, so these cases say nothing about
    // what v holds then.
    double v = -7;
    EXPECT_EQ(merinth::ParseXmpFloat(kParseCases[i].text, v), kParseCases[i].ok) << "case " << i;
    if (kParseCases[i].ok) {
      EXPECT_EQ(v, kParseCases[i].value) << "case " << i;
    }
  }
  // Unlike ParseXmpFloat, AtofC reads a leading number and ignores what follows ("43.5 1" gives
  // 43.5), and it gives 0 when no number starts the text.
  EXPECT_EQ(merinth::AtofC("43.5 1"), 43.5);
  EXPECT_EQ(merinth::AtofC(" 7"), 7.0);
  EXPECT_EQ(merinth::AtofC(""), 0.0);
  EXPECT_EQ(merinth::AtofC("x"), 0.0);
  std::string dgc;
  // Each call appends six decimals and then a space, so the list ends with a blank.
  merinth::AppendFixed6(dgc, 0);
  merinth::AppendFixed6(dgc, 43.5);
  merinth::AppendFixed6(dgc, -1.25);
  EXPECT_EQ(dgc, "0.000000 43.500000 -1.250000 ");
}

// Switches the process to a comma-decimal locale for one scope, or reports
// that none is installed.
class CommaLocale {
 public:
  CommaLocale() {
    // A null name only queries the locale. The result is copied at once, because the C library may
    // overwrite that string on the next setlocale call.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    saved_ = saved ? saved : "C";
    // Several spellings are tried, and a locale counts only if its decimal point really is a
    // comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name)) {
        active_ = std::localeconv()->decimal_point[0] == ',';
        if (active_) return;
      }
    }
    // No comma locale was found, so the original locale is put back before the object reports
    // inactive.
    std::setlocale(LC_ALL, saved_.c_str());
  }
  // Restores the saved locale so that later tests in the same process run under it.
  ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace

TEST(NumbersTest, FloatToXmpTextTable) { ExpectFloatTexts(); }

TEST(NumbersTest, ParseAndFixedTexts) { ExpectParses(); }

TEST(NumbersTest, SameTextsUnderGermanLocale) {
  CommaLocale german;
  if (!german.active()) GTEST_SKIP() << "no comma-decimal locale installed (de_DE.UTF-8)";
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  // Asserting that snprintf follows the comma locale proves the tables below pass because the
  // formatting ignores the locale, not because the locale had no effect.
  ASSERT_STREQ(probe, "2,5");  // the C library does follow the locale
  ExpectFloatTexts();
  ExpectParses();
}

TEST(NumbersTest, DocumentValuesUnderGermanLocale) {
  CommaLocale german;
  if (!german.active()) GTEST_SKIP() << "no comma-decimal locale installed (de_DE.UTF-8)";
  Merinth doc;
  MerDimDat dim;
  dim.vsize = 210.25;
  dim.hsize = 0.5;
  ASSERT_TRUE(doc.SetDimDat(dim));
  std::string xml = doc.GetXML();
  // A point, not a comma, is expected in the packet while the process locale uses a comma.
  EXPECT_NE(xml.find("<qzGr:vsize>210.25</qzGr:vsize>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<qzGr:hsize>.5</qzGr:hsize>"), std::string::npos) << xml;
  Merinth back;
  ASSERT_TRUE(back.SetXML(xml));
  MerDimDat read;
  ASSERT_TRUE(back.GetDimDat(read)) << back.ErrStr();
  EXPECT_EQ(read.vsize, 210.25);
  EXPECT_EQ(read.hsize, 0.5);
  // Reading never switches the process locale.
  EXPECT_EQ(std::localeconv()->decimal_point[0], ',');
}

// Codes without a known name read "unknown error". A ToolkitError's what() adds its detail text in
// parentheses after the named code.
TEST(ToolkitTest, ErrorTextsNameTheNumber) {
  EXPECT_EQ(merinth::toolkit::ErrorText(-102), "XMP toolkit error -102: bad XPath");
  EXPECT_EQ(merinth::toolkit::ErrorText(-201), "XMP toolkit error -201: bad XML");
  EXPECT_EQ(merinth::toolkit::ErrorText(-999), "XMP toolkit error -999: unknown error");
  merinth::toolkit::ToolkitError e(-4, "invalid float text \"x\"");
  EXPECT_STREQ(e.what(), "XMP toolkit error -4: bad parameter (invalid float text \"x\")");
  EXPECT_EQ(e.code(), -4);
}
