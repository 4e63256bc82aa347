// The hidden-text family's command: the generation answers the page directly.
#include "tasks/hidden_text/hidden_text.h"

namespace {

Result<Json> gen_hidden_text(App&, const Args& a) {
  auto args = a.get<HiddenTextArgs>("args");
  if (!args) return std::move(args).take_error();
  auto result = make_hidden_text(*args);
  if (!result) return std::move(result).take_error();
  return record::write_record(*result);
}

}  // namespace

void register_hidden_text_commands(CommandTable& table) {
  // The generation runs inside the command's own unit on the runtime's worker.
  table.add_async("gen_hidden_text", gen_hidden_text);
}
