#pragma once
// The application's error box for errors that escape an event handler: the
// error's message, an error icon, an OK button and the application title
// "Kalvor" as caption. The event loop goes on afterwards.
#include <QString>

#include <functional>

class QWidget;

namespace kalvor {

inline constexpr const char* kApplicationTitle =
    "Kalvor";  // window title, application name, box caption

// Shows the box modally over `parent` and returns when the user has pressed OK.
void show_error_box(QWidget* parent, const QString& message);

// Runs `handler`; an exception that escapes it is shown in the error box instead of reaching
// the event loop. Returns false when one escaped.
bool run_handler(QWidget* parent, const std::function<void()>& handler);

}  // namespace kalvor
