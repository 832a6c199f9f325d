#pragma once
// Key filters of the edit fields: before a field receives a key press that
// types a character, the field's KeyPress handler sees that character and may
// swallow it by setting it to 0; a swallowed key press has no effect at all.
// Key presses that type no character (arrows, Home/End, Delete, Tab, ...)
// pass untouched, and so does text that arrives other than by typing
// (pasting through the context menu).
#include <QChar>
#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;

namespace kalvor {

// The character a key press types, or nullopt for a key that types none. Control keys type
// their control characters (Backspace 8, Return 13, Ctrl+A 1); Tab and Delete type none here,
// as they move the focus or delete rather than enter text.
std::optional<QChar> typed_character(const QKeyEvent& event);

// Calls `handler` with each typed character of the watched widget's key presses and swallows
// the key press when the handler sets the character to 0.
class KeyPressFilter : public QObject {
 public:
  using Handler = std::function<void(QChar& Key)>;
  KeyPressFilter(QObject* watched, Handler handler);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handler handler_;
};

}  // namespace kalvor
