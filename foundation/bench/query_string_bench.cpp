// Parsing time of long query strings (the GetCount query), side by side with
// Python's urllib.parse.parse_qsl on the same text in one run. Both should
// grow linearly with the number of pairs: doubling the pairs about doubles
// the time.
//
// Usage: query_string_bench [largest pair count]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/query_string.h"

namespace {

std::string Query(int pairs) {
  std::string text;
  for (int i = 0; i < pairs; ++i) {
    if (i != 0) text += '&';
    text += "key" + std::to_string(i) + "=value%20" + std::to_string(i);
  }
  return text;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 256000;
  const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string file = folder + "/query_string_bench." + std::to_string(getpid()) + ".txt";
  // The parser writes every piece to standard output: that goes nowhere here.
  std::fflush(stdout);
  FILE* out = stderr;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::fprintf(out, "%10s %12s %12s %12s\n", "pairs", "bytes", "velqor s", "python s");
  for (int pairs = 8000; pairs <= largest; pairs *= 2) {
    const std::string text = Query(pairs);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    auto start = std::chrono::steady_clock::now();
    { QUERY_STRING query(true, buffer.data()); }
    const double ours = Seconds(start);

    std::ofstream(file, std::ios::binary) << text;
    const std::string command =
        "python3 -c 'import sys,time,urllib.parse\n"
        "t=open(sys.argv[1]).read();s=time.perf_counter();urllib.parse.parse_qsl(t)\n"
        "print(time.perf_counter()-s)' " +
        file;
    double theirs = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf", &theirs) != 1) theirs = -1;
      pclose(pipe);
    }
    std::fprintf(out, "%10d %12zu %12.4f %12.4f\n", pairs, text.size(), ours, theirs);
  }
  std::remove(file.c_str());
  return 0;
}
