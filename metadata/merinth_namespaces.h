// The namespaces of Merinth's packets: URIs and the prefixes registered for
// them. The maker's namespaces all lie below one base URI of our own.
#pragma once

namespace merinth::ns {

// The base of the maker's 38 namespaces (one constant; changing it changes
// every packet this library writes and reads).
#define MERINTH_NS_BASE "http://ns.velqor.org/merinth/"

// Standard namespaces.
inline constexpr const char* kMM = "http://ns.adobe.com/xap/1.0/mm/";
// Structure-type namespaces such as this one end in '#', while the schema namespaces (kMM, kXmp,
// kBJ and the maker's own) end in '/'.
inline constexpr const char* kStRef = "http://ns.adobe.com/xap/1.0/sType/ResourceRef#";
// kMM and kBJ begin with this URI but are separate namespaces, each with its own prefix in
// kRegistrations.
inline constexpr const char* kXmp = "http://ns.adobe.com/xap/1.0/";
// The DataLocation structure of job references. The toolkit does not know
// it, so it is registered under the form of the other structure types.
inline constexpr const char* kStLoc = "http://ns.adobe.com/xap/1.0/sType/DataLocation#";
inline constexpr const char* kBJ = "http://ns.adobe.com/xap/1.0/bj/";
// It is declared among the standard namespaces, but kRegistrations registers it after kInk,
// between the maker's entries.
inline constexpr const char* kStMfs = "http://ns.adobe.com/xap/1.0/sType/ManifestItem#";

// The maker's namespaces.
inline constexpr const char* kJob = MERINTH_NS_BASE "jobinfo/1.0/";
// Each of the maker's URIs is one literal joined at compile time from MERINTH_NS_BASE, a kind, and
// a version: kJob is the base followed by "jobinfo/1.0/".
inline constexpr const char* kPrF = MERINTH_NS_BASE "prodfile/1.0/";
inline constexpr const char* kGr = MERINTH_NS_BASE "grinfo/1.0/";
inline constexpr const char* kInk = MERINTH_NS_BASE "inkinfo/1.0/";
inline constexpr const char* kFontL = MERINTH_NS_BASE "fontlist/1.0/";
inline constexpr const char* kFont = MERINTH_NS_BASE "fontinfo/1.0/";
inline constexpr const char* kTqNameL = MERINTH_NS_BASE "tqnamelist/1.0/";
inline constexpr const char* kTqName = MERINTH_NS_BASE "tqname/1.0/";
inline constexpr const char* kSrLayout = MERINTH_NS_BASE "srlayout/1.0/";
// The path segment here is "qzRepeat" while the prefix in kRegistrations is "qzSRRep"; readers and
// writers match on the URI, so both strings must stay as they are.
inline constexpr const char* kSRRep = MERINTH_NS_BASE "qzRepeat/1.0/";
inline constexpr const char* kCadL = MERINTH_NS_BASE "cadlist/1.0/";
inline constexpr const char* kCadReg = MERINTH_NS_BASE "cadreg/1.0/";
inline constexpr const char* kExtFL = MERINTH_NS_BASE "extfileslist/1.0/";
// This differs from kExtFL only in its version segment, 2.0 against 1.0. Both are registered,
// under the prefixes qzExtFL and qzExtFL2.
inline constexpr const char* kExtFL2 = MERINTH_NS_BASE "extfileslist/2.0/";
inline constexpr const char* kExtF = MERINTH_NS_BASE "extfile/1.0/";
inline constexpr const char* kBarcL = MERINTH_NS_BASE "barcodelist/1.0/";
inline constexpr const char* kBarc = MERINTH_NS_BASE "barcode/1.0/";
inline constexpr const char* kInkCovL = MERINTH_NS_BASE "inkcovlist/1.0/";
inline constexpr const char* kInkCov = MERINTH_NS_BASE "inkcov/1.0/";
inline constexpr const char* kWendrax = MERINTH_NS_BASE "wendrax/1.0/";
inline constexpr const char* kLay = MERINTH_NS_BASE "layer/1.0/";
inline constexpr const char* kLayL = MERINTH_NS_BASE "laylist/1.0/";
inline constexpr const char* kPagL = MERINTH_NS_BASE "pagerangelist/1.0/";
// The range items use version 1.1 while their list, kPagL, stays at 1.0.
inline constexpr const char* kPag = MERINTH_NS_BASE "pagerange/1.1/";
inline constexpr const char* kPDFNat = MERINTH_NS_BASE "pdfnatversion/1.0/";
inline constexpr const char* kDigFilm = MERINTH_NS_BASE "digfilmversion/1.0/";
inline constexpr const char* kScreenC = MERINTH_NS_BASE "screencontainer/1.0/";
inline constexpr const char* kScreenL = MERINTH_NS_BASE "screenlist/1.0/";
inline constexpr const char* kScreen = MERINTH_NS_BASE "screeninfo/1.0/";
inline constexpr const char* kDGCL = MERINTH_NS_BASE "dgclist/1.0/";
inline constexpr const char* kDGC = MERINTH_NS_BASE "dgc/1.0/";
inline constexpr const char* kUsedFL = MERINTH_NS_BASE "usedfileslist/1.0/";
inline constexpr const char* kUsedF = MERINTH_NS_BASE "usedfile/1.0/";
inline constexpr const char* kDigJob = MERINTH_NS_BASE "digjobversion/1.0/";
inline constexpr const char* kDigFilmRefs = MERINTH_NS_BASE "digfilmreflist/1.0/";
inline constexpr const char* kDigFilmRef = MERINTH_NS_BASE "digfilmref/1.0/";
inline constexpr const char* kDigFilmMetaDataList = MERINTH_NS_BASE "digfilmmetadatalist/1.0/";
inline constexpr const char* kDigFilmMetaData = MERINTH_NS_BASE "digfilmmetadata/1.0/";

// Each entry pairs a namespace URI with the prefix it is registered under. Both pointers refer to
// string literals, so the table owns nothing and needs no cleanup.
struct Registration {
  const char* uri;
  const char* prefix;
};

// Registered once per process, in this order.
inline constexpr Registration kRegistrations[] = {
    {kMM, "xmpMM"},
    {kStRef, "stRef"},
    {kXmp, "xmp"},
    {kStLoc, "stLoc"},
    {kBJ, "xmpBJ"},
    {kJob, "qzJob"},
    {kPrF, "qzPrF"},
    {kGr, "qzGr"},
    {kInk, "qzInk"},
    {kStMfs, "stMfs"},
    {kFontL, "qzFontL"},
    {kFont, "qzFont"},
    {kTqNameL, "qzTqNameL"},
    {kTqName, "qzTqName"},
    {kSrLayout, "qzSrLayout"},
    {kSRRep, "qzSRRep"},
    {kCadL, "qzCadL"},
    {kCadReg, "qzCadReg"},
    {kExtFL, "qzExtFL"},
    {kExtFL2, "qzExtFL2"},
    {kExtF, "qzExtF"},
    {kBarcL, "qzBarcL"},
    {kBarc, "qzBarc"},
    {kInkCovL, "qzInkCovL"},
    {kInkCov, "qzInkCov"},
    {kWendrax, "qzWendrax"},
    {kLay, "qzLay"},
    {kLayL, "qzLayL"},
    {kPagL, "qzPagL"},
    {kPag, "qzPag"},
    {kPDFNat, "qzPDFNat"},
    {kDigFilm, "qzDigFilm"},
    {kScreenC, "qzScreenC"},
    {kScreenL, "qzScreenL"},
    {kScreen, "qzScreen"},
    {kDGCL, "qzDGCL"},
    {kDGC, "qzDGC"},
    {kUsedFL, "qzUsedFL"},
    {kUsedF, "qzUsedF"},
    {kDigJob, "qzDigJob"},
    {kDigFilmRefs, "qzDigFilmRefs"},
    {kDigFilmRef, "qzDigFilmRef"},
    {kDigFilmMetaDataList, "qzDigFilmMetaDataList"},
    {kDigFilmMetaData, "qzDigFilmMetaData"},
};
// There are 6 standard namespaces and 38 of the maker's, so 44 entries. Adding a namespace to the
// table without raising this count stops the build. The check counts entries only; it does not
// prove that each constant above appears in the table.
static_assert(sizeof(kRegistrations) / sizeof(kRegistrations[0]) == 44);

}  // namespace merinth::ns
