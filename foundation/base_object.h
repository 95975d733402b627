// BASE_OBJECT, the small root of most classes: owning containers delete
// their items through its virtual destructor, and hash tables find items by
// its Key(). NoOperation is the body of empty default operations.
#pragma once

#include <cstdint>

inline int NoOperation() { return 0; }

class BASE_OBJECT {
 public:
  BASE_OBJECT() = default;
  BASE_OBJECT(const BASE_OBJECT&) = default;
  BASE_OBJECT& operator=(const BASE_OBJECT&) = default;
  // Answers false; kept for classes that ask.
  virtual bool Query(void* /*argument*/) { return false; }
  // The value hash tables find the object by: its own address unless a class
  // gives a text pointer or number.
  virtual uintptr_t Key() const { return reinterpret_cast<uintptr_t>(this); }
  virtual ~BASE_OBJECT() = default;
};
