// The main window: a GTK window holding the web view that shows the stored pages, and the
// bridge between the page and the command dispatcher.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/outbox.h"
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
  // Queues an answer or event item for the page; it goes in the next batch (deliver_batch).
  void deliver(std::string item, std::optional<uint64_t> generation);
  // Sends the oldest queued items to the page in one script, unless a batch is still on its way:
  // the next goes when the page has run it, so a flood waits here, coalescing, not in the page.
  void deliver_batch();
  struct BatchOnWay {
    MainWindow* window;
    uint64_t number;
  };
  static void on_batch_run(GObject* view, GAsyncResult* result, gpointer batch);
  // Forgets the batch on its way (run, or lost with its page) and sends the next.
  void restart_delivery();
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
  Outbox m_outbox;
  uint64_t m_batches_sent = 0;
  uint64_t m_batch_on_way = 0;  // the number of the batch the page has not yet run, or 0
};
