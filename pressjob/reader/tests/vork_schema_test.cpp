// The built-in schema (sizes and places for 32- and 64-bit pointers) and the
// header-file reader.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pressjob/reader/vork_internal.h"
#include "pressjob/reader/vork_rin.h"

namespace {

// One report as the callback received it; message and detail are copied into owned strings, so
// they stay readable after the library's buffers change.
struct Report {
  std::string module;
  long severity;
  std::string message;
  std::string detail;
};
// Every report of the running test in arrival order; SetUp empties it, so indexes such as
// g_reports[0] count only this test's reports.
std::vector<Report> g_reports;

// Has the signature of the library's report callback; the line, count and trailing arguments are
// dropped. A null message or detail is stored as an empty string so tests can compare with
// std::string. It returns 0 for every report.
int collect(const char* module, long, long severity, const char* message, const char* detail, long,
            long, long, void*) {
  g_reports.push_back({module, severity, message ? message : "", detail ? detail : ""});
  return 0;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { g_reports.clear(); }
  // Frees the schema left by the last build and deletes every header file that header() wrote, so
  // no temp files remain between tests.
  void TearDown() override {
    vorkFreeSchema(schema_);
    for (const std::string& p : files_) remove(p.c_str());
  }
  // Frees any earlier schema first, so a test may call build more than once. The default pointer
  // size is the running one; passing 4 gives the 32-bit layout. The call is expected to return 0.
  VorkSchema* build(const char* header = nullptr,
                    int pointerSize = static_cast<int>(sizeof(void*))) {
    vorkFreeSchema(schema_);
    schema_ = nullptr;
    EXPECT_EQ(0, vorkBuildSchemaFor(header, &schema_, collect, pointerSize));
    return schema_;
  }
  // Writes text to a new temp file whose name holds the count of files already written (the first
  // is vork_schema_0.h), so each call in a test gets its own path. The path is returned for
  // build().
  std::string header(const std::string& text) {
    std::string path = ::testing::TempDir() + "vork_schema_" + std::to_string(files_.size()) + ".h";
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  // Uses the last type of that name, so a header type that hides an earlier one of the same name
  // is the one found. Null when there is none.
  const VorkSchemaType* type(const char* name) {
    int i = vorkFindTypeLast(schema_, name);
    return i < 0 ? nullptr : schema_->types.items[i];
  }
  // A type's fields are a contiguous run of fieldCount entries starting at firstField in the
  // schema's field list; this scans that run by name. Null when the type or field is missing.
  const VorkSchemaField* field(const char* typeName, const char* name) {
    const VorkSchemaType* t = type(typeName);
    if (!t) return nullptr;
    for (int i = 0; i < t->fieldCount; ++i)
      if (strcmp(schema_->fields.items[t->firstField + i]->name, name) == 0)
        return schema_->fields.items[t->firstField + i];
    return nullptr;
  }

  VorkSchema* schema_ = nullptr;
  std::vector<std::string> files_;
};

// The built-in type and field lists are null-terminated, so the slot after the 64th type holds
// null.
TEST_F(SchemaTest, BuiltInSchemaHas64TypesAnd260Fields) {
  build();
  EXPECT_EQ(64, schema_->types.count);
  EXPECT_EQ(260, schema_->fields.count);
  EXPECT_EQ(nullptr, schema_->types.items[64]);
  // VORK_DB_REPORT is both the fourth built-in type and the last.
  EXPECT_STREQ("VORK_DB_REPORT", schema_->types.items[6 + 3]->name);
  EXPECT_STREQ("VORK_DB_REPORT", schema_->types.items[63]->name);
  int index = -1, size = 0;
  EXPECT_EQ(0, vorkFindType(schema_, "VORK_DB_REPORT", 0, &index, &size));
  EXPECT_EQ(9, index);
  // With pointer set, vorkFindType returns 4 even for a name that exists.
  EXPECT_EQ(4, vorkFindType(schema_, "VORK_DB_REPORT", 1, &index, &size));
  EXPECT_EQ(4, vorkFindType(schema_, "NO_SUCH_TYPE", 0, &index, &size));
  // A missing name leaves index at the type count.
  EXPECT_EQ(64, index);
  EXPECT_EQ(3, field("VORK_TYPE", "PageTp")->place);
  EXPECT_EQ(8, field("VORK_TYPE", "KidsTp")->place);
}

// The record sizes of the file layout with 4-byte pointers.
TEST_F(SchemaTest, ThirtyTwoBitSizesMatchTheFileLayout) {
  // Both sizes and places here are for 4-byte pointers, whatever the running pointer size.
  build(nullptr, 4);
  const struct {
    const char* name;
    int size;
  } kSizes[] = {
      {"VORK_TYPE", 4},
      {"VORK_BUFFER", 8},
      {"VORK_HIERARCHY", 28},
      {"VORK_DB_REPORT", 12},
      {"VORK_FILL", 4},
      {"VORK_CLIP_PATH", 48},
      {"VORK_FIT", 120},
      {"VORK_SEQUENCE", 12},
      {"VORK_LUT_PAIRS", 16},
      {"VORK_COLORANT", 64},
      {"VORK_DOC_VARIABLE_DATA", 20},
      {"VORK_CHANNEL_TEMPLATE", 72},
      {"VORK_OPERATION", 4},
      {"VORK_COLORANT_CONTROL", 4},
      {"VORK_MEDIA", 48},
      {"VORK_MEDIA_SOURCE", 48},
      {"VORK_MEDIA_USAGE", 4},
      {"VORK_FINISHING", 4},
      {"VORK_PAGE_RANGE", 8},
      {"VORK_DOCUMENT", 4},
      {"VORK_ADDRESS", 40},
      {"VORK_DELIVERY", 44},
      {"VORK_SCHEDULING", 24},
      {"VORK_AUDIT", 8},
      {"VORK_ROTATION", 4},
      {"VORK_AXES", 4},
      {"VORK_CORNERS", 4},
      {"VORK_1_COLOR", 4},
      {"VORK_ORIENTATION", 4},
      {"VORK_DIRECTION", 4},
      {"VORK_INFORMATION", 24},
      {"VORK_COORDINATE", 12},
      {"VORK_SPECIAL_CASE_CELL", 20},
      {"VORK_IMPOSITION", 72},
      {"VORK_PAIR", 16},
      {"VORK_SIDES", 32},
      {"VORK_SPECIAL_GUTTER", 16},
      {"VORK_GRIPPER", 16},
      {"VORK_MARGINS", 96},
      {"VORK_TAVERO_PAGE", 56},
      {"VORK_PAPER", 24},
      {"VORK_CMYK", 16},
      {"VORK_CROP_MARK", 32},
      {"VORK_SLUG", 64},
      {"VORK_CUSTOM_MARK", 32},
      {"VORK_MARKS", 72},
      {"VORK_TAVERO_IMPOSITION", 352},
      {"VORK_TAVERO_CONTENT", 416},
      {"VORK_JT_CONTENTS", 520},
      {"VORK_JOB_DATA", 16},
      {"VORK_INSERT_DATA", 8},
      {"VORK_INSERT_CYCLE_DATA", 4},
      {"VORK_PAGE_DATA", 56},
      {"VORK_CHANNEL_DATA", 256},
      {"VORK_CYCLE_DATA", 4},
      {"VORK_ELEMENT_DATA", 184},
      {"VORK_EMBEDDED_DATA", 8},
  };
  // ASSERT stops the test at the first missing type, so type(s.name)->size is never reached
  // through null.
  for (const auto& s : kSizes) {
    ASSERT_NE(nullptr, type(s.name)) << s.name;
    EXPECT_EQ(s.size, type(s.name)->size) << s.name;
  }
  EXPECT_EQ(176, field("VORK_ELEMENT_DATA", "B")->place);
  EXPECT_EQ(56, field("VORK_ELEMENT_DATA", "Ft")->place);
  EXPECT_EQ(64, field("VORK_CHANNEL_DATA", "Ft")->place);
  EXPECT_EQ(184, field("VORK_CHANNEL_DATA", "Db")->place);
  EXPECT_EQ(4, field("VORK_EMBEDDED_DATA", "B")->place);
  EXPECT_EQ(12, field("VORK_TAVERO_CONTENT", "Colorants")->place);
  EXPECT_EQ(104, field("VORK_JT_CONTENTS", "TaveroContent")->place);
  EXPECT_EQ(4, field("VORK_JOB_DATA", "Cn")->elemSize);
  EXPECT_EQ(
      72,
      field("VORK_MARGINS", "Gripper")->place);  // 88 bytes of fields, 96 with the reserved tail
}

// The records handed out are the C structures of vork_rin.h: the schema laid
// out for the running pointer size must agree with them field by field.
#define CHECK_SIZE(T) EXPECT_EQ(static_cast<int>(sizeof(T)), type(#T)->size) << #T
// Both macros stringize T and f, so one argument serves as the C name for sizeof/offsetof and as
// the schema lookup key. The same text is also the failure message. A field missing from the
// schema would be read through null here.
#define CHECK_FIELD(T, f) \
  EXPECT_EQ(static_cast<int>(offsetof(T, f)), field(#T, #f)->place) << #T "." #f

// Builds for the running pointer size and compares against the compiled structures. A change to a
// structure in vork_rin.h without the matching schema change fails here.
TEST_F(SchemaTest, RunningLayoutMatchesPublicStructures) {
  build();
  CHECK_SIZE(VORK_BUFFER);
  CHECK_SIZE(VORK_HIERARCHY);
  CHECK_SIZE(VORK_DB_REPORT);
  CHECK_SIZE(VORK_CLIP_PATH);
  CHECK_SIZE(VORK_FIT);
  CHECK_FIELD(VORK_FIT, CP);
  CHECK_FIELD(VORK_FIT, R);
  CHECK_FIELD(VORK_FIT, SW);
  CHECK_FIELD(VORK_FIT, A);
  CHECK_SIZE(VORK_SEQUENCE);
  CHECK_SIZE(VORK_LUT_PAIRS);
  CHECK_SIZE(VORK_COLORANT);
  CHECK_FIELD(VORK_COLORANT, Name);
  CHECK_FIELD(VORK_COLORANT, InkName);
  CHECK_FIELD(VORK_COLORANT, Angle);
  CHECK_FIELD(VORK_COLORANT, BitMapOnly);
  CHECK_FIELD(VORK_COLORANT, Lut);
  CHECK_SIZE(VORK_DOC_VARIABLE_DATA);
  CHECK_SIZE(VORK_CHANNEL_TEMPLATE);
  CHECK_FIELD(VORK_CHANNEL_TEMPLATE, TextJustify);
  CHECK_SIZE(VORK_COLORANT_CONTROL);
  CHECK_SIZE(VORK_MEDIA);
  CHECK_SIZE(VORK_MEDIA_SOURCE);
  CHECK_SIZE(VORK_MEDIA_USAGE);
  CHECK_SIZE(VORK_FINISHING);
  CHECK_SIZE(VORK_PAGE_RANGE);
  CHECK_SIZE(VORK_DOCUMENT);
  CHECK_SIZE(VORK_ADDRESS);
  CHECK_SIZE(VORK_DELIVERY);
  CHECK_FIELD(VORK_DELIVERY, A);
  CHECK_SIZE(VORK_SCHEDULING);
  CHECK_FIELD(VORK_SCHEDULING, OM);
  CHECK_SIZE(VORK_AUDIT);
  CHECK_SIZE(VORK_INFORMATION);
  CHECK_FIELD(VORK_INFORMATION, Date);
  CHECK_SIZE(VORK_COORDINATE);
  CHECK_SIZE(VORK_SPECIAL_CASE_CELL);
  CHECK_SIZE(VORK_IMPOSITION);
  CHECK_FIELD(VORK_IMPOSITION, SpecialCaseCell);
  CHECK_FIELD(VORK_IMPOSITION, BaseCellDir);
  CHECK_SIZE(VORK_PAIR);
  CHECK_SIZE(VORK_SIDES);
  CHECK_SIZE(VORK_SPECIAL_GUTTER);
  CHECK_SIZE(VORK_GRIPPER);
  CHECK_SIZE(VORK_MARGINS);
  CHECK_FIELD(VORK_MARGINS, SpecialGutter);
  CHECK_FIELD(VORK_MARGINS, Gripper);
  CHECK_SIZE(VORK_TAVERO_PAGE);
  CHECK_SIZE(VORK_PAPER);
  CHECK_SIZE(VORK_CMYK);
  CHECK_SIZE(VORK_CROP_MARK);
  CHECK_SIZE(VORK_SLUG);
  CHECK_FIELD(VORK_SLUG, Options);
  CHECK_SIZE(VORK_CUSTOM_MARK);
  CHECK_SIZE(VORK_MARKS);
  CHECK_FIELD(VORK_MARKS, CustomMark);
  CHECK_SIZE(VORK_TAVERO_IMPOSITION);
  CHECK_FIELD(VORK_TAVERO_IMPOSITION, Imposition);
  CHECK_FIELD(VORK_TAVERO_IMPOSITION, Margins);
  CHECK_FIELD(VORK_TAVERO_IMPOSITION, Marks);
  CHECK_SIZE(VORK_TAVERO_CONTENT);
  CHECK_FIELD(VORK_TAVERO_CONTENT, Colorants);
  CHECK_FIELD(VORK_TAVERO_CONTENT, TaveroImposition);
  // Written out by hand because the schema calls this field by a different name than the C member,
  // so CHECK_FIELD cannot look it up.
  EXPECT_EQ(static_cast<int>(offsetof(VORK_TAVERO_CONTENT, PrivateContent)),
            field("VORK_TAVERO_CONTENT", "xxxxxxxxxxxxxxxxxxxxxxxxxDummyPrivate")->place);
  CHECK_SIZE(VORK_JT_CONTENTS);
  CHECK_FIELD(VORK_JT_CONTENTS, MS);
  CHECK_FIELD(VORK_JT_CONTENTS, Co);
  CHECK_FIELD(VORK_JT_CONTENTS, TaveroContent);
  CHECK_SIZE(VORK_JOB_DATA);
  CHECK_FIELD(VORK_JOB_DATA, A);
  CHECK_FIELD(VORK_JOB_DATA, Cn);
  CHECK_SIZE(VORK_INSERT_DATA);
  CHECK_SIZE(VORK_INSERT_CYCLE_DATA);
  CHECK_SIZE(VORK_PAGE_DATA);
  CHECK_FIELD(VORK_PAGE_DATA, MS);
  CHECK_SIZE(VORK_CHANNEL_DATA);
  CHECK_FIELD(VORK_CHANNEL_DATA, Na);
  CHECK_FIELD(VORK_CHANNEL_DATA, Fl);
  CHECK_FIELD(VORK_CHANNEL_DATA, Ft);
  CHECK_FIELD(VORK_CHANNEL_DATA, Db);
  CHECK_SIZE(VORK_CYCLE_DATA);
  CHECK_SIZE(VORK_ELEMENT_DATA);
  CHECK_FIELD(VORK_ELEMENT_DATA, Na);
  CHECK_FIELD(VORK_ELEMENT_DATA, Op);
  CHECK_FIELD(VORK_ELEMENT_DATA, Ft);
  CHECK_FIELD(VORK_ELEMENT_DATA, B);
  CHECK_SIZE(VORK_EMBEDDED_DATA);
  CHECK_FIELD(VORK_EMBEDDED_DATA, B);
}

TEST_F(SchemaTest, HeaderStructIsPackedAndEnumeratorsAreRenamed) {
  // The comment and #include lines must be passed over without reports (checked just below).
  build(header("/* extra types */\n#include \"nothing.h\"\n"
               "typedef struct { int A; double B[2]; } Foo;\n"
               "typedef enum { VORK_RED, VORK_DARK_BLUE = 5, VORK_GREEN } Colour;\n"
               "typedef struct { char *name; Foo foo; Colour c; } bar;\n")
            .c_str());
  EXPECT_TRUE(g_reports.empty());
  ASSERT_NE(nullptr, type("Foo"));
  // Packed: int 4 + two doubles 16 = 20, and B sits at 4 rather than at an aligned 8.
  EXPECT_EQ(20, type("Foo")->size);
  EXPECT_EQ(0, field("Foo", "A")->place);
  EXPECT_EQ(4, field("Foo", "B")->place);
  EXPECT_EQ(2, field("Foo", "B")->count);
  ASSERT_NE(nullptr, type("Colour"));
  // For an enumerator place holds its value. VORK_ is dropped and the words are joined in
  // capitalised form, so VORK_DARK_BLUE reads as DarkBlue. Values follow C: 0, then 5, then 6.
  EXPECT_EQ(0, field("Colour", "Red")->place);
  EXPECT_EQ(5, field("Colour", "DarkBlue")->place);
  EXPECT_EQ(6, field("Colour", "Green")->place);
  EXPECT_TRUE(vorkIsEnumType(schema_, vorkFindTypeLast(schema_, "Colour")));
  // Names are raised to a capital; fields follow each other without alignment.
  ASSERT_NE(nullptr, type("Bar"));
  // Pointer + Foo (20) + Colour (4): 32 on a 64-bit build.
  EXPECT_EQ(static_cast<int>(sizeof(void*)) + 20 + 4, type("Bar")->size);
  EXPECT_EQ(static_cast<int>(sizeof(void*)), field("Bar", "Foo")->place);
  // char* gives level 1.
  EXPECT_EQ(1, field("Bar", "Name")->level);
  // The private slot now reads the header's last type under PrivateContent.
  const VorkSchemaField* slot = field("VORK_TAVERO_CONTENT", "PrivateContent");
  ASSERT_NE(nullptr, slot);
  // The slot's element type is the index of Bar, the last typedef of the header.
  EXPECT_EQ(vorkFindTypeLast(schema_, "Bar"), slot->type);
}

// A void** field named after a known type (colorant, capitalised to Colorant, matches
// VORK_COLORANT) becomes a level-2 list of that type. One with no such type gets the private
// placeholder name with element type char.
TEST_F(SchemaTest, VoidListFieldTakesDerivedTypeOrBecomesPrivate) {
  build(
      header("typedef struct { void **colorant; void **unknownThing; int n; } Holder;\n").c_str());
  ASSERT_NE(nullptr, type("Holder"));
  const VorkSchemaType* holder = type("Holder");
  const VorkSchemaField* first = schema_->fields.items[holder->firstField];
  const VorkSchemaField* second = schema_->fields.items[holder->firstField + 1];
  EXPECT_STREQ("Colorant", first->name);
  EXPECT_EQ(vorkFindTypeLast(schema_, "VORK_COLORANT"), first->type);
  EXPECT_EQ(2, first->level);
  EXPECT_STREQ("xxxxxxxxxxxxxxxxxxxxxxxxxDummyPrivate", second->name);
  EXPECT_EQ(VORK_BASE_CHAR, second->type);
  // Two pointers plus an int, packed: 20 on a 64-bit build.
  EXPECT_EQ(2 * static_cast<int>(sizeof(void*)) + 4, holder->size);
}

// Each bad typedef is reported and dropped while reading goes on, so Good after them is still
// defined. The six reports arrive in typedef order: the enumerator without the prefix, the unknown
// type Missing, the zero count, the missing semicolon, the tag before the brace, then the
// redefined built-in.
TEST_F(SchemaTest, HeaderErrorsAbandonOnlyTheirTypedef) {
  build(header("typedef enum { RED, VORK_BLUE } Bad;\n"
               "typedef struct { Missing m; } NoType;\n"
               "typedef struct { int a[0]; } ZeroCount;\n"
               "typedef struct { int a } NoSemicolon;\n"
               "typedef struct Tagged { int a; } Tagged;\n"
               "typedef struct { double d; } VORK_PAIR;\n"
               "typedef struct { int a; } Good;\n")
            .c_str());
  EXPECT_EQ(nullptr, type("Bad"));
  EXPECT_EQ(nullptr, type("NoType"));
  EXPECT_EQ(nullptr, type("ZeroCount"));
  EXPECT_EQ(nullptr, type("NoSemicolon"));
  EXPECT_EQ(nullptr, type("Tagged"));
  // The header's VORK_PAIR with one double would be 8, so 16 shows the built-in was kept.
  EXPECT_EQ(16, type("VORK_PAIR")->size);  // the built-in type stays
  ASSERT_NE(nullptr, type("Good"));
  ASSERT_EQ(6u, g_reports.size());
  EXPECT_EQ("vorkflds", g_reports[0].module);
  EXPECT_EQ(3, g_reports[0].severity);
  EXPECT_EQ("System error: enum value does not start with VORK_", g_reports[0].message);
  EXPECT_EQ(3, g_reports[1].severity);
  EXPECT_EQ("System error: not found type", g_reports[1].message);
  EXPECT_EQ("Missing", g_reports[1].detail);
  EXPECT_EQ("System error: expecting a positive number", g_reports[2].message);
  EXPECT_EQ("System error: expecting ; or [", g_reports[3].message);
  EXPECT_EQ("System error: expecting {{{", g_reports[4].message);
  EXPECT_EQ(3, g_reports[5].severity);
  EXPECT_EQ("System error: built-in type cannot be redefined", g_reports[5].message);
}

// vorkBuildSchemaFor is called directly because build() expects 0. The result stays null, and the
// path goes into the detail with a trailing newline.
TEST_F(SchemaTest, UnreadableHeaderFailsTheBuild) {
  VorkSchema* s = nullptr;
  EXPECT_EQ(2, vorkBuildSchemaFor("/nonexistent/x.h", &s, collect, 8));
  EXPECT_EQ(nullptr, s);
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ("System error:", g_reports[0].message);
  EXPECT_EQ(3, g_reports[0].severity);
  EXPECT_EQ("Failed to open file /nonexistent/x.h\n", g_reports[0].detail);
}

// 400 characters exceed the 255-character name limit. The field is still made, with its name cut
// to 255.
TEST_F(SchemaTest, LongIdentifiersAreCut) {
  std::string longName(400, 'q');
  build(header("typedef struct { int " + longName + "; } L;\n").c_str());
  ASSERT_NE(nullptr, type("L"));
  EXPECT_EQ(255u, strlen(schema_->fields.items[type("L")->firstField]->name));
}

}  // namespace
