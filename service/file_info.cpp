/*
 * Gathers what the information panel shows for an image set: GetFileInfo opens the set through the
 * pool and appends one record per channel with its colour, file name, format name and XMP handle,
 * and PackPanelRecords copies those records into the panel library's fixed channel structs. The
 * packed handles and format names refer into the composite and the records, so both must stay
 * alive while the panel uses them.
 */
#include "service/file_info.h"

#include <cstring>

#include "foundation/colours.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"

std::unique_ptr<CompositeImage> GetFileInfo(ImageFilePool& pool, ImageRequest& request,
                                            std::vector<std::unique_ptr<FileInfoRecord>>& list) {
  LogPrintf(g_Log, "GetFileInfo");
  // Without applydist both distortions are forced to 1.0 in the request itself before the set is
  // opened.
  if (!request.applydist) {
    request.fdistx = request.fdisty = 1.0;
    request.ddistx = request.ddisty = 1.0;
  }
  g_ColourMatchLevel.store(static_cast<int16_t>(request.colormatching));
  const double distortion[2] = {request.fdistx, request.fdisty};
  std::unique_ptr<CompositeImage> image =
      GetFileFormat(pool, request.file.Text(), distortion, request.mfile != 0 ? 1 : 0);
  for (int channel = 0; channel < image->ChannelCount(); ++channel) {
    auto record = std::make_unique<FileInfoRecord>();
    const SeparationRecord& separation = image->Channel(channel)->Separation();
    record->CopyColour(separation);
    record->SetFileName(separation.FileName());
    record->xmp = image->Xmp(channel, record->formatName);
    list.push_back(std::move(record));
  }
  return image;
}

PanelRecords PackPanelRecords(const std::vector<std::unique_ptr<FileInfoRecord>>& list) {
  PanelRecords panel;
  // Channels past kMaxInfoChannels are dropped: a 200-channel set packs 128.
  const size_t count = std::min(list.size(), size_t(kMaxInfoChannels));
  panel.channels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const FileInfoRecord& record = *list[i];
    PelvandaChannel& c = panel.channels[i];
    std::memset(&c, 0, sizeof c);
    WideToCodePage(c.colourName, record.name, sizeof c.colourName, CP_UTF8, true);
    c.cyan = float(record.cyan);
    c.magenta = float(record.magenta);
    c.yellow = float(record.yellow);
    c.black = float(record.black);
    c.mixMode = record.mixMode;
    // Going through uint16_t keeps the low 16 bits without sign extension: flags -1 becomes
    // 0xFFFF.
    c.flags = uint32_t(uint16_t(record.flags));
    panel.handles.push_back(record.xmp);
    panel.formatNames.push_back(record.formatName.Name());
  }
  return panel;
}
