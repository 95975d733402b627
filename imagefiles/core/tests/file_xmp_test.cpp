// XMP handles of files made through Merinth and read back with XMPGetInfo3.
#include "imagefiles/core/file_xmp.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "imagefiles/core/image_file.h"
#include "metadata/merinth_flat.h"

namespace {

struct InfoFree {
  void operator()(XMPInfo* info) const { XMPFreeInfo(info); }
};
using InfoPtr = std::unique_ptr<XMPInfo, InfoFree>;
struct HandleFree {
  void operator()(XMPHandle* handle) const { XMPDelete(handle); }
};
using HandlePtr = std::unique_ptr<XMPHandle, HandleFree>;

// A file of `bytes` bytes whose last write was 2021-03-04 05:06:07 UTC.
std::string MakeDatedFile(const std::string& name, size_t bytes) {
  // Writing `bytes` copies of 'x' makes the size the handle reports equal `bytes` exactly. The
  // temporary stream is closed at the end of this statement, before the write time is set below.
  std::string path = codectest::WorkPath(name);
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  // sys_days counts from the Unix epoch in UTC, so this instant equals the 1614834367 seconds that
  // the DateText test formats.
  auto when = std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + std::chrono::hours{5} +
              std::chrono::minutes{6} + std::chrono::seconds{7};
  // last_write_time takes a file_clock time, whose epoch is not the system clock's, so the UTC
  // instant is converted with from_sys.
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
  return path;
}

// What Merinth gives back for dates that Velqor passes as text.
std::pair<std::string, std::string> DatesAsMerinthReadsThem(const char* created,
                                                            const char* written) {
  // A blank handle is used as the reference, so the expected dates pass through the same parsing
  // as the handle under test rather than being hard-coded in the library's output form.
  HandlePtr reference(XMPCreate(nullptr, 0, 0, "", "", ""));
  XMPSetDescription2(reference.get(), "", 0, "", created, written);
  InfoPtr info(XMPGetInfo3(reference.get()));
  // The strings are copied out before `info` is freed at the end of this scope.
  return {info->docData.CreateDate, info->docData.ModifyDate};
}

// The effective user's login name, or empty when there is no passwd entry; it is compared with the
// owner that createFileXmp records.
std::string UserName() {
  struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

std::string HostName() {
  // The zeroed buffer and the size minus one keep the last byte 0, so the text ends even if
  // gethostname truncates without a terminator.
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return host;
}

TEST(FileXmp, FileUrlOfPaths) {
  struct Case {
    const char16_t* path;
    const char16_t* url;
  } cases[] = {
      {u"/data/jobs/a b.tif", u"file:///data/jobs/a b.tif"},
      {u"\\data\\jobs\\x.tif", u"file:///data/jobs/x.tif"},
      {u"jobs/x%20.tif", u"file:jobs/x%20.tif"},
      {u"C:\\dir\\a.tif", u"file:C:/dir/a.tif"},  // ':' is an ordinary character
      {u"", u"file:"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileUrlOf(c.path), std::u16string(c.url));
}

TEST(FileXmp, DateText) {
  // The fraction is always the single digit ".0" followed by "Z".
  EXPECT_EQ(XmpDateText(0), "1970-01-01T00:00:00.0Z");
  EXPECT_EQ(XmpDateText(1614834367), "2021-03-04T05:06:07.0Z");
}

// Without a packet, the handle takes the URL, size, owner, host and both dates from the file
// system, and both dates come from the last write time.
TEST(FileXmp, HandleForAFileWithoutPacket) {
  std::string path = MakeDatedFile("dated.tif", 1234);
  std::u16string wide = AnsiToWide(path);
  HandlePtr handle(createFileXmp(wide.c_str(), nullptr));
  ASSERT_NE(handle, nullptr);
  // 0 means the handle was not built from packet text.
  EXPECT_EQ(XMPHasTextOrigin(handle.get()), 0);
  InfoPtr info(XMPGetInfo3(handle.get()));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->createInfo.fileURL, "file://" + path);
  EXPECT_EQ(info->createInfo.fileSizeLow, 1234u);
  // 1234 fits the low 32-bit word, so the high word is 0.
  EXPECT_EQ(info->createInfo.fileSizeHigh, 0u);
  EXPECT_EQ(info->createInfo.owner, UserName());
  EXPECT_EQ(info->createInfo.ownerDomain, HostName());
  auto dates = DatesAsMerinthReadsThem("2021-03-04T05:06:07.0Z", "2021-03-04T05:06:07.0Z");
  EXPECT_EQ(info->docData.CreateDate, dates.first);
  EXPECT_EQ(info->docData.ModifyDate, dates.second);
  // This guards against both sides being empty, in which case the two equalities above would pass
  // trivially.
  EXPECT_FALSE(info->docData.CreateDate.empty());
  EXPECT_EQ(info->docData.Description, "");
  EXPECT_EQ(info->docData.CreatorTool, "");
  EXPECT_EQ(info->digitalFilmVersion, 100);
  EXPECT_TRUE(info->inksDigFilm.empty());
  // The packet itself carries the UTC text.
  int length = XMPGetString(handle.get(), nullptr, 0);
  ASSERT_GT(length, 1);
  std::string packet(size_t(length), '\0');
  XMPGetString(handle.get(), packet.data(), length);
  // Finding the UTC clock text in the packet shows the dates were stored in UTC, not in local
  // time.
  EXPECT_NE(packet.find("2021-03-04T05:06:07"), std::string::npos);
}

// A path that cannot be read still yields its URL, but the size is 0, the owner and host are
// empty, and each date is passed as a single space.
TEST(FileXmp, HandleForAMissingFileHasBlankDates) {
  HandlePtr handle(createFileXmp(u"/no/such/folder/file.tif", nullptr));
  ASSERT_NE(handle, nullptr);
  InfoPtr info(XMPGetInfo3(handle.get()));
  EXPECT_EQ(info->createInfo.fileURL, "file:///no/such/folder/file.tif");
  EXPECT_EQ(info->createInfo.fileSizeLow, 0u);
  EXPECT_EQ(info->createInfo.owner, "");
  EXPECT_EQ(info->createInfo.ownerDomain, "");
  // The reference gets the same " " texts, so the expectation is whatever the library makes of a
  // blank date.
  auto dates = DatesAsMerinthReadsThem(" ", " ");
  EXPECT_EQ(info->docData.CreateDate, dates.first);
  EXPECT_EQ(info->docData.ModifyDate, dates.second);
}

TEST(FileXmp, HandleFromAPacketKeepsThePacket) {
  std::string path = MakeDatedFile("packet.tif", 10);
  const char* packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"Scanner 7\"/>"
      "</rdf:RDF></x:xmpmeta>";
  HandlePtr handle(createFileXmp(AnsiToWide(path).c_str(), packet));
  ASSERT_NE(handle, nullptr);
  // 1: the handle was parsed from the given packet, whose CreatorTool is read back.
  EXPECT_EQ(XMPHasTextOrigin(handle.get()), 1);
  InfoPtr info(XMPGetInfo3(handle.get()));
  EXPECT_EQ(info->docData.CreatorTool, "Scanner 7");
  EXPECT_EQ(info->docData.CreateDate, "");  // no dates added to a packet
  // Even with a packet, the file size is still taken from the file.
  EXPECT_EQ(info->createInfo.fileSizeLow, 10u);
}

// The size is pixels divided by dots per mm: 4000 / 100 = 40 mm across and 2000 / 40 = 50 mm down.
// The resolution is reported per inch: 100 × 25.4 = 2540 and 40 × 25.4 = 1016.
TEST(FileXmp, HandleWithSizeAndResolution) {
  std::string path = MakeDatedFile("sized.tif", 99);
  const int size[2] = {4000, 2000};
  const double res[2] = {100.0, 40.0};  // dots per mm
  HandlePtr handle(createFileXmpWithSize(AnsiToWide(path).c_str(), size, res));
  ASSERT_NE(handle, nullptr);
  InfoPtr info(XMPGetInfo3(handle.get()));
  EXPECT_EQ(info->dimDatDigFilm.units, "mm");
  EXPECT_DOUBLE_EQ(info->dimDatDigFilm.hsize, 40.0);
  EXPECT_DOUBLE_EQ(info->dimDatDigFilm.vsize, 50.0);
  EXPECT_DOUBLE_EQ(info->dimDatDigFilm.hresolution, 2540.0);
  EXPECT_DOUBLE_EQ(info->dimDatDigFilm.vresolution, 1016.0);
  EXPECT_EQ(info->dimDatDigFilm.nrInksOriginal, 1);
  EXPECT_EQ(info->createInfo.fileSizeLow, 99u);
  EXPECT_EQ(info->createInfo.fileURL, "file://" + path);

  // A resolution of 0 on one axis gives a size of 0 there, not infinity.
  const double flat[2] = {100.0, 0.0};
  // An empty path gives the URL "file:" and no file to measure.
  HandlePtr other(createFileXmpWithSize(u"", size, flat));
  InfoPtr otherInfo(XMPGetInfo3(other.get()));
  EXPECT_DOUBLE_EQ(otherInfo->dimDatDigFilm.hsize, 40.0);
  // 2000 / 0 would be infinity; a zero resolution yields a size of 0 instead.
  EXPECT_DOUBLE_EQ(otherInfo->dimDatDigFilm.vsize, 0.0);
  EXPECT_EQ(otherInfo->createInfo.fileURL, "file:");
}

// The URL of a long path is whole: 250 characters of three UTF-8 bytes
// each, and 1,000 plain ones.
TEST(FileXmp, TheUrlOfALongPathIsWhole) {
  for (const std::u16string& path :
       {u"/" + std::u16string(250, u'\u20AC'), u"/" + std::u16string(1000, u'a')}) {
    HandlePtr handle(createFileXmp(path.c_str(), nullptr));
    ASSERT_NE(handle, nullptr);
    InfoPtr info(XMPGetInfo3(handle.get()));
    EXPECT_EQ(info->createInfo.fileURL, WideToAnsi(FileUrlOf(path.c_str())));
    EXPECT_GT(info->createInfo.fileURL.size(), path.size());
  }
}

// A handle whose film ink list holds the given inks (rgb 0x00BBGGRR).
HandlePtr HandleWithInk(const char* name, int rgb, int opaque) {
  HandlePtr handle(createFileXmp(u"", nullptr));
  // rgb is packed with red in the low byte, so 0x00332211 gives red 0x11, green 0x22 and blue
  // 0x33.
  XMPSetDigitalColor(handle.get(), name, rgb, opaque, 1, 1);
  return handle;
}

// The ink's red, green and blue come back as fractions of 255, and the record takes their
// complements as cyan, magenta and yellow. For example, 1 − 0x11/255 ≈ 0.933, and black is 0.
TEST(FileXmp, ApplyColorantFromTheFilmInk) {
  HandlePtr handle = HandleWithInk("Pantone 185 C", 0x00332211, 1);
  InfoPtr info(XMPGetInfo3(handle.get()));
  ASSERT_EQ(info->inksDigFilm.size(), 1u);
  const MerInkDigFilm& ink = info->inksDigFilm[0];

  SeparationRecord record;
  // Separation 0 of a record still named "Mono" takes the ink. The false argument means the name
  // condition is not bypassed.
  EXPECT_TRUE(applyXmpColorantIfMono(0, record, handle.get(), false));
  EXPECT_EQ(std::u16string(record.name), u"Pantone 185 C");
  EXPECT_DOUBLE_EQ(record.cyan, 1.0 - ink.r);
  EXPECT_DOUBLE_EQ(record.magenta, 1.0 - ink.g);
  EXPECT_DOUBLE_EQ(record.yellow, 1.0 - ink.b);
  EXPECT_NEAR(record.cyan, 1.0 - 0x11 / 255.0, 1e-9);
  EXPECT_NEAR(record.yellow, 1.0 - 0x33 / 255.0, 1e-9);
  EXPECT_DOUBLE_EQ(record.black, 0.0);
  EXPECT_EQ(record.flags, 3);
  EXPECT_EQ(record.mixMode, 1);

  // An ink named "Mono" gets flags 2 only; a transparent ink mix mode 0.
  HandlePtr mono = HandleWithInk("Mono", 0, 0);
  SeparationRecord monoRecord;
  EXPECT_TRUE(applyXmpColorant(mono.get(), monoRecord, 0));
  EXPECT_EQ(monoRecord.flags, 2);
  EXPECT_EQ(monoRecord.mixMode, 0);
  EXPECT_DOUBLE_EQ(monoRecord.cyan, 1.0);
}

TEST(FileXmp, ApplyColorantLeavesTheRecordAlone) {
  HandlePtr handle = HandleWithInk("Spot", 0x00FFFFFF, 1);
  // A record already named otherwise, unless always.
  SeparationRecord cyan;
  cyan.SetName(u"Cyan");
  cyan.cyan = 1.0;
  cyan.black = 0.0;
  // A record not named "Mono" is left alone by the IfMono form, while applyXmpColorant with ink 0
  // replaces the name regardless.
  EXPECT_FALSE(applyXmpColorantIfMono(0, cyan, handle.get(), false));
  EXPECT_EQ(std::u16string(cyan.name), u"Cyan");
  EXPECT_TRUE(applyXmpColorant(handle.get(), cyan, 0));
  EXPECT_EQ(std::u16string(cyan.name), u"Spot");
  // No ink n, no handle.
  SeparationRecord record;
  // Only ink 0 exists, so index 1, index −1 and a null handle all fail and leave the record's
  // defaults: "Mono", flags 0 and black 1.
  EXPECT_FALSE(applyXmpColorant(handle.get(), record, 1));
  EXPECT_FALSE(applyXmpColorant(nullptr, record, 0));
  EXPECT_FALSE(applyXmpColorant(handle.get(), record, -1));
  EXPECT_EQ(std::u16string(record.name), u"Mono");
  EXPECT_EQ(record.flags, 0);
  EXPECT_DOUBLE_EQ(record.black, 1.0);
}

TEST(FileXmp, LongInkNamesAreCutWithoutError) {
  std::string name(300, 'n');
  HandlePtr handle = HandleWithInk(name.c_str(), 0, 1);
  SeparationRecord record;
  EXPECT_TRUE(applyXmpColorant(handle.get(), record, 0));
  // 300 characters are cut to 127, the same limit SetFileName keeps for file names.
  EXPECT_EQ(std::u16string(record.name), std::u16string(127, u'n'));
}

}  // namespace
