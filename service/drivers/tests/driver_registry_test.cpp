// The driver registry: the GetInfo record and the acceptance rules, finding
// drivers by name and kind, the folder scan, loading, parking and freeing.
#include "service/drivers/driver_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "service/drivers/tests/driver_test_support.h"

namespace {

// Find with no name and any kind returns the head of the registry's list, so following Next yields
// every node in list order, which the tests compare against.
std::vector<std::string> NodeNames(DriverRegistry& registry) {
  std::vector<std::string> names;
  for (const DriverNode* node = registry.Find(nullptr, kDriverKindAny); node != nullptr;
       node = node->Next()) {
    names.push_back(node->DriverName());
  }
  return names;
}

// Counts only lines equal to text in full, not lines that merely contain it.
int CountOf(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines) n += line == text ? 1 : 0;
  return n;
}

}  // namespace

// --- checkDriverInfo

TEST(CheckDriverInfo, PrefillsTheRecordBeforeGetInfo) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  FAKE_CONTROL fake(folder / "fake.so");
  DriverInfo info;
  std::memset(&info, 0x77, sizeof info);  // stale bytes must not reach the driver
  // The fake records each entry-point call with its arguments, so the call list shows what the
  // record held when GetInfo ran.
  ASSERT_TRUE(checkDriverInfo(fake.Library(), info));
  // version, 38, 40, accept, flags, and word 30 (zeroed, not stale).
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"GetInfo 1300 1 2 1 32768 0"});
  EXPECT_STREQ(info.name, "FAKE");
}

// Each patch overwrites one word of the record the fake returns from GetInfo, at DriverInfo's
// offsets: 0 version, 30 and 36 plain words, 32 type, 50 accept, 52 flags. The cases bracket the
// accepted versions 1280 to 1535 and the type at 20 and 21. Flags 0x8000 makes the flags derived
// from word 30, giving 0x10B1 for 1 and 0x0840 for 0, and the record is refused if word 36 is set.
TEST(CheckDriverInfo, AcceptanceRules) {
  struct Patch {
    int offset;
    int value;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    const char* name;  // null: keep "FAKE"
    bool accepted;
    int flags;  // expected flags when accepted
  };
  const Case cases[] = {
      {"flags given", {}, nullptr, true, 0x10B1},
      {"derived from word 30 = 1", {{52, 0x8000}, {30, 1}}, nullptr, true, 0x10B1},
      {"derived from word 30 = 0", {{52, 0x8000}, {30, 0}}, nullptr, true, 0x0840},
      {"derived with word 36 set", {{52, 0x8000}, {30, 1}, {36, 1}}, nullptr, false, 0},
      {"flag 0x02", {{52, 0x0003}}, nullptr, false, 0},
      {"0x20 with 0x100 needs no ImageCreate", {{52, 0x0120}}, nullptr, true, 0x0120},
      {"accept word cleared", {{50, 0}}, nullptr, false, 0},
      {"version 1536", {{0, 1536}}, nullptr, false, 0},
      {"version 1279", {{0, 1279}}, nullptr, false, 0},
      {"version 1280", {{0, 1280}}, nullptr, true, 0x10B1},
      {"version 1535", {{0, 1535}}, nullptr, true, 0x10B1},
      {"type 20", {{32, 20}}, nullptr, false, 0},
      {"type 21", {{32, 21}}, nullptr, true, 0x10B1},
      {"name with KPX", {}, "MyKPXout", false, 0},
      {"name with Vexform", {}, "Vexform 2", false, 0},
      {"names are case-sensitive", {}, "vexform kpx", true, 0x10B1},
  };
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  FAKE_CONTROL fake(folder / "fake.so");
  for (const Case& c : cases) {
    // Reset restores the fake's default record and clears its call list, so one case's patches
    // never carry into the next.
    fake.Reset();
    for (const Patch& p : c.patches) fake.SetInfoWord(p.offset, p.value);
    // The name cases refuse two reserved substrings, matched case-sensitively, so the lower-case
    // name passes.
    if (c.name != nullptr) fake.SetInfoName(c.name);
    DriverInfo info;
    EXPECT_EQ(checkDriverInfo(fake.Library(), info), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(info.flags, c.flags) << c.what;
    }
  }
}

// With the kind2 word at 58 cleared and the old words at 28 and 48 set, version 1292 gets kind2
// and kind4 of 1 from them, while 1293 leaves both at 0.
TEST(CheckDriverInfo, OldDriversKindWords) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  FAKE_CONTROL fake(folder / "fake.so");
  struct Case {
    int version;
    int expectKind2;
    int expectKind4;
  };
  for (Case c : {Case{1292, 1, 1}, Case{1293, 0, 0}}) {
    fake.Reset();
    fake.SetInfoWord(0, c.version);
    fake.SetInfoWord(58, 0);
    fake.SetInfoWord(28, 3);
    fake.SetInfoWord(48, 1);
    DriverInfo info;
    ASSERT_TRUE(checkDriverInfo(fake.Library(), info));
    EXPECT_EQ(info.kind2, c.expectKind2) << c.version;
    EXPECT_EQ(info.kind4, c.expectKind4) << c.version;
  }
}

TEST(CheckDriverInfo, TooNewIsLogged) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  FAKE_CONTROL fake(folder / "fake.so");
  TEST_LOG log(folder.Path());
  fake.SetInfoWord(0, 1536);
  DriverInfo info;
  EXPECT_FALSE(checkDriverInfo(fake.Library(), info));
  EXPECT_TRUE(log.Has("Driver too new"));
}

// noinfo.so lacks GetInfo and nocreate.so lacks ImageCreate; both are refused, as is a null
// library handle.
TEST(CheckDriverInfo, MissingEntryPointsAreRefused) {
  DRIVER_FOLDER folder;
  folder.AddFake("noinfo.so");
  folder.AddFake("nocreate.so");
  for (const char* file : {"noinfo.so", "nocreate.so"}) {
    FAKE_CONTROL fake(folder / file);
    DriverInfo info;
    EXPECT_FALSE(checkDriverInfo(fake.Library(), info)) << file;
  }
  DriverInfo info;
  EXPECT_FALSE(checkDriverInfo(nullptr, info));
}

// --- Finding drivers

TEST(DriverRegistry, FirstFindWithANameLoadsOnlyThatLibrary) {
  DRIVER_FOLDER folder;
  folder.AddReal("jpeg.so");
  folder.AddReal("png.so");
  folder.AddFake("fake.so");
  TEST_LOG log(folder.Path());
  DriverRegistry registry(folder.Path());
  // A named Find loads only png.so, reads its record and frees it again. The node therefore ends
  // unloaded and alone in the list, jpeg.so is never opened, and no scan is logged.
  DriverNode* node = registry.Find("png", 2);
  EXPECT_STREQ(node->DriverName(), "PNG");
  EXPECT_STREQ(node->FileName(), "png.so");
  EXPECT_TRUE(registry.Scanned());
  EXPECT_EQ(node->Next(), nullptr);
  EXPECT_FALSE(node->IsLoaded());
  // PNG writes kind 2, and no listed driver writes kind 0.
  EXPECT_TRUE(registry.WritesKind(2));
  EXPECT_FALSE(registry.WritesKind(0));
  const auto lines = log.Lines();
  EXPECT_EQ(CountOf(lines, "DRIVER: loading " + folder.Path() + "png.so"), 1);
  EXPECT_EQ(CountOf(lines, "Driver found: PNG"), 1);
  EXPECT_EQ(CountOf(lines, "DRIVER: freeing png.so"), 1);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("scanning"), std::string::npos) << line;
    EXPECT_EQ(line.find("jpeg"), std::string::npos) << line;
  }
  // Another name later is tried as a library of the folder.
  EXPECT_STREQ(registry.Find("jpeg", 2)->DriverName(), "JPEG");
  // The later name is loaded and placed at the front of the list, ahead of PNG.
  EXPECT_EQ(NodeNames(registry), (std::vector<std::string>{"JPEG", "PNG"}));
}

// The scan examines the .so files in name order and drops libfake.so and DeScreen.so without even
// logging them. notes.txt is passed over by its extension, and broken.so and the two fakes with
// missing exports are refused, leaving only PNG and JPEG.
TEST(DriverRegistry, FolderScanSkipsLibPrefixDescreenAndRefusedDrivers) {
  DRIVER_FOLDER folder;
  folder.AddReal("jpeg.so");
  folder.AddReal("png.so");
  folder.AddFake("fake.so", "libfake.so");
  folder.AddFake("fake.so", "DeScreen.so");
  folder.AddFake("noinfo.so");
  folder.AddFake("nocreate.so");
  WriteWhole(folder / "notes.txt", "not a library");
  WriteWhole(folder / "broken.so", "not a library either");
  TEST_LOG log(folder.Path());
  DriverRegistry registry(folder.Path());
  DriverNode* first = registry.Find(nullptr, 2);
  // Scanned in name order; the last added is first in the list.
  EXPECT_EQ(NodeNames(registry), (std::vector<std::string>{"PNG", "JPEG"}));
  // Find with no name returns the first node of the kind, which here is the last one added.
  EXPECT_STREQ(first->DriverName(), "PNG");
  EXPECT_TRUE(log.Has("DRIVER: scanning " + folder.Path() + "*.so for drivers"));
  for (const char* file : {"broken.so", "jpeg.so", "nocreate.so", "noinfo.so", "png.so"}) {
    EXPECT_TRUE(log.Has(std::string("DRIVER: examining ") + file)) << file;
  }
  // Why each refused file was skipped.
  EXPECT_TRUE(log.HasContaining("broken.so: file too short"));
  // The refusal for a missing GetInfo carries no driver name, while the upper-case NOCREATE comes
  // from that library's GetInfo record.
  EXPECT_TRUE(log.Has("DRIVER: refused, no GetInfo export"));
  EXPECT_TRUE(log.Has("DRIVER: NOCREATE refused, no ImageCreate export"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("libfake"), std::string::npos) << line;
    EXPECT_EQ(line.find("DeScreen"), std::string::npos) << line;
  }
}

// After the scan, names match in full or by prefix regardless of case, and the node with the
// longest common prefix wins: FAB shares 2 letters with FAKE and none with PLAIN. A name that
// shares none falls back to the first node of the kind. When no node writes the kind, Find returns
// an empty node whose name is the empty string rather than null.
TEST(DriverRegistry, FindByPrefixAndKind) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  folder.AddFake("plain.so");
  DriverRegistry registry(folder.Path());
  registry.Scan(nullptr);  // fake.so, then plain.so: PLAIN is first in the list
  struct Case {
    const char* name;
    int kind;
    const char* expected;  // "" for the empty node
  };
  const Case cases[] = {
      {"fake", 2, "FAKE"},  // whole name, any case
      {"PL", 0, "PLAIN"},   // a prefix
      {"", 2, "PLAIN"},     // empty name: the first node of the kind
      {"FAB", 2, "FAKE"},   // longest common prefix
      {"XYZ", 1, "PLAIN"},  // all prefixes 0: the first node of the kind
      {"fake", 5, "FAKE"},  // any kind
      {"fake", 3, ""},      // nobody writes kind 3
      {"plain", 4, ""},    {"fake", 9, ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(registry.Find(c.name, c.kind)->DriverName(), c.expected)
        << c.name << " " << c.kind;
  }
  // Names tried as libraries are never added twice.
  EXPECT_EQ(NodeNames(registry), (std::vector<std::string>{"PLAIN", "FAKE"}));
  // The empty node cannot be loaded.
  DriverNode* empty = registry.Find("fake", 3);
  // The empty node has no types, and acquiring it throws with an empty library name, which leaves
  // two spaces in the message.
  EXPECT_FALSE(empty->HasType(2));
  try {
    empty->Acquire();
    FAIL() << "acquired the empty node";
  } catch (const ERROR_STRING& error) {
    EXPECT_STREQ(error.what(), "Library  could not be loaded");
  }
}

// Names with parent steps, either kind of slash, or an absolute path are dropped before any
// library is loaded, so no loading line is logged.
TEST(DriverRegistry, NamesThatLeaveTheFolderAreNotLoaded) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  TEST_LOG log(folder.Path());
  DriverRegistry registry(folder.Path());
  for (const char* name : {"../fake", "sub/fake", "..\\fake", "/tmp/fake"}) {
    registry.AddDriver(name);
  }
  EXPECT_FALSE(log.HasContaining("DRIVER: loading"));
}

// The polarity word at 42 sets the invert mask of kinds 0 to 4 to 0 or -1; with 0x0004, only kind
// 2 differs from the 0x0000 case. Kinds past 4 throw.
TEST(DriverRegistry, KindsAndInvertMasks) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  FAKE_CONTROL fake(folder / "fake.so");
  struct Case {
    int polarity;
    int masks[5];
  };
  const Case cases[] = {
      {0x0000, {-1, -1, -1, -1, 0}},
      {0x1027, {0, 0, 0, 0, -1}},
      {0x0004, {-1, -1, 0, -1, 0}},
  };
  for (const Case& c : cases) {
    fake.Reset();
    fake.SetInfoWord(42, c.polarity);
    // Setting kind3 to 1 makes HasType(3) true, while kind 4 stays off.
    fake.SetInfoWord(64, 1);  // kind 3
    // A new registry per case, so the patched record is read afresh.
    DriverRegistry registry(folder.Path());
    DriverNode* node = registry.Find("fake", 2);
    for (int kind = 0; kind < 5; ++kind) {
      EXPECT_EQ(node->InvertMask(kind), c.masks[kind]) << c.polarity << " kind " << kind;
    }
    EXPECT_THROW(node->InvertMask(5), ERROR_STRING);
    EXPECT_TRUE(node->HasType(3));
    EXPECT_FALSE(node->HasType(4));
    EXPECT_TRUE(node->HasType(kDriverKindAny));
    EXPECT_FALSE(node->HasType(-1));
    EXPECT_TRUE(node->HasSetup());
    EXPECT_TRUE(node->HasAlignment());
    EXPECT_FALSE(node->HasImageSetup());
  }
}

// --- Loading, parking, freeing

TEST(DriverRegistry, RepeatedUseLoadsOnceAndAnotherDriverFreesTheParkedOne) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  folder.AddFake("plain.so");
  FAKE_CONTROL fake(folder / "fake.so");
  TEST_LOG log(folder.Path());
  DriverRegistry registry(folder.Path());
  DriverNode* a = registry.Find("fake", 2);
  DriverNode* b = registry.Find("plain", 2);
  // Clears the calls made while Find read the record, so only the calls from Acquire are counted.
  fake.Reset();

  a->Acquire();
  EXPECT_TRUE(a->IsLoaded());
  EXPECT_EQ(a->UseCount(), 1);
  a->Park();
  EXPECT_EQ(registry.Parked(), a);
  // The second Acquire takes the library back from the parked slot, and the single SetScannerInfo
  // call below shows it was loaded only once.
  a->Acquire();  // from the parked slot: no reload
  EXPECT_EQ(registry.Parked(), nullptr);
  EXPECT_EQ(a->UseCount(), 1);
  a->Park();
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"SetScannerInfo 841 1"});

  // Acquiring another driver frees the library parked by the first, since the registry holds a
  // single parked node.
  b->Acquire();  // frees the parked library of the other driver
  EXPECT_FALSE(a->IsLoaded());
  EXPECT_TRUE(b->IsLoaded());
  b->Park();
  EXPECT_TRUE(log.Has("DRIVER: Loading fake.so"));
  EXPECT_TRUE(log.Has("DRIVER: Loading plain.so"));
  EXPECT_TRUE(log.Has("DRIVER: freeing fake.so"));

  // Frees the parked library and empties the slot.
  registry.FreeIdleLibraries();
  EXPECT_FALSE(b->IsLoaded());
  EXPECT_EQ(registry.Parked(), nullptr);
}

TEST(DriverRegistry, TwoUsersOfOneDriverKeepItLoaded) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  folder.AddFake("plain.so");
  DriverRegistry registry(folder.Path());
  DriverNode* a = registry.Find("fake", 2);
  DriverNode* b = registry.Find("plain", 2);
  // Two Acquire calls count two uses of one loaded library, and the node unloads only when its
  // last use is released.
  a->Acquire();
  a->Acquire();
  EXPECT_EQ(a->UseCount(), 2);
  a->Park();     // one use parked
  b->Acquire();  // releases the parked use only
  EXPECT_TRUE(a->IsLoaded());
  EXPECT_EQ(a->UseCount(), 1);
  a->Park();  // the other use goes to the parked slot
  EXPECT_TRUE(b->IsLoaded());
  EXPECT_EQ(b->UseCount(), 1);
  b->Park();  // parks plain, releasing fake's last use
  EXPECT_FALSE(a->IsLoaded());
  EXPECT_TRUE(b->IsLoaded());
}

// --- Selection

TEST(DriverSelection, DataSetupAndSheetBuffers) {
  DRIVER_FOLDER folder;
  folder.AddFake("fake.so");
  FAKE_CONTROL fake(folder / "fake.so");
  DriverRegistry registry(folder.Path());

  // With a second argument of 0, MakeDriverData calls CreateData; with 1, below, it calls
  // CreateSheetData instead.
  DriverSelection selection(registry, 0);
  // A 20-character name throws ERROR_RES, while the short name selects the node.
  EXPECT_THROW(selection.Select(2, "a name of twenty chr"), ERROR_RES);
  DriverNode* node = selection.Select(2, "fake");
  EXPECT_STREQ(selection.Name(), "FAKE");
  // A null name keeps the current selection and returns it.
  EXPECT_EQ(selection.Select(2, nullptr), node);
  fake.Reset();
  // The fake's CreateData fills 16 bytes and marks the last one with 0xD0.
  auto* data = static_cast<unsigned char*>(selection.MakeDriverData(2));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(selection.DataSize(), 16);
  EXPECT_EQ(data[15], 0xD0);
  EXPECT_EQ(selection.MakeDriverData(2), data);  // once per selection
  // MakeSetup calls CreateSetup with its argument; afterwards, Data and MakeDriverData both return
  // the setup buffer instead of the earlier data.
  selection.MakeSetup(3);
  auto* setup = static_cast<unsigned char*>(selection.Data());
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup[0], 0x5A);
  EXPECT_EQ(selection.MakeDriverData(2), setup);
  // SetScannerInfo appears once although the library is acquired for each call, because each later
  // Acquire takes it from the parked slot.
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"SetScannerInfo 841 1", "CreateData none 0",
                                                    "CreateSetup 3"}));
  EXPECT_EQ(registry.Parked(), node);  // loaded for each call, then parked

  DriverSelection sheet(registry, 1);
  sheet.Select(2, "fake");
  fake.Reset();
  // The sheet selection asks CreateSheetData for an 8-byte buffer.
  ASSERT_NE(sheet.MakeDriverData(2), nullptr);
  EXPECT_EQ(sheet.DataSize(), 8);
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"CreateSheetData 0"});
}
