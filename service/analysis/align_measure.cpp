#include "service/analysis/align_measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_file.h"

namespace {

bool Repeats(double period) { return period > 0.0 && std::isfinite(period); }

// The difference b - a, modulo the period when there is one (the shorter
// way round).
double Apart(double a, double b, double period) {
  return Repeats(period) ? nearestRepeatOffset(b - a, period) : b - a;
}

}  // namespace

std::optional<AlignCandidate> chooseAlignCandidate(std::vector<AlignCandidate> candidates,
                                                   TEXT_OUTPUT& log, const AlignRepeatBox& box) {
  LogPrintf(log, "getImageInfo: Auto align: %d potential results",
            static_cast<int>(candidates.size()));
  for (AlignCandidate& c : candidates) {
    c.dx = nearestRepeatOffset(c.dx, box.width);
    c.dy = nearestRepeatOffset(c.dy, box.height);
  }
  std::vector<AlignCandidate> kept;
  for (AlignCandidate& c : candidates) {
    if (c.dx == 0.0 && c.dy == 0.0) continue;
    kept.push_back(std::move(c));
  }
  LogPrintf(log, "getImageInfo: Auto align: %d potential results after filtering (0, 0) away",
            static_cast<int>(kept.size()));
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 2) {
    // The second as seen from the first: at most half a box away.
    const double dx = kept[0].dx + Apart(kept[0].dx, kept[1].dx, box.width) / 2.0;
    const double dy = kept[0].dy + Apart(kept[0].dy, kept[1].dy, box.height) / 2.0;
    kept[0].dx = nearestRepeatOffset(dx, box.width);
    kept[0].dy = nearestRepeatOffset(dy, box.height);
    LogPrintf(log, "getImageInfo: Auto align: result %lf, %lf", kept[0].dx, kept[0].dy);
  } else if (kept.size() > 2) {
    size_t best = 0;
    double bestSum = 0.0;
    for (size_t i = 0; i < kept.size(); ++i) {
      double sum = 0.0;
      for (size_t j = 0; j < kept.size(); ++j) {
        const double ddx = Apart(kept[i].dx, kept[j].dx, box.width);
        const double ddy = Apart(kept[i].dy, kept[j].dy, box.height);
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

double nearestRepeatOffset(double offset, double period) {
  if (!Repeats(period) || !std::isfinite(offset)) return offset;
  // fmod is exact: whole periods leave no rounding behind.
  double nearest = std::fmod(offset, period);
  if (nearest > period / 2.0) {
    nearest -= period;
  } else if (nearest <= -period / 2.0) {
    nearest += period;
  }
  return nearest;
}

MUTEX& AlignmentLock() {
  static constinit MUTEX lock;
  return lock;
}

namespace {

constexpr const char* kStripNames[2] = {"autoalign0.dat", "autoalign1.dat"};

// The folder of the strip files. Plain storage that is never destroyed
// (the end of the process removes the folder, after other objects may have
// gone), behind a lock of its own that is held only for moments: the end
// never waits for an alignment in progress. Strips are written through a
// descriptor of the folder, so that once the folder is removed no strip can
// bring a file back into it.
struct StripFolderState {
  char path[4096] = {};
  int descriptor = -1;  // open on path, or -1
  bool made = false;    // a private folder made here (removed at the end)
  bool ended = false;   // removed for good: no new folder is made
  int writers = 0;      // writes using the descriptor now
};
constinit MUTEX s_FolderLock;
constinit StripFolderState s_Folder VQ_GUARDED_BY(s_FolderLock);

// Signalled when the last write using a folder ends (never destroyed).
CONDITION& WritesDone() {
  static CONDITION& done = *new CONDITION;
  return done;
}

// A private folder in the temporary folder, mode 0700.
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

// Closes the folder's descriptor unless a write still uses it (then it is
// left open: one descriptor, and only when a change of folder meets a
// write).
void DropDescriptor() VQ_REQUIRES(s_FolderLock) {
  if (s_Folder.descriptor >= 0 && s_Folder.writers == 0) close(s_Folder.descriptor);
  s_Folder.descriptor = -1;
}

// The descriptor of the folder to write into (made or opened when needed),
// counted as a writer; -1 when there is none (the reason is logged).
int TakeFolder(TEXT_OUTPUT& log, std::string& path) {
  MUTEX_LOCK guard(s_FolderLock);
  if (s_Folder.ended) {
    LogPrintf(log, "getImageInfo: the alignment strips are not written any more");
    return -1;
  }
  if (s_Folder.descriptor < 0) {
    std::string folder = s_Folder.path;
    bool made = false;
    if (folder.empty()) {
      if (!MakePrivateFolder(folder)) {
        LogPrintf(log, "getImageInfo: cannot make a folder for the alignment strips: %s",
                  std::strerror(errno));
        return -1;
      }
      made = true;
    }
    if (folder.size() >= sizeof s_Folder.path) {
      LogPrintf(log, "getImageInfo: the folder of the alignment strips is too long");
      return -1;
    }
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      LogPrintf(log, "getImageInfo: cannot open %s: %s", folder.c_str(), std::strerror(errno));
      if (made) rmdir(folder.c_str());
      return -1;
    }
    std::memcpy(s_Folder.path, folder.c_str(), folder.size() + 1);
    s_Folder.descriptor = descriptor;
    s_Folder.made = made;
  }
  ++s_Folder.writers;
  path = s_Folder.path;
  return s_Folder.descriptor;
}

void GiveFolder() {
  {
    MUTEX_LOCK guard(s_FolderLock);
    if (--s_Folder.writers > 0) return;
  }
  WritesDone().NotifyAll();
}

}  // namespace

void setAlignStripFolder(const std::string& folder) {
  MUTEX_LOCK guard(s_FolderLock);
  DropDescriptor();
  const size_t length = std::min(folder.size(), sizeof s_Folder.path - 1);
  std::memcpy(s_Folder.path, folder.data(), length);
  s_Folder.path[length] = 0;
  s_Folder.made = false;
  s_Folder.ended = false;
}

std::string alignStripFolder() {
  MUTEX_LOCK guard(s_FolderLock);
  return s_Folder.path;
}

void removeAlignStripFolder(bool forGood) {
  std::string path;
  int descriptor = -1;
  bool inUse = false;
  {
    MUTEX_LOCK guard(s_FolderLock);
    if (forGood) s_Folder.ended = true;
    if (!s_Folder.made) return;
    path = s_Folder.path;
    descriptor = s_Folder.descriptor;
    // Forgotten first: a write that starts now makes a new folder (or,
    // after the end, none).
    s_Folder.path[0] = 0;
    s_Folder.descriptor = -1;
    s_Folder.made = false;
    // A strip file being written into it is finished first: one file's
    // write, not an alignment (and never more than two seconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s_Folder.writers > 0) {
      if (!WritesDone().WaitUntil(guard, deadline)) break;
    }
    inUse = s_Folder.writers > 0;
  }
  // Once the folder is gone no file can be made in it any more.
  for (int attempt = 0; attempt < 10; ++attempt) {
    for (const char* name : kStripNames) unlinkat(descriptor, name, 0);
    if (rmdir(path.c_str()) == 0 || errno != ENOTEMPTY) break;
  }
  if (!inUse) close(descriptor);
}

void writeAlignStrip(bool mainSide, const uint8_t* strip, TEXT_OUTPUT& log) {
  std::string folder;
  const int directory = TakeFolder(log, folder);
  if (directory < 0) return;
  const char* name = kStripNames[mainSide ? 1 : 0];
  const std::string path = folder + "/" + name;
  int fd = openat(directory, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogPrintf(log, "getImageInfo: cannot write %s: %s", path.c_str(), std::strerror(errno));
    GiveFolder();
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
  GiveFolder();
}
