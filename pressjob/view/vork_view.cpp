// The job view: loading a job into the tree of pages, elements, separations
// and chunks, the consistency checks, the colorants, and the queries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "outside/velfs/velfs.h"
#include "platform/ascii.h"
#include "pressjob/view/vork_load_reports.h"
#include "pressjob/view/vork_text.h"
#include "pressjob/view/vorkview.h"

namespace {

// Bounded count for loops over lists whose length came from the file.
int Count(const VorkKidsList* list) {
  // Zero for a null list, a list without refs or a non-positive count, so the loops below never
  // index the refs of a missing list.
  return list && list->refs && list->count > 0 ? list->count : 0;
}

void PrintLine(const char* format, int number) {
  // Flushed at once so each progress line appears while a long load is still running.
  printf(format, number);
  fflush(stdout);
}

}  // namespace

// ---- colorants --------------------------------------------------------------

void CVorkColorant::SetFromNames(const char* name, const char* ink) {
  // Null names become empty, so strlen and strstr below always get a text.
  if (!name) name = "";
  if (!ink) ink = "";
  const size_t inkLength = strlen(ink);
  vorkview::Utf8ToWide(name, strlen(name), colorName, kNameChars);

  // The group from the ink name's prefix; the ink name proper follows the
  // prefix and one separator character (never past the end of the text).
  const char* group = "Product";
  size_t skip = 0;
  // The prefix test ignores case: "PANTONE 185 C" gives group Pantone and ink "185 C"; any other
  // ink keeps its whole name under Product.
  if (platform::StartsWithNoCase(ink, "DESIGN")) {
    group = "Design";
    skip = 7;
  } else if (platform::StartsWithNoCase(ink, "PANTONE")) {
    group = "Pantone";
    skip = 8;
  }
  // Clamping keeps an ink that is only the prefix, such as "DESIGN", from reading past its end:
  // skip 7 becomes 6 and the ink name is empty.
  if (skip > inkLength) skip = inkLength;
  vorkview::Utf8ToWide(ink + skip, inkLength - skip, inkName, kNameChars);
  vorkview::Utf8ToWide(group, strlen(group), groupName, kNameChars);

  struct Word {
    const char* word;
    char letter;
    double c, m, y, k;
    uint32_t rgb;
  };
  static const Word kWords[] = {
      {"Cyan", 'C', 100, 0, 0, 0, 0x01DD9C00},    {"Magenta", 'M', 0, 100, 0, 0, 0x017600C0},
      {"Yellow", 'Y', 0, 0, 100, 0, 0x0100ECFF},  {"Black", 'K', 0, 0, 0, 100, 0x01211D1F},
      {"Red", 'R', 0, 100, 100, 0, 0x010000FF},   {"Green", 'G', 100, 0, 100, 0, 0x01739300},
      {"Blue", 'B', 100, 100, 0, 0, 0x01FF0000},  {"Orange", 'O', 0, 53, 100, 0, 0x011D6ED0},
      {"Violet", 'V', 50, 83, 0, 37, 0x01802D26}, {"White", 'W', 0, 0, 0, 0, 0x01FFFFFF},
  };
  // Used when no word matches: letter X and half black.
  static const Word kOther = {"", 'X', 0, 0, 0, 50, 0x007F7F7F};
  const Word* found = &kOther;
  // Table order decides and the match is case-sensitive: "Magenta Red" gives M, and a lowercase
  // "cyan" falls through to kOther.
  for (const Word& w : kWords)
    if (strstr(name, w.word)) {
      found = &w;
      break;
    }
  letter = found->letter;
  cmyk[0] = found->c;
  cmyk[1] = found->m;
  cmyk[2] = found->y;
  cmyk[3] = found->k;
  rgb = found->rgb;
}

// ---- life ------------------------------------------------------------------

CVorkView::CVorkView() = default;

CVorkView::~CVorkView() {
  // States 3 and above mean a scan thread may run: stopping the queue wakes it from a blocked Push
  // before the join, and the decoder is deleted only after that thread has ended.
  if (state_ >= 3) {
    if (queue_) queue_->Stop();
    JoinScanThread();
    if (decoder_) delete_QZFc_Qzf2Ct(decoder_);
    decoder_ = nullptr;
  }
  CloseScan();
  if (job_) vorkInFinishJob(job_);
  job_ = nullptr;
  if (loadFile_) fclose(loadFile_);
  root_.Clear();
  // Colorants are cleared before FreeRecords because their record pointers point into the freed
  // records.
  colorants_.clear();
  FreeRecords();
}

void CVorkView::Keep(void* record) {
  // Null results are skipped; each kept record is freed once by FreeRecords.
  if (record) records_.push_back(record);
}

void CVorkView::FreeRecords() {
  for (void* r : records_) vorkInFree(r);
  records_.clear();
  // jobData_ is one of the kept records, so it is cleared with them.
  jobData_ = nullptr;
}

// ---- loading ---------------------------------------------------------------

int CVorkView::JobLoad(const char16_t* path) {
  char narrow[kPathSize];
  // A null path, or one whose UTF-8 form does not fit kPathSize, gives 7, the reader's "Cannot
  // open file".
  if (!path || !vorkview::WideToUtf8(path, narrow, sizeof narrow)) return 7;
  return JobLoad(narrow);
}

int CVorkView::JobLoad(const char* path) { return JobLoadAs(path, nullptr); }

int CVorkView::JobLoadAs(const char* path, const char* shownName) {
  try {
    // Allocation failures anywhere in loading come back as 1, the reader's "Out of memory",
    // instead of leaving the call.
    return LoadFile(path, shownName);
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

int CVorkView::LoadFile(const char* path, const char* shownName) {
  char full[kPathSize];
  // The path is made absolute before unloading, so a bad path leaves the loaded job untouched.
  if (!path || GetFullPathName_utf8(path, full, sizeof full) <= 0) return 7;
  // An initialised or running scan blocks the load; a loaded job without one is unloaded first.
  if (JobUnload() == VORKVIEW_SCAN_ACTIVE) return VORKVIEW_SCAN_ACTIVE;

  memcpy(path_, full, sizeof path_);
  LoadReports reports(loadReport_);
  VorkInOptions options{0, nullptr, LoadReports::ReportCallback};
  job_ = vorkInInitJobAs(path_, shownName, &options);
  if (!job_) return 7;
  int result = LoadJob();
  // The file SepQzfInfo may open is needed only while headers are read, so it is closed whether or
  // not the load succeeded.
  if (loadFile_) {
    fclose(loadFile_);
    loadFile_ = nullptr;
  }
  if (result) return result;

  // Colorants: the Colorants list of the first contents record.
  if (!jobData_ || !jobData_->Cn || !jobData_->Cn[0] || !jobData_->Cn[0]->TaveroContent.Colorants)
    return VORKVIEW_BAD_COLOR;
  // The colorant array ends at a null pointer; each CVorkColorant keeps its record and derives its
  // names and display colour from it.
  for (VORK_COLORANT** c = jobData_->Cn[0]->TaveroContent.Colorants; *c; ++c) {
    CVorkColorant colorant;
    colorant.record = *c;
    colorant.SetFromNames((*c)->Name, (*c)->InkName);
    colorants_.push_back(colorant);
  }
  return 0;
}

int CVorkView::JobUnload() {
  if (state_ > 1) return VORKVIEW_SCAN_ACTIVE;
  // Returns the reader's result for finishing the job, while the view is reset either way.
  const int result = vorkInFinishJob(job_);
  job_ = nullptr;
  path_[0] = 0;
  state_ = 0;
  root_.Clear();
  colorants_.clear();
  FreeRecords();
  return result;
}

int CVorkView::LoadJob() {
  int pageCount = 0;
  VorkKidsList* pages = nullptr;
  int result = vorkInJob(job_, &jobData_, &pageCount, &pages);
  // Records are kept before the result is checked, so whatever the reader handed out is freed by
  // FreeRecords even on failure.
  Keep(jobData_);
  Keep(pages);
  if (result) return result;
  if (!pages) return VORK_ERR_BAD_FILE;

  root_.kidsParentKind = pages->parentKind;
  root_.kidsFirstPage = pages->firstPage;
  const int count = Count(pages);
  for (int p = 0; p < count; ++p) {
    PrintLine("  Page %d\n", p);
    CVorkItem page;
    page.ref = pages->refs[p];
    if ((result = LoadPage(pages, p, page)) != 0) return result;
    root_.kids.push_back(std::move(page));
  }
  // State 1 is set once the tree is built, before the size checks below, so a job that fails them
  // still answers the queries.
  state_ = 1;

  // The job's size from page 0's element 0 and its separation 0.
  const CVorkItem* element =
      root_.kids.empty() || root_.kids[0].kids.empty() ? nullptr : &root_.kids[0].kids[0];
  if (!element || element->kids.empty()) return VORKVIEW_BAD_SEPARATION;
  root_.widthInch = element->widthInch;
  root_.heightInch = element->heightInch;
  root_.widthPxls = element->kids[0].widthPxls;
  root_.heightPxls = element->kids[0].heightPxls;
  // A missing or empty Rect leaves no size to measure the resolution by.
  if (!(root_.widthInch > 0) || !std::isfinite(root_.widthInch)) return VORKVIEW_WIDTH_MISMATCH;
  if (!(root_.heightInch > 0) || !std::isfinite(root_.heightInch)) return VORKVIEW_HEIGHT_MISMATCH;
  // A Rect of 720 by 1080 points gives 10 by 15 inches; 6000 by 9000 pixels then measure 600 dpi
  // on both axes and snap to 600.
  root_.resolution = SnapResolution(root_.widthPxls / root_.widthInch);
  // The axes are compared after snapping, so small rounding differences between them pass.
  if (SnapResolution(root_.heightPxls / root_.heightInch) != root_.resolution)
    return VORKVIEW_RESOLUTION_MISMATCH;

  // Only element 0 of each page is checked: its inches must equal page 0's exactly, and each of
  // its separations the pixel size.
  for (const CVorkItem& page : root_.kids) {
    if (page.kids.empty()) return VORKVIEW_BAD_SEPARATION;
    const CVorkItem& e = page.kids[0];
    if (e.widthInch != root_.widthInch) return VORKVIEW_WIDTH_MISMATCH;
    if (e.heightInch != root_.heightInch) return VORKVIEW_HEIGHT_MISMATCH;
    for (const CVorkItem& sep : e.kids) {
      if (sep.widthPxls != root_.widthPxls) return VORKVIEW_WIDTH_MISMATCH;
      if (sep.heightPxls != root_.heightPxls) return VORKVIEW_HEIGHT_MISMATCH;
    }
  }
  return 0;
}

int CVorkView::LoadPage(const VorkKidsList* pages, int index, CVorkItem& page) {
  VORK_PAGE_DATA* record = nullptr;
  VorkKidsList* elements = nullptr;
  int count = 0;
  int result = vorkInJobComp(job_, pages, index, &record, &count, &elements);
  Keep(record);
  Keep(elements);
  if (result) return result;
  // A successful call without a list is treated as a damaged file.
  if (!elements) return VORK_ERR_BAD_FILE;
  page.kidsParentKind = elements->parentKind;
  page.kidsFirstPage = elements->firstPage;
  const int n = Count(elements);
  for (int e = 0; e < n; ++e) {
    PrintLine("    Element %d\n", e);
    CVorkItem element;
    element.ref = elements->refs[e];
    if ((result = LoadElem(elements, e, element)) != 0) return result;
    page.kids.push_back(std::move(element));
  }
  return 0;
}

int CVorkView::LoadElem(const VorkKidsList* elements, int index, CVorkItem& element) {
  VORK_ELEMENT_DATA* record = nullptr;
  VORK_CHANNEL_DATA* channel = nullptr;
  VorkKidsList* seps = nullptr;
  int count = 0;
  int result = vorkInPageComp(job_, elements, index, &record, &channel, &count, &seps);
  Keep(record);
  Keep(channel);
  Keep(seps);
  if (result) return result;
  // An element with channel data is refused as a whole.
  if (channel) return VORKVIEW_CHANNELS;
  if (!record || !seps) return VORK_ERR_BAD_FILE;
  element.byteSize = record->B;
  // Rect is in points: each size is the span divided by 72 points per inch.
  element.widthInch = (record->Rect[2] - record->Rect[0]) / 72;
  element.heightInch = (record->Rect[3] - record->Rect[1]) / 72;
  element.kidsParentKind = seps->parentKind;
  element.kidsFirstPage = seps->firstPage;
  const int n = Count(seps);
  for (int s = 0; s < n; ++s) {
    PrintLine("      Separation %d \n", s);
    CVorkItem sep;
    sep.ref = seps->refs[s];
    sep.kidsParentKind = seps->parentKind;
    sep.kidsFirstPage = seps->firstPage;
    if ((result = LoadSep(sep)) != 0) return result;
    element.kids.push_back(std::move(sep));
  }
  return 0;
}

int CVorkView::LoadSep(CVorkItem& sep) {
  // Reference number 0 means no data: the separation stays empty, with no chunks and no header
  // check.
  if (sep.ref.number == 0) return 0;
  QZFc_QueryProperties* query = nullptr;
  int64_t headerBytes = 0;  // header bytes fed to the query so far
  VorkRef next = sep.ref;
  // The first chunk's number is recorded up front so a chain that loops back to it is caught too.
  std::unordered_set<int32_t> visited{next.number};
  int result = 0;
  while (true) {
    CVorkItem chunk;
    chunk.ref = next;
    int sepIndex = 0, length = 0;
    int64_t offset = 0;
    // The call reads the chunk at next and moves next on to the following chunk, 0 at the end of
    // the chain.
    if ((result = vorkInSepInfo64(job_, &next, &sepIndex, &offset, &length)) != 0) break;
    chunk.colorIndex = sepIndex;
    chunk.streamOffset = offset;
    // A negative length counts as an empty chunk.
    chunk.byteSize = length > 0 ? length : 0;
    // The first chunk fixes the separation's colour and offset and creates the header query;
    // byteSize then sums every chunk.
    if (sep.kids.empty()) {
      sep.colorIndex = sepIndex;
      sep.streamOffset = offset;
      sep.byteSize = 0;
      query = new_QZFc_QueryProperties();
      if (!query) {
        result = VORKVIEW_NO_QZF_HEADER;
        break;
      }
    }
    // The 16-byte header may be spread over the first chunks.
    if (headerBytes < QZFc_GetQzfHeaderSize(nullptr) && chunk.byteSize > 0) {
      if ((result = SepQzfInfo(query, chunk, headerBytes, sep)) != 0) break;
      headerBytes +=
          std::min<int64_t>(chunk.byteSize, QZFc_GetQzfHeaderSize(nullptr) - headerBytes);
    }
    sep.byteSize += chunk.byteSize;
    sep.kids.push_back(chunk);
    if (next.number == 0) break;
    // A chain that comes back to one of its chunks would never end.
    if (!visited.insert(next.number).second) {
      result = VORK_ERR_BAD_FILE;
      break;
    }
  }
  // Chunks that together held less than a whole header end as NO_QZF_HEADER even when every chunk
  // was read.
  if (result == 0 && (!query || query->getStatus() != QZFC_STATUS_COMPLETED))
    result = VORKVIEW_NO_QZF_HEADER;
  if (query) delete_QZFc_QueryProperties(query);
  return result;
}

int CVorkView::SepQzfInfo(QZFc_QueryProperties* query, const CVorkItem& chunk, int64_t consumed,
                          CVorkItem& sep) {
  const int64_t headerSize = QZFc_GetQzfHeaderSize(nullptr);
  // n is what this chunk still owes the header, never more than the chunk holds; the local buffer
  // limits it to 16.
  const int64_t n = std::min<int64_t>(chunk.byteSize, headerSize - consumed);
  unsigned char bytes[16];
  if (n <= 0 || n > static_cast<int64_t>(sizeof bytes)) return VORKVIEW_NO_QZF_HEADER;

  // The chunk's first bytes are in vork_rin's object buffer; when fewer were
  // loaded than needed they are read from the file.
  const unsigned char* cursor = nullptr;
  int64_t left = 0;
  if (vorkInGetCursor(job_, &cursor, &left) == 0 && cursor && left >= n) {
    memcpy(bytes, cursor, static_cast<size_t>(n));
  } else {
    // The file is opened once and kept for later chunks; LoadFile closes it after loading.
    if (!loadFile_) loadFile_ = fopen_utf8(path_, "rb");
    if (!loadFile_ || fseeko(loadFile_, chunk.streamOffset, SEEK_SET) != 0 ||
        fread(bytes, 1, static_cast<size_t>(n), loadFile_) != static_cast<size_t>(n))
      return VORKVIEW_NO_QZF_HEADER;
  }
  if (!query->placeData(bytes, static_cast<unsigned long>(n)).ok()) return VORKVIEW_NO_QZF_HEADER;
  const QZFC_STATUS status = query->getStatus();
  // Incomplete counts as success here: LoadSep passes the next chunk's bytes to the same query.
  if (status == QZFC_STATUS_HEADER_INCOMPLETE) return 0;  // more in the next chunk
  if (status != QZFC_STATUS_COMPLETED) return VORKVIEW_NO_QZF_HEADER;
  QZFC_QZF_PROPERTIES props;
  if (!query->getSourceQzfProperties(props).ok()) return VORKVIEW_NO_QZF_HEADER;
  // These pixel sizes are what LoadJob compares across pages and separations.
  sep.widthPxls = props.widthPx;
  sep.heightPxls = props.heightPx;
  return 0;
}

int CVorkView::SnapResolution(double dpi) {
  // Each threshold sits just above its step: a measured 600.0 dpi is not above 601.2 but is above
  // 500, so it gives 600. Results from 8 to 48 are dots per millimetre.
  if (dpi > 1202.4) return 48;
  if (dpi > 1000) return 1200;
  if (dpi > 801.6) return 32;
  if (dpi > 700) return 800;
  if (dpi > 601.2) return 24;
  if (dpi > 500) return 600;
  if (dpi > 400.8) return 16;
  if (dpi > 300) return 400;
  if (dpi > 200.4) return 8;
  return 200;
}

// ---- queries ---------------------------------------------------------------

int CVorkView::PageCount() const {
  // Without a job every query gives VORKVIEW_NO_JOB or -255.0 instead of reading the cleared tree.
  return state_ ? static_cast<int>(root_.kids.size()) : VORKVIEW_NO_JOB;
}
double CVorkView::JobWidthInch() const { return state_ ? root_.widthInch : -255.0; }
double CVorkView::JobHeightInch() const { return state_ ? root_.heightInch : -255.0; }
int CVorkView::JobWidthPxls() const { return state_ ? root_.widthPxls : VORKVIEW_NO_JOB; }
int CVorkView::JobHeightPxls() const { return state_ ? root_.heightPxls : VORKVIEW_NO_JOB; }

double CVorkView::JobResolution() const {
  if (!state_) return -255.0;
  // Values below 200 are dots per millimetre: 24 gives 24 × 25.4 = 609.6 dpi.
  return root_.resolution >= 200 ? root_.resolution : root_.resolution * 25.4;
}

// code must not be null; every per-page and per-separation query uses only a page's first element.
const CVorkItem* CVorkView::Element0(int page, int* code) const {
  if (!state_) {
    *code = VORKVIEW_NO_JOB;
    return nullptr;
  }
  if (page < 0 || page >= static_cast<int>(root_.kids.size())) {
    *code = VORKVIEW_BAD_PAGE;
    return nullptr;
  }
  if (root_.kids[page].kids.empty()) {
    *code = VORKVIEW_BAD_SEPARATION;
    return nullptr;
  }
  return &root_.kids[page].kids[0];
}

const CVorkItem* CVorkView::Separation(int page, int sep, int* code) const {
  const CVorkItem* e = Element0(page, code);
  if (!e) return nullptr;
  if (sep < 0 || sep >= static_cast<int>(e->kids.size())) {
    *code = VORKVIEW_BAD_SEPARATION;
    return nullptr;
  }
  return &e->kids[sep];
}

int64_t CVorkView::PageSize(int page) const {
  int code = 0;
  const CVorkItem* e = Element0(page, &code);
  // An error comes back as its negative code.
  return e ? e->byteSize : code;
}

int CVorkView::SepCount(int page) const {
  int code = 0;
  const CVorkItem* e = Element0(page, &code);
  return e ? static_cast<int>(e->kids.size()) : code;
}

int CVorkView::SepColor(int page, int sep) const {
  int code = 0;
  const CVorkItem* s = Separation(page, sep, &code);
  return s ? s->colorIndex : code;
}

int64_t CVorkView::SepSize(int page, int sep) const {
  int code = 0;
  const CVorkItem* s = Separation(page, sep, &code);
  return s ? s->byteSize : code;
}

int CVorkView::StreamCount(int page, int sep) const {
  int code = 0;
  const CVorkItem* s = Separation(page, sep, &code);
  return s ? static_cast<int>(s->kids.size()) : code;
}

int64_t CVorkView::StreamSize(int page, int sep, int chunk) const {
  int code = 0;
  const CVorkItem* s = Separation(page, sep, &code);
  if (!s) return code;
  // Chunk indexes are checked against the separation's chain, which is empty for a separation with
  // reference 0.
  if (chunk < 0 || chunk >= static_cast<int>(s->kids.size())) return VORKVIEW_BAD_CHUNK;
  return s->kids[chunk].byteSize;
}

int64_t CVorkView::StreamOffset(int page, int sep, int chunk) const {
  int code = 0;
  const CVorkItem* s = Separation(page, sep, &code);
  if (!s) return code;
  if (chunk < 0 || chunk >= static_cast<int>(s->kids.size())) return VORKVIEW_BAD_CHUNK;
  return s->kids[chunk].streamOffset;
}

int CVorkView::ColorantCount() const {
  return state_ ? static_cast<int>(colorants_.size()) : VORKVIEW_NO_JOB;
}

const CVorkColorant* CVorkView::Colorant(int c) const {
  // Without a job the accessors below return null or 0; with one, a bad index throws, the one
  // exception the view lets out.
  if (!state_) return nullptr;
  if (c < 0 || c >= static_cast<int>(colorants_.size()))
    throw std::out_of_range("colorant index " + std::to_string(c) + " out of range");
  // The pointer stays valid until colorants_ is cleared by JobUnload, a later load or destruction.
  return &colorants_[c];
}

const char16_t* CVorkView::ColorantName(int c) const {
  const CVorkColorant* k = Colorant(c);
  return k ? k->colorName : nullptr;
}
const char16_t* CVorkView::ColorantInkName(int c) const {
  const CVorkColorant* k = Colorant(c);
  return k ? k->inkName : nullptr;
}
const char16_t* CVorkView::ColorantGroupName(int c) const {
  const CVorkColorant* k = Colorant(c);
  return k ? k->groupName : nullptr;
}
const double* CVorkView::ColorantCMYKequivalent(int c) const {
  const CVorkColorant* k = Colorant(c);
  // Points at the view's four stored doubles, cyan to black, each 0..100.
  return k ? k->cmyk : nullptr;
}
uint32_t CVorkView::ColorantRGBequivalent(int c) const {
  const CVorkColorant* k = Colorant(c);
  return k ? k->rgb : 0;
}

const char* CVorkView::ErrorString(int code) {
  static const char* const kReader[] = {
      "Success",
      "Out of memory",
      "Disk error",
      "Fatal error",
      "Invalid parameter",
      "Bad file",
      "Cannot seek file",
      "Cannot open file",
      "Cannot read object",
      "Cannot read object array",
      "Object array is too small",
      "Invaled key syntax",
      "Cannot find key \"trailer\"",
      "Invalid root object",
      "Invalid object data",
      "Cannot find key \"startxref\"",
      "Invalid startxref",
      "Cannot read startxref header",
      "File/startxref doesnot end with EOF",
      "Object has an invalid number",
  };
  static const char* const kView[] = {
      "There is no job loaded",                              // -255
      "Page index is out of range",                          // -254
      "Separation index is out of range",                    // -253
      nullptr,                                               // -252
      "Color index is out of range",                         // -251
      "Inconsistency in page/separation width",              // -250
      "Inconsistency in page/separation height",             // -249
      "Inconsistency in page/separation resolution",         // -248
      "Scanning is not initialized",                         // -247
      "Scanning data is not started",                        // -246
      "Scanning is still active",                            // -245
      "Scanning data is still within a separation",          // -244
      "Channels and external references are not supported",  // -243
      "Missing (partial) color/ink information",             // -242
      "Missing (partial) QZF header properties",             // -241
  };
  const char* text = nullptr;
  // Reader codes 0..19 index kReader directly; view codes are shifted by 255, so -255 is kView[0]
  // and -241 the last entry.
  if (code >= 0 && code <= 19) text = kReader[code];
  if (code >= -255 && code <= -241) text = kView[code + 255];
  // -252, which has no text, and -240, outside the table, give "Unknown error".
  return text ? text : "Unknown error";
}
