// The record reader's rules and exact error texts, over object and array forms.
#include <gtest/gtest.h>

#include "json/record.h"

namespace {

// Two required fields and two optional ones with defaults; the order of the spec's rows sets the
// array positions, the order of written keys and the element count quoted in length errors.
struct Sample {
  std::string dir;
  uint32_t width = 0;
  double ratio = 0.5;
  bool flag = true;
  static const record::Spec<Sample>& record_spec() {
    static const record::Spec<Sample> spec{
        "Sample",
        {record::required("dir", &Sample::dir), record::required("width", &Sample::width),
         record::optional("ratio", &Sample::ratio), record::optional("flag", &Sample::flag)}};
    return spec;
  }
};

struct One {
  std::string path;
  static const record::Spec<One>& record_spec() {
    static const record::Spec<One> spec{"One", {record::required("path", &One::path)}};
    return spec;
  }
};

// Parsing must succeed, so any error comes from the record reader; "ok" stands for a record read
// without error, which then fails the comparison with the expected text.
template <class R>
std::string error_of(const char* text) {
  auto j = json::parse_strict(text);
  EXPECT_TRUE(j.ok()) << text;
  auto r = record::read_record<R>(*j);
  return r.ok() ? "ok" : r.error();
}

}  // namespace

TEST(RecordReader, ErrorTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"dir":"a"})", "missing field `width`"},
      {R"({"dir":"a","width":1,"dir":"b"})", "duplicate field `dir`"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 4 elements"},
      {R"(["a",1,0.5,true,5])", "invalid length 5, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"({"dir":1,"width":1})", "invalid type: integer `1`, expected a string"},
      {R"({"dir":"a","width":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"dir":"a","width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"dir":"a","width":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"dir":"a","width":"8"})", "invalid type: string \"8\", expected u32"},
      {R"({"dir":"a","width":1,"flag":null})", "invalid type: null, expected a boolean"},
      {R"({"dir":"a","width":1,"ratio":"x"})", "invalid type: string \"x\", expected f64"},
  };
  // A one-element array stops before the required width, five elements exceed Sample's four rows,
  // integers outside the u32 range are an "invalid value" while a float or a string is an "invalid
  // type".
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.input), c.error) << c.input;
  // With a single row the text says "1 element", in the singular.
  EXPECT_EQ(error_of<One>("[]"), "invalid length 0, expected struct One with 1 element");
}

TEST(RecordReader, DefaultsUnknownKeysAndShortArrays) {
  // The unknown key "other" is skipped both times despite its two types, raising no duplicate
  // error, and the object's key order need not follow the spec.
  auto r = record::read_record<Sample>(*json::parse_strict(R"({"width":7,"other":{"x":[1]},"dir":"d","other":2})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dir, "d");
  EXPECT_EQ(r->width, 7u);
  EXPECT_EQ(r->ratio, 0.5);
  EXPECT_TRUE(r->flag);
  // An array may stop where the remaining fields have defaults.
  auto a = record::read_record<Sample>(*json::parse_strict(R"(["d",4294967295,2])"));
  ASSERT_TRUE(a.ok()) << a.error();
  // 4294967295 is the largest u32 and is accepted, the integer 2 reads as the f64 2.0, and the
  // missing flag keeps its default true.
  EXPECT_EQ(a->width, 4294967295u);
  EXPECT_EQ(a->ratio, 2.0);
  EXPECT_TRUE(a->flag);
}

TEST(RecordReader, FirstFailingFieldInSourceOrderWins) {
  // Keys are read in source order and the first failure ends the read: a bad first width is
  // reported before the repeat or the missing dir, while a good first width makes the repeat the
  // error.
  EXPECT_EQ(error_of<Sample>(R"({"width":"x","width":2})"), "invalid type: string \"x\", expected u32");
  EXPECT_EQ(error_of<Sample>(R"({"width":1,"width":"x"})"), "duplicate field `width`");
}

namespace {

// Nests a vector of records, an optional integer and a record, so the written row order is checked
// at every level.
struct Outer {
  std::vector<One> items;
  std::optional<uint32_t> limit;
  Sample sample;
  static const record::Spec<Outer>& record_spec() {
    static const record::Spec<Outer> spec{
        "Outer",
        {record::required("items", &Outer::items), record::optional("limit", &Outer::limit),
         record::required("sample", &Outer::sample)}};
    return spec;
  }
};

}  // namespace

TEST(RecordWriter, WritesTheRowsInOrderAndReadsBackTheSameRecord) {
  // A null limit is read as an empty optional and written back as null.
  auto j = json::parse_strict(R"({"sample":{"width":7,"dir":"d"},"limit":null,"items":[{"path":"a"},{"path":"b"}]})");
  ASSERT_TRUE(j.ok());
  auto outer = record::read_record<Outer>(*j);
  ASSERT_TRUE(outer.ok()) << outer.error();
  const Json written = record::write_record(*outer);
  // Keys come out in spec order, not source order, and Sample's unset ratio and flag are written
  // with their defaults.
  EXPECT_EQ(
      json::dump(written),
      R"({"items":[{"path":"a"},{"path":"b"}],"limit":null,"sample":{"dir":"d","width":7,"ratio":0.5,"flag":true}})")
      << "keys in row order, defaults written out";
  auto again = record::read_record<Outer>(written);
  ASSERT_TRUE(again.ok()) << again.error();
  // Reading the written form and writing it again must give the same text.
  EXPECT_EQ(json::dump(record::write_record(*again)), json::dump(written));
}
