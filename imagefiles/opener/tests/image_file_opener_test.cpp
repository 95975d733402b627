// openImageFile over one file of every format (TIFF in several compressions
// made by libtiff's tools, EPS made by tiff2ps, ZRL and QV made by the
// stand-ins' writers, a VORK job made by the job reader's fixture builder),
// each under its own extension, a wrong one and none, and files of no known
// format; the order of the search and which errors end it.
#include "imagefiles/opener/image_file_opener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagefiles/eps/eps_image_file.h"
#include "imagefiles/qv/qv_image_file.h"
#include "imagefiles/tiff/tiff_image_file.h"
#include "imagefiles/vork/vork_image_file.h"
#include "imagefiles/zrl/zrl_image_file.h"
#include "outside/qvct/qvct.h"
#include "outside/zrl/zrl.h"
#include "platform/tests/special_files.h"
#include "pressjob/view/tests/vork_fixture.h"

namespace {

bool Shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

class OpenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TEST_FOLDER;
    const std::string& d = dir->Path();
    // A 40 x 24 one-bit image with a diagonal, as PBM.
    std::string pbm = "P1\n40 24\n";
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) pbm += (x == y || x == 39 - y) ? "1 " : "0 ";
    WriteWhole(d + "src.pbm", pbm);
    haveTools = Shell("convert " + d + "src.pbm " + d + "src.tif") &&
                Shell("tiffcp -c g4 " + d + "src.tif " + d + "g4.tif") &&
                Shell("tiffcp -c lzw " + d + "src.tif " + d + "lzw.tif") &&
                Shell("tiffcp -c packbits " + d + "src.tif " + d + "packbits.tif") &&
                Shell("tiffcp -c none " + d + "src.tif " + d + "none.tif") &&
                Shell("tiff2ps -e " + d + "none.tif > " + d + "plate.eps");
    // ZRL and QV through the stand-ins' writers.
    ZvHeader header{40, 24, 10.0, 10.0, 1, 1};
    ZwWriter* zrl = zwcreate((d + "plate.zrl").c_str(), &header);
    uint8_t line[5] = {0xF0, 0, 0, 0, 0x0F};
    for (int y = 0; y < 24; ++y) zwline(zrl, line);
    zwclose(zrl);
    QvHeaderFields fields{40, 24, 1, 1, 1, 2, 0};
    QvWriter* qv = qv_create((d + "plate.qv").c_str(), &fields);
    const int32_t columns[2] = {3, 9};
    for (int y = 0; y < 24; ++y) qv_putrow(qv, columns, 2);
    qv_close(qv);
    // A one-page job.
    vorkviewtest::JobFile job;
    job.spec.colorants = {{"Cyan", "PROCESS"}};
    job.pages.resize(1);
    vorkviewtest::SepImage sep;
    sep.image = qzftest::makeEncodableImage(vorkviewtest::Format800(), 10, 6, 3);
    job.pages[0].push_back(sep);
    vorkviewtest::Compose(job, 800, 800);
    WriteWhole(d + "job.vrk", vorkviewtest::Build(job));
    WriteWhole(d + "notes.txt", "Not an image at all, just a few words of text.\n");
  }
  static void TearDownTestSuite() { delete dir; }

  // A copy of a made file under another name.
  static std::u16string Copy(const std::string& from, const std::string& to) {
    WriteWhole(dir->Path() + to, ReadWhole(dir->Path() + from));
    return AnsiToWide(dir->Path() + to);
  }
  static std::u16string Path(const std::string& name) { return AnsiToWide(dir->Path() + name); }

  static inline TEST_FOLDER* dir = nullptr;
  static inline bool haveTools = false;
  const OpenerSettings plain{0, 0};
  const OpenerSettings withVork{0, 1};
  const OpenerSettings press{1, 0};
};

template <class T>
bool Is(const std::unique_ptr<IMAGEFILE>& file) {
  return dynamic_cast<T*>(file.get()) != nullptr;
}

// A folder named as the image file is said to be one, under any name.
TEST_F(OpenerTest, FolderIsSaidToBeAFolder) {
  for (const char* name : {"plates.tif", "plates.zrl", "plates.vrk", "plates"}) {
    std::filesystem::create_directory(dir->Path() + name);
    for (const OpenerSettings& settings : {plain, withVork, press}) {
      try {
        openImageFile(Path(name).c_str(), nullptr, settings);
        ADD_FAILURE() << name << " opened";
      } catch (const ERROR_STRING& error) {
        EXPECT_EQ(std::string(error.what()),
                  dir->Path() + name + " is a folder, not a regular file");
      } catch (const std::exception& error) {
        ADD_FAILURE() << name << ": " << error.what();
      }
    }
  }
}

// A FIFO (which nobody writes to), a link to it under the name of every
// format, a device and a socket are said to be what they are, at once and
// before any reader opens them (the ZRL, QV and VORK readers' outside
// libraries would wait on the FIFO).
TEST_F(OpenerTest, NoRegularFileIsSaidToBeWhatItIs) {
  const std::string folder = dir->Path() + "special/";
  std::filesystem::create_directory(folder);
  auto files = specialfiles::MakeSpecialFiles(folder);
  for (const char* extension : {".zrl", ".qv", ".eps", ".vrk", ""}) {
    const std::string link = folder + "pipe" + extension;
    ASSERT_EQ(symlink((folder + "pipe.tif").c_str(), link.c_str()), 0);
    files.push_back({link, files[0].code, files[0].what, true});
  }
  specialfiles::FifoWatchdog watchdog(specialfiles::FifosOf(files));
  for (const auto& file : files) {
    for (const OpenerSettings& settings : {plain, withVork, press}) {
      try {
        openImageFile(AnsiToWide(file.path).c_str(), nullptr, settings);
        ADD_FAILURE() << file.path << " opened";
      } catch (const ERROR_OS& error) {
        EXPECT_EQ(error.Code(), file.code);
        EXPECT_EQ(std::string(error.what()), file.Message());
      } catch (const std::exception& error) {
        ADD_FAILURE() << file.path << ": " << error.what();
      }
    }
  }
  EXPECT_FALSE(watchdog.Fired());
}

TEST_F(OpenerTest, ExtensionTable) {
  struct {
    const char16_t* path;
    int format;
  } cases[] = {
      {u"a.tif", kFormatTiff},  {u"A.TIF", kFormatTiff}, {u".tif", kFormatTiff},
      {u"a.tiff", kFormatTiff}, {u"a", kFormatTiff},     {u"a.zrl", kFormatZrl},
      {u"a.QV", kFormatQv},     {u"a.eps", kFormatEps},  {u"a.Dcs", kFormatEps},
      {u"a.vrk", kFormatVork},  {u"a.qzf", kFormatVork}, {nullptr, kFormatTiff},
  };
  for (const auto& c : cases) EXPECT_EQ(firstFormatFor(c.path), c.format);
}

TEST_F(OpenerTest, EveryFormatUnderEveryName) {
  if (!haveTools) GTEST_SKIP() << "libtiff's tools or ImageMagick are missing";
  for (const char* tiff : {"g4.tif", "lzw.tif", "packbits.tif", "none.tif"}) {
    SCOPED_TRACE(tiff);
    EXPECT_TRUE(Is<TIFFIMAGEFILE>(openImageFile(Path(tiff).c_str(), nullptr, plain))) << tiff;
    EXPECT_TRUE(Is<TIFFIMAGEFILE>(
        openImageFile(Copy(tiff, std::string(tiff) + ".eps").c_str(), nullptr, plain)))
        << tiff;
  }
  struct {
    const char* file;
    const char* wrong;
    const char* none;
  } kinds[] = {
      {"plate.eps", "plate_eps.qv", "plate_eps"},
      {"plate.zrl", "plate_zrl.tif", "plate_zrl"},
      {"plate.qv", "plate_qv.vrk", "plate_qv"},
  };
  for (const auto& k : kinds) {
    for (const char* name : {k.file, k.wrong, k.none}) {
      SCOPED_TRACE(name);
      std::u16string path = name == k.file ? Path(name) : Copy(k.file, name);
      std::unique_ptr<IMAGEFILE> file;
      try {
        file = openImageFile(path.c_str(), nullptr, plain);
      } catch (const std::exception& error) {
        ADD_FAILURE() << name << ": " << error.what();
        continue;
      }
      std::string kind = k.file;
      bool right = kind == "plate.eps"   ? Is<EPSIMAGEFILE>(file)
                   : kind == "plate.zrl" ? Is<ZRLIMAGEFILE>(file)
                                         : Is<QVIMAGEFILE>(file);
      EXPECT_TRUE(right) << name;
      EXPECT_EQ(file->Layout().width, 40) << name;
    }
  }
}

TEST_F(OpenerTest, VorkNeedsItsSwitch) {
  // Without VrkSup or Tavero a job file is not tried as VORK.
  EXPECT_THROW(openImageFile(Path("job.vrk").c_str(), nullptr, plain), UNKNOWNFORMAT);
  auto file = openImageFile(Path("job.vrk").c_str(), nullptr, withVork);
  EXPECT_TRUE(Is<VORKIMAGEFILE>(file));
  file->Close();
  auto qzf = openImageFile(Copy("job.vrk", "job.qzf").c_str(), nullptr, withVork);
  EXPECT_TRUE(Is<VORKIMAGEFILE>(qzf));
  qzf->Close();
  auto unnamed = openImageFile(Copy("job.vrk", "job_noext").c_str(), nullptr, withVork);
  EXPECT_TRUE(Is<VORKIMAGEFILE>(unnamed));
  unnamed->Close();
}

TEST_F(OpenerTest, PressModeTriesOnlyVork) {
  if (!haveTools) GTEST_SKIP() << "libtiff's tools are missing";
  EXPECT_THROW(openImageFile(Path("g4.tif").c_str(), nullptr, press), UNKNOWNFORMAT);
  auto file = openImageFile(Copy("job.vrk", "job_as.tif").c_str(), nullptr, press);
  EXPECT_TRUE(Is<VORKIMAGEFILE>(file));
  file->Close();
}

TEST_F(OpenerTest, UnknownFilesAndTiffErrors) {
  for (const char* name : {"notes.txt", "notes.tif", "notes.eps", "notes.vrk"}) {
    std::u16string path = std::string(name) == "notes.txt" ? Path(name) : Copy("notes.txt", name);
    EXPECT_THROW(openImageFile(path.c_str(), nullptr, withVork), UNKNOWNFORMAT) << name;
  }
  // A missing file: the TIFF reader's error reaches the caller.
  try {
    openImageFile(Path("missing.qv").c_str(), nullptr, plain);
    FAIL() << "a missing file opened";
  } catch (const UNKNOWNFORMAT&) {
    FAIL() << "the TIFF reader's error is expected";
  } catch (const ERROR_STRING& error) {
    EXPECT_NE(std::string(error.what()).find("missing.qv"), std::string::npos) << error.what();
  }
  // A TIFF whose own error ends the search: a two-sample (grey + alpha) file.
  if (Shell("convert " + dir->Path() + "src.pbm -alpha on -compress none " + dir->Path() +
            "alpha.tif")) {
    try {
      openImageFile(Path("alpha.tif").c_str(), nullptr, plain);
      FAIL() << "a two-sample TIFF opened";
    } catch (const UNKNOWNFORMAT&) {
      FAIL() << "the TIFF error is expected";
    } catch (const ERROR_STRING& error) {
      EXPECT_NE(std::string(error.what()).find("more than one sample"), std::string::npos);
    }
  }
}

// A plate named below another plate, as if that were a folder (ENOTDIR),
// under the name of every format: the text names the plate and the reason.
TEST_F(OpenerTest, APathThroughAPlateNamesThePlate) {
  const std::u16string plate = Copy("notes.txt", "a.tif");
  for (const char* name : {"x.tif", "x.eps", "x.zrl", "x.qv", "x"}) {
    const std::string path = WideToAnsi(plate) + "/" + name;
    try {
      openImageFile(AnsiToWide(path).c_str(), nullptr, withVork);
      ADD_FAILURE() << path << " opened";
    } catch (const ERROR_OS& error) {
      EXPECT_EQ(std::string(error.what()),
                "the path does not exist: " + path + " (Not a directory)");
    } catch (const std::exception& error) {
      ADD_FAILURE() << path << ": " << error.what();
    }
  }
}

// A file that opens but cannot be sized (/proc/self/mem: its seek to the
// end fails with EINVAL): the number and the system's words, and the file.
TEST_F(OpenerTest, AFileThatCannotBeSizedIsNamed) {
  try {
    openImageFile(u"/proc/self/mem", nullptr, plain);
    ADD_FAILURE() << "/proc/self/mem opened";
  } catch (const ERROR_OS& error) {
    EXPECT_EQ(std::string(error.what()),
              "The operating system reported error 87 (Invalid argument): /proc/self/mem");
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

// The text an open answers: its error's, "opened" when it opens.
std::string Answer(const std::u16string& path, const OpenerSettings& settings) {
  try {
    openImageFile(path.c_str(), nullptr, settings);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "opened";
}

// A job of one page with a separation of colorant `number` (1-based) of
// `colorants`, `pages` times.
std::string Job(int colorants, int number, int pages) {
  vorkviewtest::JobFile job;
  for (int c = 0; c < colorants; ++c)
    job.spec.colorants.push_back({std::string(1, char('A' + c)), std::string(1, char('A' + c))});
  job.pages.resize(1);
  vorkviewtest::SepImage sep;
  sep.number = number;
  sep.image = qzftest::makeEncodableImage(vorkviewtest::Format800(), 10, 6, 3);
  job.pages[0].push_back(sep);
  for (int p = 1; p < pages; ++p) job.pages.push_back(job.pages[0]);
  vorkviewtest::Compose(job, 800, 800);
  return vorkviewtest::Build(job);
}

// A file that a format recognises (its signature matches) and then refuses
// answers that format's refusal, naming the plate, under its own name,
// another format's and none; a damaged job file also in press mode. Files
// no format recognises still answer "Unknown file format".
TEST_F(OpenerTest, ARecognisedFileAnswersItsFormatsRefusal) {
  const std::string& d = dir->Path();
  const bool deepEps = Shell(
                           "convert -size 40x24 gradient: -colorspace Gray -depth 16 "
                           "-compress none " +
                           d + "deep.tif") &&
                       Shell("tiff2ps -e " + d + "deep.tif > " + d + "deep.eps");
  auto writeZrl = [&](const std::string& name, int bits, int samples) {
    ZvHeader header{40, 24, 10.0, 10.0, bits * samples, samples};
    ZwWriter* zrl = zwcreate((d + name).c_str(), &header);
    ZvRun run{40, 1};
    for (int y = 0; y < 24; ++y) zwrow(zrl, &run, 1);
    zwclose(zrl);
  };
  writeZrl("deep.zrl", 16, 1);
  writeZrl("rgb.zrl", 8, 3);
  WriteWhole(d + "pages.vrk", Job(1, 1, 2));
  WriteWhole(d + "colorant.vrk", Job(3, 5, 1));
  // Every object header of a job broken: the job reader finds the trailer
  // and the table, and then cannot load the job's first object.
  std::string damaged = Job(1, 1, 1);
  for (size_t at; (at = damaged.find(" 0 obj")) != std::string::npos;) damaged[at + 3] = 'x';
  WriteWhole(d + "damaged.vrk", damaged);
  struct Case {
    const char* file;
    const char* other;  // the same file under another format's name
    const char* text;   // the refusal, before " in <path>"
    bool press;         // also in press mode
  } cases[] = {
      {"deep.eps", "deep_eps.tif", "No support for EPS files with more than 8 bits per sample",
       false},
      {"deep.zrl", "deep_zrl.qv", "No support for ZRL files with more than 8 bits per pixel",
       false},
      {"rgb.zrl", "rgb_zrl", "No support for ZRL files with more than one sample per pixel", false},
      {"pages.vrk", "pages_vrk.eps", "No support for files with 2 pages", true},
      {"colorant.vrk", "colorant_vrk.tif",
       "Illegal colorant number 4 for separation 0 (only 3 defined)", true},
      {"damaged.vrk", "damaged_vrk",
       "Job file cannot be read: System error (module Vork_rin at line ", true},
  };
  for (const Case& c : cases) {
    if (std::string(c.file) == "deep.eps" && !deepEps) continue;
    for (const std::u16string& path : {Path(c.file), Copy(c.file, c.other)}) {
      SCOPED_TRACE(WideToAnsi(path));
      for (const OpenerSettings* settings : {&withVork, c.press ? &press : nullptr}) {
        if (settings == nullptr) continue;
        const std::string answer = Answer(path, *settings);
        EXPECT_EQ(answer.rfind(c.text, 0), 0u) << answer;
        const std::string end = " in " + WideToAnsi(path);
        EXPECT_TRUE(answer.size() > end.size() &&
                    answer.compare(answer.size() - end.size(), end.size(), end) == 0)
            << answer;
      }
    }
  }
  // Random bytes under every format's name, with and without a trailer.
  std::string bytes(4096, '\0');
  uint32_t state = 12345;
  for (char& b : bytes) b = char((state = state * 1103515245u + 12345u) >> 24);
  for (const char* name :
       {"noise.tif", "noise.eps", "noise.zrl", "noise.qv", "noise.vrk", "noise"}) {
    WriteWhole(d + name, bytes);
    for (const OpenerSettings& settings : {plain, withVork, press})
      EXPECT_EQ(Answer(Path(name), settings), "Unknown file format") << name;
  }
  WriteWhole(d + "noise_trailer.vrk", bytes + "\ntrailer\n%%EOF\n");
  for (const OpenerSettings& settings : {withVork, press})
    EXPECT_EQ(Answer(Path("noise_trailer.vrk"), settings), "Unknown file format");
}

TEST_F(OpenerTest, ProbesNeverContradictTheReaders) {
  // For every file and format: a probe that rules the file out means the
  // reader refuses it too.
  std::vector<std::string> files = {"notes.txt", "job.vrk", "plate.zrl", "plate.qv"};
  if (haveTools) files.insert(files.end(), {"g4.tif", "none.tif", "plate.eps"});
  for (const std::string& name : files) {
    std::u16string path = Path(name);
    FileProbe probe = probeFile(path.c_str());
    ASSERT_TRUE(probe.readable) << name;
    for (int format = 0; format < kImageFormats; ++format) {
      if (formatMayAccept(format, probe)) continue;
      bool opened = false;
      try {
        if (format == kFormatVork) {
          VORKIMAGEFILE file(path.c_str(), nullptr);
          opened = true;
        } else if (format == kFormatTiff) {
          TIFFIMAGEFILE file(path.c_str(), nullptr);
          opened = true;
        } else if (format == kFormatZrl) {
          ZRLIMAGEFILE file(path.c_str(), nullptr);
          opened = true;
        } else if (format == kFormatQv) {
          QVIMAGEFILE file(path.c_str(), nullptr);
          opened = true;
        } else {
          EPSIMAGEFILE file(path.c_str(), nullptr);
          opened = true;
        }
      } catch (...) {
      }
      EXPECT_FALSE(opened) << name << " ruled out for format " << format << " but opens";
    }
  }
}

}  // namespace
