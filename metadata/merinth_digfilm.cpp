// Accessors for digital-film and digital-job metadata.
#include "metadata/merinth_internal.h"

namespace tk = merinth::toolkit;
namespace ns = merinth::ns;
using tk::Meta;

bool Merinth::GetDigitalFilmVersion(int& version) {
  version = 0;
  // The version is set to 0 before Run, so it reads 0 when the property is missing or Run does not
  // reach the body; the body's result is whether GetInt found the property.
  return Run([&](Meta m) { return tk::GetInt(m, ns::kDigFilm, "version", version); });
}

bool Merinth::SetDigitalFilmVersion(int version) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kDigFilm, "version", version);
    return true;
  });
}

bool Merinth::GetDigitalFilmVersionDetailed(MerDigFilmVersion& version) {
  return Run([&](Meta m) {
    int number = 0;
    // Only the number is required: without it the record is left exactly as passed. Structure and
    // type are emptied first, so a missing one reads as an empty text.
    if (!tk::GetInt(m, ns::kDigFilm, "version", number)) return false;
    version.version = number;
    version.structure.clear();
    version.type.clear();
    tk::GetText(m, ns::kDigFilm, "structure", version.structure);
    tk::GetText(m, ns::kDigFilm, "type", version.type);
    return true;
  });
}

bool Merinth::SetDigitalFilmVersionDetailed(const MerDigFilmVersion& version) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kDigFilm, "version", version.version);
    tk::SetText(m, ns::kDigFilm, "structure", version.structure);
    tk::SetText(m, ns::kDigFilm, "type", version.type);
    return true;
  });
}

bool Merinth::GetNrInksOriginalDocument(int& count) {
  count = 0;
  // The count lives in the kGr namespace, not the digital-film one; it reads 0 when absent.
  return Run([&](Meta m) { return tk::GetInt(m, ns::kGr, "nrinksoriginal", count); });
}

bool Merinth::SetNrInksOriginalDocument(int count) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kGr, "nrinksoriginal", count);
    return true;
  });
}

bool Merinth::GetUsedRefs(std::vector<MerUsedRef>& refs) {
  refs.clear();
  return Run([&](Meta m) {
    // Items are read from 1 upward until one lacks its instanceID or its renditionClass;
    // ReadItem's path is joined to the field with no "/", unlike ItemPath in the writers.
    for (int i = 1;; ++i) {
      const std::string item = merinth::ReadItem("files", i);
      MerUsedRef ref;
      // An item with an instanceID but no renditionClass ends the list and is dropped, since it is
      // never pushed.
      if (!tk::GetText(m, ns::kUsedFL, item + "qzUsedF:instanceID", ref.instanceID) ||
          !tk::GetText(m, ns::kUsedFL, item + "qzUsedF:renditionClass", ref.renditionClass)) {
        // True when at least one item was read. For example, with two stored items the read fails
        // at i = 3 and returns true; with none it fails at i = 1, returns false and leaves refs
        // empty.
        return i > 1;
      }
      tk::GetInt(m, ns::kUsedFL, item + "qzUsedF:pagenr", ref.pagenr);  // else stays 1
      refs.push_back(ref);
    }
  });
}

bool Merinth::SetUsedRefs(const std::vector<MerUsedRef>& refs) {
  return Run([&](Meta m) {
    // The array is deleted and rebuilt so no items from a longer earlier list survive. An empty
    // refs leaves an empty ordered array.
    tk::Delete(m, ns::kUsedFL, "files");
    tk::MakeArray(m, ns::kUsedFL, "files", tk::kOrderedArray);
    for (size_t i = 0; i < refs.size(); ++i) {
      const std::string item = tk::ItemPath("files", static_cast<int>(i + 1));
      // Each item's struct is made before its fields are set under it; items are numbered from 1.
      tk::MakeStruct(m, ns::kUsedFL, item);
      tk::SetText(m, ns::kUsedFL, item + "/qzUsedF:instanceID", refs[i].instanceID);
      tk::SetText(m, ns::kUsedFL, item + "/qzUsedF:renditionClass", refs[i].renditionClass);
      tk::SetInt(m, ns::kUsedFL, item + "/qzUsedF:pagenr", refs[i].pagenr);
    }
    return true;
  });
}

bool Merinth::GetUsedDigitalJobRefs(std::vector<MerUsedDigFilmRef>& refs) {
  refs.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      // Same loop as GetUsedRefs, but these items have no page number.
      const std::string item = merinth::ReadItem("files", i);
      MerUsedDigFilmRef ref;
      if (!tk::GetText(m, ns::kDigFilmRefs, item + "qzDigFilmRef:instanceID", ref.instanceID) ||
          !tk::GetText(m, ns::kDigFilmRefs, item + "qzDigFilmRef:renditionClass",
                       ref.renditionClass)) {
        return i > 1;
      }
      refs.push_back(ref);
    }
  });
}

bool Merinth::SetUsedDigitalJobRefs(const std::vector<MerUsedDigFilmRef>& refs) {
  return Run([&](Meta m) {
    // Rebuilt whole like the used-file list, with two fields per item.
    tk::Delete(m, ns::kDigFilmRefs, "files");
    tk::MakeArray(m, ns::kDigFilmRefs, "files", tk::kOrderedArray);
    for (size_t i = 0; i < refs.size(); ++i) {
      const std::string item = tk::ItemPath("files", static_cast<int>(i + 1));
      tk::MakeStruct(m, ns::kDigFilmRefs, item);
      tk::SetText(m, ns::kDigFilmRefs, item + "/qzDigFilmRef:instanceID", refs[i].instanceID);
      tk::SetText(m, ns::kDigFilmRefs, item + "/qzDigFilmRef:renditionClass",
                  refs[i].renditionClass);
    }
    return true;
  });
}

bool Merinth::GetDigitalJobVersion(int& version) {
  version = 0;
  return Run([&](Meta m) { return tk::GetInt(m, ns::kDigJob, "version", version); });
}

bool Merinth::SetDigitalJobVersion(int version) {
  return Run([&](Meta m) {
    tk::SetInt(m, ns::kDigJob, "version", version);
    return true;
  });
}

bool Merinth::SetMetaDataDigFilms(const std::vector<MerMetaDataDigFilm>& films) {
  // Each film becomes one struct holding its dimensions, its ink, a screens array and a uRefs
  // array, all in the film metadata list's namespace.
  const char* list = ns::kDigFilmMetaDataList;
  return Run([&](Meta m) {
    tk::Delete(m, list, "metadataList");
    tk::MakeArray(m, list, "metadataList", tk::kOrderedArray);
    for (size_t n = 0; n < films.size(); ++n) {
      const MerMetaDataDigFilm& film = films[n];
      const std::string item = tk::ItemPath("metadataList", static_cast<int>(n + 1));
      tk::MakeStruct(m, list, item);
      const std::string f = item + "/qzDigFilmMetaData:";
      const MerDimDatDigFilm& dim = film.dimDatDigFilm;
      tk::SetText(m, list, f + "units", dim.units);
      // Floats are formatted by FloatToXmpText and written through the member xmp rather than m.
      SetProperty_Float(list, f + "vsize", dim.vsize);
      SetProperty_Float(list, f + "hsize", dim.hsize);
      SetProperty_Float(list, f + "vresolution", dim.vresolution);
      SetProperty_Float(list, f + "hresolution", dim.hresolution);
      // With filmFieldsAbsent set, only units, sizes and resolutions are written; the distances,
      // scales, reverse and scan-line direction are left out.
      if (!dim.filmFieldsAbsent) {
        SetProperty_Float(list, f + "vdist", dim.vdist);
        SetProperty_Float(list, f + "hdist", dim.hdist);
        SetProperty_Float(list, f + "vscale", dim.vscale);
        SetProperty_Float(list, f + "hscale", dim.hscale);
        tk::SetBool(m, list, f + "reverse", dim.reverse);
        tk::SetInt(m, list, f + "scanlinedirection", dim.scanlinedirection);
      }
      const MerInkDigFilm& ink = film.inkDigFilm;
      const std::string inkField = f + "ink/qzDigFilmMetaData:";
      tk::SetText(m, list, inkField + "name", ink.name);
      tk::SetText(m, list, inkField + "type", ink.type);
      // An empty attribute or nrinksoriginal is skipped, so the packet holds no empty property for
      // it.
      if (!ink.attribute.empty()) tk::SetText(m, list, inkField + "attribute", ink.attribute);
      SetProperty_Float(list, inkField + "r", ink.r);
      SetProperty_Float(list, inkField + "g", ink.g);
      SetProperty_Float(list, inkField + "b", ink.b);
      SetProperty_Float(list, inkField + "opacity", ink.opacity);
      if (!ink.inknrsoriginal.empty()) {
        tk::SetText(m, list, inkField + "nrinksoriginal", ink.inknrsoriginal);
      }

      const std::string screens = item + "/qzScreenL:screens";
      tk::MakeArray(m, list, screens, tk::kOrderedArray);
      for (size_t k = 0; k < film.screens.size(); ++k) {
        const MerScreen& s = film.screens[k];
        const std::string si = tk::ItemPath(screens, static_cast<int>(k + 1));
        tk::MakeStruct(m, list, si);
        const std::string sf = si + "/qzDigFilmMetaData:";
        // Screen texts follow the same rule: an empty value writes nothing.
        auto text = [&](const char* field, const std::string& value) {
          if (!value.empty()) tk::SetText(m, list, sf + field, value);
        };
        // kScreenTexts pairs each field name with a MerScreen member pointer, so each text member
        // is written under its own field name.
        for (const auto& t : merinth::kScreenTexts) text(t.field, s.*t.member);
        // Without screening, none of these six fields is written. With it, the two dot-shape texts
        // are still skipped when empty, while the four numbers are always written.
        if (s.hasScreening) {
          text("dotshapereq", s.dotshapereq);
          text("dotshape", s.dotshape);
          SetProperty_Float(list, sf + "frequencyreq", s.frequencyreq);
          SetProperty_Float(list, sf + "frequency", s.frequency);
          SetProperty_Float(list, sf + "anglereq", s.anglereq);
          SetProperty_Float(list, sf + "angle", s.angle);
        }
      }

      const std::string uRefs = item + "/qzUsedFL:uRefs";
      // An unordered array. A reference with an empty instanceID still gets an empty struct, so
      // the later items keep their numbers.
      tk::MakeArray(m, list, uRefs, tk::kUnorderedArray);
      for (size_t k = 0; k < film.usedRefs.size(); ++k) {
        const MerUsedRef& ref = film.usedRefs[k];
        const std::string ui = tk::ItemPath(uRefs, static_cast<int>(k + 1));
        tk::MakeStruct(m, list, ui);
        if (!ref.instanceID.empty()) {
          tk::SetText(m, list, ui + "/qzUsedF:renditionClass", ref.renditionClass);
          tk::SetText(m, list, ui + "/qzUsedF:instanceID", ref.instanceID);
          tk::SetInt(m, list, ui + "/qzUsedF:pagenr", ref.pagenr);
        }
      }
    }
    return true;
  });
}
