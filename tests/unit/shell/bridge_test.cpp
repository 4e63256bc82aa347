// The bridge's wire format: which page messages are taken, and what goes back into the page, in what batches.
#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/outbox.h"

namespace {

// Every accepted test message carries this secret in its "key" field, and each
// parse_bridge_message call gets it as its second argument.
constexpr std::string_view kSecret = "s3cret";

TEST(BridgeMessage, ReadsCommandsAndDialogs) {
  // An invoke message carries id, cmd and an args object. The args come through as parsed, and the
  // repeated key "a" is kept twice rather than merged.
  auto call = parse_bridge_message(R"({"key":"s3cret","id":7,"op":"invoke","cmd":"count_files","args":{"a":1,"a":2}})",
                                   kSecret, Automation::off);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->op, BridgeRequest::Op::invoke);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->cmd, "count_files");
  EXPECT_EQ(json::dump(call->value), R"({"a":1,"a":2})");  // repeated keys reach the dispatcher

  // With no "args" field the value is an empty object, so a command is never handed a missing
  // value.
  auto bare =
      parse_bridge_message(R"({"key":"s3cret","id":1,"op":"invoke","cmd":"get_settings"})", kSecret, Automation::off);
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::dump(bare->value), "{}");

  // A save message takes its value from "options" instead of "args".
  auto save =
      parse_bridge_message(R"({"key":"s3cret","id":2,"op":"save","options":{"title":"t"}})", kSecret, Automation::off);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->op, BridgeRequest::Op::save);
  EXPECT_EQ(json::dump(save->value), R"({"title":"t"})");
}

TEST(BridgeMessage, RefusesMessagesWithoutTheSecretOrMalformed) {
  // Each message breaks one rule: a key that is missing, wrong, only a prefix or not a string; an
  // id that is zero, fractional or a string; an invoke without cmd; an unknown op; answer_dialog
  // outside automation mode; a top-level array; text after the object.
  const char* refused[] = {
      R"({"id":1,"op":"invoke","cmd":"x"})",
      R"({"key":"guess","id":1,"op":"invoke","cmd":"x"})",
      R"({"key":"s3cre","id":1,"op":"invoke","cmd":"x"})",
      R"({"key":1,"id":1,"op":"invoke","cmd":"x"})",
      R"({"key":"s3cret","id":0,"op":"invoke","cmd":"x"})",
      R"({"key":"s3cret","id":1.5,"op":"invoke","cmd":"x"})",
      R"({"key":"s3cret","id":"1","op":"invoke","cmd":"x"})",
      R"({"key":"s3cret","id":1,"op":"invoke"})",
      R"({"key":"s3cret","id":1,"op":"eval","cmd":"x"})",
      R"({"key":"s3cret","id":1,"op":"answer_dialog","answer":"/x"})",
      R"(["s3cret",1,"invoke","x"])",
      R"({"key":"s3cret","id":1,"op":"invoke","cmd":"x"} trailing)",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_bridge_message(text, kSecret, Automation::off)) << text;
}

TEST(BridgeMessage, AnswersAMessageNestedTooDeepWithTheReadersError) {
  // 300 is just past the 256-level limit and 50000 is far past it. Either way the keyed message is
  // not dropped but turned into a refused request that keeps id 9 and the reader's error.
  for (size_t depth : {size_t{300}, size_t{50000}}) {
    const std::string args = std::string(depth, '[') + std::string(depth, ']');
    auto call = parse_bridge_message(
        R"({"key":"s3cret","id":9,"op":"invoke","cmd":"get_settings","args":)" + args + "}", kSecret, Automation::off);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->op, BridgeRequest::Op::refused);
    EXPECT_EQ(call->id, 9);
    EXPECT_EQ(call->refusal, "JSON nested deeper than 256 levels");
    // Without the secret it is dropped like any other message.
    EXPECT_FALSE(parse_bridge_message(R"({"key":"guess","id":9,"op":"invoke","cmd":"x","args":)" + args + "}", kSecret,
                                      Automation::off));
  }
}

TEST(BridgeMessage, TakesScriptedDialogAnswersOnlyInAutomationMode) {
  // answer_dialog takes an array of paths. dialogs_shown is accepted only with Automation::on, and
  // the same text is refused with Automation::off.
  auto answer = parse_bridge_message(R"({"key":"s3cret","id":3,"op":"answer_dialog","answer":["/a","/b"]})", kSecret,
                                     Automation::on);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->op, BridgeRequest::Op::answer_dialog);
  EXPECT_EQ(json::dump(answer->value), R"(["/a","/b"])");
  EXPECT_TRUE(parse_bridge_message(R"({"key":"s3cret","id":4,"op":"dialogs_shown"})", kSecret, Automation::on));
  EXPECT_FALSE(parse_bridge_message(R"({"key":"s3cret","id":4,"op":"dialogs_shown"})", kSecret, Automation::off));
}

TEST(BridgeScripts, PutOnlyAsciiJsonIntoThePage) {
  const std::vector<std::string> items = {
      answer_item(5, Answer{true, "{\"t\":\"中\u2028\\\"</script>\"}", {}}),
      answer_item(6, Answer{false, {}, "找不到 \"x\"\n');alert(1);//"}),
      answer_item(7, Answer{true, "not json", {}}),
      event_item("quarmel://ffmpeg\");alert(1);//", "\"进度\""),
  };
  EXPECT_EQ(delivery_script(items),
            "window.quarmel.__deliver(["
            R"(["resolve",5,true,{"t":"\u4e2d\u2028\"</script>"}],)"
            R"(["resolve",6,false,"\u627e\u4e0d\u5230 \"x\"\n');alert(1);//"],)"
            R"(["resolve",7,true,null],)"
            R"(["emit","quarmel://ffmpeg\");alert(1);//","\u8fdb\u5ea6"]]);)");
}

TEST(BridgeScripts, TheBridgeHoldsItsSecretAndOffersAutomationOnlyWhenAsked) {
  // Each call makes a new 64-character secret. The script embeds it as the key constant and sets
  // automation by writing if (true) or if (false).
  std::string secret = new_bridge_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, new_bridge_secret());
  std::string normal = bridge_script(secret, Automation::off);
  EXPECT_NE(normal.find("const key = \"" + secret + "\";"), std::string::npos);
  EXPECT_NE(normal.find("if (false)"), std::string::npos);
  EXPECT_NE(bridge_script(secret, Automation::on).find("if (true)"), std::string::npos);
}

}  // namespace

namespace {

// Collects each item's JSON text, so that a batch compares as a list of strings.
std::vector<std::string> texts(const Outbox::Batch& batch) {
  std::vector<std::string> out;
  for (const auto& item : batch.items) out.push_back(item.json);
  return out;
}

}  // namespace

TEST(Outbox, HandsOutItemsOldestFirstInBoundedBatches) {
  Outbox box;
  // take(count, bytes) hands out items oldest first. An item joins the batch only while both the
  // count and the byte total stay within bounds, except the first item, which always goes. The
  // batch's more flag says whether items remain.
  for (std::string text : {"a", "bb", "ccc", "dddd", "e"}) box.push({text, std::nullopt});
  auto first = box.take(10, 3);  // "a" + "bb" fit, "ccc" would pass 3 bytes
  EXPECT_EQ(texts(first), (std::vector<std::string>{"a", "bb"}));
  EXPECT_TRUE(first.more);
  auto second = box.take(10, 2);  // an item larger than the bound still goes, alone
  EXPECT_EQ(texts(second), (std::vector<std::string>{"ccc"}));
  // A count bound of 1 stops after one item whatever the bytes.
  auto third = box.take(1, 100);
  EXPECT_EQ(texts(third), (std::vector<std::string>{"dddd"}));
  EXPECT_TRUE(third.more);
  auto last = box.take(10, 100);
  EXPECT_EQ(texts(last), (std::vector<std::string>{"e"}));
  EXPECT_FALSE(last.more);
  // An empty box gives an empty batch.
  EXPECT_TRUE(box.take(10, 100).items.empty());
}

TEST(Outbox, AsksForOneWakeUpUntilATakeEmptiesIt) {
  Outbox box;
  // push returns true only when the taker must be woken: for the first item into an empty box.
  // While a wake-up is pending, or a take left items behind, it returns false.
  EXPECT_TRUE(box.push({"1", std::nullopt}));
  EXPECT_FALSE(box.push({"2", 3}));  // the wake-up asked for is still coming
  box.take(1, 100);                  // "2" is left: the taker comes back by itself
  EXPECT_FALSE(box.push({"3", std::nullopt}));
  auto rest = box.take(10, 100);
  EXPECT_EQ(texts(rest), (std::vector<std::string>{"2", "3"}));
  // The generation pushed with an item is kept with it through take.
  EXPECT_EQ(rest.items[0].generation, std::optional<uint64_t>(3));
  EXPECT_TRUE(box.push({"4", std::nullopt}));  // emptied: the next item must wake the taker
}
