// The error message box: OK only, error icon, above other windows, no owner.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Puts a box on screen and returns when it is closed; false when no box can be shown.
using MessageBoxUi = std::function<bool(const std::string& title, const std::string& text)>;

// Shows the box through `ui`; when there is no display or the box cannot be shown, writes the
// title and the text to the error output instead.
void show_error_box(const std::string& title, const std::string& text, const MessageBoxUi& ui);

}  // namespace platform
