// The port's reader: its queue, the same on every OS; the thread's wait is in
// serial_reader_posix.cpp and serial_reader_windows.cpp.
#include "platform/serial_reader.h"

namespace kalvor {

SerialReader::SerialReader(SerialPort& port, std::function<void()> wake, std::function<Moment()> now)
    : SerialReader(std::move(wake), std::move(now)) {
  start(port);
}

ReaderBatch SerialReader::take() {
  const std::lock_guard lock(mutex_);
  ReaderBatch batch{std::move(chunks_), std::move(failure_)};
  clear_queue();
  return batch;
}

void SerialReader::clear_queue() {
  chunks_.clear();
  failure_.reset();
  waiting_bytes_ = 0;
  woken_ = false;
}

bool SerialReader::queue(std::string_view bytes, Moment at) {
  const bool line = bytes.find('\n') != std::string_view::npos;
  if (!chunks_.empty() && chunks_.back().bytes.find('\n') == std::string::npos) {
    chunks_.back().bytes.append(bytes);  // no line feed before: only this stamp matters
    chunks_.back().at = at;
  } else {
    chunks_.push_back({std::string(bytes), at});
  }
  waiting_bytes_ = line ? 0 : waiting_bytes_ + bytes.size();
  if (woken_ || !(line || waiting_bytes_ > kWakeBytes)) return false;
  woken_ = true;
  return true;
}

bool SerialReader::queue_failure(std::string reason) {
  failure_ = std::move(reason);
  if (woken_) return false;
  woken_ = true;
  return true;
}

}  // namespace kalvor
