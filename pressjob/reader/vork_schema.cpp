// vorkflds: the schema that maps job-layout dictionaries onto plain records,
// built in, and extendable from a C header file of typedefs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pressjob/reader/vork_internal.h"

namespace {

// Module name passed with every report this file makes.
constexpr const char* kModule = "vorkflds";
// Field name of the placeholder slot in the built-in VORK_TAVERO_CONTENT. It is also the name
// given to a header's void** field whose derived type is not found. vorkBuildSchemaFor finds it by
// strcmp and renames it.
constexpr const char* kPrivateSlot = "xxxxxxxxxxxxxxxxxxxxxxxxxDummyPrivate";
// Upper bound for the [n] of a header field: 0, a non-number or a larger value is rejected.
constexpr int32_t kMaxArrayCount = 65536;  // [n] of a header field
// Cap of 16 MiB on one header struct. It is checked in 64-bit arithmetic before each field is
// added.
constexpr int64_t kMaxTypeSize = 1 << 24;  // bytes of one header type

// The built-in job-layout types, in schema order. "enum NAME A=0 B=1 ..."
// lists enumerators; "struct NAME [+pad] key:type..." lists fields, where
// each star is a pointer level and [n] an array; "+n" adds n trailing bytes.
const char* const kBuiltinTypes[] = {
    "enum VORK_TYPE JobTp=0 InsertTp=1 InsertCycleTp=2 PageTp=3 ChannelTp=4 CycleTp=5 ElementTp=6 "
    "DataTp=7 "
    "KidsTp=8",
    "struct VORK_BUFFER Ptr:char* :int",
    "struct VORK_HIERARCHY JobComp:int InsertComp:int InsertCycleComp:int PageComp:int "
    "ChannelComp:int "
    "CycleComp:int ElementComp:int",
    "struct VORK_DB_REPORT Name:char* ImagesPath:char* FieldDelimiter:int",
    "enum VORK_FILL Empty=0 Extend=1 Cyclic=2",
    "struct VORK_CLIP_PATH P1:double[2] A:double[2] P2:double[2]",
    "struct VORK_FIT CB:double[4] CP:VORK_CLIP_PATH** M:int R:double TM:double[6] SW:int S:int "
    "A:double[2]",
    "struct VORK_SEQUENCE First:int Last:int Repeat:int",
    "struct VORK_LUT_PAIRS I:double O:double",
    "struct VORK_COLORANT Name:char* InkName:char* Repeat:int ScreenSet:char* ScreenMatrix:char* "
    "AngleSet:BOOL "
    "Angle:double Frequency:double DensityDelta:double DotAreaDelta:double BitMapOnly:BOOL "
    "Lut:VORK_LUT_PAIRS**",
    "struct VORK_DOC_VARIABLE_DATA Name:char* RowsPerCopy:int Path:char* Fields:char** "
    "Rules:char**",
    "struct VORK_CHANNEL_TEMPLATE Field:char* DbType:char* First:int Loop:int Step:int Font:char* "
    "TextSize:int "
    "TextOverflow:double TextSpacing:double ReuseMode:int TextLineSpacing:double TextJustify:int",
    "enum VORK_OPERATION Collate=0 Duplex=1 DuplexTumble=2 Staple=3 Fold=4",
    "struct VORK_COLORANT_CONTROL CO:char**",
    "struct VORK_MEDIA Dm:double[4] We:double Ct:char* MC:char*",
    "struct VORK_MEDIA_SOURCE Me:VORK_MEDIA",
    "struct VORK_MEDIA_USAGE MP:BOOL",
    "struct VORK_FINISHING O:VORK_OPERATION",
    "struct VORK_PAGE_RANGE W:int[2]",
    "struct VORK_DOCUMENT P:VORK_PAGE_RANGE**",
    "struct VORK_ADDRESS Na:char* T:char* A:char* Ct:char* S:char* PC:char* Cn:char* Co:char* "
    "E:char* M:char*",
    "struct VORK_DELIVERY Cp:int A:VORK_ADDRESS",
    "struct VORK_SCHEDULING H:BOOL Pw:char* Pr:int R:int SW:BOOL OM:char*",
    "struct VORK_AUDIT Dt:char* JTM:char*",
    "enum VORK_ROTATION Rot0=0 Rot90=1 Rot180=2 Rot270=3",
    "enum VORK_AXES AxisX=0 AxisY=1 AxisZ=2",
    "enum VORK_CORNERS TopLeftFirst=0 TopLeftLast=1 TopRightFirst=2 TopRightLast=3 "
    "BottomLeftFirst=4 "
    "BottomLeftLast=5 BottomRightFirst=6 BottomRightLast=7",
    "enum VORK_1_COLOR Cyan=0 Magenta=1 Yellow=2 Black=3 Registration=4",
    "enum VORK_ORIENTATION Horizontal=0 Vertical=1",
    "enum VORK_DIRECTION Top=0 Bottom=1 Left=2 Right=3",
    "struct VORK_INFORMATION Comment:char* Writer:char* Version:double Date:char*",
    "struct VORK_COORDINATE X:int Y:int Z:int",
    "struct VORK_SPECIAL_CASE_CELL CellId:VORK_COORDINATE PageNum:int CellDir:VORK_ROTATION",
    "struct VORK_IMPOSITION LayoutType:char* FixedDepth:BOOL Depth:int Vertical:int Horizontal:int "
    "VerticalRepeat:int HorizontalRepeat:int Duplex:BOOL Tumble:BOOL FirstDir:VORK_AXES "
    "NextDir:VORK_AXES "
    "StartCorner:VORK_CORNERS DistribEnabled:BOOL DistribFirstDir:VORK_AXES "
    "DistribNextDir:VORK_AXES "
    "DistribStartCorner:VORK_CORNERS SpecialCaseCell:VORK_SPECIAL_CASE_CELL** "
    "BaseCellDir:VORK_ROTATION",
    "struct VORK_PAIR Horiz:double Vert:double",
    "struct VORK_SIDES Top:double Bottom:double Left:double Right:double",
    "struct VORK_SPECIAL_GUTTER GutterNumber:int GutterOrientation:VORK_ORIENTATION Width:double",
    "struct VORK_GRIPPER Width:double Side:VORK_DIRECTION",
    // 96 bytes in the file layout although its fields end at 88: the records
    // that hold it are laid out with 96, so 8 reserved bytes follow Gripper.
    "struct VORK_MARGINS +8 Margin:VORK_SIDES MarginAlignment:VORK_PAIR Gutter:VORK_PAIR "
    "SpecialGutter:VORK_SPECIAL_GUTTER** Gripper:VORK_GRIPPER",
    "struct VORK_TAVERO_PAGE Bleed:VORK_SIDES BleedOutsideOnly:BOOL Alignment:VORK_PAIR",
    "struct VORK_PAPER PaperSizeDefined:BOOL PaperSize:VORK_PAIR",
    "struct VORK_CMYK Cyan:int Magenta:int Yellow:int Black:int",
    "struct VORK_CROP_MARK ShowMark:BOOL Offset:double Length:double Inside:BOOL "
    "SingleColor:VORK_1_COLOR",
    "struct VORK_SLUG ShowFileName:BOOL ShowDate:BOOL ShowTime:BOOL Color:VORK_CMYK "
    "MarkPosition:VORK_PAIR "
    "SlugText:char* Rotation:VORK_ROTATION Options:char*",
    "struct VORK_CUSTOM_MARK FileName:char* MarkPosition:VORK_PAIR Rotation:VORK_ROTATION",
    "struct VORK_MARKS CutMarks:VORK_CROP_MARK FoldMarks:VORK_CROP_MARK Slug:VORK_SLUG** "
    "CustomMark:VORK_CUSTOM_MARK**",
    "struct VORK_TAVERO_IMPOSITION Impose:BOOL Information:VORK_INFORMATION "
    "Imposition:VORK_IMPOSITION "
    "Margins:VORK_MARGINS TaveroPage:VORK_TAVERO_PAGE Paper:VORK_PAPER Marks:VORK_MARKS",
    "struct VORK_TAVERO_CONTENT Copies:VORK_SEQUENCE** IgnoreDotgainCorrection:BOOL "
    "VariableData:VORK_DOC_VARIABLE_DATA** Colorants:VORK_COLORANT** Rotate:double "
    "Offset:double[2] "
    "Side2Offset:double[2] TaveroImposition:VORK_TAVERO_IMPOSITION "
    "xxxxxxxxxxxxxxxxxxxxxxxxxDummyPrivate:VORK_DOC_VARIABLE_DATA**",
    "struct VORK_JT_CONTENTS JN:char* Cm:char* D:VORK_DOCUMENT** Dl:VORK_DELIVERY** "
    "F:VORK_FINISHING** "
    "MS:VORK_MEDIA_SOURCE MU:VORK_MEDIA_USAGE Sc:VORK_SCHEDULING Co:VORK_COLORANT_CONTROL "
    "TaveroContent:VORK_TAVERO_CONTENT",
    "struct VORK_JOB_DATA V:double A:VORK_AUDIT** Cn:VORK_JT_CONTENTS**",
    "struct VORK_INSERT_DATA Select:VORK_SEQUENCE** Cyclic:int",
    "struct VORK_INSERT_CYCLE_DATA Dummy:int",
    "struct VORK_PAGE_DATA Documents:int** MS:VORK_MEDIA_SOURCE",
    "struct VORK_CHANNEL_DATA Rect:double[4] Na:char* Sl:VORK_SEQUENCE** Fs:int Fl:VORK_FILL "
    "Ms:double** "
    "Gt:char** Fr:char* Ft:VORK_FIT Db:VORK_CHANNEL_TEMPLATE",
    "struct VORK_CYCLE_DATA +4",
    "struct VORK_ELEMENT_DATA Rect:double[4] Na:char* Gt:char** Re:char* Fr:char* Op:BOOL "
    "Ft:VORK_FIT B:int",
    "struct VORK_EMBEDDED_DATA I:int B:int",
    "struct VORK_DB_REPORT Name:char* ImagesPath:char* FieldDelimiter:int",
};

// Starts a list with room for two pointers, zeroed, so items[0] is already the null terminator.
// Returns 1 when calloc fails.
template <typename T>
int listInit(VorkSchemaList<T>& list) {
  list.count = 0;
  list.capacity = 2;
  list.items = static_cast<T**>(calloc(2, sizeof(T*)));
  return list.items ? 0 : 1;
}

// Appends while keeping items[count] null, so growth happens one slot early. Example: capacity 2,
// count 1 → 2 >= 2 doubles to 4, then items[1] = item and items[2] = null.
template <typename T>
int listAppend(VorkSchemaList<T>& list, T* item) {
  if (list.count + 1 >= list.capacity) {
    // Stops doubling past 2^28 slots, so capacity * 2 and the byte count stay in range.
    if (list.capacity > (1 << 28)) return 1;
    int32_t capacity = list.capacity * 2;
    T** items = static_cast<T**>(realloc(list.items, sizeof(T*) * capacity));
    if (!items) return 1;
    list.items = items;
    list.capacity = capacity;
  }
  list.items[list.count++] = item;
  list.items[list.count] = nullptr;
  return 0;
}

// Rounds v up to a multiple of a; an alignment of 0 or 1 leaves v as is. Example: alignUp(12, 8) =
// 16.
int64_t alignUp(int64_t v, int64_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

// Creates a type entry and appends it to s->types. On any allocation or append failure it frees
// the partial entry, reports, and returns 1. Nothing is then added to the list.
int addType(VorkSchema* s, VorkInErrorCallback cb, const char* name, int64_t size, int first,
            int count, int align) {
  auto* t = static_cast<VorkSchemaType*>(calloc(1, sizeof(VorkSchemaType)));
  char* copy = strdup(name);
  if (!t || !copy || listAppend(s->types, t)) {
    free(t);
    free(copy);
    vorkReport(cb, kModule, __LINE__, 1, "Memory Allocation Error");
    return 1;
  }
  t->name = copy;
  t->size = static_cast<int32_t>(size);
  t->firstField = first;
  t->fieldCount = count;
  t->align = align;
  return 0;
}

// Creates a field entry. For struct fields, place is the byte offset; for enumerators it is the
// enumerator's value. elemSize is the size of one element and count is the array length. Failure
// handling matches addType.
int addField(VorkSchema* s, VorkInErrorCallback cb, const char* name, int type, int elemSize,
             int place, int level, int count) {
  auto* f = static_cast<VorkSchemaField*>(calloc(1, sizeof(VorkSchemaField)));
  char* copy = strdup(name);
  if (!f || !copy || listAppend(s->fields, f)) {
    free(f);
    free(copy);
    vorkReport(cb, kModule, __LINE__, 1, "Memory Allocation Error");
    return 1;
  }
  f->name = copy;
  f->type = type;
  f->elemSize = elemSize;
  f->place = place;
  f->level = level;
  f->count = count;
  return 0;
}

// Splits on single spaces only. A run of spaces yields no empty words, and the text's end closes
// the last word.
std::vector<std::string> splitWords(const char* text) {
  std::vector<std::string> words;
  std::string w;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == 0) {
      if (!w.empty()) words.push_back(w);
      w.clear();
      if (*p == 0) break;
    } else {
      w += *p;
    }
  }
  return words;
}

// Adds one built-in type, laid out with natural alignment for the schema's pointer size.
int addBuiltin(VorkSchema* s, VorkInErrorCallback cb, const char* description) {
  // Every built-in description has at least a kind and a name, so words[0] and words[1] exist.
  std::vector<std::string> words = splitWords(description);
  const bool isEnum = words[0] == "enum";
  const std::string& typeName = words[1];
  // A type's fields are contiguous in s->fields, starting at the field count before the type is
  // parsed.
  const int first = s->fields.count;
  int count = 0;
  // Each "NAME=v" becomes a 4-byte enum field whose place holds v. Example: "Rot90=1" gives field
  // Rot90 with place 1.
  if (isEnum) {
    for (size_t i = 2; i < words.size(); ++i) {
      size_t eq = words[i].find('=');
      if (addField(s, cb, words[i].substr(0, eq).c_str(), VORK_BASE_ENUM, 4,
                   atoi(words[i].c_str() + eq + 1), 0, 1))
        return 1;
      ++count;
    }
    return addType(s, cb, typeName.c_str(), 4, first, count, 4);
  }
  int64_t offset = 0;
  int64_t align = 1;
  int64_t pad = 0;
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    // "+n" is remembered and added after the final alignment. Example for VORK_MARGINS on 64-bit:
    // Margin 0..32, MarginAlignment 32..48, Gutter 48..64, SpecialGutter 64..72, Gripper (16
    // bytes, align 8) 72..88. alignUp(88, 8) + 8 = 96.
    if (w[0] == '+') {
      pad = atoi(w.c_str() + 1);
      continue;
    }
    size_t colon = w.find(':');
    std::string key = w.substr(0, colon);
    std::string type = w.substr(colon + 1);
    int elements = 1;
    size_t bracket = type.find('[');
    if (bracket != std::string::npos) {
      // "double[4]" gives 4 elements of the base type; the bracket part is cut off before the type
      // lookup.
      elements = atoi(type.c_str() + bracket + 1);
      type.resize(bracket);
    }
    int level = 0;
    // Each trailing star adds one pointer level. "VORK_SEQUENCE**" gives level 2 of VORK_SEQUENCE.
    while (!type.empty() && type.back() == '*') {
      ++level;
      type.pop_back();
    }
    // The newest type of a name wins. Each description only names types that appear earlier in
    // kBuiltinTypes or among the base types, which is why the table's order matters.
    int index = vorkFindTypeLast(s, type.c_str());
    if (index < 0) return 2;  // the table is ours: cannot happen
    const VorkSchemaType* t = s->types.items[index];
    // Any pointer level takes the schema's pointer size for both size and alignment, whatever it
    // points to.
    int64_t size = level ? s->pointerSize : t->size;
    int64_t a = level ? s->pointerSize : t->align;
    offset = alignUp(offset, a);
    if (addField(s, cb, key.c_str(), index, static_cast<int>(size), static_cast<int>(offset), level,
                 elements))
      return 1;
    // Arrays take size times count. Example: VORK_CLIP_PATH's three double[2] fields end at 48,
    // already a multiple of 8.
    offset += size * elements;
    if (a > align) align = a;
    ++count;
  }
  // A struct with no fields, such as VORK_CYCLE_DATA "+4", gets alignment 4. Its size is then
  // alignUp(0, 4) + 4 = 4.
  if (count == 0) align = 4;
  int64_t size = alignUp(offset, align) + pad;
  return addType(s, cb, typeName.c_str(), size, first, count, static_cast<int>(align));
}

// ------------------------------------------------------------ header files

bool isIdent(int ch) {
  // ASCII letters, digits and underscore only. Numbers therefore lex as identifier tokens, and a
  // minus sign is a token of its own.
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}
bool isSpace(int ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}
// ASCII-only case changes; other bytes pass through.
char upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }
char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

// Tokens of a header file: identifiers, numbers and single other characters;
// strings, "#" lines and /* */ comments are skipped. Words are cut at 255 characters.
class HeaderLexer {
 public:
  explicit HeaderLexer(FILE* f) : f_(f) {}

  // Next token into tok; false at the end of the file.
  bool next(std::string& tok) {
    // A '/' not followed by '*' falls through and becomes a one-character token. The character
    // read after it is pushed back.
    tok.clear();
    for (;;) {
      int ch = get();
      if (ch == EOF) return false;
      if (isSpace(ch)) continue;
      if (ch == '"') {
        // A string with no closing quote ends the scan like end of file.
        if (!skipString()) return false;
        continue;
      }
      if (ch == '#') {
        while ((ch = get()) != EOF && ch != '\n') {
        }
        if (ch == EOF) return false;
        continue;
      }
      if (ch == '/') {
        int n = get();
        if (n == '*') {
          if (!skipComment()) return false;
          continue;
        }
        unget(n);
      }
      if (isIdent(ch)) {
        while (ch != EOF && isIdent(ch)) {
          // Characters past kVorkNameMax are read and dropped, so the token still ends where the
          // identifier does.
          if (tok.size() < static_cast<size_t>(kVorkNameMax)) tok += static_cast<char>(ch);
          ch = get();
        }
        unget(ch);
        return true;
      }
      tok = static_cast<char>(ch);
      return true;
    }
  }

 private:
  // One character of pushback. -2 marks it empty because fgetc only returns EOF (-1) or 0..255.
  int get() {
    if (pending_ != -2) {
      int ch = pending_;
      pending_ = -2;
      return ch;
    }
    return fgetc(f_);
  }
  // EOF can be pushed back too, so the next get returns EOF again.
  void unget(int ch) { pending_ = ch; }
  bool skipString() {
    int ch;
    while ((ch = get()) != EOF && ch != '"') {
    }
    return ch != EOF;
  }
  bool skipComment() {
    int prev = 0, ch;
    while ((ch = get()) != EOF) {
      if (prev == '*' && ch == '/') return true;
      prev = ch;
    }
    return false;
  }

  FILE* f_;
  int pending_ = -2;
};

class HeaderReader {
 public:
  HeaderReader(VorkSchema* s, VorkInErrorCallback cb, FILE* f) : s_(s), cb_(cb), lex_(f) {}

  // Only "typedef struct {" and "typedef enum {" with the body right after the keyword are read;
  // any other typedef is skipped. A failed typedef adds no type and scanning resumes at the next
  // "typedef". End of file stops at once.
  void run() {
    std::string tok;
    while (lex_.next(tok)) {
      if (tok != "typedef") continue;
      if (!lex_.next(tok)) return;
      int r = 0;
      if (tok == "struct")
        r = readStruct();
      else if (tok == "enum")
        r = readEnum();
      if (r == kEof) return;
    }
  }

 private:
  static constexpr int kEof = -1;
  static constexpr int kFailed = 1;

  // Every error report names this line, not the caller's.
  int error(const char* message, long severity = 1, const char* detail = nullptr) {
    vorkReport(cb_, kModule, __LINE__, severity, message, detail);
    return kFailed;
  }

  // The type name after "}" and the closing ";".
  int readTypeEnd(std::string& name) {
    // The type name gets its first letter uppercased before the checks and before it is stored.
    if (!lex_.next(name)) return kEof;
    if (name.empty() || !isIdent(static_cast<unsigned char>(name[0])))
      return error("System error: expecting ;;;");
    name[0] = upper(name[0]);
    std::string tok;
    if (!lex_.next(tok)) return kEof;
    if (tok != ";") return error("System error: expecting ;;;");
    // Records vork_rin hands out and their parts have a fixed layout that
    // callers and vorkInFree rely on: a header may add types, not replace them.
    for (int i = 0; i < s_->builtinTypes; ++i)
      if (name == s_->types.items[i]->name)
        return error("System error: built-in type cannot be redefined", 3, name.c_str());
    return 0;
  }

  // Fields are packed with no alignment, and the type's alignment is 1. Example: { int a; double
  // b; } puts b at offset 4 and is 12 bytes.
  int readStruct() {
    std::string tok;
    if (!lex_.next(tok)) return kEof;
    if (tok != "{") return error("System error: expecting {{{");
    const int first = s_->fields.count;
    int count = 0;
    int64_t offset = 0;
    for (;;) {
      if (!lex_.next(tok)) return kEof;
      if (tok == "}") break;
      // Each field's type is one token, then stars, the field name, an optional [n] and ";". A
      // two-word type such as "unsigned int" fails with "expecting ; or [".
      std::string typeName = tok;
      int level = 0;
      for (;;) {
        if (!lex_.next(tok)) return kEof;
        if (tok != "*") break;
        ++level;
      }
      if (tok.empty() || !isIdent(static_cast<unsigned char>(tok[0])))
        return error("System error: expecting ; or [");
      std::string fieldName = tok;
      fieldName[0] = upper(fieldName[0]);
      int64_t elements = 1;
      if (!lex_.next(tok)) return kEof;
      if (tok == "[") {
        if (!lex_.next(tok)) return kEof;
        elements = 0;
        for (char ch : tok) {
          // Only decimal digits count, and accumulation stops once the value is past the cap.
          // Example: "[3]" gives 3; "[0]" and "[N]" are rejected.
          if (ch < '0' || ch > '9' || elements > kMaxArrayCount) {
            elements = 0;
            break;
          }
          elements = elements * 10 + (ch - '0');
        }
        if (elements < 1 || elements > kMaxArrayCount)
          return error("System error: expecting a positive number");
        if (!lex_.next(tok)) return kEof;
        if (tok != "]") return error("System error: expecting ; or [");
        if (!lex_.next(tok)) return kEof;
      }
      if (tok != ";") return error("System error: expecting ; or [");
      int typeIndex = -1;
      std::string name = fieldName;
      // A void** field refers to a list of records whose type name comes from the field name.
      // Example: field myList becomes MyList, and the lookup is for VORK_MY_LIST.
      if (typeName == "void" && level == 2) {
        std::string derived = "VORK";
        for (char ch : fieldName) {
          if (ch >= 'A' && ch <= 'Z') derived += '_';
          derived += upper(ch);
        }
        int size = 0;
        // vorkFindType takes the first type of that name. If there is none, the field becomes a
        // char list under the placeholder name.
        if (vorkFindType(s_, derived.c_str(), 0, &typeIndex, &size) != 0) {
          typeIndex = VORK_BASE_CHAR;
          name = kPrivateSlot;
        }
      } else {
        int size = 0;
        if (vorkFindType(s_, typeName.c_str(), 0, &typeIndex, &size) != 0)
          return error("System error: not found type", 3, typeName.c_str());
      }
      // Pointer fields use the schema's pointer size; others use the named type's size.
      const int64_t elemSize = level ? s_->pointerSize : s_->types.items[typeIndex]->size;
      if (offset + elemSize * elements > kMaxTypeSize)
        return error("System error: type too large", 3, name.c_str());
      if (addField(s_, cb_, name.c_str(), typeIndex, static_cast<int>(elemSize),
                   static_cast<int>(offset), level, static_cast<int>(elements)))
        return kFailed;
      offset += elemSize * elements;
      ++count;
    }
    std::string name;
    int r = readTypeEnd(name);
    if (r) return r;
    // The struct's size is the packed end offset.
    return addType(s_, cb_, name.c_str(), offset, first, count, 1);
  }

  // value starts at -1 and is incremented per enumerator, so unassigned enumerators follow the
  // previous one as in C. The first one is 0.
  int readEnum() {
    std::string tok;
    if (!lex_.next(tok)) return kEof;
    if (tok != "{") return error("System error: expecting {{{");
    const int first = s_->fields.count;
    int count = 0;
    int64_t value = -1;
    if (!lex_.next(tok)) return kEof;
    while (tok != "}") {
      // Enumerator names must begin with VORK_.
      if (tok.compare(0, 5, "VORK_") != 0)
        return error("System error: enum value does not start with VORK_", 3, tok.c_str());
      std::string name;
      bool afterUnderscore = false;
      // The key drops the VORK prefix and underscores. A letter after an underscore keeps its
      // case; the others are lowercased. Example: VORK_FIRST_DIR gives FirstDir.
      for (size_t i = 4; i < tok.size(); ++i) {
        if (tok[i] == '_') {
          afterUnderscore = true;
          continue;
        }
        name += afterUnderscore ? tok[i] : lower(tok[i]);
        afterUnderscore = false;
      }
      if (!lex_.next(tok)) return kEof;
      ++value;
      if (tok == "=") {
        if (!lex_.next(tok)) return kEof;
        bool negative = false;
        if (tok == "-") {
          negative = true;
          if (!lex_.next(tok)) return kEof;
        }
        // Only decimal literals with an optional separate minus are accepted, so "0x10" is
        // rejected. The digit loop stops once v passes INT32_MAX.
        int64_t v = 0;
        if (tok.empty()) return error("System error: expecting ,");
        for (char ch : tok) {
          if (ch < '0' || ch > '9' || v > INT32_MAX) return error("System error: expecting ,");
          v = v * 10 + (ch - '0');
        }
        value = negative ? -v : v;
        if (value > INT32_MAX || value < INT32_MIN) return error("System error: expecting ,");
        if (!lex_.next(tok)) return kEof;
      }
      // Catches an implicit value that would step past INT32_MAX.
      if (value > INT32_MAX) return error("System error: expecting ,");
      if (addField(s_, cb_, name.c_str(), VORK_BASE_ENUM, 4, static_cast<int>(value), 0, 1))
        return kFailed;
      ++count;
      // A comma may be followed directly by "}", so a trailing comma is allowed.
      if (tok == ",") {
        if (!lex_.next(tok)) return kEof;
      } else if (tok != "}") {
        return error("System error: expecting ,");
      }
    }
    std::string name;
    int r = readTypeEnd(name);
    if (r) return r;
    // Header enums are 4 bytes with alignment 1.
    return addType(s_, cb_, name.c_str(), 4, first, count, 1);
  }

  VorkSchema* s_;
  VorkInErrorCallback cb_;
  HeaderLexer lex_;
};

}  // namespace

// Builds the base types, then the built-ins, then the optional header's types into a fresh schema.
// On success *out owns it; on failure *out stays null and nothing leaks. Errors inside the header
// are only reported and do not fail the build.
int vorkBuildSchemaFor(const char* headerPath, VorkSchema** out, VorkInErrorCallback cb,
                       int pointerSize) {
  *out = nullptr;
  auto* s = static_cast<VorkSchema*>(calloc(1, sizeof(VorkSchema)));
  if (!s || listInit(s->types) || listInit(s->fields)) {
    // vorkFreeSchema accepts a schema whose lists were never allocated.
    vorkFreeSchema(s);
    vorkReport(cb, kModule, __LINE__, 1, "Memory Allocation Error");
    return 1;
  }
  s->pointerSize = pointerSize;
  static const struct {
    const char* name;
    int size;
  } kBase[] = {{"char", 1}, {"int", 4}, {"enum", 4}, {"long", 4}, {"double", 8}, {"BOOL", 4}};
  for (const auto& b : kBase) {
    if (addType(s, cb, b.name, b.size, s->fields.count, 0, b.size)) {
      vorkFreeSchema(s);
      return 1;
    }
  }
  for (const char* description : kBuiltinTypes) {
    if (addBuiltin(s, cb, description)) {
      vorkFreeSchema(s);
      return 1;
    }
  }
  // Everything up to here is built in; readTypeEnd refuses to redefine any of it.
  s->builtinTypes = s->types.count;
  if (headerPath && *headerPath) {
    FILE* f = fopen(headerPath, "r");
    if (!f) {
      std::string detail = std::string("Failed to open file ") + headerPath + "\n";
      vorkReport(cb, kModule, __LINE__, 3, "System error:", detail.c_str());
      vorkFreeSchema(s);
      // An unopenable header fails the whole build with 2.
      return 2;
    }
    HeaderReader(s, cb, f).run();
    fclose(f);
    // The private slot of the built-in content record becomes a list of the
    // header's last type, readable under the key PrivateContent.
    for (int i = 0; i < s->fields.count; ++i) {
      VorkSchemaField* f = s->fields.items[i];
      if (strcmp(f->name, kPrivateSlot) == 0) {
        char* name = strdup("PrivateContent");
        if (name) {
          free(f->name);
          f->name = name;
          // The slot takes the last type in the list, which is a built-in when the header added no
          // type. If strdup fails, the slot keeps its name and type.
          f->type = s->types.count - 1;
        }
        break;
      }
    }
  }
  *out = s;
  return 0;
}

int vorkBuildSchema(const char* headerPath, VorkSchema** out, VorkInErrorCallback cb) {
  // Lays pointer fields out with the running program's pointer size.
  return vorkBuildSchemaFor(headerPath, out, cb, static_cast<int>(sizeof(void*)));
}

// Linear search for the first type with this name. *index is set to the count when none matches,
// and *size is written only on a match. The result is 4 when not found, and also whenever pointer
// is nonzero, though index and size are still filled.
int vorkFindType(const VorkSchema* schema, const char* name, int pointer, int* index, int* size) {
  int i = 0;
  for (; i < schema->types.count; ++i)
    if (strcmp(schema->types.items[i]->name, name) == 0) break;
  if (index) *index = i;
  if (i < schema->types.count && size) *size = schema->types.items[i]->size;
  return (pointer || i == schema->types.count) ? 4 : 0;
}

// Searches from the end so a later type of the same name wins. Returns -1 when none matches.
int vorkFindTypeLast(const VorkSchema* schema, const char* name) {
  for (int i = schema->types.count - 1; i >= 0; --i)
    if (strcmp(schema->types.items[i]->name, name) == 0) return i;
  return -1;
}

// True only for a 4-byte type with at least one field, all of them enum fields. Base types have no
// fields and so give false.
bool vorkIsEnumType(const VorkSchema* schema, int type) {
  const VorkSchemaType* t = schema->types.items[type];
  if (t->fieldCount == 0 || t->size != 4) return false;
  for (int i = 0; i < t->fieldCount; ++i)
    if (schema->fields.items[t->firstField + i]->type != VORK_BASE_ENUM) return false;
  return true;
}

// Frees every type and field with its name, then the lists and the schema; null is accepted.
void vorkFreeSchema(VorkSchema* schema) {
  if (!schema) return;
  for (int i = 0; schema->types.items && i < schema->types.count; ++i) {
    free(schema->types.items[i]->name);
    free(schema->types.items[i]);
  }
  for (int i = 0; schema->fields.items && i < schema->fields.count; ++i) {
    free(schema->fields.items[i]->name);
    free(schema->fields.items[i]);
  }
  free(schema->types.items);
  free(schema->fields.items);
  free(schema);
}
