// The files the real drivers (jpeg, png, zrl) write: created with the
// permissions a plain new file gets under the process umask, which the
// drivers never change; nothing left in the folder when the process ends
// half-way through an image; a full or read-only folder reported with the
// system's reason.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "service/drivers/driver_writer.h"
#include "service/drivers/tests/driver_test_support.h"

namespace {

struct Kind {
  const char* driver;
  const char* extension;
  bool oneBit;
};
const Kind kKinds[] = {{"jpeg", ".jpg", false}, {"png", ".png", false}, {"zrl", ".zrl", true}};

constexpr int kWidth = 400, kHeight = 200;

RasterLayout ImageLayout(const Kind& kind) {
  RasterLayout layout;
  layout.depth = kind.oneBit ? 0 : 2;
  layout.interleave = kind.oneBit ? 0 : 2;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.bytesPerLine = kind.oneBit ? kWidth / 8 : kWidth * 3;
  layout.linesPerBlock = kHeight;
  layout.samples = kind.oneBit ? 1 : 3;
  return layout;
}

// Noise, so that the compressed files take room.
std::vector<unsigned char> Lines(const Kind& kind, int count) {
  RasterLayout layout = ImageLayout(kind);
  std::vector<unsigned char> data(size_t(layout.bytesPerLine) * count);
  uint32_t seed = 12345;
  for (unsigned char& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return data;
}

// Writes lines of an image named name into folder, then runs beforeClose
// (with the image still open) and closes it.
void WriteImage(DriverRegistry& registry, const Kind& kind, const std::string& folder,
                const char16_t* name, int lines, const std::function<void()>& beforeClose = {}) {
  DriverWriter writer(registry, kind.driver, 0, kind.oneBit ? 0 : 2);
  std::u16string wide(folder.begin(), folder.end());
  writer.Create(wide.c_str(), name, 10.0, 10.0, ImageLayout(kind), {}, 0);
  if (kind.oneBit) writer.StartSeparation(100);
  std::vector<unsigned char> data = Lines(kind, lines);
  writer.Write(data.data(), lines);
  if (beforeClose) beforeClose();
  writer.Close();
}

class DriverFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Kind& kind : kKinds) m_Drivers.AddReal(std::string(kind.driver) + ".so");
    m_Registry = std::make_unique<DriverRegistry>(m_Drivers.Path());
  }
  // Runs body in a child process and returns what it wrote to the pipe.
  template <class F>
  std::string InChild(F body) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      std::string text = body();
      ssize_t written = write(pipeFds[1], text.data(), text.size());
      _exit(written == ssize_t(text.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return text;
  }
  DRIVER_FOLDER m_Drivers;
  DRIVER_FOLDER m_Out;
  std::unique_ptr<DriverRegistry> m_Registry;
};

}  // namespace

TEST_F(DriverFilesTest, FilesFollowTheProcessUmask) {
  const mode_t previous = umask(0);
  for (mode_t mask : {mode_t(022), mode_t(027), mode_t(0)}) {
    umask(mask);
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.driver) + " umask " + std::to_string(mask));
      WriteImage(*m_Registry, kind, m_Out.Path(), u"plate", kHeight);
      struct stat info {};
      ASSERT_EQ(stat((m_Out / (std::string("plate") + kind.extension)).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
      // The process umask is as it was.
      EXPECT_EQ(umask(mask), mask);
    }
  }
  umask(previous);
}

// The umask is process-wide: a driver that set it to 0 for a moment to
// learn it would let another thread's new file be made 0666. The drivers
// therefore never call umask at all.
TEST_F(DriverFilesTest, DriversNeverCallUmask) {
  for (const Kind& kind : kKinds) {
    std::string command =
        "nm -D --undefined-only " + std::string(VELQOR_DRIVER_DIR) + kind.driver + ".so";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) symbols += buffer;
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_NE(symbols.find(" U "), std::string::npos) << kind.driver;  // the list was read
    EXPECT_EQ(symbols.find(" umask"), std::string::npos) << kind.driver << "\n" << symbols;
  }
}

// A process that ends in the middle of an image (no destructor runs) leaves
// nothing in the output folder.
TEST_F(DriverFilesTest, ProcessEndingHalfWayLeavesNoFile) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.driver);
    std::string answer = InChild([&]() -> std::string {
      try {
        WriteImage(*m_Registry, kind, m_Out.Path(), u"half", kHeight / 2, [] {
          // Ends here, with the image open and half written.
          std::fflush(nullptr);
          _exit(0);
        });
      } catch (const std::exception& error) {
        return error.what();
      }
      return "not ended";
    });
    EXPECT_EQ(answer, "");
    EXPECT_EQ(m_Out.Entries(), std::vector<std::string>()) << kind.driver;
  }
}

// In a mount namespace of its own, the output folder becomes a small tmpfs,
// full or read-only; the writer's error carries the system's reason. Skipped
// where the process may not make namespaces.
TEST_F(DriverFilesTest, FullOrReadOnlyFolderGivesTheSystemsReason) {
  struct Case {
    bool readOnly;
    const char* reason;
  } cases[] = {{false, "No space left on device"}, {true, "Read-only file system"}};
  for (const Case& c : cases) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.driver) + (c.readOnly ? " read-only" : " full"));
      std::string answer = InChild([&]() -> std::string {
        int flags = CLONE_NEWNS | (geteuid() != 0 ? CLONE_NEWUSER : 0);
        if (unshare(flags) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          return std::string("skip: private mounts: ") + std::strerror(errno);
        if (mount("tmpfs", m_Out.Path().c_str(), "tmpfs", c.readOnly ? MS_RDONLY : 0, "size=64k") !=
            0)
          return std::string("skip: tmpfs: ") + std::strerror(errno);
        if (!c.readOnly) {
          // Filled to the last block.
          int fd = open((m_Out / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
          std::vector<char> block(4096, 'x');
          while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
          }
          if (fd >= 0) close(fd);
        }
        try {
          WriteImage(*m_Registry, kind, m_Out.Path(), u"plate", kHeight);
        } catch (const std::exception& error) {
          return error.what();
        }
        return "written";
      });
      if (answer.rfind("skip:", 0) == 0) GTEST_SKIP() << answer;
      EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
      EXPECT_EQ(answer.find("Driver error"), 0u) << answer;
    }
  }
}
