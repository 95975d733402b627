// Packets and texts from outside that once crashed or misled the library:
// deeply nested packets (a stack overflow inside the toolkit on a 1 MiB
// thread stack), zone offsets without a colon, several clock readings for
// one "now" (white box: links the library's objects to reach the toolkit
// layer's clock and the date recoding).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "metadata/merinth.h"
#include "metadata/merinth_flat.h"
#include "metadata/packet_depth.h"
#include "metadata/text_recode.h"
#include "metadata/xmp_toolkit.h"

namespace {

const std::string kHead =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:a=\"http://example.org/a/\" xmlns:qzGr=\"http://ns.velqor.org/merinth/grinfo/1.0/\">"
    "<qzGr:nrpages>3</qzGr:nrpages>";
const std::string kTail = "</rdf:Description></rdf:RDF></x:xmpmeta>";

// A packet whose struct properties nest `levels` deep inside the description:
// levels + 4 elements deep (x:xmpmeta, rdf:RDF, rdf:Description, the innermost
// property).
std::string Nested(int levels) {
  std::string s = kHead;
  for (int i = 0; i < levels; ++i) s += "<a:b rdf:parseType=\"Resource\">";
  s += "<a:c>x</a:c>";
  for (int i = 0; i < levels; ++i) s += "</a:b>";
  return s + kTail;
}

// The same text as UTF-16 or UTF-32 code units in either byte order.
std::string Widened(const std::string& ascii, int width, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    std::string unit(static_cast<size_t>(width), '\0');
    unit[bigEndian ? static_cast<size_t>(width - 1) : 0] = c;
    out += unit;
  }
  return out;
}

// Runs work on a thread whose stack is 1 MiB, as a JVM gives its threads.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

const size_t kLimit = merinth::kMaxPacketDepth;

}  // namespace

TEST(PacketDepthTest, MeasuresElementsOnly) {
  struct Case {
    const char* text;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"plain text < 3 and > 2", 0},
      {"<a><b><c/></b><b/></a>", 2},
      {"<a><b/><b/><b/></a>", 1},
      {"<a><!-- <b><b><b> --></a>", 1},
      {"<a><![CDATA[<b><b><b>]]></a>", 1},
      {"<?xpacket begin=\"<b><b>\"?><a></a>", 1},
      {"<a x=\"/\"><b y='>'><c z=\"<d>\"></c></b></a>", 3},
      {"<a/ ><b>", 2},    // not an empty-element tag
      {"<a><b><c", 3},    // cut off inside a tag: its start counts
      {"<a><b x=\"", 2},  // cut off inside a value
      {"<a></a><a></a><a></a>", 1},
      {"</a></a><a>", 1},  // stray end tags do not go below zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merinth::PacketNestingDepth(c.text, 100), c.depth) << c.text;
  }
}

TEST(PacketDepthTest, EveryEncodingTheToolkitReads) {
  const std::string deep = Nested(400);
  EXPECT_GT(merinth::PacketNestingDepth(deep, kLimit), kLimit);
  for (int width : {2, 4}) {
    for (bool big : {false, true}) {
      EXPECT_GT(merinth::PacketNestingDepth(Widened(deep, width, big), kLimit), kLimit)
          << width << " " << big;
      EXPECT_EQ(merinth::PacketNestingDepth(Widened(Nested(10), width, big), kLimit), 14u)
          << width << " " << big;
    }
  }
  // Measuring stops one level past the limit.
  EXPECT_EQ(merinth::PacketNestingDepth(Nested(5000), kLimit), kLimit + 1);
}

TEST(PacketDepthTest, DeepPacketRefusedOnASmallStack) {
  // 5,000 nested structs (about 180 KB) overflowed a 1 MiB stack inside
  // the toolkit's parser.
  const std::string deep = Nested(5000);
  ASSERT_GT(deep.size(), 170000u);
  const std::string deepWide = Widened(Nested(20000), 2, false);
  OnSmallStack([&] {
    Merinth doc;
    ASSERT_TRUE(doc.SetNrPages(9));
    for (const std::string* text : {&deep, &deepWide}) {
      EXPECT_FALSE(doc.SetXML(*text));
      EXPECT_EQ(doc.ErrStr(), "XMP packet refused: its elements nest deeper than 256 levels");
      int pages = 0;
      EXPECT_TRUE(doc.GetNrPages(pages));  // the document is as it was
      EXPECT_EQ(pages, 9);
    }
    // The deepest packet allowed parses on the same stack.
    EXPECT_TRUE(doc.SetXML(Nested(static_cast<int>(kLimit) - 4))) << doc.ErrStr();
    int pages = 0;
    EXPECT_TRUE(doc.GetNrPages(pages));
    EXPECT_EQ(pages, 3);
    EXPECT_FALSE(doc.SetXML(Nested(static_cast<int>(kLimit) - 3)));
  });
}

TEST(PacketDepthTest, XmpCreateWithDeepPacketGivesAnEmptyHandle) {
  const std::string deep = Nested(5000);
  OnSmallStack([&] {
    XMPHandle* h = XMPCreate(deep.c_str(), 0, 0, "", "", "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(XMPHasTextOrigin(h), 1);
    XMPInfo* info = XMPGetInfo3(h);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->digitalFilmVersion, 0);
    EXPECT_TRUE(info->inksDigFilm.empty());
    XMPFreeInfo(info);
    XMPDelete(h);
  });
}

namespace {

long long g_tick = 0;
// A clock that moves on by one second each time it is read.
long long SteppingClock() { return 1600000000 + g_tick++; }

}  // namespace

TEST(DocumentDataNowTest, ClockReadOncePerCall) {
  merinth::toolkit::SetClockForTest(&SteppingClock);
  Merinth doc;
  MerDocData data;
  data.CreateDate = data.ModifyDate = data.MetadataDate = "now";
  const bool written = doc.SetDocumentData(data);
  merinth::toolkit::SetClockForTest(nullptr);
  ASSERT_TRUE(written) << doc.ErrStr();
  EXPECT_EQ(g_tick, 1);
  MerDocData read;
  ASSERT_TRUE(doc.GetDocumentData(read));
  EXPECT_FALSE(read.CreateDate.empty());
  EXPECT_EQ(read.ModifyDate, read.CreateDate);
  EXPECT_EQ(read.MetadataDate, read.CreateDate);
}

TEST(DocumentDataNowTest, NoClockReadWithoutNow) {
  merinth::toolkit::SetClockForTest(&SteppingClock);
  g_tick = 0;
  Merinth doc;
  MerDocData data;
  data.CreateDate = "2020-01-02T03:04:05Z";
  EXPECT_TRUE(doc.SetDocumentData(data));
  merinth::toolkit::SetClockForTest(nullptr);
  EXPECT_EQ(g_tick, 0);
}

TEST(LocalDateTextTest, ZoneOffsetForms) {
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  tzset();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2020-01-02T03:04:05Z", "01/02/20 03:04:05"},
      {"2020-01-02T03:04:05", "01/02/20 03:04:05"},
      {"2020-01-02T03:04:05+02:00", "01/02/20 01:04:05"},
      {"2020-01-02T03:04:05+0200", "01/02/20 01:04:05"},
      {"2020-01-02T03:04:05+02", "01/02/20 01:04:05"},
      {"2020-01-02T03:04:05.5-0130", "01/02/20 04:34:05"},
      {"2020-01-02T03:04-01:30", "01/02/20 04:34:00"},
      {"2020-01-02T03:04:05+2", "01/02/20 03:04:05"},     // no offset
      {"2020-01-02T03:04:05+2500", "01/02/20 03:04:05"},  // no offset
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    merinth::ToLocalDateText(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}
