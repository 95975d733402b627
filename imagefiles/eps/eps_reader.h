// EPS and DCS reader: OpenReadEPS parses the comments and prologue of an EPS
// file, a DCS 1.0 or 2.0 master or one plate stored inside a DCS 2.0 file,
// locates its image data and tile table; EPSReadLine then decodes the image
// line by line (binary, ASCIIHex or ASCII85 text; no compression,
// RunLengthDecode, CCITT T.4/T.6, LZW or Flate), tiled or not.
//
// The module is procedural: functions return a record, 1/0 or a flag, and
// report through ErrorLog (errors) and DebugLog (warnings, information) with
// texts that begin with the function's name. A reader is used by one thread
// at a time; lines are read in order from line 0.
//
// Every value read from a file is checked before use: texts are cut to their
// fields, at most kEPSMaxSeparations separations are made, offsets, sizes,
// tile tables and tile indexes are checked against the file.
#pragma once

#include <cstdint>

#include "imagefiles/codecs/separation_info.h"
#include "platform/files.h"

struct CCITTState;
class EPSLZWDecodeStream;
struct FlateStream;

constexpr int kEPSMaxSeparations = 32;
constexpr int kEPSWindowSize = 16384;

// Image information of the image or of an EPSI preview.
struct IIS {
  uint32_t width;
  uint32_t height;
  uint16_t bits;
  uint16_t samples;
  uint16_t table;         // 1: 8-bit indices into the LUT columns
  uint16_t chunky;        // 1: the samples of a pixel lie together
  uint32_t bytesPerLine;  // (width x bits + 7) / 8 of one sample plane
  float xRes;
  float yRes;
  int16_t unit;  // 2: per inch
  char name[256];
};
// Unit 3 (per centimetre) becomes 2 with both resolutions times 2.54.
IIS* newIIS(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, int16_t unit,
            float xRes, float yRes, const char* name);

struct EPSPreview {
  int32_t kind;        // -1 none, 0 TIFF preview (binary header), 1 EPSI preview
  int32_t resolution;  // dots per inch
  IIS* iis;
};

// CCITT parameters handed to the caller (24 bytes): K and five options
// (-1 not given, 1 set, 0 clear): 1 T.4 byte-aligned lines, 2 T.4 lines
// without EOL codes, 3 no RTC, 4 T.6 byte-aligned lines, 5 no EOFB.
struct CCITTParams {
  int32_t K;
  int32_t options[5];
};
static_assert(sizeof(CCITTParams) == 24, "CCITTParams layout");

// Option bits kept by the reader: bit 0 = option 1, 1 = option 2,
// 2 = option 3, 4 = option 4, 5 = option 5.
struct CCITTOptions {
  uint16_t bits;
  int32_t K;
  int32_t zero;
};

enum EPSEncoding : uint16_t { kEPSBinary = 0, kEPSAsciiHex = 1, kEPSAscii85 = 2 };
enum EPSCompression : uint16_t {
  kEPSNoCompression = 0,
  kEPSPackBits = 1,
  kEPSGroup31D = 2,
  kEPSGroup32D = 3,
  kEPSGroup4 = 4,
  kEPSLZW = 5,
  kEPSFlate = 7
};
enum EPSProducer : int16_t {
  kEPSQeloScan = 0,
  kEPSPhotoshop = 1,
  kEPSSmartScanner = 2,
  kEPSMonoScan = 3,
  kEPSNewcopix = 4,
  kEPSAutologic = 5,
  kEPSFuji = 6,
  kEPSCreo = 7,
  kEPSCreoScanner = 8,
  kEPSOxygen = 9,
  kEPSDcsOut = 10,
  kEPSEpsOut = 11,
  kEPSHznRip = 12,
  kEPSUnknown = 99
};

struct EPSReader {
  char* path;                 // the file's name in every message (the plate's own path)
  char* openName;             // the name every open of the file uses
  platform::FileHandle file;  // open while parsing and while data are read
  IIS* iis;
  uint32_t lineBytes;  // decoded line, all samples

  uint8_t* eps_buf;
  int32_t eps_bufsize;
  int32_t eps_bufpos;  // read position

  uint16_t encoding;
  int16_t producer;
  int16_t padChannels;   // the "gray band"
  int16_t imageCommand;  // 0 imagemask, 1 _imagemask, 2 image, 3 _image
  int16_t translateUL;   // bounding box lower y not 0

  uint8_t* eps_asciibuf;
  int32_t eps_asciibufsize;

  int16_t eolType;  // 0 CR, 1 LF, 2 CR LF, 3 LF CR
  char eol[3];

  uint16_t compression;
  uint8_t* eps_compressbuf;
  int32_t eps_compressbufsize;
  CCITTOptions* ccitt;

  int16_t languageLevel;
  int16_t verboseFile;
  char openTime[20];
  char creator[64];
  int16_t hasImage;
  int16_t hasPreview;
  EPSPreview* preview;

  uint8_t** eps_linebuf;

  int32_t tiffOffset, tiffLength;
  int32_t epsiPos, epsiSize;
  int32_t psOffset, psLength;
  int32_t dataStart, dataSize;
  int32_t imageDataPos, colourCommentPos, scanInfoPos, endCommentsPos;

  int16_t dcsKind;  // 0 none, 1 DCS 1.0, 2 DCS 2.0, 3 separations inside this file
  char* dcs1Plates[4];
  uint8_t* lut[3];

  uint16_t sepCount;
  SeparationInfo* seps[kEPSMaxSeparations];
  int16_t currentSep;  // 1-based, 0 none

  // Decoding state (EPSReadLine).
  CCITTState* ccittState;
  EPSLZWDecodeStream* lzw;
  FlateStream* flate;
  int32_t endOfInput;
  int64_t eps_totread;
  int32_t eps_buffill;
  int32_t needRead;
  int32_t asciiEnd;
  int32_t asciiReadPos, asciiFill;
  int32_t needDecode;
  int32_t packBitsEnd;
  int32_t nibble;
  uint32_t a85Value;
  int32_t a85Digits;
  int32_t a85Pending;
  int32_t compLineStart, compFill;
  int32_t needMoreLines;
  int32_t streamLine;     // lines delivered from the current stream
  int32_t nextLine;       // next line EPSReadLine expects
  int32_t tileLineBytes;  // bytes of one line buffer (tiled files)
  int32_t streamPixels;   // CCITT line width of the current stream
  int32_t failed;         // a failed line leaves the reader unusable
  int32_t noDataLogged;   // "no image data to read" is logged once per reader

  uint8_t* resource;
  int32_t resourceSize;

  int32_t tiled;
  int32_t tileWidth, tileHeight;
  int32_t tilesPerSep, tileColumns, tileRows;
  int32_t* tileTable;      // tileCount entries and one closing entry
  int32_t tileTableCount;  // entries without the closing one

  int32_t invert;
  int32_t tiffPlates;
  int32_t vexform;
  char imageStart[32];
};

// Opens an EPS/DCS file. offset 0 reads from the start; a positive offset
// reads the DCS 2.0 plate stored there; a negative one reads from the start
// without colour and plate parsing and selects the tiled scanner separation
// whose plate offset equals it. params (may be null) receives the CCITT
// parameters (the caller frees them with delete). Null on failure (logged).
// path is the name every open uses; shownName (null: path) names the file
// in every message and in what is derived from its name (the title of a
// file without one, the plate file of separations inside it), so a file
// opened through another name ("/proc/self/fd/N") is still named as asked.
EPSReader* OpenReadEPS(const char* path, CCITTParams** params, int32_t offset, int verbose,
                       const char* shownName = nullptr);
EPSReader* OpenReadEPSFile(const char* path, CCITTParams** params, int verbose,
                           const char* shownName = nullptr);
EPSReader* OpenReadEPSAlloc();
void CloseReadEPS(EPSReader* eps);
SeparationInfo* newSeparationInfo();

// Reads the tile table of a tiled file; position receives the file offset
// of the window it ended in. 1 on success, 0 on failure (logged).
int EPSReadTileTable(EPSReader* eps, platform::FileHandle file, const char* path,
                     int32_t* position);

// File-ownership code of a scanned image: FNV-1a (32 bits) over the width and
// height (4 bytes each, little-endian) and the name's bytes.
int32_t EPSScanInfoCheck(uint32_t width, uint32_t height, const char* title, int debug);

// Text routines of the header parser.
void escapeParens(char* text);
int unescapeParens(char* text);
int processColourIndex(const char* name);
int eolTypeAt(const char* text);
void joinContinuations(char* text);

// Data decoding.
int EPSReadLine(EPSReader* eps, char* line, int lineNo, int verbose);
bool EPSReadScanline(EPSReader* eps, char* dst, int lineBytes, int lineNo, int lines, bool last,
                     int streamBytes, int verbose);
int AsciiFromBuf(const uint8_t* in, int inLen, int* inPos, uint8_t* out, int outSize, int* outPos,
                 int* eod, bool invert, int* nibble);
int Ascii85FromBuf(const uint8_t* in, int inLen, int* inPos, uint8_t* out, int outSize, int* outPos,
                   int* eod, bool invert, uint32_t* value, int* digits, int* pending);
int PackBitsDecodeChunk(const int8_t* in, int* inLen, uint8_t* out, int outSize, int* eod);
FlateStream* FlateOpen();
int FlateDecode(FlateStream** stream, const uint8_t* in, int inLen, int* inPos, uint8_t* out,
                int outSize, int* outPos);
void FlateClose(FlateStream** stream);

// Shared by the header parser and the data decoder: releases the decoding
// state of the current stream (CCITT, LZW, Flate).
void EPSReleaseStreamState(EPSReader* eps);
