// The error box on Linux: the window's dialog when a display exists, else the error output.
#include "platform/message_box.h"

#include <cstdio>

#include "platform/folders.h"

namespace platform {

namespace {

bool has_display() {
  auto x = env("DISPLAY");
  auto wayland = env("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (wayland && !wayland->empty());
}

}  // namespace

void show_error_box(const std::string& title, const std::string& text, const MessageBoxUi& ui) {
  if (ui && has_display() && ui(title, text)) return;
  std::fprintf(stderr, "%s\n\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace platform
