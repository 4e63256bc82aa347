// Strict JSON reading: one value, no byte-order mark, valid UTF-8, repeated keys kept.
#include <gtest/gtest.h>

#include "json/json.h"

// Each text breaks a different rule and must be refused; the vertical tab in the last case counts
// as whitespace for many parsers but is not one of the four JSON allows.
TEST(StrictJson, RefusesWhatALenientReaderWouldTake) {
  const char* bad[] = {
      "\xEF\xBB\xBF{}",        // byte-order mark
      "{} x",                  // trailing text
      "{}{}",                  // two values
      "{\"a\":\"\xC3\x28\"}",  // invalid UTF-8 in a string
      "{\"a\":1,}",            // trailing comma
      "// c\n{}",              // comment
      "",                      // nothing
      "\v{}",                  // a blank JSON does not allow
  };
  // Streaming the text into the failure message names the case that was wrongly accepted.
  for (const char* text : bad) EXPECT_FALSE(json::parse_strict(text).ok()) << text;
}

TEST(StrictJson, AllowsTheFourBlanksAround) {
  // Space, tab, CR and LF may surround the value; the dump shows they are dropped while 2.5, null
  // and true come back as written.
  auto v = json::parse_strict(" \t\r\n{\"a\":[1,2.5,\"x\",null,true]}\n ");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::dump(*v), R"({"a":[1,2.5,"x",null,true]})");
}

TEST(StrictJson, KeepsRepeatedKeysInSourceOrder) {
  auto v = json::parse_strict(R"({"b":1,"a":2,"b":{"c":[3]}})");
  ASSERT_TRUE(v.ok());
  std::vector<std::string> keys;
  // Iterating items must yield "b" twice, so a reader that kept one value per key would fail here
  // with two keys.
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(json::dump(*v), R"({"b":1,"a":2,"b":{"c":[3]}})");
}

// Wraps inner in depth brackets on each side, so nested(3) is "[[[1]]]", 2 * 3 + 1 characters
// long.
std::string nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(StrictJson, RefusesNestingDeeperThanTheBound) {
  auto deepest = json::parse_strict(nested(json::kMaxDepth));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  EXPECT_EQ(json::dump(*deepest).size(), 2 * json::kMaxDepth + 1);
  // Past the bound every depth, up to a million, gets the same depth message.
  for (size_t depth : {json::kMaxDepth + 1, size_t{50000}, size_t{1000000}}) {
    auto v = json::parse_strict(nested(depth));
    ASSERT_FALSE(v.ok()) << depth;
    EXPECT_EQ(v.error(), "JSON nested deeper than 256 levels");
  }
  // Too deep and malformed: the syntax error is the one reported.
  EXPECT_NE(json::parse_strict(nested(50000) + "x").error(), "JSON nested deeper than 256 levels");
}

TEST(StrictJson, OutlinesATooDeepValueForTheCallerToNameIt) {
  Json outline;
  // The outline is filled although parsing fails, and "cmd" lies after the too-deep "args", so
  // top-level keys are still gathered past the deep part.
  auto v = json::parse_strict(R"({"id":3,"args":)" + nested(50000, R"({"a":1})") + R"(,"cmd":"x"})", &outline);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(outline["id"], 3);
  EXPECT_EQ(outline["cmd"], "x");
}

TEST(JsonWriters, SortedForEventsAsciiForScript) {
  SortedJson payload;
  payload["ts"] = "x";
  payload["level"] = "info";
  payload["msg"] = "中\u2028</script>";
  EXPECT_EQ(json::dump(payload), "{\"level\":\"info\",\"msg\":\"中\u2028</script>\",\"ts\":\"x\"}");
  EXPECT_EQ(json::dump_ascii(payload), R"({"level":"info","msg":"\u4e2d\u2028</script>","ts":"x"})");
}
