// The cycle controller's link and timer on Qt's event loop; see qt_cycle_adapters.h.
#include "app/qt_cycle_adapters.h"

#include <QMetaObject>

#include <chrono>

#include "form/port_texts.h"

namespace kalvor {

// The reader's wake-up is a queued call: it runs on this object's thread, from the loop.
QtCycleLink::QtCycleLink(QObject* parent)
    : QObject(parent), reader_([this] {
        QMetaObject::invokeMethod(this, &QtCycleLink::deliver, Qt::QueuedConnection);
      }) {}

QtCycleLink::~QtCycleLink() { close(); }

Result QtCycleLink::open(const std::string& device) {
  Result opened = port_.open(device);
  if (!opened.ok) return Result::failure(open_failure_text(device, opened.reason));
  return opened;
}

void QtCycleLink::configure(int baud) {
  port_.configure(baud);
  if (reading_ || !port_.is_open()) return;
  reader_.start(port_, rule_, watch_);
  reading_ = true;
}

void QtCycleLink::close() {
  // Possibly called from inside a delivery; the reader lets go before the port closes.
  reader_.stop();
  reading_ = false;
  port_.close();
  ++closes_;
}

void QtCycleLink::deliver() {
  if (!reading_ || controller_ == nullptr) return;  // a wake-up from a reader stopped since
  const unsigned long closes = closes_;
  ReaderBatch batch = reader_.take();
  if (!batch.edges.empty() || !batch.pulse_notes.empty()) {
    controller_->on_pulses(batch.edges, batch.pulse_notes);
    if (closes_ != closes) return;
  }
  for (const StampedChunk& chunk : batch.chunks) {
    controller_->on_bytes(chunk.bytes, chunk.at);
    if (closes_ != closes) return;  // the cycle ended and closed the link
  }
  if (!batch.port.ok) controller_->on_read_error(batch.port.reason);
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
