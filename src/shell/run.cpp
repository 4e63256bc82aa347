// Start-up order: the loader copy on disk, the runtime check (or the missing-runtime box, the
// download page and exit code 1), then the application state, the window and the event loop.
#include "shell/run.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "app.h"
#include "app_state.h"
#include "embedded/page_archive.h"
#include "files/program_folders.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/opener.h"
#include "platform/webview_loader.h"
#include "platform/webview_runtime.h"
#include "shell/app_config.h"
#include "shell/gtk_dialogs.h"
#include "shell/page_archive.h"
#include "shell/window.h"

namespace {

// Opened with the system's handler once the missing-runtime box is closed.
constexpr const char* kRuntimeDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

constexpr const char* kRuntimeMissingText =
    "未检测到 Microsoft Edge WebView2 运行时。\n\n本程序需要它来显示界面（这是 Windows "
    "系统组件，无法随程序一起打包）。\n\n"
    "解决方法（任选其一）：\n1. 点「确定」后会用浏览器打开官方下载页，安装后重新运行本程序；\n"
    "2. 自行安装「Microsoft Edge WebView2 Runtime」后重启程序。\n\n"
    "说明：Windows 10 / 11 一般已自带；精简版或较旧的系统可能缺失。";

// std::_Exit runs no atexit handlers or static destructors, so the static archive, window and app
// are never torn down; stdio is flushed by hand first so nothing written is lost.
[[noreturn]] void quit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The loader copy on disk, deployed on first use and kept for the life of the process.
const std::optional<std::filesystem::path>& webview_loader_path() {
  // call_once makes every caller share one deployment attempt; an empty stored loader leaves the
  // path empty.
  static std::once_flag once;
  static std::optional<std::filesystem::path> path;
  std::call_once(once, [] {
    auto block = platform::stored_webview_loader();
    if (block.empty()) return;
    path = platform::deploy_loader_copy(block, {executable_dir(), app_data_dir()}, platform::kLoaderFileName,
                                        platform::current_process_id());
  });
  return path;
}

// A missing or empty version string counts as not installed.
bool runtime_installed() {
  // Test seam: lets the tests walk the missing-runtime road on a machine that has the runtime.
  if (auto simulated = platform::env("QUARMEL_SIMULATE_MISSING_RUNTIME"); simulated && *simulated == "1") return false;
  auto version = platform::webview_runtime_version();
  return version && !version->empty();
}

void show_webview2_missing() {
  std::string title = std::string(kProductName) + " - 缺少 WebView2 运行时";
  platform::show_error_box(title, kRuntimeMissingText, show_gtk_error_box);
}

// Any argument exactly "--automation" turns automation on.
Automation automation_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return Automation::on;
  }
  return Automation::off;
}

}  // namespace

void run(int argc, char** argv) {
  (void)webview_loader_path();
  if (!runtime_installed()) {
    show_webview2_missing();
    (void)platform::open_with_system(kRuntimeDownloadPage);
    quit(1);
  }
  try {
    // GTK takes its own options out of argc and argv here, before automation_flag reads them.
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "%s: fatal error: cannot open the display\n", std::string(kProgramName).c_str());
      quit(1);
    }
    auto pages = PageArchive::open(page_archive());
    if (!pages) {
      std::fprintf(stderr, "%s: fatal error: %s\n", std::string(kProgramName).c_str(), pages.error().c_str());
      quit(1);
    }
    // Statics, since the process ends through _Exit: the archive, whose entries view
    // page_archive()'s bytes, and the window that reads it stay alive to the end. The window is
    // built before the app, which is given it.
    static const PageArchive archive = std::move(*pages);
    static MainWindow window(archive, automation_flag(argc, argv));
    static App app(window, setup_app_state());
    if (auto opened = window.open(app); !opened) {
      std::fprintf(stderr, "%s: fatal error: %s\n", std::string(kProgramName).c_str(), opened.error().c_str());
      quit(1);
    }
    // Returns once the window's destroy handler calls gtk_main_quit.
    gtk_main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: fatal error: %s\n", std::string(kProgramName).c_str(), e.what());
    quit(1);
  }
  quit(0);
}
