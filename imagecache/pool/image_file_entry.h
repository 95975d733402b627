// ImageFileEntry: one open image file of the pool: its reader, its blocks,
// one TilePyramid per separation, the prefetch cursor, the offset and
// distortion under which it was placed and its error text.
//
// Ownership and lifetime: owned by the ImageFilePool. Callers of
// selectImageFile get the entry with one user reference and give it back
// with ImageFilePool::ReleaseEntry (or hold it in an EntryRef); image caches
// keep theirs while they exist. An entry marked closing is destroyed only
// when no user holds it, no prefetch step uses it (use count 0) and no read
// of it is in flight; a selection that finds it again revives it. An entry
// whose path names another file now (rewritten or replaced under the same
// name) is stale: closing for good, found only by selections pinned to its
// file (FileIdentity), and destroyed like any closing entry once nobody uses
// it.
//
// Threads: setFileName runs on the selecting thread before the entry is
// listed (no lock: the open may take long); setOffset / setDistortion of a
// listed entry run under the pool's list lock; the block operations take
// the queue lock themselves; UnpackBlockRow runs on the thread that holds
// the row's last block in state 5 (or 6). The prefetch cursor and use count belong to the
// prefetcher lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "imagecache/pool/image_block.h"
#include "imagecache/tiles/tile_pyramid.h"
#include "imagefiles/core/image_file.h"
#include "platform/files.h"
#include "platform/folder_listing.h"

class ImageFilePool;

class ImageFileEntry {
 public:
  ImageFileEntry(ImageFilePool& pool, int serial);
  // Deletes the reader, the blocks and the pyramids (their tiles and swap
  // files with them).
  ~ImageFileEntry();
  ImageFileEntry(const ImageFileEntry&) = delete;
  ImageFileEntry& operator=(const ImageFileEntry&) = delete;

  // Opens the file through the pool's opener (its exceptions pass on),
  // works out the joined count and, with an offset, places the entry.
  void setFileName(const char16_t* name, const double* offset, const double distortion[2]);
  // Places the entry once: blocks, pyramids, prefetch cursor; active.
  void setOffset(const double offset[2]);
  void setDistortion(const double distortion[2]);
  // Prefetch end from the prefetch start (prefetcher lock).
  void UpdatePrefetchRange();
  // Takes every tile of every plane out of the tile manager's lists.
  void UnlinkTiles();
  // Takes the names of its swap files off the disk (the library ends while
  // the entry is still read; the open files keep serving their tiles).
  void RemoveSwapNames();

  // Queues the block row's unloaded blocks at the end of the read queue;
  // the row's last block is attached to the consumer. Marks the row
  // requested. True when a block was queued. For a file read in order a
  // row whose preceding row (in its separation, or in the file) is not
  // loaded, queued or being read is not queued: the queue is read in its
  // order, and that row would be read before the one above it.
  bool QueueBlockRow(int separation, int row, BlockConsumer* consumer);
  // Collects the row's blocks that must be read into requests (taking
  // queued ones out of the read queue), attaches the last block to the
  // consumer, hands a loaded last block over at once and reports a last
  // block being unpacked elsewhere as a conflict. True when a block went
  // into requests.
  bool RequestBlocks(int separation, int row, BlockList& requests, BlockConsumer* consumer,
                     std::vector<ImageBlock*>& conflicts);
  // Unpacks the row of `last` (its last block) into the pyramid's line
  // records: the whole row, or one line with oneLine, or the lines
  // first..end-1 from source. Throws ERROR_STRING with the file's error
  // text when a block of the row failed (ImageBlock::failed), and the
  // reader's decode errors. A row whose blocks were read is unpacked even
  // when the file failed elsewhere since. Returns the lines produced.
  int UnpackBlockRow(ImageBlock* last, bool oneLine, LineSource* source, int first, int end);

  // The file's failure: the text of the first failure met in it ("" when
  // none), which every later use of the file answers.
  std::string ErrorText() const;
  bool Failed() const;
  // Records a failure met in the file (its whole text; the entry becomes
  // inactive). The first failure is kept; later ones do not replace
  // it. True when the text is not the file's recorded failure from before,
  // i.e. when the caller has a line of its own to log.
  bool SetError(const char* text);

  // The file opened, as its reader's open descriptor gives it (fstat; never
  // a look at the path), so the identity is always that of the data read.
  // Unknown for readers that opened no file (names that are no path). Set
  // by setFileName before the entry is listed; fixed afterwards.
  const platform::FileIdentity& Identity() const { return m_Identity; }

  // The names the reader looked at when it opened (the members of its
  // separation family) and what each named then (unknown: nothing), and
  // the folders it listed (a named-colour family) with the names found.
  // Set by setFileName before the entry is listed; fixed afterwards.
  struct Look {
    std::string name;  // a listing's pattern
    platform::FileIdentity identity;
    bool listing = false;
    std::vector<std::string> listed;  // a listing's names
    platform::NameFilter filter;      // a listing's filter
  };
  const std::vector<Look>& Looks() const { return m_Looks; }
  // Whether the reader read the colour palette when it opened (colours of
  // separation files from their names), and which generation of it (see
  // SeparationPaletteGeneration); known false when the palette changed
  // while it opened. Set by setFileName before the entry is listed.
  struct PaletteUse {
    bool used = false;
    bool known = false;
    uint64_t generation = 0;
  };
  const PaletteUse& Palette() const { return m_Palette; }

  IMAGEFILE* Reader() const { return m_Reader.get(); }
  // The plate's path as the request named it (UTF-8), for the lines that
  // must name it. Set by setFileName before the entry is listed.
  const std::string& PlatePath() const { return m_PlatePath; }
  ImageFilePool& Pool() const { return m_Pool; }
  int Serial() const { return m_Serial; }
  ImageBlock& Block(int i) { return m_Blocks[size_t(i)]; }
  int BlockCount() const { return m_BlockCount; }
  TilePyramid& Pyramid(int separation) { return *m_Pyramids[size_t(separation)]; }
  int PyramidCount() const { return int(m_Pyramids.size()); }
  const double* Offset() const { return m_Offset; }
  const double* Distortion() const { return m_Distortion; }
  bool OffsetSet() const { return m_OffsetSet.load(); }
  int JoinedCount() const { return m_Joined; }
  // The block index of a separation's block row and column.
  int BlockIndex(int separation, int row, int column) const;

  // Prefetch cursor (prefetcher lock).
  int32_t prefetchStart = -1;
  int32_t prefetchEnd = -1;
  std::atomic<bool> inactive{true};
  std::atomic<bool> closing{false};  // set under the list lock
  std::atomic<bool> stale{false};    // its path names another file now (list lock)
  std::atomic<int32_t> useCount{0};  // prefetch steps decoding its blocks
  std::atomic<int32_t> users{0};     // selections and caches holding it

 private:
  ImageFilePool& m_Pool;
  const int m_Serial;
  std::unique_ptr<ImageBlock[]> m_Blocks;
  int m_BlockCount = 0;
  std::unique_ptr<IMAGEFILE> m_Reader;
  std::string m_PlatePath;
  platform::FileIdentity m_Identity;
  std::vector<Look> m_Looks;
  PaletteUse m_Palette;
  std::vector<std::unique_ptr<TilePyramid>> m_Pyramids;
  mutable MUTEX m_ErrorLock;
  std::string m_Error VQ_GUARDED_BY(m_ErrorLock);
  double m_Offset[2] = {0.0, 0.0};
  double m_Distortion[2] = {1.0, 1.0};
  std::atomic<bool> m_OffsetSet{false};
  int32_t m_Joined = 1;
};

// The bytes of the block rows one prefetch step reads and unpacks together.
constexpr int64_t kJoinedGroupBytes = 5000000;

// Works out the joined count: block rows read and unpacked together, about
// groupBytes, a power of two in lines when the block height allows; at
// least one row.
int JoinedBlockRows(int64_t bytesPerLine, int linesPerBlock, int blocksAcross,
                    int blocksPerSeparation, int64_t groupBytes = kJoinedGroupBytes);
