// The XMP handle of an image file (made through Merinth's flat interface)
// and the colour a file's XMP gives its separations.
//
// Every handle returned belongs to the caller, who gives it back with
// XMPDelete (an IMAGEFILE keeps its own through KeepXmp). When a Merinth
// call or a conversion fails after the handle was made, the handle is
// deleted before the exception leaves. Merinth locks itself; these functions
// may run on any thread.
#pragma once

#include <string>

struct XMPHandle;
class SeparationRecord;

// The "file:" URL of a path: every '\' becomes '/'; an absolute path gives
// "file://" + path (so "/data/a.tif" gives "file:///data/a.tif"), any other
// path "file:" + path. Characters are kept as they are (no escapes).
std::u16string FileUrlOf(const char16_t* path);

// The UTC text "%Y-%m-%dT%H:%M:%S.0Z" of a time in seconds since 1970.
std::string XmpDateText(long long secondsSince1970);

// A handle for the file at path (UTF-16; may be empty), made from packet
// (null or empty: none) with the file's size, owner (user and domain; empty
// when the owner cannot be read) and URL. Without a packet the file's
// creation and last-write dates are set (" " each when the file is not
// found). Raises the conversion error (ERROR_OS 122) when the user name or
// domain do not fit 128 bytes or the URL 512 bytes in UTF-8. Null when
// Merinth could not make a handle.
XMPHandle* createFileXmp(const char16_t* path, const char* packet);

// createFileXmp(path, none), then the film size in millimetres (size / res;
// 0 for an axis whose resolution is not positive) and the resolution in
// dots per inch (res x 25.4) with one ink. size: width, height in pixels;
// res: x, y in dots per millimetre.
XMPHandle* createFileXmpWithSize(const char16_t* path, const int size[2], const double res[2]);

// Colours the record from film ink n of the handle's XMP: cyan, magenta and
// yellow 1 - r, g, b, black 0, the ink's name, flags 2 (3 when the name is
// not "Mono"), mix mode 1 for an opacity of at least 0.5. Unless always is
// set, a record not named "Mono" is left alone. False (record unchanged)
// when it is left alone, the handle is null, the XMP lists no ink n, or the
// XMP cannot be read.
bool applyXmpColorantIfMono(int n, SeparationRecord& record, XMPHandle* handle, bool always);
// applyXmpColorantIfMono with always set.
bool applyXmpColorant(XMPHandle* handle, SeparationRecord& record, int n);
