// SwapFile: where the stored forms of one pyramid's tiles go when the tile
// memory manager evicts them: a private scratch file ("VW" name, mode 0600,
// created exclusively in the first folder that takes it) holding the
// stored forms one after another, each at the 64-bit offset its tile
// remembers (no header, no index). Created on the first write, deleted when
// the SwapFile dies. A failure to create or write turns swapping off for
// this file for good: its tiles simply stay in memory.
//
// Owned by its TilePyramid (which outlives the tiles). Every call is made
// with the tile memory manager's lock held (Write from Evict, Read from
// LockTile), which serialises them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagecache/tiles/tile.h"
#include "platform/files.h"

class SwapFile {
 public:
  SwapFile() = default;
  // Closes and deletes the file.
  ~SwapFile();
  SwapFile(const SwapFile&) = delete;
  SwapFile& operator=(const SwapFile&) = delete;

  // Writes the tile's stored form. A writing tile (mode 1) is written as
  // raw tile bytes, in place when it was written before, and becomes mode
  // 5; any other tile is appended and its swapOffset set. True when the
  // file now holds the stored form (the caller may free it); false when
  // swapping is off or the write failed (the tile is unchanged then).
  bool Write(Tile& tile, const std::vector<std::string>& folders);
  // Brings the stored form back (tile bytes for modes 1 and 5, storedSize
  // otherwise). Throws ERROR_STRING "Cannot read the swap file" when the
  // bytes cannot be read.
  void Read(Tile& tile);

  // Deletes the file's name while its open file stays usable; the file
  // then goes when it is closed. Nothing is written any more (the end of
  // swapping).
  void RemoveName();

  bool Failed() const { return m_Failed; }
  const std::string& Path() const { return m_Path; }
  int64_t Position() const { return m_Position; }

 private:
  bool Open(const std::vector<std::string>& folders);

  platform::FileHandle m_File = platform::kInvalidFile;
  std::string m_Path;
  int64_t m_Position = 0;
  bool m_Failed = false;
};
