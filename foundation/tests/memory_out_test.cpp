// Failure texts built while memory is out keep their cause: the texts are
// formatted on the stack, so a short one is whole and a longer one is cut on
// a whole character within the object's room. This program replaces the
// process's operator new so that a test can make every allocation fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "foundation/errors.h"

namespace {

std::atomic<bool> s_NoHeap{false};

// Every allocation fails while it lives.
class NO_HEAP {
 public:
  NO_HEAP() { s_NoHeap.store(true); }
  ~NO_HEAP() { s_NoHeap.store(false); }
  NO_HEAP(const NO_HEAP&) = delete;
  NO_HEAP& operator=(const NO_HEAP&) = delete;
};

}  // namespace

// The replacements pair malloc with free; the compiler, which sees operator
// new's other uses in this file, would take the pairs for mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (s_NoHeap.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(MemoryOut, TheHeapFailsInTheScope) {
  NO_HEAP scope;
  EXPECT_THROW((void)new int(1), std::bad_alloc);
}

// The failed open of a named file says what failed and names the file.
TEST(MemoryOut, AFailedOpenKeepsItsCause) {
  const std::string path = "/srv/plates/" + std::string(100, 'p') + "/missing.tif";
  struct Case {
    int code;
    OS_OPERATION operation;
    std::string text;
  } cases[] = {
      {2, OS_OPERATION::kOpenForReading, "Can not find file: " + path},
      {2, OS_OPERATION::kAny, "Can not find file: " + path},
      {5, OS_OPERATION::kOpenForReading, "Can not read from file: " + path},
      {5, OS_OPERATION::kOpenForWriting, "Can not write to file: " + path},
      {3, OS_OPERATION::kOpenForReading, "the path does not exist: " + path},
      {87, OS_OPERATION::kAny, "The operating system reported error 87"},
  };
  for (const Case& c : cases) {
    char copy[512];
    {
      NO_HEAP scope;
      const ERROR_OS error(c.code, path.c_str(), c.operation);
      std::snprintf(copy, sizeof copy, "%s", error.what());
    }
    EXPECT_EQ(std::string(copy), c.text) << c.code;
  }
}

// A name longer than the object's room is cut on a whole character.
TEST(MemoryOut, ALongNameIsCutOnAWholeCharacter) {
  std::string path = "/";
  while (path.size() < 600) path += "\u00e9";
  char copy[600];
  {
    NO_HEAP scope;
    const ERROR_OS error(2, path.c_str(), OS_OPERATION::kOpenForReading);
    std::snprintf(copy, sizeof copy, "%s", error.what());
  }
  const std::string kept = copy;
  EXPECT_LE(kept.size(), 511u);
  EXPECT_GT(kept.size(), 500u);
  EXPECT_EQ(("Can not find file: " + path).rfind(kept, 0), 0u);
  EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xC3);  // no half of an "é"
}

// The UTF-16 form formats a short text without the heap too.
TEST(MemoryOut, AShortWideTextIsWhole) {
  char copy[512];
  {
    NO_HEAP scope;
    const ERROR_STRING error(u"Cannot open %s: %d (%S)", u"pl\u00e4te.tif", 42, "narrow");
    std::snprintf(copy, sizeof copy, "%s", error.what());
  }
  EXPECT_STREQ(copy, "Cannot open pl\u00e4te.tif: 42 (narrow)");
}

}  // namespace
