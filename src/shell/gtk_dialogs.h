// GTK pieces handed to the portable parts: the file choosers and the error box.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/dialogs.h"

// The system's file choosers, modal to the given window; answered asynchronously.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : m_parent(parent) {}
  void show(DialogKind kind, const Json& options, DialogDone done) override;

 private:
  GtkWindow* m_parent;
};

// A GTK error box (OK only, on top, no owner); false when GTK cannot reach a display.
bool show_gtk_error_box(const std::string& title, const std::string& text);
