/*
 * Tests the foundation containers and helpers: the pointer array and number list, the ring queue,
 * the plain and string hash tables, the byte buffers, the wide string and the reentrant lock.
 * Owning containers are checked through Item, whose static counter tracks live instances.
 * Capacities and slot counts are read back after each step, so the growth rules show as numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/buffers.h"
#include "foundation/errors.h"
#include "foundation/hash_table.h"
#include "foundation/locks.h"
#include "foundation/ptr_array.h"
#include "foundation/ptr_queue.h"
#include "foundation/wide_string.h"

namespace {

// Counts live instances, so owning containers can be checked.
struct Item : BASE_OBJECT {
  // Shared by every Item, so each test that counts instances sets it to 0 first.
  static int live;
  uintptr_t key;
  explicit Item(uintptr_t k = 0) : key(k) { ++live; }
  ~Item() override { --live; }
  uintptr_t Key() const override { return key; }
};
int Item::live = 0;

struct Named : BASE_OBJECT {
  std::string name;
  explicit Named(const char* n) : name(n) {}
  // The key is the address of the name's characters, which is the form in which STRING_HASH_TABLE
  // reads a key as text.
  uintptr_t Key() const override { return reinterpret_cast<uintptr_t>(name.c_str()); }
};

// With step 0 the capacity doubles from 1 (1, 2, 4, 4, 8 over five adds); with an initial 10 and
// step 5, the 11th add grows it to 15 and the 16th to 20.
TEST(PtrArray, GrowthByDoublingAndByStep) {
  PTR_ARRAY doubling(false, 0, 0);
  std::vector<int> seen;
  Item item;
  for (int i = 0; i < 5; ++i) {
    doubling.Add(&item);
    seen.push_back(doubling.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 4, 8}));
  PTR_ARRAY stepped(false, 10, 5);
  for (int i = 0; i < 11; ++i) stepped.Add(&item);
  EXPECT_EQ(stepped.Capacity(), 15);
  for (int i = 0; i < 5; ++i) stepped.Add(&item);
  EXPECT_EQ(stepped.Capacity(), 20);
}

TEST(PtrArray, SetAtPastTheEndLeavesNullGap) {
  Item::live = 0;
  {
    PTR_ARRAY owning(true, 0, 0);
    // SetAt past the end fills the gap with nulls, so Count becomes index + 1, which is 8 here.
    owning.SetAt(7, new Item);
    EXPECT_EQ(owning.Count(), 8);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(owning.At(i), nullptr);
    owning.SetAt(7, new Item);  // the old one is deleted
    EXPECT_EQ(Item::live, 1);
    owning.DeleteAll();
    EXPECT_EQ(Item::live, 0);
    EXPECT_EQ(owning.Count(), 0);
    // This Item stays in the array, so the owning array's destructor must delete it; the count
    // after the block checks that.
    owning.Add(new Item);
  }
  EXPECT_EQ(Item::live, 0);
}

TEST(PtrArray, InsertRemoveIndexOf) {
  Item a, b, c;
  PTR_ARRAY list(false, 0, 0);
  list.Add(&a);
  list.Add(&c);
  list.InsertAt(1, &b);
  // An index past the end appends, so a lands at index 3; RemoveAt outside 0..Count-1 returns null
  // and removes nothing.
  list.InsertAt(99, &a);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.At(1), &b);
  EXPECT_EQ(list.At(3), &a);
  EXPECT_EQ(list.IndexOf(&c), 2);
  EXPECT_EQ(list.RemoveAt(0), &a);
  EXPECT_EQ(list.RemoveAt(3), nullptr);
  EXPECT_EQ(list.RemoveAt(-1), nullptr);
  EXPECT_EQ(list.At(0), &b);
  // The check takes an array and an index as a pair and accepts only 0 to Count - 1, which is 2
  // here after the removal.
  EXPECT_TRUE(ptrArrayIndexValid({&list, 2}));
  EXPECT_FALSE(ptrArrayIndexValid({&list, 3}));
  EXPECT_FALSE(ptrArrayIndexValid({&list, -1}));
}

TEST(PtrList, HoldsNumbers) {
  // Zero is stored like any other number, so Contains tells a held 0 apart from an absent one.
  PTR_LIST versions(2, 0);
  versions.Add(uintptr_t{3});
  versions.Add(uintptr_t{0});
  EXPECT_TRUE(versions.Contains(uintptr_t{3}));
  EXPECT_TRUE(versions.Contains(uintptr_t{0}));
  EXPECT_FALSE(versions.Contains(uintptr_t{4}));
  EXPECT_EQ(versions.ValueAt(0), 3u);
}

TEST(PtrQueue, HoldsSlotsMinusOneThenGrowsInOrder) {
  Item items[6];
  PTR_QUEUE queue(false, 4, 0);
  // A ring of 4 slots holds 3 items. After a pop, the 4th push wraps into the freed slot and fits,
  // and the 5th grows the ring; pops still come in push order afterwards.
  for (int i = 0; i < 3; ++i) queue.Push(&items[i]);
  EXPECT_EQ(queue.SlotCount(), 4);
  EXPECT_EQ(queue.Pop(), &items[0]);
  queue.Push(&items[3]);  // wraps around
  EXPECT_EQ(queue.SlotCount(), 4);
  queue.Push(&items[4]);
  EXPECT_GT(queue.SlotCount(), 4);
  queue.Push(&items[5]);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(queue.Pop(), &items[i]);
  EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(PtrQueue, EmptyRingWithoutStepGrows) {
  Item::live = 0;
  {
    // A queue with no slots and no step still grows on push; the owning queue deletes the 9 items
    // left in it when it goes out of scope.
    PTR_QUEUE queue(true, 0, 0);
    for (int i = 0; i < 10; ++i) queue.Push(new Item);
    EXPECT_EQ(queue.Count(), 10);
    delete queue.Pop();
  }
  EXPECT_EQ(Item::live, 0);
}

TEST(HashTable, SlotCountsAndGrowth) {
  // Expecting 10 gives 15 slots. The 11th insert doubles the expected count to 20 and rebuilds
  // with 30 slots, and every key (a multiple of 7) is still found.
  HASH_TABLE table(false, 10, 0);
  EXPECT_EQ(table.SlotCount(), 15);
  std::vector<Item> items;
  items.reserve(11);
  for (uintptr_t k = 0; k < 11; ++k) items.emplace_back(k * 7);
  for (int i = 0; i < 10; ++i) table.Insert(&items[i]);
  EXPECT_EQ(table.SlotCount(), 15);
  table.Insert(&items[10]);
  EXPECT_EQ(table.ExpectedCount(), 20);
  EXPECT_EQ(table.SlotCount(), 30);
  for (auto& item : items) EXPECT_EQ(table.Find(item.key), &item);
  EXPECT_EQ(table.Find(12345), nullptr);
}

TEST(HashTable, TinyTablesNeverLoopOrDivideByZero) {
  // With expected counts of 0 and 1, an insert must still leave a free slot, so a search for a
  // missing key ends at an empty slot.
  for (int expected : {0, 1}) {
    HASH_TABLE table(false, expected, 0);
    EXPECT_EQ(table.Find(5), nullptr);
    Item one(1);
    table.Insert(&one);
    EXPECT_EQ(table.Find(1), &one);
    EXPECT_EQ(table.Find(2), nullptr);  // must stop
    EXPECT_GT(table.SlotCount(), table.Count());
  }
}

TEST(StringHashTable, CaseInsensitiveKeysAndDuplicates) {
  // Keys are looked up without case; of two keys that differ only in case, Find returns the one
  // inserted first.
  STRING_HASH_TABLE table(false, true, 4, 0);
  table.Insert(new Named("Setup"));
  auto* first = new Named("Memory");
  table.Insert(first);
  table.Insert(new Named("MEMORY"));
  EXPECT_EQ(table.Find("memory"), first);
  ASSERT_NE(table.Find("SETUP"), nullptr);
  EXPECT_EQ(table.Find("setupx"), nullptr);
  EXPECT_EQ(table.Hash(reinterpret_cast<uintptr_t>("Setup")),
            table.Hash(reinterpret_cast<uintptr_t>("SETUP")));
  // h = h * 3 + signed byte.
  EXPECT_EQ(STRING_HASH_TABLE::HashText("ab", true), 97u * 3 + 98);
  // Each byte is added as a signed char, so 0xE9 counts as -23.
  EXPECT_EQ(STRING_HASH_TABLE::HashText("\xE9", true), static_cast<uint32_t>(-23));
  // In this table case counts, so only the exact spelling is found.
  STRING_HASH_TABLE exact(true, false, 4, 0);
  Named setup("Setup");
  exact.Insert(&setup);
  EXPECT_EQ(exact.Find("SETUP"), nullptr);
  EXPECT_EQ(exact.Find("Setup"), &setup);
}

TEST(ByteBuffer, ResetKeepsSizeTrue) {
  BYTE_BUFFER buffer(100);
  buffer.Reset(10);
  EXPECT_EQ(buffer.Size(), 10);
  buffer.Reserve(50);  // must allocate: 10 bytes are not enough
  EXPECT_EQ(buffer.Size(), 50);
  // Writing all 50 bytes checks that the memory really holds the size Reserve reports.
  for (int i = 0; i < 50; ++i) buffer.Data()[i] = 1;
  // Reset(0) frees the memory: the data pointer is null and the size 0.
  buffer.Reset(0);
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 0);
  MEMORY_BLOCK block(0);
  EXPECT_EQ(block.Data(), nullptr);
  EXPECT_NE(block.Allocate(16), nullptr);
}

TEST(ByteBuffer, FitKeepsAnAllocationThatHoldsTheSizeAndSwapExchanges) {
  BYTE_BUFFER buffer(1000);
  unsigned char* const data = buffer.Data();
  buffer.Fit(600);  // held: the same memory, the new size
  EXPECT_EQ(buffer.Data(), data);
  EXPECT_EQ(buffer.Size(), 600);
  EXPECT_EQ(buffer.Capacity(), 1000);
  buffer.Fit(1000);
  EXPECT_EQ(buffer.Data(), data);
  EXPECT_EQ(buffer.Size(), 1000);
  buffer.Fit(1001);  // not held: allocated anew
  EXPECT_EQ(buffer.Size(), 1001);
  EXPECT_EQ(buffer.Capacity(), 1001);
  for (int i = 0; i < 1001; ++i) buffer.Data()[i] = 2;
  BYTE_BUFFER other;
  // Swap exchanges data, size and capacity, so the source takes the empty state of the buffer it
  // was swapped with.
  other.Swap(buffer);
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(other.Size(), 1001);
  EXPECT_EQ(other.Data()[1000], 2);
  // Fit(0) frees the memory and does not keep the allocation.
  other.Fit(0);
  EXPECT_EQ(other.Data(), nullptr);
  EXPECT_EQ(other.Capacity(), 0);
  buffer.Fit(5);  // an empty buffer allocates
  EXPECT_NE(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 5);
}

TEST(WideString, SetAppendAndConvert) {
  WIDE_STRING s(u"ab");
  s.Append(u"cd");
  // Appending null leaves the text unchanged.
  s.Append(nullptr);
  EXPECT_EQ(std::u16string(s.Text()), u"abcd");
  s.SetN(u"xyz", 2);
  EXPECT_EQ(std::u16string(s.Text()), u"xy");
  s.Set(u"");
  // An empty string has key 0.
  EXPECT_EQ(s.Key(), 0u);
  EXPECT_EQ(std::u16string(s.Text()), u"");
  // With CP_ACP the valid two-byte sequence and the lone byte come out as the same character, so
  // bytes that are not UTF-8 are still converted.
  WIDE_STRING converted("caf\xC3\xA9 \xE9", CP_ACP);
  EXPECT_EQ(std::u16string(converted.Text()), u"caf\u00e9 \u00e9");
  WIDE_STRING copy(converted);
  EXPECT_EQ(std::u16string(copy.Text()), std::u16string(converted.Text()));
  WIDE_STRING buffer(16);
  EXPECT_TRUE(buffer.IsEmpty());
}

TEST(CritSection, ReentrantAndExclusive) {
  CRIT_SECTION lock;
  int counter = 0;
  {
    SCOPED_LOCK outer(lock);
    // The same thread takes the lock again without blocking, this time through the pointer form of
    // SCOPED_LOCK.
    SCOPED_LOCK inner(&lock);  // same thread enters again
    ++counter;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        SCOPED_LOCK guard(lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  // The 1 from the nested block plus 4 threads of 1000 increments each; a lost update would leave
  // the total lower.
  EXPECT_EQ(counter, 4001);
}

}  // namespace
