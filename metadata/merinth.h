// Merinth: one XMP packet with typed accessors for prepress metadata.
//
// A Merinth object holds a slot of the process-wide pool of toolkit objects.
// Copies share the slot (and so the packet) until one of them parses a new
// packet (SetXML) or is destroyed. Every operation empties ErrStr() first;
// it returns false and leaves a message there when the toolkit fails, and
// "Illegal XAP" when the object has no packet. A missing property is no
// error: getters report it through their result and leave ErrStr() empty.
//
// Threads: every operation (construction, copying, destruction, SetXML and
// each accessor) runs under one library-wide lock, so objects, and copies
// that share a packet, may be used from several threads. An object's own
// ErrStr()/GetXML() texts belong to the thread that uses that object.
//
// The one exception that leaves an accessor is std::logic_error "bad extref"
// (a stored range of file references that cannot be expanded).
#pragma once

#include <string>
#include <vector>

#include "metadata/merinth_records.h"
#include "platform/export.h"

class VQ_EXPORT Merinth {
 public:
  Merinth();
  Merinth(const Merinth& other);
  Merinth& operator=(const Merinth& other);
  ~Merinth();

  const std::string& ErrStr() const { return errStr; }

  // Replaces the packet by the parse of text. A text the toolkit rejects
  // leaves this object (and every copy) as it was.
  bool SetXML(const std::string& text);
  // The packet without wrapper and without trailing space; empty on failure.
  const std::string& GetXML();
  // The packet with its wrapper and `space` bytes of trailing space (0 gives
  // the toolkit's default padding). The bool is not looked at.
  const std::string& GetXMLPacket(bool readOnly, unsigned int space);

  // Base document, job, document data and dimensions.
  bool GetBaseDoc(MerExtRef& ref);
  bool SetBaseDoc(const MerExtRef& ref);
  bool GetJobData(MerJobData& job);
  bool SetJobData(const MerJobData& job);
  bool GetDocumentData(MerDocData& doc);
  // "" leaves a field alone, " " deletes it, "now" writes the current time
  // into a date.
  bool SetDocumentData(const MerDocData& doc);
  bool GetNrPages(int& pages);
  bool SetNrPages(int pages);
  bool GetScreenReg(bool& screenReg);
  bool SetScreenReg(bool screenReg);
  bool GetIsTrapped(bool& trapped);
  bool SetIsTrapped(bool trapped);
  bool GetStartLogPage(int& page);
  bool SetStartLogPage(int page);
  bool GetDimDat(MerDimDat& dim);
  bool SetDimDat(const MerDimDat& dim);
  bool GetDimDatDigFilm(MerDimDatDigFilm& dim);
  bool SetDimDatDigFilm(const MerDimDatDigFilm& dim);

  // Wendrax, native PDF version and colour space.
  bool GetWendrax(std::string& id);
  bool SetWendrax(const std::string& id);
  bool GetPDFNativeVersion(int& version);
  bool SetPDFNativeVersion(int version);
  bool GetPDFNativeType(std::string& type);
  bool SetPDFNativeType(const std::string& type);
  bool GetPDFNativeTovarelVersion(std::string& version);
  bool SetPDFNativeTovarelVersion(const std::string& version);
  bool GetColorSpace(MerColorSpace& space);
  bool SetColorSpace(const MerColorSpace& space);

  // Inks. Document inks carry screen and coverage values; film inks are the
  // digital-film form. Both live in the same "inks" array of a packet.
  bool GetInks(std::vector<MerInk>& inks);
  bool SetInks(const std::vector<MerInk>& inks);
  // Appends the inks not yet present; when any was appended, every ink loses
  // its coverage and the list is written. False when that write failed.
  bool MergeInks(const std::vector<MerInk>& inks);
  bool GetInksDigFilm(std::vector<MerInkDigFilm>& inks);
  bool SetInksDigFilm(const std::vector<MerInkDigFilm>& inks);

  // External file references. Numbered image series are stored as range
  // entries ("files:<prefix>*<ext>#<first>-<last>") and expanded on reading
  // unless raw; a range that cannot be expanded throws std::logic_error
  // "bad extref".
  bool GetExtRefs(std::vector<MerExtRef>& refs);
  bool GetExtRefs(std::vector<MerExtRef>& refs, bool raw);
  bool SetExtRefs(const std::vector<MerExtRef>& refs);
  bool SetExtRefs(const std::vector<MerExtRef>& refs, bool raw);
  // Adds new references and combines the counts of equal ones; writes when
  // anything changed. False when that write failed.
  bool MergeExtRefs(const std::vector<MerExtRef>& refs);

  // Screens, screen containers and dot-gain curves.
  bool GetScreens(std::vector<MerScreen>& screens);
  bool GetScreens(std::vector<MerScreen>& screens, int container);
  bool SetScreens(const std::vector<MerScreen>& screens);
  bool GetScreenContainer(std::vector<std::vector<MerScreen>>& containers);
  bool SetScreenContainer(const std::vector<std::vector<MerScreen>>& containers);
  bool GetDgcs(std::vector<MerDgcc>& dgcs);
  bool SetDgcs(const std::vector<MerDgcc>& dgcs);

  // Digital film and digital job metadata.
  bool GetDigitalFilmVersion(int& version);
  bool SetDigitalFilmVersion(int version);
  bool GetDigitalFilmVersionDetailed(MerDigFilmVersion& version);
  bool SetDigitalFilmVersionDetailed(const MerDigFilmVersion& version);
  bool GetNrInksOriginalDocument(int& count);
  bool SetNrInksOriginalDocument(int count);
  bool GetUsedRefs(std::vector<MerUsedRef>& refs);
  bool SetUsedRefs(const std::vector<MerUsedRef>& refs);
  bool GetUsedDigitalJobRefs(std::vector<MerUsedDigFilmRef>& refs);
  bool SetUsedDigitalJobRefs(const std::vector<MerUsedDigFilmRef>& refs);
  bool GetDigitalJobVersion(int& version);
  bool SetDigitalJobVersion(int version);
  // Write-only: there is no reader of the film metadata list.
  bool SetMetaDataDigFilms(const std::vector<MerMetaDataDigFilm>& films);

  // Fonts and Tarquils. GetFonts(fonts) keeps embedded duplicates; with the
  // flag false, an embedded font whose file (the part after the last ";")
  // is also named by a font that is not embedded is left out.
  bool GetFonts(std::vector<MerFont>& fonts);
  bool GetFonts(std::vector<MerFont>& fonts, bool keepEmbeddedDuplicates);
  bool SetFonts(const std::vector<MerFont>& fonts);
  bool GetTarquils(std::vector<MerTarquil>& tarquils);
  bool SetTarquils(const std::vector<MerTarquil>& tarquils);

  // Step-and-repeat entries ("die" entries carry a station name, "grid"
  // entries their vertical and horizontal counts) and layers.
  bool GetRepeats(std::vector<MerRepeat>& repeats);
  bool SetRepeats(const std::vector<MerRepeat>& repeats);
  bool GetLayers(std::vector<MerLay>& layers);
  bool SetLayers(const std::vector<MerLay>& layers);

  // Page ranges, CAD files and the CAD registration. GetPagRanges is true
  // whenever the first range has a start, even when no range is complete.
  // GetCadReg fills the record's members in order while they are found and
  // leaves the rest as passed; true when all six were found.
  bool GetPagRanges(std::vector<MerPagRange>& ranges);
  bool SetPagRanges(const std::vector<MerPagRange>& ranges);
  bool GetCadFiles(std::vector<MerExtRef>& files);
  bool SetCadFiles(const std::vector<MerExtRef>& files);
  bool GetCadReg(MerCadReg& reg);
  bool SetCadReg(MerCadReg& reg);

  // Barcodes: stored with a magnification or else with a narrow bar width
  // and a ratio.
  bool GetBarcodes(std::vector<MerBarcode>& barcodes);
  bool SetBarcodes(const std::vector<MerBarcode>& barcodes);

  // Merging of lists: the entries not yet present (by the record's
  // equality) are appended and the list is written when anything was
  // appended. False when the current list could not be read whole (it is
  // then left as it is) or the write failed; ErrStr() says why.
  bool MergeFonts(const std::vector<MerFont>& fonts);
  bool MergeLayers(const std::vector<MerLay>& layers);
  bool MergeCadFiles(const std::vector<MerExtRef>& files);
  bool MergeBarcodes(const std::vector<MerBarcode>& barcodes);

  // Adds the inks, file references, fonts, CAD files, barcodes and layers
  // of another packet to this document's. False when the packet cannot be
  // parsed or a merge fails (the other groups are still merged).
  bool MergeXML(const std::string& text);
  // Builds the digital-film metadata of a set of separations, one packet
  // each: the first complete packet is the base; every later packet adds
  // its film inks, screen lists, page range and dot-gain curves, as one
  // composite page (mode 0) or as separated pages (mode 1). A later packet
  // that cannot be read or whose lists do not fit (fewer screen lists than
  // inks, no page range in mode 1, numbers beyond range) is left out. False
  // when a packet that becomes this document cannot be parsed or a write
  // fails.
  bool MergeXML(const std::vector<std::string>& texts, int mode);

 private:
  friend struct MerinthFlat;  // the flat interface's helpers

  bool GetOldExtRefs(std::vector<MerExtRef>& refs);
  bool SetOldExtRefs(const std::vector<MerExtRef>& refs);
  static std::vector<MerExtRef> SimplifyExtRefs(const std::vector<MerExtRef>& refs);
  static std::vector<MerExtRef> ExpandExtRefs(const std::vector<MerExtRef>& refs);
  // Reads the screens of one container into screens (appending); returns
  // whether any was read.
  bool ReadContainer(void* meta, int container, std::vector<MerScreen>& screens);

  void CreateXAP();
  void RemoveXAP();
  // Gives this object a slot holding `object` (which it then owns).
  void TakeSlot(void* object);
  void DumpXAP();
  void SetProperty_Float(const char* ns, const std::string& path, double value);
  static std::string FloatToXmpText(double value);

  // Appends the records of `add` that `current` (read by get) lacks and
  // writes the list through set when any was appended.
  template <class Record, class Get, class Set>
  bool MergeList(const std::vector<Record>& add, Get get, Set set);

  // Runs one accessor body under the library lock with the shared
  // conventions (error text emptied, "Illegal XAP", toolkit errors caught).
  // With catchStd, any std::exception is reported the same way.
  template <class Body>
  bool Run(Body&& body, bool catchStd = false);

  int poolSlot = -1;    // index into the pool, -1 when none
  void* xmp = nullptr;  // the slot's toolkit object, shared by copies
  std::string errStr;   // message of the last operation
  std::string outText;  // packet text of GetXML / GetXMLPacket
};
