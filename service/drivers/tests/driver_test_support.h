// Helpers of the driver tests: a folder standing for Velqor's folder with
// chosen plug-ins copied in, a handle on a test plug-in's controls, and the
// program log written to a file of the test.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/driver_abi.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"

// A folder of driver plug-ins. Copies (not links) so each folder's libraries
// are libraries of their own.
class DRIVER_FOLDER {
 public:
  // A test plug-in (fake.so, plain.so, ...), optionally under another name.
  void AddFake(const std::string& file, const std::string& as = std::string()) {
    Copy(std::string(VELQOR_FAKE_PLUGINS) + file, as.empty() ? file : as);
  }
  // A real driver of the output folder (jpeg.so, png.so).
  void AddReal(const std::string& file) { Copy(std::string(VELQOR_DRIVER_DIR) + file, file); }
  const std::string& Path() const { return m_Folder.Path(); }
  std::string operator/(const std::string& name) const { return m_Folder / name; }
  // Names of the entries of the folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_Folder.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, m_Folder / to,
                               std::filesystem::copy_options::overwrite_existing);
  }
  TEST_FOLDER m_Folder;
};

// The controls of a test plug-in (fake_driver.cpp) at a path; the handle
// keeps the library and its recorded state loaded while the test runs.
class FAKE_CONTROL {
 public:
  explicit FAKE_CONTROL(const std::string& path) {
    m_Library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m_Library, nullptr) << dlerror();
    Reset();
  }
  ~FAKE_CONTROL() {
    if (m_Library != nullptr) dlclose(m_Library);
  }
  FAKE_CONTROL(const FAKE_CONTROL&) = delete;
  FAKE_CONTROL& operator=(const FAKE_CONTROL&) = delete;

  void* Library() const { return m_Library; }
  void Reset() { Call<void (*)()>("FakeReset")(); }
  void SetInfoWord(int offset, int value) {
    Call<void (*)(int, int)>("FakeSetInfoWord")(offset, value);
  }
  void SetInfoName(const char* name) { Call<void (*)(const char*)>("FakeSetInfoName")(name); }
  void FailAt(const char* entry, int callNumber) {
    Call<void (*)(const char*, int)>("FakeFailAt")(entry, callNumber);
  }
  // The recorded calls, one per line.
  std::vector<std::string> Calls() {
    std::string text(1 << 16, '\0');
    Call<int (*)(char*, int)>("FakeCalls")(text.data(), static_cast<int>(text.size()));
    text.resize(std::strlen(text.c_str()));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  DriverImageInfo SeenInfo(std::vector<DriverChannelRecord>* channels = nullptr) {
    DriverImageInfo info{};
    DriverChannelRecord records[4]{};
    int count = 0;
    Call<void (*)(DriverImageInfo*, DriverChannelRecord*, int*)>("FakeSeenInfo")(&info, records,
                                                                                 &count);
    if (channels != nullptr) channels->assign(records, records + std::min(count, 4));
    return info;
  }

 private:
  template <class F>
  F Call(const char* name) {
    return reinterpret_cast<F>(dlsym(m_Library, name));
  }
  void* m_Library = nullptr;
};

// The program log written to <folder>/test.log for the scope.
class TEST_LOG {
 public:
  explicit TEST_LOG(const std::string& folder) : m_Path(folder + "test.log") {
    g_Log.SetFileName(m_Path.c_str());
    g_Log.Start();
  }
  ~TEST_LOG() {
    g_Log.Close();
    g_Log.SetFileName("");
  }
  // The texts of the lines, without time and thread prefixes.
  std::vector<std::string> Lines() const {
    std::vector<std::string> texts;
    std::string all = ReadWhole(m_Path);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(": ");
      texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
      start = end + 1;
    }
    return texts;
  }
  bool Has(const std::string& text) const {
    for (const std::string& line : Lines()) {
      if (line == text) return true;
    }
    return false;
  }
  bool HasContaining(const std::string& part) const {
    for (const std::string& line : Lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string m_Path;
};
