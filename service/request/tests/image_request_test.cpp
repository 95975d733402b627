// The request-string parser: every key with its default and its reading,
// decoding, joined paths, annotations, seq and coldef, and the number
// readers.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/named_values.h"
#include "foundation/tests/test_folder.h"
#include "service/request/image_request.h"

namespace {

// Turns a wide text into a narrow string through WideToAnsi, so every expectation below can be
// written as a byte string; the non-ASCII ones are given as UTF-8 bytes.
std::string Utf8(const WIDE_STRING& text) { return WideToAnsi(text.Text()); }
std::string Utf8(const char16_t* text) { return WideToAnsi(text); }

// Folders that names are joined to: relative file and diff names go under highresPath, derived
// annotations under annotationPath, cad and style names under cadPath, with annotationExt as the
// annotation extension.
REQUEST_PATHS ServerPaths() {
  REQUEST_PATHS paths;
  paths.highresPath = u"/images/";
  paths.annotationPath = u"/notes/";
  paths.cadPath = u"/cad/";
  paths.annotationExt = u"xfdf";
  return paths;
}

// Reads the parsed seq list as plain ints; each item is cast to INT_VALUE*, so this relies on
// Parse storing only INT_VALUE items there.
std::vector<int> SeqValues(const ImageRequest& request) {
  std::vector<int> values;
  for (int i = 0; i < request.seq.Count(); ++i)
    values.push_back(static_cast<INT_VALUE*>(request.seq.At(i))->Value());
  return values;
}

// Integer fields: default, then the value that key=text gives.
struct IntCase {
  const char* key;
  // Pointer to member: one table row names its field, so a single loop can read the default on a
  // fresh request and the value after parsing.
  int ImageRequest::*field;
  int defaultValue;
  const char* text;
  int expected;
};

// Rows whose expected value differs from the text are flags: any nonzero text, even a negative one
// as dtbrel=-1, reads as 1. The last three rows use the unknown key "none", so those fields must
// keep their defaults after parsing.
const IntCase kIntCases[] = {
    {"wc", &ImageRequest::wc, 0, "3", 3},
    {"px", &ImageRequest::px, 0, "640", 640},
    {"py", &ImageRequest::py, 0, "-2", -2},
    {"ftbrel", &ImageRequest::ftbrel, 0, "5", 1},
    {"dtbrel", &ImageRequest::dtbrel, 0, "-1", 1},
    {"opmask", &ImageRequest::opmask, 0, "12", 12},
    {"colormodel", &ImageRequest::colormodel, 1, "2", 2},
    {"colormatching", &ImageRequest::colormatching, 0, "3", 3},
    {"negate", &ImageRequest::negate, 0, "9", 1},
    {"singlesepblack", &ImageRequest::singlesepblack, 1, "5", 5},
    {"seamless", &ImageRequest::seamless, 0, "1", 1},
    {"seamoverlap", &ImageRequest::seamoverlap, 0, "2", 1},
    {"trimmed", &ImageRequest::trimmed, 0, "1", 1},
    {"dmode", &ImageRequest::dmode, 0, "6", 6},
    {"dtype", &ImageRequest::dtype, 0, "256", 256},
    {"mfile", &ImageRequest::mfile, 1, "0", 0},
    {"mdiff", &ImageRequest::mdiff, 1, "0", 0},
    {"hq", &ImageRequest::hq, 0, "7", 1},
    {"hs", &ImageRequest::hs, 0, "1234", 1234},
    {"units", &ImageRequest::units, 1, "2", 2},
    {"resunits", &ImageRequest::resunits, 1, "3", 3},
    {"dalign", &ImageRequest::dalign, 0, "2", 2},
    {"daligntrim", &ImageRequest::daligntrim, 0, "1", 1},
    {"dor", &ImageRequest::dor, 0, "3", 3},
    {"dn", &ImageRequest::dn, 0, "4", 1},
    {"aa", &ImageRequest::aa, 1, "0", 0},
    {"pageno", &ImageRequest::pageno, 1, "4", 4},
    {"diffpageno", &ImageRequest::diffpageno, -1, "2", 2},
    {"scrmode", &ImageRequest::scrmode, 0, "2", 2},
    {"rs", &ImageRequest::rs, 0, "1", 1},
    {"applydist", &ImageRequest::applydist, 0, "1", 1},
    {"sld", &ImageRequest::sld, -1, "0", 0},
    {"dsld", &ImageRequest::dsld, -1, "5", 5},
    // The fields no key sets.
    {"none", &ImageRequest::allowAnyCharacter, 1, "0", 1},
    {"none", &ImageRequest::automaticName, 1, "0", 1},
    {"none", &ImageRequest::pagenoGiven, 0, "0", 0},
};

struct DoubleCase {
  const char* key;
  double ImageRequest::*field;
  double defaultValue;
  const char* text;
  double expected;
};

// "7.25mm" gives 7.25 because reading stops at the first character that cannot continue a number.
// "res" appears twice since that one key sets both resX and resY.
const DoubleCase kDoubleCases[] = {
    {"x1", &ImageRequest::x1, 0, "10", 10},
    {"y1", &ImageRequest::y1, 0, "-2.5", -2.5},
    {"x2", &ImageRequest::x2, 0, "1e2", 100},
    {"y2", &ImageRequest::y2, 0, "7.25mm", 7.25},
    {"mx1", &ImageRequest::mx1, 0, "1", 1},
    {"my1", &ImageRequest::my1, 0, "2", 2},
    {"mx2", &ImageRequest::mx2, 100, "50", 50},
    {"my2", &ImageRequest::my2, 100, "60", 60},
    {"ftbtlx", &ImageRequest::ftbtlx, 0, "1.5", 1.5},
    {"ftbtly", &ImageRequest::ftbtly, 0, "2.5", 2.5},
    {"ftbbrx", &ImageRequest::ftbbrx, 0, "3.5", 3.5},
    {"ftbbry", &ImageRequest::ftbbry, 0, "4.5", 4.5},
    {"dtbtlx", &ImageRequest::dtbtlx, 0, "5.5", 5.5},
    {"dtbtly", &ImageRequest::dtbtly, 0, "6.5", 6.5},
    {"dtbbrx", &ImageRequest::dtbbrx, 0, "7.5", 7.5},
    {"dtbbry", &ImageRequest::dtbbry, 0, "8.5", 8.5},
    {"res", &ImageRequest::resX, 0, "2.5", 2.5},
    {"res", &ImageRequest::resY, 0, "2.5", 2.5},
    {"dlevel", &ImageRequest::dlevel, 0, "0.75", 0.75},
    {"dox", &ImageRequest::dox, 0, "-3", -3},
    {"doy", &ImageRequest::doy, 0, "4", 4},
    {"fdistx", &ImageRequest::fdistx, 0, "1.001", 1.001},
    {"fdisty", &ImageRequest::fdisty, 0, "0.999", 0.999},
    {"ddistx", &ImageRequest::ddistx, 0, "1.002", 1.002},
    {"ddisty", &ImageRequest::ddisty, 0, "0.998", 0.998},
};

struct ColourCase {
  const char* key;
  uint32_t ImageRequest::*field;
  uint32_t defaultValue;
  const char* text;
  uint32_t expected;
};

// Colours keep only their low 24 bits: 16777216 is 0x1000000 and gives 0, and -1 gives 0xFFFFFF.
const ColourCase kColourCases[] = {
    {"overprint", &ImageRequest::overprint, 0xFFFFFF, "255", 0xFF},
    {"background", &ImageRequest::background, 0xFFFFFF, "16777216", 0},  // low 24 bits
    {"hc0", &ImageRequest::hc0, 0xFF0000, "-1", 0xFFFFFF},
    {"hc1", &ImageRequest::hc1, 0x0000FF, "65280", 0x00FF00},
};

TEST(ImageRequest, IntKeys) {
  for (const IntCase& c : kIntCases) {
    ImageRequest request(1);
    EXPECT_EQ(request.*c.field, c.defaultValue) << c.key << " default";
    // Key and value are joined without a leading '?'; DoubleKeys adds one, so both forms of
    // request text are covered.
    request.Parse(std::string(c.key) + "=" + c.text);
    EXPECT_EQ(request.*c.field, c.expected) << c.key;
  }
}

TEST(ImageRequest, DoubleKeys) {
  for (const DoubleCase& c : kDoubleCases) {
    ImageRequest request(1);
    EXPECT_EQ(request.*c.field, c.defaultValue) << c.key << " default";
    // The leading '?' must be passed over like the part of a URL before it.
    request.Parse(std::string("?") + c.key + "=" + c.text);
    EXPECT_DOUBLE_EQ(request.*c.field, c.expected) << c.key;
  }
}

TEST(ImageRequest, ColourKeys) {
  for (const ColourCase& c : kColourCases) {
    ImageRequest request(1);
    EXPECT_EQ(request.*c.field, c.defaultValue) << c.key << " default";
    request.Parse(std::string(c.key) + "=" + c.text);
    EXPECT_EQ(request.*c.field, c.expected) << c.key;
  }
}

TEST(ImageRequest, ChannelMask) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  // channelMask is 64 bits wide: unset means every channel (-1), values beyond INT64_MAX saturate,
  // and a text without digits gives 0.
  const Case cases[] = {
      {"", -1},  // default: every channel
      {"color=5", 5},
      {"color=-1", -1},
      {"color=4294967296", int64_t{1} << 32},
      {"color=99999999999999999999", INT64_MAX},
      {"color=abc", 0},
  };
  for (const Case& c : cases) {
    ImageRequest request(1);
    request.Parse(std::string(c.text));
    EXPECT_EQ(request.channelMask, c.expected) << c.text;
  }
}

// A request made without REQUEST_PATHS still starts with empty names, empty seq and coldef lists
// and the annotation extension "xfdf".
TEST(ImageRequest, TextDefaults) {
  ImageRequest request(1);
  for (const WIDE_STRING* text :
       {&request.file, &request.annotation, &request.secondAnnotation, &request.gifile,
        &request.gdfile, &request.diff, &request.cad, &request.style, &request.save})
    EXPECT_TRUE(text->IsEmpty());
  EXPECT_EQ(request.userid[0], 0);
  EXPECT_EQ(request.seq.Count(), 0);
  EXPECT_EQ(request.coldef.Count(), 0);
  EXPECT_EQ(request.Paths().annotationExt, u"xfdf");
}

TEST(ImageRequest, TextKeys) {
  struct Case {
    const char* text;
    WIDE_STRING ImageRequest::*field;
    const char* expected;
  };
  // Each row checks one field after one parse; rows sharing a text check different fields it sets.
  // Backslashes become '/', '+' becomes a blank, %XX is decoded, and the annotation takes the
  // first listed name with its extension replaced by annotationExt.
  const Case cases[] = {
      {"file=job/a.tif%7Cjob/b.tif", &ImageRequest::file, "/images/job/a.tif|/images/job/b.tif"},
      {"file=job/a.tif%7Cjob/b.tif", &ImageRequest::annotation, "/notes/job/a.xfdf"},
      {"file=%2Fdata%2Fa.tif", &ImageRequest::file, "/data/a.tif"},
      {"file=%2Fdata%2Fa.tif", &ImageRequest::annotation, "/data/a.xfdf"},
      {"file=sub\\a.tif", &ImageRequest::file, "/images/sub/a.tif"},
      {"file=%5C%5Csrv%5Cx.tif", &ImageRequest::file, "//srv/x.tif"},
      {"file=C:%5Cx.tif", &ImageRequest::file, "C:/x.tif"},
      {"file=C:/x.tif", &ImageRequest::file, "/images/C:/x.tif"},
      // Only the last path component's extension is replaced; a name
      // without one gets ".xfdf".
      {"file=noext", &ImageRequest::annotation, "/notes/noext.xfdf"},
      {"file=dir.d/noext", &ImageRequest::annotation, "/notes/dir.d/noext.xfdf"},
      {"file=dir.d/a.b.tif", &ImageRequest::annotation, "/notes/dir.d/a.b.xfdf"},
      {"file=dir.d%5Cnoext", &ImageRequest::annotation, "/notes/dir.d/noext.xfdf"},
      {"file=a.", &ImageRequest::annotation, "/notes/a.xfdf"},
      {"diff=%2Fx.y%2Fd", &ImageRequest::secondAnnotation, "/x.y/d.xfdf"},
      {"cad=c.d/plan", &ImageRequest::annotation, "/notes/c.d/plan.xfdf"},
      {"gifile=x.d/y", &ImageRequest::annotation, "x.d/y.xfdf"},
      {"gifile=x.d%5Cy", &ImageRequest::annotation, "x.d/y.xfdf"},
      {"file=%C3%A9t%C3%A9.tif", &ImageRequest::file, "/images/\xC3\xA9t\xC3\xA9.tif"},
      {"file=a+b.tif", &ImageRequest::file, "/images/a b.tif"},
      // Two absolute values: the second is appended to the first.
      {"file=/a.tif&file=/b.tif", &ImageRequest::file, "/a.tif/b.tif"},
      {"file=/a.tif&file=b.tif", &ImageRequest::file, "/images/b.tif"},
      {"diff=job/d.tif", &ImageRequest::diff, "/images/job/d.tif"},
      {"diff=job/d.tif", &ImageRequest::secondAnnotation, "/notes/job/d.xfdf"},
      {"diff=job/d.tif", &ImageRequest::annotation, ""},
      {"path=x/p.tif", &ImageRequest::file, "x/p.tif"},
      {"path=x/p.tif", &ImageRequest::annotation, ""},
      {"url=%2Fu.tif", &ImageRequest::file, "/u.tif"},
      {"file=a.tif&path=b.tif", &ImageRequest::file, "b.tif"},
      {"gifile=x/y.png", &ImageRequest::gifile, "x/y.png"},
      {"gifile=x/y.png", &ImageRequest::annotation, "x/y.xfdf"},
      {"gifile=x/y.png&file=a.tif", &ImageRequest::annotation, "/notes/a.xfdf"},
      {"gdfile=g.d.png", &ImageRequest::gdfile, "g.d.png"},
      {"gdfile=g.d.png", &ImageRequest::secondAnnotation, "g.d.xfdf"},
      {"save=%2Ftmp%2Fo.zrl", &ImageRequest::save, "/tmp/o.zrl"},
      {"cad=plan.dxf", &ImageRequest::cad, "/cad/plan.dxf"},
      {"cad=plan.dxf", &ImageRequest::annotation, "/notes/plan.xfdf"},
      {"cad=/c/p.dxf", &ImageRequest::cad, "/c/p.dxf"},
      {"cad=/c/p.dxf", &ImageRequest::annotation, "/c/p.xfdf"},
      {"file=a.tif&cad=plan.dxf", &ImageRequest::annotation, "/notes/a.xfdf"},
      {"style=s.xml", &ImageRequest::style, "/cad/s.xml"},
      {"style=/abs/s.xml", &ImageRequest::style, "/cad//abs/s.xml"},
      // A "%" without two hexadecimal digits ends the decoding.
      {"file=/a%20b%zz%41", &ImageRequest::file, "/a b%zz%41"},
      // Bytes that are not UTF-8 read as Windows-1252.
      {"save=%E9", &ImageRequest::save, "\xC3\xA9"},
      // Java's modified UTF-8 surrogate pair becomes one character.
      {"save=%ED%A0%BD%ED%B8%80", &ImageRequest::save, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // Built with ServerPaths, so relative names gain the /images/, /notes/ and /cad/ prefixes.
    ImageRequest request(1, ServerPaths());
    request.Parse(std::string(c.text));
    EXPECT_EQ(Utf8(request.*c.field), c.expected) << c.text;
  }
}

// Every relative name of an image set's list comes from HighresPath, each
// tested for being absolute before its '\' become '/'; absolute names stay.
TEST(ImageRequest, EveryRelativeNameOfAFileListIsJoinedToHighresPath) {
  struct Case {
    const char* value;  // as sent: "|" URL-encoded as %7C
    const char* expected;
  };
  const Case cases[] = {
      {"a.tif", "/images/a.tif"},
      {"job/a.tif%7Cjob/b.tif", "/images/job/a.tif|/images/job/b.tif"},
      {"a.tif%7C%2Fdata%2Fb.tif", "/images/a.tif|/data/b.tif"},
      {"%2Fdata%2Fa.tif%7Cb.tif", "/data/a.tif|/images/b.tif"},
      {"%2Fdata%2Fa.tif%7C%2Fdata%2Fb.tif", "/data/a.tif|/data/b.tif"},
      {"a.tif%7Cb.tif%7Cc.tif", "/images/a.tif|/images/b.tif|/images/c.tif"},
      // Empty names of a list stay empty; a lone empty value is one name.
      {"a.tif%7C%7Cb.tif", "/images/a.tif||/images/b.tif"},
      {"%7Ca.tif", "|/images/a.tif"},
      {"a.tif%7C", "/images/a.tif|"},
      {"", "/images/"},
      // Back slashes: each name is tested as sent, then turned.
      {"sub%5Ca.tif%7C%5C%5Csrv%5Cb.tif%7CC:%5Cc.tif%7Cd%5Ce.tif",
       "/images/sub/a.tif|//srv/b.tif|C:/c.tif|/images/d/e.tif"},
      {"%5C%5Csrv%5Ca.tif%7Csub%5Cb.tif", "//srv/a.tif|/images/sub/b.tif"},
      {"a.tif%7CC:/c.tif", "/images/a.tif|/images/C:/c.tif"},  // "X:/" is not absolute
  };
  // Each value is parsed once as file and once as diff; both keys must join their lists the same
  // way.
  for (const Case& c : cases) {
    ImageRequest main(1, ServerPaths());
    main.Parse(std::string("file=") + c.value);
    EXPECT_EQ(Utf8(main.file), c.expected) << "file=" << c.value;
    ImageRequest second(1, ServerPaths());
    second.Parse(std::string("diff=") + c.value);
    EXPECT_EQ(Utf8(second.diff), c.expected) << "diff=" << c.value;
  }
  // The annotation still comes from the first name alone.
  ImageRequest request(1, ServerPaths());
  // Worked case: the first file name job/a.tif is relative and gives /notes/job/a.xfdf, while the
  // first diff name /d/x.tif is absolute and keeps its folder, giving /d/x.xfdf; y.tif plays no
  // part.
  request.Parse(std::string("file=job/a.tif%7C%2Fdata%2Fb.tif&diff=%2Fd%2Fx.tif%7Cy.tif"));
  EXPECT_EQ(Utf8(request.annotation), "/notes/job/a.xfdf");
  EXPECT_EQ(Utf8(request.secondAnnotation), "/d/x.xfdf");
}

TEST(ImageRequest, ModifiedUtf8GivesOneSurrogatePair) {
  ImageRequest request(1);
  // Raw bytes, not %-encoded: two surrogate halves of three bytes each, which Parse must join into
  // the single code point U+1F600, stored as one UTF-16 pair.
  request.Parse(std::string("save=\xED\xA0\xBD\xED\xB8\x80.png"));
  EXPECT_EQ(std::u16string(request.save.Text()), u"\U0001F600.png");
}

// userid holds at most 63 characters: 63 'u' fit, while 64 make Parse raise ERROR_OS with code 122
// rather than cut the name short.
TEST(ImageRequest, UserId) {
  ImageRequest request(1);
  request.Parse(std::string("userid=J%C3%BCrgen"));
  EXPECT_EQ(Utf8(request.userid), "J\xC3\xBCrgen");

  ImageRequest fits(1);
  fits.Parse("userid=" + std::string(63, 'u'));
  EXPECT_EQ(Utf8(fits.userid), std::string(63, 'u'));

  ImageRequest tooLong(1);
  try {
    tooLong.Parse("userid=" + std::string(64, 'u'));
    FAIL() << "no error";
  } catch (const ERROR_OS& error) {
    EXPECT_EQ(error.Code(), 122);
  }
}

TEST(ImageRequest, Seq) {
  struct Case {
    const char* text;
    std::vector<int> expected;
  };
  // seq items are split at commas; empty or non-numeric items become 0, values beyond int saturate
  // at INT32_MAX, an empty value gives no items, and a repeated seq key appends to the list.
  const Case cases[] = {
      {"seq=2,0,1", {2, 0, 1}}, {"seq=", {}},
      {"seq=7", {7}},           {"seq=2,,x,-3", {2, 0, 0, -3}},
      {"seq=1&seq=4", {1, 4}},  {"seq=99999999999,1", {INT32_MAX, 1}},
  };
  for (const Case& c : cases) {
    ImageRequest request(1);
    request.Parse(std::string(c.text));
    EXPECT_EQ(SeqValues(request), c.expected) << c.text;
  }
}

TEST(ImageRequest, ColdefEntry) {
  ImageRequest request(1);
  // Decoded, the value reads "1 [Spot A] 255 0": channel, bracketed name, an RGB number and a mix
  // mode. The list grows to channel + 1 slots, so slot 0 stays null.
  request.Parse(std::string("coldef=1%20[Spot%20A]%20255%200"));
  ASSERT_EQ(request.coldef.Count(), 2);
  EXPECT_EQ(request.coldef.At(0), nullptr);
  COLOUR_ENTRY own;
  // ChannelColor returns the stored entry when the channel has one, else the caller's own. 255
  // fills only the low byte, so cyan reads 0 while magenta and yellow read 1: each byte is
  // inverted.
  const COLOUR_ENTRY* entry = request.ChannelColor(1, &own);
  ASSERT_NE(entry, &own);
  EXPECT_EQ(Utf8(entry->name), "Spot A");
  EXPECT_EQ(entry->flags, COLOUR_FLAG_INVERTED_RGB);
  EXPECT_DOUBLE_EQ(entry->cyan, 0.0);
  EXPECT_DOUBLE_EQ(entry->magenta, 1.0);
  EXPECT_DOUBLE_EQ(entry->yellow, 1.0);
  EXPECT_DOUBLE_EQ(entry->black, 0.0);
  EXPECT_EQ(entry->mixMode, 0);
  // Channels without an entry, and any channel outside the list, give own.
  EXPECT_EQ(request.ChannelColor(0, &own), &own);
  EXPECT_EQ(request.ChannelColor(2, &own), &own);
  EXPECT_EQ(request.ChannelColor(-1, &own), &own);
  EXPECT_EQ(request.ChannelColor(INT32_MAX, &own), &own);
}

TEST(ImageRequest, ColdefItems) {
  struct Case {
    const char* value;  // before URL encoding of blanks
    int count;          // of the coldef list
    int channel;        // a channel to look at, or -1
    const char* name;
    double cyan, magenta, yellow;
    int mixMode;
  };
  // Per these rows the low byte of the RGB number drives cyan, the middle magenta and the high
  // yellow, a full byte giving 0 and an empty one 1: 16711680 is 0xFF0000, so yellow is 0.
  // Malformed items, channels outside 0 to 63 and empty names add nothing; a later item for the
  // same channel replaces the earlier one.
  const Case cases[] = {
      {"0 [A] 0 1,3 [B] 16711680 0", 4, 3, "B", 1, 1, 0, 0},
      {"0 [A] 0 1,3 [B] 16711680 0", 4, 0, "A", 1, 1, 1, 1},
      {"2 [A] 0 0,2 [B] 255 7", 3, 2, "B", 0, 1, 1, 7},  // replaced
      {"1[X]65280 2", 2, 1, "X", 1, 0, 1, 2},            // blanks are optional
      {"1 [X] 255", 0, -1, "", 0, 0, 0, 0},              // three of four
      {"1 X 255 0", 0, -1, "", 0, 0, 0, 0},              // no brackets
      {"1 [] 255 0", 0, -1, "", 0, 0, 0, 0},             // empty name
      {"-1 [A] 0 0", 0, -1, "", 0, 0, 0, 0},             // below the table
      {"64 [A] 0 0", 0, -1, "", 0, 0, 0, 0},             // above the mask
      {"99999999999 [A] 0 0", 0, -1, "", 0, 0, 0, 0},
      {"63 [Last] 0 0", 64, 63, "Last", 1, 1, 1, 0},
      {",,5 [C] 0 0,", 6, 5, "C", 1, 1, 1, 0},
  };
  // count is the list length, the highest accepted channel plus one, or 0 when every item is
  // refused; channel -1 marks rows with nothing to look up.
  for (const Case& c : cases) {
    ImageRequest request(1);
    request.Parse(std::string("coldef=") + c.value);
    EXPECT_EQ(request.coldef.Count(), c.count) << c.value;
    if (c.channel < 0) continue;
    COLOUR_ENTRY own;
    const COLOUR_ENTRY* entry = request.ChannelColor(c.channel, &own);
    ASSERT_NE(entry, &own) << c.value;
    EXPECT_EQ(Utf8(entry->name), c.name) << c.value;
    EXPECT_DOUBLE_EQ(entry->cyan, c.cyan) << c.value;
    EXPECT_DOUBLE_EQ(entry->magenta, c.magenta) << c.value;
    EXPECT_DOUBLE_EQ(entry->yellow, c.yellow) << c.value;
    EXPECT_EQ(entry->mixMode, c.mixMode) << c.value;
  }
}

// A name of 64 characters is stored whole; one character more makes the whole item be refused, not
// cut.
TEST(ImageRequest, ColdefNameLength) {
  std::string name64(64, 'n');
  ImageRequest fits(1);
  fits.Parse("coldef=0 [" + name64 + "] 0 0");
  ASSERT_EQ(fits.coldef.Count(), 1);
  EXPECT_EQ(Utf8(static_cast<COLOUR_ENTRY*>(fits.coldef.At(0))->name), name64);
  ImageRequest tooLong(1);
  tooLong.Parse("coldef=0 [" + name64 + "n] 0 0");
  EXPECT_EQ(tooLong.coldef.Count(), 0);
}

TEST(ImageRequest, PiecesAndKeys) {
  ImageRequest upper(1);
  upper.Parse(std::string("COLOR=3&X1=10"));
  EXPECT_EQ(upper.channelMask, 3);
  EXPECT_EQ(upper.x1, 10);

  ImageRequest blank(1);
  // Keys match whatever their case. "x1 " with its blank is not x1, so x1 keeps 0; empty pieces,
  // pieces without '=' and unknown keys are passed over without stopping the parse, so y1 is still
  // read.
  blank.Parse(std::string("x1 =10&&novalue&y1=2&unknown=5"));
  EXPECT_EQ(blank.x1, 0);
  EXPECT_EQ(blank.y1, 2);

  ImageRequest question(1);
  // Only the text after the first '?' is read, so the key here is "b?color", which is unknown, and
  // channelMask keeps -1.
  question.Parse(std::string("a?b?color=1"));
  EXPECT_EQ(question.channelMask, -1);

  ImageRequest url(1);
  url.Parse(std::string("http://host/x?color=1&px=5"));
  EXPECT_EQ(url.channelMask, 1);
  EXPECT_EQ(url.px, 5);

  // Only the first "=" splits.
  ImageRequest equals(1);
  equals.Parse(std::string("save=a=b"));
  EXPECT_EQ(Utf8(equals.save), "a=b");

  // Parse(nullptr) leaves the fields as constructed, except diffpageno, which goes from its -1
  // default to 1 as in PageNumbers.
  ImageRequest empty(1);
  empty.Parse(nullptr);
  EXPECT_EQ(empty.diffpageno, 1);
}

// Parse works in place on a writable buffer: each '=' and '&' becomes a zero and values are
// decoded where they lie. "px=5&save=a%20b" leaves "px" at offset 0, "save" at 5 and the decoded
// "a b" at 10.
TEST(ImageRequest, ParseWritesIntoTheText) {
  char text[] = "px=5&save=a%20b";
  ImageRequest request(1);
  request.Parse(text);
  EXPECT_STREQ(text, "px");
  EXPECT_STREQ(text + 5, "save");
  EXPECT_STREQ(text + 10, "a b");
}

TEST(ImageRequest, PageNumbers) {
  ImageRequest none(1);
  none.Parse(std::string("px=1"));
  EXPECT_EQ(none.pageno, 1);
  EXPECT_EQ(none.pagenoGiven, 0);
  EXPECT_EQ(none.diffpageno, 1);

  ImageRequest given(1);
  // pagenoGiven records that pageno came from the request. A diffpageno of -1, given or left as
  // default, ends as 1 even with pageno=3, so it is not taken from pageno.
  given.Parse(std::string("pageno=3&diffpageno=-1"));
  EXPECT_EQ(given.pageno, 3);
  EXPECT_EQ(given.pagenoGiven, 1);
  EXPECT_EQ(given.diffpageno, 1);
}

TEST(ImageRequest, OutOfRangeNumbers) {
  ImageRequest request(1);
  request.Parse(std::string(
      "x1=1e400&y1=-1e400&x2=inf&y2=nan&dor=-9&px=99999999999&py=-99999999999&dlevel=0x10"));
  // Finite doubles beyond the limit clamp to plus or minus kMaxNumber, while inf and nan read as 0
  // and "0x10" stops after its "0". Integers saturate at the int range; dor=-9 is stored with no
  // range check.
  EXPECT_EQ(request.x1, ImageRequest::kMaxNumber);
  EXPECT_EQ(request.y1, -ImageRequest::kMaxNumber);
  EXPECT_EQ(request.x2, 0);
  EXPECT_EQ(request.y2, 0);
  EXPECT_EQ(request.dor, -9);  // kept as given
  EXPECT_EQ(request.px, INT32_MAX);
  EXPECT_EQ(request.py, INT32_MIN);
  EXPECT_EQ(request.dlevel, 0);
}

// Every double field, trim boxes included, lies within +-kMaxNumber however
// large the text: a width taken from two of them stays finite.
TEST(ImageRequest, DoubleFieldsStayWithinTheLimit) {
  for (const DoubleCase& c : kDoubleCases) {
    for (const char* text : {"1e308", "-1e308", "1e400", "1234567.5"}) {
      ImageRequest request(1);
      request.Parse(std::string(c.key) + "=" + text);
      double value = request.*c.field;
      EXPECT_LE(std::fabs(value), ImageRequest::kMaxNumber) << c.key << "=" << text;
      // This equality holds for "1234567.5" as well, so kMaxNumber lies below that value and every
      // text in the list clamps.
      EXPECT_EQ(std::fabs(value), ImageRequest::kMaxNumber) << c.key << "=" << text;
    }
  }
  ImageRequest trim(1);
  // With rs=2 the trim edges -1e308 and 1e308 clamp to minus and plus kMaxNumber, so their
  // difference is exactly twice the limit, where the raw values would overflow to infinity.
  trim.Parse(std::string("rs=2&ftbtlx=-1e308&ftbbrx=1e308"));
  EXPECT_EQ(trim.ftbbrx - trim.ftbtlx, 2 * ImageRequest::kMaxNumber);
}

// Clamping never makes an area empty that the request gave a size (nor
// turns its order): of two edges beyond one bound, the one given nearer 0
// lies a double's step inside it. Edges given equal stay equal.
TEST(ImageRequest, AnAreaClampedToOneBoundKeepsItsOrder) {
  // inside is the largest double below kMaxNumber, where the edge given nearer 0 is placed.
  const double max = ImageRequest::kMaxNumber, inside = std::nextafter(max, 0.0);
  struct CASE {
    const char* text;
    double x1, x2, y1, y2;
  };
  // Last row: x2=2e6 is replaced by x2=3e6, and x1=1e7 lies further out, so x1 takes max and x2
  // inside. In the fourth row only y1 lies beyond the bound, so y2=4 stays and y1 keeps lying
  // above it as given.
  const CASE cases[] = {
      {"x1=2e6&x2=3e6&y1=1436872&y2=1474870", inside, max, inside, max},
      {"x1=3e6&x2=2e6&y1=-1e300&y2=-2e300", max, inside, -inside, -max},
      {"x1=-1e7&x2=-1e7&y1=1e6&y2=5e6", -max, -max, inside, max},
      {"x1=-5e6&x2=5e6&y1=2e6&y2=4", -max, max, max, 4},
      {"x2=2e6&x1=1e7&x2=3e6", max, inside, 0, 0},
  };
  for (const CASE& c : cases) {
    ImageRequest request(1);
    request.Parse(std::string(c.text));
    EXPECT_EQ(c.x1, request.x1) << c.text;
    EXPECT_EQ(c.x2, request.x2) << c.text;
    EXPECT_EQ(c.y1, request.y1) << c.text;
    EXPECT_EQ(c.y2, request.y2) << c.text;
  }
}

TEST(ImageRequest, NumbersIgnoreTheProcessLocale) {
  std::string previous = std::setlocale(LC_ALL, nullptr);
  // Skipped where the system lacks that locale; the locale in force is saved first so it can be
  // put back.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  ImageRequest request(1);
  request.Parse(std::string("res=2.5&dlevel=1,5"));
  // Put back before the expectations, so later tests run under the previous locale whatever these
  // checks find.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(request.resX, 2.5);
  // "1,5" reads as 1: ',' is never taken as a decimal separator, whatever the process locale says.
  EXPECT_EQ(request.dlevel, 1);
}

TEST(ImageRequest, LogsTheRequestAsOneLine) {
  TEST_FOLDER folder;
  g_Log.SetFileName((folder / "request.log").c_str());
  g_Log.Start();
  ImageRequest request(1);
  // The value holds a raw CR LF; the log must show it as the escaped characters \r\n so the
  // request stays on one line, and parsing must still reach py=2.
  request.Parse(std::string("px=1&save=a\r\nforged line&py=2"));
  g_Log.Close();
  std::string log = ReadWhole(folder / "request.log");
  EXPECT_NE(log.find(": px=1&save=a\\r\\nforged line&py=2\r\n"), std::string::npos) << log;
  EXPECT_EQ(request.py, 2);
}

TEST(ImageRequest, IsAbsolutePath) {
  struct Case {
    const char* path;
    bool expected;
  };
  // Absolute means a leading '/', a leading pair of backslashes, or a drive letter followed by a
  // backslash; a drive with '/', a single backslash, "./" and "~/" count as relative.
  const Case cases[] = {
      {"/a", true},   {"\\\\srv\\x", true}, {"C:\\x", true}, {"C:/x", false}, {"a/b", false},
      {"\\x", false}, {"", false},          {"C:", false},   {"./a", false},  {"~/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageRequest::IsAbsolutePath(c.path), c.expected) << c.path;
  EXPECT_FALSE(ImageRequest::IsAbsolutePath(nullptr));
}

TEST(RequestNumbers, Readers) {
  EXPECT_EQ(RequestAtoi("  42abc"), 42);
  EXPECT_EQ(RequestAtoi("\t-7"), -7);
  EXPECT_EQ(RequestAtoi("+3"), 3);
  EXPECT_EQ(RequestAtoi("x"), 0);
  // RequestAtoi skips leading blanks and tabs and takes one sign, but a blank after the sign ends
  // the number at 0; values out of range saturate.
  EXPECT_EQ(RequestAtoi("- 3"), 0);
  EXPECT_EQ(RequestAtoi("99999999999"), INT32_MAX);
  EXPECT_EQ(RequestAtoi("-99999999999"), INT32_MIN);
  EXPECT_EQ(RequestAtoi64("-1"), -1);
  EXPECT_EQ(RequestAtoi64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(RequestAtoi64("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(RequestAtoi64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(RequestAtoi64("-9223372036854775809"), INT64_MIN);
  EXPECT_EQ(RequestAtoi64(nullptr), 0);

  struct Case {
    const char* text;
    double expected;
  };
  // RequestAtof reads plain decimals only: no inf, nan or hex, an exponent without digits is
  // dropped ("1e" gives 1), overflow gives plus or minus DBL_MAX rather than kMaxNumber, and
  // underflow gives 0.
  const Case cases[] = {
      {"2.5", 2.5},
      {" -1.5e2x", -150},
      {".5", 0.5},
      {"5.", 5},
      {"e5", 0},
      {"inf", 0},
      {"nan", 0},
      {"0x10", 0},
      {"1e", 1},
      {"1e+", 1},
      {"+-5", 0},
      {"1e400", DBL_MAX},
      {"-1e400", -DBL_MAX},
      {"1e-400", 0},
      {"0.000e999", 0},
      {"12345678901234567890", 12345678901234567890.0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestAtof(c.text), c.expected) << c.text;
}

}  // namespace
