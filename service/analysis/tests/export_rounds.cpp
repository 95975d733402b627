// A process that exports one four-plate set through the real "zrl" driver
// whenever it is told to: the other side of zrl_export_test's exports of
// one name from two processes. Arguments: the export root (HighresPath), the
// driver folder, the stripe period of every separation (its ink is the
// columns x % period == 0, so two periods give files of two sizes), and
// optionally the channels to export ("color", 15 when not given). Each
// line "go" on standard input exports <root>out/set.zrl and answers one line
// on standard output: "ok", or "error <text>". Ends at the end of its input.
// With a fifth argument n the process ends by SIGKILL right before the n-th
// step of its first export (export_steps.h), as if killed there.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "service/analysis/tests/described_plate.h"
#include "service/analysis/tests/export_steps.h"
#include "service/analysis/tests/fake_area_source.h"
#include "service/analysis/zrl_export.h"
#include "service/drivers/driver_registry.h"
#include "service/request/image_request.h"

namespace {

constexpr int kWidth = 4000, kHeight = 40;

class NullLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s root drivers period [color [step]]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int period = std::atoi(argv[3]);
  const std::string color = argc >= 5 ? argv[4] : "15";
  int endAt = argc == 6 ? std::atoi(argv[5]) : 0;
  std::map<std::string, PlateDescription> plates;
  plates[root + "plates.description"] = {
      kWidth, kHeight, 10, {u"Cyan", u"Magenta", u"Yellow", u"Black"}};
  ImageFilePool pool(DescribedPlateOpener(plates));
  pool.SetThreadsEnabled(false);
  DriverRegistry registry(argv[2]);
  AreaReaderFactory factory = [period](const ImageChannel&, const double*, int, const double*,
                                       const double*) -> std::unique_ptr<AreaReader> {
    return std::make_unique<FakeAreaSource>(kWidth, kHeight,
                                            [period](int x, int) { return x % period == 0; });
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "go") continue;
    ImageRequest request(1);
    request.Parse("file=" + root + "plates.description&opmask=2&color=" + color +
                  "&save=out/set.zrl&x1=0&y1=0&x2=400&y2=4");
    NullLog log;
    EndAtStep(endAt);
    endAt = 0;  // the first export only
    try {
      createZrlFile(request, pool, registry, AnsiToWide(root), log, factory);
      std::cout << "ok" << std::endl;
    } catch (const std::exception& error) {
      std::cout << "error " << error.what() << std::endl;
    }
    EndAtStep(0);
  }
  return 0;
}
