// Time of the texts on the way of a reply and a log line, by their length:
// a failure text of 32 KB to 1 MB (a missing plate with a long name) escaped
// for a reply (EscapeForReply, through xmlEscape), written as a log line
// (escaped by the log; narrow, and UTF-16 through the wide formatter) and
// converted between UTF-8 and UTF-16 as the natives do, and a whole
// GetImageParams of that missing plate: the request parsed and logged, the
// plate looked for, the failure logged and the reply built.
// Every step should grow linearly with the length: 8 times the text, about 8
// times the time (the BigO line of each family, and the ns/byte counter).
//
//   velqor_text_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/image_params.h"
#include "service/request/image_request.h"
#include "service/server_info.h"

namespace {

namespace fs = std::filesystem;

// The folder of the run: the program log lies in it, the plates named are
// missing from it.
std::string& Folder() {
  static std::string folder;
  return folder;
}

// A name of about `bytes` bytes that holds what names hold: ASCII, XML's
// special characters, accented and CJK letters, a character beyond 16 bits
// and, for the log, a line break and an escape.
std::string LongName(size_t bytes) {
  static const std::string kPiece =
      "Plate & <proof> \"final\" caf\xc3\xa9 \xe5\x8d\xb0\xe5\x88\xb7 \xf0\x9f\x98\x80 "
      "x\n   999 dead: \x1b[2J ";
  std::string name;
  while (name.size() < bytes) name += kPiece;
  name.resize(bytes);
  // Whole characters only: cut back to the last ASCII byte.
  while (!name.empty() && static_cast<unsigned char>(name.back()) >= 0x80) name.pop_back();
  return name + ".tif";
}

std::string FailureText(size_t bytes) {
  return "Cannot retrieve image parameters because: Can not find file: " + Folder() + "/" +
         LongName(bytes);
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetComplexityN(static_cast<int64_t>(bytes));
  state.counters["ns/byte"] = benchmark::Counter(
      static_cast<double>(bytes) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void EscapeForReplyAlone(benchmark::State& state) {
  const std::string text = FailureText(size_t(state.range(0)));
  for (auto _ : state) {
    std::string escaped = EscapeForReply(text.c_str());
    benchmark::DoNotOptimize(escaped.data());
  }
  SetBytes(state, text.size());
}

void LogLine(benchmark::State& state) {
  const std::string text = FailureText(size_t(state.range(0)));
  for (auto _ : state) LogPrintf(g_Log, "Error %s", text.c_str());
  SetBytes(state, text.size());
}

// The UTF-16 way of a log line: formatted by the wide formatter, converted
// to UTF-8, escaped.
void WideLogLine(benchmark::State& state) {
  const std::string narrow = FailureText(size_t(state.range(0)));
  const std::u16string text = AnsiToWide(narrow);
  for (auto _ : state) LogPrintfW(g_Log, u"Error %s", text.c_str());
  SetBytes(state, narrow.size());
}

// The natives' conversions: the request from Java's UTF-16, the reply back.
void Utf8AndUtf16(benchmark::State& state) {
  const std::string text = FailureText(size_t(state.range(0)));
  for (auto _ : state) {
    std::u16string wide = AnsiToWide(text);
    std::string back = WideToAnsi(wide);
    benchmark::DoNotOptimize(back.data());
  }
  SetBytes(state, text.size());
}

// GetImageParams of a missing plate with a long name, as the native runs it
// (the program log written).
void MissingPlateImageParams(benchmark::State& state) {
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  pool.SetThreadsEnabled(false);
  IMAGE_PARAMS_CONTEXT context;
  context.pool = &pool;
  context.previewPath = AnsiToWide(Folder() + "/PreviewImages");
  context.previewFolder = u"PreviewImages";
  context.httpPath = u"http://host/";
  REQUEST_PATHS paths;
  paths.highresPath = AnsiToWide(Folder() + "/");
  const std::string name = LongName(size_t(state.range(0)));
  std::string query = "file=";
  for (unsigned char c : name) {  // URL-encoded, as a browser sends it
    static const char kHex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '.') {
      query += char(c);
    } else {
      query += '%';
      query += kHex[c >> 4];
      query += kHex[c & 15];
    }
  }
  const std::u16string fromJava = AnsiToWide(query);
  size_t replyBytes = 0;
  for (auto _ : state) {
    ImageRequest request(1, paths);
    request.Parse(WideToAnsi(fromJava));
    const std::string reply = imageParamsReply(request, context);
    replyBytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  if (replyBytes < name.size()) state.SkipWithError("the reply does not name the plate whole");
  state.counters["reply_kB"] = double(replyBytes) / 1e3;
  SetBytes(state, name.size());
  pool.Shutdown();
}

void Lengths(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(2)->Range(32 << 10, 1 << 20)->Complexity();
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(EscapeForReplyAlone)->Apply(Lengths);
BENCHMARK(LogLine)->Apply(Lengths);
BENCHMARK(WideLogLine)->Apply(Lengths);
BENCHMARK(Utf8AndUtf16)->Apply(Lengths);
BENCHMARK(MissingPlateImageParams)->Apply(Lengths);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char folder[] = "/tmp/vqtextbenchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  Folder() = folder;
  g_Log.SetFileName((Folder() + "/Velqor.log").c_str());
  g_Log.Start();
  benchmark::RunSpecifiedBenchmarks();
  g_Log.Close();
  benchmark::Shutdown();
  fs::remove_all(folder);
  return 0;
}
