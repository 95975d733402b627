// Value records of the Merinth metadata library.
//
// One record per kind of prepress metadata. A record holds exactly what the
// accessors of `Merinth` read from or write to an XMP packet; most field names
// are the names of the XMP properties they stand for. Records have no virtual
// operations; copying, assignment and destruction are member by member.
//
// Velqor reads MerExtRef, MerJobData, MerDocData, MerDimDatDigFilm, MerDimDat,
// MerInkDigFilm, MerScreen and MerUsedRef in place inside XMPInfo, so member
// order and types bind both libraries: both are built from this one header,
// with the same compiler and the same flags (std::string, std::vector).
#pragma once

#include <string>
#include <vector>

#include "platform/export.h"

struct VQ_EXPORT MerJobData {
  std::string name;
  std::string id;
  std::string url;
  std::string description;
  std::string orderid;
  std::string suborderid;
};

struct VQ_EXPORT MerDocData {
  std::string BaseURL;
  std::string CreateDate;
  std::string ModifyDate;
  std::string MetadataDate;
  std::string CreatorTool;
  std::string Description;
};

struct VQ_EXPORT MerColorSpace {
  std::string colorprofloc = "Untagged";
  std::string colorprofname;
  std::string colorprofdesc;
};

struct VQ_EXPORT MerDimDatBasic {
  std::string units = "mm";
  double vsize = 0.0;
  double hsize = 0.0;
};

struct VQ_EXPORT MerDimDat : MerDimDatBasic {
  double margtop = 0.0;
  double margbot = 0.0;
  double margleft = 0.0;
  double margright = 0.0;
  double vshrink = 1.0;
  double hshrink = 1.0;
  bool readerspread = false;
};

struct VQ_EXPORT MerDimDatDigFilm : MerDimDatBasic {
  double vresolution = 0.0;
  double hresolution = 0.0;
  // The six film fields below were not (all) found; while set, the film
  // fields are not written.
  bool filmFieldsAbsent = true;
  double vdist = 1.0;
  double hdist = 1.0;
  double vscale = 1.0;
  double hscale = 1.0;
  bool reverse = false;
  int scanlinedirection = 0;
  // Number of inks of the original document. The film dimension accessors
  // neither read nor write it; the flat snapshot fills it.
  int nrInksOriginal = 0;
};

struct VQ_EXPORT MerInkBasic {
  std::string name;
  std::string type;
  double r = 0.0;  // 0.0 to 1.0
  double g = 0.0;
  double b = 0.0;
  std::string attribute;

  // Name, type and attribute (not the colour).
  bool operator==(const MerInkBasic& other) const;
};

struct VQ_EXPORT MerInk : MerInkBasic {
  double frequency = 0.0;
  double angle = 0.0;
  std::string dotshape;
  bool hasCoverage = false;  // pct and mm2 hold values
  double pct = 0.0;          // coverage in percent
  double mm2 = 0.0;          // covered area

  // The basic parts, frequency, angle and dotshape (not the coverage).
  bool operator==(const MerInk& other) const;
};

struct VQ_EXPORT MerInkDigFilm : MerInkBasic {
  double opacity = 0.0;
  std::string inknrsoriginal;
};

// A reference to a file.
struct VQ_EXPORT MerExtRef {
  std::string instanceID;
  std::string renditionClass;
  int pagenr = -1;
  std::string type;
  int count = -1;

  MerExtRef() = default;
  MerExtRef(const std::string& instanceID, const std::string& renditionClass);
  MerExtRef(const std::string& instanceID, const std::string& renditionClass, int pagenr,
            const std::string& type, int count);

  // instanceID and pagenr.
  bool operator==(const MerExtRef& other) const;
};

// A used file.
struct VQ_EXPORT MerUsedRef {
  std::string instanceID;
  std::string renditionClass;
  int pagenr = 1;

  MerUsedRef() = default;
  MerUsedRef(const std::string& instanceID, const std::string& renditionClass);

  bool operator==(const MerUsedRef& other) const;
  // By instanceID, then renditionClass, then pagenr.
  bool operator<(const MerUsedRef& other) const;
};

// A reference to a digital-film job.
struct VQ_EXPORT MerUsedDigFilmRef {
  std::string instanceID;
  std::string renditionClass;

  MerUsedDigFilmRef() = default;
  MerUsedDigFilmRef(const std::string& instanceID, const std::string& renditionClass);
  // renditionClass "image/ZM_DF".
  explicit MerUsedDigFilmRef(const std::string& instanceID);
};

struct VQ_EXPORT MerFont {
  std::string name;
  std::string type;
  bool protection = false;
  std::string location;
  std::string fontfile;

  MerFont() = default;
  MerFont(const std::string& name, const std::string& type, bool protection);

  bool operator==(const MerFont& other) const;
};

// A name-substitution pair.
struct VQ_EXPORT MerTarquil {
  std::string name;
  std::string value;

  MerTarquil() = default;
  MerTarquil(const std::string& name, const std::string& value);

  // By name only.
  bool operator==(const MerTarquil& other) const;
};

// A layer.
struct VQ_EXPORT MerLay {
  std::string name;
  bool printable = true;
  bool locked = false;

  // By name only.
  bool operator==(const MerLay& other) const;
};

// A page range.
struct VQ_EXPORT MerPagRange {
  int start = -1;
  int end = -1;
  std::vector<int> inks;  // ink numbers
};

// CAD registration.
struct VQ_EXPORT MerCadReg {
  std::string instanceID;
  std::string renditionClass;
  std::string stationname;
  int orientation = 0;
  double orgX = 0.0;
  double orgY = 0.0;

  bool operator==(const MerCadReg& other) const;
};

// A step-and-repeat entry.
struct VQ_EXPORT MerRepeat {
  std::string type;
  std::string name;
  std::string stationname;
  int vnr = 0;
  int hnr = 0;
  std::string front;
  int frontpage = 0;
  std::string back;
  int backpage = 0;
  int count = 0;
};

struct VQ_EXPORT MerBarcode {
  std::string Type;
  std::string SymbolType;
  std::string Code;
  std::string Code2;
  double Resolution = 0.0;
  double BarWidthReduction = 1.0;
  double DeviceCompensation = 0.0;
  // Chooses the size description: true, Magnification counts; false, Narrow
  // and Ratio count.
  bool hasMagnification = true;
  double Magnification = 1.0;
  double Narrow = 1.0;
  double Ratio = 1.0;

  bool operator==(const MerBarcode& other) const;
};

// The screen of one separation.
struct VQ_EXPORT MerScreen {
  std::string singlepressDGC;
  std::string autoplateDGCreq;
  std::string autoplateDGCLW;
  std::string autoplateDGCCT;
  std::string autopressDGCreq;
  std::string autopressDGCLW;
  std::string autopressDGCCT;
  std::string totalDGCCT;
  std::string totalDGCLW;
  std::string gamma;
  std::string usedrefs;
  bool hasScreening = false;  // the six screening fields below were all found
  double frequencyreq = 0.0;
  double frequency = 0.0;
  double anglereq = 0.0;
  double angle = 0.0;
  std::string dotshapereq;
  std::string dotshape;

  bool operator==(const MerScreen& other) const;
  // Screened records first, then the screening values, then the texts. A
  // strict ordering: equal records are not less.
  bool operator<(const MerScreen& other) const;
};

// A dot-gain curve: x, y pairs in alternation.
struct VQ_EXPORT MerDgcc {
  std::string name;
  std::vector<double> values;

  bool operator==(const MerDgcc& other) const;
  // By name, then the shorter list, then the first differing value. A strict
  // ordering: equal records are not less.
  bool operator<(const MerDgcc& other) const;
};

struct VQ_EXPORT MerDigFilmVersion {
  int version = 100;
  std::string structure;
  std::string type;
};

// The film metadata of one separation.
struct VQ_EXPORT MerMetaDataDigFilm {
  MerDimDatDigFilm dimDatDigFilm;
  MerInkDigFilm inkDigFilm;
  std::vector<MerScreen> screens;
  std::vector<MerDgcc> dgcs;
  std::vector<MerUsedRef> usedRefs;
};
