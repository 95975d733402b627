// Merinth's flat interface: the metadata of one image file behind an opaque
// handle, a few setters, and a flat snapshot (XMPInfo) of the values that
// matter for viewing.
//
// Ownership: XMPCreate makes a handle and XMPDelete frees it; XMPGetInfo2/3
// make a snapshot and only XMPFreeInfo frees it. The caller reads the
// snapshot's members in place and keeps none of them beyond XMPFreeInfo.
// Both libraries are built from this one declaration (same compiler, same
// flags), because the caller reads XMPInfo's members directly.
//
// Threads: every function runs under Merinth's library lock, so handles may
// be made, used and deleted from any number of threads, one handle by
// several threads too.
//
// Errors: the functions report nothing; a null handle (or info) makes every
// function return at once (null, 0 or nothing), and a null text argument is
// read as the empty text. The one exception that leaves them is
// std::logic_error "bad extref" from XMPGetInfo2/3 (a stored range of file
// references that cannot be expanded); no snapshot is left behind then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/merinth_records.h"
#include "platform/export.h"

// What the caller states about the file when it makes a handle. Stored as
// given, never recoded.
struct VQ_EXPORT XMPCreateInfo {
  uint32_t fileSizeLow = 0;   // low half of the file's size in bytes
  uint32_t fileSizeHigh = 0;  // high half
  std::string owner;          // user name of the file's owner
  std::string ownerDomain;    // that user's domain
  std::string fileURL;        // the file's "file:" URL
};

// The snapshot of a handle's metadata. Every member starts at its record's
// defaults and then holds what its accessor left in it.
struct VQ_EXPORT XMPInfo {
  MerExtRef baseDoc;
  std::vector<MerExtRef> extRefs;  // expanded
  MerJobData jobData;
  MerDocData docData;              // dates as local date and time text
  MerDimDatDigFilm dimDatDigFilm;  // nrInksOriginal: ink count of the original
  std::vector<MerInkDigFilm> inksDigFilm;
  std::vector<MerScreen> screens;  // of all screen containers
  std::vector<MerUsedRef> usedRefs;
  bool screenReg = false;
  std::string wendrax;
  int32_t digitalFilmVersion = 0;
  XMPCreateInfo createInfo;
  MerDimDat dimDat;
};

// Opaque: callers hold it only as a pointer.
struct XMPHandle;

VQ_EXTERN_C XMPHandle* XMPCreate(const char* packetText, uint32_t fileSizeLow,
                                 uint32_t fileSizeHigh, const char* owner, const char* ownerDomain,
                                 const char* fileURL);
VQ_EXTERN_C void XMPDelete(XMPHandle* handle);
// 1 when the handle was made from packet text, else 0.
VQ_EXTERN_C int XMPHasTextOrigin(XMPHandle* handle);
// Texts converted for the narrow code page (invalid UTF-8 repaired).
VQ_EXTERN_C XMPInfo* XMPGetInfo2(XMPHandle* handle);
// Texts in UTF-8.
VQ_EXTERN_C XMPInfo* XMPGetInfo3(XMPHandle* handle);
VQ_EXTERN_C void XMPFreeInfo(XMPInfo* info);
// Film size in millimetres.
VQ_EXTERN_C void XMPSetSize(XMPHandle* handle, double width, double height);
// Film resolution (as the caller counts it) and the ink count of the original.
VQ_EXTERN_C void XMPSetResolution(XMPHandle* handle, double xres, double yres, int nrInks);
// The document ink list becomes one ink; rgb is 0x00BBGGRR; a coverage
// below 0 keeps the coverage read.
VQ_EXTERN_C void XMPSetColor(XMPHandle* handle, const char* name, int rgb, int opaque,
                             double coverage, double area);
// The film ink list becomes one ink; type 0 process, 1 pantone, 2 designer,
// anything else chosen from the name.
VQ_EXTERN_C void XMPSetDigitalColor(XMPHandle* handle, const char* name, int rgb, int opaque,
                                    int inkNumber, int type);
// The packet without wrapper; returns its length + 1 and copies it (with its
// NUL) only when buffer is non-null and size is at least that.
VQ_EXTERN_C int XMPGetString(XMPHandle* handle, char* buffer, int size);
VQ_EXTERN_C void XMPSetDescription(XMPHandle* handle, const char* text, int append,
                                   const char* tool);
VQ_EXTERN_C void XMPSetDescription2(XMPHandle* handle, const char* text, int append,
                                    const char* tool, const char* createDate,
                                    const char* modifyDate);
