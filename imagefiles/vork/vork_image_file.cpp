/*
 * Reads one-page press job files through an embedded CVorkView, with every view call under one
 * process-wide lock. The constructor loads the job, maps the reader's result codes to exceptions,
 * and sets a grey layout of one line per block. It also fills m_Records with each separation's
 * colour and initialises the scan. ReadBlock accepts only the next block: block = separation ×
 * height + line. The first line of a separation starts its scan and the last ends it. A line that
 * cannot be read is kept in m_Failure and raised again for every later block. Close ends the scan
 * once and unloads the job.
 */
#include "imagefiles/vork/vork_image_file.h"

#include <cstdarg>
#include <cstring>

#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"
#include "imagefiles/core/file_xmp.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/palette/colour_palette.h"

// A function-local static is initialised once even when several threads call first.
CRIT_SECTION& VorkJobViewLock() {
  static CRIT_SECTION* lock = new CRIT_SECTION;  // never destroyed: threads may hold it at exit
  return *lock;
}

void throwVorkError(int code, const char16_t* path) {
  if (code == 0) return;
  // A code of -250 raises ERROR_VRK(-250) with the view's text; 7 or -256 raise UNKNOWNFORMAT.
  if (code >= -255 && code <= -241) throw ERROR_VRK(code, CVorkView::ErrorString(code));
  if (code == -240) throwErrorInPlate(path, "Unknown error");
  throw UNKNOWNFORMAT();
}

void VORKIMAGEFILE::Fail(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = FormatNarrowTextV(format, args);
  va_end(args);
  // Formatting first and passing the text through "%s" keeps any '%' in the text from being read
  // as a conversion.
  throwErrorInPlate(m_Path.c_str(), "%s", text.c_str());
}

VORKIMAGEFILE::VORKIMAGEFILE(const char16_t* path, const double distortion[2],
                             std::shared_ptr<const platform::OpenedFile> opened)
    : IMAGEFILE(path, distortion, std::move(opened)) {
  LogPrintf(g_Log, "New VORKIMAGEFILE");
  m_ReadOrder = kReadFileInOrder;
  installFormatLogHooks();

  // Held for the whole constructor, including DescribeSeparation and ScanInit.
  SCOPED_LOCK lock(VorkJobViewLock());
  // Opened through the descriptor; the job reader's reports name the path.
  const int loaded = m_View.JobLoadAs(OpenName().c_str(), WideToAnsi(m_Path).c_str());
  // A job the reader opened (it found the trailer and indexed the objects)
  // and then could not read: the reader's report is the refusal. A file it
  // could not open as a job (7) is not one.
  constexpr int kNotOpened = 7;
  // The report is used only for positive codes other than 7 that came with one; every other code
  // goes to throwVorkError.
  if (loaded > 0 && loaded != kNotOpened && !m_View.LoadReport().empty())
    Fail("Job file cannot be read: %s", m_View.LoadReport().c_str());
  throwVorkError(loaded, m_Path.c_str());
  int pages = m_View.PageCount();
  if (pages != 1) Fail("No support for files with %d pages", pages);

  const int width = m_View.JobWidthPxls();
  const int height = m_View.JobHeightPxls();
  m_Layout.depth = kDepthGrey;
  m_Layout.interleave = 0;
  m_Layout.width = width;
  m_Layout.height = height;
  m_Layout.bytesPerLine = width;
  m_Layout.linesPerBlock = 1;
  // Dots per inch to pixels per millimetre: 800 dpi gives about 31.5.
  m_Resolution[0] = m_Resolution[1] = m_View.JobResolution() / 25.4;

  int colorants = m_View.ColorantCount();
  if (colorants < 1) Fail("Unexpected number of colorants %d", colorants);
  m_Separations = m_View.SepCount(m_Page);
  if (m_Separations < 1) Fail("Unexpected number of separations %d", m_Separations);
  m_Layout.samples = m_Separations;
  m_Records = std::make_unique<SeparationRecord[]>(size_t(m_Separations));
  // A separation naming a colorant outside the list raises here, so the file is refused.
  for (int i = 0; i < m_Separations; ++i) DescribeSeparation(i);

  int scanWidth = 0, scanHeight = 0;
  if (m_View.ScanInit(false, &scanWidth, &scanHeight) != 0) Fail("Scan init failed");
  if (scanWidth != width || scanHeight != height) {
    Fail("Unexpected Dimensions %dx%d expected %dx%d", scanHeight, scanWidth, height, width);
  }
  m_ScanWidth = scanWidth;
  // One line per block; a separation is one column of blocks.
  SetBlockGeometry(width, width);
  m_Polarity = 0;
  LogPrintf(g_Log, "Seps: %d", m_Separations);
  LogPrintf(g_Log, "%s", OpenedMessage().c_str());
}

VORKIMAGEFILE::~VORKIMAGEFILE() = default;

void VORKIMAGEFILE::DescribeSeparation(int i) {
  SeparationRecord& record = m_Records[size_t(i)];
  const int colorants = m_View.ColorantCount();
  const int c = m_View.SepColor(m_Page, i);
  if (c < 0 || c >= colorants) {
    Fail("Illegal colorant number %d for separation %d (only %d defined)", c, i, colorants);
  }
  const char16_t* name = m_View.ColorantName(c);
  SafeStrCopyW(record.name, name != nullptr ? name : u"", sizeof record.name, true);
  const uint32_t rgb = m_View.ColorantRGBequivalent(c);
  // The red byte is the lowest. For 0x01DD9C00, red 0 gives cyan 1, green 0x9C gives magenta (255
  // − 156) / 255 ≈ 0.388, and blue 0xDD gives yellow (255 − 221) / 255 ≈ 0.133.
  record.cyan = (255 - double(rgb & 0xFF)) / 255;
  record.magenta = (255 - double((rgb >> 8) & 0xFF)) / 255;
  record.yellow = (255 - double((rgb >> 16) & 0xFF)) / 255;
  record.black = 0;
  record.mixMode = 0;
  // 0x01DD9C00 has bit 24 set, so it takes flags 3.
  if ((rgb & 0x0F000000) != 0) {
    record.flags = 3;  // a colour the job view knows, as inverted RGB
  } else {
    // A colour the job view does not know: the palette may hold a plate of
    // that name.
    ColorPaletteEntry plate;
    std::string utf8 = WideToAnsi(record.name);
    if (findColorPaletteEntry(utf8.c_str(), &plate)) {
      record.cyan = plate.C;
      record.magenta = plate.M;
      record.yellow = plate.Y;
      record.black = plate.K;
      record.mixMode = plate.O;
      // The palette's O value becomes the mix mode; a plate with T other than 1, such as Varnish
      // with T=3, gets flags 1.
      record.flags = plate.T == 1 ? 3 : 1;
    } else {
      record.flags = 2;
    }
  }
  record.SetFileName(u".vrk");
}

void VORKIMAGEFILE::FailScan(int block, int separation) {
  const int line = block % m_BlocksPerSeparation;
  const std::string name = WideToAnsi(m_Records[size_t(separation)].name);
  const char* why = nullptr;
  // 0 means the view recorded no fault, so the scan ran out of lines instead.
  switch (m_View.ScanFailure()) {
    case 0:
      break;
    case 1:
      why = "there is no memory to decode it";
      break;
    case 6:
      why = "the job file ends inside its compressed data";
      break;
    default:
      why = "its compressed data are damaged";
      break;
  }
  if (why != nullptr) {
    const std::string text =
        FormatNarrowText("VORK block %d (line %d of separation %d, %s) cannot be read: %s", block,
                         line, separation, name.c_str(), why);
    // Kept so that ReadBlock raises the same text for every later block.
    m_Failure = inPlateText(text.c_str(), m_Path.c_str());
  } else {
    // The separation stopped delivering lines; the text is kept as users know it.
    m_Failure =
        FormatNarrowText("NULL scanline page=%d sep=%d with &d lines to go", m_Page, separation);
  }
  throw ERROR_STRING("%s", m_Failure.c_str());
}

int VORKIMAGEFILE::ReadBlock(int block, BYTE_BUFFER& data) {
  // Checked before the order, so even the next block repeats the failure.
  if (!m_Failure.empty()) throw ERROR_STRING("%s", m_Failure.c_str());
  // The scan delivers a separation's lines once, first to last: any other
  // block than the next one cannot be read.
  if (block != m_NextBlock || block >= m_TotalBlocks) {
    Fail("VORK block %d cannot be read now: the job is scanned in order (block %d is next)", block,
         m_NextBlock);
  }
  const int perSeparation = m_BlocksPerSeparation;
  const int separation = block / perSeparation;
  const int b = block % perSeparation;
  data.Reset(m_Layout.bytesPerLine);
  SCOPED_LOCK lock(VorkJobViewLock());
  if (b == 0 && m_View.ScanStart(m_Page, separation) != 0) {
    Fail("Scan start block %d failed", block);
  }
  const uint8_t* line = m_View.ScanLine();
  // FailScan throws, so m_NextBlock stays on this block.
  if (line == nullptr) FailScan(block, separation);
  std::memcpy(data.Data(), line, size_t(m_Layout.bytesPerLine));
  m_NextBlock = block + 1;
  // With 12 lines per separation, block 11 is the last line of separation 0 and ends its scan.
  if ((block + 1) % perSeparation == 0 && m_View.ScanEnd() != 0) {
    Fail("Scan end block %d failed", block);
  }
  return 0;
}

void VORKIMAGEFILE::UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                                bool oneLine) {
  CopyBlockLines(block, lines, byteOffset, oneLine);
}

std::unique_ptr<LineSource> VORKIMAGEFILE::CreateLineSource(const ImageBlockView& block) {
  // The block is a raw line, so the source reads it with the scan width as its length.
  return std::make_unique<RawLineSource>(block.data, block.size, m_ScanWidth);
}

void VORKIMAGEFILE::GetSepInfo(int n, SeparationRecord& out, bool) {
  // Before any records exist, the default record is returned.
  if (m_Separations <= 0 || !m_Records) {
    out = SeparationRecord();
    return;
  }
  // setMember is ignored: n always indexes the job's separations.
  if (n < 0 || n >= m_Separations) Fail("VORK separation %d does not exist", n);
  out.CopyColour(m_Records[size_t(n)]);
  out.SetFileName(m_Records[size_t(n)].FileName());
}

XMPHandle* VORKIMAGEFILE::GetXmp(NAMED_OBJECT& formatName) {
  formatName.SetName("VORK");
  // Built from the size and resolution, not from anything in the job file.
  return KeepXmp([this] {
    const int size[2] = {m_Layout.width, m_Layout.height};
    return createFileXmpWithSize(m_Path.c_str(), size, m_Resolution);
  });
}

void VORKIMAGEFILE::Close() {
  // A second Close does nothing.
  if (m_Closed) return;
  m_Closed = true;
  try {
    SCOPED_LOCK lock(VorkJobViewLock());
    // The failure is caught just below, so the job is unloaded even when ending the scan fails.
    if (m_View.ScanExit() != 0) throw ERROR_STRING("Scan Exit failed");
  } catch (const ERROR_STRING&) {
    // Ending the scan is best effort: the job is unloaded anyway.
  }
  m_View.JobUnload();
}
