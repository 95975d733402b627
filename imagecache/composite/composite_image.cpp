#include "imagecache/composite/composite_image.h"

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "platform/name_looks.h"
#include "platform/os_errors.h"

namespace {

constexpr double kNoDistortion[2] = {0.0, 0.0};

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A look at a name the set is decided by, through the request (so that
// what it finds, a file or nothing, belongs to the request's moment).
platform::NameLook LookAt(const std::u16string& path) {
  return platform::LookAtName(WideToAnsi(path).c_str());
}

// Why a plate file named by a master, or a member of a separation family,
// is left out, for the log; null when it is a regular file.
const char* MissingPlate(const platform::NameLook& look) {
  if (!look.identity.known) return "not found";
  if (look.identity.kind == platform::PathKind::kFile) return nullptr;
  // What it is, in the words a plate of that kind named by a request gets.
  const char* words = platform::NotRegularFileWords(look.identity.refusal);
  return words != nullptr ? words : VQ_IS_NOT_REGULAR;
}

// The one rule for a plate file or family member that is no regular file
// (or is missing): its separation is left out, and the log says so once
// per reading of the request (its later passes take the same answer).
// False when the plate is a regular file and is read.
bool LeftOut(const std::u16string& plate, const std::u16string& of) {
  const platform::NameLook look = LookAt(plate);
  const char* missing = MissingPlate(look);
  if (missing == nullptr) return false;
  const std::string path = WideToAnsi(plate);
  if (platform::FirstNote(path.c_str())) {
    LogPrintf(g_Log, "Plate file %s of %s %s: its separation is left out", path.c_str(),
              WideToAnsi(of).c_str(), missing);
  }
  return true;
}

// Where a path's file name begins (after its last separator).
size_t NameStart(const std::u16string& path) {
  size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? 0 : slash + 1;
}

}  // namespace

std::pair<double, double> FileFormat::SizeMm() const {
  RasterLayout layout = Layout();
  auto [x, y] = Resolution();
  return {x > 0 ? layout.width / x : 0.0, y > 0 ? layout.height / y : 0.0};
}

std::vector<std::u16string> splitFileList(const char16_t* list) {
  std::vector<std::u16string> names;
  if (list == nullptr || *list == 0) return names;
  std::u16string_view text(list);
  size_t from = 0;
  while (from < text.size()) {
    size_t bar = text.find(u'|', from);
    if (bar == std::u16string_view::npos) bar = text.size();
    names.emplace_back(text.substr(from, bar - from));
    from = bar + 1;
  }
  return names;
}

CompositeImage::CompositeImage(ImageFilePool& pool, const char16_t* list,
                               const double distortion[2], int flags)
    : m_Pool(pool) {
  for (const std::u16string& name : splitFileList(list)) {
    if (HasChannelFile(name.c_str())) continue;
    AddFile(name, distortion, flags);
    flags &= ~1;  // only the first file's channels may be its set's separations
  }
  m_ChannelCount = int(m_Channels.size());
  m_Layout.samples = m_ChannelCount;
}

CompositeImage::~CompositeImage() = default;

ImageFileEntry* CompositeImage::Select(const std::u16string& name, const double distortion[2]) {
  ImageFileEntry* entry = m_Pool.selectImageFile(name.c_str(), nullptr, distortion);
  m_Held.emplace_back(m_Pool, entry);
  return entry;
}

// A file with samples competes for the widest and the tallest extent.
void CompositeImage::Measure(IMAGEFILE* reader) {
  const RasterLayout& layout = reader->Layout();
  if (!m_HaveLayout) {
    m_Layout = layout;
    m_HaveLayout = true;
  }
  double resolution[2];
  reader->GetResolution(resolution, true);
  double width = resolution[0] > 0 ? layout.width / resolution[0] : 0.0;
  double height = resolution[1] > 0 ? layout.height / resolution[1] : 0.0;
  if (width > m_BestWidth) {
    m_BestWidth = width;
    m_ResX = resolution[0];
    m_Layout.width = layout.width;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.AlignLineBytes(8);
  }
  if (height > m_BestHeight) {
    m_BestHeight = height;
    m_ResY = resolution[1];
    m_Layout.height = layout.height;
    m_Layout.linesPerBlock = layout.linesPerBlock;
  }
}

void CompositeImage::AddFile(const std::u16string& name, const double distortion[2], int& flags) {
  ImageFileEntry* entry = Select(name, distortion);
  IMAGEFILE* reader = entry->Reader();
  const int samples = reader->Layout().samples;
  int count;
  if (samples > 0) {
    Measure(reader);
    count = (flags & 1) != 0 ? reader->Separations() : samples;
  } else {
    if (!m_HaveLayout) {
      m_Layout = reader->Layout();
      m_HaveLayout = true;
    }
    count = reader->Separations();
    flags |= 1;
  }

  std::vector<std::unique_ptr<SeparationDescriptor>> found;
  size_t ending = std::u16string::npos;
  for (int f = 0; f < count; ++f) {
    auto channel = std::make_unique<SeparationDescriptor>();
    channel->identity = entry->Identity();
    reader->GetSepInfo(f, channel->separation, (flags & 1) != 0);
    std::u16string_view own(channel->separation.FileName());
    if (!own.empty() && own.size() <= name.size() &&
        EqualNoCase(std::u16string_view(name).substr(name.size() - own.size()), own)) {
      ending = name.size() - own.size();
    }
    found.push_back(std::move(channel));
  }

  std::vector<std::unique_ptr<SeparationDescriptor>> kept;
  if (samples > 0 && count <= 1) {
    for (auto& channel : found) {
      channel->fileName = name;
      kept.push_back(std::move(channel));
    }
  } else if (samples >= 2) {
    for (int f = 0; f < count; ++f) {
      found[size_t(f)]->fileName = name;
      found[size_t(f)]->planeIndex = f;
      found[size_t(f)]->multichannel = 1;
      kept.push_back(std::move(found[size_t(f)]));
    }
  } else if (samples == 1) {
    if (ending != std::u16string::npos) {
      // Sibling files named by the set: the file's own ending replaced by
      // each separation's file name.
      for (auto& channel : found) {
        std::u16string sibling = name.substr(0, ending) + channel->separation.FileName();
        if (LeftOut(sibling, name)) continue;
        // Another sibling is not selected here: its file is the one its
        // path names when it is first selected.
        if (sibling != name) channel->identity = platform::FileIdentity();
        channel->fileName = sibling;
        kept.push_back(std::move(channel));
      }
    } else if (!found.empty()) {
      found[0]->fileName = name;
      kept.push_back(std::move(found[0]));
    }
  } else {
    // The separations lie in plate files that the main file names.
    m_ExtraFiles.push_back(name);
    const size_t start = NameStart(name);
    bool named = false;
    for (int f = 0; f < count; ++f) {
      // The master's folder and the plate's name, both whole.
      std::u16string plateName;
      if (!reader->GetPlateFileName(f, plateName)) continue;
      const std::u16string buffer = name.substr(0, start) + plateName;
      named = true;
      if (LeftOut(buffer, name)) continue;
      ImageFileEntry* plateEntry = Select(buffer, kNoDistortion);
      IMAGEFILE* plate = plateEntry->Reader();
      Measure(plate);
      m_Layout.depth = plate->Layout().depth;
      found[size_t(f)]->fileName = buffer;
      found[size_t(f)]->identity = plateEntry->Identity();
      kept.push_back(std::move(found[size_t(f)]));
    }
    // A master none of whose plates stands is no picture.
    if (named && kept.empty())
      throw ERROR_STRING("No plate file of %s was found", WideToAnsi(name).c_str());
  }
  for (auto& channel : kept) m_Channels.push_back(std::move(channel));
}

ImageChannel* CompositeImage::Channel(int n) {
  if (n < 0 || n >= int(m_Channels.size())) return nullptr;
  return m_Channels[size_t(n)].get();
}

XMPHandle* CompositeImage::Xmp(int n, NAMED_OBJECT& formatName) {
  ImageChannel* channel = Channel(n);
  if (channel == nullptr) return nullptr;
  EntryRef entry(m_Pool, selectChannelFile(m_Pool, *channel, nullptr, kNoDistortion));
  XMPHandle* handle = entry->Reader()->GetXmp(formatName);
  // The handle lives in the file: the set keeps the file (a sibling's too,
  // which it does not hold otherwise) so that no close on another thread
  // frees the handle while the caller reads it.
  bool held = false;
  for (const EntryRef& kept : m_Held) held = held || kept.get() == entry.get();
  if (!held) m_Held.push_back(std::move(entry));
  return handle;
}

bool CompositeImage::HasChannelFile(const char16_t* name) const {
  for (const auto& channel : m_Channels)
    if (EqualNoCase(channel->fileName, name)) return true;
  return false;
}

std::unique_ptr<CompositeImage> GetFileFormat(ImageFilePool& pool, const char16_t* list,
                                              const double distortion[2], int flags) {
  LogPrintf(g_Log, "GetFileFormat");
  return std::make_unique<CompositeImage>(pool, list, distortion, flags);
}

ImageFileEntry* selectChannelFile(ImageFilePool& pool, const ImageChannel& channel,
                                  const double* offset, const double distortion[2]) {
  return pool.selectImageFile(channel.FileName(), offset, distortion, channel.FileId());
}

int imageDepthKind(ImageFilePool& pool, const ImageChannel& channel) {
  EntryRef entry(pool, selectChannelFile(pool, channel, nullptr, kNoDistortion));
  return entry->Reader()->Layout().depth;
}

bool imageCadInfo(ImageFilePool& pool, const ImageChannel& channel, void** out) {
  EntryRef entry(pool, selectChannelFile(pool, channel, nullptr, kNoDistortion));
  void* cad = entry->Reader()->GetCadInfo();
  if (cad == nullptr) return false;
  *out = cad;
  return true;
}
