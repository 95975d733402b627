// What the server tells about itself (GetServerInfo of both Java classes),
// the escaping of values inserted into XML replies, and small helpers of the
// natives.
#pragma once

#include <string>

#include "foundation/locks.h"

class ServerState;

// Appends source to destination (cleared first; capacity sizeBytes / 2
// UTF-16 characters) with XML escaping: '&', '<', '>' and '"' as entities
// (ERROR_RES 18527 when one does not fit); other characters below 128
// unchanged while the text is shorter than capacity - 1 (else dropped);
// characters from 128 up as one "&#%d;" reference of their code point while
// the text is shorter than capacity - 8 (capacity - 10 for a character above
// the 16-bit range, whose surrogate pair becomes one reference). Characters
// XML 1.0 does not allow (control characters other than tab, LF and CR,
// U+FFFE, U+FFFF and unpaired surrogates) become "&#65533;", the
// replacement character: every reply parses, whatever a name holds.
void xmlEscape(int sizeBytes, char16_t* destination, const char16_t* source);

// Removes blanks and tabs at both ends, in place.
void trimBlanks(char* text);

// Whether a file or folder matches the path or pattern (the path through
// UTF-8, cut at 1024 bytes).
bool fileExistsUtf8(const char16_t* path);

// The image alignment library's file name and whether it lies in the
// program folder.
constexpr char kAlignmentLibraryName[] = "tovrin.so";
bool hasAlignmentLibrary();

// Feature flags of the replies.
// Server class: 4 | 64 | 128, plus 256 with the alignment library and 1
// with [Setup] Annotations.
int ServerClassFlags(bool annotations, bool alignmentLibrary);
// Client class: in press (Tavero) mode 8, plus 32 with [Setup] Havrel;
// otherwise 1 | 4 | 64, plus 128 SeamlessOverlap, 256 alignment library,
// 8 VrkSup, 16 when the mirror mode has bit 0x20 (read from a user file).
struct CLIENT_FEATURES {
  bool tavero = false;
  bool havrel = false;
  bool seamlessOverlap = false;
  bool alignmentLibrary = false;
  bool vrkSup = false;
  int mirrorMode = 0;
};
int ClientClassFlags(const CLIENT_FEATURES& features);

// Narrow (UTF-8) text as an XML value: ASCII only, escaped by xmlEscape,
// whole at any length (error texts inserted into replies go through it).
std::string EscapeForReply(const char* text);

// The replies of GetServerInfo; the failure's text is escaped, whole.
std::string ServerInfoReply(int flags);
std::string ServerInfoFailure(const char* message);

// The two replies with their ini reads. The server class reads [Setup]
// Annotations under the init lock; the client class runs the setup first.
// Both store the flags in the process-wide value LastServerInfoFlags gives.
std::string ServerClassServerInfo(CRIT_SECTION& initLock);
std::string ClientClassServerInfo(ServerState& state);
int LastServerInfoFlags();
