#include "imagefiles/eps/eps_image_file.h"

#include <algorithm>
#include <string_view>

#include "foundation/diag_log.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "imagefiles/core/file_xmp.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/sepsets/plate_path.h"

namespace {

void FillFromSeparation(SeparationRecord& s, const SeparationInfo& info) {
  s.SetNameA(info.colourName);
  s.cyan = info.ink[0];
  s.magenta = info.ink[1];
  s.yellow = info.ink[2];
  s.black = info.ink[3];
  s.mixMode = info.opaque;
  s.flags = info.kindFlags | 1;
  s.SetFileName(AnsiToWide(info.plateExt).c_str());
}

}  // namespace

std::u16string EPSIMAGEFILE::PlateName(const SeparationInfo& info, const std::string& shown) const {
  // The reader's record holds a name cut to its field; a plate in the file
  // itself is named by the file's own path, which m_Path holds whole.
  const size_t room = sizeof info.plateFile - 1;
  if (shown.size() > room &&
      std::string_view(info.plateFile) == std::string_view(shown).substr(0, room))
    return m_Path;
  // The reader marks a TIFF plate ("TIFF Local") by "[ZXTIFF]" before its
  // file's name; the mark is the reader's own note, not part of the name: the
  // plate is the file, which the opener reads as a TIFF like any other.
  static constexpr std::string_view kTiffMark = "[ZXTIFF]";
  std::string_view name(info.plateFile);
  if (m_Main->tiffPlates != 0 && name.substr(0, kTiffMark.size()) == kTiffMark)
    name.remove_prefix(kTiffMark.size());
  return AnsiToWide(name);
}

EPSIMAGEFILE::EPSIMAGEFILE(const char16_t* path, const double distortion[2],
                           std::shared_ptr<const platform::OpenedFile> opened)
    : IMAGEFILE(path, distortion, std::move(opened)) {
  LogPrintf(g_Log, "New EPSIMAGEFILE");
  m_ReadOrder = kReadSeparationInOrder;
  installFormatLogHooks();
  // There are no short names here: the path is used as it is, in UTF-8.
  // Every open (the header, the data, the plates inside the file) goes to
  // the opened file itself: header and data are of one file. The readers
  // name the path in their messages and plate names.
  const std::string file = OpenName();
  const std::string shown = WideToAnsi(m_Path);
  CCITTParams* params = nullptr;
  m_Main.reset(OpenReadEPSFile(file.c_str(), &params, 0, shown.c_str()));
  delete params;
  if (m_Main == nullptr) throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
  m_DcsKind = m_Main->dcsKind;

  int samples = 0;
  if (m_DcsKind == 0) {
    m_RecordCount = 1;
    m_Records.reset(new SeparationRecord[1]);
    samples = 1;
  } else if (m_DcsKind == 1) {
    static const char* const kNames[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    static const char16_t* const kFiles[4] = {u"C", u"M", u"Y", u"K"};
    m_RecordCount = 4;
    m_Records.reset(new SeparationRecord[4]);
    for (int c = 0; c < 4; ++c) {
      SeparationRecord& s = m_Records[size_t(c)];
      s.SetNameA(kNames[c]);
      s.cyan = c == 0;
      s.magenta = c == 1;
      s.yellow = c == 2;
      s.black = c == 3;
      s.mixMode = 0;
      s.flags = 1;
      s.SetFileName(kFiles[c]);
      m_PlateNames.push_back(
          AnsiToWide(m_Main->dcs1Plates[c] != nullptr ? m_Main->dcs1Plates[c] : ""));
    }
  } else {
    const int count = std::min<int>(m_Main->sepCount, kEPSMaxSeparations);
    if (count > 0) {
      m_RecordCount = count;
      m_Records.reset(new SeparationRecord[size_t(count)]);
    }
    for (int i = 0; i < count; ++i) {
      const SeparationInfo* info = m_Main->seps[i];
      if (info == nullptr) throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
      FillFromSeparation(m_Records[size_t(i)], *info);
      if (info->plateOffset != 0) {
        ReaderPtr plate(OpenReadEPS(file.c_str(), nullptr, info->plateOffset, 0, shown.c_str()));
        if (plate == nullptr) throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
        m_PlateReaders.push_back(std::move(plate));
        m_SampleSeparation.push_back(i);
        m_PlateNames.emplace_back();
      } else {
        m_PlateNames.push_back(PlateName(*info, shown));
      }
    }
    // Every plate inside the file is one sample, whatever the other
    // separations are; a master whose first plate is a file of its own has
    // no image data.
    if (count > 0 && m_Main->seps[0]->plateOffset != 0) samples = int(m_PlateReaders.size());
  }
  if (m_RecordCount == 0) {
    m_RecordCount = 1;
    m_Records.reset(new SeparationRecord[1]);
  }
  m_Separations = m_RecordCount;

  if (samples > 0) {
    // A DCS 2.0 master describes no image of its own: its plates do.
    const IIS* iis = m_Main->iis;
    // The composite the master describes: its own image, or a size it gives
    // without one (then the plates' descriptions give the geometry).
    const IIS* composite =
        iis != nullptr && (m_Main->hasImage || (iis->width > 0 && iis->height > 0)) ? iis : nullptr;
    if ((iis == nullptr || !m_Main->hasImage) && !m_PlateReaders.empty())
      iis = m_PlateReaders.front()->iis;
    if (iis == nullptr) throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
    for (const ReaderPtr& plate : m_PlateReaders) {
      const IIS* other = plate->iis;
      if (other == nullptr) throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
      // Plates of another size than the composite would be cut or read past
      // their lines, or shown at a size the file does not have.
      if (composite != nullptr &&
          (other->width != composite->width || other->height != composite->height)) {
        throw ERROR_STRING(
            u"DCS file %s: its composite image of %d x %d pixels does not match its plates of "
            u"%d x %d pixels",
            m_Path.c_str(), int(std::min<uint32_t>(composite->width, INT32_MAX)),
            int(std::min<uint32_t>(composite->height, INT32_MAX)),
            int(std::min<uint32_t>(other->width, INT32_MAX)),
            int(std::min<uint32_t>(other->height, INT32_MAX)));
      }
      if (other->width != iis->width || other->height != iis->height || other->bits != iis->bits ||
          other->bytesPerLine != iis->bytesPerLine) {
        throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
      }
    }
    if (iis->samples > 1 || iis->chunky)
      throw ERROR_STRING(u"No support for interleaved EPS files in %s", m_Path.c_str());
    if (iis->bits != 1 && iis->bits != 8)
      throw ERROR_STRING(u"No support for EPS files with more than 8 bits per sample in %s",
                         m_Path.c_str());
    if (iis->width > uint32_t(INT32_MAX) || iis->height > uint32_t(INT32_MAX) ||
        iis->bytesPerLine > uint32_t(INT32_MAX)) {
      throw ERROR_STRING(u"Cannot open file %s", m_Path.c_str());
    }
    m_Layout.depth = iis->bits == 1 ? kDepthOneBit : kDepthGrey;
    m_Layout.interleave = 0;
    m_Layout.width = int(iis->width);
    m_Layout.height = int(iis->height);
    m_Layout.bytesPerLine = int(iis->bytesPerLine);
    m_Layout.linesPerBlock = 1;
    m_Layout.samples = samples;
    m_Polarity = -1;
    m_Resolution[0] = iis->xRes / 25.4;
    m_Resolution[1] = iis->yRes / 25.4;
    SetBlockGeometry(m_Layout.width, m_Layout.bytesPerLine);
  } else {
    m_Layout.samples = 0;
    m_Polarity = -1;
  }
}

EPSIMAGEFILE::~EPSIMAGEFILE() = default;

int EPSIMAGEFILE::ReadBlock(int block, BYTE_BUFFER& data) {
  EPSReader* eps = m_Main.get();
  int line = block;
  if (!m_PlateReaders.empty() && m_BlocksPerSeparation > 0) {
    size_t sample = size_t(block / m_BlocksPerSeparation);
    eps = block >= 0 && sample < m_PlateReaders.size() ? m_PlateReaders[sample].get() : nullptr;
    line = block % m_BlocksPerSeparation;
  }
  if (eps == nullptr || block < 0 || block >= m_TotalBlocks) {
    throw ERROR_STRING(u"Error reading file %s", m_Path.c_str());
  }
  // The reader writes its whole decoded line.
  int64_t size = std::max<int64_t>(int64_t(m_BytesPerBlockLine), int64_t(eps->lineBytes)) + 1;
  if (size > INT32_MAX) throw ERROR_STRING(u"Error reading file %s", m_Path.c_str());
  data.Reset(int(size));
  // The reader's own line (which line, what was wrong) is the failure's cause.
  DiagCauseScope cause;
  if (EPSReadLine(eps, reinterpret_cast<char*>(data.Data()), line, 0) != 1) {
    // A reader that could not give even its first line found no image data
    // where the file's comments put them (tiff2ps level 2 and 3 files).
    if (eps->nextLine == 0)
      throw ERROR_STRING(u"Error reading file %s: its image data were not found", m_Path.c_str());
    throw ERROR_STRING("%s", cause.FailureText("Error reading file", WideToAnsi(m_Path)).c_str());
  }
  return m_BytesPerBlockLine;
}

void EPSIMAGEFILE::UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                               bool oneLine) {
  CopyBlockLines(block, lines, byteOffset, oneLine);
}

void EPSIMAGEFILE::GetSepInfo(int n, SeparationRecord& out, bool setMember) {
  int index = n;
  // A plane of this file is one of its in-file plates; a master without
  // planes of its own (its first plate a file) numbers its separations.
  if (!setMember && m_Layout.samples > 0 && n >= 0 && size_t(n) < m_SampleSeparation.size()) {
    index = m_SampleSeparation[size_t(n)];
  }
  if (index >= 0 && index < m_RecordCount) {
    out.CopyColour(m_Records[size_t(index)]);
    out.SetFileName(m_Records[size_t(index)].FileName());
  } else {
    SeparationRecord none;
    out.CopyColour(none);
    out.SetFileName(u"");
  }
}

XMPHandle* EPSIMAGEFILE::GetXmp(NAMED_OBJECT& formatName) {
  formatName.SetName("EPS");
  return KeepXmp([this] {
    const int size[2] = {m_Layout.width, m_Layout.height};
    return createFileXmpWithSize(m_Path.c_str(), size, m_Resolution);
  });
}

bool EPSIMAGEFILE::GetPlateFileName(int n, std::u16string& name) {
  name.clear();
  if (n >= 0 && size_t(n) < m_PlateNames.size()) name = m_PlateNames[size_t(n)];
  CheckPlateName(m_Path.c_str(), name);
  return true;
}

void EPSIMAGEFILE::Close() {
  m_PlateReaders.clear();
  m_Main.reset();
}
