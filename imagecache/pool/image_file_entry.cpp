#include "imagecache/pool/image_file_entry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/diag_log.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/sepsets/separation_set.h"
#include "platform/name_looks.h"

namespace {

std::string Narrow(const char16_t* text) { return WideToAnsi(std::u16string_view(text)); }

// Keeps what a reader's open looked at and listed (the members of its
// separation family), answered by the looks installed before (the request's) or by the
// disk. Installed on the opening thread for the open only.
class OpenLooks final : public platform::NameLooks {
 public:
  explicit OpenLooks(std::vector<ImageFileEntry::Look>& out)
      : m_Out(out), m_Outer(platform::SetThreadNameLooks(this)) {}
  ~OpenLooks() override { platform::SetThreadNameLooks(m_Outer); }
  OpenLooks(const OpenLooks&) = delete;
  OpenLooks& operator=(const OpenLooks&) = delete;

  platform::NameLook Look(const char* path) override {
    const platform::NameLook look = m_Outer != nullptr
                                        ? m_Outer->Look(path)
                                        : platform::NameLook{platform::IdentifyFile(path), true};
    m_Out.push_back(ImageFileEntry::Look{path, look.identity, false, {}, {}});
    return look;
  }
  platform::NameListing List(const char* pattern, const platform::NameFilter& filter) override {
    platform::NameListing listing =
        m_Outer != nullptr ? m_Outer->List(pattern, filter)
                           : platform::NameListing{platform::ListNamesNow(pattern, filter), true};
    m_Out.push_back(
        ImageFileEntry::Look{pattern, platform::FileIdentity(), true, listing.names, filter});
    return listing;
  }
  bool Note(const char* text) override { return m_Outer == nullptr || m_Outer->Note(text); }

 private:
  std::vector<ImageFileEntry::Look>& m_Out;
  platform::NameLooks* const m_Outer;
};

}  // namespace

int JoinedBlockRows(int64_t bytesPerLine, int linesPerBlock, int blocksAcross,
                    int blocksPerSeparation, int64_t groupBytes) {
  const int64_t bytesPerBlock = bytesPerLine * int64_t(linesPerBlock);
  if (bytesPerBlock <= 0) return 1;
  int64_t count = groupBytes / bytesPerBlock;
  if (blocksAcross > 0 && count * blocksAcross > blocksPerSeparation) {
    count = blocksPerSeparation / blocksAcross;
  }
  if (count <= 0) count = 1;
  const int64_t lines = int64_t(linesPerBlock) * count;
  int64_t p = 1;
  while (p * 2 <= lines) p *= 2;
  if (linesPerBlock > 0 && p % linesPerBlock == 0) count = p / linesPerBlock;
  return int(count);
}

ImageFileEntry::ImageFileEntry(ImageFilePool& pool, int serial) : m_Pool(pool), m_Serial(serial) {}

ImageFileEntry::~ImageFileEntry() {
  // Pyramids first: their line records count against the pool.
  m_Pyramids.clear();
  for (int i = 0; i < m_BlockCount; ++i) {
    m_Pool.heldRawBytes.fetch_sub(m_Blocks[size_t(i)].data.Size());
  }
  m_Blocks.reset();
  m_Reader.reset();
}

void ImageFileEntry::setFileName(const char16_t* name, const double* offset,
                                 const double distortion[2]) {
  const std::string path = Narrow(name);
  m_PlatePath = path;
  if (offset != nullptr) {
    LogPrintf(g_Log, "setFileName %s dist=%.3f,%.3f offset=%.3f,%.3f", path.c_str(), distortion[0],
              distortion[1], offset[0], offset[1]);
  } else {
    LogPrintf(g_Log, "setFileName %s dist=%.3f,%.3f", path.c_str(), distortion[0], distortion[1]);
  }
  inactive.store(true);
  LogPrintf(g_Log, "Opening file %d", m_Serial);
  if (!m_Pool.Opener()) throw UNKNOWNFORMAT();
  {
    OpenLooks looks(m_Looks);
    // The codecs' lines while the formats look at the file name it.
    DiagPlateScope plate(m_PlatePath.c_str());
    // A reader that reads colours from file names reads the palette: its
    // separations are of that palette's generation (unknown when the
    // palette changed while it opened).
    const uint64_t before = SeparationPaletteGeneration();
    const PaletteReads reads = ThreadPaletteReads();
    m_Reader = m_Pool.Opener()(name, distortion);
    const PaletteReads after = ThreadPaletteReads();
    if (after.count != reads.count) {
      m_Palette.used = true;
      m_Palette.generation = after.generation;
      m_Palette.known = after.generation == before;
    }
  }
  if (m_Reader == nullptr) throw UNKNOWNFORMAT();
  if (m_Reader->Opened() != nullptr) m_Identity = m_Reader->Opened()->Identity();
  m_Distortion[0] = distortion[0];
  m_Distortion[1] = distortion[1];
  const RasterLayout& layout = m_Reader->Layout();
  m_Joined = JoinedBlockRows(layout.bytesPerLine, layout.linesPerBlock, m_Reader->BlocksAcross(),
                             m_Reader->BlocksPerSeparation(), m_Pool.JoinedGroupBytes());
  LogPrintf(g_Log, "Joined blocks for image file %d: %d", m_Serial, m_Joined);
  if (offset != nullptr) setOffset(offset);
}

void ImageFileEntry::setOffset(const double offset[2]) {
  LogPrintf(g_Log, "setOffset(%d) %s offset=%.3f,%.3f", m_Serial, Narrow(m_Reader->Path()).c_str(),
            offset[0], offset[1]);
  if (m_OffsetSet.load()) return;
  m_Offset[0] = offset[0];
  m_Offset[1] = offset[1];

  m_BlockCount = m_Reader->TotalBlocks();
  m_Blocks = std::make_unique<ImageBlock[]>(size_t(m_BlockCount));
  for (int i = 0; i < m_BlockCount; ++i) {
    m_Blocks[size_t(i)].index = i;
    m_Blocks[size_t(i)].file = this;
  }
  double resolution[2];
  m_Reader->GetResolution(resolution, true);
  const int64_t originX = std::llround(m_Offset[0] * resolution[0]);
  const int64_t originY = std::llround(m_Offset[1] * resolution[1]);
  const RasterLayout& layout = m_Reader->Layout();
  const int separations = std::max(1, layout.samples);
  for (int s = 0; s < separations; ++s) {
    m_Pyramids.push_back(std::make_unique<TilePyramid>(m_Pool.TileMemory(), layout,
                                                       m_Reader->Polarity(), originX, originY,
                                                       &m_Pool.heldLineBytes));
  }
  // The prefetcher reads the cursor only of active entries, so it is set
  // here without its lock (which must not be taken under the list lock).
  prefetchStart = m_Reader->BlocksAcross() - 1;
  UpdatePrefetchRange();
  m_OffsetSet.store(true);
  inactive.store(false);
}

void ImageFileEntry::setDistortion(const double distortion[2]) {
  LogPrintf(g_Log, "setDistortion(%d) %s dist=%.3f,%.3f", m_Serial,
            Narrow(m_Reader->Path()).c_str(), distortion[0], distortion[1]);
  m_Distortion[0] = distortion[0];
  m_Distortion[1] = distortion[1];
  m_Reader->SetDistortion(distortion);
}

void ImageFileEntry::UpdatePrefetchRange() {
  prefetchEnd = prefetchStart;
  if (m_Joined >= 2) {
    const int64_t across = m_Reader->BlocksAcross();
    const int64_t s = m_Reader->BlocksPerSeparation();
    int64_t end = int64_t(prefetchStart) + int64_t(m_Joined - 1) * across;
    const int64_t limit = s * (prefetchStart / s + 1);
    if (end >= limit) end = limit - 1;
    prefetchEnd = int32_t(end);
  }
}

void ImageFileEntry::UnlinkTiles() {
  for (auto& pyramid : m_Pyramids) {
    for (int l = 0; l < pyramid->Levels(); ++l) m_Pool.TileMemory().CancelKey(pyramid->Level(l));
  }
}

void ImageFileEntry::RemoveSwapNames() {
  for (auto& pyramid : m_Pyramids) m_Pool.TileMemory().RemoveSwapName(pyramid->Swap());
}

int ImageFileEntry::BlockIndex(int separation, int row, int column) const {
  return separation * m_Reader->BlocksPerSeparation() + row * m_Reader->BlocksAcross() + column;
}

bool ImageFileEntry::QueueBlockRow(int separation, int row, BlockConsumer* consumer) {
  bool queued = false;
  {
    SCOPED_LOCK lock(m_Pool.QueueLock());
    const bool wasEmpty = m_Pool.QueueEmpty();
    const int across = m_Reader->BlocksAcross();
    // A file read in order: a row goes into the queue only behind the row
    // before it. That row may have been queued and dropped (its file was
    // closed while the prefetcher queued its window, then selected again);
    // the rows queued after the drop were then read first and the reader
    // failed. The dropped rows are queued again from the prefetch position.
    const uint8_t order = m_Reader->ReadOrderKind();
    const int firstBlock = BlockIndex(separation, row, 0);
    const bool first = order == kReadSeparationInOrder ? row == 0 : firstBlock == 0;
    if (order != kReadAnyOrder && !first &&
        Block(firstBlock - 1).State() == BlockState::NotLoaded) {
      return false;
    }
    for (int c = 0; c < across; ++c) {
      ImageBlock& block = Block(BlockIndex(separation, row, c));
      if (block.State() == BlockState::NotLoaded) {
        block.SetState(BlockState::Queued);
        m_Pool.Append(&block);
        queued = true;
        if (c == across - 1 && consumer != nullptr) consumer->AttachBlock(&block);
      }
      block.requested.store(true);
    }
    if (!(wasEmpty && queued)) return queued;
  }
  m_Pool.WakeReader();
  return queued;
}

bool ImageFileEntry::RequestBlocks(int separation, int row, BlockList& requests,
                                   BlockConsumer* consumer, std::vector<ImageBlock*>& conflicts) {
  bool added = false;
  SCOPED_LOCK lock(m_Pool.QueueLock());
  const int across = m_Reader->BlocksAcross();
  for (int c = 0; c < across; ++c) {
    ImageBlock& block = Block(BlockIndex(separation, row, c));
    const bool last = c == across - 1;
    switch (block.State()) {
      case BlockState::Queued:
        if (!block.inQueue.load()) {
          // In another consumer's request list, about to be queued by it.
          if (last) consumer->AttachBlock(&block);
          break;
        }
        m_Pool.Unlink(&block);
        [[fallthrough]];
      case BlockState::NotLoaded:
        block.SetState(BlockState::Queued);
        requests.Append(&block);
        added = true;
        if (last) consumer->AttachBlock(&block);
        break;
      case BlockState::Reading:
        if (last) consumer->AttachBlock(&block);
        break;
      case BlockState::HandedOver:
      case BlockState::Loaded:
        if (last) consumer->BlockReady(&block);
        break;
      case BlockState::Unpacking:
      case BlockState::PartlyUnpacked:
        if (last) conflicts.push_back(&block);
        break;
      case BlockState::Unpacked:
        break;
    }
  }
  return added;
}

int ImageFileEntry::UnpackBlockRow(ImageBlock* last, bool oneLine, LineSource* source, int first,
                                   int end) {
  const RasterLayout& layout = m_Reader->Layout();
  const int perSeparation = m_Reader->BlocksPerSeparation();
  const int across = m_Reader->BlocksAcross();
  // A block whose read failed or was left out holds no data: the row
  // answers the file's failure and never reaches a decoder. Rows that were
  // read are whole, whatever failed in the file after them.
  for (int c = last->index - (across - 1); c <= last->index; ++c) {
    if (!m_Blocks[size_t(c)].failed.load()) continue;
    const std::string error = ErrorText();
    throw ERROR_STRING("%s", error.empty() ? "Unknown error" : error.c_str());
  }
  const int separation = last->index / perSeparation;
  const int row = (last->index % perSeparation) / across;
  int count;
  if (source != nullptr) {
    count = end - first;
  } else {
    first = row * layout.linesPerBlock;
    count = layout.linesPerBlock;
  }
  count = std::max(0, std::min(count, layout.height - first));
  if (count == 1) oneLine = false;
  if (oneLine) count = 1;
  if (count == 0) return 0;

  TilePyramid& pyramid = Pyramid(std::min(separation, PyramidCount() - 1));
  LineRecord* records = pyramid.Lines() + first;
  const int lineBytes = layout.bytesPerLine;
  // Image caches read line records under the pyramid lock while rows are
  // unpacked, and prefetch steps hold it while they write a group into the
  // tiles; so the row is decoded into fresh buffers of its own, without the
  // lock, and they are put into the records under the lock when the row is
  // done (a line a record held is freed then).
  // The codecs' lines while the row is decoded name the plate.
  DiagPlateScope plate(m_PlatePath.c_str());
  std::vector<LineRecord> work(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    // A line the tiles took before, or new; parts no block writes read
    // as 0.
    work[size_t(k)].buffer = pyramid.TakeLine();
    std::memset(work[size_t(k)].buffer, 0, size_t(lineBytes));
    m_Pool.totalLineBytes.fetch_add(lineBytes);
  }
  auto dropFresh = [&] {
    for (int k = 0; k < count; ++k) pyramid.GiveLine(work[size_t(k)].buffer);
  };
  try {
    if (source != nullptr) {
      for (int k = 0; k < count; ++k) {
        if (source->NextLine(work[size_t(k)].buffer) == 0) {
          throw ERROR_STRING("Cannot decode line %d of block %d", first + k, last->index);
        }
      }
    } else {
      LineTable table;
      table.records = work.data();
      table.count = count;
      table.lineBytes = lineBytes;
      int byteOffset = 0;
      const int firstBlock = last->index - (across - 1);
      for (int c = 0; c < across; ++c, byteOffset += m_Reader->BytesPerBlockLine()) {
        ImageBlock& block = Block(firstBlock + c);
        if (block.State() == BlockState::Unpacked) continue;
        ImageBlockView view{block.index, block.data.Data(), block.data.Size()};
        m_Reader->UnpackBlock(view, table, byteOffset, oneLine);
      }
    }
  } catch (...) {
    dropFresh();
    throw;
  }
  {
    SCOPED_LOCK lock(pyramid.Lock());
    for (int k = 0; k < count; ++k) {
      if (records[k].buffer != nullptr) {
        pyramid.GiveLine(records[k].buffer);
      } else {
        m_Pool.heldLineBytes.fetch_add(lineBytes);
      }
      records[k].buffer = work[size_t(k)].buffer;
      records[k].state = 1;
    }
  }
  if (source == nullptr && !oneLine) {
    const int firstBlock = last->index - (across - 1);
    for (int c = 0; c < across; ++c) {
      ImageBlock& block = Block(firstBlock + c);
      if (block.State() == BlockState::Unpacked) continue;
      m_Pool.heldRawBytes.fetch_sub(block.data.Size());
      m_Pool.GiveRawBuffer(block.data);
      block.SetState(BlockState::Unpacked);
    }
  }
  return count;
}

std::string ImageFileEntry::ErrorText() const {
  MUTEX_LOCK lock(m_ErrorLock);
  return m_Error;
}

bool ImageFileEntry::Failed() const {
  MUTEX_LOCK lock(m_ErrorLock);
  return !m_Error.empty();
}

bool ImageFileEntry::SetError(const char* text) {
  std::string whole(text != nullptr && text[0] != '\0' ? text : "Unknown error");
  bool news;
  {
    MUTEX_LOCK lock(m_ErrorLock);
    news = whole != m_Error;
    // The first failure is the file's: the later ones follow from it (the
    // rows after a damaged one of a file read in order cannot be read
    // either), and which of them came last depends on timing.
    if (m_Error.empty()) m_Error = std::move(whole);
  }
  inactive.store(true);
  return news;
}
