// The commands of the text-to-PNG page: theme and effect lists, rendering to a data URL,
// saving a render or a picture the page holds, and the proposed file name.
#include <array>

#include "commands.h"
#include "files/files.h"
#include "platform/file_io.h"
#include "png/effects.h"
#include "png/render.h"
#include "png/themes.h"

namespace {

// Prefixes for the two failures this file reports itself: a job the blocking pool could not
// finish, and a failed file write. The error text follows the prefix.
constexpr std::string_view kJobFailed = "渲染线程异常: ";
constexpr std::string_view kWriteFailed = "写入文件失败: ";

// The reply is {"image": a base64 PNG data URL, "info": the render record}.
Json render_reply(std::string_view png, const RenderInfo& info) {
  Json reply = Json::object();
  reply["image"] = "data:image/png;base64," + base64_encode(png);
  reply["info"] = record::write_record(info);
  return reply;
}

// The info is moved out before encode_png takes the whole render, because the render cannot be
// read after it is moved. Errors from rendering or encoding pass through unchanged.
Result<Json> png_render_job(const RenderRequest& req) {
  auto rendered = render_art_text(req);
  if (!rendered) return std::move(rendered).take_error();
  RenderInfo info = std::move(rendered->info);
  auto png = encode_png(std::move(*rendered));
  if (!png) return std::move(png).take_error();
  return render_reply(*png, info);
}

// `req` is taken by value, so forcing scale to 1.0 touches only this copy: a saved file is always
// rendered at scale 1, whatever scale the preview used. The reply is the info record only, with no
// image.
Result<Json> png_save_job(RenderRequest req, const std::string& path) {
  req.scale = 1.0;
  auto rendered = render_art_text(req);
  if (!rendered) return std::move(rendered).take_error();
  const Json info = record::write_record(rendered->info);
  auto png = encode_png(std::move(*rendered));
  if (!png) return std::move(png).take_error();
  if (auto w = platform::write_file_replacing(path, *png); !w) return error(std::string(kWriteFailed) + w.error());
  return info;
}

// Runs a render job on the blocking pool; a job that failed to finish gets the job error text.
template <class Job>
Result<Json> run_render_job(App& app, Job job) {
  // An error here means the job itself did not finish. A job that ran but failed returns its own
  // error inside `*outcome`, and that is passed on untouched.
  auto outcome = app.runtime().run_blocking(std::move(job));
  if (!outcome) return error(std::string(kJobFailed) + outcome.error());
  return std::move(*outcome);
}

Result<Json> png_render(App& app, const Args& a) {
  auto req = a.get<RenderRequest>("req");
  if (!req) return std::move(req).take_error();
  // The request is moved into the closure, so the job owns its copy when it runs later on another
  // thread.
  return run_render_job(app, [req = std::move(*req)] { return png_render_job(req); });
}

Result<Json> png_save(App& app, const Args& a) {
  auto req = a.get<RenderRequest>("req");
  if (!req) return std::move(req).take_error();
  auto path = a.get<std::string>("path");
  if (!path) return std::move(path).take_error();
  return run_render_job(app, [req = std::move(*req), path = std::move(*path)] { return png_save_job(req, path); });
}

// The picture bytes of a data URL or bare Base64 text: what follows the last comma, trimmed.
Result<std::string> decode_picture_data(std::string_view data) {
  // Searches for the last comma, so "data:image/png;base64,AAAA" yields "AAAA". Text with no comma
  // is taken whole as bare Base64. Blank text is refused before decoding, and text that decodes to
  // zero bytes gets the same error.
  const size_t comma = data.rfind(',');
  const std::string trimmed = text::trim(comma == std::string_view::npos ? data : data.substr(comma + 1));
  if (trimmed.empty()) return error("图片数据为空");
  auto bytes = base64_decode(trimmed);
  if (!bytes) return error("图片数据解码失败");
  if (bytes->empty()) return error("图片数据为空");
  return std::move(*bytes);
}

// The decoded bytes are written as they are, with no check that they form a PNG, and they replace
// any existing file. Success answers null.
Result<Json> png_save_bytes(App&, const Args& a) {
  auto data = a.get<std::string>("data");
  if (!data) return std::move(data).take_error();
  auto path = a.get<std::string>("path");
  if (!path) return std::move(path).take_error();
  auto bytes = decode_picture_data(*data);
  if (!bytes) return std::move(bytes).take_error();
  if (auto w = platform::write_file_replacing(*path, *bytes); !w) return error(std::string(kWriteFailed) + w.error());
  return Json(nullptr);
}

// A blank theme becomes "random" and a blank effect becomes "auto". Example: theme " fire " and
// effect "" give a name ending in "fire_auto.png". Neither name is checked against the theme or
// effect tables.
Result<Json> png_suggest_name(App&, const Args& a) {
  auto req = a.get<RenderRequest>("req");
  if (!req) return std::move(req).take_error();
  std::string theme = text::trim(req->theme);
  if (theme.empty()) theme = "random";
  std::string effect = text::trim(req->effect);
  if (effect.empty()) effect = "auto";
  return Json(text::fmt("quilloxa_{}_{}.png", theme, effect));
}

Result<Json> png_list_themes(App&, const Args&) { return theme_list_json(); }
Result<Json> png_list_effects(App&, const Args&) { return effect_list_json(); }

}  // namespace

// The two rendering commands are registered async because they wait on the blocking pool. The
// list, save-bytes and name commands answer directly.
void register_render_commands(CommandTable& t) {
  t.add_sync("png_list_themes", png_list_themes);
  t.add_sync("png_list_effects", png_list_effects);
  t.add_async("png_render", png_render);
  t.add_async("png_save", png_save);
  t.add_sync("png_save_bytes", png_save_bytes);
  t.add_sync("png_suggest_name", png_suggest_name);
}
