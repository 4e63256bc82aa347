// The general commands: settings, stopping tasks, the exported log, counting files,
// opening folders and links, and the installed-font list.
#include "commands.h"

#include "files/files.h"
#include "platform/file_io.h"
#include "platform/opener.h"
#include "png/font_table.h"

namespace {

Result<Json> get_settings(App& app, const Args&) { return settings_to_json(app.state().settings()); }

Result<Json> save_settings(App& app, const Args& a) {
  auto s = a.get<Settings>("settings");
  if (!s) return std::move(s).take_error();
  if (auto saved = save_settings_file(app.state().settings_path(), *s); !saved) return std::move(saved).take_error();
  app.state().set_settings(*s);
  return Json(nullptr);
}

Result<Json> stop_task(App& app, const Args& a) {
  auto id = a.get<std::string>("taskId");
  if (!id) return std::move(id).take_error();
  app.state().stop_task(*id);
  return Json(nullptr);
}

Result<Json> save_log_text(App&, const Args& a) {
  auto path = a.get<std::string>("path");
  if (!path) return std::move(path).take_error();
  auto content = a.get<std::string>("content");
  if (!content) return std::move(content).take_error();
  if (text::trim(*path).empty()) return error("保存路径为空");
  fs::path p(*path);
  if (p.has_parent_path() && !p.parent_path().empty()) {
    if (Status made = make_folder(p.parent_path()); !made) return std::move(made).take_error();
  }
  if (auto w = platform::write_file_replacing(p, "\xEF\xBB\xBF" + *content); !w) return error("写入失败：" + w.error());
  return Json(nullptr);
}

Result<Json> count_files(App&, const Args& a) {
  auto dir = a.get<std::string>("dir");
  if (!dir) return std::move(dir).take_error();
  auto exts = a.get<std::vector<std::string>>("exts");
  if (!exts) return std::move(exts).take_error();
  auto recursive = a.get<bool>("recursive");
  if (!recursive) return std::move(recursive).take_error();
  if (text::trim(*dir).empty()) return Json(0);
  auto files = collect_files(*dir, *exts, *recursive);
  return Json(files ? files->size() : 0);
}

// True when the text starts with a URL scheme ("file:", "https:", "mailto:" ...): a scheme of
// two or more characters, so that a drive letter is still a path.
bool names_a_url(std::string_view text) {
  size_t i = 0;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  while (i < text.size() && (letter(text[i]) || (i > 0 && ((text[i] >= '0' && text[i] <= '9') || text[i] == '+' ||
                                                           text[i] == '-' || text[i] == '.')))) {
    ++i;
  }
  return i >= 2 && i < text.size() && text[i] == ':';
}

// The folder to show: the nearest existing folder of the path (the path itself when it is one),
// made absolute, so the opener only ever gets a plain local folder, never a file, a link to
// open or something that reads as an option.
fs::path folder_to_show(const std::string& path) {
  std::error_code ec;
  fs::path p = path.empty() ? fs::current_path(ec) : fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path("/");
  while (!fs::is_directory(p, ec) && p.has_relative_path()) p = p.parent_path();
  return p;
}

Result<Json> open_in_explorer(App&, const Args& a) {
  auto path = a.get<std::string>("path");
  if (!path) return std::move(path).take_error();
  if (names_a_url(*path)) return error("只能打开本机的文件夹：" + *path);
  if (auto s = platform::open_with_system(folder_to_show(*path).native()); !s) return std::move(s).take_error();
  return Json(nullptr);
}

Result<Json> open_external(App&, const Args& a) {
  auto url = a.get<std::string>("url");
  if (!url) return std::move(url).take_error();
  std::string u = text::trim(*url);
  if (!u.starts_with("http://") && !u.starts_with("https://")) return error("链接地址不合法");
  if (!platform::open_with_system(u)) return error("打不开链接，请确认已安装浏览器");
  return Json(nullptr);
}

// Every table font resolves (its Windows file, an installed face of its kind or the built-in
// face: see `stand_in_face`), so each is available.
Result<Json> list_fonts(App&, const Args&) {
  Json out = Json::array();
  for (const SystemFont& f : font_table()) {
    Json row = Json::object();
    row["name"] = f.name;
    row["available"] = true;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

void register_general_commands(CommandTable& t) {
  t.add_sync("get_settings", get_settings);
  t.add_sync("save_settings", save_settings);
  t.add_sync("stop_task", stop_task);
  t.add_sync("save_log_text", save_log_text);
  t.add_sync("count_files", count_files);
  t.add_sync("open_in_explorer", open_in_explorer);
  t.add_sync("open_external", open_external);
  t.add_sync("list_fonts", list_fonts);
}
