// An EPS file written by libtiff's tiff2ps (from a TIFF written by libtiff's
// tiffcp) read through the pool. Its lines can only be read in order from
// the first, so the order in which its rows reach the read queue matters.
// Everything runs on the test thread (threads off): the test places the
// steps of the racing threads in the order that failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/tests/pool_test_util.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "imagefiles/eps/eps_image_file.h"

namespace {

std::unique_ptr<IMAGEFILE> OpenEps(const char16_t* name, const double distortion[2]) {
  return std::make_unique<EPSIMAGEFILE>(name, distortion);
}

// plate.eps: tiff2ps -e of an LZW TIFF made by tiffcp (8-bit grey).
std::string MakePlate(codectest::Image* source, const std::string& stem = "plate",
                      unsigned seed = 7) {
  *source = codectest::MakeGrey(300, 120, seed);
  const std::string plain = codectest::WorkPath(stem + ".plain.tif");
  const std::string lzw = codectest::WorkPath(stem + ".tif");
  const std::string eps = codectest::WorkPath(stem + ".eps");
  codectest::WriteTiff(plain, *source, 120);
  std::filesystem::remove(lzw);
  std::filesystem::remove(eps);
  EXPECT_TRUE(codectest::RunCommand("tiffcp -c lzw " + plain + " " + lzw));
  EXPECT_TRUE(codectest::RunCommand("tiff2ps -e " + lzw + " > " + eps));
  return eps;
}

// The block-read thread's and the prefetch threads' loops, in turn, until
// the file is complete or failed.
void RunToTheEnd(ImageFilePool& pool, ImageFileEntry& entry) {
  for (int i = 0; i < 10000; ++i) {
    if (entry.Pyramid(0).Complete() || !entry.ErrorText().empty()) return;
    while (pool.ReadOneJob()) {
    }
    pool.Prefetcher().Step(nullptr);
  }
}

// A prefetch thread queues the rows ahead of its position one row at a
// time; CloseFile on another thread drops the file's queued reads and marks
// it closing, and a request selects it again before it is destroyed. When
// the drop fell between two rows of the queueing, the rows after it were
// read before the dropped ones (which were queued again later), and the
// EPS reader, asked for a line it had not reached, failed the file with
// "Error reading file". Rows behind a dropped row must wait for it.
TEST(PoolEps, RowsQueuedAfterADropAreNotReadBeforeTheDroppedRows) {
  if (!codectest::HaveTool("tiffcp") || !codectest::HaveTool("tiff2ps"))
    GTEST_SKIP() << "libtiff's tools are not installed";
  codectest::Image source;
  const std::string path = MakePlate(&source);
  const std::u16string name = AnsiToWide(path);
  ImageFilePool pool(&OpenEps);
  pool.SetThreadsEnabled(false);
  const double offset[2] = {0.0, 0.0};
  ImageFileEntry* entry = pool.selectImageFile(name.c_str(), offset, nullptr);
  ASSERT_EQ(entry->Reader()->ReadOrderKind(), kReadSeparationInOrder);
  ASSERT_EQ(entry->Reader()->Layout().linesPerBlock, 1);

  // The prefetcher has queued rows 0..4 of its window ...
  for (int row = 0; row < 5; ++row) entry->QueueBlockRow(0, row, &pool.Prefetcher());
  // ... when CloseFile drops them and marks the file closing ...
  pool.CloseFilesNotIn({});
  EXPECT_EQ(pool.QueuedBlocks(), 0);
  // ... and then queues the rest of its window.
  for (int row = 5; row < 10; ++row) entry->QueueBlockRow(0, row, &pool.Prefetcher());
  // A request selects the file again before it is destroyed.
  ASSERT_EQ(pool.selectImageFile(name.c_str(), offset, nullptr), entry);

  RunToTheEnd(pool, *entry);
  EXPECT_EQ(entry->ErrorText(), "");
  ASSERT_TRUE(entry->Pyramid(0).Complete());
  // Level 0 holds the TIFF's pixels (tiff2ps writes them as they are).
  const pooltest::Grid got = pooltest::ReadPlane(entry->Pyramid(0).Level(0));
  ASSERT_EQ(got.width, source.width);
  ASSERT_EQ(got.height, source.height);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      ASSERT_EQ(got.At(x, y), source.Row(y)[x]) << "pixel " << x << "," << y;
    }
  }
  pool.ReleaseEntry(entry);
  pool.ReleaseEntry(entry);
  EXPECT_TRUE(pool.Shutdown());
}

// The reader reads the header when the file is opened and the data when
// the first block is read. A plate renamed over the path in between must
// not give the data of the newer file under the older header: the data
// read are those of the file opened.
TEST(PoolEps, HeaderAndDataAreOfTheFileOpened) {
  if (!codectest::HaveTool("tiffcp") || !codectest::HaveTool("tiff2ps"))
    GTEST_SKIP() << "libtiff's tools are not installed";
  codectest::Image source, newer;
  const std::string path = MakePlate(&source, "opened", 7);
  const std::string next = MakePlate(&newer, "renamed", 91);
  const std::u16string name = AnsiToWide(path);
  ImageFilePool pool(&OpenEps);
  pool.SetThreadsEnabled(false);
  const double offset[2] = {0.0, 0.0};
  EntryRef entry(pool, pool.selectImageFile(name.c_str(), offset, nullptr));
  // Between the header and the data, another plate takes the name.
  std::filesystem::rename(next, path);
  RunToTheEnd(pool, *entry.get());
  EXPECT_EQ(entry->ErrorText(), "");
  ASSERT_TRUE(entry->Pyramid(0).Complete());
  const pooltest::Grid got = pooltest::ReadPlane(entry->Pyramid(0).Level(0));
  ASSERT_EQ(got.width, source.width);
  ASSERT_EQ(got.height, source.height);
  int differing = 0;
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) differing += got.At(x, y) != source.Row(y)[x];
  }
  EXPECT_EQ(differing, 0) << "pixels of another file";
  entry.Reset();
  EXPECT_TRUE(pool.Shutdown());
}

}  // namespace
