// vork_rin: reader of VORK job-layout files.
//
// A job-layout file is written in PDF object syntax. vork_rin opens one,
// indexes its objects (cross-reference table, or a scan of the file when the
// table is unusable), and hands out its parts as plain records: the job data,
// the page list, each page's elements and channels, each element's
// separations, and the chunk chain that carries each separation's QZF stream.
//
// Ownership: every record and kids list handed out belongs to the caller and
// stays valid after vorkInFinishJob. vorkInFree releases one completely,
// including the strings, lists and nested records read into it.
//
// Threads: one job handle is used by one thread at a time (the only lock is
// a short one around the registry of records made, see vorkInFree);
// different handles are independent.
//
// Results: 0 success, else one of the VORK_ERR_* codes below.
#pragma once

#include <stdint.h>

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes.
enum {
  VORK_OK = 0,
  VORK_ERR_MEMORY = 1,          // no memory
  VORK_ERR_MALFORMED = 2,       // malformed dictionary or value (object reader)
  VORK_ERR_PARAMETER = 4,       // incorrect parameters, object number out of range
  VORK_ERR_BAD_FILE = 5,        // malformed chunk or kids array
  VORK_ERR_SEEK = 6,            // seek or read error
  VORK_ERR_PAGE_ROOT = 8,       // the page-tree root does not load
  VORK_ERR_KIDS = 9,            // malformed kids array or page tree
  VORK_ERR_MULTILEVEL = 10,     // a channel's cycle tree has more than one level
  VORK_ERR_OBJECT_DATA = 14,    // an object's dictionary cannot be read
  VORK_ERR_OBJECT_HEADER = 19,  // a loaded object does not begin with its header
};

// Record tags (VORK_TYPE values) stored in front of every handed-out record.
enum {
  VORK_TAG_JOB = 0,       // VORK_JOB_DATA
  VORK_TAG_PAGE = 3,      // VORK_PAGE_DATA
  VORK_TAG_CHANNEL = 4,   // VORK_CHANNEL_DATA
  VORK_TAG_CYCLE = 5,     // VORK_CYCLE_DATA
  VORK_TAG_ELEMENT = 6,   // VORK_ELEMENT_DATA
  VORK_TAG_EMBEDDED = 7,  // VORK_EMBEDDED_DATA
  VORK_TAG_KIDS = 9,      // VorkKidsList
};

// An object reference: external part (-1 for "n g R"; the first number of
// "a n g F"), object number, generation.
typedef struct VorkRef {
  int32_t external;
  int32_t number;
  int32_t generation;
} VorkRef;

// The kids of one object. parentKind is the VORK_TYPE of the object whose
// kids these are: 0 job (pages), 3 page (elements and channels),
// 4 channel (cycles), 5 cycle, 6 element (separations).
typedef struct VorkKidsList {
  int32_t parentKind;
  int32_t count;
  int32_t firstPage;  // 1 for the kids of the first page and of its first element
  VorkRef* refs;      // count references, owned by the list
} VorkKidsList;

// Field types of the records. Enumerations, BOOL and long are 32-bit ints.
typedef int32_t VORK_BOOL;
typedef int32_t VORK_ENUM;

typedef struct VORK_BUFFER {
  char* Ptr;
  int32_t Length;
} VORK_BUFFER;
typedef struct VORK_HIERARCHY {
  int32_t JobComp, InsertComp, InsertCycleComp, PageComp, ChannelComp, CycleComp, ElementComp;
} VORK_HIERARCHY;
typedef struct VORK_DB_REPORT {
  char* Name;
  char* ImagesPath;
  int32_t FieldDelimiter;
} VORK_DB_REPORT;
typedef struct VORK_CLIP_PATH {
  double P1[2];
  double A[2];
  double P2[2];
} VORK_CLIP_PATH;
typedef struct VORK_FIT {
  double CB[4];
  VORK_CLIP_PATH** CP;
  int32_t M;
  double R;
  double TM[6];
  int32_t SW;
  int32_t S;
  double A[2];
} VORK_FIT;
typedef struct VORK_SEQUENCE {
  int32_t First, Last, Repeat;
} VORK_SEQUENCE;
typedef struct VORK_LUT_PAIRS {
  double I, O;
} VORK_LUT_PAIRS;
typedef struct VORK_COLORANT {
  char* Name;
  char* InkName;
  int32_t Repeat;
  char* ScreenSet;
  char* ScreenMatrix;
  VORK_BOOL AngleSet;
  double Angle;
  double Frequency;
  double DensityDelta;
  double DotAreaDelta;
  VORK_BOOL BitMapOnly;
  VORK_LUT_PAIRS** Lut;
} VORK_COLORANT;
typedef struct VORK_DOC_VARIABLE_DATA {
  char* Name;
  int32_t RowsPerCopy;
  char* Path;
  char** Fields;
  char** Rules;
} VORK_DOC_VARIABLE_DATA;
typedef struct VORK_CHANNEL_TEMPLATE {
  char* Field;
  char* DbType;
  int32_t First, Loop, Step;
  char* Font;
  int32_t TextSize;
  double TextOverflow;
  double TextSpacing;
  int32_t ReuseMode;
  double TextLineSpacing;
  int32_t TextJustify;
} VORK_CHANNEL_TEMPLATE;
typedef struct VORK_COLORANT_CONTROL {
  char** CO;
} VORK_COLORANT_CONTROL;
typedef struct VORK_MEDIA {
  double Dm[4];
  double We;
  char* Ct;
  char* MC;
} VORK_MEDIA;
typedef struct VORK_MEDIA_SOURCE {
  VORK_MEDIA Me;
} VORK_MEDIA_SOURCE;
typedef struct VORK_MEDIA_USAGE {
  VORK_BOOL MP;
} VORK_MEDIA_USAGE;
typedef struct VORK_FINISHING {
  VORK_ENUM O;
} VORK_FINISHING;  // VORK_OPERATION
typedef struct VORK_PAGE_RANGE {
  int32_t W[2];
} VORK_PAGE_RANGE;
typedef struct VORK_DOCUMENT {
  VORK_PAGE_RANGE** P;
} VORK_DOCUMENT;
typedef struct VORK_ADDRESS {
  char *Na, *T, *A, *Ct, *S, *PC, *Cn, *Co, *E, *M;
} VORK_ADDRESS;
typedef struct VORK_DELIVERY {
  int32_t Cp;
  VORK_ADDRESS A;
} VORK_DELIVERY;
typedef struct VORK_SCHEDULING {
  VORK_BOOL H;
  char* Pw;
  int32_t Pr;
  int32_t R;
  VORK_BOOL SW;
  char* OM;
} VORK_SCHEDULING;
typedef struct VORK_AUDIT {
  char* Dt;
  char* JTM;
} VORK_AUDIT;
typedef struct VORK_INFORMATION {
  char* Comment;
  char* Writer;
  double Version;
  char* Date;
} VORK_INFORMATION;
typedef struct VORK_COORDINATE {
  int32_t X, Y, Z;
} VORK_COORDINATE;
typedef struct VORK_SPECIAL_CASE_CELL {
  VORK_COORDINATE CellId;
  int32_t PageNum;
  VORK_ENUM CellDir;  // VORK_ROTATION
} VORK_SPECIAL_CASE_CELL;
typedef struct VORK_IMPOSITION {
  char* LayoutType;
  VORK_BOOL FixedDepth;
  int32_t Depth, Vertical, Horizontal, VerticalRepeat, HorizontalRepeat;
  VORK_BOOL Duplex, Tumble;
  VORK_ENUM FirstDir, NextDir, StartCorner;  // VORK_AXES, VORK_AXES, VORK_CORNERS
  VORK_BOOL DistribEnabled;
  VORK_ENUM DistribFirstDir, DistribNextDir, DistribStartCorner;
  VORK_SPECIAL_CASE_CELL** SpecialCaseCell;
  VORK_ENUM BaseCellDir;  // VORK_ROTATION
} VORK_IMPOSITION;
typedef struct VORK_PAIR {
  double Horiz, Vert;
} VORK_PAIR;
typedef struct VORK_SIDES {
  double Top, Bottom, Left, Right;
} VORK_SIDES;
typedef struct VORK_SPECIAL_GUTTER {
  int32_t GutterNumber;
  VORK_ENUM GutterOrientation;  // VORK_ORIENTATION
  double Width;
} VORK_SPECIAL_GUTTER;
typedef struct VORK_GRIPPER {
  double Width;
  VORK_ENUM Side;
} VORK_GRIPPER;  // VORK_DIRECTION
typedef struct VORK_MARGINS {
  VORK_SIDES Margin;
  VORK_PAIR MarginAlignment;
  VORK_PAIR Gutter;
  VORK_SPECIAL_GUTTER** SpecialGutter;
  VORK_GRIPPER Gripper;
  char reserved[8];  // the record is 96 bytes in files' layout; kept for the records around it
} VORK_MARGINS;
typedef struct VORK_TAVERO_PAGE {
  VORK_SIDES Bleed;
  VORK_BOOL BleedOutsideOnly;
  VORK_PAIR Alignment;
} VORK_TAVERO_PAGE;
typedef struct VORK_PAPER {
  VORK_BOOL PaperSizeDefined;
  VORK_PAIR PaperSize;
} VORK_PAPER;
typedef struct VORK_CMYK {
  int32_t Cyan, Magenta, Yellow, Black;
} VORK_CMYK;
typedef struct VORK_CROP_MARK {
  VORK_BOOL ShowMark;
  double Offset;
  double Length;
  VORK_BOOL Inside;
  VORK_ENUM SingleColor;  // VORK_1_COLOR
} VORK_CROP_MARK;
typedef struct VORK_SLUG {
  VORK_BOOL ShowFileName, ShowDate, ShowTime;
  VORK_CMYK Color;
  VORK_PAIR MarkPosition;
  char* SlugText;
  VORK_ENUM Rotation;
  char* Options;
} VORK_SLUG;
typedef struct VORK_CUSTOM_MARK {
  char* FileName;
  VORK_PAIR MarkPosition;
  VORK_ENUM Rotation;
} VORK_CUSTOM_MARK;
typedef struct VORK_MARKS {
  VORK_CROP_MARK CutMarks;
  VORK_CROP_MARK FoldMarks;
  VORK_SLUG** Slug;
  VORK_CUSTOM_MARK** CustomMark;
} VORK_MARKS;
typedef struct VORK_TAVERO_IMPOSITION {
  VORK_BOOL Impose;
  VORK_INFORMATION Information;
  VORK_IMPOSITION Imposition;
  VORK_MARGINS Margins;
  VORK_TAVERO_PAGE TaveroPage;
  VORK_PAPER Paper;
  VORK_MARKS Marks;
} VORK_TAVERO_IMPOSITION;
typedef struct VORK_TAVERO_CONTENT {
  VORK_SEQUENCE** Copies;
  VORK_BOOL IgnoreDotgainCorrection;
  VORK_DOC_VARIABLE_DATA** VariableData;
  VORK_COLORANT** Colorants;
  double Rotate;
  double Offset[2];
  double Side2Offset[2];
  VORK_TAVERO_IMPOSITION TaveroImposition;
  void** PrivateContent;  // records of the type a schema header file describes last
} VORK_TAVERO_CONTENT;
typedef struct VORK_JT_CONTENTS {
  char* JN;
  char* Cm;
  VORK_DOCUMENT** D;
  VORK_DELIVERY** Dl;
  VORK_FINISHING** F;
  VORK_MEDIA_SOURCE MS;
  VORK_MEDIA_USAGE MU;
  VORK_SCHEDULING Sc;
  VORK_COLORANT_CONTROL Co;
  VORK_TAVERO_CONTENT TaveroContent;
} VORK_JT_CONTENTS;
typedef struct VORK_JOB_DATA {
  double V;
  VORK_AUDIT** A;
  VORK_JT_CONTENTS** Cn;
} VORK_JOB_DATA;
typedef struct VORK_INSERT_DATA {
  VORK_SEQUENCE** Select;
  int32_t Cyclic;
} VORK_INSERT_DATA;
typedef struct VORK_INSERT_CYCLE_DATA {
  int32_t Dummy;
} VORK_INSERT_CYCLE_DATA;
typedef struct VORK_PAGE_DATA {
  int32_t** Documents;
  VORK_MEDIA_SOURCE MS;
} VORK_PAGE_DATA;
typedef struct VORK_CHANNEL_DATA {
  double Rect[4];
  char* Na;
  VORK_SEQUENCE** Sl;
  int32_t Fs;
  VORK_ENUM Fl;  // VORK_FILL
  double** Ms;
  char** Gt;
  char* Fr;
  VORK_FIT Ft;
  VORK_CHANNEL_TEMPLATE Db;
} VORK_CHANNEL_DATA;
typedef struct VORK_CYCLE_DATA {
  int32_t reserved;
} VORK_CYCLE_DATA;
typedef struct VORK_ELEMENT_DATA {
  double Rect[4];  // points: x0, y0, x1, y1
  char* Na;
  char** Gt;
  char* Re;
  char* Fr;
  VORK_BOOL Op;
  VORK_FIT Ft;
  int32_t B;  // byte count
} VORK_ELEMENT_DATA;
typedef struct VORK_EMBEDDED_DATA {
  int32_t I;  // separation number, 1-based
  int32_t B;  // byte count
} VORK_EMBEDDED_DATA;

// The open job. Opaque; see vorkInGetCursor for the object-buffer cursor.
typedef struct VorkJobHandle VorkJobHandle;

// Error report: (module, source line, severity, message, detail or null,
// count of numbers, number 1, number 2, reserved). The result is ignored.
typedef int (*VorkInErrorCallback)(const char* module, long line, long severity,
                                   const char* message, const char* detail, long count,
                                   long number1, long number2, void* reserved);

typedef struct VorkInOptions {
  int32_t reserved;
  const char* headerPath;        // C header file that extends the schema, or null/empty
  VorkInErrorCallback callback;  // null: print reports to standard output
} VorkInOptions;

// Opens and indexes a job. Null on failure (reported through the callback).
VQ_EXPORT VorkJobHandle* vorkInInitJob(const char* path, const VorkInOptions* options);
// vorkInInitJob, with shownName (null: path) as the file's name in the
// reports while path is opened: a job opened through another name of it
// (such as "/proc/self/fd/N") is still named as asked.
VQ_EXPORT VorkJobHandle* vorkInInitJobAs(const char* path, const char* shownName,
                                         const VorkInOptions* options);
// Closes the job and frees what the handle owns; handed-out records stay valid.
VQ_EXPORT int vorkInFinishJob(VorkJobHandle* job);

// The job record (JT), and the flattened page list (parent kind 0).
// jobData and pages may be null; pageCount is needed with pages.
VQ_EXPORT int vorkInJob(VorkJobHandle* job, VORK_JOB_DATA** jobData, int* pageCount,
                        VorkKidsList** pages);
// Page index of the page list: its record, and its elements and channels (parent kind 3).
VQ_EXPORT int vorkInJobComp(VorkJobHandle* job, const VorkKidsList* pages, int index,
                            VORK_PAGE_DATA** page, int* count, VorkKidsList** kids);
// Kid index of a page (kind 3) or cycle (kind 5): an element record (with Rect), or a
// channel record; with seps also its kids (kind 6 for an element, 4 for a channel).
VQ_EXPORT int vorkInPageComp(VorkJobHandle* job, const VorkKidsList* kids, int index,
                             VORK_ELEMENT_DATA** element, VORK_CHANNEL_DATA** channel, int* count,
                             VorkKidsList** seps);
// vorkInPageComp for kids that must be elements (a channel gives 4).
VQ_EXPORT int vorkInChannelCycleComp(VorkJobHandle* job, const VorkKidsList* kids, int index,
                                     VORK_ELEMENT_DATA** element, int* count, VorkKidsList** seps);
// 1 when kid index of a page or cycle is a channel, 0 when not, else an error code (> 1).
VQ_EXPORT int vorkInIsChannel(VorkJobHandle* job, const VorkKidsList* kids, int index);
// Channel kid index of a page: its record and, with cycles, its cycle list (kind 4).
VQ_EXPORT int vorkInChannel(VorkJobHandle* job, const VorkKidsList* kids, int index,
                            VORK_CHANNEL_DATA** channel, VorkKidsList** cycles);
// Cycle index of a channel's cycle list: its record and its kids (kind 5).
VQ_EXPORT int vorkInChannelComp(VorkJobHandle* job, const VorkKidsList* cycles, int index,
                                VORK_CYCLE_DATA** cycle, int* count, VorkKidsList** kids);
// Separation index of an element (kind 6): its first chunk's record, and with
// data and got the bytes of its stream after skipping skip bytes, at most dataLength.
VQ_EXPORT int vorkInSepData(VorkJobHandle* job, const VorkKidsList* seps, int index,
                            VORK_EMBEDDED_DATA** sep, int skip, void* data, int dataLength,
                            int* got);
// Sum of the Length values of a separation's chunks.
VQ_EXPORT int getSepSize(VorkJobHandle* job, const VorkKidsList* seps, int index, int* total);
// Parses chunk *chunk and replaces it by its Next reference (object number 0 when
// the chain ends, and on every failure; a call with object number 0 returns 0
// at once). sepIndex = I - 1; dataOffset = file offset of the chunk's first data
// byte; length = its Length. An offset beyond INT_MAX gives 6 (use
// vorkInSepInfo64 for such files). Afterwards vorkInGetCursor gives the chunk's
// data bytes held in the object buffer; they stay valid until the next call on
// this job.
VQ_EXPORT int getSepInfo(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int* dataOffset,
                         int* length);
// getSepInfo with a 64-bit data offset, for jobs larger than 2 GiB.
VQ_EXPORT int vorkInSepInfo64(VorkJobHandle* job, VorkRef* chunk, int* sepIndex,
                              int64_t* dataOffset, int* length);
// The object-buffer cursor and the count of loaded bytes after it.
VQ_EXPORT int vorkInGetCursor(const VorkJobHandle* job, const unsigned char** cursor,
                              int64_t* left);
// Frees a handed-out record or kids list completely; null is accepted.
// 4 (nothing freed) for a block that carries no record tag. Every record has
// an 8-byte header in front of it whose first 32 bits hold its tag
// (VORK_TAG_*); a block a caller lays out that way (header and record, the
// header at the start of a malloc'ed block) is freed too, its inner pointers
// untouched, except a kids list's reference array.
VQ_EXPORT int vorkInFree(void* record);

#ifdef __cplusplus
}
#endif
