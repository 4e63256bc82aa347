// The change log: fetched as JSON from one address, judged against the running version.
#include "net/changelog.h"

#include <map>
#include <mutex>

#include "files/program_folders.h"
#include "net/changelog_address.h"
#include "net/download.h"
#include "platform/folders.h"
#include "util/text.h"

namespace {

// A change log is a short text; anything longer is no change log.
constexpr size_t kChangelogLimit = 1 << 20;
// A short text comes at once or not at all.
constexpr std::chrono::milliseconds kChangelogDeadline = std::chrono::minutes(1);
constexpr const char* kBadRecord = "更新日志格式不对";

std::mutex g_offer_mutex;
std::optional<OfferedUpdate> g_offer;

// The dotted numbers of a version, without leading zeros; none when it is not one.
std::optional<std::vector<std::string>> version_parts(std::string_view v) {
  std::string s = text::trim(v);
  std::string_view rest = s;
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  std::vector<std::string> parts;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    size_t nonzero = part.find_first_not_of('0');
    parts.emplace_back(nonzero == std::string_view::npos ? "" : part.substr(nonzero));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts;
}

// -1, 0 or 1 for two numbers written without leading zeros.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a == b ? 0 : 1;
}

bool is_hex_digest(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

Json failure_record(const std::string& why) {
  Json out = Json::object();  // keys in sorted order
  out["current_version"] = short_version();
  out["download_url"] = "";
  out["entries"] = Json::array();
  out["error"] = why;
  out["has_update"] = false;
  out["latest_version"] = "";
  out["source"] = "";
  return out;
}

}  // namespace

std::optional<bool> is_newer_version(std::string_view latest, std::string_view current) {
  auto a = version_parts(latest), b = version_parts(current);
  if (!a || !b) return std::nullopt;
  size_t n = std::max(a->size(), b->size());
  a->resize(n), b->resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_numbers((*a)[i], (*b)[i]); c != 0) return c > 0;
  }
  return false;
}

Result<Json> fetch_changelog_source() {
  std::string address = text::trim(platform::env("QUARMEL_CHANGELOG_URL").value_or(kBuiltChangelogUrl));
  if (address.empty()) return error("未设置更新日志地址");
  auto body =
      download_to_memory(address, kChangelogLimit, "更新日志过大", Transport::HttpsOrLoopbackHttp, kChangelogDeadline);
  if (!body) return std::move(body).take_error();
  auto record = json::parse_strict(*body);
  if (!record || !record->is_object()) return error(kBadRecord);
  return record;
}

Json changelog_record(const Result<Json>& fetched, std::optional<OfferedUpdate>& offer) {
  offer.reset();
  if (!fetched) return failure_record(fetched.error());
  std::map<std::string, Json> members;
  for (const auto& [key, value] : fetched->items()) {
    if (!members.emplace(key, value).second) return failure_record(kBadRecord);  // a repeated key
  }
  std::string latest;
  if (auto it = members.find("latest_version"); it != members.end() && it->second.is_string()) {
    latest = text::trim(it->second.get_ref<const std::string&>());
  }
  // An update is offered only for a newer version whose file has a digest to check it by.
  auto digest = members.find("download_sha256");
  bool has_update = !latest.empty() && is_newer_version(latest, kProgramVersion).value_or(false) &&
                    digest != members.end() && is_hex_digest(digest->second);
  members["current_version"] = short_version();
  members["has_update"] = has_update;
  if (auto url = members.find("download_url"); has_update && url != members.end() && url->second.is_string()) {
    std::string address = text::trim(url->second.get_ref<const std::string&>());
    if (!address.empty()) offer = OfferedUpdate{address, text::to_lower(digest->second.get<std::string>())};
  }
  Json out = Json::object();
  for (auto& [key, value] : members) out[key] = std::move(value);
  return out;
}

Json fetch_changelog_job() {
  std::optional<OfferedUpdate> offer;
  Json record = changelog_record(fetch_changelog_source(), offer);
  std::lock_guard lock(g_offer_mutex);
  g_offer = std::move(offer);
  return record;
}

std::optional<OfferedUpdate> offered_update() {
  std::lock_guard lock(g_offer_mutex);
  return g_offer;
}
