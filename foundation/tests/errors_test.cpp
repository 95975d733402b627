/*
 * Checks how the library's exception classes build their texts. ERROR_OS picks a text by system
 * code and falls back to the system's own words; given a file name and an OS_OPERATION, it also
 * names the file and what the open wanted. ERROR_STRING and ERROR_RES format narrow or UTF-16
 * arguments into UTF-8, and SE_Exception names the code, the address and the host. The tests also
 * cover the built-in message table and its catalogue of overrides, which takes a replacement only
 * when its printf conversions match the built-in text and its fields stay within 511. Overrides
 * and the host name are global, so the tests that set them reset them before they end.
 */
#include "foundation/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/library_globals.h"
#include "foundation/messages.h"
#include "foundation/unicode.h"

namespace {

// Each case pairs a code and name with the exact what() text. In the fallback cases, code 0 gets
// "no reason recorded", and a code with no known description gets "no description known".
TEST(ErrorOs, TextChosenByCode) {
  struct Case {
    int code;
    const char* name;
    const char* text;
  } cases[] = {
      {2, "", "Can not find file: "},
      {2, "a.tif", "Can not find file: a.tif"},
      {3, "x", "the path does not exist"},
      {5, "", "I have no rights to write to that folder"},
      {23, "", "the disk failed"},
      {31, "", "the disk failed"},
      {32, "b.tif", "The file b.tif is being used by another program"},
      {1326, "", "Logon failure. Unknown user name or bad password."},
      // Codes without a text of their own: the system's words follow.
      {0, "", "The operating system reported error 0 (no reason recorded)"},
      {6, "", "The operating system reported error 6 (Bad file descriptor)"},
      {87, "a.tif", "The operating system reported error 87 (Invalid argument)"},
      {112, "", "The operating system reported error 112 (No space left on device)"},
      {122, "", "The operating system reported error 122 (Numerical result out of range)"},
      {183, "", "The operating system reported error 183 (File exists)"},
      {10029, "/x/p.tif", "The operating system reported error 10029 (Illegal seek)"},
      {10000 + 110, "", "The operating system reported error 10110 (Connection timed out)"},
      {9, "", "The operating system reported error 9 (no description known)"},
      {1332, "", "The operating system reported error 1332 (no description known)"},
      // What a path names instead of a regular file.
      {20001, "/x/f", "/x/f is a folder, not a regular file"},
      {20002, "/x/p.tif", "/x/p.tif is a FIFO (named pipe), not a regular file"},
      {20003, "/dev/null", "/dev/null is a character device, not a regular file"},
      {20004, "/dev/sda", "/dev/sda is a block device, not a regular file"},
      {20005, "/x/s", "/x/s is a socket, not a regular file"},
      {20006, "/x/o", "/x/o is not a regular file"},
  };
  // Code() returns the code as given, including the 20001..20006 values whose texts say what kind
  // of non-regular file the path names.
  for (const Case& c : cases) {
    ERROR_OS e(c.code, c.name);
    EXPECT_STREQ(e.what(), c.text) << c.code;
    EXPECT_EQ(e.Code(), c.code);
  }
  // A UTF-16 name is turned into UTF-8 before it enters the text, so each é becomes the two bytes
  // C3 A9.
  EXPECT_STREQ(ERROR_OS(2, u"\u00e9t\u00e9.tif").what(),
               "Can not find file: \xC3\xA9t\xC3\xA9.tif");
  // A null narrow name acts like an empty one: the text keeps its colon and space and stops there.
  EXPECT_STREQ(ERROR_OS(2, static_cast<const char*>(nullptr)).what(), "Can not find file: ");
}

TEST(ErrorOs, AFailedOpenNamesTheFileAndWhatFailed) {
  constexpr OS_OPERATION kRead = OS_OPERATION::kOpenForReading;
  constexpr OS_OPERATION kWrite = OS_OPERATION::kOpenForWriting;
  struct Case {
    int code;
    const char* name;
    OS_OPERATION operation;
    const char* text;
  } cases[] = {
      // Access denied is said for what the open wanted, not for a folder.
      {5, "/p/x.tif", kRead, "Can not read from file: /p/x.tif (Permission denied)"},
      {5, "/p/x.tif", kWrite, "Can not write to file: /p/x.tif (Permission denied)"},
      // Texts that name no file get the name and the system's words.
      {3, "a.tif/x.tif", kRead, "the path does not exist: a.tif/x.tif (Not a directory)"},
      {4, "/p/x.tif", kRead,
       "too many other files are already open: /p/x.tif (Too many open files)"},
      {87, "/p/x.tif", kRead,
       "The operating system reported error 87 (Invalid argument): /p/x.tif"},
      // Texts that name the file already stay as they are.
      {2, "/p/x.tif", kRead, "Can not find file: /p/x.tif"},
      {32, "/p/x.tif", kWrite, "The file /p/x.tif is being used by another program"},
      {20001, "/p/f", kRead, "/p/f is a folder, not a regular file"},
      // Without a name, or without an operation: the code's text alone.
      {5, "", kRead, "I have no rights to write to that folder"},
      {3, "", kRead, "the path does not exist"},
      {5, "/p/x.tif", OS_OPERATION::kAny, "I have no rights to write to that folder"},
  };
  // Code 87's fallback already carries the system's words, so only ": /p/x.tif" is added after it.
  // Code 3's own text gets both the name and "(Not a directory)".
  for (const Case& c : cases) {
    ERROR_OS e(c.code, c.name, c.operation);
    EXPECT_STREQ(e.what(), c.text) << c.code << " " << c.name;
    EXPECT_EQ(e.Code(), c.code);
  }
}

// A path of every length up to the longest the system takes (4,095 bytes)
// stands whole in every exception class's text, copies included, and in
// the texts built on them.
TEST(ErrorTexts, AreWholeAtEveryLength) {
  // The lengths sit on both sides of 511/512 and go up to 4095, so a fixed buffer shorter than the
  // path would show up as a cut text.
  for (size_t length :
       {size_t(10), size_t(255), size_t(511), size_t(512), size_t(1000), size_t(4095)}) {
    SCOPED_TRACE(length);
    // A two-byte é is added wherever the size is a multiple of 3 and 'd' elsewhere, while two
    // bytes still fit; then 'x' pads to the exact length. For 10 this gives "/ddédédx": sizes
    // 1,2,3,5,6,8,9, then 'x' makes 10.
    std::string path = "/";
    // Two-byte characters across the old 511-byte limit.
    while (path.size() + 2 <= length) path += (path.size() % 3 == 0) ? "\xC3\xA9" : "d";
    while (path.size() < length) path += "x";
    // Each wide constructor must convert this back to exactly the narrow path, since every
    // expected text is built from path.
    const std::u16string wide = AnsiToWide(path);
    const struct {
      const char* what;
      std::string text;
      std::string expected;
    } cases[] = {
        {"ERROR_STRING", ERROR_STRING("%s is cut", path.c_str()).what(), path + " is cut"},
        {"ERROR_STRING wide", ERROR_STRING(u"Cannot open file %s", wide.c_str()).what(),
         "Cannot open file " + path},
        {"ERROR_RES", ERROR_RES(IDS_STRING_TOO_LONG, path.c_str()).what(),
         "The string is too long: " + path},
        {"ERROR_OS", ERROR_OS(2, path.c_str()).what(), "Can not find file: " + path},
        {"ERROR_OS wide", ERROR_OS(32, wide.c_str()).what(),
         "The file " + path + " is being used by another program"},
        {"ERROR_OS opening", ERROR_OS(5, path.c_str(), OS_OPERATION::kOpenForReading).what(),
         "Can not read from file: " + path + " (Permission denied)"},
        {"ERROR_OS no name in text",
         ERROR_OS(3, path.c_str(), OS_OPERATION::kOpenForReading).what(),
         "the path does not exist: " + path + " (Not a directory)"},
        {"in a plate",
         [&] {
           try {
             // The plate name comes as UTF-16, and its UTF-8 form is added after " in " to the
             // formatted text.
             throwErrorInPlate(wide.c_str(), "Cannot read line %d", 7);
           } catch (const ERROR_STRING& e) {
             const ERROR_STRING copy = e;  // copies share the whole text
             return std::string(copy.what());
           }
           // Reached only if nothing was thrown; the empty result then fails the comparison.
           return std::string();
         }(),
         "Cannot read line 7 in " + path},
        {"thrown text",
         [&] {
           try {
             // Caught as std::exception, so the whole text has to come through the base-class
             // what().
             throwErrorString("TIFF data outside the file in %s", path.c_str());
           } catch (const std::exception& e) {
             return std::string(e.what());
           }
           return std::string();
         }(),
         "TIFF data outside the file in " + path},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
  }
  // Id() returns the message number the ERROR_RES was built from.
  EXPECT_EQ(ERROR_RES(IDS_STRING_TOO_LONG, "x").Id(), 18527);
}

TEST(ErrorRes, UnknownIdGivesEmptyText) {
  // 18535 is the one number in 18500..18551 with no built-in entry, so its text is empty and no
  // exception is thrown.
  EXPECT_STREQ(ERROR_RES(18535).what(), "");
  // The unsigned argument is written as lower-case hex without a prefix, so 0xbeef gives "beef".
  EXPECT_STREQ(ERROR_RES(IDS_ASSERT_FAILED, 0xbeefu).what(), "Assert failed: beef");
  EXPECT_STREQ(ERROR_RES(IDS_PROFILE_WRITE_ALIAS).what(), "Can not write to profile");
}

TEST(ErrorString, WideTextIsConverted) {
  // Both the format and its %s argument are UTF-16, while %d still takes an int.
  ERROR_STRING w(u"%s and %d", u"\u00e9t\u00e9", 5);
  EXPECT_STREQ(w.what(), "\xC3\xA9t\xC3\xA9 and 5");
}

TEST(SeException, MessageForKnownAndUnknownCodes) {
  // The host name is global: it is set here so the text is fixed, and cleared at the end so other
  // tests see it empty.
  std::strcpy(g_ComputerName, "PC1");
  // The code and address are lower-case hex without leading zeros. A description follows only for
  // codes that have one, which is why 0xE06D7363 ends at "after 0".
  SE_Exception e(0xC0000094u, reinterpret_cast<const void*>(0x1000));
  EXPECT_STREQ(
      e.what(),
      "System error c0000094 at address 1000 on host PC1 after 0: Integer division by zero");
  EXPECT_EQ(e.Code(), 0xC0000094u);
  EXPECT_STREQ(SE_Exception(0xE06D7363u, nullptr).what(),
               "System error e06d7363 at address 0 on host PC1 after 0");
  EXPECT_STREQ(
      SE_Exception(0xC0000005u, reinterpret_cast<const void*>(0x7f0012345678)).what(),
      "System error c0000005 at address 7f0012345678 on host PC1 after 0: Access violation");
  g_ComputerName[0] = 0;
}

TEST(ThrowErrorString, FormatsOnce) {
  try {
    // The argument holds a conversion sign, and the expected text shows it is copied as it stands,
    // not formatted again.
    throwErrorString("value %s", "100%d");
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "value 100%d");
    return;
  }
  FAIL();
}

TEST(Messages, TableHoldsTheNumbersOnce) {
  EXPECT_EQ(LIBRARY_MESSAGE_COUNT, 52);  // 18500..18551 without 18535, plus 8500
  // A number without an entry gives a null pointer, not an empty string.
  EXPECT_EQ(BuiltInMessage(18535), nullptr);
  EXPECT_STREQ(BuiltInMessage(18514), "the disk failed");
  EXPECT_STREQ(BuiltInMessage(18545), "Not enough data in file.");
}

TEST(Messages, CatalogueAcceptsOnlyMatchingConversions) {
  // ERROR_OS(2) uses 18531, which takes one %s, so a replacement with one %s is accepted. 18520
  // takes a %d, so "%s" is refused, and 18535 has no entry to override.
  EXPECT_TRUE(SetLibraryMessageOverride(18531, "Datei nicht gefunden: %s"));
  EXPECT_FALSE(SetLibraryMessageOverride(18520, "Fehler %s"));
  EXPECT_FALSE(SetLibraryMessageOverride(18535, "nothing"));
  EXPECT_STREQ(ERROR_OS(2, "a").what(), "Datei nicht gefunden: a");
  // Code 9's fallback text is not affected by the override of 18531.
  EXPECT_STREQ(ERROR_OS(9, "a").what(),
               "The operating system reported error 9 (no description known)");
  // A translated text keeps the system's words after it.
  EXPECT_TRUE(SetLibraryMessageOverride(18520, "Fehler %d vom System"));
  EXPECT_STREQ(ERROR_OS(87, "a").what(), "Fehler 87 vom System (Invalid argument)");
  ClearLibraryMessageOverrides();
  EXPECT_STREQ(ERROR_OS(2, "a").what(), "Can not find file: a");
  // Only the conversions are compared, in order; flags, widths and the words around them may
  // differ, but %d and %ld count as different.
  EXPECT_TRUE(SameFormatConversions("%-5d of %s", "%d x %10s"));
  EXPECT_FALSE(SameFormatConversions("%d", "%ld"));
}

TEST(Messages, CatalogueRefusesFieldsWiderThanAnyMessage) {
  // Formatting "%1851851852s" took many seconds of padding.
  EXPECT_FALSE(SetLibraryMessageOverride(18531, "%1851851852s"));
  // A precision is a field too: .512 is refused while %511s is accepted below, so 511 is the
  // widest field allowed.
  EXPECT_FALSE(SetLibraryMessageOverride(18531, "%.512s"));
  // The zeros before 600 do not hide the width, so this is refused like any other field over 511.
  EXPECT_FALSE(SetLibraryMessageOverride(18520, "%-0000600d"));
  EXPECT_TRUE(SetLibraryMessageOverride(18520, "Fehler %-511.0d"));
  EXPECT_TRUE(SetLibraryMessageOverride(18531, "%511s"));
  ClearLibraryMessageOverrides();
}

// printf takes flags, width, precision and length in that order; a text
// with them in another is no format vsnprintf may be given.
TEST(Messages, CatalogueRefusesConversionsOutOfOrder) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"%8+s", false},      {"%.3-s", false}, {"%5.2.1s", false},
      {"%*5s", false},      {"%.*3s", false}, {"%5#s", false},
      {"%-+ #08.3s", true}, {"%*.*s", false}, {"Datei %-8.3s", true},
  };
  // Each text is tried alone and the catalogue is cleared after it, so one accepted override
  // cannot change the next case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.accepted, SetLibraryMessageOverride(18531, c.text)) << c.text;
    ClearLibraryMessageOverrides();
  }
  // With its own stars a star stays a conversion of its own.
  EXPECT_TRUE(SameFormatConversions("%*.*s", "%*.*s"));
  // "%*5s" is not a valid conversion, so it matches nothing, not even "%*s".
  EXPECT_FALSE(SameFormatConversions("%*5s", "%*s"));
}

TEST(Messages, FormatResStringRaisesWhenTooSmall) {
  char small[10];
  // "Can not find file: long.tif" needs 28 bytes with its terminator; a 10-byte buffer makes
  // FormatResString throw instead of cutting the text.
  EXPECT_THROW(FormatResString(IDS_CANNOT_FIND_FILE, small, sizeof small, "long.tif"), ERROR_RES);
  char big[64];
  FormatResString(IDS_CANNOT_FIND_FILE, big, sizeof big, "a.tif");
  EXPECT_STREQ(big, "Can not find file: a.tif");
}

}  // namespace
