// The pool of toolkit objects and the namespace registration (white box:
// links the library's objects to reach the toolkit layer's test seam).
#include <gtest/gtest.h>

#include <exempi/xmp.h>

#include <string>

#include "metadata/merinth.h"
#include "metadata/merinth_namespaces.h"
#include "metadata/xmp_toolkit.h"

namespace {

merinth::toolkit::Meta NoObject() { return nullptr; }

// Makes the toolkit refuse new objects for one scope.
struct RefuseNewObjects {
  RefuseNewObjects() { merinth::toolkit::SetNewEmptyForTest(&NoObject); }
  ~RefuseNewObjects() { merinth::toolkit::SetNewEmptyForTest(nullptr); }
};

}  // namespace

TEST(PoolTest, DocumentWithoutObjectHoldsNoSlot) {
  Merinth* failed = nullptr;
  {
    RefuseNewObjects refuse;
    failed = new Merinth;
  }
  EXPECT_EQ(failed->ErrStr(), "Create XAP failed");
  int pages = 1;
  EXPECT_FALSE(failed->GetNrPages(pages));
  EXPECT_EQ(failed->ErrStr(), "Illegal XAP");
  EXPECT_EQ(pages, 0);
  EXPECT_FALSE(failed->SetNrPages(2));
  EXPECT_EQ(failed->ErrStr(), "Illegal XAP");
  EXPECT_EQ(failed->GetXML(), "");
  EXPECT_EQ(failed->ErrStr(), "");

  // Documents made after it take the free slots; destroying the failed one
  // must not release any of them.
  Merinth a, b, c;
  ASSERT_TRUE(a.SetNrPages(11));
  ASSERT_TRUE(b.SetNrPages(12));
  ASSERT_TRUE(c.SetNrPages(13));
  Merinth copyOfFailed(*failed);
  delete failed;
  EXPECT_FALSE(copyOfFailed.GetNrPages(pages));
  EXPECT_TRUE(a.GetNrPages(pages));
  EXPECT_EQ(pages, 11);
  EXPECT_TRUE(b.GetNrPages(pages));
  EXPECT_EQ(pages, 12);
  EXPECT_TRUE(c.GetNrPages(pages));
  EXPECT_EQ(pages, 13);

  // A failed document recovers by parsing a packet.
  EXPECT_TRUE(copyOfFailed.SetXML(a.GetXML()));
  EXPECT_TRUE(copyOfFailed.GetNrPages(pages));
  EXPECT_EQ(pages, 11);
}

TEST(PoolTest, SetXmlWithoutNewObjectKeepsThePacket) {
  Merinth doc;
  ASSERT_TRUE(doc.SetNrPages(4));
  std::string text = doc.GetXML();
  {
    RefuseNewObjects refuse;
    EXPECT_FALSE(doc.SetXML(text));
    EXPECT_EQ(doc.ErrStr(), "Create XAP failed");
  }
  int pages = 0;
  EXPECT_TRUE(doc.GetNrPages(pages));
  EXPECT_EQ(pages, 4);
}

TEST(PoolTest, NamespacesRegisteredWithTheirPrefixes) {
  Merinth doc;  // registers on first use
  XmpStringPtr prefix = xmp_string_new();
  for (const auto& reg : merinth::ns::kRegistrations) {
    ASSERT_TRUE(xmp_namespace_prefix(reg.uri, prefix)) << reg.uri;
    EXPECT_EQ(std::string(xmp_string_cstr(prefix)), std::string(reg.prefix) + ":") << reg.uri;
  }
  xmp_string_free(prefix);
  // Many documents later, the registration has not been repeated in a way
  // that changed any prefix.
  for (int i = 0; i < 100; ++i) Merinth more;
  std::string xml;
  Merinth doc2;
  doc2.SetNrPages(1);
  xml = doc2.GetXML();
  EXPECT_NE(xml.find("xmlns:qzGr=\"http://ns.velqor.org/merinth/grinfo/1.0/\""), std::string::npos);
}
