// The flat interface: handles, setters and the snapshot.
#include "metadata/merinth_flat.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "metadata/merinth_internal.h"
#include "metadata/text_recode.h"
#include "platform/ascii.h"

namespace tk = merinth::toolkit;
namespace ns = merinth::ns;
using tk::Meta;

// Wraps one Merinth document in an opaque handle for the C interface, together with the caller's
// file details and whether the handle was made from packet text. Each exported function returns at
// once on a null handle, then works under the library's recursive mutex, so nested locking on the
// same thread does not deadlock. The setters read the current record, change a few fields and
// write the whole record back. BuildInfo fills an XMPInfo snapshot by calling the getters,
// percent-decodes reference identifiers and URLs, optionally converts texts to the narrow code
// page, and rewrites the dates as local text.
struct XMPHandle {
  Merinth document;
  XMPCreateInfo createInfo;
  bool textOrigin = false;
};

// Helpers with access to the document's internals.
struct MerinthFlat {
  // The film dimensions for an update by the flat setters: each basic field
  // is read on its own (a missing one keeps its default), so that writing
  // the record back never overwrites a stored field with a default only
  // because an earlier field was missing. filmFieldsAbsent is set as the
  // film dimension getter sets it (not all six film fields stored); each
  // film field that is stored is read.
  static void ReadFilmDims(Merinth& doc, MerDimDatDigFilm& dim) {
    // The result of Run is ignored; the lambda always returns true.
    doc.Run([&](Meta m) {
      // A value that cannot be read counts as missing here.
      auto read = [&](auto get, const char* name, auto& out) {
        try {
          // A ToolkitError is counted as a missing field, so one bad property does not stop the
          // remaining reads.
          return get(m, ns::kGr, std::string(name), out);
        } catch (const tk::ToolkitError&) {
          return false;
        }
      };
      read(tk::GetText, "units", dim.units);
      read(tk::GetDouble, "vsize", dim.vsize);
      read(tk::GetDouble, "hsize", dim.hsize);
      read(tk::GetDouble, "vresolution", dim.vresolution);
      read(tk::GetDouble, "hresolution", dim.hresolution);
      int scanline = 0;
      // film stays true only if all six film fields are found; &= keeps reading the rest after a
      // miss, so every stored film field still lands in dim.
      bool film = read(tk::GetDouble, "vdist", dim.vdist);
      film &= read(tk::GetDouble, "hdist", dim.hdist);
      film &= read(tk::GetDouble, "vscale", dim.vscale);
      film &= read(tk::GetDouble, "hscale", dim.hscale);
      film &= read(tk::GetBool, "reverse", dim.reverse);
      // Read into a local, so dim.scanlinedirection changes only when the property was read.
      if (read(tk::GetInt, "scanlinedirection", scanline)) {
        dim.scanlinedirection = scanline;
      } else {
        film = false;
      }
      dim.filmFieldsAbsent = !film;
      return true;
    });
  }
};

namespace {

using platform::EqualsNoCase;

// Maps a null C string to empty text, which the record setters treat as "leave alone".
const char* Text(const char* s) { return s ? s : ""; }

bool IsProcessInk(const std::string& name) {
  return EqualsNoCase(name, "Cyan") || EqualsNoCase(name, "Magenta") ||
         EqualsNoCase(name, "Yellow") || EqualsNoCase(name, "Black");
}

// The low byte is red, the next green and the third blue, each scaled to 0..1, and the top byte is
// ignored: 0x00FF8000 gives r 0, g 128/255 ≈ 0.502 and b 1.0.
void SetRgb(MerInkBasic& ink, int rgb) {
  const auto u = static_cast<uint32_t>(rgb);
  ink.r = (u & 0xFF) / 255.0;
  ink.g = ((u >> 8) & 0xFF) / 255.0;
  ink.b = ((u >> 16) & 0xFF) / 255.0;
}

// Recodes one text: decode percent escapes, convert to the narrow code page.
void Recode(std::string& text, bool decode, bool convert) {
  // Empty texts are skipped.
  if (text.empty()) return;
  if (decode) merinth::PercentDecode(text);
  if (convert) merinth::ToNarrowCodePage(text);
}

XMPInfo* BuildInfo(XMPHandle* handle, bool convert) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  // Freed again when an accessor throws ("bad extref").
  auto info = std::make_unique<XMPInfo>();
  Merinth& doc = handle->document;
  // The getters' results are ignored; a failed read leaves the member as that getter left it.
  doc.GetBaseDoc(info->baseDoc);
  doc.GetJobData(info->jobData);
  doc.GetDocumentData(info->docData);
  doc.GetScreenReg(info->screenReg);
  doc.GetExtRefs(info->extRefs);
  doc.GetDimDatDigFilm(info->dimDatDigFilm);
  doc.GetDimDat(info->dimDat);
  doc.GetInksDigFilm(info->inksDigFilm);
  doc.GetScreens(info->screens);
  doc.GetUsedRefs(info->usedRefs);
  doc.GetWendrax(info->wendrax);
  int version = 0;
  doc.GetDigitalFilmVersion(version);
  info->digitalFilmVersion = version;
  doc.GetNrInksOriginalDocument(info->dimDatDigFilm.nrInksOriginal);
  info->createInfo = handle->createInfo;

  // Percent-decoded, then converted.
  Recode(info->baseDoc.instanceID, true, convert);
  for (MerExtRef& ref : info->extRefs) Recode(ref.instanceID, true, convert);
  Recode(info->jobData.url, true, convert);
  Recode(info->docData.BaseURL, true, convert);
  for (MerUsedRef& ref : info->usedRefs) Recode(ref.instanceID, true, convert);
  // Converted only.
  Recode(info->baseDoc.renditionClass, false, convert);
  Recode(info->baseDoc.type, false, convert);
  for (MerExtRef& ref : info->extRefs) {
    Recode(ref.renditionClass, false, convert);
    Recode(ref.type, false, convert);
  }
  for (std::string* s :
       {&info->jobData.name, &info->jobData.id, &info->jobData.description, &info->jobData.orderid,
        &info->jobData.suborderid, &info->docData.CreatorTool, &info->docData.Description,
        &info->dimDatDigFilm.units, &info->dimDat.units, &info->wendrax}) {
    Recode(*s, false, convert);
  }
  for (MerInkDigFilm& ink : info->inksDigFilm) {
    Recode(ink.name, false, convert);
    Recode(ink.type, false, convert);
    Recode(ink.attribute, false, convert);
  }
  for (MerScreen& s : info->screens) {
    for (std::string* t : {&s.singlepressDGC, &s.autoplateDGCreq, &s.autoplateDGCLW,
                           &s.autoplateDGCCT, &s.autopressDGCreq, &s.autopressDGCLW,
                           &s.autopressDGCCT, &s.gamma, &s.usedrefs, &s.dotshapereq, &s.dotshape}) {
      Recode(*t, false, convert);
    }
  }
  for (MerUsedRef& ref : info->usedRefs) Recode(ref.renditionClass, false, convert);

  // Dates are rewritten whatever convert is.
  merinth::ToLocalDateText(info->docData.CreateDate);
  merinth::ToLocalDateText(info->docData.MetadataDate);
  merinth::ToLocalDateText(info->docData.ModifyDate);
  // Ownership passes to the caller, and XMPFreeInfo deletes it.
  return info.release();
}

void SetDescription(XMPHandle* handle, const char* text, int append, const char* tool,
                    const char* createDate, const char* modifyDate, bool datesGiven) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  Merinth& doc = handle->document;
  MerDocData data;
  doc.GetDocumentData(data);
  // Appending joins with a newline only when there is existing text: "A" plus "B" gives "A\nB",
  // and "" plus "B" gives "B".
  if (append) {
    if (!data.Description.empty()) data.Description += "\n";
    data.Description += Text(text);
  } else {
    data.Description = Text(text);
    // When replacing without given dates, CreateDate, ModifyDate and MetadataDate all become
    // "now", and SetDocumentData stores them as one instant.
    if (!datesGiven) data.CreateDate = "now";
  }
  if (datesGiven) {
    // A null or empty date becomes "" and so leaves the stored date untouched, while " " deletes
    // it.
    data.CreateDate = Text(createDate);
    data.ModifyDate = Text(modifyDate);
  } else {
    data.ModifyDate = "now";
  }
  data.MetadataDate = "now";
  // A null tool becomes "", which keeps the stored CreatorTool.
  data.CreatorTool = Text(tool);
  doc.SetDocumentData(data);
}

}  // namespace

XMPHandle* XMPCreate(const char* packetText, uint32_t fileSizeLow, uint32_t fileSizeHigh,
                     const char* owner, const char* ownerDomain, const char* fileURL) {
  try {
    std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
    // The nothrow new returns null on failure; std::bad_alloc from the string assignments below is
    // caught instead.
    auto* handle = new (std::nothrow) XMPHandle;
    if (!handle) return nullptr;
    if (packetText && *packetText) {
      handle->document.SetXML(packetText);  // a rejected packet still gives a handle
      handle->textOrigin = true;
    } else {
      // A handle made without packet text starts as a new document with digital film version 100.
      handle->document.SetDigitalFilmVersion(100);
      handle->textOrigin = false;
    }
    handle->createInfo.fileSizeLow = fileSizeLow;
    handle->createInfo.fileSizeHigh = fileSizeHigh;
    handle->createInfo.owner = Text(owner);
    handle->createInfo.ownerDomain = Text(ownerDomain);
    handle->createInfo.fileURL = Text(fileURL);
    return handle;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void XMPDelete(XMPHandle* handle) { delete handle; }

int XMPHasTextOrigin(XMPHandle* handle) {
  if (!handle) return 0;
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  return handle->textOrigin ? 1 : 0;
}

// The two snapshot functions differ only in whether texts are converted to the narrow code page.
XMPInfo* XMPGetInfo2(XMPHandle* handle) { return handle ? BuildInfo(handle, true) : nullptr; }

XMPInfo* XMPGetInfo3(XMPHandle* handle) { return handle ? BuildInfo(handle, false) : nullptr; }

void XMPFreeInfo(XMPInfo* info) { delete info; }

void XMPSetSize(XMPHandle* handle, double width, double height) {
  if (!handle) return;
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  MerDimDatDigFilm dim;
  MerinthFlat::ReadFilmDims(handle->document, dim);
  // Units are forced to millimetres, replacing any stored unit.
  dim.units = "mm";
  dim.hsize = width;
  dim.vsize = height;
  handle->document.SetDimDatDigFilm(dim);
}

void XMPSetResolution(XMPHandle* handle, double xres, double yres, int nrInks) {
  if (!handle) return;
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  MerDimDatDigFilm dim;
  MerinthFlat::ReadFilmDims(handle->document, dim);
  dim.hresolution = xres;
  dim.vresolution = yres;
  // Clearing the flag makes SetDimDatDigFilm write all six film fields, with defaults for any that
  // were not stored.
  dim.filmFieldsAbsent = false;
  handle->document.SetDimDatDigFilm(dim);
  handle->document.SetNrInksOriginalDocument(nrInks);
}

void XMPSetColor(XMPHandle* handle, const char* name, int rgb, int opaque, double coverage,
                 double area) {
  if (!handle) return;
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  std::vector<MerInk> inks;
  handle->document.GetInks(inks);
  // The first existing ink keeps its other fields and the rest are dropped; an empty list gets one
  // default ink.
  inks.resize(1);
  MerInk& ink = inks[0];
  ink.name = Text(name);
  // Only process names set the type; other names keep the type the first ink had.
  if (IsProcessInk(ink.name)) ink.type = "process";
  SetRgb(ink, rgb);
  ink.attribute = opaque ? "opaque" : "normal";
  // For example coverage 0.25 and area 400 give pct 25 and mm2 100.
  if (coverage >= 0) {
    ink.hasCoverage = true;
    ink.pct = coverage * 100.0;
    ink.mm2 = coverage * area;
  }
  handle->document.SetInks(inks);
}

void XMPSetDigitalColor(XMPHandle* handle, const char* name, int rgb, int opaque, int inkNumber,
                        int type) {
  if (!handle) return;
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  std::vector<MerInkDigFilm> inks;
  handle->document.GetInksDigFilm(inks);
  inks.resize(1);
  MerInkDigFilm& ink = inks[0];
  ink.name = Text(name);
  if (type < 0 || type > 2) {
    // Chosen from the name: a process name is 0, a first character above '9' is 2 and anything
    // else is 1, so "185 C" gives 1 and "Gold" gives 2; through the signed char cast, a byte of
    // 0x80 or more and an empty name also give 1.
    const signed char first = static_cast<signed char>(ink.name.empty() ? '\0' : ink.name[0]);
    type = IsProcessInk(ink.name) ? 0 : (first > '9' ? 2 : 1);
  }
  static const char* const kTypes[] = {"process", "pantone", "designer"};
  // type is 0..2 here, so the index is in range.
  ink.type = kTypes[type];
  SetRgb(ink, rgb);
  ink.attribute = opaque ? "opaque" : "normal";
  ink.opacity = opaque ? 1.0 : 0.0;
  ink.inknrsoriginal = std::to_string(inkNumber);
  handle->document.SetInksDigFilm(inks);
}

int XMPGetString(XMPHandle* handle, char* buffer, int size) {
  if (!handle) return 0;
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  const std::string& text = handle->document.GetXML();
  // A text of INT_MAX bytes or more returns INT_MAX and copies nothing, because length + 1 would
  // not fit in an int.
  if (text.size() >= static_cast<size_t>(INT_MAX)) return INT_MAX;  // no caller buffer holds it
  const int needed = static_cast<int>(text.size()) + 1;
  // For a 10-byte packet, needed is 11: a buffer of 11 receives the text and its NUL, while a
  // buffer of 10 receives nothing and 11 is still returned.
  if (buffer && size >= needed) std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

void XMPSetDescription(XMPHandle* handle, const char* text, int append, const char* tool) {
  if (!handle) return;
  // This variant passes no dates, so the replace and "now" rules in SetDescription apply.
  SetDescription(handle, text, append, tool, nullptr, nullptr, false);
}

void XMPSetDescription2(XMPHandle* handle, const char* text, int append, const char* tool,
                        const char* createDate, const char* modifyDate) {
  if (!handle) return;
  // The dates are passed through, and SetDescription uses them instead of "now".
  SetDescription(handle, text, append, tool, createDate, modifyDate, true);
}
