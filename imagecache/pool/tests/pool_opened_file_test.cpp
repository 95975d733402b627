// The file an entry holds is the one it opened: a plate renamed over the
// path between the pool's look at the path and the open (the opener is the
// seam) is opened under its own identity, read from the descriptor, never
// under the identity of the file the path named before. TIFF plates made by
// ImageMagick, ZRL plates written through the ZRL library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/request_versions.h"
#include "imagefiles/opener/image_file_opener.h"
#include "outside/zrl/zrl.h"

namespace {

bool MakeTiff(const std::string& path, int width, int height) {
  const std::string command = "convert -size " + std::to_string(width) + "x" +
                              std::to_string(height) + " xc:black -monochrome -compress Group4 " +
                              path + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool MakeZrl(const std::string& path, int width, int height) {
  ZvHeader header{};
  header.width = width;
  header.height = height;
  header.xres = header.yres = 100.0;
  header.bitsPerPixel = 8;
  header.samples = 1;
  ZwWriter* writer = zwcreate(path.c_str(), &header);
  if (writer == nullptr) return false;
  std::vector<uint8_t> line(size_t(width), 200);
  for (int y = 0; y < height; ++y) {
    if (zwline(writer, line.data()) != 0) {
      zwabort(writer);
      return false;
    }
  }
  return zwclose(writer) == 0;
}

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

TEST(PoolOpenedFile, APlateRenamedInBeforeTheOpenIsHeldUnderItsOwnIdentity) {
  if (std::system("convert -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    const char* name;
    bool (*make)(const std::string&, int, int);
  };
  const Case cases[] = {{"plate.tif", &MakeTiff}, {"plate.zrl", &MakeZrl}};
  TEST_FOLDER folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    const std::string next = folder / (std::string("next_") + c.name);
    ASSERT_TRUE(c.make(path, 400, 300));
    ASSERT_TRUE(c.make(next, 200, 150));
    const uint64_t older = InodeOf(path);
    const uint64_t newer = InodeOf(next);
    bool renamed = false;
    // The seam: the pool has looked at the path and opens it now.
    ImageFilePool pool([&](const char16_t* name, const double distortion[2]) {
      if (!renamed) {
        renamed = true;
        std::rename(next.c_str(), path.c_str());
      }
      return openImageFile(name, distortion, OpenerSettings{});
    });
    pool.SetThreadsEnabled(false);
    const double origin[2] = {0.0, 0.0};
    {
      RequestVersions request;
      EntryRef entry(pool, pool.selectImageFile(AnsiToWide(path).c_str(), nullptr, nullptr));
      ASSERT_TRUE(renamed);
      EXPECT_EQ(entry->Reader()->Layout().width, 200);
      EXPECT_EQ(entry->Identity().inode, newer);
      EXPECT_NE(entry->Identity().inode, older);
      // The request places the file it measured: that very entry.
      EntryRef placed(pool, pool.selectImageFile(AnsiToWide(path).c_str(), origin, nullptr));
      EXPECT_EQ(placed.get(), entry.get());
      EXPECT_NO_THROW(request.CheckUnchanged());
    }
    // The next request finds it again: it is the file the path names.
    EntryRef again(pool, pool.selectImageFile(AnsiToWide(path).c_str(), origin, nullptr));
    EXPECT_EQ(again->Reader()->Layout().width, 200);
    EXPECT_FALSE(again->stale.load());
    again.Reset();
    EXPECT_TRUE(pool.Shutdown());
  }
}

}  // namespace
