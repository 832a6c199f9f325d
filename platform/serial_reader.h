#pragma once
// Reads an open serial port on a thread of its own, so that nothing the window's thread does
// (a repaint held up by a frozen display, a modal loop, a slow handler) delays the moment a
// chunk is stamped. Each chunk is stamped on the boot clock as its read returns; a reading's
// moment is the stamp of the chunk that brought its line feed, within a few milliseconds of
// its arrival whatever the window is doing.
//
// Chunks wait in a queue until the owner takes them. The owner is woken (the `wake` callback,
// called on the reader's thread) at most once per line, not once per read: when a chunk with
// a line feed arrives (or later, as the owner's line rule says: below), when more than
// kWakeBytes wait unwoken, and when the port fails; never again until the owner has taken the
// queue. A chunk without a line feed is joined to the one after it (whose stamp counts, since
// only a line feed's moment matters). A chunk held back keeps its own stamp.
//
// The owner's line rule (line_rule.h), given at start(), says how soon each chunk with a line
// feed wakes the owner: at once, within the rule's `soon`, or with the next one that does
// (every line wakes at once without a rule).
//
// One thread serves port after port: it is started with the reader and waits, idle, between a
// stop() and the next start() (a thread per cycle would cost its start and end, and the
// faults of a fresh stack, every cycle). A port belongs to the reader from start to stop: the
// owner may configure it meanwhile (the line settings), but reads and closes it only after
// stop(). On POSIX neither start() nor stop() wakes the thread: it sleeps on a set of
// descriptors the owner changes, and wakes only when a line has come.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/boot_clock.h"
#include "platform/line_edge.h"
#include "platform/line_rule.h"
#include "platform/result.h"
#include "platform/serial_port.h"

namespace kalvor {

inline constexpr std::size_t kWakeBytes = 4096;  // bytes held unwoken that wake the owner

// Bytes as they arrived and when their last read returned.
struct StampedChunk {
  std::string bytes;
  Moment at{};  // boot clock, when the read that brought the last of these bytes returned
};

// What the owner takes from the queue.
struct ReaderBatch {
  std::vector<StampedChunk> chunks;  // in order of arrival
  Result port;  // a failure when the port failed after these chunks (the system's reason)
  std::vector<LineEdge> edges;  // pulses watched (start's PulseWatch), in order of their moments
  // What of the PulseWatch cannot be watched on this port, each once per start(): "the port
  // has no modem lines", the PPS device's open failure, ... (the system's reason).
  std::vector<std::string> pulse_notes;
};

class SerialReader {
 public:
  // Starts the thread, idle until start(). `wake` runs on the reader's thread; it must not
  // block (post to the owner's event loop). `now` reads the boot clock (a test may give its
  // own).
  explicit SerialReader(std::function<void()> wake, std::function<Moment()> now = &BootClock::now);
  ~SerialReader();  // stop(), then ends the thread and waits for it
  SerialReader(const SerialReader&) = delete;
  SerialReader& operator=(const SerialReader&) = delete;

  // Reads `port` (open) from now on, with an empty queue. No-op while a port is being read
  // (started and not stopped; a port that failed still counts until stop()).
  // Pulses are watched as `watch` says (none by default), from now until stop().
  void start(SerialPort& port, LineRule rule = {}, PulseWatch watch = {});
  // Stops reading and waits until the thread has let go of the port; no wake comes after it
  // returns, and what was queued is dropped. Safe from the owner's thread at any time, also
  // from inside the owner's handling of a wake, and when nothing is read.
  void stop();
  // Everything queued so far; the next line wakes the owner again.
  ReaderBatch take();

 private:
  struct Os;  // the thread's wait and what start() and stop() tell it; one file per OS
  struct OsDeleter {
    void operator()(Os* os) const;
  };
  using Deadline = std::chrono::steady_clock::time_point;

  static std::unique_ptr<Os, OsDeleter> make_os();  // per OS
  void run();                                       // the thread's body (per OS)
  void end_thread();                                // it returns soon (per OS)
  // With mutex_ held: how long the Soon line held now may still wait; nullopt when none is.
  std::optional<std::chrono::milliseconds> soon_left() const;
  // With mutex_ held; true when the owner is to be woken.
  bool queue(std::string_view bytes, Moment at);
  bool queue_failure(std::string reason);
  // Takes mutex_ itself; no-op when stopped. Neither wakes the owner: edges and notes go with
  // the next wake (a pulse comes before the sentences that name its second).
  void queue_edge(const LineEdge& edge);  // in order of the edges' moments
  void queue_note(std::string note);
  bool soon_due(Deadline now);  // a Soon line has waited its time
  bool wake_owner();            // true unless a wake is already out
  void clear_queue();

  std::function<void()> wake_;
  std::function<Moment()> now_;
  std::unique_ptr<Os, OsDeleter> os_;
  std::mutex mutex_;            // guards everything below but the thread, and os_'s state
  SerialPort* port_ = nullptr;  // started and not stopped (the thread may be done with it)
  std::vector<StampedChunk> chunks_;
  std::optional<std::string> failure_;
  std::vector<LineEdge> edges_;
  std::vector<std::string> pulse_notes_;
  LineRule rule_;                  // of the port started
  PulseWatch watch_;               // of the port started
  std::string open_line_;          // the line in progress: bytes since the last line feed
  std::size_t waiting_bytes_ = 0;  // queued bytes since the last wake
  std::optional<Deadline> soon_;   // when the Soon line held now wakes the owner
  bool woken_ = false;             // a wake is out and the owner has not taken the queue yet
  std::thread thread_;             // last: starts once everything above is ready
};

}  // namespace kalvor
