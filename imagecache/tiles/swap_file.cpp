/*
 * Keeps one pyramid's evicted tile forms in a scratch file that is opened on the first Write.
 * Write appends at m_Position, or rewrites a writing tile's raw bytes at its earlier swapOffset;
 * Read fills a fresh buffer from swapOffset. Once a create or write fails, m_Failed makes every
 * later Write return false.
 */
#include "imagecache/tiles/swap_file.h"

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/tiles/tile_memory.h"
#include "imagecache/tiles/tile_plane.h"
#include "platform/scratch_files.h"

SwapFile::~SwapFile() {
  if (m_File == platform::kInvalidFile) return;
  platform::CloseFile(m_File);
  // RemoveName clears m_Path, so a name already deleted is not deleted again.
  if (!m_Path.empty()) platform::DeleteFile(m_Path.c_str());
}

void SwapFile::RemoveName() {
  m_Failed = true;
  // m_Failed is set even with no open file, so later writes are refused.
  if (m_File == platform::kInvalidFile || m_Path.empty()) return;
  platform::DeleteFile(m_Path.c_str());
  m_Path.clear();
}

bool SwapFile::Open(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    m_File = platform::CreateScratchFile(folder, "VW", ".tmp", &m_Path);
    if (m_File != platform::kInvalidFile) return true;
  }
  LogPrintf(g_Log, "Cannot create a swap file; tiles of this file stay in memory");
  m_Failed = true;
  return false;
}

bool SwapFile::Write(Tile& tile, const std::vector<std::string>& folders) {
  if (m_Failed || tile.stored == nullptr) return false;
  if (m_File == platform::kInvalidFile && !Open(folders)) return false;
  const bool writing = tile.mode == kTileWriting;
  const int64_t size = writing ? tile.plane->TileBytes() : tile.storedSize;
  // A writing tile already in the file is rewritten in place; anything else
  // is appended.
  const int64_t at = writing && tile.swapOffset >= 0 ? tile.swapOffset : m_Position;
  if (platform::WriteAt(m_File, tile.stored, size_t(size), at) != size) {
    LogPrintf(g_Log, "Cannot write the swap file %s; tiles of this file stay in memory",
              m_Path.c_str());
    m_Failed = true;
    return false;
  }
  // An in-place rewrite lands before m_Position and leaves it, so the file does not grow.
  if (at == m_Position) m_Position += size;
  tile.swapOffset = at;
  if (writing) {
    tile.mode = kTileRaw;
    tile.storedSize = int32_t(size);
  }
  return true;
}

void SwapFile::Read(Tile& tile) {
  const bool raw = tile.mode == kTileWriting || tile.mode == kTileRaw;
  const int64_t size = raw ? tile.plane->TileBytes() : tile.storedSize;
  TileBuffers& buffers = tile.plane->Manager().Buffers();
  uint8_t* bytes = buffers.Take(int(size), -1, tile.plane->Large());
  if (m_File == platform::kInvalidFile || tile.swapOffset < 0 ||
      platform::ReadAt(m_File, bytes, size_t(size), tile.swapOffset) != size) {
    // On a failed read the tile keeps its old stored pointer, and the new buffer goes back before
    // the throw.
    buffers.Give(bytes);
    throw ERROR_STRING("Cannot read the swap file");
  }
  // The old stored form is given back only after a good read.
  buffers.Give(tile.stored);
  tile.stored = bytes;
  tile.storedSize = int32_t(size);
}
