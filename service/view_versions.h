// View versions: the numbered versions of a lighter rendering that an output
// system keeps beside an image file, each with a sidecar XML file of XMP
// metadata, and the listing the server's GetViewSettings makes of them.
//
// Folder layout for an image folder/name:
//   folder/.view/name/<N>/             version folders (N a decimal number >= 0)
//   folder/.view/name/<N>/<page>/      optional page folders numbered from 1
//   in a version (or page) folder: the view file (the first entry, in name
//   order, that is not a folder and does not end in .xfdf, .xml, .pdf, .ct or
//   .jpg), its sidecar (the view file's path with its last extension, else its
//   last two, replaced by ".xml") and optionally a PDF beside it.
//
// A sidecar may point to another file through its first used reference; the
// listing then restarts from that file (at most two redirects). A redirect is
// followed only to a file inside the image's own folder tree or the HighresPath
// tree, so a sidecar cannot make the server list folders anywhere.
//
// The listing needs the file-information query of an outside service, which
// this system answers without information; the listing therefore ends with
// the failure "Failed to get file info from server" whenever it gets past the
// scan. The query is a parameter so the listing itself can be tested.
//
// Stateless: any thread may call these functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ViewGeometry {
  double vsize = 0, hsize = 0;  // document size
  double vdist = 1, hdist = 1;  // film distortion
  int scanLineDirection = 0;
  double marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;
  std::string identity;  // the snapshot's wendrax text
  int pageCount = 0;     // the snapshot holds none: always 0
};

// Case-insensitive (ASCII) comparison of text's last characters with ending.
bool endsWithNoCase(const char16_t* ending, const char16_t* text);
// True when the lower-cased type begins with "pqx", "zrl" or "tif".
bool isRasterExtension(const char16_t* type);

// The file named by the sidecar's first used reference: its instanceID with a
// leading "file://" shortened by 5 characters ("file://host/x" gives
// "//host/x"), %xx escapes decoded, leading slashes made one ("///data/x"
// and "//host/x" name /data/x and /host/x here; '/' stays the separator),
// read as UTF-8. False without a handle or a used reference.
bool readViewFileXmp(const char16_t* imagePath, const char* sidecarXml, std::u16string& out);
// The geometry values of a sidecar; true when its snapshot could be made.
bool readXmpGeometry(const char* sidecarXml, const char16_t* imagePath, ViewGeometry* out);

// One version found.
struct ViewVersion {
  std::string viewFile;  // UTF-8 path
  int number = 0;
};

// What the scan found, starting from the image file.
struct ViewScan {
  std::vector<ViewVersion> versions;  // in search order
  bool pageMode = false;
  int redirects = 0;
  std::string currentPath;  // the file whose view folder was listed last
};

// The file-information query: (file, type, resolution, size, margins, page
// count) of an outside service. This system's answers false.
using FileInfoQuery = std::function<bool(const std::string& file)>;
bool noFileInformation(const std::string& file);

// The scan of steps one to four: the view folder of imagePath (UTF-8),
// following page folders and sidecar redirects. allowedRoots are the folder
// trees a redirect may lead into (the image's folder is always one).
ViewScan scanViewVersions(const std::string& imagePath,
                          const std::vector<std::string>& allowedRoots);

// The whole reply of GetViewSettings for a parsed request's file. Raises
// ERROR_STRING with the failure texts ("The view server cannot access the
// selected file", "Cannot separate path", "Failed to get file info from
// server"); the native wraps them into its failure reply.
std::string viewSettingsReply(const std::u16string& imageFile, bool versionSupport,
                              const std::vector<std::string>& allowedRoots,
                              const FileInfoQuery& fileInfo = noFileInformation);

// The failure reply around an exception's text (escaped).
std::string viewSettingsFailure(const char* message);
