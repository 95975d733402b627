// Shared helpers of the EPS reader tests: a private working folder (the
// diagnostic logs are written to the current folder), captured log texts,
// files, outside tools and EPS fixture text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/eps/eps_reader.h"

namespace epstest {

// Makes (once) a private temporary folder, enters it and installs log
// capture. Returns the folder.
const std::string& WorkDir();
// Log texts since the last ClearLogs.
std::string& ErrorText();
std::string& DebugText();
void ClearLogs();

bool RunCommand(const std::string& command);
bool HaveTool(const char* name);
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFileBytes(const std::string& path);

// Runs data through a chain of ghostscript encode filters (each entry a
// PostScript fragment such as "/ASCII85Encode filter"; the data meet the
// last one first). Empty on failure.
std::string GsEncode(const std::string& data, const std::vector<std::string>& chain);
// Renders an EPS file at 72 dpi with ghostscript into a PGM (gray) or PBM
// (bilevel) image; rows of bytes (PBM rows packed). Empty on failure.
std::vector<std::string> GsRender(const std::string& epsPath, bool bilevel, int* width,
                                  int* height);

// A generic EPS file around image data: %ImageData: comment, a procedure
// "beginimage" that draws the data through the given decode filters, and a
// %%BeginBinary: byte count.
struct EpsImage {
  int width = 0;
  int height = 0;
  int bits = 8;               // 8 gray or 1 bilevel
  int dataKind = 1;           // %ImageData: 1 binary, 2 ASCIIHex
  std::string decodeFilters;  // e.g. "/ASCII85Decode filter /FlateDecode filter"
  std::string decodeArray = "[0 1]";
  std::string data;  // encoded bytes following "beginimage\n"
  std::string creator = "VelqorTest";
  std::string extraComments;  // more header comments
  std::string extraProlog;
};
std::string MakeEps(const EpsImage& image);

// Reads every line of an opened reader; false (with the log text) on a failure.
bool ReadAllLines(EPSReader* eps, std::vector<std::string>* lines);

// Writes text into the work folder as name, clears the logs and opens it.
EPSReader* OpenText(const std::string& name, const std::string& text, int32_t offset = 0,
                    int verbose = 1, CCITTParams** params = nullptr);

// Deterministic rows of bytes (rowBytes each); bits of 1-bit rows past
// width are 0.
std::vector<std::string> Rows(int rowBytes, int rows, int seed, int width = 0);
std::string Join(const std::vector<std::string>& rows);

// ASCIIHex text of bytes, perLine digits to a line, lines ended by eol.
std::string HexLines(const std::string& bytes, int perLine = 64, const std::string& eol = "\n");
// PostScript RunLengthDecode data of bytes (literal and repeat records),
// ended by the 128 end marker.
std::string RunLength(const std::string& bytes);
// CCITT coding of packed 1-bit rows (1 = black) with our encoder: type 0 T.6,
// 1 T.4 one-dimensional, 2 T.4 two-dimensional with K; flags are the
// CCITTEncodeFlags.
std::string Ccitt(const std::vector<std::string>& rows, int width, int type, int k, int flags);
// "%%BeginBinary: <size of body>" line and the body.
std::string Binary(const std::string& body, const std::string& eol = "\n", long adjust = 0);
// Little-endian 32-bit value.
std::string Le32(uint32_t v);

}  // namespace epstest
