#include "app/key_filter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <memory>

#include "form/form_logic.h"

namespace kalvor {
namespace {

// The field's own editing commands, which type no text of their own.
bool is_editing_command(const QKeyEvent& event) {
  for (const QKeySequence::StandardKey command :
       {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo,
        QKeySequence::Redo}) {
    if (event.matches(command)) return true;
  }
  return false;
}

}  // namespace

std::optional<QChar> typed_character(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
      return std::nullopt;
    default:
      break;
  }
  const QString text = event.text();
  if (text.isEmpty()) return std::nullopt;
  return text.front();
}

KeyPressFilter::KeyPressFilter(QLineEdit* watched, Handler handler)
    : QObject(watched), field_(watched), handler_(std::move(handler)) {
  watched->installEventFilter(this);
  watched->setAcceptDrops(false);
}

void KeyPressFilter::paste(const QString& text) {
  const std::u16string kept = FormLogic::pasted_text(text.toStdU16String(), [this](char32_t c) {
    QChar key(static_cast<char16_t>(c));
    handler_(key);
    return !key.isNull();
  });
  if (!kept.empty() || field_->hasSelectedText()) field_->insert(QString::fromStdU16String(kept));
}

void KeyPressFilter::show_context_menu(const QPoint& at) {
  const std::unique_ptr<QMenu> menu(field_->createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->objectName() != QStringLiteral("edit-paste")) continue;
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this,
            [this] { paste(QApplication::clipboard()->text(QClipboard::Clipboard)); });
  }
  menu->exec(at);
}

bool KeyPressFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key_event = static_cast<QKeyEvent*>(event);
      if (key_event->matches(QKeySequence::Paste)) {
        if (!field_->isReadOnly()) paste(QApplication::clipboard()->text(QClipboard::Clipboard));
        return true;
      }
      if (is_editing_command(*key_event)) return false;
      // A key press that enters several characters at once (a compose sequence) passes only
      // when the handler lets every one of them through.
      if (!typed_character(*key_event)) return false;
      for (QChar c : key_event->text()) {
        QChar key = c;
        handler_(key);
        if (key.isNull()) return true;
      }
      return false;
    }
    case QEvent::ContextMenu:
      show_context_menu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    case QEvent::MouseButtonRelease: {
      // X11's selection, pasted by the middle button.
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::MiddleButton || !QApplication::clipboard()->supportsSelection())
        break;
      if (!field_->isReadOnly()) paste(QApplication::clipboard()->text(QClipboard::Selection));
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kalvor
