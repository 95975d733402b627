// GetServerInfo replies, xmlEscape and the small helpers of the natives.
#include "service/server_info.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/ini_file.h"
#include "foundation/library_globals.h"
#include "foundation/strings.h"
#include "service/server_state.h"

#include "service/request/mirror_mode.h"

namespace {

// The flags of the last reply of either class.
std::atomic<int> s_ServerInfoFlags{0};

constexpr int kReplyBytes = 8192;

// A 16-bit code XML 1.0 cannot carry, even as a reference: the controls
// other than tab, LF and CR, and the non-characters U+FFFE and U+FFFF
// (surrogates are dealt with as pairs).
bool IsNotXmlChar(char16_t c) {
  return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF;
}

// Appends "&#<code>;" at length when the text stays shorter than capacity
// - room; the text's new length.
size_t AppendReference(char16_t* destination, size_t length, size_t capacity, size_t room,
                       unsigned long code) {
  if (capacity <= room || length >= capacity - room) return length;  // dropped
  char reference[16];
  int count = std::snprintf(reference, sizeof reference, "&#%lu;", code);
  for (int i = 0; i < count; ++i) destination[length + i] = static_cast<char16_t>(reference[i]);
  length += static_cast<size_t>(count);
  destination[length] = u'\0';
  return length;
}

// Appends an entity at length (raising as SafeStrCatW does when it does not
// fit); the text's new length.
size_t AppendEntity(char16_t* destination, size_t length, int sizeBytes, const char16_t* entity) {
  const int left = sizeBytes - static_cast<int>(length * 2);
  SafeStrCatW(destination + length, entity, left, true);
  return length + WideLength(entity);
}

}  // namespace

// The text's length is kept as it grows: every character is looked at once
// and written once, so the time is in proportion to the text (it measured
// the whole output again for every character, 11.8 s for a 256 KB name).
void xmlEscape(int sizeBytes, char16_t* destination, const char16_t* source) {
  if (destination == nullptr || sizeBytes < 2) return;
  const size_t capacity = static_cast<size_t>(sizeBytes) / 2;
  destination[0] = u'\0';
  if (source == nullptr) return;
  size_t length = 0;
  for (const char16_t* at = source; *at != u'\0'; ++at) {
    char16_t c = *at;
    switch (c) {
      case u'&':
        length = AppendEntity(destination, length, sizeBytes, u"&amp;");
        continue;
      case u'<':
        length = AppendEntity(destination, length, sizeBytes, u"&lt;");
        continue;
      case u'>':
        length = AppendEntity(destination, length, sizeBytes, u"&gt;");
        continue;
      case u'"':
        length = AppendEntity(destination, length, sizeBytes, u"&quot;");
        continue;
      default:
        break;
    }
    if (IsNotXmlChar(c)) {
      length = AppendReference(destination, length, capacity, 8, 0xFFFD);
    } else if (c < 128) {
      if (length < capacity - 1) {
        destination[length++] = c;
        destination[length] = u'\0';
      }
    } else if (c >= 0xD800 && c <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF) {
      unsigned long code = 0x10000 + ((static_cast<unsigned long>(c) - 0xD800) << 10) +
                           (static_cast<unsigned long>(at[1]) - 0xDC00);
      ++at;
      length = AppendReference(destination, length, capacity, 10, code);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      length = AppendReference(destination, length, capacity, 8, 0xFFFD);  // an unpaired half
    } else {
      length = AppendReference(destination, length, capacity, 8, c);
    }
  }
}

void trimBlanks(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  for (;;) {
    size_t before = length;
    StrStripChar(text, ' ', 3);
    StrStripChar(text, '\t', 3);
    length = std::strlen(text);
    if (length == before) return;
  }
}

bool fileExistsUtf8(const char16_t* path) {
  return PathExists(WideToUtf8(path != nullptr ? path : u"").c_str());
}

bool hasAlignmentLibrary() {
  if (g_ProgramFolder[0] == 0) return false;
  return PathExists((std::string(g_ProgramFolder) + kAlignmentLibraryName).c_str());
}

int ServerClassFlags(bool annotations, bool alignmentLibrary) {
  int flags = 196;
  if (alignmentLibrary) flags += 256;
  if (annotations) flags += 1;
  return flags;
}

int ClientClassFlags(const CLIENT_FEATURES& features) {
  if (features.tavero) return features.havrel ? 8 + 32 : 8;
  int flags = 69;
  if (features.seamlessOverlap) flags += 128;
  if (features.alignmentLibrary) flags += 256;
  if (features.vrkSup) flags += 8;
  if ((features.mirrorMode & 0x20) != 0) flags += 16;  // read from a user settings file
  return flags;
}

std::string ServerInfoReply(int flags) {
  char reply[kReplyBytes];
  std::snprintf(reply, sizeof reply,
                "<status><value>0</value><server><version>%d</version><build>%s</build>"
                "<flags>%d</flags></server></status>",
                kServerInterfaceVersion, kServerBuildText, flags);
  return reply;
}

std::string EscapeForReply(const char* text) {
  // The whole text: each character becomes at most 10.
  const std::u16string wide = AnsiToWide(text != nullptr ? text : "");
  const size_t chars = wide.size() * 10 + 1;
  std::u16string escaped(chars, u'\0');
  xmlEscape(static_cast<int>(chars * 2), escaped.data(), wide.c_str());
  std::string result;
  for (const char16_t* at = escaped.c_str(); *at != u'\0'; ++at)
    result += static_cast<char>(*at);  // all ASCII after escaping
  return result;
}

std::string ServerInfoFailure(const char* message) {
  return "<status><value>-1</value><message>Error: " + EscapeForReply(message) +
         "</message></status>";
}

std::string ServerClassServerInfo(CRIT_SECTION& initLock) {
  int annotations;
  {
    SCOPED_LOCK lock(initLock);
    annotations = INI_SECTION(g_ProgramIni, "Setup").ReadInt("Annotations", 0);
  }
  int flags = ServerClassFlags(annotations != 0, hasAlignmentLibrary());
  s_ServerInfoFlags.store(flags);
  return ServerInfoReply(flags);
}

std::string ClientClassServerInfo(ServerState& state) {
  CLIENT_FEATURES features;
  INI_SECTION setup(g_ProgramIni, "Setup");
  features.tavero = state.Tavero() != 0;
  if (features.tavero) {
    features.havrel = setup.ReadInt("Havrel", 0) != 0;
  } else {
    features.seamlessOverlap = setup.ReadInt("SeamlessOverlap", 0) != 0;
    features.alignmentLibrary = hasAlignmentLibrary();
    features.vrkSup = setup.ReadInt("VrkSup", 0) != 0;
    features.mirrorMode = getMirrorMode();
  }
  int flags = ClientClassFlags(features);
  s_ServerInfoFlags.store(flags);
  return ServerInfoReply(flags);
}

int LastServerInfoFlags() { return s_ServerInfoFlags.load(); }
