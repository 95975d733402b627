// Internal interfaces of vork_rin: error reports, record memory, the schema
// (vorkflds) and the object reader (vorkpdf). Not exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pressjob/reader/vork_rin.h"

// ---------------------------------------------------------------- reports

// Passes one report to cb (never null inside the library).
void vorkReport(VorkInErrorCallback cb, const char* module, long line, long severity,
                const char* message, const char* detail = nullptr, long count = 0, long n1 = 0,
                long n2 = 0);
// The default callback: prints the report to standard output.
int vorkDefaultCallback(const char* module, long line, long severity, const char* message,
                        const char* detail, long count, long n1, long n2, void* reserved);

// ---------------------------------------------------------------- records
//
// A handed-out record is one zeroed block with the 8-byte header callers
// know in front of it: the record's tag in its first 32 bits, 4 reserved
// bytes. In front of that header, hidden from callers, lies the chain of every
// block read into the record (strings, lists, nested records), so that
// vorkInFree can release it completely. vorkInFree tells the records made here
// from blocks a caller laid out himself by a registry of the records made here.

struct VorkOwned;  // one block owned by a record

struct VorkRecordHeader {
  int32_t tag;
  int32_t reserved;
};
static_assert(sizeof(VorkRecordHeader) == 8, "callers find the tag 8 bytes before a record");

// Allocates a zeroed record of size bytes with its tag; null when out of memory.
void* vorkNewRecord(int32_t tag, size_t size);
// The chain head of a record made by vorkNewRecord.
VorkOwned** vorkRecordOwner(void* record);
// Allocates a zeroed block of size bytes owned by *owner; null when out of memory.
void* vorkOwnedAlloc(VorkOwned** owner, size_t size);
// Frees every block of a chain.
void vorkFreeOwned(VorkOwned* chain);
// Frees a record handed out (vorkInFree): one made here completely, a block a
// caller laid out with the same header by its tag. 0, or VORK_ERR_PARAMETER
// for an unknown tag.
int vorkFreeRecord(void* record);

// ---------------------------------------------------------------- schema

struct VorkSchemaType {
  char* name;
  int32_t size;
  int32_t firstField;
  int32_t fieldCount;
  int32_t align;  // 1 for types read from a header file (packed)
};

struct VorkSchemaField {
  char* name;        // dictionary key without its slash
  int32_t type;      // index of the element type
  int32_t elemSize;  // element size (the pointer size for any pointer level)
  int32_t place;     // offset in the record; for an enumerator its value
  int32_t level;     // 0 value, 1 pointer, 2 null-terminated list of pointers
  int32_t count;     // elements of an array field ([n]); 1 otherwise
};

template <typename T>
struct VorkSchemaList {
  int32_t count;
  int32_t capacity;
  T** items;  // null-terminated
};

struct VorkSchema {
  VorkSchemaList<VorkSchemaType> types;
  VorkSchemaList<VorkSchemaField> fields;
  int32_t pointerSize;
  int32_t builtinTypes;  // types before those of a header file
};

// Base type indexes.
enum {
  VORK_BASE_CHAR = 0,
  VORK_BASE_INT,
  VORK_BASE_ENUM,
  VORK_BASE_LONG,
  VORK_BASE_DOUBLE,
  VORK_BASE_BOOL
};

// Builds the schema for the running pointer size. 0, 1 (no memory) or 2 (header unreadable).
int vorkBuildSchema(const char* headerPath, VorkSchema** out, VorkInErrorCallback cb);
// The same with a chosen pointer size (4 gives the 32-bit layout).
int vorkBuildSchemaFor(const char* headerPath, VorkSchema** out, VorkInErrorCallback cb,
                       int pointerSize);
// Index and size of the first type of that name; 4 when missing or when pointer is set.
int vorkFindType(const VorkSchema* schema, const char* name, int pointer, int* index, int* size);
// Index of the last type of that name (a later type hides an earlier one), or -1.
int vorkFindTypeLast(const VorkSchema* schema, const char* name);
// True when the type is an enumeration (every field has element type enum).
bool vorkIsEnumType(const VorkSchema* schema, int type);
void vorkFreeSchema(VorkSchema* schema);

// ---------------------------------------------------------------- object reader
//
// Every reader takes a cursor into loaded bytes and the count of bytes left
// after it, both advanced together; a NUL byte also ends the data.

enum VorkToken {
  VORK_TK_NAME = 0,
  VORK_TK_STRING,
  VORK_TK_ARRAY,
  VORK_TK_BRACE,
  VORK_TK_HEX,
  VORK_TK_DICT,
  VORK_TK_STRING_END,
  VORK_TK_ARRAY_END,
  VORK_TK_BRACE_END,
  VORK_TK_HEX_END,
  VORK_TK_DICT_END,
  VORK_TK_REF,
  VORK_TK_OTHER,
};

constexpr int kVorkNameMax = 255;           // characters of a name
constexpr size_t kVorkScratchSize = 65536;  // string scratch buffer
constexpr int kVorkMaxDepth = 64;           // nesting of arrays and dictionaries

struct VorkCursor {
  const unsigned char* p;
  int64_t left;
};

// Context of one read: the report callback and the record's owner chain.
struct VorkReadContext {
  VorkInErrorCallback cb;
  const VorkSchema* schema;
  VorkOwned** owner;  // blocks allocated while filling a record; null: none may be
  char* scratch;      // kVorkScratchSize bytes
};

bool vorkAtEnd(const VorkCursor& c);
void vorkSkipWhite(VorkCursor& c);
int vorkNextToken(VorkCursor& c);
// Reads a string after its "(" into buffer (bufferSize bytes, terminated), or
// skips it when buffer is null. 0, or 2 when it does not end or does not fit.
int vorkReadString(VorkCursor& c, char* buffer, size_t bufferSize, size_t* length);
// Reads a name of at most 255 characters into out (256 bytes); false when none.
bool vorkReadName(VorkCursor& c, char* out);
// Reads a decimal integer (optional sign); false when none or out of int32 range.
bool vorkReadInt(VorkCursor& c, int64_t* value, int64_t maxValue = INT32_MAX);
// Reads a number as a double, independent of the locale; false when none.
bool vorkReadDouble(VorkCursor& c, double* value);
int vorkSkipValue(VorkCursor& c, int token, int depth = 0);
int vorkReadObjectHeader(VorkCursor& c, int* number, int* generation);
int vorkReadRef(VorkCursor& c, VorkRef* ref);
int vorkReadDictStart(VorkCursor& c);
// After "[": references into a new array (malloc, caller frees). 0, 1, 2.
int vorkReadRefArray(VorkCursor& c, int* count, VorkRef** refs);
// A page-tree node. count is set to -1 when the node has no Count. A null key ignores it.
int vorkReadTreeNode(VorkCursor& c, const char* countKey, int* count, const char* parentKey,
                     VorkRef* parent, const char* kidsKey, int* kidsCount, VorkRef** kids);
bool vorkIsChannelObject(VorkCursor c, const char* key, const char* value);
int vorkReadRecord(VorkReadContext& ctx, VorkCursor& c, const char* typeName, void* record,
                   size_t recordSize, int depth = 0);
// Reads an object's dictionary: kidsKey's value into kidsRef or (kidsCount,
// kids); the data key's dictionary into record (typeName); Rect into rect[4].
int vorkReadObject(VorkReadContext& ctx, VorkCursor& c, VorkRef* kidsRef, int* kidsCount,
                   VorkRef** kids, const char* kidsKey, const char* typeName, void* record,
                   size_t recordSize, double* rect, bool* found);
