// The port's reader: its queue, the same on every OS; the thread's wait is in
// serial_reader_posix.cpp and serial_reader_windows.cpp.
#include "platform/serial_reader.h"

#include <algorithm>

namespace kalvor {

SerialReader::SerialReader(std::function<void()> wake, std::function<Moment()> now)
    : wake_(std::move(wake)), now_(std::move(now)), os_(make_os()), thread_([this] { run(); }) {}

// The order matters: stop() first lets go of the port, and end_thread() has to come before the
// join, which would otherwise wait on a thread that idles between ports.
SerialReader::~SerialReader() {
  stop();
  end_thread();
  if (thread_.joinable()) thread_.join();
}

ReaderBatch SerialReader::take() {
  const std::lock_guard lock(mutex_);
  ReaderBatch batch{std::move(chunks_),
                    failure_ ? Result::failure(std::move(*failure_)) : Result::success(),
                    std::move(edges_), std::move(pulse_notes_)};
  // Still needed after the moves: a moved-from optional keeps holding a value, so failure_ would
  // be reported again. The unfinished line in open_line_ is kept, so the rule can still see it
  // whole.
  clear_queue();
  return batch;
}

void SerialReader::clear_queue() {
  chunks_.clear();
  failure_.reset();
  edges_.clear();
  pulse_notes_.clear();
  waiting_bytes_ = 0;
  soon_.reset();
  woken_ = false;
}

bool SerialReader::wake_owner() {
  if (woken_) return false;
  woken_ = true;
  soon_.reset();
  return true;
}

bool SerialReader::queue(std::string_view bytes, Moment at) {
  // "$GP" at 10 ms and "A\n" at 14 ms become one chunk stamped 14 ms; the next bytes start a new
  // chunk.
  if (!chunks_.empty() && chunks_.back().bytes.find('\n') == std::string::npos) {
    chunks_.back().bytes.append(bytes);  // no line feed before: only this stamp matters
    chunks_.back().at = at;
  } else {
    chunks_.push_back({std::string(bytes), at});
  }
  // The rule sees the lines this chunk ends whole, from their first bytes, which may have come
  // in a chunk before (reads need not end at line feeds).
  const std::size_t last_feed = bytes.find_last_of('\n');
  std::string ended;
  if (last_feed != std::string_view::npos && !open_line_.empty()) {
    ended = std::move(open_line_);
    ended.append(bytes.substr(0, last_feed + 1));
  }
  if (last_feed == std::string_view::npos) {
    // Stops growing at kWakeBytes, so a stream without line feeds cannot fill memory; chunks_
    // still gets every byte.
    if (open_line_.size() < kWakeBytes) open_line_.append(bytes.substr(0, kWakeBytes));
  } else {
    open_line_.assign(bytes.substr(last_feed + 1));
  }
  // Comes after the open_line_ update, which must go on while a wake is out.
  if (woken_) return false;
  waiting_bytes_ += bytes.size();
  // Checked before the line feed, so a feedless stream wakes the owner too: 4096 bytes wait, 4097
  // wake.
  if (waiting_bytes_ > kWakeBytes) return wake_owner();
  if (last_feed == std::string_view::npos) return false;
  switch (rule_.wake ? rule_.wake(ended.empty() ? bytes.substr(0, last_feed + 1) : ended)
                     : LineWake::Now) {
    case LineWake::Now:
      return wake_owner();
    case LineWake::Soon:
      // A later Soon line does not push the deadline back.
      if (!soon_) soon_ = std::chrono::steady_clock::now() + rule_.soon;
      return false;
    case LineWake::WithNext:
      return false;
  }
  return false;
}

void SerialReader::queue_edge(const LineEdge& edge) {
  const std::lock_guard lock(mutex_);
  if (port_ == nullptr) return;
  // Edges with equal moments keep the order they were queued in.
  const auto later = std::upper_bound(edges_.begin(), edges_.end(), edge.at,
                                      [](Moment at, const LineEdge& e) { return at < e.at; });
  edges_.insert(later, edge);
}

void SerialReader::queue_note(std::string note) {
  const std::lock_guard lock(mutex_);
  if (port_ != nullptr) pulse_notes_.push_back(std::move(note));
}

bool SerialReader::queue_failure(std::string reason) {
  failure_ = std::move(reason);
  return wake_owner();
}

std::optional<std::chrono::milliseconds> SerialReader::soon_left() const {
  if (!soon_) return std::nullopt;
  // Rounded up: 0.4 ms left gives 1 ms, since 0 would end the wait before the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*soon_ - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds{0});
}

// wake_owner() changes state, so it must be tested last.
bool SerialReader::soon_due(Deadline now) { return soon_ && now >= *soon_ && wake_owner(); }

}  // namespace kalvor
