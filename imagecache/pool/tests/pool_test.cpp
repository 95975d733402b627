// The image-file pool without threads: selection, joined counts, prefetch
// ranges, every block-state transition of the read queue, dropped and
// failed reads, and closing with user counts. Reads run on the test thread
// (ReadStep); the files are in-memory fakes.
#include "imagecache/pool/image_file_pool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/request_versions.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagecache/pool/tests/pool_test_util.h"
#include "platform/name_looks.h"

namespace {

// Files named "fake:WxH:BWxL:S" (width, height, block width, lines per
// block, separations); anything else is not an image.
struct FakeOpener {
  FakeFileControl* control = nullptr;
  std::unique_ptr<IMAGEFILE> operator()(const char16_t* name, const double distortion[2]) const {
    std::string n = WideToAnsi(std::u16string_view(name));
    for (char& ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    int w, h, bw, l, s;
    if (std::sscanf(n.c_str(), "fake:%dx%d:%dx%d:%d", &w, &h, &bw, &l, &s) != 5) {
      throw UNKNOWNFORMAT();
    }
    return std::make_unique<FakeImageFile>(name, distortion, w, h, bw, l, s, control);
  }
};

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : pool(FakeOpener{&control}, clock) { pool.SetThreadsEnabled(false); }
  ImageFileEntry* Select(const char16_t* name, const double* offset = nullptr,
                         const double* distortion = nullptr) {
    return pool.selectImageFile(name, offset, distortion);
  }
  FakeFileControl control;
  platform::FakeTickClock clock;
  ImageFilePool pool;
  const double origin[2] = {0.0, 0.0};
};

TEST_F(PoolTest, RawBuffersOfUnpackedBlocksAreHandedToTheNextReads) {
  BYTE_BUFFER first(200000), small(1000), huge(int(ImageFilePool::kSpareRawBytes) + 1);
  unsigned char* const kept = first.Data();
  pool.GiveRawBuffer(first);
  pool.GiveRawBuffer(small);  // small: freed, not kept
  pool.GiveRawBuffer(huge);   // above what waits: freed
  EXPECT_EQ(first.Data(), nullptr);
  EXPECT_EQ(small.Data(), nullptr);
  EXPECT_EQ(huge.Data(), nullptr);
  BYTE_BUFFER next, after;
  pool.TakeRawBuffer(next);
  EXPECT_EQ(next.Data(), kept);
  next.Fit(150000);  // a reader keeps it for a block it holds
  EXPECT_EQ(next.Data(), kept);
  pool.TakeRawBuffer(after);  // nothing more waits
  EXPECT_EQ(after.Data(), nullptr);
  // A buffer that already holds data keeps it.
  BYTE_BUFFER holding(70000);
  unsigned char* const own = holding.Data();
  pool.GiveRawBuffer(next);
  pool.TakeRawBuffer(holding);
  EXPECT_EQ(holding.Data(), own);
  // At most kSpareRawBytes wait.
  std::vector<std::unique_ptr<BYTE_BUFFER>> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(std::make_unique<BYTE_BUFFER>(1 << 20));
    pool.GiveRawBuffer(*many.back());
  }
  int taken = 0;
  for (int i = 0; i < 40; ++i) {
    BYTE_BUFFER b;
    pool.TakeRawBuffer(b);
    taken += b.Data() != nullptr ? 1 : 0;
  }
  EXPECT_EQ(taken, int(ImageFilePool::kSpareRawBytes >> 20));
}

TEST(PoolJoinedCount, Table) {
  struct Case {
    int64_t bytesPerLine;
    int lines, across, perSeparation, joined;
  };
  const Case cases[] = {
      {62500, 64, 1, 100, 1},       // 4,000,000-byte blocks
      {1562, 64, 1, 1000, 32},      // ~100,000-byte blocks of 64 lines: 50, then 2048 / 64
      {1000, 100, 1, 1000, 50},     // 5000 lines: 4096 is no multiple of 100
      {0, 64, 1, 10, 1},            // empty blocks
      {10, 16, 2, 6, 2},            // cut to the 3 block rows: 48 lines, then 32 / 16
      {10, 1, 1, 1000000, 262144},  // line blocks: 500000 lines, then 2^18
      {5000001, 1, 1, 10, 1},       // larger than the limit
      {400, 10, 4, 40, 10}};        // cut to 10 rows: 100 lines, 64 is no multiple of 10
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(JoinedBlockRows(c.bytesPerLine, c.lines, c.across, c.perSeparation), c.joined)
        << "case " << i;
  }
}

// Fewer group bytes, as tests and the fuzz target set them: fewer rows,
// never none; files opened afterwards take them, earlier ones keep theirs.
TEST_F(PoolTest, JoinedGroupBytesSetTheGroupsOfFilesOpenedLater) {
  EXPECT_EQ(JoinedBlockRows(1000, 16, 1, 100, 40000), 2);  // 32 lines
  EXPECT_EQ(JoinedBlockRows(1000, 16, 1, 100, 1), 1);
  EXPECT_EQ(pool.JoinedGroupBytes(), kJoinedGroupBytes);
  ImageFileEntry* before = Select(u"fake:400x100:100x10:1", origin);
  pool.SetJoinedGroupBytes(8000);  // block rows of 10 lines of 400 bytes: 2
  ImageFileEntry* after = Select(u"fake:400x90:100x10:1", origin);
  EXPECT_EQ(before->JoinedCount(), 10);
  EXPECT_EQ(after->JoinedCount(), 2);
}

TEST_F(PoolTest, FilesAreFoundAgainByNameOffsetAndDistortion) {
  const double offA[2] = {1.0, 2.0}, offB[2] = {1.0, 2.5};
  const double distA[2] = {1.0, 1.0}, distB[2] = {1.01, 1.0}, any[2] = {0.0, 0.0};
  ImageFileEntry* a = Select(u"fake:100x80:100x8:1", offA, distA);
  EXPECT_EQ(Select(u"fake:100x80:100x8:1", offA, distA), a);
  EXPECT_EQ(a->users.load(), 2);
  // No offset given: any offset matches; (0, 0) matches any distortion.
  EXPECT_EQ(Select(u"fake:100x80:100x8:1", nullptr, any), a);
  // Another offset, another distortion, another spelling: other entries
  // (file names are compared exactly: Linux names differ by case).
  ImageFileEntry* b = Select(u"fake:100x80:100x8:1", offB, distA);
  ImageFileEntry* c = Select(u"fake:100x80:100x8:1", offA, distB);
  ImageFileEntry* d = Select(u"FAKE:100x80:100x8:1", offA, distA);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_NE(d, a);
  EXPECT_EQ(pool.Entries().size(), 4u);
  // A new entry asked with distortion (0, 0) gets (1, 1).
  ImageFileEntry* e = Select(u"fake:50x50:50x50:1", offA, any);
  EXPECT_EQ(e->Distortion()[0], 1.0);
  EXPECT_EQ(e->Distortion()[1], 1.0);
  EXPECT_EQ(Select(u"fake:50x50:50x50:1", offA, distB), Select(u"fake:50x50:50x50:1", offA, distB));
}

TEST_F(PoolTest, AnEntryWithoutOffsetStaysInactiveUntilPlaced) {
  ImageFileEntry* e = Select(u"fake:100x80:100x8:1");
  EXPECT_TRUE(e->inactive.load());
  EXPECT_FALSE(e->OffsetSet());
  EXPECT_EQ(e->BlockCount(), 0);
  const double off[2] = {0.5, 0.25};
  EXPECT_EQ(Select(u"fake:100x80:100x8:1", off), e);
  EXPECT_FALSE(e->inactive.load());
  EXPECT_EQ(e->BlockCount(), 10);
  EXPECT_EQ(e->PyramidCount(), 1);
  EXPECT_EQ(e->Pyramid(0).Level(0).OriginX(), 50);
  EXPECT_EQ(e->Pyramid(0).Level(0).OriginY(), 25);
  // Placed once: a later offset makes another entry.
  const double other[2] = {0.0, 0.0};
  EXPECT_NE(Select(u"fake:100x80:100x8:1", other), e);
}

TEST_F(PoolTest, OpenerFailuresAddNothing) {
  EXPECT_THROW(Select(u"not an image", origin), UNKNOWNFORMAT);
  // The fake's geometry check: a block width of 0.
  EXPECT_THROW(Select(u"fake:10x10:0x1:1", origin), ERROR_STRING);
  EXPECT_TRUE(pool.Entries().empty());
}

TEST_F(PoolTest, PrefetchRangeStaysInOneSeparation) {
  // 4 blocks across, 10 rows, 2 separations: a joined count of 10 rows.
  ImageFileEntry* e = Select(u"fake:400x100:100x10:2", origin);
  ASSERT_EQ(e->JoinedCount(), 10);
  EXPECT_EQ(e->prefetchStart, 3);
  EXPECT_EQ(e->prefetchEnd, 39);
  struct Case {
    int start, end;
  };
  const Case cases[] = {{3, 39}, {23, 39}, {39, 39}, {43, 79}, {63, 79}};
  for (const Case& c : cases) {
    e->prefetchStart = c.start;
    e->UpdatePrefetchRange();
    EXPECT_EQ(e->prefetchEnd, c.end) << c.start;
  }
}

TEST_F(PoolTest, QueuedRowsAreReadForThePrefetcher) {
  ImageFileEntry* e = Select(u"fake:300x40:100x10:1", origin);
  BlockPrefetcher& prefetcher = pool.Prefetcher();
  EXPECT_TRUE(e->QueueBlockRow(0, 1, &prefetcher));
  EXPECT_FALSE(e->QueueBlockRow(0, 1, &prefetcher));  // nothing left to queue
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(e->Block(3 + c).State(), BlockState::Queued);
    EXPECT_TRUE(e->Block(3 + c).requested.load());
  }
  EXPECT_EQ(e->Block(5).owner, &prefetcher);
  EXPECT_EQ(e->Block(4).owner, nullptr);
  EXPECT_EQ(pool.QueuedBlocks(), 3);
  prefetcher.Event().Wait(0);  // forget earlier wakes
  EXPECT_TRUE(pool.ReadStep());
  EXPECT_TRUE(pool.ReadStep());
  EXPECT_FALSE(prefetcher.Event().Wait(0));
  EXPECT_TRUE(pool.ReadStep());
  EXPECT_FALSE(pool.ReadStep());
  // The prefetcher's blocks stay loaded (4); it is woken.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(e->Block(3 + c).State(), BlockState::Loaded);
  EXPECT_EQ(e->Block(5).owner, nullptr);
  EXPECT_TRUE(prefetcher.Event().Wait(0));
  EXPECT_EQ(pool.heldRawBytes.load(), 3 * 1000);
}

TEST_F(PoolTest, RequestsGoAheadOfPrefetchReads) {
  ImageFileEntry* e = Select(u"fake:200x40:100x10:1", origin);
  for (int r = 0; r < 4; ++r) e->QueueBlockRow(0, r, &pool.Prefetcher());
  BlockConsumer cache;
  BlockList requests;
  std::vector<ImageBlock*> conflicts;
  EXPECT_TRUE(e->RequestBlocks(0, 2, requests, &cache, conflicts));
  pool.QueueReads(requests);
  EXPECT_EQ(e->Block(5).owner, &cache);
  ImageBlock* first = pool.PopReadJob();
  ImageBlock* second = pool.PopReadJob();
  EXPECT_EQ(first->index, 4);
  EXPECT_EQ(second->index, 5);
  EXPECT_EQ(pool.QueuedBlocks(), 6);
  first->Read();
  pool.CompleteReadJob(first);
  second->Read();
  pool.CompleteReadJob(second);
  // The cache's last block is handed over (3) and taken for unpacking (5).
  EXPECT_EQ(e->Block(5).State(), BlockState::HandedOver);
  EXPECT_EQ(e->Block(4).State(), BlockState::Loaded);
  EXPECT_TRUE(cache.Event().Wait(0));
  bool skipped = true;
  EXPECT_EQ(cache.TakeReady(&skipped), &e->Block(5));
  EXPECT_FALSE(skipped);
  EXPECT_EQ(e->Block(5).State(), BlockState::Unpacking);
  EXPECT_EQ(cache.AttachedCount(), 0);
  EXPECT_EQ(e->UnpackBlockRow(&e->Block(5), false, nullptr, 0, 0), 10);
  EXPECT_EQ(e->Block(4).State(), BlockState::Unpacked);
  EXPECT_EQ(e->Block(5).State(), BlockState::Unpacked);
  EXPECT_EQ(e->Block(5).data.Size(), 0);
  LineRecord* lines = e->Pyramid(0).Lines();
  for (int y = 20; y < 30; ++y) {
    ASSERT_EQ(lines[y].state, 1);
    for (int x = 0; x < 200; ++x) ASSERT_EQ(lines[y].buffer[x], FakeImageFile::Pixel(x, y, 0));
  }
  EXPECT_EQ(lines[19].state, 0);
  EXPECT_EQ(pool.heldLineBytes.load(), 10 * 200);
}

TEST_F(PoolTest, RequestsByTheStateOfTheRowsLastBlock) {
  ImageFileEntry* e = Select(u"fake:200x50:100x10:1", origin);
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  // Row 0: last block being read -> the cache is attached and told later.
  e->QueueBlockRow(0, 0, &pool.Prefetcher());
  ImageBlock* b0 = pool.PopReadJob();
  ImageBlock* b1 = pool.PopReadJob();
  ASSERT_EQ(b1->index, 1);
  BlockList requests;
  EXPECT_FALSE(e->RequestBlocks(0, 0, requests, &cache, conflicts));
  EXPECT_EQ(b1->owner, &cache);
  EXPECT_EQ(pool.Prefetcher().AttachedCount(), 0);
  b0->Read();
  pool.CompleteReadJob(b0);
  b1->Read();
  pool.CompleteReadJob(b1);
  EXPECT_EQ(b1->State(), BlockState::HandedOver);
  // Row 1: loaded and idle -> handed over at once, nothing read.
  e->QueueBlockRow(0, 1, nullptr);
  while (pool.ReadStep()) {
  }
  const int readsBefore = control.reads.load();
  EXPECT_FALSE(e->RequestBlocks(0, 1, requests, &cache, conflicts));
  EXPECT_EQ(e->Block(3).State(), BlockState::HandedOver);
  EXPECT_EQ(control.reads.load(), readsBefore);
  // Row 2: being unpacked elsewhere -> a conflict, not a read.
  e->Block(4).SetState(BlockState::Loaded);
  e->Block(5).SetState(BlockState::Unpacking);
  EXPECT_FALSE(e->RequestBlocks(0, 2, requests, &cache, conflicts));
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0], &e->Block(5));
  // Row 3: unpacked -> nothing.
  e->Block(6).SetState(BlockState::Unpacked);
  e->Block(7).SetState(BlockState::Unpacked);
  EXPECT_FALSE(e->RequestBlocks(0, 3, requests, &cache, conflicts));
  EXPECT_TRUE(requests.Empty());
  // Ready queue: row 0's and row 1's last blocks.
  bool skipped;
  EXPECT_EQ(cache.TakeReady(&skipped), b1);
  EXPECT_EQ(cache.TakeReady(&skipped), &e->Block(3));
  EXPECT_EQ(cache.TakeReady(&skipped), nullptr);
}

TEST_F(PoolTest, OneLineUnpackingKeepsTheRawData) {
  ImageFileEntry* e = Select(u"fake:100x30:100x10:1", origin);
  e->QueueBlockRow(0, 1, nullptr);
  while (pool.ReadStep()) {
  }
  ImageBlock& b = e->Block(1);
  b.SetState(BlockState::Unpacking);
  EXPECT_EQ(e->UnpackBlockRow(&b, true, nullptr, 0, 0), 1);
  LineRecord* lines = e->Pyramid(0).Lines();
  EXPECT_EQ(lines[10].state, 1);
  EXPECT_EQ(lines[11].state, 0);
  EXPECT_EQ(lines[10].buffer[7], FakeImageFile::Pixel(7, 10, 0));
  EXPECT_EQ(b.data.Size(), 1000);
  EXPECT_EQ(b.State(), BlockState::Unpacking);
}

TEST_F(PoolTest, DetachedConsumersLeaveTheirBlocksToThePrefetcher) {
  // Plenty of memory: blocks left in the ready queue stay loaded.
  TileMemoryPolicy policy;
  policy.mode = 1;
  policy.availablePhysical = [] { return int64_t(1) << 40; };
  pool.TileMemory().SetPolicy(policy);
  ImageFileEntry* e = Select(u"fake:100x30:100x10:1", origin);
  auto cache = std::make_unique<BlockConsumer>();
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  e->RequestBlocks(0, 0, requests, cache.get(), conflicts);
  e->RequestBlocks(0, 1, requests, cache.get(), conflicts);
  pool.QueueReads(requests);
  ASSERT_TRUE(pool.ReadStep());  // row 0 read and handed over
  EXPECT_EQ(e->Block(0).State(), BlockState::HandedOver);
  EXPECT_EQ(cache->AttachedCount(), 2);
  pool.DetachConsumer(cache.get());
  EXPECT_EQ(cache->AttachedCount(), 0);
  EXPECT_EQ(e->Block(0).State(), BlockState::Loaded);
  EXPECT_EQ(e->Block(1).owner, &pool.Prefetcher());
  cache.reset();
  ASSERT_TRUE(pool.ReadStep());
  EXPECT_EQ(e->Block(1).State(), BlockState::Loaded);
  EXPECT_EQ(e->Block(1).owner, nullptr);
}

TEST_F(PoolTest, DetachedConsumersFreeReadyBlocksWhenMemoryIsShort) {
  ImageFileEntry* e = Select(u"fake:100x30:100x10:1", origin);  // mode 0: always short
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  e->RequestBlocks(0, 2, requests, &cache, conflicts);
  pool.QueueReads(requests);
  ASSERT_TRUE(pool.ReadStep());
  EXPECT_EQ(e->Block(2).State(), BlockState::HandedOver);
  pool.DetachConsumer(&cache);
  EXPECT_EQ(e->Block(2).State(), BlockState::NotLoaded);
  EXPECT_EQ(e->Block(2).data.Size(), 0);
  EXPECT_EQ(pool.heldRawBytes.load(), 0);
}

TEST_F(PoolTest, DroppedReadsWakeTheirWaiters) {
  ImageFileEntry* keep = Select(u"fake:100x30:100x10:1", origin);
  ImageFileEntry* gone = Select(u"fake:100x40:100x10:1", origin);
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  gone->RequestBlocks(0, 2, requests, &cache, conflicts);
  keep->RequestBlocks(0, 0, requests, &cache, conflicts);
  pool.QueueReads(requests);
  cache.Event().Wait(0);
  pool.CloseFilesNotIn({keep});
  // The dropped block is "not loaded" again, has no owner and its waiter
  // was woken: it will see the state and ask again (or give up).
  EXPECT_EQ(gone->Block(2).State(), BlockState::NotLoaded);
  EXPECT_EQ(gone->Block(2).owner, nullptr);
  EXPECT_TRUE(cache.Event().Wait(0));
  EXPECT_EQ(cache.AttachedCount(), 1);  // keep's block only
  EXPECT_EQ(pool.QueuedBlocks(), 1);
  EXPECT_TRUE(gone->closing.load());
  // The caller still holds its selection: not destroyed yet.
  EXPECT_EQ(pool.Entries().size(), 2u);
  pool.ReleaseEntry(gone);
  EXPECT_EQ(pool.Entries().size(), 1u);
  pool.ReleaseEntry(keep);
  EXPECT_EQ(pool.Entries().size(), 1u);
}

TEST_F(PoolTest, ClosingWaitsForUsersAndPrefetchStepsAndCanBeUndone) {
  ImageFileEntry* a = Select(u"fake:100x30:100x10:1", origin);
  ImageFileEntry* b = Select(u"fake:100x40:100x10:1", origin);
  pool.ReleaseEntry(a);
  b->useCount.store(1);  // a prefetch step is decoding b
  pool.ReleaseEntry(b);
  pool.CloseFilesNotIn({});
  ASSERT_EQ(pool.Entries().size(), 1u);  // a destroyed, b in use
  EXPECT_EQ(pool.Entries()[0], b);
  // Selected again before the step ends: b is kept.
  EXPECT_EQ(Select(u"fake:100x40:100x10:1", origin), b);
  EXPECT_FALSE(b->closing.load());
  b->useCount.store(0);
  EXPECT_EQ(pool.DestroyClosingEntries(), 0);
  pool.CloseFilesNotIn({});
  EXPECT_EQ(pool.Entries().size(), 1u);
  pool.ReleaseEntry(b);
  EXPECT_TRUE(pool.Entries().empty());
}

TEST_F(PoolTest, FailedReadsStopTheFileWithTheirText) {
  struct Case {
    bool unknown;
    std::string text;
  };
  // The whole text of the failure, past 255 bytes.
  const Case cases[] = {{false, std::string(300, 'e') + " read error"}, {true, "Unknown error"}};
  for (const Case& c : cases) {
    control.failBlock = 1;
    control.failUnknown = c.unknown;
    EntryRef e(pool, Select(c.unknown ? u"fake:100x30:100x10:1" : u"fake:100x40:100x10:1", origin));
    BlockConsumer cache;
    std::vector<ImageBlock*> conflicts;
    BlockList requests;
    e->RequestBlocks(0, 1, requests, &cache, conflicts);
    pool.QueueReads(requests);
    EXPECT_TRUE(pool.ReadStep());
    EXPECT_EQ(e->ErrorText(), c.text);
    EXPECT_TRUE(e->inactive.load());
    // The waiter is told, and unpacking raises the file's error instead of
    // decoding an empty block.
    bool skipped;
    ImageBlock* block = cache.TakeReady(&skipped);
    ASSERT_EQ(block, &e->Block(1));
    EXPECT_EQ(block->data.Size(), 0);
    try {
      e->UnpackBlockRow(block, false, nullptr, 0, 0);
      ADD_FAILURE();
    } catch (const ERROR_STRING& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// The file answers its first failure, whatever fails after it; a row read
// before the failure is whole and still unpacks (a request that needs only
// it is not failed by a block it never needed, read after it by chance).
TEST_F(PoolTest, AFileKeepsItsFirstFailureAndRowsReadBeforeItUnpack) {
  control.failBlock = 3;
  control.failText = "bad block";
  EntryRef e(pool, Select(u"fake:100x40:100x10:1", origin));
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  for (int row = 0; row < 4; ++row) e->RequestBlocks(0, row, requests, &cache, conflicts);
  pool.QueueReads(requests);
  while (pool.ReadStep()) {
  }
  EXPECT_EQ(e->ErrorText(), "bad block 3");
  EXPECT_TRUE(e->inactive.load());
  // A later failure (another row's decoding) is news to log, not the file's.
  EXPECT_TRUE(e->SetError("Cannot decode line 5 of block 0"));
  EXPECT_FALSE(e->SetError("bad block 3"));
  EXPECT_EQ(e->ErrorText(), "bad block 3");
  for (int row = 0; row < 4; ++row) {
    ImageBlock* block = &e->Block(row);
    ASSERT_EQ(block->State(), BlockState::HandedOver);
    block->SetState(BlockState::Unpacking);
    if (row < 3) {
      EXPECT_EQ(e->UnpackBlockRow(block, false, nullptr, 0, 0), 10) << row;
    } else {
      EXPECT_THROW(e->UnpackBlockRow(block, false, nullptr, 0, 0), ERROR_STRING);
    }
  }
  // Blocks queued behind the failed one are not read: they answer the
  // file's failure.
  EntryRef f(pool, Select(u"fake:100x60:100x10:1", origin));
  const int before = control.reads.load();
  for (int row = 0; row < 6; ++row) f->QueueBlockRow(0, row, &pool.Prefetcher());
  while (pool.ReadStep()) {
  }
  EXPECT_EQ(control.reads.load() - before, 4);
  EXPECT_EQ(f->ErrorText(), "bad block 3");
  for (int row = 0; row < 6; ++row) EXPECT_EQ(f->Block(row).failed.load(), row >= 3) << row;
}

// The codecs know no file: their lines while the pool reads or decodes a
// block name the plate, as the request named it.
std::vector<std::string>* s_CodecLines = nullptr;
int RecordCodecLine(const char* text) {
  s_CodecLines->push_back(text);
  return 0;
}

TEST_F(PoolTest, CodecLinesNameThePlateTheyAreAbout) {
  std::vector<std::string> lines;
  s_CodecLines = &lines;
  const DiagLogCallback before = g_ErrorCallback.exchange(&RecordCodecLine);
  control.diagnose = true;
  EntryRef e(pool, Select(u"fake:100x20:100x10:1", origin));
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  e->RequestBlocks(0, 1, requests, &cache, conflicts);
  pool.QueueReads(requests);
  EXPECT_TRUE(pool.ReadStep());
  bool skipped;
  ImageBlock* block = cache.TakeReady(&skipped);
  ASSERT_EQ(block, &e->Block(1));
  EXPECT_EQ(e->UnpackBlockRow(block, false, nullptr, 0, 0), 10);
  ErrorLog("fakeDecode: after\n");  // no plate in hand
  control.diagnose = false;
  g_ErrorCallback = before;
  s_CodecLines = nullptr;
  const std::vector<std::string> expected = {"fakeRead: block 1 in fake:100x20:100x10:1\n",
                                             "fakeDecode: block 1 in fake:100x20:100x10:1\n",
                                             "fakeDecode: after\n"};
  EXPECT_EQ(lines, expected);
}

TEST_F(PoolTest, EntriesLoadIntoTheirPyramids) {
  // Three block columns (the last one partial), two separations, offsets
  // on and off the tile grid.
  const double offsets[][2] = {{0.0, 0.0}, {-1.23, 4.56}};
  for (const auto& offset : offsets) {
    EntryRef e(pool, Select(u"fake:730x1200:300x50:2", offset));
    pooltest::LoadEntry(pool, *e.get(), true);
    for (int s = 0; s < 2; ++s) {
      TilePyramid& pyramid = e->Pyramid(s);
      EXPECT_TRUE(pyramid.Complete());
      pooltest::Grid image;
      image.x0 = std::llround(offset[0] * 100);
      image.y0 = std::llround(offset[1] * 100);
      image.width = 730;
      image.height = 1200;
      for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 730; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, s));
      }
      EXPECT_EQ(pooltest::CompareLevels(pyramid, image, false, 0, image.x0, image.y0), "");
    }
    EXPECT_EQ(pool.heldLineBytes.load(), 0);
    EXPECT_EQ(pool.heldRawBytes.load(), 0);
  }
}

}  // namespace

namespace {

TEST_F(PoolTest, TheIdleReadLoopSwapsTilesOutAndTheyComeBack) {
  EntryRef e(pool, Select(u"fake:730x1200:300x50:2", origin));
  pooltest::LoadEntry(pool, *e.get(), true);
  clock.Advance(TileMemoryManager::kIdleAge);
  while (pool.TileMemory().CompressIdle()) {
  }
  ASSERT_GT(pool.TileMemory().SwapListCount(), 0);
  // Nothing to read: each idle pass writes stored tiles to the swap files.
  int passes = 0;
  while (pool.ReadStep()) ++passes;
  EXPECT_GT(passes, 0);
  EXPECT_EQ(pool.TileMemory().SwapListCount(), 0);
  EXPECT_GT(pool.TileMemory().Statistics().swapWrites, 0u);
  for (int s = 0; s < 2; ++s) {
    pooltest::Grid image;
    image.width = 730;
    image.height = 1200;
    for (int y = 0; y < 1200; ++y) {
      for (int x = 0; x < 730; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, s));
    }
    EXPECT_EQ(pooltest::CompareLevels(e->Pyramid(s), image, false, 0, 0, 0), "");
  }
  EXPECT_GT(pool.TileMemory().Statistics().swapReads, 0u);
}

// The swap files in the folder (names "VW...").
std::vector<std::string> SwapFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("VW", 0) == 0) names.push_back(name);
  }
  return names;
}

// Swap files go with their entries: when a closed file is destroyed, and
// at the end of the pool's files (the library ends), when every entry
// nobody reads is destroyed and one still read keeps its open swap file
// but not its name.
TEST_F(PoolTest, SwapFilesGoWithTheirEntriesAndAtTheEnd) {
  TEST_FOLDER swap;
  pool.TileMemory().SetSwapFolders({swap.Path()});
  const char16_t* names[] = {u"fake:730x1200:300x50:1", u"fake:600x900:300x50:1",
                             u"fake:500x500:250x50:1"};
  std::vector<EntryRef> entries;
  for (const char16_t* name : names) {
    entries.emplace_back(pool, Select(name, origin));
    pooltest::LoadEntry(pool, *entries.back().get(), true);
  }
  clock.Advance(TileMemoryManager::kIdleAge);
  while (pool.TileMemory().CompressIdle()) {
  }
  while (pool.ReadStep()) {
  }
  ASSERT_EQ(SwapFilesIn(swap.Path()).size(), 3u);
  // Closed and let go: destroyed with its swap file.
  entries.erase(entries.begin());
  pool.CloseFilesNotIn({entries[0].get(), entries[1].get()});
  EXPECT_EQ(pool.Entries().size(), 2u);
  EXPECT_EQ(SwapFilesIn(swap.Path()).size(), 2u);
  // The end: the entry nobody holds is destroyed, the one still read loses
  // only its swap file's name and still reads its tiles from it.
  ImageFileEntry* read = entries[1].get();
  entries.erase(entries.begin());
  ASSERT_TRUE(pool.Shutdown());
  pool.ReleaseFiles();
  EXPECT_EQ(pool.Entries(), std::vector<ImageFileEntry*>{read});
  EXPECT_EQ(SwapFilesIn(swap.Path()), std::vector<std::string>{});
  pooltest::Grid image;
  image.width = image.height = 500;
  for (int y = 0; y < 500; ++y) {
    for (int x = 0; x < 500; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, 0));
  }
  EXPECT_EQ(pooltest::CompareLevels(read->Pyramid(0), image, false, 0, 0, 0), "");
  // No swap file is made any more.
  clock.Advance(TileMemoryManager::kIdleAge);
  while (pool.TileMemory().CompressIdle()) {
  }
  EXPECT_FALSE(pool.ReadStep());
  EXPECT_EQ(SwapFilesIn(swap.Path()), std::vector<std::string>{});
  entries.clear();
}

TEST_F(PoolTest, TwoConsumersOfOneRowAreBothServed) {
  ImageFileEntry* e = Select(u"fake:100x30:100x10:1", origin);
  BlockConsumer first, second;
  std::vector<ImageBlock*> conflicts;
  BlockList a, b;
  e->RequestBlocks(0, 1, a, &first, conflicts);
  pool.QueueReads(a);
  first.Event().Wait(0);
  // The second takes the queued block over; the first is woken at once.
  e->RequestBlocks(0, 1, b, &second, conflicts);
  pool.QueueReads(b);
  EXPECT_EQ(e->Block(1).owner, &second);
  EXPECT_TRUE(first.Event().Wait(0));
  EXPECT_EQ(first.AttachedCount(), 0);
  while (pool.ReadStep()) {
  }
  bool skipped;
  EXPECT_EQ(second.TakeReady(&skipped), &e->Block(1));
  e->Block(1).SetState(BlockState::Loaded);
  // The first asks again and gets the loaded block without a read.
  BlockList again;
  EXPECT_FALSE(e->RequestBlocks(0, 1, again, &first, conflicts));
  EXPECT_EQ(first.TakeReady(&skipped), &e->Block(1));
  EXPECT_FALSE(skipped);
  EXPECT_EQ(control.reads.load(), 1);
}

// Plates on disk, opened by OpenFakePlate; reads on the test thread.
class PlateFileTest : public ::testing::Test {
 protected:
  PlateFileTest()
      : pool(
            [this](const char16_t* name, const double distortion[2]) {
              return OpenFakePlate(name, distortion, nullptr);
            },
            clock) {
    pool.SetThreadsEnabled(false);
  }
  ImageFileEntry* Select(const double* offset = nullptr,
                         const platform::FileIdentity* sameFile = nullptr) {
    return pool.selectImageFile(name.c_str(), offset, nullptr, sameFile);
  }
  // The entry's level 0 against the plate's own pixels; "" when equal.
  std::string Compare(ImageFileEntry& entry, int width, int height, int seed) {
    pooltest::Grid image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, 0, seed));
    }
    if (entry.Reader()->Layout().width != width || entry.Reader()->Layout().height != height) {
      return "size " + std::to_string(entry.Reader()->Layout().width) + "x" +
             std::to_string(entry.Reader()->Layout().height);
    }
    pooltest::LoadEntry(pool, entry, true);
    return pooltest::CompareLevels(entry.Pyramid(0), image, false, 0, 0, 0);
  }
  TEST_FOLDER folder;
  const std::string path = folder / "plate";
  const std::u16string name = AnsiToWide(path);
  platform::FakeTickClock clock;
  ImageFilePool pool;
  const double origin[2] = {0.0, 0.0};
};

TEST_F(PlateFileTest, APlateRewrittenUnderItsNameIsShownAsItIsNow) {
  struct Case {
    const char* what;
    bool inPlace;
    const char* text;  // the plate after the rewrite
    int width, height, seed;
    // Nanoseconds added to the modification time after the rewrite (a
    // rewrite of the same size within one tick of the file system's clock
    // is told apart by nothing else).
    long nanoseconds;
  };
  const Case cases[] = {
      {"rewritten in place, another size", true, "200x100:100x10:1:9", 200, 100, 9, 0},
      {"renamed over it, the same size", false, "300x200:100x10:1:45", 300, 200, 45, 0},
      {"rewritten in place, the same size", true, "300x200:100x10:1:45", 300, 200, 45, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFakePlate(path, "300x200:100x10:1:17", false);
    EntryRef before(pool, Select(origin));
    ASSERT_EQ(Compare(*before.get(), 300, 200, 17), "");
    struct stat old {};
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    WriteFakePlate(path, c.text, c.inPlace);
    if (c.nanoseconds != 0) {
      struct timespec times[2] = {old.st_atim, old.st_mtim};
      times[1].tv_nsec = (times[1].tv_nsec + c.nanoseconds) % 1000000000;
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The next selection opens the file the path names now.
    EntryRef after(pool, Select(origin));
    ASSERT_NE(after.get(), before.get());
    EXPECT_EQ(Compare(*after.get(), c.width, c.height, c.seed), "");
    // The old entry closes, but not under the reader that still holds it:
    // its pixels are the old plate's until it lets go.
    EXPECT_TRUE(before->stale.load());
    EXPECT_TRUE(before->closing.load());
    EXPECT_EQ(pool.Entries().size(), 2u);
    EXPECT_EQ(pooltest::CompareLevels(
                  before->Pyramid(0),
                  [] {
                    pooltest::Grid image;
                    image.width = 300;
                    image.height = 200;
                    for (int y = 0; y < 200; ++y) {
                      for (int x = 0; x < 300; ++x)
                        image.v.push_back(FakeImageFile::Pixel(x, y, 0, 17));
                    }
                    return image;
                  }(),
                  false, 0, 0, 0),
              "");
    before.Reset();
    EXPECT_EQ(pool.Entries(), std::vector<ImageFileEntry*>{after.get()});
    // Unchanged since: found again, not opened again.
    EXPECT_EQ(EntryRef(pool, Select(origin)).get(), after.get());
    after.Reset();
    pool.CloseFilesNotIn({});
    EXPECT_TRUE(pool.Entries().empty());
  }
}

// The lines that retire an entry name its plate beside the serial number,
// whichever way the entry goes: its file replaced on disk (seen by the
// next selection) or changed while a request read it.
TEST_F(PlateFileTest, RetiredEntriesAreLoggedWithTheirPlate) {
  g_Log.SetFileName((folder / "Velqor.log").c_str());
  g_Log.Start();
  WriteFakePlate(path, "300x200:100x10:1:7", false);
  const int olderSerial = EntryRef(pool, Select())->Serial();
  WriteFakePlate(path, "200x100:100x10:1:91", false);
  EntryRef newer(pool, Select());
  ASSERT_NE(newer->Serial(), olderSerial);
  pool.RetireEntry(newer.get());
  g_Log.Close();
  g_Log.SetFileName("");
  const std::string log = ReadWhole(folder / "Velqor.log");
  EXPECT_NE(log.find("Image file " + std::to_string(olderSerial) +
                     " was replaced on disk: it closes (" + path + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Image file " + std::to_string(newer->Serial()) +
                     " changed while it was read: it closes (" + path + ")"),
            std::string::npos)
      << log;
}

TEST_F(PlateFileTest, ARequestKeepsToTheFileItFoundWhileThePathNamesANewerOne) {
  WriteFakePlate(path, "300x200:100x10:1:7", false);
  // The request measures the plate (no offset yet)...
  EntryRef found(pool, Select());
  const platform::FileIdentity first = found->Identity();
  ASSERT_TRUE(first.known);
  // ... the plate is replaced ...
  WriteFakePlate(path, "200x100:100x10:1:91", false);
  // ... and the request places the file it measured, not the new one.
  EntryRef placed(pool, Select(origin, &first));
  EXPECT_EQ(placed.get(), found.get());
  EXPECT_EQ(placed->Reader()->Layout().width, 300);
  // Another request takes the new plate; the old one is retired but still
  // found by the request that pinned it.
  EntryRef other(pool, Select(origin));
  EXPECT_NE(other.get(), found.get());
  EXPECT_EQ(other->Reader()->Layout().width, 200);
  EXPECT_TRUE(found->stale.load());
  EXPECT_EQ(EntryRef(pool, Select(origin, &first)).get(), found.get());
  // A placement that needs the old plate opened again cannot have it.
  const double elsewhere[2] = {1.0, 1.0};
  try {
    Select(elsewhere, &first);
    ADD_FAILURE() << "the newer plate was opened for the older one";
  } catch (const ERROR_STRING& e) {
    EXPECT_NE(std::string(e.what()).find("changed while it was read"), std::string::npos);
  }
  found.Reset();
  placed.Reset();
  EXPECT_EQ(pool.Entries(), std::vector<ImageFileEntry*>{other.get()});
  // Pinned to the new plate: that one.
  EXPECT_EQ(EntryRef(pool, Select(origin, &other->Identity())).get(), other.get());
}

TEST_F(PlateFileTest, ARequestScopeKeepsEveryLaterSelectionOfAPathToTheFirstFile) {
  WriteFakePlate(path, "300x200:100x10:1:7", false);
  ImageFileEntry* measured = nullptr;
  {
    RequestVersions request;
    // The request measures the plate and lets go of it...
    measured = EntryRef(pool, Select()).get();
    {
      RequestVersions nested;  // an inner scope changes nothing
      EXPECT_EQ(EntryRef(pool, Select(origin)).get(), measured);
    }
    // ... the plate is replaced, and another thread's request takes the
    // new one, which retires the old entry ...
    WriteFakePlate(path, "200x100:100x10:1:91", false);
    ImageFileEntry* newer = nullptr;
    std::thread other([&] { newer = EntryRef(pool, Select(origin)).get(); });
    other.join();
    ASSERT_NE(newer, measured);
    EXPECT_EQ(newer->Reader()->Layout().width, 200);
    EXPECT_TRUE(measured->stale.load());
    // ... but the request still reads the file it measured (kept alive by
    // the scope, not opened again), without passing an identity.
    EntryRef placed(pool, Select(origin));
    EXPECT_EQ(placed.get(), measured);
    EXPECT_EQ(Compare(*placed.get(), 300, 200, 7), "");
    // A selection that must open the file again opens the old plate from
    // the file the request holds, not the newer one its name names.
    const double elsewhere[2] = {1.0, 1.0};
    EntryRef again(pool, Select(elsewhere));
    EXPECT_NE(again.get(), measured);
    EXPECT_EQ(again->Identity(), measured->Identity());
    EXPECT_EQ(again->Reader()->Layout().width, 300);
  }
  // The scope has ended: the retired entry is gone, and a new request
  // takes the new plate.
  const std::vector<ImageFileEntry*> left = pool.Entries();
  EXPECT_EQ(std::count(left.begin(), left.end(), measured), 0);
  RequestVersions next;
  EXPECT_EQ(EntryRef(pool, Select(origin))->Reader()->Layout().width, 200);
}

// A request's files as they stood at one moment: each case lays out a
// folder, selects its names in one request (RequestVersions::Run) and makes
// one change on disk right after the first selection. The widths read must
// be those of one state the folder was in (the fake plates' widths tell
// the versions apart), and a change that stales the first reading makes
// the request read again from its first lookup.
TEST_F(PlateFileTest, ARequestReadsItsFilesAsTheyStoodAtOneMoment) {
  namespace fs = std::filesystem;
  const fs::path root = folder / "moment";
  // A version of the plate: its width is 100 * n.
  auto version = [&](const fs::path& at, int n) {
    WriteFakePlate(at.string(), std::to_string(100 * n) + "x50:50x10:1:" + std::to_string(n),
                   false);
  };
  auto relink = [](const std::string& target, const fs::path& link) {
    const fs::path fresh = link.string() + ".new";
    ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
    fs::rename(fresh, link);
  };
  struct Case {
    const char* what;
    std::function<void()> lay, change;
    // Under root; "?name" is a look at the name (platform::LookAtName),
    // read as 1 when it names a file and 0 when it names nothing.
    std::vector<std::string> names;
    std::vector<int> widths;  // what the request reads
    int readings;
    // The change is made right after this name's first selection (null:
    // after the request's first selection).
    const char* changeAfter = nullptr;
  };
  const Case cases[] = {
      {"the plate renamed over, then named another way",
       [&] { version(root / "p", 1); },
       [&] { version(root / "p", 2); },
       {"p", "./p", "sub/../p"},
       {200, 200, 200},
       2},
      {"a link retargeted, then named another way",
       [&] {
         version(root / "v1", 1), version(root / "v2", 2);
         relink("v1", root / "cur");
       },
       [&] { relink("v2", root / "cur"); },
       {"cur", "./cur", "sub/../cur"},
       {200, 200, 200},
       2},
      {"a folder link swapped between the set's files",
       [&] {
         fs::create_directories(root / "f0"), fs::create_directories(root / "f1");
         version(root / "f0/a", 1), version(root / "f0/b", 2);
         version(root / "f1/a", 3), version(root / "f1/b", 4);
         relink("f0", root / "d");
         relink("d", root / "d2");
       },
       [&] { relink("f1", root / "d"); },
       {"d/a", "d/b", "./d/a", "d2/a"},
       {300, 400, 300, 300},
       2},
      {"the middle link of a chain retargeted",
       [&] {
         version(root / "v1", 1), version(root / "v2", 2);
         relink("v1", root / "mid");
         relink("mid", root / "cur");
       },
       [&] { relink("v2", root / "mid"); },
       {"cur", "mid"},
       {200, 200},
       2},
      {"hard links, the first renamed over",
       [&] {
         version(root / "a", 1);
         fs::create_hard_link(root / "a", root / "b");
       },
       [&] { version(root / "a", 2); },
       {"a", "b"},
       {200, 100},
       2},
      {"hard links, the other one renamed over (a state that stood)",
       [&] {
         version(root / "a", 1);
         fs::create_hard_link(root / "a", root / "b");
       },
       [&] { version(root / "a", 2); },
       {"b", "a"},
       {100, 200},
       1},
      {"a set replaced file by file",
       [&] { version(root / "C", 1), version(root / "M", 2); },
       [&] { version(root / "C", 3), version(root / "M", 4); },
       {"C", "M"},
       {300, 400},
       2},
      {"a folder link swapped after the set's files, before a name found missing",
       [&] {
         fs::create_directories(root / "f0"), fs::create_directories(root / "f1");
         version(root / "f0/C", 1), version(root / "f0/M", 2), version(root / "f0/K", 3);
         version(root / "f1/C", 4), version(root / "f1/M", 5);
         relink("f0", root / "d");
       },
       [&] { relink("f1", root / "d"); },
       {"d/C", "d/M", "?d/K"},
       {400, 500, 0},
       2,
       "d/M"},
      {"a name found missing appears before the request opens a new name",
       [&] { version(root / "a", 1), version(root / "c", 3); },
       [&] { version(root / "b", 2); },
       {"?b", "a", "c", "?b"},
       {1, 100, 300, 1},
       2},
      {"a name found present is removed before the request opens a new name",
       [&] { version(root / "a", 1), version(root / "b", 2), version(root / "c", 3); },
       [&] { fs::remove(root / "b"); },
       {"?b", "a", "c", "?b"},
       {0, 100, 300, 0},
       2},
      {"a name found present is renamed over before the request opens a new name",
       [&] { version(root / "a", 1), version(root / "b", 2), version(root / "c", 3); },
       [&] { version(root / "b", 4); },
       {"?b", "a", "c", "b"},
       {1, 100, 300, 400},
       2},
      {"a name found present is renamed over before the request opens it",
       [&] { version(root / "a", 1), version(root / "b", 2); },
       [&] { version(root / "b", 4); },
       {"?b", "a", "b"},
       {1, 100, 400},
       2},
      {"a name found missing appears, and no new name follows (a state that stood)",
       [&] { version(root / "a", 1); },
       [&] { version(root / "b", 2); },
       {"?b", "a", "?b", "a"},
       {0, 100, 0, 100},
       1},
      {"nothing changes: one file by three names",
       [&] { version(root / "p", 1); },
       [] {},
       {"p", "./p", "sub/../p"},
       {100, 100, 100},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    c.lay();
    bool changed = false;
    pool.SetSelectHook([&](const std::string& selected) {
      if (c.changeAfter != nullptr && selected != (root / c.changeAfter).string()) return;
      if (!std::exchange(changed, true)) c.change();
    });
    int readings = 0;
    std::vector<int> widths = RequestVersions::Run([&] {
      ++readings;
      std::vector<int> read;
      std::vector<ImageFileEntry*> entries;
      for (const std::string& name : c.names) {
        if (name[0] == '?') {
          read.push_back(
              platform::LookAtName((root / name.substr(1)).string().c_str()).identity.known ? 1
                                                                                            : 0);
          entries.push_back(nullptr);
          continue;
        }
        EntryRef entry(pool, pool.selectImageFile(AnsiToWide((root / name).string()).c_str(),
                                                  origin, nullptr));
        read.push_back(entry->Reader()->Layout().width);
        entries.push_back(entry.get());
      }
      // When nothing moved on, one file by several names is one version
      // of it (an entry per name: each name may make another family).
      for (size_t i = 0; c.readings == 1 && i < c.names.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (read[i] == read[j] && entries[i] != nullptr && entries[j] != nullptr) {
            EXPECT_EQ(entries[i]->Identity(), entries[j]->Identity()) << c.names[i];
            EXPECT_EQ(entries[i] == entries[j], c.names[i] == c.names[j]) << c.names[i];
          }
        }
      }
      return read;
    });
    pool.SetSelectHook(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(readings, c.readings);
  }
}

TEST_F(PlateFileTest, APlatePlacedAgainIsOpenedFromTheFileTheRequestHolds) {
  // The request placed the plate at the origin; then the plate is replaced,
  // removed or its mode changed; a placement elsewhere must open the file
  // again, and opens the very file the request holds: the request neither
  // reads again nor mixes in the newer plate.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"renamed over", [&] { WriteFakePlate(path, "200x100:100x10:1:91", false); }},
      {"removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }},
      {"its mode changed", [&] { ASSERT_EQ(chmod(path.c_str(), 0600), 0); }},
  };
  const double elsewhere[2] = {1.0, 1.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFakePlate(path, "300x200:100x10:1:7", false);
    int readings = 0;
    const int width = RequestVersions::Run([&] {
      ++readings;
      EntryRef placed(pool, Select(origin));
      if (readings == 1) c.change();
      EntryRef moved(pool, Select(elsewhere));
      EXPECT_NE(moved.get(), placed.get());
      EXPECT_EQ(moved->Identity(), placed->Identity());
      return moved->Reader()->Layout().width;
    });
    EXPECT_EQ(width, 300);
    EXPECT_EQ(readings, 1);
    pool.CloseFilesNotIn({});
  }
}

// A plate read once and then gone: the next request answers as for a file
// that never was (the opener's own answer), at once; put back, it is read
// again; replaced, the new file is read.
TEST_F(PlateFileTest, APlateThatIsGoneAnswersAsAMissingFile) {
  const std::string aside = path + ".aside";
  WriteFakePlate(path, "300x200:100x10:1:7", false);
  RequestVersions::Run([&] { EntryRef(pool, Select(origin)); });
  ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
  for (int request = 0; request < 2; ++request) {
    int readings = 0;
    try {
      RequestVersions::Run([&] {
        ++readings;
        EntryRef(pool, Select(origin));
      });
      ADD_FAILURE() << "a gone plate was read";
    } catch (const UNKNOWNFORMAT&) {
      // The fake opener's answer for a name that names no file.
    } catch (const ERROR_STRING& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(readings, 1);
  }
  // Put back: read again.
  ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
  EXPECT_EQ(RequestVersions::Run(
                [&] { return Compare(*EntryRef(pool, Select(origin)).get(), 300, 200, 7); }),
            "");
  // Removed during a request (after its first lookup): the reading again
  // finds it still missing and answers so.
  pool.SetSelectHook([&](const std::string&) { (void)std::rename(path.c_str(), aside.c_str()); });
  int readings = 0;
  try {
    RequestVersions::Run([&] {
      ++readings;
      EntryRef(pool, Select(origin));
      EntryRef(pool, Select(origin));
      (void)platform::LookAtName((path + ".other").c_str());
    });
    ADD_FAILURE() << "a removed plate was read";
  } catch (const UNKNOWNFORMAT&) {
  }
  pool.SetSelectHook(nullptr);
  EXPECT_EQ(readings, 2);
  // Replaced by another file: the new one is read.
  WriteFakePlate(path, "200x100:100x10:1:91", false);
  EXPECT_EQ(RequestVersions::Run(
                [&] { return Compare(*EntryRef(pool, Select(origin)).get(), 200, 100, 91); }),
            "");
}

TEST_F(PlateFileTest, ARequestWhoseFilesMoveOnAtEveryReadingFailsAfterItsLastAttempt) {
  const std::string second = folder / "second";
  WriteFakePlate(path, "300x200:100x10:1:7", false);
  WriteFakePlate(second, "200x100:100x10:1:9", false);
  int readings = 0, versions = 0;
  pool.SetSelectHook([&](const std::string& selected) {
    if (selected == path)
      WriteFakePlate(path, std::to_string(100 + ++versions) + "x10:10x10:1:3", false);
  });
  try {
    RequestVersions::Run([&] {
      ++readings;
      EntryRef(pool, Select());
      EntryRef(pool, pool.selectImageFile(AnsiToWide(second).c_str(), nullptr, nullptr));
    });
    ADD_FAILURE() << "the request answered";
  } catch (const ERROR_STRING& e) {
    EXPECT_EQ(std::string(e.what()), "Image file " + path + " changed while it was read");
  }
  pool.SetSelectHook(nullptr);
  EXPECT_EQ(readings, RequestVersions::kAttempts);
  // The request's scopes are gone: a new one reads the plate as it is now.
  RequestVersions::Run(
      [&] { EXPECT_EQ(EntryRef(pool, Select())->Reader()->Layout().width, 100 + versions); });
}

TEST(BlockHandOver, ABlockClaimedForUnpackingKeepsItsState) {
  // A consumer saw the row's last block loaded and hands it to itself, but
  // another thread claimed it for unpacking in between: the claim stands and
  // the consumer's take reports the block as skipped.
  struct Case {
    BlockState before, after;
    bool skipped;
  };
  const Case cases[] = {{BlockState::Loaded, BlockState::Unpacking, false},
                        {BlockState::Reading, BlockState::Unpacking, false},
                        {BlockState::HandedOver, BlockState::Unpacking, false},
                        {BlockState::Unpacking, BlockState::Unpacking, true},
                        {BlockState::PartlyUnpacked, BlockState::PartlyUnpacked, true},
                        {BlockState::Unpacked, BlockState::Unpacked, true}};
  for (const Case& c : cases) {
    ImageBlock block;
    block.SetState(c.before);
    BlockConsumer consumer;
    consumer.BlockReady(&block);
    bool skipped = false;
    EXPECT_EQ(consumer.TakeReady(&skipped), &block);
    EXPECT_EQ(skipped, c.skipped) << int(c.before);
    EXPECT_EQ(block.State(), c.after) << int(c.before);
  }
}

}  // namespace
