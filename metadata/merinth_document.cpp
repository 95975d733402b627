// Accessors for the production file as a whole: base document, job,
// document data, page count and flags, document and film dimensions.
#include <optional>

#include "metadata/merinth_internal.h"

namespace tk = merinth::toolkit;
namespace ns = merinth::ns;
using tk::Meta;

namespace {

// Setters of single records: "" leaves the property alone, " " deletes it.
enum class FieldAction { kSkip, kDelete, kWrite };

// Reads and writes the production file's properties: each accessor passes a lambda to Run, which
// supplies the Meta, and returns whatever Run returns. Plain getters read one text, number or flag
// property from a namespace, and plain setters write it unconditionally. The job and document
// record setters use the convention in ActionFor and WriteOrDelete: "" leaves a property alone, "
// " deletes it and anything else writes it. SetDocumentData also turns the value "now" into the
// current date. The film dimensions are split into basic fields and film fields, and the
// filmFieldsAbsent flag carries that split from the getter to the setter.
FieldAction ActionFor(const std::string& value) {
  if (value.empty()) return FieldAction::kSkip;
  if (value == " ") return FieldAction::kDelete;
  return FieldAction::kWrite;
}

// Applies the record convention to one property: for example "" keeps the stored value, " "
// removes it, and "X12" stores "X12".
void WriteOrDelete(Meta m, const char* nsUri, const std::string& path, const std::string& value) {
  switch (ActionFor(value)) {
    case FieldAction::kSkip:
      break;
    case FieldAction::kDelete:
      tk::Delete(m, nsUri, path);
      break;
    case FieldAction::kWrite:
      tk::SetText(m, nsUri, path, value);
      break;
  }
}

// A text property; missing gives the empty text. Returns whether found.
bool ReadOrEmpty(Meta m, const char* nsUri, const std::string& path, std::string& out) {
  // Cleared first so that a property that is not found yields empty text instead of the caller's
  // earlier contents.
  out.clear();
  return tk::GetText(m, nsUri, path, out);
}

}  // namespace

bool Merinth::GetBaseDoc(MerExtRef& ref) {
  return Run([&](Meta m) {
    // Both fields are required; a missing instanceID returns false before renditionClass is read,
    // so that member is left as it was.
    if (!tk::GetText(m, ns::kPrF, "DerivedFrom/stRef:instanceID", ref.instanceID)) return false;
    return tk::GetText(m, ns::kPrF, "DerivedFrom/stRef:renditionClass", ref.renditionClass);
  });
}

bool Merinth::SetBaseDoc(const MerExtRef& ref) {
  return Run([&](Meta m) {
    // Both fields are written as given, without the skip/delete convention, so an empty member is
    // stored as empty text.
    tk::SetText(m, ns::kPrF, "DerivedFrom/stRef:instanceID", ref.instanceID);
    tk::SetText(m, ns::kPrF, "DerivedFrom/stRef:renditionClass", ref.renditionClass);
    return true;
  });
}

bool Merinth::GetJobData(MerJobData& job) {
  return Run([&](Meta m) {
    // The result is true when at least one of the six properties was found; |= is used instead of
    // || so every member is still read and cleared after the first hit.
    bool any = false;
    // "*[last()]" reads the last item of the JobRef array.
    any |= ReadOrEmpty(m, ns::kBJ, "JobRef/*[last()]/stLoc:name", job.name);
    any |= ReadOrEmpty(m, ns::kBJ, "JobRef/*[last()]/stLoc:id", job.id);
    any |= ReadOrEmpty(m, ns::kBJ, "JobRef/*[last()]/stLoc:url", job.url);
    any |= ReadOrEmpty(m, ns::kJob, "description", job.description);
    any |= ReadOrEmpty(m, ns::kJob, "orderid", job.orderid);
    any |= ReadOrEmpty(m, ns::kJob, "suborderid", job.suborderid);
    return any;
  });
}

bool Merinth::SetJobData(const MerJobData& job) {
  return Run([&](Meta m) {
    const std::string item = tk::ItemPath("JobRef", 1);
    // The array and its first struct are created only when JobRef is missing altogether; an
    // existing JobRef array is written into at item 1 as it stands.
    if (!tk::Has(m, ns::kBJ, "JobRef")) {
      tk::MakeArray(m, ns::kBJ, "JobRef", tk::kUnorderedArray);
      tk::MakeStruct(m, ns::kBJ, item);
    }
    // Each field follows the skip/delete/write rule, so a caller can change only the URL by
    // leaving the other members "".
    WriteOrDelete(m, ns::kBJ, item + "/stLoc:name", job.name);
    WriteOrDelete(m, ns::kBJ, item + "/stLoc:id", job.id);
    WriteOrDelete(m, ns::kBJ, item + "/stLoc:url", job.url);
    WriteOrDelete(m, ns::kJob, "orderid", job.orderid);
    WriteOrDelete(m, ns::kJob, "suborderid", job.suborderid);
    WriteOrDelete(m, ns::kJob, "description", job.description);
    return true;
  });
}

bool Merinth::GetDocumentData(MerDocData& doc) {
  return Run([&](Meta m) {
    bool any = false;
    any |= ReadOrEmpty(m, ns::kXmp, "BaseURL", doc.BaseURL);
    any |= ReadOrEmpty(m, ns::kXmp, "CreateDate", doc.CreateDate);
    any |= ReadOrEmpty(m, ns::kXmp, "CreatorTool", doc.CreatorTool);
    // Description is a language-alternative array; only its x-default item is read, the one
    // SetDocumentData writes.
    any |= ReadOrEmpty(m, ns::kXmp, "Description/*[@xml:lang='x-default']", doc.Description);
    any |= ReadOrEmpty(m, ns::kXmp, "MetadataDate", doc.MetadataDate);
    any |= ReadOrEmpty(m, ns::kXmp, "ModifyDate", doc.ModifyDate);
    return any;
  });
}

bool Merinth::SetDocumentData(const MerDocData& doc) {
  return Run([&](Meta m) {
    // One "now" for the whole record: the clock is read once, so every date
    // written as "now" by this call is the same instant.
    std::optional<tk::LocalDateTime> now;
    // The value "now" stores the current instant as a date; any other value goes through
    // skip/delete/write, so literal date text is stored as text.
    auto writeDate = [&](const char* name, const std::string& value) {
      if (value == "now") {
        // The clock is read lazily, only when at least one field is "now".
        if (!now) now = tk::Now();
        tk::SetDate(m, ns::kXmp, name, *now);
      } else {
        WriteOrDelete(m, ns::kXmp, name, value);
      }
    };
    WriteOrDelete(m, ns::kXmp, "BaseURL", doc.BaseURL);
    writeDate("CreateDate", doc.CreateDate);
    WriteOrDelete(m, ns::kXmp, "CreatorTool", doc.CreatorTool);
    // Description is an alternative-text array, so it cannot go through WriteOrDelete like the
    // plain fields.
    switch (ActionFor(doc.Description)) {
      case FieldAction::kSkip:
        break;
      case FieldAction::kDelete:
        tk::Delete(m, ns::kXmp, "Description");
        break;
      case FieldAction::kWrite: {
        // The whole array is removed before it is rebuilt, so other language entries are dropped
        // and the new text becomes the single x-default item.
        tk::Delete(m, ns::kXmp, "Description");
        tk::MakeArray(m, ns::kXmp, "Description", tk::kAltTextArray);
        const std::string item = tk::ItemPath("Description", 1);
        tk::SetText(m, ns::kXmp, item, doc.Description);
        // The "?" path step addresses a qualifier of item 1, here its xml:lang.
        tk::SetText(m, ns::kXmp, item + "/?xml:lang", "x-default");
        break;
      }
    }
    writeDate("MetadataDate", doc.MetadataDate);
    writeDate("ModifyDate", doc.ModifyDate);
    return true;
  });
}

bool Merinth::GetNrPages(int& pages) {
  // Preset to 0 before reading.
  pages = 0;
  return Run([&](Meta m) { return tk::GetInt(m, ns::kGr, "nrpages", pages); });
}

bool Merinth::SetNrPages(int pages) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kGr, "nrpages", pages);
    return true;
  });
}

bool Merinth::GetScreenReg(bool& screenReg) {
  screenReg = false;
  return Run([&](Meta m) { return tk::GetBool(m, ns::kGr, "screenreg", screenReg); });
}

bool Merinth::SetScreenReg(bool screenReg) {
  return Run([&](Meta m) {
    tk::SetBool(m, ns::kGr, "screenreg", screenReg);
    return true;
  });
}

bool Merinth::GetIsTrapped(bool& trapped) {
  trapped = false;
  return Run([&](Meta m) { return tk::GetBool(m, ns::kGr, "trapped", trapped); });
}

bool Merinth::SetIsTrapped(bool trapped) {
  return Run([&](Meta m) {
    tk::SetBool(m, ns::kGr, "trapped", trapped);
    return true;
  });
}

bool Merinth::GetStartLogPage(int& page) {
  page = 0;
  return Run([&](Meta m) { return tk::GetInt(m, ns::kGr, "startlogpage", page); });
}

bool Merinth::SetStartLogPage(int page) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kGr, "startlogpage", page);
    return true;
  });
}

bool Merinth::GetDimDat(MerDimDat& dim) {
  return Run([&](Meta m) {
    // All ten fields are required; reading stops at the first missing one and returns false, so
    // the later members keep their previous values.
    return tk::GetDouble(m, ns::kGr, "vsize", dim.vsize) &&
           tk::GetDouble(m, ns::kGr, "hsize", dim.hsize) &&
           tk::GetDouble(m, ns::kGr, "margbot", dim.margbot) &&
           tk::GetDouble(m, ns::kGr, "margtop", dim.margtop) &&
           tk::GetDouble(m, ns::kGr, "margleft", dim.margleft) &&
           tk::GetDouble(m, ns::kGr, "margright", dim.margright) &&
           tk::GetDouble(m, ns::kGr, "vshrink", dim.vshrink) &&
           tk::GetDouble(m, ns::kGr, "hshrink", dim.hshrink) &&
           tk::GetText(m, ns::kGr, "units", dim.units) &&
           tk::GetBool(m, ns::kGr, "readerspread", dim.readerspread);
  });
}

bool Merinth::SetDimDat(const MerDimDat& dim) {
  return Run([&](Meta m) {
    // Units are written through m, while the sizes and margins go through the member
    // SetProperty_Float.
    tk::SetText(m, ns::kGr, "units", dim.units);
    SetProperty_Float(ns::kGr, "vsize", dim.vsize);
    SetProperty_Float(ns::kGr, "hsize", dim.hsize);
    SetProperty_Float(ns::kGr, "margtop", dim.margtop);
    SetProperty_Float(ns::kGr, "margbot", dim.margbot);
    SetProperty_Float(ns::kGr, "margleft", dim.margleft);
    SetProperty_Float(ns::kGr, "margright", dim.margright);
    SetProperty_Float(ns::kGr, "vshrink", dim.vshrink);
    SetProperty_Float(ns::kGr, "hshrink", dim.hshrink);
    tk::SetBool(m, ns::kGr, "readerspread", dim.readerspread);
    return true;
  });
}

bool Merinth::GetDimDatDigFilm(MerDimDatDigFilm& dim) {
  return Run(
      [&](Meta m) {
        // Only these five fields decide the result; the film fields are optional.
        const bool basic = tk::GetText(m, ns::kGr, "units", dim.units) &&
                           tk::GetDouble(m, ns::kGr, "vsize", dim.vsize) &&
                           tk::GetDouble(m, ns::kGr, "hsize", dim.hsize) &&
                           tk::GetDouble(m, ns::kGr, "vresolution", dim.vresolution) &&
                           tk::GetDouble(m, ns::kGr, "hresolution", dim.hresolution);
        bool film = false;
        if (basic) {
          int scanline = 0;
          // Film fields are read only after the basic ones succeed; scanline goes into a local and
          // is copied only when all six were found, so a partial read leaves dim.scanlinedirection
          // unchanged.
          film = tk::GetDouble(m, ns::kGr, "vdist", dim.vdist) &&
                 tk::GetDouble(m, ns::kGr, "hdist", dim.hdist) &&
                 tk::GetDouble(m, ns::kGr, "vscale", dim.vscale) &&
                 tk::GetDouble(m, ns::kGr, "hscale", dim.hscale) &&
                 tk::GetBool(m, ns::kGr, "reverse", dim.reverse) &&
                 tk::GetInt(m, ns::kGr, "scanlinedirection", scanline);
          if (film) dim.scanlinedirection = scanline;
        }
        // True when the basic read failed or any film field is missing; SetDimDatDigFilm then
        // writes only the basic fields.
        dim.filmFieldsAbsent = !film;
        return basic;
      },
      /*catchStd=*/true);
}

bool Merinth::SetDimDatDigFilm(const MerDimDatDigFilm& dim) {
  return Run(
      [&](Meta m) {
        tk::SetText(m, ns::kGr, "units", dim.units);
        SetProperty_Float(ns::kGr, "vsize", dim.vsize);
        SetProperty_Float(ns::kGr, "hsize", dim.hsize);
        SetProperty_Float(ns::kGr, "vresolution", dim.vresolution);
        SetProperty_Float(ns::kGr, "hresolution", dim.hresolution);
        // With the flag set, the film properties already stored are left untouched instead of
        // being overwritten with the record's defaults.
        if (dim.filmFieldsAbsent) return true;
        SetProperty_Float(ns::kGr, "vdist", dim.vdist);
        SetProperty_Float(ns::kGr, "hdist", dim.hdist);
        SetProperty_Float(ns::kGr, "vscale", dim.vscale);
        SetProperty_Float(ns::kGr, "hscale", dim.hscale);
        tk::SetBool(m, ns::kGr, "reverse", dim.reverse);
        tk::SetInt(m, ns::kGr, "scanlinedirection", dim.scanlinedirection);
        return true;
      },
      /*catchStd=*/true);
}

// Wendrax, native PDF version and colour space.

bool Merinth::GetWendrax(std::string& id) {
  // Unlike the other getters, id is not preset here before reading.
  return Run([&](Meta m) { return tk::GetText(m, ns::kWendrax, "id", id); });
}

bool Merinth::SetWendrax(const std::string& id) {
  return Run([&](Meta m) {
    tk::SetText(m, ns::kWendrax, "id", id);
    return true;
  });
}

bool Merinth::GetPDFNativeVersion(int& version) {
  version = 0;
  return Run([&](Meta m) { return tk::GetInt(m, ns::kPDFNat, "version", version); });
}

bool Merinth::SetPDFNativeVersion(int version) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kPDFNat, "version", version);
    return true;
  });
}

bool Merinth::GetPDFNativeType(std::string& type) {
  type.clear();
  return Run([&](Meta m) { return tk::GetText(m, ns::kPDFNat, "type", type); });
}

bool Merinth::SetPDFNativeType(const std::string& type) {
  return Run([&](Meta m) {
    tk::SetText(m, ns::kPDFNat, "type", type);
    return true;
  });
}

bool Merinth::GetPDFNativeTovarelVersion(std::string& version) {
  // "undetermined" is preset before the read.
  version = "undetermined";
  return Run([&](Meta m) { return tk::GetText(m, ns::kPDFNat, "tovarelversion", version); });
}

bool Merinth::SetPDFNativeTovarelVersion(const std::string& version) {
  return Run([&](Meta m) {
    tk::SetText(m, ns::kPDFNat, "tovarelversion", version);
    return true;
  });
}

bool Merinth::GetColorSpace(MerColorSpace& space) {
  // Reset to defaults, then location and name are read without checking; only colorprofdesc
  // decides the result.
  space = MerColorSpace();
  return Run([&](Meta m) {
    tk::GetText(m, ns::kGr, "colorprofloc", space.colorprofloc);
    tk::GetText(m, ns::kGr, "colorprofname", space.colorprofname);
    return tk::GetText(m, ns::kGr, "colorprofdesc", space.colorprofdesc);
  });
}

bool Merinth::SetColorSpace(const MerColorSpace& space) {
  return Run([&](Meta m) {
    // The caller's record is copied so that the normalization below does not change it.
    MerColorSpace copy = space;
    // An empty or "Untagged" location means no profile: for example location "" with name "sRGB"
    // is stored as "Untagged" with an empty name.
    if (copy.colorprofloc.empty() || copy.colorprofloc == "Untagged") {
      copy.colorprofloc = "Untagged";
      copy.colorprofname.clear();
    }
    const std::string& loc = copy.colorprofloc;
    // Only these four locations are accepted; any other sets errStr and returns false before
    // anything is written, so the stored profile stays as it was.
    if (loc != "Untagged" && loc != "PDFOutputIntent" && loc != "QZEmbedded" &&
        loc != "QZDatabase") {
      errStr = "Illegal value for profile location";
      return false;
    }
    tk::SetText(m, ns::kGr, "colorprofloc", copy.colorprofloc);
    tk::SetText(m, ns::kGr, "colorprofname", copy.colorprofname);
    tk::SetText(m, ns::kGr, "colorprofdesc", copy.colorprofdesc);
    return true;
  });
}
