// Open-addressing hash tables.
#include "foundation/hash_table.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

// Worked in 64 bits so that a huge count throws bad_alloc instead of wrapping. For example, 10
// expected gives 15 slots, 1 gives 2 and 0 gives 1.
int HASH_TABLE::SlotsFor(int expected) {
  int64_t slots = int64_t{expected} + expected / 2;
  // A table for 0 or 1 items would otherwise have no free slot (or no slot).
  if (slots < int64_t{expected} + 1) slots = int64_t{expected} + 1;
  if (slots > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(slots);
}

// Negative counts and steps are clamped to 0. The () zero-fills the slots, so every slot starts
// null, which Find relies on to stop probing.
HASH_TABLE::HASH_TABLE(bool owning, int expectedCount, int growthStep)
    : m_GrowthStep(growthStep > 0 ? growthStep : 0), m_Owning(owning) {
  m_Expected = expectedCount > 0 ? expectedCount : 0;
  m_SlotCount = SlotsFor(m_Expected);
  m_Slots = new BASE_OBJECT*[static_cast<size_t>(m_SlotCount)]();
}

HASH_TABLE::~HASH_TABLE() {
  DeleteAll();
  delete[] m_Slots;
}

// For example, key 37 with 15 slots starts at slot 7.
unsigned HASH_TABLE::Hash(uintptr_t key) const {
  return static_cast<unsigned>(key % static_cast<uintptr_t>(m_SlotCount));
}

bool HASH_TABLE::Match(uintptr_t key, const BASE_OBJECT* item) const { return key == item->Key(); }

// The hash is reduced again so that an override returning a larger value still lands in range.
// Probing stops at the first empty slot; because nothing is ever removed, no gap can cut an item
// off from its home slot.
BASE_OBJECT* HASH_TABLE::Find(uintptr_t key) const {
  unsigned slot = Hash(key) % static_cast<unsigned>(m_SlotCount);
  // One full turn at most.
  for (int probes = 0; probes < m_SlotCount; ++probes) {
    BASE_OBJECT* item = m_Slots[slot];
    if (item == nullptr) return nullptr;
    if (Match(key, item)) return item;
    if (++slot == static_cast<unsigned>(m_SlotCount)) slot = 0;
  }
  return nullptr;
}

// Assumes a free slot exists, which Grow and SlotsFor ensure, and leaves m_Count to the caller. A
// duplicate key lands after the earlier item, so Find meets the earlier one first.
void HASH_TABLE::Place(BASE_OBJECT* item) {
  unsigned slot = Hash(item->Key()) % static_cast<unsigned>(m_SlotCount);
  while (m_Slots[slot] != nullptr)
    if (++slot == static_cast<unsigned>(m_SlotCount)) slot = 0;
  m_Slots[slot] = item;
}

// The table is grown before placing so that count + 1 items still leave a free slot. A null item
// is ignored.
void HASH_TABLE::Insert(BASE_OBJECT* item) {
  if (item == nullptr) return;
  if (m_Count == INT_MAX - 1) throw std::bad_alloc();
  Grow(m_Count + 1);
  Place(item);
  ++m_Count;
}

// With step 0, expected 4 and n 5, it doubles to 8 and rehashes for 8; with step 3 it goes 4 to 7.
// Expected 0 doubles via 1. Past INT_MAX / 2 it rehashes for exactly n.
void HASH_TABLE::Grow(int n) {
  if (m_Expected >= n) return;
  int64_t expected = m_Expected;
  while (expected < n)
    expected = m_GrowthStep > 0 ? expected + m_GrowthStep : (expected > 0 ? expected * 2 : 1);
  Rehash(expected > INT_MAX / 2 ? n : static_cast<int>(expected));
}

// The new array is swapped in before re-placing items because Place reads m_Slots and m_SlotCount,
// and every home slot changes with the slot count. If the allocation throws, the table is
// untouched.
void HASH_TABLE::Rehash(int n) {
  int expected = n > m_Count ? n : m_Count;
  int slotCount = SlotsFor(expected);
  auto** slots = new BASE_OBJECT*[static_cast<size_t>(slotCount)]();
  BASE_OBJECT** old = m_Slots;
  int oldCount = m_SlotCount;
  m_Slots = slots;
  m_SlotCount = slotCount;
  m_Expected = expected;
  for (int i = 0; i < oldCount; ++i)
    if (old[i] != nullptr) Place(old[i]);
  delete[] old;
}

// The slot array and the expected and slot counts are kept; only the items go.
void HASH_TABLE::DeleteAll() {
  for (int i = 0; i < m_SlotCount; ++i) {
    if (m_Owning) delete m_Slots[i];
    m_Slots[i] = nullptr;
  }
  m_Count = 0;
}

namespace {
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

STRING_HASH_TABLE::STRING_HASH_TABLE(bool caseSensitive, bool owning, int expectedCount,
                                     int growthStep)
    : HASH_TABLE(owning, expectedCount, growthStep), m_CaseSensitive(caseSensitive) {}

// For "ab": 'a' (97) gives 97, then 97 * 3 + 98 = 389. Bytes above 127 count as negative values.
// Only ASCII letters are upper-cased, and a null text hashes to 0.
uint32_t STRING_HASH_TABLE::HashText(const char* text, bool caseSensitive) {
  uint32_t h = 0;
  for (const char* p = text; p != nullptr && *p != 0; ++p) {
    char c = caseSensitive ? *p : AsciiUpper(*p);
    h = h * 3u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

unsigned STRING_HASH_TABLE::Hash(uintptr_t key) const {
  return HashText(reinterpret_cast<const char*>(key), m_CaseSensitive) %
         static_cast<unsigned>(SlotCount());
}

// Null keys match only each other. Without case, the walk advances while the bytes agree; the last
// test passes only when both ended together. So "abc" matches "ABC", but "ab" does not match "abc"
// (0 against 'c').
bool STRING_HASH_TABLE::Match(uintptr_t key, const BASE_OBJECT* item) const {
  const char* a = reinterpret_cast<const char*>(key);
  const char* b = reinterpret_cast<const char*>(item->Key());
  if (a == nullptr || b == nullptr) return a == b;
  if (m_CaseSensitive) return std::strcmp(a, b) == 0;
  while (*a != 0 && AsciiUpper(*a) == AsciiUpper(*b)) ++a, ++b;
  return AsciiUpper(*a) == AsciiUpper(*b);
}
