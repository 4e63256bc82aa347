// Per-user registry values. Here each value is a small file under
// $XDG_CONFIG_HOME/com.orvendi.quarmel/registry/<key path>/<value name>.<type>,
// the type being "sz", "expand_sz" or "dword"; the file holds the value's data as UTF-8 text.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace platform {

// A text value (REG_SZ, or REG_EXPAND_SZ with its %VAR% references expanded); none when the
// value is missing, of another type, or larger than `max_bytes`.
std::optional<std::string> read_registry_text(const std::string& key, const std::string& name,
                                              size_t max_bytes = 65536);
// Why a value could not be stored: the step that failed and the system's error code.
enum class RegistryStep { OpenKey, SetValue };
struct RegistryWriteError {
  RegistryStep step;
  int code;
};
// Stores a REG_SZ value, creating the key; none on success.
std::optional<RegistryWriteError> write_registry_text(const std::string& key, const std::string& name,
                                                      const std::string& value);

}  // namespace platform
