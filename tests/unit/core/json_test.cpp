// Strict JSON reading: one value, no byte-order mark, valid UTF-8, repeated keys kept.
#include <gtest/gtest.h>

#include "json/json.h"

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
  for (const char* text : bad) EXPECT_FALSE(json::parse_strict(text).ok()) << text;
}

TEST(StrictJson, AllowsTheFourBlanksAround) {
  auto v = json::parse_strict(" \t\r\n{\"a\":[1,2.5,\"x\",null,true]}\n ");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::dump(*v), R"({"a":[1,2.5,"x",null,true]})");
}

TEST(StrictJson, KeepsRepeatedKeysInSourceOrder) {
  auto v = json::parse_strict(R"({"b":1,"a":2,"b":{"c":[3]}})");
  ASSERT_TRUE(v.ok());
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(json::dump(*v), R"({"b":1,"a":2,"b":{"c":[3]}})");
}

TEST(JsonWriters, SortedForEventsAsciiForScript) {
  SortedJson payload;
  payload["ts"] = "x";
  payload["level"] = "info";
  payload["msg"] = "中\u2028</script>";
  EXPECT_EQ(json::dump(payload), "{\"level\":\"info\",\"msg\":\"中\u2028</script>\",\"ts\":\"x\"}");
  EXPECT_EQ(json::dump_ascii(payload), R"({"level":"info","msg":"\u4e2d\u2028</script>","ts":"x"})");
}
