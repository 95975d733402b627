/*
 * Shared support for the EPS reader tests, built around one private temporary folder. WorkDir
 * creates that folder on its first call, makes it the current folder and points the error and
 * debug log callbacks at two accumulating strings. Every helper that uses relative file names, and
 * every check of ErrorText or DebugText, therefore relies on WorkDir having run first. The other
 * helpers write and read files, run ghostscript to encode data or render EPS files, build EPS
 * fixture text, and produce deterministic rows with ASCIIHex, RunLength and CCITT codings of them.
 * A global test environment removes the folder after the last test.
 */
#include "imagefiles/eps/tests/eps_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/ccitt.h"

namespace epstest {

namespace {
// Both capture callbacks append the text unchanged, so messages pile up until ClearLogs, and both
// return 0.
int CaptureError(const char* text) {
  ErrorText() += text;
  return 0;
}
int CaptureDebug(const char* text) {
  DebugText() += text;
  return 0;
}
}  // namespace

namespace {
// Set once the private folder exists (the test program's end removes it).
bool s_WorkDirMade = false;
}  // namespace

// The static's initialiser runs only on the first call, so later calls return the same folder and
// leave the current folder and the callbacks alone. mkdtemp replaces the XXXXXX in place in the
// string's buffer, and a failure aborts the test program.
const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string made = (std::filesystem::temp_directory_path() / "velqor-eps-XXXXXX").string();
    if (!mkdtemp(made.data())) std::abort();
    s_WorkDirMade = true;
    std::filesystem::current_path(made);
    g_ErrorCallback = CaptureError;
    g_DebugCallback = CaptureDebug;
    return made;
  }();
  return dir;
}

// Function-local statics give one string each for the whole test program, created on first use.
std::string& ErrorText() {
  static std::string text;
  return text;
}
std::string& DebugText() {
  static std::string text;
  return text;
}
void ClearLogs() {
  ErrorText().clear();
  DebugText().clear();
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// True when the shell's command -v finds the tool; its output is thrown away.
bool HaveTool(const char* name) {
  return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1");
}

// Binary mode, so bytes such as CR and LF are written unchanged.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file; a file that cannot be opened yields an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string GsEncode(const std::string& data, const std::vector<std::string>& chain) {
  WorkDir();
  WriteFile("gs_raw.bin", data);
  // f0 is the output file and f(i+1) wraps f(i) with chain[i], so data written to the last stream
  // pass chain's last filter first. For example, chain {"/ASCIIHexEncode filter"} adds "/f1 f0
  // /ASCIIHexEncode filter def".
  std::string ps = "/f0 (gs_enc.bin) (w) file def\n";
  for (size_t i = 0; i < chain.size(); ++i) {
    ps += "/f" + std::to_string(i + 1) + " f" + std::to_string(i) + " " + chain[i] + " def\n";
  }
  std::string last = "f" + std::to_string(chain.size());
  ps += "/in (gs_raw.bin) (r) file def\n/buf 4096 string def\n";
  // readstring leaves the chunk and a flag that is false at end of input. The chunk is written
  // before the flag is tested, so the final short chunk is kept.
  ps += "{ in buf readstring exch " + last + " exch writestring not { exit } if } loop\n";
  // Streams close from the outermost inwards, so each filter flushes into the one below it before
  // that one closes.
  for (size_t i = chain.size() + 1; i-- > 0;) ps += "f" + std::to_string(i) + " closefile\n";
  WriteFile("gs_enc.ps", ps);
  // Removing the old output keeps a run that writes nothing from returning an earlier result.
  std::remove("gs_enc.bin");
  // -dNOSAFER lets the script open files for writing.
  if (!RunCommand("gs -q -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE gs_enc.ps >/dev/null 2>&1"))
    return {};
  return ReadFileBytes("gs_enc.bin");
}

std::vector<std::string> GsRender(const std::string& epsPath, bool bilevel, int* width,
                                  int* height) {
  std::string out = "gs_render.pnm";
  // As in GsEncode, the old image goes first so only this run's output can be read.
  std::remove(out.c_str());
  std::string cmd = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dEPSCrop -sDEVICE=") +
                    (bilevel ? "pbmraw" : "pgmraw") + " -sOutputFile=" + out + " " + epsPath +
                    " >/dev/null 2>&1";
  if (!RunCommand(cmd)) return {};
  std::string img = ReadFileBytes(out);
  // Header tokens, with "#" comment lines between them.
  size_t pos = 0;
  // Returns the next header token, skipping whitespace and lines that start with #.
  auto token = [&]() {
    for (;;) {
      while (pos < img.size() && std::isspace(static_cast<unsigned char>(img[pos]))) ++pos;
      if (pos < img.size() && img[pos] == '#') {
        while (pos < img.size() && img[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    size_t start = pos;
    while (pos < img.size() && !std::isspace(static_cast<unsigned char>(img[pos]))) ++pos;
    return img.substr(start, pos - start);
  };
  std::string magic = token();
  int w = std::atoi(token().c_str());
  int h = std::atoi(token().c_str());
  // A PGM header has a maximum-value token that PBM lacks.
  if (!bilevel) token();
  // Exactly one whitespace byte separates the header from the pixel data.
  ++pos;
  std::istringstream in(img.substr(std::min(pos, img.size())));
  std::vector<std::string> rows;
  // PBM packs 8 pixels into each byte, so width 10 takes 2 bytes per row. PGM uses one byte per
  // pixel.
  int rowBytes = bilevel ? (w + 7) / 8 : w;
  for (int y = 0; y < h; ++y) {
    std::string row(static_cast<size_t>(rowBytes), '\0');
    // The row starts as zeros, so a short read leaves its tail zero.
    in.read(row.data(), rowBytes);
    rows.push_back(row);
  }
  *width = w;
  *height = h;
  return rows;
}

std::string MakeEps(const EpsImage& im) {
  std::string w = std::to_string(im.width), h = std::to_string(im.height);
  // Row bytes for the %ImageData comment: (width+7)/8 at 1 bit, otherwise width.
  int bytesPerLine = im.bits == 1 ? (im.width + 7) / 8 : im.width;
  std::string t;
  t += "%!PS-Adobe-3.0 EPSF-3.0\n";
  t += "%%Creator: " + im.creator + "\n";
  t += "%%Title: fixture\n";
  t += "%%CreationDate: 2024-01-01\n";
  t += "%%BoundingBox: 0 0 " + w + " " + h + "\n";
  t += "%%LanguageLevel: 2\n";
  t += im.extraComments;
  t += "%%EndComments\n";
  t += "%ImageData: " + w + " " + h + " " + std::to_string(im.bits) + " 1 0 " +
       std::to_string(bytesPerLine) + " " + std::to_string(im.dataKind) + " \"beginimage\"\n";
  t += "%%BeginProlog\n";
  t += im.extraProlog;
  // The matrix [w 0 0 -h 0 h] maps the first data row to the top. With the "w h scale" below, each
  // pixel fills one point of the w×h bounding box.
  t += "/beginimage { /DeviceGray setcolorspace << /ImageType 1 /Width " + w + " /Height " + h +
       " /BitsPerComponent " + std::to_string(im.bits) + " /Decode " + im.decodeArray +
       " /ImageMatrix [" + w + " 0 0 " + h + " neg 0 " + h + "] /DataSource currentfile " +
       im.decodeFilters + " >> image } bind def\n";
  t += "%%EndProlog\n";
  t += "gsave " + w + " " + h + " scale\n";
  std::string body = "beginimage\n" + im.data;
  // The count covers "beginimage\n" and the data, so 100 data bytes give 111.
  t += "%%BeginBinary: " + std::to_string(body.size()) + "\n";
  t += body;
  t += "\n%%EndBinary\ngrestore\n%%EOF\n";
  return t;
}

bool ReadAllLines(EPSReader* eps, std::vector<std::string>* lines) {
  lines->clear();
  // One buffer of the reader's line size is reused and copied into lines for each row. Reading
  // stops at the first row that fails.
  std::string line(eps->lineBytes, '\0');
  for (uint32_t y = 0; y < eps->iis->height; ++y) {
    if (!EPSReadLine(eps, line.data(), static_cast<int>(y), 0)) return false;
    lines->push_back(line);
  }
  return true;
}

EPSReader* OpenText(const std::string& name, const std::string& text, int32_t offset, int verbose,
                    CCITTParams** params) {
  WorkDir();
  WriteFile(name, text);
  // Clearing after the write leaves only the open's own messages in the logs.
  ClearLogs();
  return OpenReadEPS(name.c_str(), params, offset, verbose);
}

std::vector<std::string> Rows(int rowBytes, int rows, int seed, int width) {
  std::vector<std::string> out;
  // The seed is mixed into a start state, then each byte takes bits 16..23 of a linear
  // congruential step, so equal seeds give equal rows.
  uint32_t v = static_cast<uint32_t>(seed) * 2654435761u + 12345u;
  for (int y = 0; y < rows; ++y) {
    std::string row(static_cast<size_t>(rowBytes), '\0');
    for (int x = 0; x < rowBytes; ++x) {
      v = v * 1103515245u + 12345u;
      row[static_cast<size_t>(x)] = static_cast<char>(v >> 16);
    }
    // Masking applies only when width ends inside a byte of the row. For width 10, byte 1 keeps
    // its top 2 bits (0xFF00 >> 2 as a byte is 0xC0) and later bytes become 0.
    if (width > 0 && width % 8 != 0 && width <= rowBytes * 8) {
      row[static_cast<size_t>(width / 8)] = static_cast<char>(
          static_cast<uint8_t>(row[static_cast<size_t>(width / 8)]) & (0xFF00 >> (width % 8)));
      for (int x = width / 8 + 1; x < rowBytes; ++x) row[static_cast<size_t>(x)] = 0;
    }
    out.push_back(row);
  }
  return out;
}

std::string Join(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r;
  return s;
}

std::string HexLines(const std::string& bytes, int perLine, const std::string& eol) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  int onLine = 0;
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    // The break is written before the next digit pair, so the output never ends with eol. For
    // example, three bytes with perLine 4 give "AABB", eol, "CC".
    if (onLine == perLine) {
      out += eol;
      onLine = 0;
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    onLine += 2;
  }
  return out;
}

std::string RunLength(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    // A repeat record holds up to 128 equal bytes. Three or more become a count byte 257 − run and
    // the byte itself, so five equal bytes give 252.
    size_t run = 1;
    while (i + run < bytes.size() && run < 128 && bytes[i + run] == bytes[i]) ++run;
    if (run >= 3) {
      out += static_cast<char>(257 - run);
      out += bytes[i];
      i += run;
      continue;
    }
    size_t lit = 0;
    // A literal record takes up to 128 bytes, stops where a run of three begins and is led by lit
    // − 1. lit is at least 1, because the byte at i does not start such a run.
    while (i + lit < bytes.size() && lit < 128) {
      size_t r = 1;
      while (i + lit + r < bytes.size() && r < 3 && bytes[i + lit + r] == bytes[i + lit]) ++r;
      if (r >= 3) break;
      ++lit;
    }
    out += static_cast<char>(lit - 1);
    out += bytes.substr(i, lit);
    i += lit;
  }
  // The 128 end marker.
  out += static_cast<char>(128);
  return out;
}

std::string Ccitt(const std::vector<std::string>& rows, int width, int type, int k, int flags) {
  // No rows give empty output. The row size is taken from the first row.
  if (rows.empty()) return {};
  int rowBytes = static_cast<int>(rows[0].size());
  std::string pixels = Join(rows);
  CCITTEncodeStream stream;
  stream.Init(type, width, rowBytes, static_cast<int>(rows.size()), k, flags, type == kCCITTT42D,
              false);
  // The output buffer is four times the input plus 64 bytes. If encoding fails the result is
  // empty, and Release runs on both paths.
  std::vector<uint8_t> out(pixels.size() * 4 + 64);
  int len = 0;
  if (!stream.EncodeLines(reinterpret_cast<const uint8_t*>(pixels.data()),
                          static_cast<int>(pixels.size()), out.data(), static_cast<int>(out.size()),
                          &len)) {
    stream.Release();
    return {};
  }
  stream.Release();
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(len));
}

// adjust shifts the declared count so tests can state a wrong size; for example, −1 declares one
// byte fewer than body holds.
std::string Binary(const std::string& body, const std::string& eol, long adjust) {
  return "%%BeginBinary: " + std::to_string(static_cast<long>(body.size()) + adjust) + eol + body;
}

// Lowest byte first.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

}  // namespace epstest

namespace {
// Removes the private folder when every test has run, passed or failed.
class WorkDirEnvironment : public ::testing::Environment {
 public:
  // Returning without the flag avoids calling WorkDir, which would create a folder only to remove
  // it. The current folder is left before removal, and the error_code forms keep teardown from
  // throwing.
  void TearDown() override {
    if (!epstest::s_WorkDirMade) return;
    std::error_code error;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
    std::filesystem::remove_all(epstest::WorkDir(), error);
  }
};
// Registered during static initialisation. googletest owns the environment and calls TearDown once
// all tests have run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);
}  // namespace
