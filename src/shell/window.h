// The main window: a GTK window holding the web view that shows the stored pages, and the
// bridge between the page and the command dispatcher.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/page_archive.h"

class MainWindow final : public Host {
 public:
  MainWindow(const PageArchive& pages, Automation automation);

  // Builds the web context, the view and the window and loads the start page. The app must be
  // attached first: no message of the page is handled before it exists.
  Status open(App& app);

  // Host: both are safe from any thread; the work is done on the main thread.
  void emit(std::string_view event, std::string payload_json) override;
  void request_exit() override;

 private:
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  void handle_message(const std::string& text);
  void run_test_task(const Json& args, const Resolver& reply);
  bool showing_own_page() const;
  void run_script(const std::string& script);
  // Runs `fn` on the main thread, after everything queued before it.
  static void post_to_main(std::function<void()> fn);

  const PageArchive& m_pages;
  Automation m_automation;
  std::string m_secret;
  App* m_app = nullptr;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<Dialogs> m_dialogs;
  ScriptedDialogs* m_scripted = nullptr;  // m_dialogs in automation mode
  uint64_t m_generation = 0;              // bumped whenever a new page is committed
};
