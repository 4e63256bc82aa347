// The main window, page serving from memory, navigation rules and the bridge's native side.
#include "shell/window.h"

#include <cstdio>
#include <string_view>

#include "dispatcher.h"
#include "platform/folders.h"
#include "shell/app_config.h"
#include "shell/gtk_dialogs.h"
#include "task.h"

namespace {

// A batch small enough for the page to run between two frames, so input is answered in between.
constexpr size_t kBatchItems = 1000;
// take still hands over one item larger than this, so a huge answer is never stuck.
constexpr size_t kBatchBytes = 1 << 20;

// A null URI is not the page's own; otherwise it must start with the page origin text.
bool is_own_uri(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// The body moves to the heap and the GBytes frees it through its free function when the last
// reference goes. The stream holds the bytes and the response holds the stream, so the local
// references are dropped only after the request is finished.
void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view type) {
  auto* heap = new std::string(std::move(body));
  const gsize size = heap->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  // Also as a header, so the page's own fetch sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// One bridge secret per window; the injected script carries it and parse_bridge_message checks
// each message against it.
MainWindow::MainWindow(const PageArchive& pages, Automation automation)
    : m_pages(pages), m_automation(automation), m_secret(new_bridge_secret()) {}

// Runs fn once on the GLib default context, the one gtk_main drives, which is how other threads
// hand work to the main thread. The function object lives on the heap until the source's destroy
// notify deletes it; exceptions stop inside so none reaches GLib's C code.
void MainWindow::post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (...) {}
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  // Attaching gives the context its own reference, so ours is dropped at once.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Events carry no generation, so a reload never drops them.
void MainWindow::emit(std::string_view event, std::string payload_json) {
  deliver(event_item(event, payload_json), std::nullopt);
}

// Posted so the window is destroyed on the main thread; m_window is null once the destroy handler
// has run.
void MainWindow::request_exit() {
  post_to_main([this] {
    if (m_window) gtk_widget_destroy(m_window);
  });
}

bool MainWindow::showing_own_page() const { return m_view && is_own_uri(webkit_web_view_get_uri(m_view)); }

// Only the push that finds the taker idle posts deliver_batch; pushes while a batch is pending or
// in flight just queue.
void MainWindow::deliver(std::string item, std::optional<uint64_t> generation) {
  if (m_outbox.push({std::move(item), generation})) post_to_main([this] { deliver_batch(); });
}

// One batch at a time: up to 1000 items or 1 MiB, stale answers dropped, the rest run by the page
// as one script. If nothing is sent (all stale, or another page shown, when the items are dropped)
// but items remain, the next take is posted; if none remain, the outbox flag is down and the next
// push wakes delivery. 2500 small items go as 1000, 1000, 500, each after the page ran the one
// before.
void MainWindow::deliver_batch() {
  if (m_batch_on_way) return;  // its callback comes back here
  Outbox::Batch batch = m_outbox.take(kBatchItems, kBatchBytes);
  std::vector<std::string> items;
  items.reserve(batch.items.size());
  for (auto& item : batch.items) {
    // A page that was reloaded since the call numbers its requests afresh: drop the answer.
    if (!item.generation || *item.generation == m_generation) items.push_back(std::move(item.json));
  }
  if (!items.empty() && showing_own_page()) {
    // Numbers start at 1, so 0 means no batch in flight.
    m_batch_on_way = ++m_batches_sent;
    const std::string script = delivery_script(items);
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &MainWindow::on_batch_run, new BatchOnWay{this, m_batch_on_way});
  } else if (batch.more) {
    post_to_main([this] { deliver_batch(); });
  }
}

// The page has run a batch (or failed to): the next may go. Posted, not called, so that input
// queued meanwhile is handled first.
void MainWindow::on_batch_run(GObject* view, GAsyncResult* result, gpointer data) {
  // The finish call releases the result; its value and error are not used.
  std::unique_ptr<BatchOnWay> batch(static_cast<BatchOnWay*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  // A batch left behind by a reload or a lost page process no longer holds up delivery.
  try {
    // A batch abandoned by restart_delivery can report after a newer one went out: with batch 4 in
    // flight, batch 3's late callback compares 4 with 3 and does nothing.
    if (batch->window->m_batch_on_way == batch->number) batch->window->restart_delivery();
  } catch (...) {}
}

// Forgets the batch in flight and posts a delivery, which takes whatever is queued, possibly
// nothing.
void MainWindow::restart_delivery() {
  m_batch_on_way = 0;
  post_to_main([this] { deliver_batch(); });
}

// Order: data store, context serving the page scheme, message handler and bridge script, view and
// signals, window, dialogs, start page. m_app is stored first because handle_message needs it.
// Handlers get this with no destroy notify, so the window must outlive them; run keeps it static.
Status MainWindow::open(App& app) {
  m_app = &app;
  std::string data_dir = (app_data_dir() / "webview").string();
  // Site data lives in the app data folder under webview, with the cache below it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &MainWindow::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so WebKit treats the scheme's pages as a secure context and allows
  // cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail must match the handler name registered on the next line.
  g_signal_connect(content, "script-message-received::quarmel", G_CALLBACK(&MainWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "quarmel");
  std::string bridge = bridge_script(m_secret, m_automation);
  // Injected at document start in the top frame only, so the bridge exists before page scripts run
  // and frames get none.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  const bool automation = m_automation == Automation::on;
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);
  }
  // is-controlled-by-automation is given at construction, together with the context and content
  // manager.
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&MainWindow::on_page_process_ended), this);
  // Returning no view refuses window.open and similar requests.
  g_signal_connect(m_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(m_window, std::string(kMainWindowLabel).c_str());
  gtk_window_set_title(GTK_WINDOW(m_window), main_window_title().c_str());
  gtk_window_set_default_size(GTK_WINDOW(m_window), kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
  gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
  gtk_widget_set_size_request(GTK_WIDGET(m_view), kWindowMinWidth, kWindowMinHeight);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  // Clears m_window so request_exit and close skip the gone widget, then ends gtk_main so run can
  // exit.
  g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     w->m_window = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // Closing from the page or from an automation session closes the program.
  g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     if (w->m_window) gtk_widget_destroy(w->m_window);
                   }),
                   this);

  // Automation gets scripted dialogs, driven through the answer_dialog and dialogs_shown ops;
  // m_scripted is set only here.
  if (automation) {
    auto scripted = std::make_unique<ScriptedDialogs>();
    m_scripted = scripted.get();
    m_dialogs = std::move(scripted);
  } else {
    m_dialogs = std::make_unique<GtkDialogs>(GTK_WINDOW(m_window));
  }

  std::string start = std::string(kPageOrigin) + std::string(kStartPage);
  webkit_web_view_load_uri(m_view, start.c_str());
  gtk_widget_show_all(m_window);
  gtk_window_present(GTK_WINDOW(m_window));
  return {};
}

// An empty path or "/" becomes "/" plus the start page. Anything missing from the archive, or
// asked for under another origin, gets a plain 404; an exception fails the request with a GIO
// error so it is still answered.
void MainWindow::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (path.empty() || path == "/") path = "/" + std::string(kStartPage);
    std::optional<std::string> body;
    if (is_own_uri(uri)) body = w->m_pages.read(path);
    if (!body) {
      finish_with(request, 404, "Not Found", "text/plain; charset=utf-8");
      return;
    }
    finish_with(request, 200, std::move(*body), content_type_for(path));
  } catch (...) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "page serving failed");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

// TRUE means the decision was taken here. New windows are refused, navigation away from the page
// origin is ignored, and every other decision, such as a response, gets the default.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_own_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: go ahead
}

// Counts committed loads; answers to a page that asked before the count moved are dropped in
// deliver_batch.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<MainWindow*>(self);
  ++w->m_generation;
  // A batch sent to the page before cannot hold up the new one.
  w->restart_delivery();
}

// The page's process is the web engine's own; when it dies the window goes blank. Said on the
// error output, so that a report of a blank window has its cause.
void MainWindow::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  // Delivery restarts so no batch sent to the dead page holds it up.
  static_cast<MainWindow*>(self)->restart_delivery();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  std::fprintf(stderr, "%s: the page's process %s\n", std::string(kProgramName).c_str(), why);
}

// Names the program in the session and hands back the existing view on each create-web-view, so
// automation drives the main window instead of a new one.
void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProgramName).c_str());
  webkit_application_info_set_version(info, QUARMEL_VERSION_MAJOR, QUARMEL_VERSION_MINOR, QUARMEL_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<MainWindow*>(self)->m_view;
                   }),
                   self);
}

// Only string messages pass; the string is copied and freed before handling, and exceptions stop
// before WebKit's C code.
void MainWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    w->handle_message(message);
  } catch (...) {}
}

// The generation at call time goes with every answer, so a reply arriving after a reload is
// dropped. Open and save go to the dialogs, whose Json answer becomes a success; refused requests
// get their refusal.
void MainWindow::handle_message(const std::string& text) {
  // Only the program's own page, holding this start's secret, may call.
  if (!m_app || !showing_own_page()) return;
  auto request = parse_bridge_message(text, m_secret, m_automation);
  if (!request) return;
  const uint64_t generation = m_generation;
  Resolver reply = [this, generation, id = request->id](Answer answer) {
    deliver(answer_item(id, answer), generation);
  };
  auto dialog_reply = [reply](Json answer) { reply(Answer{true, json::dump(answer), {}}); };
  switch (request->op) {
    case BridgeRequest::Op::invoke:
      // The test task needs all three: automation on, this command name, and QUARMEL_TEST_SEAMS
      // present.
      if (m_automation == Automation::on && request->cmd == "automation_test_task" &&
          platform::env("QUARMEL_TEST_SEAMS")) {
        run_test_task(request->value, reply);
        return;
      }
      // dispatch reports false for an unknown command, which gets a not-found error.
      if (!command_table().dispatch(*m_app, request->cmd, std::move(request->value), reply)) {
        reply(Answer{false, {}, command_not_found(request->cmd)});
      }
      return;
    case BridgeRequest::Op::open: m_dialogs->show(DialogKind::open, request->value, dialog_reply); return;
    case BridgeRequest::Op::save: m_dialogs->show(DialogKind::save, request->value, dialog_reply); return;
    case BridgeRequest::Op::refused: reply(Answer{false, {}, request->refusal}); return;
    case BridgeRequest::Op::answer_dialog:
      m_scripted->queue_answer(std::move(request->value));
      // The page learns only that the answer was queued, with null.
      reply(Answer{true, "null", {}});
      return;
    case BridgeRequest::Op::dialogs_shown: reply(Answer{true, json::dump(m_scripted->shown()), {}}); return;
  }
}

// Test seam, reachable only in automation mode with QUARMEL_TEST_SEAMS set: a task under the
// real task bookkeeping whose thread logs `count` lines "line 1", "line 2", ... (each after the
// optional text "prefix", which makes them as long as a task's lines with paths) and ends.
void MainWindow::run_test_task(const Json& args, const Resolver& reply) {
  // Defaults: id "test", no prefix, ten lines; an object argument may replace each.
  std::string task_id = "test";
  std::string prefix;
  int count = 10;
  if (args.is_object()) {
    task_id = args.value("taskId", task_id);
    prefix = args.value("prefix", prefix);
    count = args.value("count", count);
  }
  // The reply only says whether start_task succeeded; the logging runs in the task.
  auto started = start_task(*m_app, task_id, "测试任务", [count, prefix](TaskContext& ctx) {
    for (int i = 1; i <= count; ++i) ctx.log(level::info, prefix + "line " + std::to_string(i));
    ctx.done(true);
  });
  reply(started ? Answer{true, "null", {}} : Answer{false, {}, started.error()});
}
