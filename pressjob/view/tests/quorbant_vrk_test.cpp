// The reader plug-in face, driven the way the framework drives it: the test
// loads libvorkview.so by dlopen, asks its entry for the reader and scans job
// files through the base class only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outside/quorbant/quorbant.h"
#include "pressjob/view/tests/vork_fixture.h"

using namespace vorkviewtest;

namespace {

// pages x seps separations of widthCells[page] x heightCells cells at 800 dpi.
JobFile MakeJob(const std::vector<int>& widthCells, int seps, int heightCells) {
  // Each cell comes out as 4 pixels square under Format800. For example,
  // ScansEverySeparationOfAJob builds 5 x 7 cells and expects a 20 x 28 pixel separation.
  JobFile job;
  // The third colorant's name has a non-ASCII letter, so GetSeparationInkName has to run its
  // UTF-16 to UTF-8 conversion on a real multi-byte character.
  job.spec.colorants = {
      {"Cyan", "PROCESS"}, {"Magenta", "PROCESS"}, {"Spot Grün", "PANTONE 354 C"}};
  // The seed is incremented once per separation across all pages, so no two separations share an
  // image.
  uint32_t seed = 40;
  for (int w : widthCells) {
    std::vector<SepImage> page;
    for (int s = 0; s < seps; ++s) {
      SepImage sep;
      sep.number = s + 1;
      sep.image = qzftest::makeEncodableImage(Format800(), w, heightCells, seed++);
      sep.stream = qzftest::encodeQzf(sep.image, Format800());
      // The stream is split into three chunks at byte 5 and at a third of its size. Split needs
      // ascending cuts, so the stream must be longer than 15 bytes.
      sep.cuts = {5, sep.stream.size() / 3};
      page.push_back(sep);
    }
    job.pages.push_back(page);
  }
  // Both resolutions are 800 dpi, so the element rect is width / 800 * 72 points. For example, 20
  // pixels give 1.8 points.
  Compose(job, 800, 800);
  return job;
}

// The framework's side: the plug-in library and one reader made through it.
class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    // VELQOR_BIN must name the folder holding the built libvorkview.so; when it is unset, every
    // test stops here.
    const char* bin = getenv("VELQOR_BIN");
    ASSERT_NE(nullptr, bin);
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than during a
    // scan. RTLD_LOCAL leaves only dlsym as the way in, as the framework has.
    library_ = dlopen((std::string(bin) + "/libvorkview.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library_) << dlerror();
    entry_ = reinterpret_cast<QuorbantLoadInterfaceFunction>(dlsym(library_, kQuorbantEntryName));
    ASSERT_NE(nullptr, entry_);
    // The reader is requested by the name "QuorbantVrk"; EntryKnowsOnlyItsReader covers the other
    // spelling and the rejected names.
    ASSERT_EQ(kQuorbantInterfaceFound, entry_("QuorbantVrk", &create_, &destroy_));
    // The address of argument_ is passed so that EntryKnowsOnlyItsReader can check that
    // FrameworkArgument hands back the same pointer.
    reader_ = create_(&argument_);
    ASSERT_NE(nullptr, reader_);
  }
  void TearDown() override {
    // destroy_ is code inside the library, so the reader must be destroyed before dlclose unloads
    // it.
    if (reader_) destroy_(reader_);
    if (library_) dlclose(library_);
  }
  // Runs op and gives the text of the Quorbant::Exception it throws ("" when none).
  template <typename Op>
  std::string Thrown(Op op) {
    // Thrown returns "" on success, which lets EXPECT_EQ("", ...) assert that no exception was
    // thrown. Exceptions of any other type are not caught and fail the test.
    try {
      op();
    } catch (const Quorbant::Exception& e) {
      return e.what();
    }
    return "";
  }
  void Open(JobFile& job) {
    path_ = files_.Write(Build(job));
    ::testing::internal::CaptureStdout();  // the view lists the job tree
    // Initialize loads the job and also starts scanning at full resolution, so the reader is ready
    // for ScanInit after this.
    EXPECT_EQ("", Thrown([&] { reader_->Initialize(path_.c_str()); }));
    ::testing::internal::GetCapturedStdout();
  }
  void ScanWhole(const JobFile& job, int sep) {
    // Only page 0 is compared, because the reader always scans page 0.
    const qzftest::Image& img = job.pages[0][sep].image;
    ASSERT_EQ("", Thrown([&] { reader_->ScanInit(sep); }));
    for (int y = 0; y < img.height; ++y) {
      const unsigned char* line = reader_->ScanLine();
      ASSERT_NE(nullptr, line) << y;
      ASSERT_EQ(Row(img, y), std::vector<uint8_t>(line, line + img.width))
          << "sep " << sep << " line " << y;
    }
    // After exactly the image's height in lines, the next ScanLine returns null.
    EXPECT_EQ(nullptr, reader_->ScanLine());
    // ScanEnd returns nothing, so a scan that failed here can only show up at the next Finish.
    reader_->ScanEnd();
  }
  void* library_ = nullptr;
  QuorbantLoadInterfaceFunction entry_ = nullptr;
  QuorbantCreateFunction create_ = nullptr;
  QuorbantDestroyFunction destroy_ = nullptr;
  int argument_ = 0;
  Quorbant* reader_ = nullptr;
  TempFiles files_;
  std::string path_;
};

TEST_F(Framework, EntryKnowsOnlyItsReader) {
  QuorbantCreateFunction create = nullptr;
  QuorbantDestroyFunction destroy = nullptr;
  // The name match ignores case, so the lower-case spelling is found as well.
  EXPECT_EQ(3, entry_("quorbantvrk", &create, &destroy));
  EXPECT_NE(nullptr, create);
  EXPECT_NE(nullptr, destroy);
  // A prefix, an extension of the name and the empty string are all refused, and create and
  // destroy are left untouched (still null).
  const char* others[] = {"Other", "QuorbantVr", "", "QuorbantVrkX"};
  for (const char* name : others) {
    QuorbantCreateFunction c = nullptr;
    QuorbantDestroyFunction d = nullptr;
    EXPECT_EQ(1, entry_(name, &c, &d)) << name;
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(nullptr, d);
  }
  EXPECT_EQ(3, entry_("QUORBANT", &create, &destroy));
  EXPECT_EQ(&argument_, reader_->FrameworkArgument());
  // DestroyForFramework deletes the pointer, and deleting null does nothing.
  destroy(nullptr);  // ignored
}

TEST_F(Framework, FileSupportByNameAndExistence) {
  JobFile job = MakeJob({3}, 1, 2);
  const std::string lower = files_.Write(Build(job));
  // job.bytes was filled by Build on the line above, so the same job is written again with an
  // upper-case extension.
  const std::string upper = files_.Write(job.bytes, ".VRK");
  const std::string shortName = files_.Write(job.bytes, ".vr");
  EXPECT_TRUE(reader_->IsFileSupported(lower.c_str()));
  EXPECT_TRUE(reader_->IsFileSupported(upper.c_str()));
  EXPECT_FALSE(reader_->IsFileSupported(shortName.c_str()));
  // "vrk" is under the 4-character minimum and is refused before any file lookup.
  EXPECT_FALSE(reader_->IsFileSupported("vrk"));
  // The extension matches but no such file exists, so FindFile fails.
  EXPECT_FALSE(reader_->IsFileSupported((lower + ".missing.vrk").c_str()));
  EXPECT_FALSE(reader_->IsFileSupported(nullptr));
}

// The framework's whole order: describe the job, scan every separation, finish.
TEST_F(Framework, ScansEverySeparationOfAJob) {
  JobFile job = MakeJob({5}, 3, 7);
  Open(job);
  ASSERT_EQ(3, reader_->GetSeparationsCount());
  const char* names[] = {"Cyan", "Magenta", "Spot Grün"};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(names[s], reader_->GetSeparationInkName(s));
    EXPECT_EQ(20, reader_->GetSeparationWidth(s));
    EXPECT_EQ(28, reader_->GetSeparationHeight(s));
    EXPECT_DOUBLE_EQ(800.0, reader_->GetSeparationDPI(s));
  }
  for (int s = 0; s < 3; ++s) ScanWhole(job, s);
  // A separation can be scanned again, and in any order, while the job stays loaded.
  ScanWhole(job, 1);  // again, in any order
  EXPECT_EQ("", Thrown([&] { reader_->Finish(); }));
}

TEST_F(Framework, FailuresArriveAsTheFrameworksException) {
  // With no job loaded, the colour lookup fails its range check and reports an undefined
  // separation.
  EXPECT_EQ("Undefined separation index",
            Thrown([&] { reader_->GetSeparationInkName(0); }));  // no job
  EXPECT_EQ("Unable to localize input file",
            Thrown([&] { reader_->Initialize("/nonexistent/job.vrk"); }));
  EXPECT_EQ("Unable to localize input file", Thrown([&] { reader_->Initialize(nullptr); }));
  // 400 bytes of 'x' are not a job, so JobLoad's failure text reaches the framework unchanged.
  const std::string garbage = files_.Write(std::string(400, 'x'));
  ::testing::internal::CaptureStdout();  // vork_rin reports to standard output
  EXPECT_EQ("Cannot open file", Thrown([&] { reader_->Initialize(garbage.c_str()); }));
  ::testing::internal::GetCapturedStdout();
  // The two pages are 3 and 4 cells wide, and the view refuses a job whose pages differ in width.
  JobFile uneven = MakeJob({3, 4}, 1, 2);
  const std::string unevenPath = files_.Write(Build(uneven));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ("Inconsistency in page/separation width",
            Thrown([&] { reader_->Initialize(unevenPath.c_str()); }));
  ::testing::internal::GetCapturedStdout();

  JobFile job = MakeJob({3}, 2, 2);
  Open(job);
  // A 2-separation job has no index 2, and -1 is caught by the sep < 0 test before any colour
  // lookup is used.
  EXPECT_EQ("Undefined separation index", Thrown([&] { reader_->GetSeparationInkName(2); }));
  EXPECT_EQ("Undefined separation index", Thrown([&] { reader_->GetSeparationInkName(-1); }));
  // ScanStart's range error passes through ThrowVorkError as the view's own text.
  EXPECT_EQ("Separation index is out of range", Thrown([&] { reader_->ScanInit(5); }));
  reader_->ScanEnd();  // without a scan: its code is not reported
  ScanWhole(job, 1);
  EXPECT_EQ("", Thrown([&] { reader_->Finish(); }));
}

TEST_F(Framework, FinishDuringAScanThrowsAndAfterItSucceeds) {
  JobFile job = MakeJob({3}, 2, 4);
  Open(job);
  ASSERT_EQ("", Thrown([&] { reader_->ScanInit(0); }));
  ASSERT_NE(nullptr, reader_->ScanLine());
  // ScanExit refuses while a separation is being scanned, so Finish throws without unloading.
  // ScanInit on a second separation is refused the same way.
  EXPECT_EQ("Scanning data is still within a separation", Thrown([&] { reader_->Finish(); }));
  EXPECT_EQ("Scanning data is still within a separation", Thrown([&] { reader_->ScanInit(1); }));
  ::testing::internal::CaptureStdout();
  reader_->ScanEnd();  // early: its code is not reported
  ::testing::internal::GetCapturedStdout();
  ScanWhole(job, 1);
  EXPECT_EQ("", Thrown([&] { reader_->Finish(); }));
  // After a successful Finish, nothing is initialized any more, so ScanExit's code is the one
  // reported.
  EXPECT_EQ("Scanning is not initialized",
            Thrown([&] { reader_->Finish(); }));  // nothing left to finish
}

}  // namespace
