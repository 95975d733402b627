#include "service/analysis/align_measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/log_file.h"

std::optional<AlignCandidate> chooseAlignCandidate(std::vector<AlignCandidate> candidates,
                                                   TEXT_OUTPUT& log) {
  LogPrintf(log, "getImageInfo: Auto align: %d potential results",
            static_cast<int>(candidates.size()));
  std::vector<AlignCandidate> kept;
  for (AlignCandidate& c : candidates)
    if (c.dx != 0.0 || c.dy != 0.0) kept.push_back(std::move(c));
  LogPrintf(log, "getImageInfo: Auto align: %d potential results after filtering (0, 0) away",
            static_cast<int>(kept.size()));
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 2) {
    kept[0].dx = (kept[0].dx + kept[1].dx) / 2.0;
    kept[0].dy = (kept[0].dy + kept[1].dy) / 2.0;
    LogPrintf(log, "getImageInfo: Auto align: result %lf, %lf", kept[0].dx, kept[0].dy);
  } else if (kept.size() > 2) {
    size_t best = 0;
    double bestSum = 0.0;
    for (size_t i = 0; i < kept.size(); ++i) {
      double sum = 0.0;
      for (size_t j = 0; j < kept.size(); ++j) {
        double ddx = kept[i].dx - kept[j].dx, ddy = kept[i].dy - kept[j].dy;
        sum += ddx * ddx + ddy * ddy;
      }
      if (i == 0 || sum < bestSum) {
        best = i;
        bestSum = sum;
      }
    }
    kept[0].dx = kept[best].dx;
    kept[0].dy = kept[best].dy;
    LogPrintf(log, "getImageInfo: Auto align: result %lf, %lf", kept[0].dx, kept[0].dy);
  }
  return kept[0];
}

MUTEX& AlignmentLock() {
  static constinit MUTEX lock;
  return lock;
}

namespace {

// Guarded by AlignmentLock().
std::string& StripFolder() {
  static std::string folder;
  return folder;
}

bool MakePrivateFolder(std::string& folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::string pattern = base + "/velqor-autoalign-XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back(0);
  if (mkdtemp(text.data()) == nullptr) return false;
  folder = text.data();
  return true;
}

}  // namespace

void setAlignStripFolder(const std::string& folder) {
  MUTEX_LOCK guard(AlignmentLock());
  StripFolder() = folder;
}

std::string alignStripFolder() {
  MUTEX_LOCK guard(AlignmentLock());
  return StripFolder();
}

void writeAlignStrip(bool mainSide, const uint8_t* strip, TEXT_OUTPUT& log) {
  std::string& folder = StripFolder();
  if (folder.empty() && !MakePrivateFolder(folder)) {
    LogPrintf(log, "getImageInfo: cannot make a folder for the alignment strips: %s",
              std::strerror(errno));
    return;
  }
  std::string path = folder + (mainSide ? "/autoalign1.dat" : "/autoalign0.dat");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogPrintf(log, "getImageInfo: cannot write %s: %s", path.c_str(), std::strerror(errno));
    return;
  }
  size_t done = 0;
  while (done < size_t{kAlignStripBytes}) {
    ssize_t n = write(fd, strip + done, size_t{kAlignStripBytes} - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LogPrintf(log, "getImageInfo: cannot write %s: %s", path.c_str(), std::strerror(errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}
