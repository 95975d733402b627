// Internal helpers shared by Merinth's source files.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "metadata/merinth.h"
#include "metadata/merinth_namespaces.h"
#include "metadata/xmp_numbers.h"
#include "metadata/xmp_toolkit.h"

namespace merinth {

// The library-wide lock: guards the pool of toolkit objects and every
// operation on a document. Recursive, because operations call each other.
// Never destroyed.
std::recursive_mutex& LibraryLock();

// "array/*[i]/": the reading path of the fields of item i (from 1) of an array.
inline std::string ReadItem(const char* array, int i) {
  return std::string(array) + "/*[" + std::to_string(i) + "]/";
}

// The eleven texts of a screen in the order they are written.
struct ScreenText {
  const char* field;
  std::string MerScreen::*member;
};
inline constexpr ScreenText kScreenTexts[] = {
    {"singlepressDGC", &MerScreen::singlepressDGC},
    {"autoplateDGCreq", &MerScreen::autoplateDGCreq},
    {"autoplateDGCLW", &MerScreen::autoplateDGCLW},
    {"autoplateDGCCT", &MerScreen::autoplateDGCCT},
    {"autopressDGCreq", &MerScreen::autopressDGCreq},
    {"autopressDGCLW", &MerScreen::autopressDGCLW},
    {"autopressDGCCT", &MerScreen::autopressDGCCT},
    {"totalDGCLW", &MerScreen::totalDGCLW},
    {"totalDGCCT", &MerScreen::totalDGCCT},
    {"gamma", &MerScreen::gamma},
    {"usedrefs", &MerScreen::usedrefs},
};

}  // namespace merinth

template <class Body>
bool Merinth::Run(Body&& body, bool catchStd) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  errStr.clear();
  if (!xmp) {
    errStr = "Illegal XAP";
    return false;
  }
  try {
    return body(static_cast<merinth::toolkit::Meta>(xmp));
  } catch (const merinth::toolkit::ToolkitError& e) {
    errStr = e.what();
    return false;
  } catch (const std::exception& e) {
    if (!catchStd) throw;
    errStr = e.what();
    return false;
  }
}
