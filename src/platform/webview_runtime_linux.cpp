// The web-view runtime on Linux is the WebKitGTK library: loaded by name, asked for its version.
// No loader library exists here, so none is stored.
#include "platform/webview_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/webview_loader.h"
#include "util/text.h"

namespace platform {

std::optional<std::string> webview_runtime_version() {
  // Stays loaded for the life of the process, like a library the program links.
  void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  using VersionPart = unsigned (*)();
  auto major = reinterpret_cast<VersionPart>(dlsym(lib, "webkit_get_major_version"));
  auto minor = reinterpret_cast<VersionPart>(dlsym(lib, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<VersionPart>(dlsym(lib, "webkit_get_micro_version"));
  if (!major || !minor || !micro) return std::nullopt;
  return text::fmt("{}.{}.{}", std::to_string(major()), std::to_string(minor()), std::to_string(micro()));
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

std::span<const unsigned char> stored_webview_loader() { return {}; }

}  // namespace platform
