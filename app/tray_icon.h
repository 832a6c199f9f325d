#pragma once
// The tray icon on Qt (QSystemTrayIcon): its colour and glyph tell the clock's state
// (form/history.h: locked to the pulse, set from the sentences, waiting or confirming,
// failing, disconnected), its tooltip the state, the last correction and the status line, its
// menu Connect, Disconnect, History and Quit; a click on it shows the window. Where the
// desktop has no tray (QSystemTrayIcon::isSystemTrayAvailable() false) it shows nothing and
// the window behaves as it does without one.
#include <QIcon>
#include <QObject>

#include "form/history.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kalvor {

class TForm1;

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // Made with `form` as its parent; shown at once when there is a tray.
  explicit TrayIcon(TForm1& form);
  ~TrayIcon() override;

  bool shown() const;  // there is a tray and the icon is in it
  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  ClockState state_shown() const { return state_; }

  // The icon of a state: a disc in its colour with a white glyph (a dot: the pulse; a tick: the
  // sentences; three dots: waiting; "!": failing); disconnected, a grey ring.
  static QIcon icon_for(ClockState state);

 private:
  void refresh();

  TForm1& form_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* connect_ = nullptr;
  QAction* disconnect_ = nullptr;
  ClockState state_ = ClockState::Disconnected;
  bool drawn_ = false;  // the icon shows state_
};

}  // namespace kalvor
