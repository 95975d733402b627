// Tokens, values and the schema-driven record reader.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "pressjob/reader/vork_internal.h"

namespace {

// Every report passed to collect adds its message text here. ReaderTest clears it in SetUp, but
// the plain TEST cases below do not.
std::vector<std::string> g_messages;
// Has the report callback's signature but keeps only the message, storing a null message as an
// empty string. Returning 0 is what every reader call in these tests gets back from a report.
int collect(const char*, long, long, const char* message, const char*, long, long, long, void*) {
  g_messages.push_back(message ? message : "");
  return 0;
}

// The cursor points straight into text's bytes and does not copy them, so the string must stay
// alive while the cursor is used; that is why each test keeps its text in a named variable first.
// The length is taken from size(), so embedded NUL bytes are part of the input.
VorkCursor cursor(const std::string& text) {
  return VorkCursor{reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int64_t>(text.size())};
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    // A fresh schema is built for every test; a nonzero result stops the test before any record is
    // read against it.
    ASSERT_EQ(0, vorkBuildSchema(nullptr, &schema_, collect));
  }
  void TearDown() override {
    // Records are released through vorkInFree while the schema is still alive; the schema goes
    // last.
    for (void* r : records_) vorkInFree(r);
    vorkFreeSchema(schema_);
  }
  template <typename T>
  T* newRecord(int tag) {
    // The record is tagged and sized for T and remembered at once, so TearDown frees it even when
    // a failed assertion ends the test early.
    void* r = vorkNewRecord(tag, sizeof(T));
    records_.push_back(r);
    return static_cast<T*>(r);
  }
  // Reads an object dictionary text into record (type typeName).
  int readObject(const std::string& text, const char* typeName, void* record, size_t size,
                 double* rect = nullptr, bool* found = nullptr, const char* kidsKey = "TaveK",
                 int* kidsCount = nullptr, VorkRef** kids = nullptr, VorkRef* kidsRef = nullptr) {
    // The context carries the report callback, the schema and the owner found from the record
    // itself; its last member is left null.
    VorkReadContext ctx{collect, schema_, vorkRecordOwner(record), nullptr};
    VorkCursor c = cursor(text);
    // Optional outputs are skipped when null. rect receives the Rect array, found is set when the
    // data dictionary is read, and kidsKey names the key whose value becomes either a reference
    // array (kidsCount and kids) or a single reference (kidsRef), as the job test does with
    // "Pages".
    return vorkReadObject(ctx, c, kidsRef, kidsCount, kids, kidsKey, typeName, record, size, rect,
                          found);
  }

  VorkSchema* schema_ = nullptr;
  std::vector<void*> records_;
};

// rest is where the cursor is left after reading one token. A name, string, array, brace, hex
// string or dictionary consumes only its opening delimiter; for example "<< /A" leaves " /A". End
// tokens consume the whole closing delimiter. A reference or other token consumes nothing, so the
// caller reads it afterwards. Leading blanks and % comments up to CR or LF are skipped, which is
// why the comment case leaves "7". "12 0 Rect" is not a reference because R must stand alone.
TEST(VorkLexer, TokensOfEachKind) {
  const struct {
    const char* text;
    int token;
    const char* rest;  // what the cursor is left at
  } kCases[] = {
      {"/Name", VORK_TK_NAME, "Name"},
      {"  (s)", VORK_TK_STRING, "s)"},
      {"[1]", VORK_TK_ARRAY, "1]"},
      {"{", VORK_TK_BRACE, ""},
      {"<41>", VORK_TK_HEX, "41>"},
      {"<< /A", VORK_TK_DICT, " /A"},
      {")", VORK_TK_STRING_END, ""},
      {"]", VORK_TK_ARRAY_END, ""},
      {"}", VORK_TK_BRACE_END, ""},
      {"> x", VORK_TK_HEX_END, " x"},
      {">>", VORK_TK_DICT_END, ""},
      {"12 0 R", VORK_TK_REF, "12 0 R"},
      {"3 12 0 F", VORK_TK_REF, "3 12 0 F"},
      {"12 0 obj", VORK_TK_OTHER, "12 0 obj"},
      {"% note\n%more\r 7", VORK_TK_OTHER, "7"},
      {"stream", VORK_TK_OTHER, "stream"},
      {"", VORK_TK_OTHER, ""},
      {"12 0 Rect", VORK_TK_OTHER, "12 0 Rect"},
  };
  for (const auto& k : kCases) {
    // A copy gives the cursor a live string to point into, since the cases hold plain C strings.
    std::string text = k.text;
    VorkCursor c = cursor(text);
    EXPECT_EQ(k.token, vorkNextToken(c)) << k.text;
    EXPECT_EQ(std::string(k.rest), std::string(reinterpret_cast<const char*>(c.p), c.left))
        << k.text;
  }
}

TEST(VorkLexer, ReferencesOfBothForms) {
  VorkRef ref{};
  std::string two = "12 0 R", three = "3 12 0 F", neither = "12 0 obj";
  VorkCursor c = cursor(two);
  // The two-number form "12 0 R" sets external to -1; the three-number form "3 12 0 F" puts its
  // first number in external.
  ASSERT_EQ(0, vorkReadRef(c, &ref));
  EXPECT_EQ(-1, ref.external);
  EXPECT_EQ(12, ref.number);
  EXPECT_EQ(0, ref.generation);
  c = cursor(three);
  ASSERT_EQ(0, vorkReadRef(c, &ref));
  EXPECT_EQ(3, ref.external);
  EXPECT_EQ(12, ref.number);
  c = cursor(neither);
  // "obj" in place of R or F makes it no reference, and the result is 2, the malformed code used
  // throughout.
  EXPECT_EQ(2, vorkReadRef(c, &ref));
  std::string header = " 12 0 obj<<", bad = "12 obj";
  int n = 0, g = 0;
  c = cursor(header);
  // The header may be preceded by blanks and followed at once by "<<". "12 obj", which has only
  // one number, is refused with 2.
  EXPECT_EQ(0, vorkReadObjectHeader(c, &n, &g));
  EXPECT_EQ(12, n);
  c = cursor(bad);
  EXPECT_EQ(2, vorkReadObjectHeader(c, &n, &g));
}

TEST(VorkLexer, StringEscapes) {
  const struct {
    // text begins after the opening "(", because the lexer has already consumed it when it
    // reported the string token.
    std::string text;  // after "("
    int result;
    std::string value;
  } kCases[] = {
      {"a\\101b)", 0, "aAb"},  {"\\()", 0, "("},
      {"x(y)z)", 0, "x(y"},    {"line\\\nnext)", 0, "linenext"},
      {"\\q)", 0, "q"},        {"\\7)", 0, "\x07"},
      {"unterminated", 2, ""}, {std::string("a\0b)", 4), 2, ""},
  };
  for (const auto& k : kCases) {
    char buffer[64];
    size_t length = 0;
    VorkCursor c = cursor(k.text);
    EXPECT_EQ(k.result, vorkReadString(c, buffer, sizeof(buffer), &length)) << k.text;
    if (k.result == 0) {
      EXPECT_EQ(k.value, std::string(buffer, length)) << k.text;
    }
  }
  // A string longer than the buffer is malformed, never written past it.
  std::string big(100, 'x');
  big += ")";
  char small[16];
  VorkCursor c = cursor(big);
  // 100 bytes cannot fit in 16, so the read stops with 2. The length pointer may be null.
  EXPECT_EQ(2, vorkReadString(c, small, sizeof(small), nullptr));
}

TEST(VorkLexer, NamesStopAtDelimitersAndAreCut) {
  std::string text = "Na/me[x";
  char out[kVorkNameMax + 1];
  VorkCursor c = cursor(text);
  // The read ends at "[" but not at "/", so "Na/me[x" gives "Na/me".
  ASSERT_TRUE(vorkReadName(c, out));
  EXPECT_STREQ("Na/me", out);
  std::string longName(300, 'n');
  longName += " rest";
  c = cursor(longName);
  // A 300-character name is cut to 255 characters in out, but the rest of it is still consumed, so
  // the cursor is left at " rest" and not in the middle of the name.
  ASSERT_TRUE(vorkReadName(c, out));
  EXPECT_EQ(255u, strlen(out));
  EXPECT_EQ(std::string(" rest"), std::string(reinterpret_cast<const char*>(c.p), c.left));
}

TEST(VorkLexer, SkipsNestedValuesAndLimitsDepth) {
  // The value holds a string containing "]", a nested dictionary, a hex string, a reference and a
  // brace group. Skipping must jump over all of them and stop right after the outer ">>".
  std::string text = "<< /A [1 (x]) << /B <414243> >> 3 0 R] /C {1 2} >> next";
  VorkCursor c = cursor(text);
  // vorkSkipValue is given the token already read, so the opening "<<" has been consumed before
  // the skip starts.
  int t = vorkNextToken(c);
  EXPECT_EQ(0, vorkSkipValue(c, t));
  EXPECT_EQ(std::string(" next"), std::string(reinterpret_cast<const char*>(c.p), c.left));
  std::string deep(200, '[');
  c = cursor(deep);
  t = vorkNextToken(c);
  // 200 nested arrays go past the nesting limit, and the skip refuses them with 2 instead of
  // descending further.
  EXPECT_EQ(2, vorkSkipValue(c, t));
  std::string open = "[1 2";
  c = cursor(open);
  t = vorkNextToken(c);
  // An array that never closes is also 2 once the input runs out.
  EXPECT_EQ(2, vorkSkipValue(c, t));
}

TEST(VorkLexer, TreeNodeAndChannelTest) {
  std::string node = "<< /Type /Pages /Count 3 /Parent 1 0 R /Kids [ 4 0 R 5 0 R ] >>";
  VorkCursor c = cursor(node);
  int count = 0, kidsCount = 0;
  VorkRef parent{}, *kids = nullptr;
  // The caller passes the key names, so the same reader serves any tree. Count is an int, Parent a
  // single reference and Kids an array of references.
  ASSERT_EQ(0, vorkReadTreeNode(c, "Count", &count, "Parent", &parent, "Kids", &kidsCount, &kids));
  EXPECT_EQ(3, count);
  EXPECT_EQ(1, parent.number);
  ASSERT_EQ(2, kidsCount);
  EXPECT_EQ(5, kids[1].number);
  // The kids array is returned with malloc-compatible storage and belongs to the caller.
  free(kids);
  std::string channel = "<< /Subtype /TaveroChannel /TaveI << >> >>";
  std::string longer = "<< /Subtype /TaveroChannels >>";
  std::string later = "<< /TaveI << >> /Subtype /TaveroChannel >>";
  EXPECT_TRUE(vorkIsChannelObject(cursor(channel), "Subtype", "TaveroChannel"));
  // The name must match exactly; "TaveroChannels" does not count as "TaveroChannel".
  EXPECT_FALSE(vorkIsChannelObject(cursor(longer), "Subtype", "TaveroChannel"));
  // The type key is only recognized before the TaveI dictionary; once TaveI has been passed, a
  // later Subtype is not seen.
  EXPECT_FALSE(vorkIsChannelObject(cursor(later), "Subtype", "TaveroChannel"));
}

TEST_F(ReaderTest, ElementDataRectAndKids) {
  auto* e = newRecord<VORK_ELEMENT_DATA>(VORK_TAG_ELEMENT);
  bool found = false;
  int n = 0;
  VorkRef* kids = nullptr;
  std::string text =
      "<< /Rect [0 0 595.3 841.9] /Unknown << /Deep [1 [2] << /X (y) >>] >> "
      "/TaveI << /Na (plate) /Gt [(a) (b)] /Op /true /Ft << /CB [1 2 3 4] /M 7 /TM [1 0 0 1 5 6] "
      ">> /B 5 >> "
      "/TaveK [ 7 0 R 9 0 R ] >>";
  ASSERT_EQ(
      0, readObject(text, "VORK_ELEMENT_DATA", e, sizeof(*e), e->Rect, &found, "TaveK", &n, &kids));
  EXPECT_TRUE(found);
  EXPECT_EQ(5, e->B);
  // Rect is read before the TaveI dictionary and must not be overwritten when the data dictionary
  // is read into the same record.
  EXPECT_DOUBLE_EQ(595.3, e->Rect[2]);  // Rect survives the data dictionary read after it
  EXPECT_DOUBLE_EQ(841.9, e->Rect[3]);
  EXPECT_STREQ("plate", e->Na);
  ASSERT_NE(nullptr, e->Gt);
  EXPECT_STREQ("a", e->Gt[0]);
  EXPECT_STREQ("b", e->Gt[1]);
  // A string list such as Gt is a null-terminated array, so two strings give three slots.
  EXPECT_EQ(nullptr, e->Gt[2]);
  // The name /true sets a BOOL field to 1.
  EXPECT_EQ(1, e->Op);
  // Ft is a nested record stored inline; its fixed arrays CB and TM are filled from the number
  // arrays.
  EXPECT_EQ(7, e->Ft.M);
  EXPECT_DOUBLE_EQ(4, e->Ft.CB[3]);
  EXPECT_DOUBLE_EQ(6, e->Ft.TM[5]);
  ASSERT_EQ(2, n);
  EXPECT_EQ(9, kids[1].number);
  free(kids);
}

TEST_F(ReaderTest, BoolEnumerationsListsAndNestedRecords) {
  // Fields such as Cn, D and Colorants are lists of records: null-terminated arrays of pointers,
  // each record read from its own dictionary.
  auto* job = newRecord<VORK_JOB_DATA>(VORK_TAG_JOB);
  std::string text =
      "<< /JT << /V 1.1 /A [ << /Dt (2024) /JTM (x) >> ] /Cn [ << /JN (job) /F [ << /O /Staple >> "
      "] "
      "/MU << /MP /false >> /Sc << /H /true /Pr 4 >> /D [ << /P [ << /W [3 9] >> ] >> ] "
      "/TaveroContent << /Colorants [ << /Name (Cyan) /InkName (PANTONE 123) /AngleSet /yes /Angle "
      "15 "
      "/Lut [ << /I 0 /O 0.5 >> ] >> << /Name (Black) >> ] /Copies [ << /First 1 /Last 2 >> ] "
      "/TaveroImposition << /Imposition << /StartCorner /BottomRightLast /FirstDir /AxisQ >> "
      "/Margins << /Gripper << /Width 12.5 /Side /Right >> >> >> >> >> ] >> /Pages 2 0 R >>";
  VorkRef pages{};
  // "Pages" holds one reference, so it goes to kidsRef instead of the count and array.
  ASSERT_EQ(0, readObject(text, "VORK_JOB_DATA", job, sizeof(*job), nullptr, nullptr, "Pages",
                          nullptr, nullptr, &pages));
  EXPECT_EQ(2, pages.number);
  EXPECT_DOUBLE_EQ(1.1, job->V);
  EXPECT_STREQ("2024", job->A[0]->Dt);
  VORK_JT_CONTENTS* cn = job->Cn[0];
  ASSERT_NE(nullptr, cn);
  EXPECT_EQ(nullptr, job->Cn[1]);
  EXPECT_STREQ("job", cn->JN);
  // Enumerated names become numbers through the schema: /Staple gives 3, /BottomRightLast gives 7
  // and /Right gives 3.
  EXPECT_EQ(3, cn->F[0]->O);  // Staple
  EXPECT_EQ(0, cn->MU.MP);    // false
  EXPECT_EQ(1, cn->Sc.H);
  EXPECT_EQ(4, cn->Sc.Pr);
  EXPECT_EQ(9, cn->D[0]->P[0]->W[1]);
  VORK_COLORANT** colorants = cn->TaveroContent.Colorants;
  ASSERT_NE(nullptr, colorants);
  EXPECT_STREQ("Cyan", colorants[0]->Name);
  EXPECT_STREQ("PANTONE 123", colorants[0]->InkName);
  // Only the name /true sets a BOOL, so /yes leaves it at 0.
  EXPECT_EQ(0, colorants[0]->AngleSet);  // any name but true leaves 0
  EXPECT_DOUBLE_EQ(15, colorants[0]->Angle);
  EXPECT_DOUBLE_EQ(0.5, colorants[0]->Lut[0]->O);
  EXPECT_STREQ("Black", colorants[1]->Name);
  // A key absent from a colorant's dictionary leaves its string pointer null.
  EXPECT_EQ(nullptr, colorants[1]->InkName);
  EXPECT_EQ(nullptr, colorants[2]);
  EXPECT_EQ(2, cn->TaveroContent.Copies[0]->Last);
  const VORK_TAVERO_IMPOSITION& imp = cn->TaveroContent.TaveroImposition;
  EXPECT_EQ(7, imp.Imposition.StartCorner);
  // A name that is not one of the enumeration's members leaves the field 0 instead of failing the
  // read.
  EXPECT_EQ(0, imp.Imposition.FirstDir);  // not a member
  EXPECT_DOUBLE_EQ(12.5, imp.Margins.Gripper.Width);
  EXPECT_EQ(3, imp.Margins.Gripper.Side);
}

TEST_F(ReaderTest, MalformedValuesAreRefused) {
  const char* kCases[] = {
      "<< /TaveI << /B (five) >> >>",                  // a string for an int
      "<< /TaveI << /Op 1 >> >>",                      // a number for a BOOL
      "<< /TaveI << /Ft 3 >> >>",                      // a number for a record
      "<< /TaveI << /Ft << /CB [1 2 3 4 5] >> >> >>",  // more numbers than the field holds
      "<< /Rect [0 0 1 2 3] >>",                       // five numbers for Rect
      "<< /Rect 5 >>",                                 // Rect that is no array
      "<< /TaveI << /B 5 >>",                          // no end
      "<< /TaveI << 5 /B >> >>",                       // a key that is no name
      "/TaveI",                                        // no dictionary
  };
  for (const char* text : kCases) {
    // A fresh record for every case means a half-filled record from one case cannot affect the
    // next.
    auto* e = newRecord<VORK_ELEMENT_DATA>(VORK_TAG_ELEMENT);
    EXPECT_EQ(2, readObject(text, "VORK_ELEMENT_DATA", e, sizeof(*e), e->Rect)) << text;
  }
  // A string over the 64 KB scratch buffer.
  auto* e = newRecord<VORK_ELEMENT_DATA>(VORK_TAG_ELEMENT);
  std::string big = "<< /TaveI << /Na (" + std::string(70000, 'x') + ") >> >>";
  EXPECT_EQ(2, readObject(big, "VORK_ELEMENT_DATA", e, sizeof(*e)));
  // The oversized string is refused before anything is stored, so Na stays null.
  EXPECT_EQ(nullptr, e->Na);
  // Records nested deeper than the limit.
  std::string deep = "<< /TaveI << /Ft ";
  // The text is never closed, but the depth limit is reached first, so the read fails for nesting
  // and not for running out of input.
  for (int i = 0; i < 100; ++i) deep += "<< /X ";
  EXPECT_EQ(2, readObject(deep, "VORK_ELEMENT_DATA", e, sizeof(*e)));
}

TEST_F(ReaderTest, NumbersIgnoreTheLocale) {
  const char* old = setlocale(LC_ALL, nullptr);
  // The current locale is saved by value, because the pointer setlocale returns may be overwritten
  // by the next setlocale call.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_ALL, "de_DE.UTF-8") && !setlocale(LC_ALL, "de_DE.utf8"))
    GTEST_SKIP() << "no comma-decimal locale installed";
  auto* e = newRecord<VORK_ELEMENT_DATA>(VORK_TAG_ELEMENT);
  int r = readObject("<< /Rect [0 0 595.3 841.9] /TaveI << /Ft << /R -0.25 >> >> >>",
                     "VORK_ELEMENT_DATA", e, sizeof(*e), e->Rect);
  // The locale is restored before any ASSERT, since a failed ASSERT returns from the test and
  // would otherwise leave the process using comma decimals.
  setlocale(LC_ALL, saved.c_str());
  ASSERT_EQ(0, r);
  EXPECT_DOUBLE_EQ(595.3, e->Rect[2]);
  // 595.3 and -0.25 can only come out right if number parsing always uses "." whatever the locale.
  EXPECT_DOUBLE_EQ(-0.25, e->Ft.R);
}

}  // namespace
