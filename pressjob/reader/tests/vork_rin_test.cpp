// The job reader interface against files made by the fixture builder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pressjob/reader/tests/vork_builder.h"
#include "pressjob/reader/vork_rin.h"

using vorktest::ElementSpec;
using vorktest::JobObjects;
using vorktest::JobSpec;
using vorktest::PageSpec;
using vorktest::SepSpec;
using vorktest::VorkBuilder;

namespace {

// One report as collect received it; the two longs between message and detail and those after it
// are dropped.
struct Report {
  std::string module;
  long severity;
  std::string message;
  std::string detail;
};
std::vector<Report> g_reports;

// Empty strings stand in for null pointers, so hasMessage and the equality checks never compare
// against null.
int collect(const char* module, long, long severity, const char* message, const char* detail, long,
            long, long, void*) {
  g_reports.push_back(
      {module ? module : "", severity, message ? message : "", detail ? detail : ""});
  return 0;
}

bool hasMessage(const std::string& text) {
  // Matches the whole message exactly; a message that only contains text does not count.
  for (const Report& r : g_reports)
    if (r.message == text) return true;
  return false;
}

// Binary chunk data, NULs and line ends included.
std::string data(char seed, size_t n) {
  // Byte i is seed + 7*i, wrapping in char. When n is over 3, bytes 1 to 3 are forced to NUL, CR
  // and LF, so data('a', 5) is 'a', 0, '\r', '\n', 'a'+28. A reader that stops at NUL or treats
  // line ends as text would corrupt the chunk.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + static_cast<char>(i * 7));
  if (n > 3) {
    s[1] = 0;
    s[2] = '\r';
    s[3] = '\n';
  }
  return s;
}

JobSpec twoPageJob() {
  JobSpec spec;
  // The parentheses in the name must survive escaping by the builder and unescaping by the reader.
  spec.jobName = "Two (pages)";
  spec.colorants = {{"Cyan", "PROCESS"}, {"Magenta", "PROCESS"}, {"Spot Orange", "PANTONE 021 C"}};
  for (int p = 0; p < 2; ++p) {
    PageSpec page;
    ElementSpec e;
    // Each page's element gets its own B (1000 and 1001), so a page read from the wrong element
    // shows up.
    e.b = 1000 + p;
    e.seps.push_back({1, 0, {data('a', 300), data('b', 200)}});
    // Separation 2 has chunks of 50, 9000 and 1 bytes, 9051 in total, which the data reads below
    // use to cross chunk boundaries.
    e.seps.push_back({2, 0, {data('c', 50), data('d', 9000), data('e', 1)}});
    e.seps.push_back({3, 0, {data('f', 20)}, true});
    page.elements.push_back(e);
    spec.pages.push_back(page);
  }
  return spec;
}

std::string joined(const SepSpec& s) {
  // The separation's bytes as one run, which getSepSize and vorkInSepData must reproduce; for
  // separation 2 that is 9051 bytes.
  std::string all;
  for (const std::string& c : s.chunks) all += c;
  return all;
}

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override { g_reports.clear(); }
  void TearDown() override {
    // The job is finished before records are freed; records do not depend on the job, as
    // RecordsOutliveTheJob shows.
    if (job_) vorkInFinishJob(job_);
    for (void* r : records_) vorkInFree(r);
    for (const std::string& p : files_) remove(p.c_str());
  }

  std::string write(const std::string& bytes) {
    // The process id and the count of files already written make each path unique, both within a
    // test and between parallel test processes.
    std::string path = ::testing::TempDir() + "vork_job_" + std::to_string(getpid()) + "_" +
                       std::to_string(files_.size()) + ".vrk";
    EXPECT_TRUE(vorktest::writeFile(path, bytes));
    files_.push_back(path);
    return path;
  }
  VorkJobHandle* open(const std::string& bytes) {
    // The first two option members are left zero and null; only the callback is set.
    VorkInOptions options{0, nullptr, collect};
    // The handle is kept in job_ so TearDown finishes it; null means the open failed and its
    // report is in g_reports.
    job_ = vorkInInitJob(write(bytes).c_str(), &options);
    return job_;
  }
  template <typename T>
  T* keep(T* record) {
    records_.push_back(record);
    return record;
  }
  // With no job record requested, vorkInJob still fills the count and the page list.
  VorkKidsList* pages(int* count = nullptr) {
    // Every list returned is passed through keep, so it is freed in TearDown even when an EXPECT
    // fails.
    VorkKidsList* list = nullptr;
    int n = 0;
    EXPECT_EQ(0, vorkInJob(job_, nullptr, &n, &list));
    if (count) *count = n;
    return keep(list);
  }
  VorkKidsList* elements(VorkKidsList* pageList, int page) {
    VORK_PAGE_DATA* record = nullptr;
    VorkKidsList* list = nullptr;
    int n = 0;
    EXPECT_EQ(0, vorkInJobComp(job_, pageList, page, &record, &n, &list));
    keep(record);
    return keep(list);
  }
  VorkKidsList* separations(VorkKidsList* elementList, int index,
                            VORK_ELEMENT_DATA** element = nullptr) {
    VORK_ELEMENT_DATA* e = nullptr;
    VORK_CHANNEL_DATA* ch = nullptr;
    VorkKidsList* list = nullptr;
    int n = 0;
    EXPECT_EQ(0, vorkInPageComp(job_, elementList, index, &e, &ch, &n, &list));
    keep(e);
    if (element) *element = e;
    return keep(list);
  }
  // Follows a separation's chain with getSepInfo, checking each chunk's data.
  void checkChain(VorkKidsList* seps, int index, const SepSpec& spec, const std::string& file) {
    // The reference starts at the separation's first chunk. Each getSepInfo call describes that
    // chunk and replaces the reference with the chunk's Next.
    VorkRef chunk = seps->refs[index];
    for (size_t k = 0; k < spec.chunks.size(); ++k) {
      // Starting values that a call can never set reveal an output left untouched. The sep result
      // is zero-based, so it is compared with number - 1.
      int sep = -5, length = -1;
      int offset = -1;  // the interface's int, as callers pass it
      ASSERT_EQ(0, getSepInfo(job_, &chunk, &sep, &offset, &length));
      EXPECT_EQ(spec.number - 1, sep);
      ASSERT_EQ(static_cast<int>(spec.chunks[k].size()), length);
      // The offset is an absolute file position: the chunk's bytes must be found at exactly that
      // place in the file.
      EXPECT_EQ(spec.chunks[k], file.substr(static_cast<size_t>(offset), spec.chunks[k].size()));
      const unsigned char* cursor = nullptr;
      int64_t left = 0;
      // The cursor is left at the chunk's data and may reach past it, so only at least length
      // bytes are required.
      ASSERT_EQ(0, vorkInGetCursor(job_, &cursor, &left));
      ASSERT_GE(left, length);
      EXPECT_EQ(0, memcmp(cursor, spec.chunks[k].data(), spec.chunks[k].size()));
      // The reference reads 0 exactly after the last chunk, and not before.
      EXPECT_EQ(k + 1 == spec.chunks.size(), chunk.number == 0);
    }
    int sep = -5;
    // Calling again on a finished chain still succeeds and gives separation 0; offset and length
    // may be null.
    EXPECT_EQ(0, getSepInfo(job_, &chunk, &sep, nullptr, nullptr));
    EXPECT_EQ(0, sep);
  }

  VorkJobHandle* job_ = nullptr;
  std::vector<void*> records_;
  std::vector<std::string> files_;
};

TEST_F(JobTest, FixtureIsValidPdfSyntax) {
  VorkBuilder b;
  vorktest::buildJob(b, twoPageJob());
  std::string path = write(b.build());
  // Skipped when qpdf is not on the path. The path is quoted for the shell, which works because
  // TempDir and the generated name contain no single quote.
  if (system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
  std::string cmd = "qpdf --check '" + path + "' >/dev/null 2>&1";
  EXPECT_EQ(0, system(cmd.c_str()));
}

TEST_F(JobTest, TwoPagesWithChunkedSeparations) {
  JobSpec spec = twoPageJob();
  VorkBuilder b;
  vorktest::buildJob(b, spec);
  std::string file = b.build();
  ASSERT_NE(nullptr, open(file));

  VORK_JOB_DATA* jobData = nullptr;
  VorkKidsList* pageList = nullptr;
  int pageCount = 0;
  ASSERT_EQ(0, vorkInJob(job_, &jobData, &pageCount, &pageList));
  keep(jobData);
  keep(pageList);
  EXPECT_EQ(2, pageCount);
  // parentKind tells what a list belongs to. Here the page list is 0; the element list is 3, the
  // separation list 6, a channel's cycle list 4 and a cycle's kids 5.
  EXPECT_EQ(0, pageList->parentKind);
  EXPECT_DOUBLE_EQ(1.1, jobData->V);
  ASSERT_NE(nullptr, jobData->Cn);
  EXPECT_STREQ("Two (pages)", jobData->Cn[0]->JN);
  VORK_COLORANT** colorants = jobData->Cn[0]->TaveroContent.Colorants;
  ASSERT_NE(nullptr, colorants);
  EXPECT_STREQ("Cyan", colorants[0]->Name);
  EXPECT_STREQ("PANTONE 021 C", colorants[2]->InkName);
  EXPECT_EQ(nullptr, colorants[3]);

  for (int p = 0; p < 2; ++p) {
    VORK_PAGE_DATA* page = nullptr;
    VorkKidsList* kids = nullptr;
    int count = 0;
    ASSERT_EQ(0, vorkInJobComp(job_, pageList, p, &page, &count, &kids));
    keep(page);
    keep(kids);
    EXPECT_DOUBLE_EQ(80, page->MS.Me.We);
    EXPECT_EQ(1, count);
    EXPECT_EQ(3, kids->parentKind);
    // firstPage is 1 for lists under the first page and 0 under every later one.
    EXPECT_EQ(p == 0 ? 1 : 0, kids->firstPage);
    EXPECT_EQ(0, vorkInIsChannel(job_, kids, 0));

    VORK_ELEMENT_DATA* element = nullptr;
    VorkKidsList* seps = separations(kids, 0, &element);
    EXPECT_EQ(1000 + p, element->B);
    EXPECT_STREQ("element", element->Na);
    EXPECT_DOUBLE_EQ(595.3, element->Rect[2]);
    EXPECT_DOUBLE_EQ(841.9, element->Rect[3]);
    ASSERT_EQ(3, seps->count);
    EXPECT_EQ(6, seps->parentKind);
    EXPECT_EQ(p == 0 ? 1 : 0, seps->firstPage);

    const ElementSpec& es = spec.pages[p].elements[0];
    for (int s = 0; s < 3; ++s) {
      checkChain(seps, s, es.seps[s], file);
      int total = 0;
      ASSERT_EQ(0, getSepSize(job_, seps, s, &total));
      EXPECT_EQ(static_cast<int>(joined(es.seps[s]).size()), total);
    }
    // The bytes of separation 2 (three chunks) with a skip that crosses a chunk.
    std::string all = joined(es.seps[1]);
    std::vector<char> out(all.size() + 10, 'x');
    VORK_EMBEDDED_DATA* sep = nullptr;
    int got = 0;
    // A skip of 60 passes the first chunk's 50 bytes and 10 bytes of the second. That leaves 9051
    // - 60 = 8991 bytes, which the destination holds with 10 bytes to spare.
    ASSERT_EQ(
        0, vorkInSepData(job_, seps, 1, &sep, 60, out.data(), static_cast<int>(out.size()), &got));
    keep(sep);
    EXPECT_EQ(2, sep->I);
    ASSERT_EQ(static_cast<int>(all.size()) - 60, got);
    EXPECT_EQ(all.substr(60), std::string(out.data(), static_cast<size_t>(got)));
    got = 0;
    // A 100-byte destination caps the copy: from skip 10 it takes the first chunk's last 40 bytes
    // and 60 bytes of the second.
    ASSERT_EQ(0, vorkInSepData(job_, seps, 1, nullptr, 10, out.data(), 100, &got));
    EXPECT_EQ(100, got);
    EXPECT_EQ(all.substr(10, 100), std::string(out.data(), 100));
    // Without a destination only the first chunk's record is read.
    sep = nullptr;
    // With no destination the call only loads the separation's record, here separation 3's I.
    ASSERT_EQ(0, vorkInSepData(job_, seps, 2, &sep, 0, nullptr, 0, nullptr));
    keep(sep);
    EXPECT_EQ(3, sep->I);
  }
}

TEST_F(JobTest, PageTreeIsFlattenedInDocumentOrder) {
  JobSpec spec = twoPageJob();
  // The nested tree puts the three leaves under intermediate nodes; the page list must come back
  // flat, in the order the leaves appear.
  spec.pages.push_back(spec.pages[0]);
  spec.nestedPageTree = true;
  VorkBuilder b;
  JobObjects o = vorktest::buildJob(b, spec);
  ASSERT_NE(nullptr, open(b.build()));
  int count = 0;
  VorkKidsList* list = pages(&count);
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3, count);
  ASSERT_EQ(3, list->count);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o.pages[i], list->refs[i].number);
  // Without a page list only Count is read.
  int only = 0;
  // With no list requested, only the tree's Count is read.
  EXPECT_EQ(0, vorkInJob(job_, nullptr, &only, nullptr));
  EXPECT_EQ(3, only);
}

// Files whose cross-reference table cannot be used are indexed by scanning.
TEST_F(JobTest, ScanningWithoutUsableXref) {
  const struct {
    const char* what;
    bool xref, startxref;
    int xrefFirst;
  } kCases[] = {{"no startxref", false, false, 0}, {"table starts at 1", true, true, 1}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    g_reports.clear();
    JobSpec spec = twoPageJob();
    VorkBuilder b;
    vorktest::buildJob(b, spec);
    b.options().xref = k.xref;
    b.options().startxref = k.startxref;
    b.options().xrefFirst = k.xrefFirst;
    std::string file = b.build();
    ASSERT_NE(nullptr, open(file));
    // Falling back to scanning is silent: no report is made.
    EXPECT_TRUE(g_reports.empty());
    int count = 0;
    VorkKidsList* list = pages(&count);
    ASSERT_EQ(2, count);
    VorkKidsList* seps = separations(elements(list, 1), 0);
    ASSERT_EQ(3, seps->count);
    // The last separation's last chunk is the file's last object.
    for (int s = 0; s < 3; ++s) checkChain(seps, s, spec.pages[1].elements[0].seps[s], file);
    vorkInFinishJob(job_);
    job_ = nullptr;
  }
}

TEST_F(JobTest, ByteCountMarkersFillMissingCounts) {
  JobSpec spec = twoPageJob();
  // A B of 0 leaves the count to be filled from the byte-count markers.
  spec.pages[0].elements[0].b = 0;
  spec.pages[1].elements[0].b = 0;
  VorkBuilder b;
  vorktest::buildJob(b, spec);
  // Text after %%EOF: "1.1" addresses the first page's first element and "1.1.1" that element's
  // first separation. This fills B with 5000 and the separation's B with 1200.
  b.options().afterEof = "%vork-1.1-bytes-5000\n%vork-1.1.1-bytes-1200\n";
  ASSERT_NE(nullptr, open(b.build()));
  VorkKidsList* list = pages();
  VORK_ELEMENT_DATA* first = nullptr;
  VORK_ELEMENT_DATA* second = nullptr;
  VorkKidsList* seps = separations(elements(list, 0), 0, &first);
  separations(elements(list, 1), 0, &second);
  EXPECT_EQ(5000, first->B);
  EXPECT_EQ(0, second->B);  // only the first page's element
  VORK_EMBEDDED_DATA* sep0 = nullptr;
  VORK_EMBEDDED_DATA* sep1 = nullptr;
  ASSERT_EQ(0, vorkInSepData(job_, seps, 0, &sep0, 0, nullptr, 0, nullptr));
  ASSERT_EQ(0, vorkInSepData(job_, seps, 1, &sep1, 0, nullptr, 0, nullptr));
  keep(sep0);
  keep(sep1);
  EXPECT_EQ(1200, sep0->B);
  // A separation with no marker keeps 0.
  EXPECT_EQ(0, sep1->B);
}

TEST_F(JobTest, ChannelsAndCycles) {
  JobSpec spec = twoPageJob();
  // Page 0 gets two channels after its element, so its list is element, "var", "multi".
  spec.pages[0].channels.push_back({"var", 2, 2});
  spec.pages[0].channels.push_back({"multi", 3, 1});
  VorkBuilder b;
  vorktest::buildJob(b, spec);
  ASSERT_NE(nullptr, open(b.build()));
  VorkKidsList* kids = elements(pages(), 0);
  ASSERT_EQ(3, kids->count);
  EXPECT_EQ(0, vorkInIsChannel(job_, kids, 0));
  EXPECT_EQ(1, vorkInIsChannel(job_, kids, 1));

  VORK_ELEMENT_DATA* e = nullptr;
  VORK_CHANNEL_DATA* ch = nullptr;
  VorkKidsList* list = nullptr;
  int n = -1;
  ASSERT_EQ(0, vorkInPageComp(job_, kids, 1, &e, &ch, &n, &list));
  keep(ch);
  keep(list);
  // For a channel, vorkInPageComp fills the channel record and leaves the element pointer null.
  EXPECT_EQ(nullptr, e);
  EXPECT_STREQ("var", ch->Na);
  EXPECT_EQ(3, ch->Fs);
  EXPECT_EQ(2, ch->Fl);  // Cyclic
  EXPECT_EQ(4, list->parentKind);
  // Asking for a cycle with the page's element list is the wrong kind of list and gives 4.
  EXPECT_EQ(4, vorkInChannelCycleComp(job_, kids, 1, &e, &n, &list));

  VORK_CHANNEL_DATA* channel = nullptr;
  VorkKidsList* cycles = nullptr;
  ASSERT_EQ(0, vorkInChannel(job_, kids, 1, &channel, &cycles));
  keep(channel);
  keep(cycles);
  ASSERT_EQ(2, cycles->count);
  EXPECT_EQ(4, cycles->parentKind);
  VORK_CYCLE_DATA* cycle = nullptr;
  VorkKidsList* cycleKids = nullptr;
  ASSERT_EQ(0, vorkInChannelComp(job_, cycles, 1, &cycle, &n, &cycleKids));
  keep(cycle);
  keep(cycleKids);
  EXPECT_EQ(5, cycleKids->parentKind);
  EXPECT_EQ(0, n);

  channel = nullptr;
  cycles = nullptr;
  // A channel whose cycles nest more than one level deep is refused with 10, returns no cycle list
  // and reports the message checked below.
  EXPECT_EQ(10, vorkInChannel(job_, kids, 2, &channel, &cycles));
  keep(channel);
  EXPECT_EQ(nullptr, cycles);
  EXPECT_TRUE(hasMessage("Multilevel channel cycle tree!"));
}

TEST_F(JobTest, SeparationListByReference) {
  JobSpec spec = twoPageJob();
  // The separation list is stored in its own object and referenced from the element, instead of
  // inline.
  spec.pages[0].elements[0].sepsByReference = true;
  VorkBuilder b;
  JobObjects o = vorktest::buildJob(b, spec);
  std::string file = b.build();
  ASSERT_NE(nullptr, open(file));
  VorkKidsList* seps = separations(elements(pages(), 0), 0);
  ASSERT_EQ(3, seps->count);
  checkChain(seps, 1, spec.pages[0].elements[0].seps[1], file);
}

TEST_F(JobTest, OpeningFailuresAreReported) {
  VorkBuilder good;
  vorktest::buildJob(good, twoPageJob());
  std::string file = good.build();
  // Each variant below damages the good file at its last "%%EOF", "startxref" or "trailer".
  std::string noEof = file.substr(0, file.rfind("%%EOF")) + "%%EOX\n";
  std::string zeroXref = file.substr(0, file.rfind("startxref")) + "startxref\n0\n%%EOF\n";
  // Without startxref, "%%EOF" must follow the trailer's dictionary at once.
  std::string noStartxref = file.substr(0, file.rfind("startxref")) + "garbage\n%%EOF\n";
  std::string neither = file.substr(0, file.rfind("startxref")) + "\n";
  // With "%%EOF" there but no object to be found by scanning.
  std::string nothingToScan = std::string(300, ' ') + "\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  std::string noTrailer = file;
  // Same length as "trailer", so every offset in the file still holds.
  noTrailer.replace(noTrailer.rfind("trailer"), 7, "trailex");
  const struct {
    std::string bytes;
    const char* message;
  } kCases[] = {
      {"%PDF-1.4\ntrailer << /Root 1 0 R >>\n%%EOF\n", "Failed seeking into VORK file"},
      {noTrailer, "trailer not found"},
      {noEof, "EOF keyword not found"},
      {zeroXref, "Problems reading xref offset"},
      {noStartxref, "EOF keyword not found"},
      {neither, "EOF keyword not found"},
      {nothingToScan, "startxref keyword not found"},
      {file.substr(0, file.rfind("trailer")) + "trailer << /Root 1 0 R\n" + std::string(300, ' '),
       "trailer not found"},
  };
  for (const auto& k : kCases) {
    g_reports.clear();
    EXPECT_EQ(nullptr, open(k.bytes)) << k.message;
    EXPECT_TRUE(hasMessage(k.message)) << k.message;
  }
  g_reports.clear();
  VorkInOptions options{0, nullptr, collect};
  EXPECT_EQ(nullptr, vorkInInitJob("/nonexistent/job.vrk", &options));
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ("Vork_rin", g_reports[0].module);
  // Opening a missing file gives exactly one report, from module "Vork_rin" with severity 3. The
  // path is the detail and the message keeps its trailing space.
  EXPECT_EQ(3, g_reports[0].severity);
  EXPECT_EQ("Failed opening VORK file ", g_reports[0].message);
  EXPECT_EQ("/nonexistent/job.vrk", g_reports[0].detail);
  // Opened by one name, reported by the name it was asked by.
  g_reports.clear();
  // The first name is the one opened; the second is the only name used in reports.
  EXPECT_EQ(nullptr, vorkInInitJobAs("/nonexistent/job.vrk", "/jobs/asked.vrk", &options));
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ("/jobs/asked.vrk", g_reports[0].detail);
  EXPECT_EQ(nullptr, vorkInInitJob("", &options));
  // An empty path, and a good file opened with null options, both return null.
  EXPECT_EQ(nullptr, vorkInInitJob(write(file).c_str(), nullptr));
}

// Without a callback, reports go to standard output in the default form.
TEST_F(JobTest, DefaultReportGoesToStandardOutput) {
  std::string capture = ::testing::TempDir() + "vork_stdout_" + std::to_string(getpid()) + ".txt";
  files_.push_back(capture);
  // stdout is flushed before fd 1 is redirected and again before it is restored, so earlier output
  // is not captured and the report is not lost in the buffer.
  fflush(stdout);
  int saved = dup(1);
  int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  VorkInOptions options{0, nullptr, nullptr};
  VorkJobHandle* job = vorkInInitJob("/nonexistent/job.vrk", &options);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(nullptr, job);
  FILE* f = fopen(capture.c_str(), "r");
  ASSERT_NE(nullptr, f);
  char text[512] = {0};
  size_t n = fread(text, 1, sizeof(text) - 1, f);
  fclose(f);
  std::string out(text, n);
  // The report gives a source line number, which varies, so only the text before it and the part
  // after ",\n" are compared exactly.
  EXPECT_EQ(0u, out.find("module Vork_rin at line ")) << out;
  size_t comma = out.find(",\n");
  ASSERT_NE(std::string::npos, comma) << out;
  // Severity, a colon, the message, a space and the detail, then a blank line. The double space
  // comes from the message's own trailing space.
  EXPECT_EQ("3: Failed opening VORK file  /nonexistent/job.vrk\n\n", out.substr(comma + 2)) << out;
}

// One broken object per case; the call that meets it returns the code.
TEST_F(JobTest, MalformedObjectsGiveTheirCodes) {
  enum Call { kJob, kJobComp, kPageComp, kSepSize, kSepInfo, kSepData };
  const struct {
    const char* what;
    Call call;
    int code;
  } kCases[] = {
      {"root out of range", kJob, 4},
      {"root dictionary unreadable", kJob, 14},
      {"page tree root missing", kJob, 8},
      {"page tree root not at its offset", kJob, 8},
      {"more leaves than Count", kJob, 9},
      {"page tree loop", kJob, 9},
      {"page header damaged", kJobComp, 19},
      {"element offset past the end", kPageComp, 6},
      {"element dictionary malformed", kPageComp, 2},
      {"separation list object is no array", kPageComp, 5},
      {"chunk without stream", kSepSize, 5},
      {"chunk chain loop", kSepSize, 5},
      {"chunk chain loop", kSepInfo, 5},
      {"chunk chain loop", kSepData, 5},
      {"chunk length past the end", kSepInfo, 5},
      {"next chunk missing", kSepData, 4},
      {"next chunk missing", kSepInfo, 4},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    g_reports.clear();
    JobSpec spec = twoPageJob();
    std::string what = k.what;
    if (what == "separation list object is no array")
      spec.pages[0].elements[0].sepsByReference = true;
    if (what == "more leaves than Count" || what == "page tree loop") spec.nestedPageTree = true;
    VorkBuilder b;
    JobObjects o = vorktest::buildJob(b, spec);
    // The element of page 0 and the first chunk of its separation 2. The chunk cases break the
    // chunk that separation 2's chain starts at.
    const int element = o.elements[0][0];
    const int chunk = o.firstChunks[0][0][1];  // separation 2: three chunks
    if (what == "root out of range") b.setRoot(999);
    if (what == "root dictionary unreadable") b.set(o.root, "<< /JT << /V (x) >> /Pages 2 0 R >>");
    if (what == "page tree root missing") b.set(o.root, "<< /Pages 500 0 R >>");
    if (what == "more leaves than Count") b.set(o.pageTree, "<< /Count 1 /Kids [ 3 0 R 4 0 R ] >>");
    if (what == "page tree loop")
      b.set(o.pageTree, "<< /Count 5 /Kids [ " + std::to_string(o.pageTree) + " 0 R ] >>");
    // These two cases change bytes in the built file, so they are handled after build.
    if (what == "page header damaged" || what == "page tree root not at its offset") {
      // Overwritten after building, below.
    }
    if (what == "element dictionary malformed")
      b.set(element, "<< /TaveI << /B 5 >> /TaveK [ 1 0 R ] /Rect 7 >>");
    if (what == "separation list object is no array")
      b.set(o.sepListObjects[0], "<< /Not an array >>");
    if (what == "chunk without stream") b.set(chunk, "<< /TaveI << /I 2 >> /Length 4 >>");
    if (what == "chunk chain loop")
      b.setStream(chunk, "/TaveI << /I 2 >> /Next " + std::to_string(chunk) + " 0 R", "loop");
    if (what == "chunk length past the end")
      b.set(chunk, "<< /Length 99999999 >>\nstream\nshort\nendstream");
    if (what == "next chunk missing") b.setStream(chunk, "/TaveI << /I 2 >> /Next 700 0 R", "abc");
    std::string file = b.build();
    // Overwrites bytes at the offset the table records for object n. The table still points there,
    // but the object no longer starts as a header.
    auto damage = [&](int n, const char* text) {
      size_t at = static_cast<size_t>(b.offsetOf(n));
      file.replace(at, strlen(text), text);
    };
    if (what == "page header damaged") damage(o.pages[0], "X");
    if (what == "page tree root not at its offset") damage(o.pageTree, "Y");
    if (what == "element offset past the end") {
      char entry[11];
      snprintf(entry, sizeof(entry), "%010d", 99999999);
      size_t xref = file.rfind("\nxref\n") + 1;
      // The table line starts after "xref\n"; one subsection line follows it, then 20-byte
      // entries, object n's entry 20*n bytes in. Its first ten digits, the offset, become
      // 99999999, past the end of the file.
      file.replace(file.find('\n', xref + 5) + 1 + 20 * static_cast<size_t>(element), 10, entry);
    }
    ASSERT_NE(nullptr, open(file));
    int result = -1;
    if (k.call == kJob) {
      VORK_JOB_DATA* jobData = nullptr;
      VorkKidsList* list = nullptr;
      int count = 0;
      result = vorkInJob(job_, &jobData, &count, &list);
      keep(jobData);
      keep(list);
    } else {
      VorkKidsList* list = pages();
      ASSERT_NE(nullptr, list);
      if (k.call == kJobComp) {
        VORK_PAGE_DATA* page = nullptr;
        VorkKidsList* kids = nullptr;
        int count = 0;
        result = vorkInJobComp(job_, list, 0, &page, &count, &kids);
        keep(page);
        keep(kids);
      } else {
        VorkKidsList* kids = elements(list, 0);
        if (k.call == kPageComp) {
          VORK_ELEMENT_DATA* e = nullptr;
          VORK_CHANNEL_DATA* ch = nullptr;
          VorkKidsList* seps = nullptr;
          int count = 0;
          result = vorkInPageComp(job_, kids, 0, &e, &ch, &count, &seps);
          keep(e);
          keep(seps);
        } else {
          VorkKidsList* seps = separations(kids, 0);
          if (k.call == kSepSize) {
            int total = 0;
            result = getSepSize(job_, seps, 1, &total);
          } else if (k.call == kSepData) {
            std::vector<char> out(20000);
            int got = 0;
            VORK_EMBEDDED_DATA* sep = nullptr;
            result = vorkInSepData(job_, seps, 1, &sep, 0, out.data(), static_cast<int>(out.size()),
                                   &got);
            keep(sep);
          } else {
            VorkRef ref = seps->refs[1];
            int sep = 0;
            // The bound makes the chain loop case fail the expectation instead of hanging the
            // test.
            for (int i = 0; i < 100000 && ref.number != 0; ++i) {
              result = getSepInfo(job_, &ref, &sep, nullptr, nullptr);
              if (result) break;
            }
          }
        }
      }
    }
    EXPECT_EQ(k.code, result);
    // Every failing call also reports, so a silent failure is caught.
    EXPECT_FALSE(g_reports.empty());
    vorkInFinishJob(job_);
    job_ = nullptr;
  }
}

TEST_F(JobTest, ParametersAreChecked) {
  VorkBuilder b;
  vorktest::buildJob(b, twoPageJob());
  ASSERT_NE(nullptr, open(b.build()));
  VorkKidsList* list = pages();
  VORK_PAGE_DATA* page = nullptr;
  int count = 0;
  VorkKidsList* kids = nullptr;
  // Index 2 of a two-page list, and -1, are both outside the list.
  EXPECT_EQ(4, vorkInJobComp(job_, list, 2, &page, &count, &kids));
  EXPECT_EQ(4, vorkInJobComp(job_, list, -1, &page, &count, &kids));
  EXPECT_TRUE(hasMessage("Incorrect parameters"));
  VorkKidsList* elementList = elements(list, 0);
  // An element list passed where a page list is expected is refused by its parentKind.
  EXPECT_EQ(4, vorkInJobComp(job_, elementList, 0, &page, &count, &kids));  // wrong kind
  int total = 0;
  EXPECT_EQ(4, getSepSize(job_, elementList, 0, &total));
  EXPECT_EQ(4, vorkInIsChannel(job_, list, 0));
  VorkKidsList* seps = separations(elementList, 0);
  EXPECT_EQ(4, getSepSize(job_, seps, 3, &total));
  // With no output pointer at all there is nowhere to put a result, so the call refuses with 4.
  EXPECT_EQ(4, vorkInPageComp(job_, elementList, 0, nullptr, nullptr, nullptr,
                              nullptr));  // nowhere to put it
  // A null job is refused without a report.
  g_reports.clear();
  VorkRef ref{-1, 1, 0};
  int sep = 0;
  // A null job is refused with 4 and no report, since there is no job to report through.
  EXPECT_EQ(4, vorkInJob(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(4, getSepInfo(nullptr, &ref, &sep, nullptr, nullptr));
  EXPECT_EQ(4, getSepSize(nullptr, seps, 0, &total));
  EXPECT_EQ(4, vorkInFinishJob(nullptr));
  EXPECT_TRUE(g_reports.empty());
  // Records: a block without a record tag (8 bytes before the record) is
  // refused and left alone.
  auto* fake = static_cast<int32_t*>(calloc(1, 32));
  // The first 32 bits hold 8, which is not a record tag. vorkInFree refuses the block and leaves
  // it for the test to free.
  fake[0] = 8;
  EXPECT_EQ(4, vorkInFree(fake + 2));
  free(fake);
  // Freeing null is accepted and returns 0.
  EXPECT_EQ(0, vorkInFree(nullptr));
}

// Every record handed out has the 8-byte header in front of it whose first 32
// bits hold its tag; a caller reading the tag there finds it.
TEST_F(JobTest, RecordsCarryTheirTagInTheEightBytesBeforeThem) {
  VorkBuilder b;
  vorktest::buildJob(b, twoPageJob());
  ASSERT_NE(nullptr, open(b.build()));
  VORK_JOB_DATA* jobData = nullptr;
  VorkKidsList* pageList = nullptr;
  int count = 0;
  ASSERT_EQ(0, vorkInJob(job_, &jobData, &count, &pageList));
  keep(jobData);
  keep(pageList);
  VORK_PAGE_DATA* page = nullptr;
  VorkKidsList* elementList = nullptr;
  ASSERT_EQ(0, vorkInJobComp(job_, pageList, 0, &page, &count, &elementList));
  keep(page);
  keep(elementList);
  VORK_ELEMENT_DATA* element = nullptr;
  VorkKidsList* seps = separations(elementList, 0, &element);
  VORK_EMBEDDED_DATA* sep = nullptr;
  ASSERT_EQ(0, vorkInSepData(job_, seps, 0, &sep, 0, nullptr, 0, nullptr));
  keep(sep);
  const struct {
    const void* record;
    int32_t tag;
  } kCases[] = {{jobData, VORK_TAG_JOB},      {pageList, VORK_TAG_KIDS},   {page, VORK_TAG_PAGE},
                {elementList, VORK_TAG_KIDS}, {element, VORK_TAG_ELEMENT}, {seps, VORK_TAG_KIDS},
                {sep, VORK_TAG_EMBEDDED}};
  for (const auto& k : kCases) {
    ASSERT_NE(nullptr, k.record);
    int32_t tag = -1;
    // memcpy reads the tag without assuming the header bytes are aligned for int32_t.
    memcpy(&tag, static_cast<const char*>(k.record) - 8, sizeof(tag));
    EXPECT_EQ(k.tag, tag);
  }
}

// A block a caller lays out the same way (header, then the record) is freed
// by its tag; an unknown tag is refused. The sanitizer build checks the frees.
TEST_F(JobTest, BlocksLaidOutByTheCallerAreFreedByTheirTag) {
  // Lays out an 8-byte header with the tag in its first 32 bits and a zeroed record after it;
  // callers pass p + 8 as the record.
  auto block = [](int32_t tag, size_t size) {
    auto* p = static_cast<char*>(calloc(1, 8 + size));
    memcpy(p, &tag, sizeof(tag));
    return p;
  };
  char* job = block(VORK_TAG_JOB, sizeof(VORK_JOB_DATA));
  EXPECT_EQ(0, vorkInFree(job + 8));
  char* element = block(VORK_TAG_ELEMENT, sizeof(VORK_ELEMENT_DATA));
  EXPECT_EQ(0, vorkInFree(element + 8));
  char* kids = block(VORK_TAG_KIDS, sizeof(VorkKidsList));
  auto* list = reinterpret_cast<VorkKidsList*>(kids + 8);
  list->parentKind = 6;
  list->count = 2;
  list->refs = static_cast<VorkRef*>(calloc(2, sizeof(VorkRef)));
  // The list's refs array is allocated separately and is released by the same vorkInFree call.
  EXPECT_EQ(0, vorkInFree(list));  // the reference array goes with it
  char* other = block(8, 16);
  // An unknown tag is refused and the block is left alone, so the test frees it itself.
  EXPECT_EQ(4, vorkInFree(other + 8));
  free(other);
}

// A caller follows a separation until the reference reads 0. A chunk that
// does not load ends the chain there with the load's code.
TEST_F(JobTest, ChainEndsWhereAChunkFailsToLoad) {
  const struct {
    const char* what;
    int code;
  } kCases[] = {{"next number out of range", 4}, {"next header damaged", 19}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    JobSpec spec = twoPageJob();
    VorkBuilder b;
    JobObjects o = vorktest::buildJob(b, spec);
    const int chunk = o.firstChunks[0][0][1];
    const int second = o.firstChunks[0][0][2];  // separation 3, loads but is damaged below
    const std::string what = k.what;
    b.setStream(chunk,
                "/TaveI << /I 2 >> /Next " +
                    std::string(what == "next header damaged" ? std::to_string(second) : "9999") +
                    " 0 R",
                "abc");
    std::string file = b.build();
    if (what == "next header damaged")
      file.replace(static_cast<size_t>(b.offsetOf(second)), 1, "X");
    ASSERT_NE(nullptr, open(file));
    VorkKidsList* seps = separations(elements(pages(), 0), 0);
    VorkRef ref = seps->refs[1];
    std::vector<int> results;
    // The first call succeeds on the good chunk; the second fails and sets the reference to 0,
    // which ends the loop after two results.
    for (int i = 0; i < 10 && ref.number != 0; ++i) {
      int sep = 0, offset = 0, length = 0;
      results.push_back(getSepInfo(job_, &ref, &sep, &offset, &length));
    }
    EXPECT_EQ((std::vector<int>{0, k.code}), results);
    EXPECT_EQ(0, ref.number);
    vorkInFinishJob(job_);
    job_ = nullptr;
  }
}

// A chunk whose data lies beyond 2 GiB: the int offset of getSepInfo cannot
// hold it, so the call fails (and ends the chain) instead of handing out a cut
// offset; vorkInSepInfo64 gives it. The file is sparse.
TEST_F(JobTest, DataOffsetBeyondTheIntRange) {
  JobSpec spec = twoPageJob();
  VorkBuilder b;
  JobObjects o = vorktest::buildJob(b, spec);
  const int first = o.firstChunks[0][0][0];
  // Reserved object numbers put filler and far after every built object, so far can be moved by
  // itself.
  const int filler = b.reserve();  // never loaded: its size takes in the hole
  const int far = b.reserve();
  b.set(filler, "<< /Filler true >>");
  b.setStream(first, "/TaveI << /I 1 >> /Next " + std::to_string(far) + " 0 R", "near");
  b.setStream(far, "/TaveI << /I 1 >>", "far data");
  std::string file = b.build();
  // 2^31 bytes; with the hole, far's offset exceeds the largest int, 2147483647.
  const long long hole = 1LL << 31;
  const size_t split = static_cast<size_t>(b.offsetOf(far));
  // tail starts at far's object and runs through the table and trailer, all of which move by the
  // hole.
  std::string tail = file.substr(split);
  // Objects from `far` on and the table move by the hole.
  const size_t table = tail.find("\nxref\n") + 1;
  // The table position within tail, and the first entry after the subsection line.
  const size_t entries = tail.find('\n', table + 5) + 1;
  char entry[32];
  snprintf(entry, sizeof(entry), "%010lld", static_cast<long long>(split) + hole);
  // far's entry gets its shifted offset, written in the table's ten-digit form.
  tail.replace(entries + 20 * static_cast<size_t>(far), 10, entry);
  // Ten characters for "startxref\n"; the number after it becomes the table's shifted position.
  const size_t sx = tail.rfind("startxref\n") + 10;
  tail.replace(sx, tail.find('\n', sx) - sx,
               std::to_string(static_cast<long long>(split + table) + hole));
  const std::string path = write("");
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  // Writing the tail at split + hole leaves a hole that the file system can keep sparse.
  ASSERT_EQ(static_cast<ssize_t>(split), pwrite(fd, file.data(), split, 0));
  ASSERT_EQ(static_cast<ssize_t>(tail.size()),
            pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(split + hole)));
  close(fd);
  VorkInOptions options{0, nullptr, collect};
  job_ = vorkInInitJob(path.c_str(), &options);
  ASSERT_NE(nullptr, job_);
  VorkKidsList* seps = separations(elements(pages(), 0), 0);
  VorkRef ref = seps->refs[0];
  int sep = 0, offset = 0, length = 0;
  ASSERT_EQ(0, getSepInfo(job_, &ref, &sep, &offset, &length));
  EXPECT_EQ(static_cast<long long>(file.find("near", static_cast<size_t>(b.offsetOf(first)))),
            offset);
  ASSERT_EQ(far, ref.number);
  const VorkRef farRef = ref;
  g_reports.clear();
  // far's data cannot fit in an int offset. The call fails with 6, reports "System error" and ends
  // the chain.
  EXPECT_EQ(6, getSepInfo(job_, &ref, &sep, &offset, &length));
  EXPECT_EQ(0, ref.number);
  EXPECT_TRUE(hasMessage("System error"));
  ref = farRef;
  int64_t wide = 0;
  ASSERT_EQ(0, vorkInSepInfo64(job_, &ref, &sep, &wide, &length));
  // The 64-bit call gives the full offset, including the hole, and the 8-byte length of "far
  // data".
  EXPECT_EQ(static_cast<int64_t>(split + tail.find("far data")) + hole, wide);
  EXPECT_EQ(8, length);
  EXPECT_EQ(0, ref.number);
  const unsigned char* cursor = nullptr;
  int64_t left = 0;
  ASSERT_EQ(0, vorkInGetCursor(job_, &cursor, &left));
  ASSERT_GE(left, 8);
  EXPECT_EQ(0, memcmp(cursor, "far data", 8));
}

// Records stay valid after the job is finished and free completely (the
// sanitizer build checks that nothing is left behind).
TEST_F(JobTest, RecordsOutliveTheJob) {
  VorkBuilder b;
  vorktest::buildJob(b, twoPageJob());
  std::string path = write(b.build());
  VorkInOptions options{0, nullptr, collect};
  // Twenty rounds of opening, reading and finishing, so a leak adds up across rounds.
  for (int round = 0; round < 20; ++round) {
    VorkJobHandle* job = vorkInInitJob(path.c_str(), &options);
    ASSERT_NE(nullptr, job);
    VORK_JOB_DATA* jobData = nullptr;
    VorkKidsList* list = nullptr;
    int count = 0;
    ASSERT_EQ(0, vorkInJob(job, &jobData, &count, &list));
    ASSERT_EQ(0, vorkInFinishJob(job));
    // The records are read after vorkInFinishJob, so they must not depend on the job's memory.
    EXPECT_STREQ("Cyan", jobData->Cn[0]->TaveroContent.Colorants[0]->Name);
    EXPECT_EQ(0, vorkInFree(jobData));
    EXPECT_EQ(0, vorkInFree(list));
  }
}

}  // namespace
