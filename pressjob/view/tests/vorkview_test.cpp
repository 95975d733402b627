// The job view's loading and description, against jobs made by the fixture
// builders of the job reader and the QZF writer.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "pressjob/view/tests/vork_fixture.h"
#include "pressjob/view/vorkview.h"

using namespace vorkviewtest;

namespace {

// Copies a string the view returns so it compares by value; a null pointer becomes an empty
// string, since building a u16string from null is undefined.
std::u16string Wide(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Two pages, three separations each (800 dpi, 120 x 80 pixels), every
// separation in two or three chunks; the first chunk of page 0's separation 1
// is shorter than the QZF header.
JobFile TwoPageJob() {
  JobFile job;
  job.spec.colorants = {
      {"Process Cyan", "PROCESS"}, {"Magenta", "PROCESS"}, {"Spot Orange", "PANTONE 021 C"}};
  const qzftest::StreamFormat f = Format800();
  uint32_t seed = 1;
  job.pages.resize(2);
  // Page 1 lists its separation numbers in another order, so the checks below show that SepColor
  // follows each separation's own number, not its position.
  const int numbers[2][3] = {{1, 2, 3}, {3, 1, 2}};
  for (int p = 0; p < 2; ++p)
    for (int s = 0; s < 3; ++s) {
      SepImage sep;
      sep.number = numbers[p][s];
      // Each call takes the next seed, so the six images differ; 30 by 20 cells at 800 dpi come
      // out as the 120 by 80 pixels checked below.
      sep.image = qzftest::makeEncodableImage(f, 30, 20, seed++);
      // Two cut positions always make three chunks, which the first test's loop over c < 3 relies
      // on; {5, 300} splits page 0's separation 1 into 5 bytes, 295 bytes and the rest.
      sep.cuts = (p == 0 && s == 1) ? std::vector<size_t>{5, 300} : std::vector<size_t>{40, 200};
      job.pages[p].push_back(sep);
    }
  // Lays out the page spec from the separations and the given resolutions; tests that edit pages
  // or streams call it again before loading.
  Compose(job, 800, 800);
  return job;
}

class ViewTest : public ::testing::Test {
 protected:
  // Build also fills job.bytes and job.objects, which the tests read after loading to find chunks
  // in the file.
  int Load(JobFile& job, bool xref = true) { return LoadBytes(Build(job, xref)); }
  int LoadBytes(const std::string& bytes) {
    path_ = files_.Write(bytes);
    ::testing::internal::CaptureStdout();
    // Stdout is captured around JobLoad because the view prints the job's description while
    // loading; printed_ keeps that text for comparison.
    int result = view_.JobLoad(path_.c_str());
    printed_ = ::testing::internal::GetCapturedStdout();
    return result;
  }
  TempFiles files_;
  std::string path_;
  std::string printed_;
  CVorkView view_;
};

TEST_F(ViewTest, DescribesTwoPagesWithChunkedSeparations) {
  JobFile job = TwoPageJob();
  ASSERT_EQ(0, Load(job));
  EXPECT_EQ(1, view_.State());
  // One indented line per page, element and separation; separations are listed by index, not by
  // number, as page 1 shows.
  EXPECT_EQ(
      "  Page 0\n    Element 0\n      Separation 0 \n      Separation 1 \n      Separation 2 \n"
      "  Page 1\n    Element 0\n      Separation 0 \n      Separation 1 \n      Separation 2 \n",
      printed_);
  EXPECT_STREQ("1.1", view_.Version());
  EXPECT_EQ(2, view_.PageCount());
  // Width in inches is pixels over resolution: 120 / 800 = 0.15.
  EXPECT_DOUBLE_EQ(120.0 / 800, view_.JobWidthInch());
  EXPECT_DOUBLE_EQ(80.0 / 800, view_.JobHeightInch());
  EXPECT_EQ(120, view_.JobWidthPxls());
  EXPECT_EQ(80, view_.JobHeightPxls());
  EXPECT_DOUBLE_EQ(800, view_.JobResolution());

  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(4321, view_.PageSize(p));
    ASSERT_EQ(3, view_.SepCount(p));
    for (int s = 0; s < 3; ++s) {
      const SepImage& sep = job.pages[p][s];
      // Page 1's numbers 3, 1 and 2 give colors 2, 0 and 1.
      EXPECT_EQ(sep.number - 1, view_.SepColor(p, s));
      EXPECT_EQ(static_cast<int64_t>(sep.stream.size()), view_.SepSize(p, s));
      const auto chunks = Split(Bytes(sep.stream), sep.cuts);
      ASSERT_EQ(static_cast<int>(chunks.size()), view_.StreamCount(p, s));
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(static_cast<int64_t>(chunks[c].size()), view_.StreamSize(p, s, c));
        // The offset is absolute: the file's bytes there equal the chunk, so it points at stream
        // data. ASSERT_GT keeps a negative error code out of substr.
        const int64_t offset = view_.StreamOffset(p, s, c);
        ASSERT_GT(offset, 0);
        EXPECT_EQ(chunks[c], job.bytes.substr(static_cast<size_t>(offset), chunks[c].size()));
      }
    }
  }

  ASSERT_EQ(3, view_.ColorantCount());
  EXPECT_EQ(u"Process Cyan", Wide(view_.ColorantName(0)));
  // A PROCESS ink keeps its ink name in the Product group; a PANTONE ink loses the prefix, so
  // "PANTONE 021 C" gives "021 C" in the Pantone group.
  EXPECT_EQ(u"PROCESS", Wide(view_.ColorantInkName(0)));
  EXPECT_EQ(u"Product", Wide(view_.ColorantGroupName(0)));
  EXPECT_EQ(0x01DD9C00u, view_.ColorantRGBequivalent(0));
  EXPECT_EQ(100, view_.ColorantCMYKequivalent(0)[0]);
  EXPECT_EQ(u"Spot Orange", Wide(view_.ColorantName(2)));
  EXPECT_EQ(u"021 C", Wide(view_.ColorantInkName(2)));
  EXPECT_EQ(u"Pantone", Wide(view_.ColorantGroupName(2)));
  EXPECT_EQ(0x011D6ED0u, view_.ColorantRGBequivalent(2));
  // With a job loaded, a bad colorant index throws, where page and separation accessors return
  // negative codes; without a job the colorant accessors return null or 0.
  EXPECT_THROW(view_.ColorantName(3), std::out_of_range);
  EXPECT_THROW(view_.ColorantRGBequivalent(-1), std::out_of_range);

  EXPECT_EQ(0, view_.JobUnload());
  EXPECT_EQ(0, view_.State());
  // Unloading returns the view to state 0, where PageCount answers -255 as before any load.
  EXPECT_EQ(-255, view_.PageCount());
}

TEST_F(ViewTest, IndexErrorsAndNoJob) {
  // Without a job the integer accessors answer -255 and the floating ones -255.0.
  EXPECT_EQ(-255, view_.PageCount());
  EXPECT_EQ(-255.0, view_.JobWidthInch());
  EXPECT_EQ(-255.0, view_.JobResolution());
  EXPECT_EQ(-255, view_.JobHeightPxls());
  EXPECT_EQ(-255, view_.SepCount(0));
  EXPECT_EQ(-255, view_.StreamOffset(0, 0, 0));
  EXPECT_EQ(-255, view_.ColorantCount());
  EXPECT_EQ(nullptr, view_.ColorantName(0));
  EXPECT_EQ(nullptr, view_.ColorantCMYKequivalent(0));
  EXPECT_EQ(0u, view_.ColorantRGBequivalent(7));
  EXPECT_EQ(4, view_.JobUnload());  // nothing to finish

  JobFile job = TwoPageJob();
  ASSERT_EQ(0, Load(job));
  // Index codes name the bad level: -254 page, -253 separation, -252 stream; page 2 of two is
  // already out of range.
  EXPECT_EQ(-254, view_.SepCount(2));
  EXPECT_EQ(-254, view_.PageSize(-1));
  EXPECT_EQ(-253, view_.SepColor(0, -1));
  EXPECT_EQ(-253, view_.SepSize(1, 3));
  EXPECT_EQ(-252, view_.StreamSize(0, 0, 3));
  EXPECT_EQ(-252, view_.StreamOffset(0, 0, -1));
  EXPECT_EQ(-254, view_.StreamCount(5, 0));
}

TEST_F(ViewTest, ReloadReplacesTheJobAndMissingFilesGiveSeven) {
  JobFile job = TwoPageJob();
  ASSERT_EQ(0, Load(job));
  JobFile other = TwoPageJob();
  other.pages.pop_back();
  Compose(other, 800, 800);
  // A second load without JobUnload replaces the first job; the copy with one page popped gives
  // PageCount 1.
  ASSERT_EQ(0, Load(other));
  EXPECT_EQ(1, view_.PageCount());
  ::testing::internal::CaptureStdout();
  // A failed load also drops the job that was loaded: State is 0 afterwards.
  EXPECT_EQ(7, view_.JobLoad((path_ + ".missing").c_str()));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, view_.State());
  // The cast picks the narrow-path overload; a null path answers 7, as a missing file does.
  EXPECT_EQ(7, view_.JobLoad(static_cast<const char*>(nullptr)));
}

TEST_F(ViewTest, WidePathsAreUtf8OnDisk) {
  JobFile job = TwoPageJob();
  Build(job);
  const std::string path = files_.Write(job.bytes, "_\xC3\xA9t\xC3\xA9.vrk");  // "_été.vrk"
  std::u16string wide;
  // Turns the UTF-8 path into UTF-16, decoding only two-byte sequences led by 0xC3 and copying
  // every other byte: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9.
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = path[i];
    if (c == 0xC3) {
      wide += static_cast<char16_t>(0xC0 | (static_cast<unsigned char>(path[++i]) & 0x3F));
    } else {
      wide += static_cast<char16_t>(c);
    }
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(0, view_.JobLoad(wide.c_str()));
  // A path longer than the view's 1024 bytes is refused, not cut.
  std::u16string tooLong(1100, u'a');
  EXPECT_EQ(7, view_.JobLoad(tooLong.c_str()));
  ::testing::internal::GetCapturedStdout();
}

TEST_F(ViewTest, ConsistencyChecksLeaveTheJobLoaded) {
  // Page 1's separation 2 replaced by a 200 dpi stream (one pixel per cell),
  // so its size can differ from the others by a single pixel.
  struct Case {
    const char* what;
    int width, height;  // pixels of page 1's separation 2
    double dpiX, dpiY;
    int expected;
  };
  // Every case leaves the job loaded: JobLoad returns the check's code, but State stays 1 and both
  // pages remain.
  const Case cases[] = {
      {"consistent", 120, 80, 800, 800, 0},
      {"one separation a pixel narrower", 119, 80, 800, 800, -250},
      {"one separation a pixel shorter", 120, 79, 800, 800, -249},
      {"resolutions snap apart", 120, 80, 800, 600, -248},
  };
  qzftest::StreamFormat f200 = Format800();
  f200.dpi = 200;
  for (const Case& c : cases) {
    JobFile job = TwoPageJob();
    SepImage& sep = job.pages[1][2];
    sep.image = qzftest::makeEncodableImage(f200, c.width, c.height, 99);
    sep.stream = qzftest::encodeQzf(sep.image, f200);
    // dpiX 800 with dpiY 600 makes the element's two sides measure different resolutions, so the
    // resolution code -248 comes while pixel sizes agree.
    Compose(job, c.dpiX, c.dpiY);
    EXPECT_EQ(c.expected, Load(job)) << c.what;
    EXPECT_EQ(1, view_.State()) << c.what;
    EXPECT_EQ(2, view_.PageCount()) << c.what;
  }
  // Pages whose elements differ in size in inches.
  JobFile job = TwoPageJob();
  // Growing rect[3] on page 1 trips the height code, -249; rect[2] on the next job trips the width
  // code, -250.
  job.spec.pages[1].elements[0].rect[3] += 1;
  EXPECT_EQ(-249, Load(job));
  job = TwoPageJob();
  job.spec.pages[1].elements[0].rect[2] += 1;
  EXPECT_EQ(-250, Load(job));
  // An element without a size (empty Rect) cannot give a resolution.
  job = TwoPageJob();
  // A zero rect[2] on every page yields -250, the width code, not the resolution code.
  for (auto& page : job.spec.pages) page.elements[0].rect[2] = 0;
  EXPECT_EQ(-250, Load(job));
}

TEST_F(ViewTest, MeasuredResolutionSnaps) {
  struct Case {
    double dpi;
    double expected;
  };
  // 120 pixels wide: the element's width in points sets the measured value.
  const Case cases[] = {{800, 800},   {2400, 1219.2}, {812.8, 812.8},
                        {601.0, 600}, {601.3, 609.6}, {150, 200}};
  for (const Case& c : cases) {
    JobFile job = TwoPageJob();
    // The view measures 120 pixels over the element's width and snaps it: 2400 snaps to 48,
    // returned as 48 × 25.4 = 1219.2; 601.3 snaps to 24, giving 609.6; 150 snaps up to 200.
    Compose(job, c.dpi, c.dpi);
    EXPECT_EQ(0, Load(job)) << c.dpi;
    EXPECT_NEAR(c.expected, view_.JobResolution(), 1e-9) << c.dpi;
  }
}

TEST(SnapResolution, Thresholds) {
  // Cases pair up across each boundary; a value up to 0.2% above a listed dpi keeps it, as 1200 ×
  // 1.002 = 1202.4 gives 1200 while 1202.5 gives 48.
  const std::pair<double, int> cases[] = {
      {1e9, 48},    {1202.5, 48}, {1202.4, 1200}, {1000.1, 1200}, {1000, 32},
      {801.7, 32},  {801.6, 800}, {700.1, 800},   {700, 24},      {601.3, 24},
      {601.2, 600}, {500.1, 600}, {500, 16},      {400.9, 16},    {400.8, 400},
      {300.1, 400}, {300, 8},     {200.5, 8},     {200.4, 200},   {0, 200},
  };
  for (const auto& [dpi, expected] : cases)
    EXPECT_EQ(expected, CVorkView::SnapResolution(dpi)) << dpi;
}

TEST_F(ViewTest, ChannelsAreRefused) {
  JobFile job = TwoPageJob();
  Build(job);
  // Page 0 loses its element and gets one channel, which the view refuses with -243.
  job.spec.pages[0].elements.clear();
  job.spec.pages[0].channels.push_back(vorktest::ChannelSpec());
  EXPECT_EQ(-243, Load(job));
}

TEST_F(ViewTest, ColorantsNeedTheContentsList) {
  JobFile job = TwoPageJob();
  std::string bytes = Build(job);
  const size_t at = bytes.find("/Colorants");
  ASSERT_NE(std::string::npos, at);
  bytes.replace(at, 10, "/Xolorants");  // same length: offsets stay valid
  // Without the /Colorants key the load answers -251 yet keeps the job in State 1.
  EXPECT_EQ(-251, LoadBytes(bytes));
  EXPECT_EQ(1, view_.State());
  // An empty list is a list: no colorants.
  job.spec.colorants.clear();
  EXPECT_EQ(0, Load(job));
  EXPECT_EQ(0, view_.ColorantCount());
}

TEST_F(ViewTest, QzfHeaderProblems) {
  // A separation whose whole stream is shorter than the header.
  JobFile job = TwoPageJob();
  // Ten bytes cut at 4 give chunks of 4 and 6, so the whole separation is shorter than the header
  // and the load answers -241.
  job.pages[1][0].stream.resize(10);
  job.pages[1][0].cuts = {4};
  Compose(job, 800, 800);
  EXPECT_EQ(-241, Load(job));
  // A header that is not QZF.
  job = TwoPageJob();
  job.pages[0][2].stream[0] = 'X';
  job.pages[0][2].stream[1] = 'Y';
  Compose(job, 800, 800);
  EXPECT_EQ(-241, Load(job));
  // The header spread over chunks of 1, 2 and 13 bytes.
  job = TwoPageJob();
  // Cuts at 1, 3 and 16 spread the 16-byte header over three chunks, 100 makes five chunks in all,
  // and the width of 120 shows the header was still read.
  job.pages[0][0].cuts = {1, 3, 16, 100};
  Compose(job, 800, 800);
  EXPECT_EQ(0, Load(job));
  EXPECT_EQ(5, view_.StreamCount(0, 0));
  EXPECT_EQ(120, view_.JobWidthPxls());
}

TEST_F(ViewTest, SeparationWithoutChunks) {
  JobFile job = TwoPageJob();
  Compose(job, 800, 800);
  // Separation 2 of page 1 is "0 0 R": no chunks, no size, so the check fails.
  job.spec.pages[1].elements[0].seps[2].chunks.clear();
  EXPECT_EQ(-250, Load(job));
  // The accessors still answer for this separation after the failed check: zero chunks and size 0.
  EXPECT_EQ(0, view_.StreamCount(1, 2));
  EXPECT_EQ(0, view_.SepSize(1, 2));
}

TEST_F(ViewTest, ChunkChainThatLoopsIsABadFile) {
  JobFile job = TwoPageJob();
  Compose(job, 800, 800);
  // The first "/Next 0 /Length", written because of nextAsZero, is rewritten to reference
  // firstChunks[0][0][1], the start of the same chain, so the chain loops and the load answers 5.
  job.spec.pages[0].elements[0].seps[1].nextAsZero = true;
  std::string bytes = Build(job, false);  // indexed by scanning: edits need no table
  const std::string from = "/Next 0 /Length";
  const size_t at = bytes.find(from);
  ASSERT_NE(std::string::npos, at);
  bytes.replace(at, from.size(),
                "/Next " + std::to_string(job.objects.firstChunks[0][0][1]) + " 0 R /Length");
  EXPECT_EQ(5, LoadBytes(bytes));
}

// A job the reader opens and then cannot read (no object header is one):
// the reader's first report is kept as the load's report, on one line, and
// nothing is printed; a load that succeeds has no report.
TEST_F(ViewTest, TheReadersReportOfALoadIsKeptNotPrinted) {
  JobFile job = TwoPageJob();
  std::string bytes = Build(job);
  // Changing " 0 obj" to " 0 xbj" leaves no object header; each pass removes the match it found,
  // so the loop ends.
  for (size_t at; (at = bytes.find(" 0 obj")) != std::string::npos;) bytes[at + 3] = 'x';
  EXPECT_EQ(19, LoadBytes(bytes));
  // rfind at position 0 tests for a prefix: the report starts with the reader's message and ends
  // with the module suffix loadReportText adds.
  EXPECT_EQ(0u, view_.LoadReport().rfind("System error (module Vork_rin at line ", 0))
      << view_.LoadReport();
  EXPECT_EQ(')', view_.LoadReport().back());
  EXPECT_EQ(std::string::npos, printed_.find("module ")) << printed_;
  ASSERT_EQ(0, Load(job));
  EXPECT_EQ("", view_.LoadReport());
}

// Codes outside 0 to 19 and -255 to -241 answer "Unknown error", and so does -252 inside that
// range.
TEST(ErrorString, EveryCode) {
  const std::pair<int, const char*> cases[] = {
      {0, "Success"},
      {1, "Out of memory"},
      {2, "Disk error"},
      {3, "Fatal error"},
      {4, "Invalid parameter"},
      {5, "Bad file"},
      {6, "Cannot seek file"},
      {7, "Cannot open file"},
      {8, "Cannot read object"},
      {9, "Cannot read object array"},
      {10, "Object array is too small"},
      {11, "Invaled key syntax"},
      {12, "Cannot find key \"trailer\""},
      {13, "Invalid root object"},
      {14, "Invalid object data"},
      {15, "Cannot find key \"startxref\""},
      {16, "Invalid startxref"},
      {17, "Cannot read startxref header"},
      {18, "File/startxref doesnot end with EOF"},
      {19, "Object has an invalid number"},
      {-255, "There is no job loaded"},
      {-254, "Page index is out of range"},
      {-253, "Separation index is out of range"},
      {-252, "Unknown error"},
      {-251, "Color index is out of range"},
      {-250, "Inconsistency in page/separation width"},
      {-249, "Inconsistency in page/separation height"},
      {-248, "Inconsistency in page/separation resolution"},
      {-247, "Scanning is not initialized"},
      {-246, "Scanning data is not started"},
      {-245, "Scanning is still active"},
      {-244, "Scanning data is still within a separation"},
      {-243, "Channels and external references are not supported"},
      {-242, "Missing (partial) color/ink information"},
      {-241, "Missing (partial) QZF header properties"},
      {-240, "Unknown error"},
      {-256, "Unknown error"},
      {-1, "Unknown error"},
      {20, "Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(text, CVorkView::ErrorString(code)) << code;
}

TEST(Colorant, NamesAndColours) {
  struct Case {
    const char* name;
    const char* ink;
    char letter;
    double c, m, y, k;
    uint32_t rgb;
    const char16_t* group;
    const char16_t* inkName;
  };
  const Case cases[] = {
      {"Cyan", "PROCESS", 'C', 100, 0, 0, 0, 0x01DD9C00, u"Product", u"PROCESS"},
      {"Reflex Blue", "PANTONE Reflex Blue C", 'B', 100, 100, 0, 0, 0x01FF0000, u"Pantone",
       u"Reflex Blue C"},
      {"Cyan Blue", "x", 'C', 100, 0, 0, 0, 0x01DD9C00, u"Product", u"x"},
      {"Gold", "pantone 871", 'X', 0, 0, 0, 50, 0x007F7F7F, u"Pantone", u"871"},
      {"Varnish", "Design Lack", 'X', 0, 0, 0, 50, 0x007F7F7F, u"Design", u"Lack"},
      {"Violet", "DESIGN", 'V', 50, 83, 0, 37, 0x01802D26, u"Design", u""},
      {"cyan", "PANTONE", 'X', 0, 0, 0, 50, 0x007F7F7F, u"Pantone", u""},
      {"Magenta", "", 'M', 0, 100, 0, 0, 0x017600C0, u"Product", u""},
      {"Yellow", "", 'Y', 0, 0, 100, 0, 0x0100ECFF, u"Product", u""},
      {"Black", "", 'K', 0, 0, 0, 100, 0x01211D1F, u"Product", u""},
      {"Warm Red", "", 'R', 0, 100, 100, 0, 0x010000FF, u"Product", u""},
      {"Green", "", 'G', 100, 0, 100, 0, 0x01739300, u"Product", u""},
      {"Orange 021", "", 'O', 0, 53, 100, 0, 0x011D6ED0, u"Product", u""},
      {"White", "", 'W', 0, 0, 0, 0, 0x01FFFFFF, u"Product", u""},
  };
  for (const Case& c : cases) {
    CVorkColorant k;
    // The letter and colours come from the colour name, matched by case and by a leading word as
    // "Cyan Blue" shows; the group comes from the ink: a PANTONE (any case) or DESIGN prefix is
    // split off, any other ink stays whole in Product. Unknown names give X with K 50.
    k.SetFromNames(c.name, c.ink);
    EXPECT_EQ(c.letter, k.letter) << c.name;
    EXPECT_EQ(c.rgb, k.rgb) << c.name;
    EXPECT_EQ(c.c, k.cmyk[0]) << c.name;
    EXPECT_EQ(c.m, k.cmyk[1]) << c.name;
    EXPECT_EQ(c.y, k.cmyk[2]) << c.name;
    EXPECT_EQ(c.k, k.cmyk[3]) << c.name;
    EXPECT_EQ(std::u16string(c.group), std::u16string(k.groupName)) << c.name;
    EXPECT_EQ(std::u16string(c.inkName), std::u16string(k.inkName)) << c.name;
  }
  // Missing names are empty; long names are cut to 255 characters.
  CVorkColorant k;
  k.SetFromNames(nullptr, nullptr);
  EXPECT_EQ(u"", std::u16string(k.colorName));
  EXPECT_EQ('X', k.letter);
  const std::string longName(400, 'n');
  k.SetFromNames(longName.c_str(), "PANTONE 1");
  EXPECT_EQ(std::u16string(255, u'n'), std::u16string(k.colorName));
}

}  // namespace
