// The GTK file choosers and the GTK error box.
#include "shell/gtk_dialogs.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Lives on the heap from show until on_response takes it back and frees it; it carries the
// caller's callback and whether the answer is a list.
struct Pending {
  DialogDone done;
  bool multiple = false;
};

// Adds one named filter per entry: "*" matches every file, and any other extension becomes a glob
// with non-letters copied as they are, so "Png" gives "*.[pP][nN][gG]" and "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]".
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Patterns match case-sensitively: spell each letter both ways.
      std::string pattern = "*.";
      for (unsigned char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += static_cast<char>(g_ascii_tolower(c));
          pattern += static_cast<char>(g_ascii_toupper(c));
          pattern += ']';
        } else {
          pattern += static_cast<char>(c);
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not unreferenced here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing directory becomes the starting folder. Otherwise its parent does, when that exists,
// and a save dialog also proposes the last component: "/home/u/out.txt" starts in /home/u with
// "out.txt" filled in, while an open dialog only moves to /home/u. Filesystem errors go to ec and
// count as not a directory.
void place_default(GtkFileChooser* chooser, DialogKind kind, const std::string& default_path) {
  if (default_path.empty()) return;
  std::error_code ec;
  fs::path p(default_path);
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (kind == DialogKind::save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// Owning the Pending here frees it on every path. On accept the answer is the whole array for a
// multiple open and the first name otherwise; cancel, or no names, gives null. Exceptions from the
// callback stop before GTK's C code, and the reference from gtk_file_chooser_native_new is dropped
// last.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Json answer = nullptr;
  try {
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      Json list = Json::array();
      for (GSList* n = names; n; n = n->next) list.push_back(std::string(static_cast<char*>(n->data)));
      g_slist_free_full(names, g_free);
      if (pending->multiple) {
        answer = std::move(list);
      } else if (!list.empty()) {
        answer = list.front();
      }
    }
    pending->done(std::move(answer));
  } catch (...) {}
  g_object_unref(dialog);
}

}  // namespace

// Returns at once; done runs later from the response signal. Multiple selection is allowed only
// for open, overwrite confirmation is only for save, and folder choice gets no filters.
void GtkDialogs::show(DialogKind kind, const Json& options, DialogDone done) {
  DialogOptions o = read_dialog_options(options);
  GtkFileChooserAction action = kind == DialogKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(o.title.c_str(), m_parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  bool multiple = kind == DialogKind::open && o.multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (kind == DialogKind::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!o.directory) add_filters(chooser, o.filters);
  place_default(chooser, kind, o.default_path);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new Pending{std::move(done), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Needs no main window, only gtk_init_check. gtk_dialog_run blocks in its own loop until OK, and
// the loop after destroy lets the box leave the screen before the caller goes on. "%s" keeps
// percent signs in text from being read as a format.
bool show_gtk_error_box(const std::string& title, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}
