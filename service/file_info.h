// The file information of an image set for the client's information panel:
// one record per channel (its colour, its file's format name and XMP handle),
// and the 800-byte channel records the panel library receives.
//
// Used by ShowFileInfoPaint on the AWT thread; no shared state.
#pragma once

#include <memory>
#include <vector>

#include "foundation/named_values.h"
#include "imagecache/composite/composite_image.h"
#include "imagefiles/core/image_file.h"
#include "outside/pelvanda/pelvanda.h"
#include "service/request/image_request.h"

// The panel shows at most this many channels.
constexpr int kMaxInfoChannels = 128;

// A channel's separation with its file's format name ("Unknown" until known)
// and XMP handle (kept by the file: valid while the composite lives).
struct FileInfoRecord : SeparationRecord {
  NAMED_OBJECT formatName{"Unknown"};
  XMPHandle* xmp = nullptr;
};

// The records of the request's image set, in channel order. The returned
// composite holds the set's files open: keep it while the records' handles
// are used. Sets the process-wide colour matching level from the request.
// The pool's exceptions pass on.
std::unique_ptr<CompositeImage> GetFileInfo(ImageFilePool& pool, ImageRequest& request,
                                            std::vector<std::unique_ptr<FileInfoRecord>>& list);

// What ShowInfo receives: at most kMaxInfoChannels records with their
// handles and format names (pointing into the records).
struct PanelRecords {
  std::vector<PelvandaChannel> channels;
  std::vector<XMPHandle*> handles;
  std::vector<const char*> formatNames;
};
// Raises the conversion error when a colour name does not fit 128 bytes in UTF-8.
PanelRecords PackPanelRecords(const std::vector<std::unique_ptr<FileInfoRecord>>& list);
