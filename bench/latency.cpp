// kalvor-bench-latency: how long after the receiver's trigger byte the clock setter is called.
//
// A pseudo-terminal plays the receiver. For every cycle a writer thread sends a ZDA and a GGA
// sentence (the simulator's own sentence generator) to the master: everything but the GGA's
// last pacing chunk at once, then, one chunk's line time later (2.08 ms at 38400 bit/s, when
// the reader has long handled the rest and waits), the last chunk, which carries the line feed
// that triggers the setting. The latency runs from just before that write() to the moment the
// clock setter is entered; both stamps are CLOCK_MONOTONIC.
//
// Three readers, through the same pty and the same engine, all with the program's own window
// (TForm1, on the offscreen platform unless another is set) as the cycle's host, whose clock
// setter stamps:
//   kalvor     the program's path: Scan(), that is the cycle controller + its Qt link (the
//              termios serial port watched by a QSocketNotifier) + engine, on the Qt event
//              loop of this, the main, thread; it sleeps until the bytes arrive
//   sleeping   a plain reader that sleeps as the program does, without Qt: poll() on the
//              device, then one read() of up to 4096 bytes, fed to the engine
//   reference  a polling reader: one non-blocking read() of one byte in a tight loop
// The three take turns in blocks (A B C A B C ...). Each cycle opens and closes the port, as the
// program does. The writer runs in its own thread, so the reader has to be woken (or has to
// notice) as for a real device.
//
//   kalvor-bench-latency [--cycles N] [--block N] [--warmup N] [--samples FILE]
// Prints key=value lines (microseconds): kalvor_p50_us, kalvor_p95_us, kalvor_p99_us,
// kalvor_max_us and the same for sleeping_ and reference_, then cycles=N; --samples also
// writes each counted cycle of Kalvor's path to FILE (µs, one a line), for pooling runs.
// Exits 1 when a cycle did not end with a setting.
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adjust/cycle_controller.h"
#include "app/form1.h"
#include "bench/bench_host.h"
#include "bench/cycle_bytes.h"
#include "bench/nearest_rank.h"
#include "bench/polling_reader.h"
#include "platform/locale_settings.h"
#include "tools/simulator.h"

namespace {

using namespace std::chrono;
using kalvor::bench::monotonic_ns;
using kalvor::bench::StampingClockSetter;
using kalvor::bench::CycleBytes;
using kalvor::bench::cycle_bytes;

// Writes one cycle's bytes to the pty master from a thread of its own.
class LineWriter {
 public:
  explicit LineWriter(int master) : master_(master), thread_([this] { run(); }) {}
  ~LineWriter() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Hands over `lead` (written at once) and `tail` (written one chunk time later; its write()
  // is the trigger). Returns at once.
  void send(std::string lead, std::string tail) {
    {
      const std::lock_guard lock(mutex_);
      job_ = Job{std::move(lead), std::move(tail)};
    }
    wake_.notify_all();
  }
  // CLOCK_MONOTONIC just before the last tail's write(), ns.
  std::int64_t trigger_ns() const { return trigger_ns_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  struct Job {
    std::string lead, tail;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return quit_ || job_.has_value(); });
        if (quit_) return;
        job = std::move(*job_);
        job_.reset();
      }
      write_all(job.lead);
      std::this_thread::sleep_for(kalvor::sim::line_time(kalvor::sim::kPaceChunk));
      trigger_ns_.store(monotonic_ns());
      write_all(job.tail);
    }
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        failed_ = true;
        return;
      }
    }
  }

  int master_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool quit_ = false;
  std::atomic<std::int64_t> trigger_ns_{0};
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last: starts once the members above exist
};

std::atomic<bool> g_reference_stop{false};
void stop_reference(int) { g_reference_stop = true; }

struct Bench {
  kalvor::sim::Pty pty;
  StampingClockSetter clock;
  kalvor::DirectSink sink{clock};  // the window's door to the clock, the elapsed time added
  std::optional<kalvor::TForm1> form;
  std::optional<LineWriter> writer;
  long long next_cycle = 0;
};

// The latency of the cycle that just ended in microseconds, or nullopt when it did not end
// with one setting of the right time.
std::optional<double> finish_sample(const Bench& b, long long settings_before,
                                    kalvor::UtcTime utc) {
  // The setting names the GGA's instant plus the time since it arrived (well under a second).
  if (b.writer->failed() || b.clock.calls != settings_before + 1 || b.clock.last_setting < utc ||
      b.clock.last_setting - utc >= std::chrono::seconds{1}) {
    return std::nullopt;
  }
  return static_cast<double>(b.clock.last_call_ns - b.writer->trigger_ns()) / 1000.0;
}

std::optional<double> kalvor_cycle(Bench& b) {
  const CycleBytes bytes = cycle_bytes(b.next_cycle++);
  const long long before = b.clock.calls;
  QEventLoop loop;
  kalvor::CycleEnd end = kalvor::CycleEnd::Aborted;
  const auto connection =
      QObject::connect(&*b.form, &kalvor::TForm1::cycle_finished, &loop, [&](kalvor::CycleEnd how) {
        end = how;
        loop.quit();
      });
  b.form->Scan();
  if (b.form->controller().running()) {
    b.writer->send(bytes.lead, bytes.tail);
    loop.exec();
  } else {
    b.form->controller().abort();  // a port that did not open: no retry in a benchmark
  }
  QObject::disconnect(connection);
  if (end != kalvor::CycleEnd::ClockSet) return std::nullopt;
  return finish_sample(b, before, bytes.utc);
}

std::optional<double> reference_cycle(Bench& b) {
  const CycleBytes bytes = cycle_bytes(b.next_cycle++);
  const long long before = b.clock.calls;
  const int fd = kalvor::bench::open_polled(b.pty.slave_path());
  if (fd < 0) return std::nullopt;
  // The window's side and the reading path, as in the program.
  kalvor::AdjustmentCycle cycle(b.form->logic(), b.form->logic().path());
  g_reference_stop = false;
  alarm(2);  // a lost byte would otherwise keep the tight loop going for ever
  b.writer->send(bytes.lead, bytes.tail);
  const kalvor::Progress progress = kalvor::bench::poll_cycle(fd, cycle, g_reference_stop);
  alarm(0);
  ::close(fd);
  if (progress != kalvor::Progress::Done) return std::nullopt;
  return finish_sample(b, before, bytes.utc);
}

std::optional<double> sleeping_cycle(Bench& b) {
  const CycleBytes bytes = cycle_bytes(b.next_cycle++);
  const long long before = b.clock.calls;
  const int fd = kalvor::bench::open_polled(b.pty.slave_path());
  if (fd < 0) return std::nullopt;
  // The window's side and the reading path, as in the program.
  kalvor::AdjustmentCycle cycle(b.form->logic(), b.form->logic().path());
  b.writer->send(bytes.lead, bytes.tail);
  char buffer[4096];
  while (cycle.progress() == kalvor::Progress::Reading) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 2000) <= 0) break;  // a lost byte: no setting, the sample fails
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      cycle.feed(std::string_view(buffer, static_cast<std::size_t>(got)), kalvor::BootClock::now());
    }
  }
  ::close(fd);
  if (cycle.progress() != kalvor::Progress::Done) return std::nullopt;
  return finish_sample(b, before, bytes.utc);
}

struct Summary {
  double p50, p95, p99, max;
};

// Nearest-rank percentiles.
Summary summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {kalvor::bench::nearest_rank(samples, 0.50), kalvor::bench::nearest_rank(samples, 0.95),
          kalvor::bench::nearest_rank(samples, 0.99), samples.back()};
}

int whole_option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  }
  return fallback;
}

const char* text_option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = whole_option(argc, argv, "--cycles", 1000);
  const int block = whole_option(argc, argv, "--block", 100);
  const int warmup = whole_option(argc, argv, "--warmup", 20);

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kalvor::set_current_locale(kalvor::system_locale_settings());
  std::signal(SIGALRM, stop_reference);

  Bench b;
  if (const kalvor::Result opened = b.pty.open(); !opened.ok) {
    std::cerr << "kalvor-bench-latency: " << opened.reason << '\n';
    return 1;
  }
  // The window as the program has it: COM1 selected, offset 0, COM1 mapped to the pty.
  const QTemporaryDir folder;
  const std::filesystem::path settings =
      folder.filePath(QStringLiteral("kalvor.ini")).toStdString();
  // MAXSTEP=0: the stream names a fixed date, far from the machine's clock.
  std::ofstream(settings)
      << "[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\nMAXSTEP=0\n[PORTS]\nCOM1="
      << b.pty.slave_path() << "\n";
  b.form.emplace(b.sink, settings);
  b.form->controller().set_bound(seconds(2));
  b.form->show();
  b.writer.emplace(b.pty.master());

  std::vector<double> kalvor_us, sleeping_us, reference_us;
  int failures = 0;
  const auto take = [&](std::optional<double> sample, std::vector<double>* into) {
    if (!sample)
      ++failures;
    else if (into)
      into->push_back(*sample);
  };
  for (int i = 0; i < warmup; ++i) {  // first opens, allocations, page faults: not counted
    take(kalvor_cycle(b), nullptr);
    take(sleeping_cycle(b), nullptr);
    take(reference_cycle(b), nullptr);
  }
  const auto short_of = [&](const std::vector<double>& v) {
    return static_cast<int>(v.size()) < cycles;
  };
  while (short_of(kalvor_us) || short_of(sleeping_us) || short_of(reference_us)) {
    for (int i = 0; i < block && short_of(kalvor_us); ++i) take(kalvor_cycle(b), &kalvor_us);
    for (int i = 0; i < block && short_of(sleeping_us); ++i) take(sleeping_cycle(b), &sleeping_us);
    for (int i = 0; i < block && short_of(reference_us); ++i) {
      take(reference_cycle(b), &reference_us);
    }
    if (failures > 10) break;
  }
  if (failures > 0) {
    std::cerr << "kalvor-bench-latency: " << failures << " cycles ended without their setting\n";
    return 1;
  }

  if (const char* file = text_option(argc, argv, "--samples")) {
    std::ofstream out(file);
    for (const double sample : kalvor_us) out << sample << '\n';
  }
  const Summary k = summarize(kalvor_us);
  const Summary s = summarize(sleeping_us);
  const Summary r = summarize(reference_us);
  std::printf("cycles=%d\n", cycles);
  for (const auto& [name, summary] : {std::pair{"kalvor", k}, {"sleeping", s}, {"reference", r}}) {
    std::printf("%s_p50_us=%.1f\n%s_p95_us=%.1f\n%s_p99_us=%.1f\n%s_max_us=%.1f\n", name,
                summary.p50, name, summary.p95, name, summary.p99, name, summary.max);
  }
  return 0;
}
