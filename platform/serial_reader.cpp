// The port's reader thread; see serial_reader.h.
#include "platform/serial_reader.h"

#include <array>

namespace kalvor {

SerialReader::SerialReader(std::function<void()> wake, std::function<Moment()> now)
    : wake_(std::move(wake)), now_(std::move(now)), thread_([this] { run(); }) {}

SerialReader::SerialReader(SerialPort& port, std::function<void()> wake, std::function<Moment()> now)
    : SerialReader(std::move(wake), std::move(now)) {
  start(port);
}

SerialReader::~SerialReader() {
  stop();
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialReader::start(SerialPort& port) {
  {
    const std::lock_guard lock(mutex_);
    if (port_ != nullptr) return;
    clear_queue();
    port_ = &port;
    busy_ = true;
  }
  changed_.notify_all();
}

void SerialReader::stop() {
  std::unique_lock lock(mutex_);
  if (port_ == nullptr) return;
  if (busy_) {
    waiter_.interrupt();
    changed_.wait(lock, [this] { return !busy_; });
    waiter_.reset();  // nobody waits now
  }
  port_ = nullptr;
  clear_queue();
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

void SerialReader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || busy_; });
    if (quit_) return;
    SerialPort& port = *port_;
    lock.unlock();
    read(port);
    lock.lock();
    busy_ = false;  // port_ stays until stop(): a failed port is still the one started
    changed_.notify_all();
  }
}

void SerialReader::read(SerialPort& port) {
  std::array<char, 4096> buffer;
  while (waiter_.wait(port.wait_handle())) {
    const ReadOutcome outcome = port.read(buffer.data(), buffer.size());
    const Moment at = now_();  // as the read returned, before anything else
    bool wake = false;
    if (outcome.kind == ReadOutcome::Kind::Bytes) {
      wake = queue(std::string_view(buffer.data(), outcome.count), at);
    } else if (outcome.kind == ReadOutcome::Kind::Failed) {
      // Reported once; a failed port is not waited on again (its handle may stay ready).
      if (queue_failure(outcome.reason)) wake_();
      return;
    }
    if (wake) wake_();
  }
}

bool SerialReader::queue(std::string_view bytes, Moment at) {
  const bool line = bytes.find('\n') != std::string_view::npos;
  const std::lock_guard lock(mutex_);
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
  const std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
  if (woken_) return false;
  woken_ = true;
  return true;
}

}  // namespace kalvor
