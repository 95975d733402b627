#include "service/analysis/zrl_export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "drivers/common/pending_name.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/composite/image_sets.h"
#include "imagecache/pool/request_versions.h"
#include "imagecache/render/image_reader.h"
#include "service/analysis/analysis_area.h"
#include "service/analysis/export_lock.h"
#include "service/analysis/export_path.h"
#include "service/analysis/export_set.h"
#include "service/analysis/set_replacement.h"
#include "service/drivers/driver_writer.h"
#include "service/request/image_request.h"

namespace {

// Every file of the export is written under a temporary name 7 bytes longer
// than its own ("<name>." and six characters) and then renamed: a name the
// folder cannot take with those 7 bytes is refused before anything is made
// (the set's lock "<stem>.lock" is shorter than its files' temporary names,
// so it never fails first).
void CheckNameLengths(const ExportFolder& folder, const std::vector<std::string>& names) {
  const long limit = fpathconf(folder.Descriptor(), _PC_NAME_MAX);
  const size_t longest = limit > 0 ? size_t(limit) : size_t(NAME_MAX);
  for (const std::string& name : names) {
    if (name.size() + 1 + driverfiles::kPendingSuffixChars <= longest) continue;
    throw ERROR_STRING("Cannot write %s%s: %s", folder.Path().c_str(), name.c_str(),
                       std::strerror(ENAMETOOLONG));
  }
}

}  // namespace

void createZrlFile(ImageRequest& request, ImageFilePool& pool, DriverRegistry& registry,
                   const std::u16string& exportRoot, TEXT_OUTPUT& log,
                   const AreaReaderFactory& factory) {
  LogPrintf(log, "createZrlFile");
  ImageRequest& r = request;
  if (!r.applydist) r.fdistx = r.fdisty = r.ddistx = r.ddisty = 1.0;
  double distortion[2] = {r.fdistx, r.fdisty};
  std::unique_ptr<CompositeImage> image = GetFileFormat(pool, r.file.Text(), distortion, r.mfile);
  if (!image) throw std::bad_alloc();
  std::tie(r.resX, r.resY) = image->Resolution();

  std::vector<const ImageChannel*> channels;
  std::vector<std::unique_ptr<SeparationRecord>> records;
  std::pair<double, double> resolution{0, 0};
  for (int c = 0; c < image->ChannelCount() && c < ImageRequest::kMaxChannels; ++c) {
    if (((uint64_t(r.channelMask) >> c) & 1u) == 0) continue;
    const ImageChannel* channel = image->Channel(c);
    std::pair<double, double> res = imageResolution(pool, *channel, distortion);
    if (channels.empty())
      resolution = res;
    else if (res != resolution)
      throw ERROR_STRING("Separations have different resolutions");
    auto record = std::make_unique<SeparationRecord>();
    record->CopyColour(channel->Separation());
    record->SetFileName(channel->Separation().FileName());
    if (r.coldef.Count() > c && r.coldef.At(c) != nullptr)
      record->CopyColour(*static_cast<const COLOUR_ENTRY*>(r.coldef.At(c)));
    channels.push_back(channel);
    records.push_back(std::move(record));
  }
  // Without a channel there is no resolution to write at.
  if (channels.empty()) throw ERROR_STRING("No separation selected");

  Rectangle rect =
      analysisAreaToPixels(r.x1, r.y1, r.x2, r.y2, resolution.first, resolution.second, false);
  // Refused before any file is made.
  checkAnalysisArea(rect);
  RasterLayout layout;
  layout.depth = kDepthOneBit;
  layout.interleave = kInterleavePlanar;
  layout.width = rect.Width();
  layout.height = rect.Height();
  layout.AlignLineBytes(8);
  layout.linesPerBlock = layout.height;

  // Declared before the writer, so they are released only after the
  // writer's clean-up of an output given up has run (in the folder that
  // set holds open).
  std::optional<ExportSet> set;
  std::optional<ExportNameLock> setLock;
  std::optional<SetReplacement> replacement;
  std::optional<DriverFolderShown> shownFolder;
  DriverWriter writer(registry, "zrl", 0, kDepthOneBit);
  int blockBytes = writer.Session().GetBlockSize(layout, 0);
  int blockLines = std::clamp(blockBytes / std::max(layout.bytesPerLine, 1), 1, layout.height);
  ExportTarget target = resolveExportPath(exportRoot, r.save.Text());
  set.emplace(target);
  const ExportFolder& folder = set->Folder();
  shownFolder.emplace(folder.WritePath(), folder.Path());
  CheckNameLengths(folder, set->Names(int(channels.size())));
  setLock.emplace(set->LockKey(), folder.Descriptor(), set->LockFile());
  // Refused before anything is written when a name it would write holds
  // something that is not a file of the set.
  set->CheckReplaceable(set->Names(int(channels.size())));
  // The driver writes into the folder through its descriptor; its messages
  // name the folder by its path.
  try {
    std::vector<const SeparationRecord*> list;
    for (const auto& record : records) list.push_back(record.get());
    writer.Create(AnsiToWide(folder.WritePath()).c_str(), target.name.c_str(), resolution.first,
                  resolution.second, layout, list, ~uint64_t{0});
    bool outside = writer.Session().Node()->InvertMask(0) != 0;

    std::vector<uint8_t> block, lines;
    for (size_t n = 0; n < channels.size(); ++n) {
      writer.StartSeparation(int(n) + 100);
      const double zero[2] = {0, 0};
      std::unique_ptr<AreaReader> reader = factory(*channels[n], zero, 0, zero, zero);
      if (!reader) throw std::bad_alloc();
      if (reader->Layout().depth != kDepthOneBit)
        throw ERROR_STRING("Can only save linework images and one of the separations is contone");
      reader->Configure(1, outside, false, nullptr);
      for (int32_t y = rect.y0; y < rect.y1; y += blockLines) {
        int32_t count = std::min(blockLines, rect.y1 - y);
        Rectangle part{rect.x0, y, rect.x1, y + count};
        RasterLayout readLayout;
        int readBytes = reader->AreaLayout(readLayout, &part);
        if (readBytes < layout.bytesPerLine)
          throw ERROR_STRING("Line of %d bytes is too short for %d pixels", readBytes,
                             layout.width);
        block.resize(size_t(readBytes) * size_t(count));
        reader->ReadArea(part, block.data());
        const uint8_t* data = block.data();
        if (readBytes != layout.bytesPerLine) {
          lines.resize(size_t(layout.bytesPerLine) * size_t(count));
          for (int32_t l = 0; l < count; ++l)
            std::memcpy(lines.data() + size_t(l) * layout.bytesPerLine,
                        block.data() + size_t(l) * readBytes, size_t(layout.bytesPerLine));
          data = lines.data();
        }
        writer.Write(data, count);
      }
    }
    // Every plate read is checked before the set is put in place: an export of
    // a plate written in place meanwhile fails and leaves nothing on disk.
    RequestVersions::CheckUnchanged();
    std::vector<std::string> own;
    for (size_t n = 0; n < channels.size(); ++n) {
      own.push_back(WideToAnsi(writer.Session().GetFileName(int(n))));
    }
    // Still under the set's lock: marked as unfinished in the lock file, the
    // files are put in place and the older export's files that this one did
    // not replace go, so a reader that takes the lock finds either one
    // export's whole set or the mark.
    replacement.emplace(*set, *setLock, own);
    writer.Close();
    replacement->Finish();
  } catch (const ERROR_STRING& error) {
    if (typeid(error) != typeid(ERROR_STRING)) throw;
    const std::string shown = DriverFolderShown::Show(error.what());
    if (shown == error.what()) throw;
    throw ERROR_STRING("%s", shown.c_str());
  }
}
