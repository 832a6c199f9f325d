// The cycle controller's link and timer on Qt's event loop; see qt_cycle_adapters.h.
#include "app/qt_cycle_adapters.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace kalvor {

std::string open_failure_text(const std::string& reason) {
  if (reason == std::generic_category().message(EBUSY)) return reason + ": held by another program";
  if (reason == std::generic_category().message(EACCES)) {
    return reason + ": add yourself to the dialout group";
  }
  return reason;
}

QtCycleLink::QtCycleLink(QObject* parent) : QObject(parent) {}

QtCycleLink::~QtCycleLink() { close(); }

Result QtCycleLink::open(const std::string& device) {
  Result opened = port_.open(device);
  if (!opened.ok) return Result::failure(open_failure_text(opened.reason));
  notifier_ = new QSocketNotifier(static_cast<qintptr>(port_.wait_handle()), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QtCycleLink::on_readable);
  return opened;
}

void QtCycleLink::configure(int baud) { port_.configure(baud); }

void QtCycleLink::close() {
  if (notifier_ != nullptr) {
    // Possibly called from inside the notifier's own signal: switch it off now, delete it later.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  port_.close();
}

void QtCycleLink::on_readable() {
  char buffer[4096];
  const ReadOutcome outcome = port_.read(buffer, sizeof buffer);
  const Moment now = BootClock::now();
  switch (outcome.kind) {
    case ReadOutcome::Kind::Bytes:
      if (controller_ != nullptr) controller_->on_bytes(std::string_view(buffer, outcome.count), now);
      break;
    case ReadOutcome::Kind::Nothing:
      break;
    case ReadOutcome::Kind::Failed:
      // A hung-up descriptor stays readable: stop watching it before anything else.
      if (notifier_ != nullptr) notifier_->setEnabled(false);
      if (controller_ != nullptr) controller_->on_read_error(outcome.reason);
      break;
  }
}

QtOneShotTimer::QtOneShotTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (controller_ != nullptr) controller_->on_timer();
  });
}

void QtOneShotTimer::start(std::chrono::milliseconds after) { timer_.start(after); }

void QtOneShotTimer::stop() { timer_.stop(); }

}  // namespace kalvor
