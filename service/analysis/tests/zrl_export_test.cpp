// The ZRL export of a four-plate set through the real "zrl" driver: all or
// nothing. A separation whose file cannot be written (the process's file
// size limit stops the one separation drawn as the finest pattern, during
// its lines or when its file is finished) answers the error and leaves none
// of the set's files, nor temporary ones; and the failure of one export never
// takes a file from another export of the same name, whether that one runs
// at the same time or has just finished. Two processes exporting one name
// round after round leave each time the set of one of them, whole. An
// export replaces the older set of its name whole, even when the two have
// different numbers of files, and never takes another name's files.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/pending_name.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "service/analysis/export_lock.h"
#include "service/analysis/export_path.h"
#include "service/analysis/export_set.h"
#include "service/analysis/tests/described_plate.h"
#include "service/analysis/tests/fake_area_source.h"
#include "service/analysis/zrl_export.h"
#include "service/drivers/driver_registry.h"
#include "service/drivers/tests/driver_test_support.h"
#include "service/request/image_request.h"

namespace {

// 4000 x 40 pixels at 10 dots per millimetre. A separation of paper is a
// file of about 600 bytes; one of single-pixel stripes about 160 kB.
constexpr int kWidth = 4000, kHeight = 40;
constexpr const char* kArea = "&x1=0&y1=0&x2=400&y2=4";
const std::vector<std::string> kSetFiles = {"set_1.zrl", "set_2.zrl", "set_3.zrl", "set_4.zrl"};

class NullLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

// The process's file size limit for a scope (SIGXFSZ ignored meanwhile, so
// a write past the limit fails with EFBIG instead of ending the process).
class FILE_SIZE_LIMIT {
 public:
  explicit FILE_SIZE_LIMIT(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_Previous);
    m_Signal = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_Previous;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FILE_SIZE_LIMIT() {
    setrlimit(RLIMIT_FSIZE, &m_Previous);
    signal(SIGXFSZ, m_Signal);
  }
  FILE_SIZE_LIMIT(const FILE_SIZE_LIMIT&) = delete;
  FILE_SIZE_LIMIT& operator=(const FILE_SIZE_LIMIT&) = delete;

 private:
  rlimit m_Previous{};
  sighandler_t m_Signal = SIG_DFL;
};

class ZrlExportTest : public ::testing::Test {
 protected:
  ZrlExportTest() : pool(DescribedPlateOpener(plates)) {
    pool.SetThreadsEnabled(false);
    drivers.AddReal("zrl.so");
    registry = std::make_unique<DriverRegistry>(drivers.Path());
    std::filesystem::create_directory(root / "out");
    plates[root / "plates.description"] = {
        kWidth, kHeight, 10, {u"Cyan", u"Magenta", u"Yellow", u"Black"}};
  }
  ~ZrlExportTest() override {
    ExportNameLock::SetWaitHookForTests(nullptr);
    ExportNameLock::SetWaitLimitForTests(std::chrono::milliseconds(0));
  }

  // Exports the set as out/<name>.zrl with separation `fine` (1..4; 0 for
  // none) drawn as single-pixel stripes; beforeSeparation(n) runs before the
  // reader of separation n (1..4) is made, while the output is open. The
  // error's text, or "" on success.
  std::string Export(const std::string& name, int fine,
                     const std::function<void(int)>& beforeSeparation = {}) {
    int separation = 0;
    AreaReaderFactory factory = [&](const ImageChannel&, const double*, int, const double*,
                                    const double*) -> std::unique_ptr<AreaReader> {
      ++separation;
      if (beforeSeparation) beforeSeparation(separation);
      if (separation == fine)
        return std::make_unique<FakeAreaSource>(kWidth, kHeight, [](int x, int) { return x % 2; });
      return std::make_unique<FakeAreaSource>(kWidth, kHeight, [](int, int) { return 0; });
    };
    return Run("out/" + name + ".zrl", 15, factory);
  }
  // Exports the channels of color (a mask of the four) as save, all paper.
  std::string ExportChannels(const std::string& save, int color) {
    AreaReaderFactory factory = [](const ImageChannel&, const double*, int, const double*,
                                   const double*) -> std::unique_ptr<AreaReader> {
      return std::make_unique<FakeAreaSource>(kWidth, kHeight, [](int, int) { return 0; });
    };
    return Run(save, color, factory);
  }
  std::string Run(const std::string& save, int color, const AreaReaderFactory& factory) {
    ImageRequest request(1);
    request.Parse("file=" + (root / "plates.description") +
                  "&opmask=2&color=" + std::to_string(color) + "&save=" + save + kArea);
    NullLog log;
    try {
      createZrlFile(request, pool, *registry, AnsiToWide(root.Path()), log, factory);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / "out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static off_t Size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
  }

  TEST_FOLDER root;  // the export folder (HighresPath)
  DRIVER_FOLDER drivers;
  std::unique_ptr<DriverRegistry> registry;
  std::map<std::string, PlateDescription> plates;
  ImageFilePool pool;
};

// Where a separation's file fails, and the error that must come back.
struct Failure {
  int separation;
  bool whenFinished;  // the file's last bytes (its row index) pass the limit
  const char* error;
};

const Failure kFailures[] = {
    {3, false, "Driver error during write of image data: ZRL driver: cannot write line "},
    {4, false, "Driver error during write of image data: ZRL driver: cannot write line "},
    {4, true, "Driver error during close of image writer: ZRL driver: cannot finish "},
};

// The file size limit that makes separation `failure.separation` fail: far
// below its file during its lines, or one byte short of the whole file.
rlim_t LimitFor(const Failure& failure, off_t wholeFile) {
  return failure.whenFinished ? rlim_t(wholeFile - 1) : rlim_t(64 * 1024);
}

extern "C" char** environ;

// A process of export_rounds (see there) exporting the channels of color as
// out/set.zrl with stripes of one period, told to through a pipe; its answers come back through
// another. With endAtStep, its first export ends the process at that step. Every wait on it is
// bounded: a process that does not answer within a minute fails the test and is killed.
class EXPORT_PROCESS {
 public:
  EXPORT_PROCESS(const std::string& root, const std::string& drivers, int period, int color = 15,
                 int endAtStep = 0) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipes: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string periodText = std::to_string(period), colorText = std::to_string(color);
    std::string stepText = std::to_string(endAtStep);
    const char* program = EXPORT_ROUNDS_PROGRAM;
    char* arguments[] = {const_cast<char*>(program),
                         const_cast<char*>(root.c_str()),
                         const_cast<char*>(drivers.c_str()),
                         periodText.data(),
                         colorText.data(),
                         endAtStep > 0 ? stepText.data() : nullptr,
                         nullptr};
    int result = posix_spawn(&m_Process, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    m_Input = input[1];
    m_Output = output[0];
    if (result != 0) {
      ADD_FAILURE() << program << ": " << std::strerror(result);
      m_Process = -1;
    }
  }
  ~EXPORT_PROCESS() {
    if (m_Input >= 0) close(m_Input);  // the process ends at the end of its input
    if (m_Process > 0) {
      int status = 0;
      for (int tries = 0; tries < 600 && waitpid(m_Process, &status, WNOHANG) == 0; ++tries)
        usleep(100 * 1000);
      if (waitpid(m_Process, &status, WNOHANG) == 0) {
        ADD_FAILURE() << "an export process did not end";
        kill(m_Process, SIGKILL);
        waitpid(m_Process, &status, 0);
      }
    }
    if (m_Output >= 0) close(m_Output);
  }
  EXPORT_PROCESS(const EXPORT_PROCESS&) = delete;
  EXPORT_PROCESS& operator=(const EXPORT_PROCESS&) = delete;

  void Go() { EXPECT_EQ(write(m_Input, "go\n", 3), 3); }
  // Whether Reply has a line (or an end) to give without waiting.
  bool HasReply() {
    if (m_Read.find('\n') != std::string::npos || m_Ended) return true;
    pollfd ready{m_Output, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return false;
    char buffer[512];
    ssize_t count = read(m_Output, buffer, sizeof buffer);
    if (count <= 0)
      m_Ended = true;
    else
      m_Read.append(buffer, size_t(count));
    return m_Ended || m_Read.find('\n') != std::string::npos;
  }
  // The next line the process answers, or what went wrong.
  std::string Reply() {
    while (true) {
      size_t end = m_Read.find('\n');
      if (end != std::string::npos) {
        std::string line = m_Read.substr(0, end);
        m_Read.erase(0, end + 1);
        return line;
      }
      pollfd ready{m_Output, POLLIN, 0};
      if (poll(&ready, 1, 60 * 1000) != 1) return "no answer within 60 s";
      char buffer[512];
      ssize_t count = read(m_Output, buffer, sizeof buffer);
      if (count <= 0) return "the process ended";
      m_Read.append(buffer, size_t(count));
    }
  }

 private:
  pid_t m_Process = -1;
  int m_Input = -1, m_Output = -1;
  std::string m_Read;
  bool m_Ended = false;
};

// Every file of an export is written under a name 7 bytes longer and then
// renamed: names up to 248 bytes are written, in one channel and four, and
// a longer one is refused before anything is made, with the system's words
// and the file it would have written.
TEST_F(ZrlExportTest, NamesUpTo7BytesShortOfTheLimitAreWritten) {
  struct Case {
    size_t stem;
    int color;
    const char* last;  // the set's last file after the stem; null: refused
  } cases[] = {
      {230, 1, ".zrl"},   {240, 1, ".zrl"},    {244, 1, ".zrl"},    {245, 1, nullptr},
      {251, 1, nullptr},  {230, 15, "_4.zrl"}, {240, 15, "_4.zrl"}, {242, 15, "_4.zrl"},
      {243, 15, nullptr}, {251, 15, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stem) + " bytes, color " + std::to_string(c.color));
    const std::string stem(c.stem, 'n');
    const std::string error = ExportChannels("out/" + stem, c.color);
    if (c.last != nullptr) {
      EXPECT_EQ(error, "");
      EXPECT_GT(Size(root / ("out/" + stem + c.last)), 0);
    } else {
      const std::string last = c.color == 1 ? ".zrl" : "_1.zrl";
      EXPECT_EQ(error, "Cannot write " + (root / "out/") + stem + last + ": File name too long");
    }
    std::filesystem::remove_all(root / "out");
    std::filesystem::create_directory(root / "out");
  }
}

}  // namespace

TEST_F(ZrlExportTest, AFailedSeparationAnswersTheErrorAndLeavesNoFile) {
  // The program log, read at the end: its lines name the export's folder by
  // its path, never by the descriptor the export writes through.
  const std::string logName = root / "export.log";
  g_Log.SetFileName(logName.c_str());
  g_Log.Start();
  // The size of a whole striped separation's file, written without a limit.
  ASSERT_EQ(Export("whole", 1), "");
  const off_t whole = Size(root / "out/whole_1.zrl");
  ASSERT_GT(whole, 100000);
  for (const std::string& name : Written()) std::filesystem::remove(root / ("out/" + name));

  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.error);
    std::string error;
    {
      FILE_SIZE_LIMIT limit(LimitFor(failure, whole));
      error = Export("set", failure.separation);
    }
    EXPECT_EQ(error.rfind(failure.error, 0), 0u) << error;
    const std::string file = "set_" + std::to_string(failure.separation) + ".zrl: File too large";
    EXPECT_NE(error.find(file), std::string::npos) << error;
    // Neither the set's files nor temporary ones.
    EXPECT_EQ(Written(), std::vector<std::string>{});
  }
  // The same set without a limit: every file.
  EXPECT_EQ(Export("set", 3), "");
  EXPECT_EQ(Written(), kSetFiles);
  g_Log.Close();
  std::ifstream in(logName);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("ZRL driver: cannot write line 17 of " + (root / "out/set_3.zrl")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
}

// Another export of the same name, started while this one has its output
// open ("at once"), or finished just before this one began, with file times
// that a coarse clock cannot tell from this one's start ("just before"):
// this one's failure answers its error and the other keeps its whole set.
TEST_F(ZrlExportTest, AFailedExportLeavesTheSetOfAnotherExportOfThatName) {
  ASSERT_EQ(Export("whole", 1), "");
  const off_t whole = Size(root / "out/whole_1.zrl");

  for (bool atOnce : {true, false}) {
    for (const Failure& failure : kFailures) {
      SCOPED_TRACE(std::string(atOnce ? "at once: " : "just before: ") + failure.error);
      for (const std::string& name : Written()) std::filesystem::remove(root / ("out/" + name));
      std::mutex lock;
      std::condition_variable changed;
      bool otherWaits = false, otherDone = false;
      std::string otherError = "not run";
      std::thread other;
      ExportNameLock::SetWaitHookForTests([&](const std::u16string&) {
        std::lock_guard<std::mutex> hold(lock);
        otherWaits = true;
        changed.notify_all();
      });
      auto runOther = [&] {
        std::string result = Export("set", 0);
        std::lock_guard<std::mutex> hold(lock);
        otherError = result;
        otherDone = true;
        changed.notify_all();
      };
      if (!atOnce) {
        runOther();
        ASSERT_EQ(otherError, "");
        // Written in the same tick of the clock as far as the times tell.
        timespec later[2];
        clock_gettime(CLOCK_REALTIME, &later[0]);
        later[0].tv_sec += 60;
        later[1] = later[0];
        for (const std::string& name : kSetFiles)
          ASSERT_EQ(utimensat(AT_FDCWD, (root / ("out/" + name)).c_str(), later, 0), 0);
      }
      std::string error;
      {
        FILE_SIZE_LIMIT limit(LimitFor(failure, whole));
        error = Export("set", failure.separation, [&](int separation) {
          if (!atOnce || separation != failure.separation) return;
          // The other export starts now and either finishes or waits for
          // this one; this one then fails.
          other = std::thread(runOther);
          std::unique_lock<std::mutex> hold(lock);
          changed.wait(hold, [&] { return otherWaits || otherDone; });
        });
      }
      if (other.joinable()) other.join();
      EXPECT_EQ(error.rfind(failure.error, 0), 0u) << error;
      EXPECT_EQ(otherError, "");
      EXPECT_EQ(Written(), kSetFiles);
      for (const std::string& name : kSetFiles)
        EXPECT_LT(Size(root / ("out/" + name)), 1000) << name << " is not the other export's";
      ExportNameLock::SetWaitHookForTests(nullptr);
    }
  }
}

// Two processes export out/set.zrl at the same moment, round after round,
// each with stripes of its own period (so each one's files have a size of
// their own). Both must answer success every time, and the set left after
// each round must be wholly one of them.
TEST_F(ZrlExportTest, ExportsOfOneNameFromTwoProcessesLeaveOneExportsSet) {
  constexpr int kRounds = 100;
  EXPORT_PROCESS first(root.Path(), drivers.Path(), 2), second(root.Path(), drivers.Path(), 3);
  // Each alone: the size of its files.
  std::map<off_t, char> owner;
  for (auto [process, name] : {std::pair{&first, 'a'}, std::pair{&second, 'b'}}) {
    process->Go();
    ASSERT_EQ(process->Reply(), "ok");
    ASSERT_EQ(Written(), kSetFiles);
    for (const std::string& file : kSetFiles) owner[Size(root / ("out/" + file))] = name;
  }
  ASSERT_EQ(owner.size(), 2u) << "the two processes' files cannot be told apart";

  int mixed = 0;
  for (int round = 0; round < kRounds; ++round) {
    first.Go();
    second.Go();
    ASSERT_EQ(first.Reply(), "ok") << "round " << round;
    ASSERT_EQ(second.Reply(), "ok") << "round " << round;
    ASSERT_EQ(Written(), kSetFiles) << "round " << round;
    std::string owners;
    for (const std::string& file : kSetFiles) {
      auto found = owner.find(Size(root / ("out/" + file)));
      owners += found == owner.end() ? '?' : found->second;
    }
    if (owners != "aaaa" && owners != "bbbb") {
      if (++mixed <= 5) ADD_FAILURE() << "round " << round << " left the set " << owners;
    }
  }
  std::printf("%d of %d rounds left a mixed set\n", mixed, kRounds);
  EXPECT_EQ(mixed, 0);
}

// Another process holds the set's lock file and does not let go: the export
// ends with an error when its wait reaches the limit, and leaves nothing of
// itself; once the other lets go, the export goes on and leaves no lock file.
TEST_F(ZrlExportTest, AnExportHeldUpByAnotherProcessEndsWithAnError) {
  // Another process's lock: an open file description of the test's own.
  int other = open((root / "out/set.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  ExportNameLock::SetWaitLimitForTests(std::chrono::milliseconds(1000));
  const std::string error = Export("set", 0);
  EXPECT_EQ(error.rfind("Another export of ", 0), 0u) << error;
  const std::string ending = "/out/set did not finish within 1 s";
  EXPECT_TRUE(error.size() > ending.size() &&
              error.compare(error.size() - ending.size(), ending.size(), ending) == 0)
      << error;
  EXPECT_EQ(Written(), std::vector<std::string>{"set.lock"});
  close(other);
  EXPECT_EQ(Export("set", 0), "");
  EXPECT_EQ(Written(), kSetFiles);
}

// Exports one after another into out/: each export's "save" name and
// channels (a mask of the four plates), and what the folder holds after the
// last. An export leaves no file of an older export of its name beside its
// own, and takes no file of another name nor anything that no export
// writes (no ZRL file, or a number past the driver's 64 files); a name
// ending in _ and a number that a set's file could have (1 to 64, without
// leading zeros) is refused and changes nothing.
TEST_F(ZrlExportTest, AnExportReplacesTheOlderSetOfItsNameWhole) {
  constexpr const char* kRefused = "The export's name must not end in _ and a number: ";
  struct Step {
    const char* save;
    int color;
    bool refused;
  };
  struct Sequence {
    const char* what;
    std::vector<std::string> before;  // files made first (5 bytes of text), no export's
    std::vector<Step> exports;
    std::vector<std::string> left;
  } sequences[] = {
      {"4 then 2", {}, {{"set", 15, false}, {"set", 3, false}}, {"set_1.zrl", "set_2.zrl"}},
      {"4 then 1", {}, {{"set", 15, false}, {"set.zrl", 8, false}}, {"set.zrl"}},
      {"1 then 3",
       {},
       {{"set", 1, false}, {"set.ZRL", 7, false}},
       {"set_1.zrl", "set_2.zrl", "set_3.zrl"}},
      {"3 then 3 then 2",
       {},
       {{"set", 7, false}, {"set", 14, false}, {"set", 5, false}},
       {"set_1.zrl", "set_2.zrl"}},
      {"names that would meet: a_1 and a_1_2",
       {},
       {{"a", 3, false}, {"a_1_2", 1, true}, {"a_1", 3, true}, {"a_1.zrl", 1, true}},
       {"a_1.zrl", "a_2.zrl"}},
      {"other names stay",
       {},
       {{"a", 3, false},
        {"ab", 1, false},
        {"a_x", 3, false},
        {"a.zrl.zrl", 1, false},
        {"a", 1, false}},
       {"a.zrl", "a.zrl.zrl", "a_x_1.zrl", "a_x_2.zrl", "ab.zrl"}},
      {"a number no set's file has is no set's number",
       {},
       {{"v_0", 3, false}, {"v_07", 1, false}, {"v", 1, false}, {"v_10", 1, true}},
       {"v.zrl", "v_07.zrl", "v_0_1.zrl", "v_0_2.zrl"}},
      {"numbers past the driver's 64 files are names of their own",
       {},
       {{"job_2024", 1, false},
        {"job_65", 3, false},
        {"job_64", 1, true},
        {"job", 3, false},
        {"job", 1, false}},
       {"job.zrl", "job_2024.zrl", "job_65_1.zrl", "job_65_2.zrl"}},
      {"files no export writes stay",
       {"set_01.zrl", "set_0.zrl", "set_2.ZRL", "set_2.zrl.txt", "set_1_2.zrl", "set_2024.zrl",
        "set_65.zrl", "set_5.zrl", "set.zrl"},
       {{"set", 15, false}, {"set", 3, false}},
       {"set.zrl", "set_0.zrl", "set_01.zrl", "set_1.zrl", "set_1_2.zrl", "set_2.ZRL", "set_2.zrl",
        "set_2.zrl.txt", "set_2024.zrl", "set_5.zrl", "set_65.zrl"}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    for (const std::string& name : Written()) std::filesystem::remove_all(root / ("out/" + name));
    for (const std::string& name : sequence.before) {
      WriteWhole(root / ("out/" + name), "hello");
      ASSERT_EQ(Size(root / ("out/" + name)), 5) << name;
    }
    for (const Step& step : sequence.exports) {
      const std::string error = ExportChannels(std::string("out/") + step.save, step.color);
      if (step.refused)
        EXPECT_EQ(error, kRefused + std::string(step.save)) << step.save;
      else
        EXPECT_EQ(error, "") << step.save;
    }
    EXPECT_EQ(Written(), sequence.left);
  }
}

// A folder of a set file's name is nobody's export: the export of that name
// leaves it and answers success.
TEST_F(ZrlExportTest, AFolderOfASetFilesNameStays) {
  ASSERT_EQ(ExportChannels("out/set", 15), "");
  ASSERT_TRUE(std::filesystem::remove(root / "out/set_4.zrl"));
  ASSERT_TRUE(std::filesystem::create_directory(root / "out/set_4.zrl"));
  EXPECT_EQ(ExportChannels("out/set", 3), "");
  EXPECT_EQ(Written(), (std::vector<std::string>{"set_1.zrl", "set_2.zrl", "set_4.zrl"}));
}

// What lies at a name an export writes, and how "save" spells the name. A
// file of the set (a regular ZRL file) is replaced; anything else there (a
// link, to a ZRL file or to nothing, a folder, a text file) refuses the
// export with one text, whichever way "save" is spelled, and stays as it
// was; nothing else is written. What lies at a name the export does not
// write stays and is no refusal.
TEST_F(ZrlExportTest, WhatLiesAtANameTheExportWritesIsOneRule) {
  enum Kind { kZrl, kText, kLink, kDangling, kFolder };
  struct Case {
    const char* at;  // in out/
    Kind kind;
    const char* save;
    int color;
    bool refused;
  } cases[] = {
      {"set.zrl", kZrl, "set", 1, false},     {"set.zrl", kZrl, "set.zrl", 1, false},
      {"set_3.zrl", kZrl, "set", 15, false},  {"set.zrl", kLink, "set.zrl", 1, true},
      {"set.zrl", kLink, "set", 1, true},     {"set.zrl", kLink, "set.ZRL", 1, true},
      {"set.zrl", kDangling, "set", 1, true}, {"set.zrl", kFolder, "set.zrl", 1, true},
      {"set.zrl", kFolder, "set", 1, true},   {"set.zrl", kText, "set", 1, true},
      {"set_1.zrl", kLink, "set", 15, true},  {"set_2.zrl", kFolder, "set", 15, true},
      {"set_3.zrl", kText, "set", 15, true},  {"set_3.zrl", kText, "set", 3, false},
      {"set.zrl", kLink, "set", 3, false},    {"set_2.zrl", kFolder, "set.zrl", 1, false},
  };
  const char* kKinds[] = {"a ZRL file", "a text file", "a link to a ZRL file", "a dangling link",
                          "a folder"};
  // The ZRL file the links lead to, outside the export's folder.
  ASSERT_EQ(ExportChannels("elsewhere", 1), "");
  const std::string target = root / "elsewhere.zrl";
  const off_t targetSize = Size(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kKinds[c.kind]) + " at " + c.at + ", save=" + c.save +
                 ", color=" + std::to_string(c.color));
    for (const std::string& name : Written()) std::filesystem::remove_all(root / ("out/" + name));
    const std::string at = root / (std::string("out/") + c.at);
    switch (c.kind) {
      case kZrl:
        std::filesystem::copy_file(target, at);
        break;
      case kText:
        WriteWhole(at, "hello");
        break;
      case kLink:
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
        break;
      case kDangling:
        ASSERT_EQ(symlink((root / "nothing.zrl").c_str(), at.c_str()), 0);
        break;
      case kFolder:
        ASSERT_TRUE(std::filesystem::create_directory(at));
        break;
    }
    struct stat before {};
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    const std::string error = ExportChannels(std::string("out/") + c.save, c.color);
    // The names the export writes.
    std::vector<std::string> names;
    const int count = __builtin_popcount(unsigned(c.color));
    for (int k = 1; k <= count; ++k)
      names.push_back(count == 1 ? "set.zrl" : "set_" + std::to_string(k) + ".zrl");
    const bool writes = std::find(names.begin(), names.end(), c.at) != names.end();
    ASSERT_EQ(writes, c.kind == kZrl || c.refused) << "the case does not test the rule";
    struct stat after {};
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    if (c.refused) {
      EXPECT_EQ(error, "The export would replace " + at + ", which is not a ZRL file");
      EXPECT_EQ(Written(), std::vector<std::string>{c.at});
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      if (c.kind == kText) {
        EXPECT_EQ(ReadWhole(at), "hello");
      }
    } else {
      EXPECT_EQ(error, "");
      if (!writes) names.push_back(c.at);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(Written(), names);
      EXPECT_EQ(after.st_ino == before.st_ino, !writes);
    }
    EXPECT_EQ(Size(target), targetSize);
  }
}

// Two processes export out/set.zrl at the same moment, round after round,
// one with two separations and the other with three, each with stripes of
// its own period. While they run the test looks at the folder again and
// again, in turn under the set's lock (ExportNameLock, as an export takes
// it) and without it, and once more after every round. Every look under
// the lock and every look after a round must find the whole set of one of
// them: set_1.zrl and set_2.zrl of the first, or set_1.zrl to set_3.zrl of
// the second. Looks without the lock are only counted: they may see the
// files being put in place.
TEST_F(ZrlExportTest, ExportsOfTwoAndThreeFilesUnderOneNameLeaveOneExportsSet) {
  constexpr int kRounds = 100;
  EXPORT_PROCESS first(root.Path(), drivers.Path(), 2, 3),
      second(root.Path(), drivers.Path(), 3, 7);
  const std::vector<std::string> kFirst = {"set_1.zrl", "set_2.zrl"};
  const std::vector<std::string> kSecond = {"set_1.zrl", "set_2.zrl", "set_3.zrl"};
  std::map<off_t, char> owner;
  for (auto [process, name, files] :
       {std::tuple{&first, 'a', &kFirst}, std::tuple{&second, 'b', &kSecond}}) {
    for (const std::string& file : Written()) std::filesystem::remove(root / ("out/" + file));
    process->Go();
    ASSERT_EQ(process->Reply(), "ok");
    ASSERT_EQ(Written(), *files);
    for (const std::string& file : *files) owner[Size(root / ("out/" + file))] = name;
  }
  ASSERT_EQ(owner.size(), 2u) << "the two processes' files cannot be told apart";
  // Whether the folder holds the whole set of one of them and nothing else.
  auto whole = [&] {
    std::vector<std::string> files;
    std::string owners;
    for (const std::string& file : Written()) {
      if (file.size() < 4 || file.compare(file.size() - 4, 4, ".zrl") != 0) continue;
      files.push_back(file);
      auto found = owner.find(Size(root / ("out/" + file)));
      owners += found == owner.end() ? '?' : found->second;
    }
    return (files == kFirst && owners == "aa") || (files == kSecond && owners == "bbb");
  };
  const ExportTarget target = resolveExportPath(AnsiToWide(root.Path()), u"out/set.zrl");
  const std::u16string key = ExportSet(target).LockKey();

  int locked = 0, lockedMixed = 0, unlocked = 0, unlockedMixed = 0, afterMixed = 0;
  for (int round = 0; round < kRounds; ++round) {
    first.Go();
    second.Go();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(first.HasReply() && second.HasReply())) {
      if (std::chrono::steady_clock::now() > deadline) break;  // Reply reports it
      {
        ExportNameLock lock(key);
        ++locked;
        if (!whole()) ++lockedMixed;
      }
      ++unlocked;
      if (!whole()) ++unlockedMixed;
    }
    ASSERT_EQ(first.Reply(), "ok") << "round " << round;
    ASSERT_EQ(second.Reply(), "ok") << "round " << round;
    if (!whole() && ++afterMixed <= 5) ADD_FAILURE() << "round " << round << " left a mixed set";
  }
  std::printf(
      "mixed sets seen: %d of %d looks under the lock, %d of %d looks without it, %d of %d "
      "looks after a round\n",
      lockedMixed, locked, unlockedMixed, unlocked, afterMixed, kRounds);
  EXPECT_EQ(lockedMixed, 0);
  EXPECT_EQ(afterMixed, 0);
}

// An export of two plates as out/set replaces a set of four and stops while
// it takes away the older set_3.zrl and set_4.zrl: the removal fails
// (EACCES), or the process ends there (a child process that _exits at that
// moment). Either way a reader holding the set's lock must then find the
// mark of an unfinished set in the lock file (the names being put in place),
// never the new files beside older ones as if one set. An export that fails
// before it puts anything in place keeps that mark; the next export that
// finishes clears it and leaves its set alone.
TEST_F(ZrlExportTest, AnExportStoppedWhileReplacingASetLeavesTheMark) {
  const ExportTarget target = resolveExportPath(AnsiToWide(root.Path()), u"out/set.zrl");
  const std::u16string key = ExportSet(target).LockKey();
  // What a reader holding the lock finds in the lock file.
  auto mark = [&] {
    ExportNameLock lock(key);
    return ReadWhole(root / "out/set.lock");
  };
  const std::string kMark = "set_1.zrl\nset_2.zrl\n";
  ASSERT_EQ(Export("whole", 1), "");
  const off_t whole = Size(root / "out/whole_1.zrl");
  std::filesystem::remove(root / "out/whole_1.zrl");
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "failed");
    for (const std::string& name : Written()) std::filesystem::remove(root / ("out/" + name));
    ASSERT_EQ(ExportChannels("out/set", 15), "");
    if (killed) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ExportSet::SetRemoveHookForTests([](const std::string&) -> int { _exit(0); });
        ExportChannels("out/set", 3);
        _exit(1);  // never came to the removal
      }
      int status = -1;
      for (int tries = 0; tries < 600 && waitpid(child, &status, WNOHANG) == 0; ++tries)
        usleep(100 * 1000);
      if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the exporting child did not end";
      }
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ExportSet::SetRemoveHookForTests([](const std::string&) { return EACCES; });
      const std::string error = ExportChannels("out/set", 3);
      ExportSet::SetRemoveHookForTests(nullptr);
      EXPECT_EQ(error.rfind("Cannot remove " + root.Path() + "out/set_", 0), 0u) << error;
      const std::string reason = " of the earlier export: Permission denied";
      EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    EXPECT_EQ(mark(), kMark);
    // Stopped before anything was put in place: the mark stays as it was.
    {
      FILE_SIZE_LIMIT limit(LimitFor(kFailures[0], whole));
      EXPECT_NE(Export("set", kFailures[0].separation), "");
    }
    EXPECT_EQ(mark(), kMark);
    // Finished: its set alone, and no lock file.
    EXPECT_EQ(ExportChannels("out/set", 7), "");
    EXPECT_EQ(Written(), (std::vector<std::string>{"set_1.zrl", "set_2.zrl", "set_3.zrl"}));
  }
}

// An export of three plates as out/set, over an older set of four, is
// killed at each of its steps in turn (SIGKILL right before the n-th call
// that links, renames or removes a file or writes the lock file, whether
// the export or its driver makes it; export_steps.h), until it finishes.
// Whatever each kill left (sealed files under their temporary names, the
// mark, files of both sets), the next export, of two plates, must leave
// exactly its own set: its two files, nothing of the killed export or the
// older one, no lock file.
TEST_F(ZrlExportTest, AfterAKillAtEachStepTheNextExportLeavesExactlyItsSet) {
  const std::vector<std::string> kNext = {"set_1.zrl", "set_2.zrl"};
  int kills = 0;
  bool finished = false;
  for (int step = 1; step <= 40 && !finished; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    for (const std::string& name : Written()) std::filesystem::remove(root / ("out/" + name));
    ASSERT_EQ(ExportChannels("out/set", 15), "");
    {
      EXPORT_PROCESS killed(root.Path(), drivers.Path(), 2, 7, step);
      killed.Go();
      const std::string reply = killed.Reply();
      finished = reply == "ok";
      ASSERT_TRUE(finished || reply == "the process ended") << reply;
    }
    std::string left;
    for (const std::string& name : Written()) left += " " + name;
    std::printf("step %d: %s,%s\n", step, finished ? "finished" : "killed", left.c_str());
    if (finished) break;
    ++kills;
    // The next export: paper, files of a few hundred bytes; the killed
    // export's stripes are larger.
    EXPECT_EQ(ExportChannels("out/set", 3), "");
    EXPECT_EQ(Written(), kNext);
    for (const std::string& name : kNext) {
      EXPECT_LT(Size(root / ("out/" + name)), 1000) << name << " is not the next export's";
    }
  }
  EXPECT_TRUE(finished) << "the export did not finish within 40 steps";
  EXPECT_GE(kills, 8) << "fewer steps than an export of three files over four takes";
}

// Files beside a set that look like the sealed files a stopped export
// leaves ("<name>.XXXXXX"): only a regular ZRL file of a set's name whose
// six characters its own inode gives is one, and the next export of the set
// removes it. A user's copy or backup, a link, a file that is not a ZRL
// file, and such a file of another name stay.
TEST_F(ZrlExportTest, OnlySealedFilesOfTheSetsNamesAreTakenAway) {
  enum Made { kZrl, kText, kLink };
  struct Case {
    const char* what;
    const char* name;  // the final name; the six characters follow
    Made made;
    bool ownInode;  // the six characters of the file's own inode, else of another
    bool removed;
  } cases[] = {
      {"sealed", "set_1.zrl", kZrl, true, true},
      {"sealed, of a name the next export does not write", "set_4.zrl", kZrl, true, true},
      {"sealed, one file", "set.zrl", kZrl, true, true},
      {"a copy under a sealed file's name", "set_1.zrl", kZrl, false, false},
      {"not a ZRL file", "set_2.zrl", kText, true, false},
      {"a link", "set_2.zrl", kLink, true, false},
      {"of another set", "other_1.zrl", kZrl, true, false},
      {"of a name no export writes", "set_65.zrl", kZrl, true, false},
  };
  ASSERT_EQ(ExportChannels("zrl", 1), "");
  const std::string zrl = root / "zrl.zrl";
  ASSERT_EQ(ExportChannels("out/set", 15), "");
  std::vector<std::string> expected = {"set_1.zrl", "set_2.zrl"};
  // A user's copy of a set's file under a name of six characters.
  std::filesystem::copy_file(zrl, root / "out/set_1.zrl.backup");
  expected.push_back("set_1.zrl.backup");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string made = root / "out/made";
    if (c.made == kZrl) std::filesystem::copy_file(zrl, made);
    if (c.made == kText) WriteWhole(made, "hello");
    if (c.made == kLink) {
      ASSERT_EQ(symlink(zrl.c_str(), made.c_str()), 0);
    }
    struct stat info {};
    ASSERT_EQ(lstat(made.c_str(), &info), 0);
    const std::string name = std::string(c.name) + "." +
                             driverfiles::PendingSuffix(info.st_ino + (c.ownInode ? 0 : 1), 0);
    ASSERT_EQ(rename(made.c_str(), (root / ("out/" + name)).c_str()), 0);
    if (!c.removed) expected.push_back(name);
  }
  EXPECT_EQ(ExportChannels("out/set", 3), "");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Written(), expected);
}

// While an export of two plates as out/set writes, its folder is moved away
// and a link to another folder holding a set of that name is put in its
// place. The export stays in the folder it resolved: its files and its
// removals land there, and the other folder's set stays as it was.
TEST_F(ZrlExportTest, AnExportStaysInTheFolderItResolved) {
  ASSERT_TRUE(std::filesystem::create_directory(root / "other"));
  ASSERT_EQ(ExportChannels("other/set", 15), "");
  ASSERT_EQ(ExportChannels("out/set", 15), "");
  std::map<std::string, ino_t> others;
  for (const std::string& name : kSetFiles) {
    struct stat info {};
    ASSERT_EQ(stat((root / ("other/" + name)).c_str(), &info), 0);
    others[name] = info.st_ino;
  }
  int separation = 0;
  AreaReaderFactory factory = [&](const ImageChannel&, const double*, int, const double*,
                                  const double*) -> std::unique_ptr<AreaReader> {
    if (++separation == 1) {
      EXPECT_EQ(rename((root / "out").c_str(), (root / "moved").c_str()), 0);
      EXPECT_EQ(symlink((root / "other").c_str(), (root / "out").c_str()), 0);
    }
    return std::make_unique<FakeAreaSource>(kWidth, kHeight, [](int, int) { return 0; });
  };
  EXPECT_EQ(Run("out/set", 3, factory), "");
  std::vector<std::string> moved;
  for (const auto& entry : std::filesystem::directory_iterator(root / "moved"))
    moved.push_back(entry.path().filename().string());
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"set_1.zrl", "set_2.zrl"}));
  for (const std::string& name : kSetFiles) {
    struct stat info {};
    EXPECT_EQ(stat((root / ("other/" + name)).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_ino, others[name]) << name;
  }
}
