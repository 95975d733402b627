// A TIFF whose XMP tag (700) holds a deeply nested packet, opened and asked
// for its XMP the way the image service does, on a thread with a 1 MiB
// stack (a JVM thread's): the packet reaches Merinth through the TIFF
// reader and is refused there instead of overflowing the stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/named_values.h"
#include "foundation/unicode.h"
#include "imagefiles/tiff/tiff_image_file.h"
#include "metadata/merinth_flat.h"

namespace fs = std::filesystem;

namespace {

// A 4 x 4 8-bit grey TIFF (little-endian, one strip) with tag 700.
std::vector<uint8_t> TiffWithXmp(const std::string& packet) {
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const uint32_t pixels = 8, xmp = pixels + 16, ifd = xmp + uint32_t(packet.size() + 1) / 2 * 2;
  out = {'I', 'I', 42, 0};
  put32(ifd);
  out.resize(pixels, 0);
  out.insert(out.end(), 16, 0x80);  // the pixels
  out.insert(out.end(), packet.begin(), packet.end());
  out.resize(ifd, 0);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {
      {256, 3, 1, 4},  {257, 3, 1, 4},
      {258, 3, 1, 8},  {259, 3, 1, 1},
      {262, 3, 1, 1},  {273, 4, 1, pixels},
      {277, 3, 1, 1},  {278, 3, 1, 4},
      {279, 4, 1, 16}, {700, 1, uint32_t(packet.size()), xmp},
  };
  put16(sizeof entries / sizeof entries[0]);
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);
  }
  put32(0);
  return out;
}

std::string Nested(int levels) {
  std::string s =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:a=\"http://example.org/a/\">";
  for (int i = 0; i < levels; ++i) s += "<a:b rdf:parseType=\"Resource\">";
  s += "<a:c>x</a:c>";
  for (int i = 0; i < levels; ++i) s += "</a:b>";
  return s + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(TiffXmpDepthTest, DeepPacketInTagIsRefusedNotACrash) {
  char pattern[] = "/tmp/merinth_tiff_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  struct Case {
    int levels;
    bool kept;
  } cases[] = {{5000, false}, {20, true}};
  for (const Case& c : cases) {
    const std::string path = (dir / ("deep" + std::to_string(c.levels) + ".tif")).string();
    const std::vector<uint8_t> bytes = TiffWithXmp(Nested(c.levels));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    OnSmallStack([&] {
      TIFFIMAGEFILE file(AnsiToWide(path).c_str(), nullptr);
      NAMED_OBJECT format(32);
      XMPHandle* handle = file.GetXmp(format);
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(XMPHasTextOrigin(handle), 1);
      // The refused packet leaves the handle empty; a normal one is kept.
      const int length = XMPGetString(handle, nullptr, 0);
      std::string text(size_t(length), '\0');
      XMPGetString(handle, text.data(), length);
      EXPECT_EQ(text.find("<a:c>x</a:c>") != std::string::npos, c.kept) << c.levels;
    });
  }
  fs::remove_all(dir);
}
