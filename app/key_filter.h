#pragma once
// Key filters of the edit fields: before a field receives a key press that
// types a character, the field's KeyPress handler sees that character and may
// swallow it by setting it to 0; a swallowed key press has no effect at all.
// Key presses that type no character (arrows, Home/End, Delete, Tab, ...)
// pass untouched, and so do the field's editing commands: select all, copy,
// cut, undo and redo (Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+Z, ...). Text that enters
// by pasting (Ctrl+V, Shift+Insert, the context menu's Paste, the middle
// button's selection) goes through the handler too, character by character:
// what it swallows is dropped, and so are control characters. The fields take
// no drops.
#include <QChar>
#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;
class QLineEdit;

namespace kalvor {

// The character a key press types, or nullopt for a key that types none. Control keys type
// their control characters (Backspace 8, Return 13, Ctrl+A 1); Tab and Delete type none here,
// as they move the focus or delete rather than enter text.
std::optional<QChar> typed_character(const QKeyEvent& event);

// Calls `handler` with each typed character of the watched field's key presses and swallows
// the key press when the handler sets the character to 0; pastes into the field through the
// same handler.
class KeyPressFilter : public QObject {
 public:
  using Handler = std::function<void(QChar& Key)>;
  KeyPressFilter(QLineEdit* watched, Handler handler);

  // Inserts `text` at the field's cursor (in place of its selection) as a paste: what the
  // handler lets through, control characters dropped; undoable as one edit.
  void paste(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_context_menu(const QPoint& at);

  QLineEdit* field_;
  Handler handler_;
};

}  // namespace kalvor
