// Files that are not regular files, selected through the pool with the real
// opener: each is refused at once with the text that names it and what it
// is, and a request for a FIFO nobody writes to holds up no other request
// (another plate, a plate already open, closing files).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "foundation/tests/bounded_waits.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/files.h"
#include "platform/tests/special_files.h"

namespace {

// "fake:<w>x<h>:<block w>x<lines>:<separations>" names an in-memory plate;
// every other name goes to the real opener. Before opening `watched` it
// tells `entering` (once), so a test knows that request holds the list lock.
struct Opener {
  FakeFileControl* control = nullptr;
  std::string watched;
  std::promise<void>* entering = nullptr;
  std::unique_ptr<IMAGEFILE> operator()(const char16_t* name, const double distortion[2]) const {
    const std::string n = WideToAnsi(std::u16string_view(name));
    int w, h, bw, l, s;
    if (std::sscanf(n.c_str(), "fake:%dx%d:%dx%d:%d", &w, &h, &bw, &l, &s) == 5)
      return std::make_unique<FakeImageFile>(name, distortion, w, h, bw, l, s, control);
    if (n == watched && entering != nullptr) entering->set_value();
    return openImageFile(name, distortion, OpenerSettings{0, 1});
  }
};

class PoolSpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override { files = specialfiles::MakeSpecialFiles(folder.Path()); }
  TEST_FOLDER folder;
  std::vector<specialfiles::SpecialFile> files;
  FakeFileControl control;
  const double origin[2] = {0.0, 0.0};
};

// The error a selection of path throws ("" when it opened).
std::string Refusal(ImageFilePool& pool, const std::string& path, const double* offset) {
  try {
    EntryRef entry(pool, pool.selectImageFile(AnsiToWide(path).c_str(), offset, nullptr));
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST_F(PoolSpecialFiles, EachIsRefusedAtOnceNamingWhatItIs) {
  specialfiles::FifoWatchdog watchdog(specialfiles::FifosOf(files));
  ImageFilePool pool(Opener{&control, "", nullptr});
  for (const auto& file : files) {
    EXPECT_EQ(Refusal(pool, file.path, origin), file.Message());
    EXPECT_EQ(Refusal(pool, file.path, nullptr), file.Message());
  }
  EXPECT_TRUE(pool.Entries().empty());
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_TRUE(pool.Shutdown());
}

TEST_F(PoolSpecialFiles, AFifoHoldsUpNoOtherRequest) {
  const specialfiles::SpecialFile& fifo = files[0];
  ASSERT_TRUE(fifo.fifo);
  specialfiles::FifoWatchdog watchdog(specialfiles::FifosOf(files));
  std::promise<void> entering;
  ImageFilePool pool(Opener{&control, fifo.path, &entering});
  EntryRef open(pool, pool.selectImageFile(u"fake:300x200:64x32:1", origin, nullptr));
  BoundedTask request([&] { return Refusal(pool, fifo.path, origin); });
  // The FIFO's request is inside the opener, under the pool's list lock,
  // before anything else is asked for.
  ASSERT_EQ(entering.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  {
    EntryRef other(pool, pool.selectImageFile(u"fake:500x100:64x32:2", origin, nullptr));
    EntryRef again(pool, pool.selectImageFile(u"fake:300x200:64x32:1", origin, nullptr));
    EXPECT_EQ(again.get(), open.get());
    EXPECT_NE(other.get(), nullptr);
  }
  open.Reset();
  pool.CloseFilesNotIn({});  // what the clients' CloseFile does
  EXPECT_EQ(request.get(), fifo.Message());
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_TRUE(pool.Shutdown());
}

// The window between the look at a plate's path and its open: the test
// hook of OpenFile renames a FIFO over the watched plate there, then holds
// the request in that window until the other requests are done (or a
// bounded time has passed).
struct Window {
  std::mutex lock;
  std::condition_variable changed;
  std::string watched, fifo;
  bool entered = false;
  int othersDone = 0;
};
Window* g_Window = nullptr;

void RenameFifoIn(const char* path) {
  Window& w = *g_Window;
  if (w.watched != path) return;
  std::unique_lock<std::mutex> l(w.lock);
  if (w.entered) return;
  w.entered = true;
  std::rename(w.fifo.c_str(), w.watched.c_str());
  w.changed.notify_all();
  w.changed.wait_for(l, std::chrono::seconds(20), [&] { return w.othersDone >= 3; });
}

// A FIFO renamed over a plate of a format whose library opens the path
// itself (ZRL, QV, and the job format with VrkSup=1), after the look at the
// path: the request fails, saying what the file is, and while it is in that
// window, requests on other plates go on.
TEST_F(PoolSpecialFiles, AFifoRenamedOverAPlateHoldsUpNoOtherRequest) {
  for (const char* plate : {"plate.zrl", "plate.qv", "plate.vrk"}) {
    SCOPED_TRACE(plate);
    Window window;
    window.watched = folder / plate;
    window.fifo = folder / (std::string("fifo_") + plate);
    { std::ofstream(window.watched) << "a plate"; }
    ASSERT_EQ(mkfifo(window.fifo.c_str(), 0600), 0);
    specialfiles::FifoWatchdog watchdog({window.fifo, window.watched});
    g_Window = &window;
    platform::SetOpenFileTestHook(&RenameFifoIn);
    {
      ImageFilePool pool(Opener{&control, "", nullptr});
      auto request =
          std::async(std::launch::async, [&] { return Refusal(pool, window.watched, origin); });
      {
        std::unique_lock<std::mutex> l(window.lock);
        ASSERT_TRUE(
            window.changed.wait_for(l, std::chrono::seconds(20), [&] { return window.entered; }));
      }
      // Requests on other plates, each a new open, while the FIFO's request
      // is in its window.
      auto others = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
          const std::u16string name = AnsiToWide("fake:30" + std::to_string(i) + "x200:64x32:1");
          EntryRef other(pool, pool.selectImageFile(name.c_str(), origin, nullptr));
          std::lock_guard<std::mutex> l(window.lock);
          ++window.othersDone;
          window.changed.notify_all();
        }
      });
      EXPECT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready)
          << "the other requests waited for the FIFO's";
      {
        std::lock_guard<std::mutex> l(window.lock);
        EXPECT_EQ(window.othersDone, 3);
      }
      EXPECT_EQ(request.get(), window.watched + " is a FIFO (named pipe), not a regular file");
      others.get();
      EXPECT_TRUE(pool.Shutdown());
    }
    platform::SetOpenFileTestHook(nullptr);
    g_Window = nullptr;
    EXPECT_FALSE(watchdog.Fired()) << "an open waited on the FIFO";
  }
}

}  // namespace
