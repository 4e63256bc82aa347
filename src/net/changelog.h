// The change log: the record of versions and changes fetched from the update server, with the
// running version and whether a newer one is offered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "util/result.h"

// The update that a change-log answer offered: its address (trimmed) and the SHA-256 its file
// must have (64 lower-case hexadecimal digits).
struct OfferedUpdate {
  std::string url;
  std::string sha256;
};

// Whether `latest` names a newer version than `current`; both are dotted numbers ("7.10.1",
// a leading "v" allowed, missing parts counting as 0). None when either cannot be read.
std::optional<bool> is_newer_version(std::string_view latest, std::string_view current);

// The record from QUARMEL_CHANGELOG_URL when set, else from the address fixed at build time.
Result<Json> fetch_changelog_source();

// The answer for what the source gave: the fetched record with the system's `current_version`
// and `has_update`, keys in sorted order, or the failure record with `error`. `offer` receives
// the update the answer offers (none without one).
Json changelog_record(const Result<Json>& fetched, std::optional<OfferedUpdate>& offer);

// Asks the source and answers the record; remembers the update it offers.
Json fetch_changelog_job();
// The update offered by the change log answered last, if that one offered one.
std::optional<OfferedUpdate> offered_update();
