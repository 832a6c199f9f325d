// One adjustment cycle run from the event loop; see cycle_driver.h.
#include "adjust/cycle_driver.h"

#include <exception>
#include <string_view>

#include "adjust/status_texts.h"

namespace kalvor {

CycleDriver::CycleDriver(ScanWindow& window, const PortMap& ports, QObject* parent)
    : QObject(parent), window_(window), ports_(ports), link_(this), bound_timer_(this) {
  bound_timer_.setSingleShot(true);
  connect(&link_, &SerialLink::received, this, &CycleDriver::on_received);
  connect(&link_, &SerialLink::read_failed, this, &CycleDriver::on_read_failed);
  connect(&bound_timer_, &QTimer::timeout, this, &CycleDriver::on_bound_reached);
}

CycleDriver::~CycleDriver() = default;

void CycleDriver::start() {
  if (running()) return;
  window_.set_timer_enabled(false);  // before anything else
  const std::string name = window_.port_name();
  const std::string device = ports_.device_for(name);
  if (device.empty() || !link_.open(device).ok) {
    // The timer stays stopped and the controls stay as they are.
    window_.set_status_line(name + texts::kCouldNotOpen);
    emit ended(CycleEnd::OpenFailed);
    return;
  }
  bound_timer_.start(bound_);
  port_name_ = name;
  window_.set_connected_state();
  link_.configure();
  cycle_ = std::make_unique<AdjustmentCycle>(window_, window_.gps_time(), window_.clock_time());
}

bool CycleDriver::running() const { return cycle_ != nullptr; }

void CycleDriver::abort() {
  if (running()) finish(CycleEnd::Aborted, {}, false);
}

void CycleDriver::set_bound(std::chrono::milliseconds bound) { bound_ = bound; }

void CycleDriver::on_received(const QByteArray& bytes) {
  if (!running()) return;
  const std::string_view chunk(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  Progress progress = Progress::Failed;
  try {
    // The cycle stops at the byte that ends it; what follows in the chunk is not fed.
    progress = cycle_->feed(chunk);
  } catch (const std::exception&) {
    // Anything a step lets escape ends the cycle like a failed conversion.
  }
  if (progress == Progress::Done) finish(CycleEnd::ClockSet, {}, true);
  if (progress == Progress::Failed) finish(CycleEnd::Failed, {}, true);
}

void CycleDriver::on_read_failed() {
  if (running()) finish(CycleEnd::ReadError, port_name_ + texts::kReadError, true);
}

void CycleDriver::on_bound_reached() {
  if (running()) finish(CycleEnd::TimedOut, texts::kNoGpsTimeFrom + port_name_ + ".", true);
}

void CycleDriver::finish(CycleEnd how, const std::string& status, bool restart_timer) {
  link_.close();
  bound_timer_.stop();
  cycle_.reset();  // idle from here on, so the window may start the next cycle from its handlers
  if (!status.empty()) window_.set_status_line(status);
  if (restart_timer) window_.set_timer_enabled(true);
  emit ended(how);
}

}  // namespace kalvor
