// Defaults and comparisons of the value records.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "metadata/merinth_records.h"

// MerExtRef and MerPagRange default their numbers to -1, and MerUsedRef defaults to page 1 even
// when built from two texts. MerUsedDigFilmRef gets the "image/ZM_DF" rendition class only when
// given a name.
TEST(RecordsTest, Defaults) {
  MerDimDatDigFilm film;
  EXPECT_EQ(film.units, "mm");
  EXPECT_EQ(film.hdist, 1.0);
  EXPECT_EQ(film.vdist, 1.0);
  EXPECT_EQ(film.hscale, 1.0);
  EXPECT_EQ(film.vscale, 1.0);
  EXPECT_TRUE(film.filmFieldsAbsent);
  EXPECT_EQ(film.nrInksOriginal, 0);
  EXPECT_EQ(film.scanlinedirection, 0);

  MerDimDat dim;
  EXPECT_EQ(dim.units, "mm");
  EXPECT_EQ(dim.vshrink, 1.0);
  EXPECT_EQ(dim.hshrink, 1.0);
  EXPECT_FALSE(dim.readerspread);

  EXPECT_EQ(MerColorSpace().colorprofloc, "Untagged");
  EXPECT_EQ(MerExtRef().pagenr, -1);
  EXPECT_EQ(MerExtRef().count, -1);
  EXPECT_EQ(MerUsedRef().pagenr, 1);
  EXPECT_EQ(MerUsedRef("a", "b").pagenr, 1);
  EXPECT_TRUE(MerLay().printable);
  EXPECT_FALSE(MerLay().locked);
  EXPECT_EQ(MerPagRange().start, -1);
  EXPECT_EQ(MerPagRange().end, -1);
  EXPECT_EQ(MerDigFilmVersion().version, 100);

  MerBarcode bar;
  EXPECT_EQ(bar.BarWidthReduction, 1.0);
  EXPECT_EQ(bar.Magnification, 1.0);
  EXPECT_EQ(bar.Narrow, 1.0);
  EXPECT_EQ(bar.Ratio, 1.0);
  EXPECT_TRUE(bar.hasMagnification);

  EXPECT_EQ(MerUsedDigFilmRef("x").renditionClass, "image/ZM_DF");
  EXPECT_EQ(MerUsedDigFilmRef().renditionClass, "");

  MerExtRef full("id", "rc", 3, "image", 7);
  EXPECT_EQ(full.pagenr, 3);
  EXPECT_EQ(full.type, "image");
  EXPECT_EQ(full.count, 7);
  MerExtRef two("id", "rc");
  EXPECT_EQ(two.pagenr, -1);
  EXPECT_EQ(two.count, -1);
}

// pagenr takes part in ==, but rendition, type and count do not: b differs in all three and is
// still equal until its page changes.
TEST(RecordsTest, ExtRefEqualityIgnoresRenditionAndCount) {
  MerExtRef a("file:a", "x", 0, "image", 1);
  MerExtRef b("file:a", "y", 0, "other", 9);
  EXPECT_TRUE(a == b);
  b.pagenr = 1;
  EXPECT_FALSE(a == b);
}

// For MerInk, colour and coverage are ignored but frequency counts. MerInkBasic compares
// attribute.
TEST(RecordsTest, InkEqualityIgnoresColourAndCoverage) {
  MerInk a, b;
  a.name = b.name = "Cyan";
  a.r = 1.0;
  b.hasCoverage = true;
  b.pct = 50;
  EXPECT_TRUE(a == b);
  b.frequency = 150;
  EXPECT_FALSE(a == b);
  MerInkBasic c, d;
  c.attribute = "opaque";
  EXPECT_FALSE(c == d);
}

// hasMagnification chooses which size field counts. With it, Narrow is ignored. Without it, Narrow
// decides and Magnification (3.0 against 1.0) is ignored.
TEST(RecordsTest, BarcodeEqualityFollowsSizeChoice) {
  MerBarcode a, b;
  b.Narrow = 2.0;
  EXPECT_TRUE(a == b);  // both with magnification: Narrow does not count
  a.hasMagnification = b.hasMagnification = false;
  EXPECT_FALSE(a == b);
  b.Narrow = a.Narrow;
  b.Magnification = 3.0;
  EXPECT_TRUE(a == b);
}

// MerLay compares name only, and MerTarquil ignores its second text. MerFont's third argument and
// MerCadReg's orgY do count.
TEST(RecordsTest, NameOnlyEqualities) {
  MerLay a, b;
  a.name = b.name = "L";
  b.locked = true;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(MerTarquil("n", "1") == MerTarquil("n", "2"));
  EXPECT_FALSE(MerFont("f", "t", true) == MerFont("f", "t", false));
  MerCadReg c, d;
  d.orgY = 0.5;
  EXPECT_FALSE(c == d);
}

// Ordering is strict: a copy is equal and not less. Among unscreened records, autopressDGCLW "a"
// sorts before "b".
TEST(RecordsTest, ScreenComparisons) {
  MerScreen a;
  a.singlepressDGC = "s";
  a.autopressDGCLW = "b";
  MerScreen copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(copy < a);  // equal records are not less
  MerScreen other = a;
  other.autoplateDGCLW = "x";
  EXPECT_FALSE(other == a);

  MerScreen smaller = a;
  smaller.autopressDGCLW = "a";
  EXPECT_TRUE(smaller < a);
  EXPECT_FALSE(a < smaller);

  MerScreen screened = a;
  screened.hasScreening = true;
  screened.singlepressDGC = "z";
  EXPECT_TRUE(screened < a);  // screening first, whatever the texts
  EXPECT_FALSE(a < screened);

  // Both are screened with the same dotshape, so frequency 100 against 150 decides even though
  // s1's gamma "zzz" would sort last.
  MerScreen s1 = screened, s2 = screened;
  s1.dotshape = "round";
  s2.dotshape = "round";
  s1.frequency = 100;
  s2.frequency = 150;
  s1.gamma = "zzz";
  EXPECT_TRUE(s1 < s2);  // frequency decides before the texts
}

// Equal records are not less. A shorter values list sorts first ({0,0} before four values), and
// the name decides before length ("m" with six values sorts before "n").
TEST(RecordsTest, DgccOrderingIsStrict) {
  MerDgcc a{"n", {0, 0, 50, 40}};
  MerDgcc b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  MerDgcc shorter{"n", {0, 0}};
  EXPECT_TRUE(shorter < a);
  MerDgcc named{"m", {0, 0, 50, 40, 1, 1}};
  EXPECT_TRUE(named < a);
  b.values[3] = 41;
  EXPECT_TRUE(a < b);

  // Sorting and sets need a strict weak ordering.
  std::vector<MerDgcc> many(50, a);
  many.push_back(shorter);
  // 51 records with 50 equal copies exercise std::sort. The set then keeps one element per
  // equivalence class, which leaves two.
  std::sort(many.begin(), many.end());
  EXPECT_EQ(many.front(), shorter);
  std::set<MerDgcc> unique(many.begin(), many.end());
  EXPECT_EQ(unique.size(), 2u);
}

// After the first text, the second text breaks ties ("x" before "y"), and so does pagenr (1 before
// 2).
TEST(RecordsTest, UsedRefOrdering) {
  MerUsedRef a("a", "x"), b("a", "y"), c("a", "x");
  c.pagenr = 2;
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(a < a);
  EXPECT_FALSE(a == c);
}
