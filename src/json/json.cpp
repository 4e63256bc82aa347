// Strict JSON reading into source-ordered values (repeated keys kept) and the compact writers.
#include "json/json.h"

#include <vector>

namespace json {
namespace {

using Members = std::vector<std::pair<const std::string, Json>>;

// Builds an ordered value from SAX events; a repeated key is appended rather than merged.
// Below kMaxDepth nothing is built: the text is still read to its end and then refused.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  // The value built so far. When the text is too deep it holds the outline, with every level below
  // kMaxDepth left out.
  Json root;
  // The parser's message. It stays empty when the parse stopped because a callback returned false,
  // as binary does.
  std::string error;
  bool too_deep = false;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  // Returning false stops the parse; JSON text has no binary values.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  // The key is held until place attaches it to the next value.
  bool key(string_t& k) override {
    m_key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // The open containers, innermost last. The pointers stay valid because a parent gets a new
  // member only after its open child has closed and been popped, so the parent's storage never
  // moves under a pointer still on the stack.
  std::vector<Json*> m_stack;
  std::string m_key;
  size_t m_skipped = 0;  // open levels below kMaxDepth

  Json* place(Json v) {
    if (m_stack.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* parent = m_stack.back();
    if (parent->is_array()) {
      parent->get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent->get_ref<Json::array_t&>().back();
    }
    // ordered_json's object is a vector of key/value pairs. Appending to the vector directly skips
    // the key lookup, so a repeated key becomes a second member instead of replacing the first.
    auto& members = static_cast<Members&>(parent->get_ref<Json::object_t&>());
    members.emplace_back(std::move(m_key), std::move(v));
    return &members.back().second;
  }
  // Scalars inside skipped levels are dropped, but the parse goes on so the text is still checked
  // to its end.
  bool put(Json v) {
    if (m_skipped == 0) place(std::move(v));
    return true;
  }
  // With 256 containers open, the 257th is counted in m_skipped and not built. Everything inside
  // it then only moves the count, until its matching close brings the count back to 0.
  bool open(Json v) {
    if (m_skipped > 0 || m_stack.size() >= kMaxDepth) {
      too_deep = true;
      ++m_skipped;
      return true;
    }
    m_stack.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    if (m_skipped > 0) --m_skipped;
    else m_stack.pop_back();
    return true;
  }
};

// Indent -1 gives compact text. `replace` writes invalid UTF-8 in a string as U+FFFD instead of
// throwing.
std::string dump_with(const auto& value, bool ascii) {
  return value.dump(-1, ' ', ascii, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

Result<Json> parse_strict(std::string_view text, Json* outline) {
  // The byte-order mark is refused before parsing, with a position-style message.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return error("unexpected byte-order mark at line 1 column 1");
  }
  StrictBuilder builder;
  // strict=true makes anything after the single value an error, and comments are read as errors
  // rather than skipped.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return error(builder.error.empty() ? "invalid JSON" : builder.error);
  // A too-deep text parses without error, so depth is refused only here, after the whole text has
  // been checked.
  if (builder.too_deep) {
    if (outline) *outline = std::move(builder.root);
    return error(kTooDeepText);
  }
  return std::move(builder.root);
}

std::string dump(const Json& value) { return dump_with(value, false); }
std::string dump(const SortedJson& value) { return dump_with(value, false); }
std::string dump_ascii(const Json& value) { return dump_with(value, true); }
std::string dump_ascii(const SortedJson& value) { return dump_with(value, true); }
// A one-string JSON value is dumped, so the quoting and escaping match `dump`.
std::string quote(std::string_view text) { return dump(Json(std::string(text))); }

}  // namespace json
