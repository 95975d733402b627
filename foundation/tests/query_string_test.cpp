/*
 * Tests URL decoding, query string parsing, and the named value and hash table types the parser
 * builds on. UrlDecode works in place on a zero-ended buffer and returns whether the whole text
 * decoded. A QUERY_STRING splits its text at '&' and '=', decodes each part, and stores the pairs
 * in a hash table looked up by key; for a repeated key, the pair that stood last in the text is
 * found. Construction echoes the pieces to standard output, so the tests capture that output,
 * either to check it or to keep it quiet.
 */
#include "foundation/query_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/named_values.h"

namespace {

// One decode: the input is copied into a writable buffer and decoded with or without the allow-any
// flag; both the returned flag and the buffer's final text are checked.
struct DecodeCase {
  const char* input;
  bool allowAny;
  bool ok;
  std::string output;
};

// A '%' not followed by two hex digits stops decoding and returns false, leaving the decoded part
// followed by the rest as it was: "a%20b%zz" becomes "a b%zz". Without allow-any, a character such
// as '/' also stops it: "a+%41/b%20" gives "a A" followed by "/b%20" untouched.
TEST(UrlDecode, Cases) {
  const DecodeCase cases[] = {
      {"a%20b+c", true, true, "a b c"},
      {"%4a", true, true, "J"},
      {"%4A", true, true, "J"},
      {"", true, true, ""},
      {"a/b.c?d", true, true, "a/b.c?d"},
      {"%e4%B8%ad", true, true, "\xE4\xB8\xAD"},
      {"100%", true, false, "100%"},
      {"%2", true, false, "%2"},
      {"x%4", true, false, "x%4"},
      {"%g1", true, false, "%g1"},
      // The undecoded rest follows the decoded part; nothing is repeated.
      {"a%20b%zz", true, false, "a b%zz"},
      {"%41%42%4", true, false, "AB%4"},
      {"a+b%", true, false, "a b%"},
      // Without the allow-any flag only letters, digits, '+' and escapes pass.
      {"abc123", false, true, "abc123"},
      {"a%2Fb", false, true, "a/b"},
      {"a+%41/b%20", false, false, "a A/b%20"},
  };
  for (const DecodeCase& c : cases) {
    // The +1 copies the terminating zero, since UrlDecode reads up to it and writes into the same
    // buffer.
    std::vector<char> buf(c.input, c.input + std::strlen(c.input) + 1);
    EXPECT_EQ(QUERY_STRING::UrlDecode(buf.data(), c.allowAny), c.ok) << c.input;
    EXPECT_EQ(std::string(buf.data()), c.output) << c.input;
  }
}

// The escape of zero writes a zero byte, so the C string ends there even though decoding succeeds.
TEST(UrlDecode, PercentZeroEndsTheText) {
  char buf[] = "ab%00cd";
  EXPECT_TRUE(QUERY_STRING::UrlDecode(buf, true));
  EXPECT_STREQ(buf, "ab");
}

// Well-formed escapes decode as Python's urllib does (one run for all).
TEST(UrlDecode, AgreesWithPython) {
  const std::vector<std::string> inputs = {"a%20b+c",    "%7e%7E~", "x%2B%2b+y", "%C3%A9t%C3%A9",
                                           "%00%ff%80z", "plain",   "%25%2525",  "+%2b+"};
  // A single python3 process decodes every input, each passed as one single-quoted shell argument,
  // and prints one hex line per input; its standard error is discarded.
  std::string cmd =
      "python3 -c \"import sys,urllib.parse\n"
      "for a in sys.argv[1:]: print(urllib.parse.unquote_to_bytes(a.replace('+',' ')).hex())\"";
  for (const std::string& input : inputs) cmd += " '" + input + "'";
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) lines.emplace_back(line);
  // A failing exit with no output is taken to mean python3 is absent, and the test is skipped.
  if (pclose(p) != 0 && lines.empty()) GTEST_SKIP() << "python3 not available";
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string expected;
    // Reads two hex digits per byte up to the newline: "4120" gives "A ".
    for (size_t j = 0; j + 1 < lines[i].size() && lines[i][j] != '\n'; j += 2)
      expected += static_cast<char>(std::stoi(lines[i].substr(j, 2), nullptr, 16));
    std::vector<char> buf(inputs[i].begin(), inputs[i].end());
    buf.push_back(0);
    ASSERT_TRUE(QUERY_STRING::UrlDecode(buf.data(), true));
    // Compared byte by byte: the decoded text may hold a zero byte.
    EXPECT_EQ(std::string(buf.data(), expected.size()), expected) << inputs[i];
  }
}

// In "a=1&b=&c", the c without '=' is not stored, and b is stored with no value, so Count is 2.
// The echo shows the pieces handled from last to first, each stored pair followed by its key and
// value.
TEST(QueryString, PairsFromLastToFirst) {
  char text[] = "a=1&b=&c";
  testing::internal::CaptureStdout();
  QUERY_STRING q(true, text);
  std::string echoed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.Count(), 2);
  ASSERT_NE(q.Find("a"), nullptr);
  EXPECT_STREQ(q.Find("a")->Value(), "1");
  ASSERT_NE(q.Find("b"), nullptr);
  EXPECT_FALSE(q.Find("b")->HasValue());
  EXPECT_EQ(q.Find("c"), nullptr);
  EXPECT_EQ(echoed,
            "c\n"
            "b=\n"
            "key: \"b\" value: \"\"\n"
            "a=1\n"
            "key: \"a\" value: \"1\"\n");
}

struct ParseCase {
  const char* text;
  bool caseSensitive;
  int count;
  const char* key;    // looked up afterwards (may be null)
  const char* value;  // expected value, or null when the key is missing
};

// A malformed escape in either the key ("%zz=1") or the value ("a=100%") drops that pair. Empty
// pieces between '&' signs add nothing. Keys match ignoring case only when caseSensitive is false.
TEST(QueryString, Cases) {
  const ParseCase cases[] = {
      {"", true, 0, "a", nullptr},
      {"k=v", true, 1, "k", "v"},
      {"k=1&k=2", true, 2, "k", "2"},  // the last in the text is found
      {"Key=v", false, 1, "KEY", "v"},
      {"Key=v", true, 1, "KEY", nullptr},
      {"%zz=1&ok=2", true, 1, "ok", "2"},
      {"a=100%&b=x", true, 1, "a", nullptr},
      {"&&&", true, 0, "", nullptr},
      {"a=1&&b=2&", true, 2, "b", "2"},
      {"f%20n=x+y%2Fz", true, 1, "f n", "x y/z"},
      {"=v", true, 1, nullptr, nullptr},
  };
  for (const ParseCase& c : cases) {
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    testing::internal::CaptureStdout();
    QUERY_STRING q(c.caseSensitive, buf.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(q.Count(), c.count) << c.text;
    if (c.key == nullptr) continue;
    const NAMED_VALUE* found = q.Find(c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.text;
    } else {
      ASSERT_NE(found, nullptr) << c.text;
      EXPECT_STREQ(found->Value(), c.value) << c.text;
    }
  }
}

TEST(QueryString, NullTextAndManyPairs) {
  QUERY_STRING none(true, nullptr);
  EXPECT_EQ(none.Count(), 0);
  // Parsing a null text returns 1.
  EXPECT_EQ(none.Parse(nullptr), 1);

  std::string text;
  // 60 distinct keys k0 to k59, each valued i*7, so k59 must be found with "413".
  for (int i = 0; i < 60; ++i)
    text += (i ? "&k" : "k") + std::to_string(i) + "=" + std::to_string(i * 7);
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  testing::internal::CaptureStdout();
  QUERY_STRING q(true, buf.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.Count(), 60);
  for (int i = 0; i < 60; ++i) {
    const NAMED_VALUE* v = q.Find(("k" + std::to_string(i)).c_str());
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(std::string(v->Value()), std::to_string(i * 7));
  }
}

// The longest run of occupied slots: how far a lookup may have to probe.
int LongestRun(const HASH_TABLE& table) {
  int longest = 0, run = 0;
  for (int pass = 0; pass < 2; ++pass)  // twice round, for a run across the end
    for (int i = 0; i < table.SlotCount(); ++i) {
      run = table.SlotAt(i) != nullptr ? run + 1 : 0;
      longest = std::max(longest, std::min(run, table.SlotCount()));
    }
  return longest;
}

// However a caller chooses its keys, the work of a query stays linear in its
// length: keys that h * 3 + c maps onto few values, and one key repeated,
// leave no long probe runs and no pile of repeated entries.
TEST(QueryString, HostileKeysLeaveShortProbeRuns) {
  // key builds the i-th key; distinct is the number of different keys the table should end up
  // holding.
  struct CASE {
    const char* what;
    std::string (*key)(int);
    int distinct;
  } cases[] = {
      {"six-digit keys", [](int i) { return std::to_string(100000 + i); }, 20000},
      {"one key", [](int) { return std::string("a"); }, 1},
  };
  for (const CASE& c : cases) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += (i ? "&" : "") + c.key(i) + "=" + std::to_string(i);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    testing::internal::CaptureStdout();
    QUERY_STRING q(true, buf.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(q.Count(), 20000) << c.what;
    // q.Count counts every pair parsed, while the table keeps one entry per distinct key, so 20000
    // repeats of "a" leave one entry.
    EXPECT_EQ(q.Table().Count(), c.distinct) << c.what;
    EXPECT_LT(LongestRun(q.Table()), 200) << c.what;
    // The pair found is the one that stood last in the text.
    const NAMED_VALUE* last = q.Find(c.key(19999).c_str());
    ASSERT_NE(last, nullptr) << c.what;
    EXPECT_STREQ(last->Value(), "19999") << c.what;
  }
}

// A NAMED_OBJECT's key is its name's address, and 0 when the name is empty or it has no buffer. An
// INT_VALUE's key is its integer cast to uintptr_t, so -1 becomes the largest value. An empty
// value counts as no value, and SetValue(nullptr) reads back as "".
TEST(NamedValues, NamesValuesAndKeys) {
  NAMED_OBJECT named("abc");
  EXPECT_STREQ(named.Name(), "abc");
  EXPECT_EQ(named.Key(), reinterpret_cast<uintptr_t>(named.Name()));
  named.SetName("");
  EXPECT_FALSE(named.HasName());
  EXPECT_EQ(named.Key(), 0u);
  NAMED_OBJECT buffer(16);
  EXPECT_STREQ(buffer.Name(), "");
  NAMED_OBJECT noBuffer(0);
  EXPECT_EQ(noBuffer.Key(), 0u);

  NAMED_VALUE pair("k", "");
  EXPECT_FALSE(pair.HasValue());
  pair.SetValue("v");
  EXPECT_STREQ(pair.Value(), "v");
  pair.SetValue(nullptr);
  EXPECT_STREQ(pair.Value(), "");

  EXPECT_EQ(INT_VALUE(42).Key(), 42u);
  EXPECT_EQ(INT_VALUE(-1).Key(), static_cast<uintptr_t>(-1));

  STRING_HASH_TABLE table(false, true, 2, 0);
  table.Insert(new NAMED_VALUE("Alpha", "1"));
  table.Insert(new NAMED_VALUE("beta", "2"));
  table.Insert(new NAMED_VALUE("GAMMA", "3"));
  // Finding "gamma" for the inserted "GAMMA" shows that this table compares names ignoring case.
  ASSERT_NE(table.Find("gamma"), nullptr);
  EXPECT_STREQ(static_cast<NAMED_VALUE*>(table.Find("gamma"))->Value(), "3");
}

}  // namespace
