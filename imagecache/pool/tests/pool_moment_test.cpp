// What a request decides by beside its files (names looked at, folder
// listings) belongs to its one moment also when another thread opened the
// entry it takes: a selection held between its open and its look for an
// entry another thread listed meanwhile (SetOpenedHook), and families
// whose members change between the requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "foundation/errors.h"
#include "foundation/tests/bounded_waits.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/request_versions.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/name_looks.h"

namespace {

namespace fs = std::filesystem;

// A gate one thread waits at (at most 20 s) until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Open = true;
    m_Changed.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_Open; });
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_Open = false;
};

// A fake plate whose reader looks at one name beside it when it opens
// ("<plate>.sib", as a family's member is looked at): the entry keeps
// what the look found.
std::unique_ptr<IMAGEFILE> OpenWithSibling(const char16_t* name, const double distortion[2]) {
  std::unique_ptr<IMAGEFILE> reader = OpenFakePlate(name, distortion, nullptr);
  (void)platform::LookAtName((WideToAnsi(std::u16string_view(name)) + ".sib").c_str());
  return reader;
}

// Whether the sibling stood when the entry's reader opened.
bool SiblingStood(const ImageFileEntry& entry) {
  for (const ImageFileEntry::Look& look : entry.Looks())
    if (look.name.ends_with(".sib")) return look.identity.known;
  ADD_FAILURE() << "the reader looked at no sibling";
  return false;
}

TEST(PoolMoment, AnEntryListedByAnotherThreadMeanwhileIsTakenOnlyWhenItsLooksHold) {
  TEST_FOLDER folder;
  const std::string plate = folder / "sep_C";
  const std::string sibling = plate + ".sib";
  WriteFakePlate(plate, "100x20:100x10:1:1", false);
  ImageFilePool pool(OpenWithSibling);
  pool.SetThreadsEnabled(false);

  // The first request's selection is held after its open (the sibling
  // missing then); meanwhile another request opens and lists the plate with
  // the sibling present, and the sibling is removed again before the first
  // request goes on: its moment (sibling missing) stands again when it
  // looks back at its names, so only the entry's looks can tell.
  Gate opened, resume;
  std::atomic<std::thread::id> held{};
  pool.SetOpenedHook([&](const std::string&) {
    if (std::this_thread::get_id() != held.load()) return;
    opened.Open();
    EXPECT_TRUE(resume.Wait());
  });
  BoundedTask first([&] {
    held.store(std::this_thread::get_id());
    return RequestVersions::Run([&] {
      EntryRef entry(pool, pool.selectImageFile(AnsiToWide(plate).c_str(), nullptr, nullptr));
      held.store(std::thread::id());
      const bool stood = platform::LookAtName(sibling.c_str()).identity.known;
      return std::make_pair(SiblingStood(*entry.get()), stood);
    });
  });
  ASSERT_TRUE(opened.Wait());
  WriteFakePlate(sibling, "1x1:1x1:1:1", false);
  bool otherStood = RequestVersions::Run([&] {
    EntryRef entry(pool, pool.selectImageFile(AnsiToWide(plate).c_str(), nullptr, nullptr));
    return SiblingStood(*entry.get());
  });
  EXPECT_TRUE(otherStood);
  fs::remove(sibling);
  resume.Open();
  const auto [entrySaw, requestSaw] = first.get();
  pool.SetOpenedHook(nullptr);
  // The entry the first request reads was decided in its own moment.
  EXPECT_FALSE(requestSaw);
  EXPECT_EQ(entrySaw, requestSaw);
}

// A fake plate whose reader lists the plates beside it when it opens
// ("<folder>/job_*", as a named-colour family is found).
std::unique_ptr<IMAGEFILE> OpenWithListing(const char16_t* name, const double distortion[2]) {
  std::unique_ptr<IMAGEFILE> reader = OpenFakePlate(name, distortion, nullptr);
  const std::string path = WideToAnsi(std::u16string_view(name));
  (void)platform::ListNames((path.substr(0, path.rfind('/') + 1) + "job_*").c_str());
  return reader;
}

// The names the entry's reader listed when it opened, joined by blanks.
std::string Listed(const ImageFileEntry& entry) {
  for (const ImageFileEntry::Look& look : entry.Looks()) {
    if (!look.listing) continue;
    std::string names;
    for (const std::string& name : look.listed) names += (names.empty() ? "" : " ") + name;
    return names;
  }
  ADD_FAILURE() << "the reader listed no folder";
  return "";
}

void Relink(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
  fs::rename(fresh, link);
}

// Requests one after the other in a quiet folder: each one's family is the
// folder's members then, whatever an entry of the plate listed before.
TEST(PoolMoment, AListingIsOfEachRequestsMoment) {
  TEST_FOLDER folder;
  const std::string v0 = folder / "v0", v1 = folder / "v1", dir = folder / "job";
  fs::create_directories(v0), fs::create_directories(v1);
  auto plate = [](const std::string& path) { WriteFakePlate(path, "100x20:100x10:1:1", false); };
  plate(v0 + "/job_100"), plate(v0 + "/job_116");
  // The other version shares the named plate as one hard-linked file.
  fs::create_hard_link(v0 + "/job_100", v1 + "/job_100");
  plate(v1 + "/job_123");
  Relink("v0", dir);
  ImageFilePool pool(OpenWithListing);
  pool.SetThreadsEnabled(false);
  const std::u16string named = AnsiToWide(dir + "/job_100");
  auto request = [&] {
    return RequestVersions::Run([&] {
      EntryRef entry(pool, pool.selectImageFile(named.c_str(), nullptr, nullptr));
      return Listed(*entry.get());
    });
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* family;
  };
  const Step steps[] = {
      {"as laid", [] {}, "job_100 job_116"},
      {"a member renamed in", [&] { plate(v0 + "/job_123"); }, "job_100 job_116 job_123"},
      {"a member removed", [&] { fs::remove(v0 + "/job_116"); }, "job_100 job_123"},
      {"a member renamed over another", [&] { fs::rename(v0 + "/job_123", v0 + "/job_116"); },
       "job_100 job_116"},
      {"the folder switched (the named plate hard-linked)", [&] { Relink("v1", dir); },
       "job_100 job_123"},
      {"and back", [&] { Relink("v0", dir); }, "job_100 job_116"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(request(), step.family);
  }
}

// Within one request: a listing that finds other names by the time the
// request opens its next name has moved on, and the request reads again.
TEST(PoolMoment, AListingThatMovesOnWithinTheRequestReadsItAgain) {
  TEST_FOLDER folder;
  auto plate = [](const std::string& path) { WriteFakePlate(path, "100x20:100x10:1:1", false); };
  plate(folder / "job_100"), plate(folder / "job_116"), plate(folder / "other");
  ImageFilePool pool(OpenWithListing);
  pool.SetThreadsEnabled(false);
  bool changed = false;
  pool.SetSelectHook([&](const std::string& selected) {
    if (selected.ends_with("job_100") && !std::exchange(changed, true))
      fs::remove(folder / "job_116");
  });
  int readings = 0;
  const std::string family = RequestVersions::Run([&] {
    ++readings;
    EntryRef entry(pool,
                   pool.selectImageFile(AnsiToWide(folder / "job_100").c_str(), nullptr, nullptr));
    EntryRef other(pool,
                   pool.selectImageFile(AnsiToWide(folder / "other").c_str(), nullptr, nullptr));
    return Listed(*entry.get());
  });
  pool.SetSelectHook(nullptr);
  EXPECT_TRUE(changed);
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(family, "job_100");
}

// A plate file or family member the request found present and that is gone
// when the request opens it: the request's moment has moved on (it reads
// again and then leaves the plate out), never "Can not find file".
TEST(PoolMoment, AFileFoundPresentAndGoneAtItsOpenReadsTheRequestAgain) {
  TEST_FOLDER folder;
  auto plate = [](const std::string& path) { WriteFakePlate(path, "100x20:100x10:1:1", false); };
  plate(folder / "master"), plate(folder / "plate.M");
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    const std::string path = WideToAnsi(std::u16string_view(name));
    if (access(path.c_str(), F_OK) != 0) throw ERROR_STRING("Can not find file: %s", path.c_str());
    return OpenFakePlate(name, distortion, nullptr);
  });
  pool.SetThreadsEnabled(false);
  const std::string m = folder / "plate.M";
  int readings = 0;
  const bool read = RequestVersions::Run([&] {
    ++readings;
    const bool present = platform::LookAtName(m.c_str()).identity.known;
    EntryRef master(pool,
                    pool.selectImageFile(AnsiToWide(folder / "master").c_str(), nullptr, nullptr));
    if (readings == 1) fs::remove(m);  // after the look, before the open
    if (!present) return false;
    EntryRef entry(pool, pool.selectImageFile(AnsiToWide(m).c_str(), nullptr, nullptr));
    return true;
  });
  EXPECT_EQ(readings, 2);
  EXPECT_FALSE(read);
}

// The name named nothing at the open and names the file looked at again
// by the time the selection looks (a folder switched away and back): the
// moment moved on all the same.
TEST(PoolMoment, AFileFoundPresentThatNamedNothingAtItsOpenReadsTheRequestAgain) {
  TEST_FOLDER folder;
  const std::string m = folder / "plate.M";
  WriteFakePlate(m, "100x20:100x10:1:1", false);
  int opens = 0;
  ImageFilePool pool([&](const char16_t* name, const double distortion[2]) {
    if (++opens == 1) throw ERROR_OS(2, WideToAnsi(std::u16string_view(name)).c_str());
    return OpenFakePlate(name, distortion, nullptr);
  });
  pool.SetThreadsEnabled(false);
  int readings = 0;
  const int width = RequestVersions::Run([&] {
    ++readings;
    EXPECT_TRUE(platform::LookAtName(m.c_str()).identity.known);
    EntryRef entry(pool, pool.selectImageFile(AnsiToWide(m).c_str(), nullptr, nullptr));
    return entry->Reader()->Layout().width;
  });
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(width, 100);
}

// A plate the request looked at that is being written in place when it
// opens (no format knows its bytes yet): the moment moved on, and the
// request reads again and answers the finished plate, as it does for a
// damaged one.
TEST(PoolMoment, APlateWrittenInPlaceBeforeItsOpenReadsTheRequestAgain) {
  TEST_FOLDER folder;
  const std::string m = folder / "plate";
  WriteFakePlate(m, "100x20:100x10:1:1", false);
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return OpenFakePlate(name, distortion, nullptr);
  });
  pool.SetThreadsEnabled(false);
  int readings = 0;
  const int width = RequestVersions::Run([&] {
    ++readings;
    if (readings == 2) WriteFakePlate(m, "200x20:100x10:1:1", true);  // the copy finished
    EXPECT_TRUE(platform::LookAtName(m.c_str()).identity.known);
    if (readings == 1) WriteFakePlate(m, "#!", true);  // after the look, before the open
    EntryRef entry(pool, pool.selectImageFile(AnsiToWide(m).c_str(), nullptr, nullptr));
    return entry->Reader()->Layout().width;
  });
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(width, 200);
}

// A listing is looked at again right after it was read, as a first look
// is: a member that came while the folder was read moves the request on,
// also when the listing is the request's last step.
TEST(PoolMoment, AListingThatChangesWhileItIsReadReadsTheRequestAgain) {
  TEST_FOLDER folder;
  auto plate = [](const std::string& path) { WriteFakePlate(path, "100x20:100x10:1:1", false); };
  plate(folder / "job_100"), plate(folder / "job_116");
  bool added = false;
  platform::SetFolderReadHook([&](const std::string&) {
    if (!std::exchange(added, true)) plate(folder / "job_123");
  });
  int readings = 0;
  const std::vector<std::string> names = RequestVersions::Run([&] {
    ++readings;
    return platform::ListNames((folder / "job_*").c_str()).names;
  });
  platform::SetFolderReadHook(nullptr);
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"job_100", "job_116", "job_123"}));
}

// A family's folder that did not change since a trusted listing is not
// read again, by later requests nor by the looks back within one: a quiet
// folder of any size costs a request the folder's status.
TEST(PoolMoment, AQuietFamilyFolderIsReadOnceForAllRequests) {
  TEST_FOLDER folder;
  auto plate = [](const std::string& path) { WriteFakePlate(path, "100x20:100x10:1:1", false); };
  plate(folder / "job_100"), plate(folder / "job_116"), plate(folder / "other");
  platform::SetListingClock([] {
    // The folder's last change lies well behind the listings.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(10))
        .count();
  });
  ImageFilePool pool(OpenWithListing);
  pool.SetThreadsEnabled(false);
  auto request = [&] {
    const uint64_t before = platform::FolderReads();
    RequestVersions::Run([&] {
      EntryRef entry(
          pool, pool.selectImageFile(AnsiToWide(folder / "job_100").c_str(), nullptr, nullptr));
      EntryRef other(pool,
                     pool.selectImageFile(AnsiToWide(folder / "other").c_str(), nullptr, nullptr));
      (void)platform::LookAtName((folder / "x").c_str());
    });
    return platform::FolderReads() - before;
  };
  EXPECT_EQ(request(), 1u);
  EXPECT_EQ(request(), 0u);
  plate(folder / "job_123");
  EXPECT_EQ(request(), 1u);
  EXPECT_EQ(request(), 0u);
  platform::SetListingClock(nullptr);
}

// A file the request looked at whose open fails while its name names the
// same device and inode as then, but another file by its size and times (a
// file rewritten in place, or removed and another put back that got the freed
// inode): the moment moved on, and the request reads again instead of
// answering the open's failure. Only the whole identity tells.
TEST(PoolMoment, AFailedOpenOfAnotherFileUnderTheSameInodeReadsTheRequestAgain) {
  TEST_FOLDER folder;
  const std::string m = folder / "plate.M";
  WriteFakePlate(m, "100x20:100x10:1:1", false);
  int opens = 0;
  ImageFilePool pool([&](const char16_t* name, const double distortion[2]) {
    if (++opens == 1) {
      // Between the request's look and the open: same inode, another file.
      WriteFakePlate(m, "1000x20:100x10:1:1", true);
      throw ERROR_STRING("Cannot open file %s: damaged", m.c_str());
    }
    return OpenFakePlate(name, distortion, nullptr);
  });
  pool.SetThreadsEnabled(false);
  const platform::FileIdentity before = platform::IdentifyFile(m.c_str());
  int readings = 0;
  const int width = RequestVersions::Run([&] {
    ++readings;
    EXPECT_TRUE(platform::LookAtName(m.c_str()).identity.known);
    EntryRef entry(pool, pool.selectImageFile(AnsiToWide(m).c_str(), nullptr, nullptr));
    return entry->Reader()->Layout().width;
  });
  EXPECT_TRUE(platform::SameFile(before, platform::IdentifyFile(m.c_str())));
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(width, 1000);
}

}  // namespace
