// Composite images: an image set named by one text (a "|"-separated list of
// file names) turned into its channels. A set is a multi-channel file (a
// CMYK TIFF), one file per separation (names that differ by a suffix), or a
// main file whose separations lie in plate files it names (DCS). Each
// channel names one file and one plane of it, with its SeparationRecord; the
// set's geometry is taken from the file with the largest physical extent.
//
// Ownership: a CompositeImage holds a user reference on every file it
// selected in the pool (released when it is destroyed), so the readers it
// hands out stay open while it exists. It is made and used by one thread
// (a Java call); the pool it uses is shared and locks itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/named_values.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/core/image_file.h"

// One channel of an image set.
class ImageChannel : public BASE_OBJECT {
 public:
  virtual const char16_t* FileName() const = 0;
  virtual const SeparationRecord& Separation() const = 0;
  // The separation's plane in its file.
  virtual int PlaneIndex() const = 0;
  // Whether the file holds several planes.
  virtual bool IsMultichannel() const = 0;
  // The file as the set found it (null when unknown): later selections of
  // the channel's file pass it to the pool, so that a request keeps to the
  // file it measured even when the path names a newer one meanwhile.
  virtual const platform::FileIdentity* FileId() const = 0;
};

class SeparationDescriptor : public ImageChannel {
 public:
  const char16_t* FileName() const override { return fileName.c_str(); }
  const SeparationRecord& Separation() const override { return separation; }
  int PlaneIndex() const override { return planeIndex; }
  bool IsMultichannel() const override { return multichannel != 0; }
  const platform::FileIdentity* FileId() const override {
    return identity.known ? &identity : nullptr;
  }

  std::u16string fileName;
  platform::FileIdentity identity;
  SeparationRecord separation;
  int planeIndex = 0;
  uint8_t multichannel = 0;
};

// What the renderers, analysis and image parameters see of an image set.
class FileFormat {
 public:
  virtual ~FileFormat() = default;
  virtual ImageChannel* Channel(int n) = 0;
  // The XMP handle of channel n's file (kept by the file, which stays open
  // while this set lives), setting the format name; null when none could be
  // made.
  virtual XMPHandle* Xmp(int n, NAMED_OBJECT& formatName) = 0;
  virtual RasterLayout Layout() const = 0;
  // Dots per millimetre (with distortion).
  virtual std::pair<double, double> Resolution() const = 0;
  // Width / resolution x and height / resolution y, in millimetres (0 for an
  // axis whose resolution is not positive).
  std::pair<double, double> SizeMm() const;
};

class CompositeImage : public FileFormat {
 public:
  // Splits the list at "|" and selects every file in the pool without an
  // offset; flags bit 0 (value 1): the first file's channels are the
  // separations of its set, not its planes. The pool's exceptions
  // (UNKNOWNFORMAT, ERROR_OS, ERROR_VRK, ...) pass on for the first file
  // that cannot be opened; a plate or sibling file that does not exist only
  // drops its channel.
  CompositeImage(ImageFilePool& pool, const char16_t* list, const double distortion[2], int flags);
  ~CompositeImage() override;
  CompositeImage(const CompositeImage&) = delete;
  CompositeImage& operator=(const CompositeImage&) = delete;

  ImageChannel* Channel(int n) override;
  XMPHandle* Xmp(int n, NAMED_OBJECT& formatName) override;
  RasterLayout Layout() const override { return m_Layout; }
  std::pair<double, double> Resolution() const override { return {m_ResX, m_ResY}; }

  int ChannelCount() const { return m_ChannelCount; }
  // Whether a channel's file name equals name, ignoring case.
  bool HasChannelFile(const char16_t* name) const;
  // Main files whose separations lie in plate files (kept open with the set).
  const std::vector<std::u16string>& ExtraFiles() const { return m_ExtraFiles; }
  ImageFilePool& Pool() const { return m_Pool; }

 private:
  // The entry of name, selected without offset and with distortion (0, 0)
  // unless given; the reference is kept.
  ImageFileEntry* Select(const std::u16string& name, const double distortion[2]);
  void Measure(IMAGEFILE* reader);
  void AddFile(const std::u16string& name, const double distortion[2], int& flags);

  ImageFilePool& m_Pool;
  int m_ChannelCount = 0;
  RasterLayout m_Layout;
  bool m_HaveLayout = false;
  double m_ResX = 0, m_ResY = 0;
  double m_BestWidth = -1, m_BestHeight = -1;
  std::vector<std::unique_ptr<SeparationDescriptor>> m_Channels;
  std::vector<std::u16string> m_ExtraFiles;
  std::vector<EntryRef> m_Held;
};

// Splits a file list at "|": no names for an empty list, no empty name after
// a trailing "|".
std::vector<std::u16string> splitFileList(const char16_t* list);

// Logs "GetFileFormat" and makes the composite of the list.
std::unique_ptr<CompositeImage> GetFileFormat(ImageFilePool& pool, const char16_t* list,
                                              const double distortion[2], int flags);

// Selects the channel's file (the very file its set found) in the pool; as
// ImageFilePool::selectImageFile.
ImageFileEntry* selectChannelFile(ImageFilePool& pool, const ImageChannel& channel,
                                  const double* offset, const double distortion[2]);

// The RasterLayout depth kind of the channel's file.
int imageDepthKind(ImageFilePool& pool, const ImageChannel& channel);
// The channel file's CAD information: false when it has none, else true with
// the reader's record in out.
bool imageCadInfo(ImageFilePool& pool, const ImageChannel& channel, void** out);
