// Composite images: the channels and geometry of image sets, with files of a
// small fake format behind the pool's opener (so every rule can be shown:
// multi-plane files, sibling sets, plate files, widest and tallest files),
// and one real TIFF made by libtiff's tools.
#include "imagecache/composite/composite_image.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/request_versions.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "imagefiles/palette/colour_palette.h"
#include "imagefiles/sepsets/separation_set.h"
#include "imagefiles/tiff/tiff_image_file.h"
#include "platform/name_looks.h"

namespace {

// What a fake file reports.
struct FakeSpec {
  int width = 100, height = 50;
  double resolution = 10;  // dots per mm
  int samples = 1;
  int depth = kDepthOneBit;
  std::vector<std::u16string> sepFiles;  // separation file names (GetSepInfo)
  std::vector<std::u16string> plates;    // plate file names (GetPlateFileName)
  int* destroyed = nullptr;              // counts the files destroyed
};

class FakeFile : public IMAGEFILE {
 public:
  FakeFile(const char16_t* path, const double distortion[2], const FakeSpec& spec)
      : IMAGEFILE(path, distortion), m_Spec(spec) {
    m_Layout.depth = spec.depth;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.width = spec.width;
    m_Layout.height = spec.height;
    m_Layout.linesPerBlock = 10;
    m_Layout.samples = spec.samples;
    m_Layout.AlignLineBytes(8);
    m_Layout.samples = spec.samples;
    m_Resolution[0] = m_Resolution[1] = spec.resolution;
    m_Separations = int(spec.sepFiles.empty() ? 1 : spec.sepFiles.size());
  }
  ~FakeFile() override {
    if (m_Spec.destroyed != nullptr) ++*m_Spec.destroyed;
  }
  int ReadBlock(int, BYTE_BUFFER&) override { return 0; }
  void UnpackBlock(const ImageBlockView&, const LineTable&, int, bool) override {}
  void GetSepInfo(int n, SeparationRecord& out, bool) override {
    out = SeparationRecord();
    char16_t name[8] = u"Sep ";
    name[4] = char16_t(u'0' + n);
    out.SetName(name);
    if (size_t(n) < m_Spec.sepFiles.size()) out.SetFileName(m_Spec.sepFiles[size_t(n)].c_str());
  }
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override {
    formatName.SetName("FAKE");
    return nullptr;
  }
  bool GetPlateFileName(int n, std::u16string& name) override {
    if (size_t(n) >= m_Spec.plates.size()) return false;
    name = m_Spec.plates[size_t(n)];
    return true;
  }
  void Close() override {}

 private:
  FakeSpec m_Spec;
};

class CompositeTest : public ::testing::Test {
 protected:
  CompositeTest()
      : pool(
            [this](const char16_t* name, const double distortion[2]) -> std::unique_ptr<IMAGEFILE> {
              std::string path = WideToAnsi(name);
              if (access(path.c_str(), F_OK) != 0)
                throw ERROR_STRING("Can not find file: %s", path.c_str());
              opened[path]++;
              auto it = specs.find(path.substr(path.rfind('/') + 1));
              if (it == specs.end()) {
                if (path.size() > 4 && path.substr(path.size() - 4) == ".tif")
                  return std::make_unique<TIFFIMAGEFILE>(name, distortion);
                throw UNKNOWNFORMAT();
              }
              return std::make_unique<FakeFile>(name, distortion, it->second);
            }) {
    pool.SetThreadsEnabled(false);
  }
  // Creates the file (its content is not read by the fake format).
  std::u16string File(const std::string& name, FakeSpec spec) {
    WriteWhole(folder / name, "x");
    specs[name] = std::move(spec);
    return AnsiToWide(folder / name);
  }
  std::u16string Path(const std::string& name) { return AnsiToWide(folder / name); }

  TEST_FOLDER folder;
  std::map<std::string, FakeSpec> specs;
  std::map<std::string, int> opened;
  ImageFilePool pool;
};

TEST_F(CompositeTest, SplittingTheList) {
  EXPECT_TRUE(splitFileList(u"").empty());
  EXPECT_TRUE(splitFileList(nullptr).empty());
  auto names = splitFileList(u"a|b||c|");
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[2], u"");
  EXPECT_EQ(names[3], u"c");
}

TEST_F(CompositeTest, SameFileTwiceGivesItsChannelsOnce) {
  std::u16string a = File("a.fake", {});
  std::u16string upper = Path("A.FAKE");
  CompositeImage image(pool, (a + u"|" + a).c_str(), nullptr, 0);
  EXPECT_EQ(image.ChannelCount(), 1);
  EXPECT_TRUE(image.HasChannelFile(upper.c_str()));
  EXPECT_EQ(opened[WideToAnsi(a)], 1);
}

TEST_F(CompositeTest, FourSampleFileGivesFourPlanes) {
  FakeSpec spec;
  spec.samples = 4;
  spec.depth = kDepthGrey;
  std::u16string cmyk = File("cmyk.fake", spec);
  CompositeImage image(pool, cmyk.c_str(), nullptr, 0);
  ASSERT_EQ(image.ChannelCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(image.Channel(i)->PlaneIndex(), i);
    EXPECT_TRUE(image.Channel(i)->IsMultichannel());
    EXPECT_EQ(std::u16string(image.Channel(i)->FileName()), cmyk);
  }
  EXPECT_EQ(image.Layout().samples, 4);
}

TEST_F(CompositeTest, SiblingSetKeepsTheFilesThatExist) {
  FakeSpec spec;
  spec.sepFiles = {u"job_C.fake", u"job_M.fake", u"job_Y.fake", u"job_K.fake"};
  std::u16string c = File("job_C.fake", spec);
  File("job_M.fake", spec);
  File("job_K.fake", spec);  // no yellow
  // flags bit 0: the file's channels are its set's separations.
  CompositeImage image(pool, c.c_str(), nullptr, 1);
  ASSERT_EQ(image.ChannelCount(), 3);
  EXPECT_EQ(std::u16string(image.Channel(0)->FileName()), c);
  EXPECT_EQ(std::u16string(image.Channel(1)->FileName()), Path("job_M.fake"));
  EXPECT_EQ(std::u16string(image.Channel(2)->FileName()), Path("job_K.fake"));
  EXPECT_EQ(std::u16string(image.Channel(2)->Separation().name), u"Sep 3");

  // Without the flag only the file's own plane.
  CompositeImage plain(pool, c.c_str(), nullptr, 0);
  EXPECT_EQ(plain.ChannelCount(), 1);
}

TEST_F(CompositeTest, PlateFilesOfAMainFile) {
  FakeSpec master;
  master.samples = 0;
  master.sepFiles = {u"", u"", u"", u""};
  master.plates = {u"job.C", u"job.M", u"job.Y", u"job.K"};
  std::u16string main = File("job.dcs", master);
  FakeSpec plate;
  plate.depth = kDepthGrey;
  plate.width = 300;
  for (const char* name : {"job.C", "job.M", "job.Y"}) File(name, plate);  // black missing
  g_Log.SetFileName((folder / "Velqor.log").c_str());
  g_Log.Start();
  CompositeImage image(pool, main.c_str(), nullptr, 0);
  g_Log.Close();
  g_Log.SetFileName("");
  // The missing plate is named once, with its master.
  const std::string log = ReadWhole(folder / "Velqor.log");
  const std::string missing = "Plate file " + (folder / "job.K") + " of " + WideToAnsi(main) +
                              " not found: its separation is left out";
  EXPECT_NE(log.find(missing), std::string::npos) << log;
  EXPECT_EQ(log.find("Plate file", log.find(missing) + 1), std::string::npos) << log;
  ASSERT_EQ(image.ChannelCount(), 3);
  EXPECT_EQ(std::u16string(image.Channel(1)->FileName()), Path("job.M"));
  ASSERT_EQ(image.ExtraFiles().size(), 1u);
  EXPECT_EQ(image.ExtraFiles()[0], main);
  EXPECT_EQ(image.Layout().width, 300);         // the plates' size counts
  EXPECT_EQ(image.Layout().depth, kDepthGrey);  // and their depth
}

// Within one request (two passes over the set, as a native measures and
// then reads it), each plate file that does not stand is logged once, saying
// what it is; a master none of whose plates stands is no picture.
TEST_F(CompositeTest, PlateFilesThatDoNotStandAreLoggedOncePerRequest) {
  FakeSpec master;
  master.samples = 0;
  master.sepFiles = {u"", u"", u"", u""};
  master.plates = {u"job.C", u"job.M", u"job.Y", u"job.K"};
  const std::u16string main = File("job.dcs", master);
  FakeSpec plate;
  File("job.C", plate);
  File("job.K", plate);
  ASSERT_EQ(mkdir((folder / "job.M").c_str(), 0755), 0);  // a folder; job.Y is missing
  g_Log.SetFileName((folder / "Velqor.log").c_str());
  g_Log.Start();
  const int channels = RequestVersions::Run([&] {
    CompositeImage measured(pool, main.c_str(), nullptr, 0);
    CompositeImage read(pool, main.c_str(), nullptr, 0);
    EXPECT_EQ(read.ChannelCount(), measured.ChannelCount());
    return read.ChannelCount();
  });
  EXPECT_EQ(channels, 2);
  // Every plate gone: the master answers so, and names itself.
  for (const char* name : {"job.C", "job.K"}) ASSERT_EQ(unlink((folder / name).c_str()), 0);
  try {
    RequestVersions::Run([&] { CompositeImage none(pool, main.c_str(), nullptr, 0); });
    ADD_FAILURE() << "a master without plates answered";
  } catch (const ERROR_STRING& e) {
    EXPECT_EQ(std::string(e.what()), "No plate file of " + WideToAnsi(main) + " was found");
  }
  g_Log.Close();
  g_Log.SetFileName("");
  const std::string log = ReadWhole(folder / "Velqor.log");
  auto count = [&](const std::string& line) {
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  const std::string of = " of " + WideToAnsi(main) + " ";
  EXPECT_EQ(
      count("Plate file " + (folder / "job.Y") + of + "not found: its separation is left out"),
      2)
      << log;  // once in each request
  EXPECT_EQ(count("Plate file " + (folder / "job.M") + of +
                  "is a folder, not a regular file: its separation is left out"),
            2)
      << log;
  EXPECT_EQ(count("Plate file " + (folder / "job.M") + of + "not found"), 0) << log;
  EXPECT_EQ(count("Plate file " + (folder / "job.C") + of + "not found"), 1) << log;
}

TEST_F(CompositeTest, GeometryFromTheWidestAndTallestFiles) {
  FakeSpec wide;
  wide.width = 2000;
  wide.height = 100;
  wide.resolution = 100;  // 20 mm wide, 1 mm tall
  FakeSpec other;
  other.width = 1500;
  other.height = 40;
  other.resolution = 50;  // 30 mm wide, 0.8 mm tall
  std::u16string a = File("wide.fake", wide), b = File("other.fake", other);
  CompositeImage image(pool, (a + u"|" + b).c_str(), nullptr, 0);
  EXPECT_EQ(image.Layout().width, 1500);
  EXPECT_EQ(image.Layout().bytesPerLine, (1500 + 7) / 8);
  EXPECT_EQ(image.Layout().height, 100);
  EXPECT_DOUBLE_EQ(image.Resolution().first, 50);
  EXPECT_DOUBLE_EQ(image.Resolution().second, 100);
  EXPECT_DOUBLE_EQ(image.SizeMm().first, 30);
  EXPECT_DOUBLE_EQ(image.SizeMm().second, 1);
}

TEST_F(CompositeTest, FirstFileThatCannotBeOpenedFails) {
  std::u16string a = File("a.fake", {});
  EXPECT_THROW(CompositeImage(pool, (a + u"|" + Path("missing.fake")).c_str(), nullptr, 0),
               ERROR_STRING);
  WriteWhole(folder / "text.txt", "hello");
  EXPECT_THROW(GetFileFormat(pool, Path("text.txt").c_str(), nullptr, 0), UNKNOWNFORMAT);
}

// An XMP handle belongs to its file: the file stays open while the set that
// handed the handle out lives, whatever other requests close meanwhile. A
// sibling file of a set is otherwise opened only while it is read.
TEST_F(CompositeTest, FileOfAnXmpHandleStaysOpenWhileTheSetLives) {
  int destroyed = 0;
  FakeSpec spec;
  spec.sepFiles = {u"job_C.fake", u"job_M.fake"};
  spec.destroyed = &destroyed;
  std::u16string c = File("job_C.fake", spec);
  File("job_M.fake", spec);
  {
    CompositeImage image(pool, c.c_str(), nullptr, 1);  // the file's set's separations
    ASSERT_EQ(image.ChannelCount(), 2);
    NAMED_OBJECT format(64);
    for (int channel : {1, 1, 0}) image.Xmp(channel, format);
    pool.CloseFilesNotIn({});  // another request closes every file
    EXPECT_EQ(destroyed, 0);
  }
  pool.CloseFilesNotIn({});
  EXPECT_EQ(destroyed, 2);
}

// A plate replaced under its name while a request runs: the request keeps
// to the plate it measured (its placements select that file), and the next
// request measures and places the new one.
TEST_F(CompositeTest, ARequestKeepsToThePlateItMeasuredWhenItIsReplaced) {
  FakeSpec square;
  square.width = square.height = 508;
  const std::u16string plate = File("plate.fake", square);
  CompositeImage running(pool, plate.c_str(), nullptr, 0);
  FakeSpec smaller;
  smaller.width = 400;
  smaller.height = 200;
  WriteWhole(folder / "plate.new", "a new plate");
  ASSERT_EQ(std::rename((folder / "plate.new").c_str(), (folder / "plate.fake").c_str()), 0);
  specs["plate.fake"] = smaller;
  {
    EntryRef placed(pool, selectChannelFile(pool, *running.Channel(0), nullptr, nullptr));
    EXPECT_EQ(placed->Reader()->Layout().width, 508);
  }
  CompositeImage next(pool, plate.c_str(), nullptr, 0);
  EXPECT_EQ(next.Layout().width, 400);
  EXPECT_EQ(next.Layout().height, 200);
  EntryRef placed(pool, selectChannelFile(pool, *next.Channel(0), nullptr, nullptr));
  EXPECT_EQ(placed->Reader()->Layout().width, 400);
  EXPECT_EQ(opened[folder / "plate.fake"], 2);
}

TEST_F(CompositeTest, RealTiffThroughThePool) {
  // A 1-bit G4 TIFF made by ImageMagick and libtiff's tiffcp.
  std::string pbm = folder / "in.pbm", tif = folder / "plate.tif";
  WriteWhole(pbm, "P1\n16 4\n" + std::string(64, '1'));
  if (std::system(("convert " + pbm + " -compress Group4 " + tif + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  CompositeImage image(pool, AnsiToWide(tif).c_str(), nullptr, 0);
  ASSERT_EQ(image.ChannelCount(), 1);
  EXPECT_EQ(image.Layout().width, 16);
  EXPECT_EQ(image.Layout().height, 4);
  NAMED_OBJECT format("Unknown");
  EXPECT_NE(image.Xmp(0, format), nullptr);
  EXPECT_STREQ(format.Name(), "TIFF");
}

// Families of real TIFF plates (written with libtiff), one request after
// the other in a quiet folder: each request answers the family standing in
// the folder then, whatever an entry of the named plate listed before.
TEST_F(CompositeTest, ANamedColourFamilyIsTheFolderStandingAtEachRequest) {
  namespace fs = std::filesystem;
  SetSeparationPaletteSource([] {
    SetPaletteColour gold;
    gold.name = "Gold";
    return std::vector<SetPaletteColour>{gold};
  });
  const codectest::Image picture = codectest::MakeBilevel(16, 4);
  auto plate = [&](const std::string& path) {
    codectest::WriteTiff(path + ".new", picture, 4);
    fs::rename(path + ".new", path);
  };
  auto relink = [](const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), (link + ".new").c_str()), 0);
    fs::rename(link + ".new", link);
  };
  const std::string art = folder / "art", v0 = folder / "v0", v1 = folder / "v1";
  fs::create_directories(art), fs::create_directories(v0), fs::create_directories(v1);
  plate(art + "/art_Gold.tif"), plate(art + "/art_1205.tif");
  plate(v0 + "/job_100.tif"), plate(v0 + "/job_116.tif");
  // The other version shares the named plate as one hard-linked file.
  fs::create_hard_link(v0 + "/job_100.tif", v1 + "/job_100.tif");
  plate(v1 + "/job_123.tif");
  relink("v0", folder / "job");
  // The family's files, by their names, in the set's order.
  auto family = [&](const std::string& named) {
    return RequestVersions::Run([&] {
      CompositeImage set(pool, AnsiToWide(named).c_str(), nullptr, 1);
      std::string names;
      for (int i = 0; i < set.ChannelCount(); ++i) {
        const std::string file = WideToAnsi(set.Channel(i)->FileName());
        names += (names.empty() ? "" : " ") + file.substr(file.rfind('/') + 1);
      }
      return names;
    });
  };
  const std::string gold = art + "/art_Gold.tif", job = folder / "job/job_100.tif";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string named, family;
  };
  const Step steps[] = {
      {"a palette plate and a colour-book number", [] {}, gold, "art_1205.tif art_Gold.tif"},
      {"a member renamed in", [&] { plate(art + "/art_130.tif"); }, gold,
       "art_1205.tif art_130.tif art_Gold.tif"},
      {"a member removed", [&] { fs::remove(art + "/art_1205.tif"); }, gold,
       "art_130.tif art_Gold.tif"},
      {"a member renamed over another",
       [&] { fs::rename(art + "/art_130.tif", art + "/art_1205.tif"); }, gold,
       "art_1205.tif art_Gold.tif"},
      {"a colour-book family", [] {}, job, "job_100.tif job_116.tif"},
      {"its folder switched by a link (the named plate hard-linked)",
       [&] { relink("v1", folder / "job"); }, job, "job_100.tif job_123.tif"},
      {"and back", [&] { relink("v0", folder / "job"); }, job, "job_100.tif job_116.tif"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(family(step.named), step.family);
  }
  SetSeparationPaletteSource(nullptr);
}

// A member of a process-colour family that is a folder, a FIFO or a socket
// is left out with a word once per request that says what it is (the words
// a request naming it gets), as a DCS plate file of that kind: the family
// opens with its other members.
TEST_F(CompositeTest, AFamilyMemberThatIsNoRegularFileIsLeftOutWithAWord) {
  const codectest::Image picture = codectest::MakeBilevel(16, 4);
  for (const char* name : {"sep_C.tif", "sep_Y.tif", "sep_K.tif"})
    codectest::WriteTiff(folder / name, picture, 4);
  const std::string member = folder / "sep_M.tif";
  struct Kind {
    const char* words;
    std::function<bool()> make;
  } kinds[] = {
      {"a folder", [&] { return mkdir(member.c_str(), 0755) == 0; }},
      {"a FIFO (named pipe)", [&] { return mkfifo(member.c_str(), 0644) == 0; }},
      {"a socket",
       [&] {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Bound through a short relative name: the folder's path may pass
         // the address's room.
         const std::string here = std::filesystem::current_path();
         std::filesystem::current_path(folder.Path());
         std::strcpy(address.sun_path, "sep_M.tif");
         const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         std::filesystem::current_path(here);
         close(s);
         return bound;
       }},
  };
  const std::u16string named = Path("sep_C.tif");
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.words);
    std::filesystem::remove(member);
    ASSERT_TRUE(kind.make());
    g_Log.SetFileName((folder / "Velqor.log").c_str());
    g_Log.Start();
    const int channels = RequestVersions::Run([&] {
      CompositeImage measured(pool, named.c_str(), nullptr, 1);
      CompositeImage read(pool, named.c_str(), nullptr, 1);
      EXPECT_EQ(read.ChannelCount(), measured.ChannelCount());
      return read.ChannelCount();
    });
    g_Log.Close();
    g_Log.SetFileName("");
    EXPECT_EQ(channels, 3);
    const std::string log = ReadWhole(folder / "Velqor.log");
    const std::string line = "Plate file " + member + " of " + WideToAnsi(named) + " is " +
                             kind.words + ", not a regular file: its separation is left out";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
  }
  std::filesystem::remove(member);
}

// In a "|" set only the first name opens its family; later names open
// alone, of either kind of family.
TEST_F(CompositeTest, OnlyTheFirstNameOfASetOpensItsFamily) {
  const codectest::Image picture = codectest::MakeBilevel(16, 4);
  for (const char* name :
       {"sep_C.tif", "sep_M.tif", "sep_Y.tif", "sep_K.tif", "x.tif", "job_100.tif", "job_116.tif"})
    codectest::WriteTiff(folder / name, picture, 4);
  auto channels = [&](const std::string& list) {
    return RequestVersions::Run(
        [&] { return CompositeImage(pool, AnsiToWide(list).c_str(), nullptr, 1).ChannelCount(); });
  };
  const std::string k = folder / "sep_K.tif", x = folder / "x.tif", job = folder / "job_100.tif";
  EXPECT_EQ(channels(k + "|" + x), 5);
  EXPECT_EQ(channels(x + "|" + k), 2);
  EXPECT_EQ(channels(job + "|" + x), 3);
  EXPECT_EQ(channels(x + "|" + job), 2);
}

// Each channel of a set as "<colour>=<file name>", in the set's order.
std::string ColoursAndFiles(CompositeImage& set) {
  std::string out;
  for (int i = 0; i < set.ChannelCount(); ++i) {
    const std::string file = WideToAnsi(set.Channel(i)->FileName());
    out += (out.empty() ? "" : " ") + WideToAnsi(set.Channel(i)->Separation().name) + "=" +
           file.substr(file.rfind('/') + 1);
  }
  return out;
}

// A plate's family is decided by the folder it is named in, whatever
// spelling or hard link names it, and whatever entry of the same file an
// earlier request (or an earlier name of this one) opened: every row asks
// after the families before it, in one pool, looking at each name first as
// the service does.
TEST_F(CompositeTest, AnyNameOfAPlateAnswersTheFamilyOfTheFolderItIsNamedIn) {
  namespace fs = std::filesystem;
  const codectest::Image picture = codectest::MakeBilevel(16, 4);
  const std::string rs = folder / "rs", v0 = folder / "v0", v1 = folder / "v1",
                    other = folder / "other";
  for (const std::string& dir : {rs, rs + "/sub", v0, v1, other}) fs::create_directories(dir);
  for (const char* name : {"sep_C.tif", "sep_M.tif", "sep_Y.tif", "sep_K.tif", "job_100.tif",
                           "job_116.tif", "job_123.tif"})
    codectest::WriteTiff(rs + "/" + name, picture, 4);
  codectest::WriteTiff(v0 + "/job_100.tif", picture, 4);
  codectest::WriteTiff(v0 + "/job_116.tif", picture, 4);
  codectest::WriteTiff(v1 + "/job_100.tif", picture, 4);
  fs::create_hard_link(v0 + "/job_116.tif", v1 + "/job_130.tif");
  fs::create_hard_link(rs + "/sep_C.tif", other + "/plate.tif");
  // One request: each name looked at, then its set.
  auto request = [&](std::vector<std::string> names) {
    return RequestVersions::Run([&] {
      std::string out;
      for (const std::string& name : names) {
        (void)platform::LookAtName(name.c_str());
        CompositeImage set(pool, AnsiToWide(name).c_str(), nullptr, 1);
        out += (out.empty() ? "" : " | ") + ColoursAndFiles(set);
      }
      return out;
    });
  };
  const std::string cmyk = "Cyan=sep_C.tif Magenta=sep_M.tif Yellow=sep_Y.tif Black=sep_K.tif";
  const std::string jobs = "100=job_100.tif 116=job_116.tif 123=job_123.tif";
  struct Row {
    const char* what;
    std::vector<std::string> names;
    std::string answer;
  };
  const Row rows[] = {
      {"a process plate", {rs + "/sep_K.tif"}, cmyk},
      {"then another spelling of it", {rs + "/./sep_K.tif"}, cmyk},
      {"a colour-book plate", {rs + "/job_100.tif"}, jobs},
      {"then another member by another spelling", {rs + "/sub/../job_123.tif"}, jobs},
      {"two spellings in one request",
       {rs + "/sep_K.tif", folder / "rs/sub/../sep_K.tif"},
       cmyk + " | " + cmyk},
      {"a member hard-linked into another folder",
       {v0 + "/job_100.tif", v1 + "/job_130.tif"},
       "100=job_100.tif 116=job_116.tif | 100=job_100.tif 130=job_130.tif"},
      {"a plate hard-linked under a name of no family",
       {rs + "/sep_C.tif", other + "/plate.tif"},
       cmyk + " | Mono=plate.tif"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(request(row.names), row.answer);
  }
}

// The family and its inks follow the colour palette as it stands at each
// request; a palette name of any length it takes (up to 127 bytes) makes a
// member, also as the name of the plate's XMP ink.
TEST_F(CompositeTest, AFamilyFollowsThePaletteAtEachRequest) {
  resetColorPalette();
  const codectest::Image picture = codectest::MakeBilevel(16, 4);
  const std::string longName = std::string(127, 'L');
  for (const std::string& name :
       std::vector<std::string>{"art_1205.tif", "art_Gold.tif", "art_" + longName + ".tif"})
    codectest::WriteTiff(folder / name, picture, 4);
  const std::string named = folder / "art_1205.tif";
  auto request = [&](const std::string& plate) {
    return RequestVersions::Run([&] {
      CompositeImage set(pool, AnsiToWide(plate).c_str(), nullptr, 1);
      std::string out = ColoursAndFiles(set);
      for (int i = 0; i < set.ChannelCount(); ++i) {
        out += " " + std::to_string(set.Channel(i)->Separation().mixMode);
        NAMED_OBJECT format("Unknown");
        EXPECT_NE(set.Xmp(i, format), nullptr);
      }
      return out;
    });
  };
  EXPECT_EQ(request(named), "1205=art_1205.tif 0");
  ASSERT_EQ(storeColorPaletteEntry("Gold", 0, 20, 80, 0, 0, 0), 1);
  EXPECT_EQ(request(named), "1205=art_1205.tif Gold=art_Gold.tif 0 0");
  ASSERT_EQ(storeColorPaletteEntry("Gold", 0, 20, 80, 0, 1, 0), 1);
  EXPECT_EQ(request(named), "1205=art_1205.tif Gold=art_Gold.tif 0 1");
  ASSERT_EQ(storeColorPaletteEntry(longName.c_str(), 0, 0, 0, 9, 0, 0), 1);
  const std::string whole =
      "1205=art_1205.tif Gold=art_Gold.tif " + longName + "=art_" + longName + ".tif 0 1 0";
  EXPECT_EQ(request(named), whole);
  // Named first in the set's order and its XMP ink named whole.
  EXPECT_EQ(request(folder / ("art_" + longName + ".tif")), whole);
  resetColorPalette();
  EXPECT_EQ(request(named), "1205=art_1205.tif 0");
}

// Names that match a family's pattern but name no member (a file being
// copied in, a colour nobody knows) come and go while a request reads the
// family without moving the request's moment on.
TEST_F(CompositeTest, NamesThatAreNoMembersDoNotMoveTheFamilyOn) {
  const codectest::Image picture = codectest::MakeBilevel(16, 4);
  codectest::WriteTiff(folder / "job_100.tif", picture, 4);
  codectest::WriteTiff(folder / "job_116.tif", picture, 4);
  int readings = 0;
  const std::string answer = RequestVersions::Run([&] {
    ++readings;
    CompositeImage measured(pool, Path("job_100.tif").c_str(), nullptr, 1);
    WriteWhole(folder / ("job_tmp" + std::to_string(readings) + ".tif"), "x");
    // A name not selected before looks back at the family's listing.
    (void)platform::LookAtName((folder / "x.tif").c_str());
    CompositeImage read(pool, Path("job_100.tif").c_str(), nullptr, 1);
    return ColoursAndFiles(read);
  });
  EXPECT_EQ(answer, "100=job_100.tif 116=job_116.tif");
  EXPECT_EQ(readings, 1);
}

}  // namespace
