// The tray icon on Qt; see tray_icon.h.
#include "app/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/error_box.h"
#include "app/form1.h"

namespace kalvor {

namespace {

QColor colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// The glyph of `state` on a square of `size` px.
QPixmap glyph(ClockState state, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = colour(clock_state_colour(state));
  const double s = size;
  const QRectF disc(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
  if (state == ClockState::Disconnected) {
    p.setPen(QPen(fill, s * 0.14));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disc.adjusted(s * 0.07, s * 0.07, -s * 0.07, -s * 0.07));
    return pixmap;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(disc);
  p.setBrush(Qt::white);
  p.setPen(QPen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (state) {
    case ClockState::Pulse:
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.18, s * 0.18);
      break;
    case ClockState::Sentences: {
      QPainterPath tick;
      tick.moveTo(s * 0.28, s * 0.52);
      tick.lineTo(s * 0.44, s * 0.68);
      tick.lineTo(s * 0.72, s * 0.34);
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
      break;
    }
    case ClockState::Waiting:
      p.setPen(Qt::NoPen);
      for (const double x : {0.3, 0.5, 0.7})
        p.drawEllipse(QPointF(s * x, s / 2), s * 0.07, s * 0.07);
      break;
    case ClockState::Failing:
      p.drawLine(QPointF(s / 2, s * 0.26), QPointF(s / 2, s * 0.56));
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(s / 2, s * 0.73), s * 0.07, s * 0.07);
      break;
    case ClockState::Disconnected:
      break;
  }
  return pixmap;
}

}  // namespace

QIcon TrayIcon::icon_for(ClockState state) {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(glyph(state, size));
  return icon;
}

TrayIcon::TrayIcon(TForm1& form) : QObject(&form), form_(form) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  menu_ = new QMenu(&form);
  menu_->setObjectName(QStringLiteral("trayMenu"));
  connect_ = menu_->addAction(tr("&Connect"));
  disconnect_ = menu_->addAction(tr("&Disconnect"));
  QAction* history = menu_->addAction(tr("&History"));
  menu_->addSeparator();
  QAction* quit = menu_->addAction(tr("&Quit"));
  connect(connect_, &QAction::triggered, &form,
          [&form] { run_handler(&form, [&form] { form.btnConnectClick(); }); });
  connect(disconnect_, &QAction::triggered, &form,
          [&form] { run_handler(&form, [&form] { form.btnDisconnectClick(); }); });
  connect(history, &QAction::triggered, &form, [&form] { form.show_history(); });
  connect(quit, &QAction::triggered, &form, [&form] { form.close_for_good(); });

  icon_ = new QSystemTrayIcon(this);
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, &form,
          [&form](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
              form.bring_to_front();
          });
  connect(&form, &TForm1::history_changed, this, &TrayIcon::refresh);
  connect(&form, &TForm1::status_line_changed, this, &TrayIcon::refresh);
  refresh();
  icon_->show();
}

TrayIcon::~TrayIcon() {
  if (icon_) icon_->hide();
}

bool TrayIcon::shown() const { return icon_ != nullptr && icon_->isVisible(); }

void TrayIcon::refresh() {
  const History& history = form_.logic().history();
  if (!drawn_ || state_ != history.state()) {
    state_ = history.state();
    drawn_ = true;
    icon_->setIcon(icon_for(state_));
  }
  QString tip = QString::fromStdString(history.tooltip(""));
  if (!form_.status_line().isEmpty()) tip += QLatin1Char('\n') + form_.status_line();
  if (icon_->toolTip() != tip) icon_->setToolTip(tip);
  connect_->setEnabled(!history.connected());
  disconnect_->setEnabled(history.connected());
}

}  // namespace kalvor
