// kalvor-bench-qt-cycle-reader: Kalvor's cycles without Kalvor's window, for the CPU
// comparison. The program's own cycle controller, its Qt link (the termios serial port watched
// by a QSocketNotifier) and its one-shot timer for the 10 s bound run on a QApplication's event
// loop, as in the program, with a bare window shown (on the same platform as the program) and
// a host that paints nothing: no status line, no time display, no form. The next cycle starts
// `interval` ms after one ended, as the adjustment timer starts it. So Kalvor's CPU minus this
// one's is what its window costs, and this one's minus the plain cycle reader's is what Qt's
// event loop and the port's own checks cost. Runs until SIGTERM or SIGINT; prints
// "set HH:MM:SS" (UTC) per setting on stdout.
//
//   kalvor-bench-qt-cycle-reader DEVICE [INTERVAL_MS]   (default 1000)
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adjust/cycle_controller.h"
#include "app/qt_cycle_adapters.h"
#include "bench/bench_host.h"
#include "platform/locale_settings.h"

namespace {

// The window side of the controller with nothing to show: settings go to a stamping setter.
class BareWindow final : public kalvor::ScanWindow, public kalvor::ReadingRoad {
 public:
  explicit BareWindow(std::uint32_t interval_ms) : interval_ms_(interval_ms) {
    adjust_timer.setTimerType(Qt::PreciseTimer);  // as the program's timTimerAdjust
  }
  QTimer adjust_timer;  // timTimerAdjust

  void set_status_line(const std::string&) override {}
  void take_gps_time(const kalvor::Reading& fix) override { host_.take_gps_time(fix); }
  void show_gps_time() override {}
  std::string offset_text() const override { return "0"; }
  void time_sentence(const kalvor::TimeSentence& /*sentence*/, bool /*taken*/) override {}
  kalvor::SettingAnswer take(const kalvor::Reading& fix, std::chrono::milliseconds offset,
                             kalvor::Moment gga) override {
    const kalvor::SettingAnswer result = host_.take(fix, offset, gga);
    const kalvor::SYSTEMTIME set = kalvor::utc_fields(host_.clock.last_setting);
    std::printf("set %02d:%02d:%02d\n", set.wHour, set.wMinute, set.wSecond);
    std::fflush(stdout);
    return result;
  }
  std::string port_name() const override { return "COM1"; }
  void set_timer_enabled(bool enabled) override {
    if (enabled) {
      adjust_timer.start(static_cast<int>(interval_ms_));
    } else {
      adjust_timer.stop();
    }
  }
  std::uint32_t timer_interval() const override { return interval_ms_; }
  void set_connected_state() override {}
  void cycle_ended(kalvor::CycleEnd, const std::string&) override {}

 private:
  std::uint32_t interval_ms_;
  kalvor::bench::StampingHost host_;  // keeps FGpsTime from cycle to cycle
};

int g_stop_pipe[2] = {-1, -1};
void request_stop(int) {
  const char byte = 0;
  static_cast<void>(::write(g_stop_pipe[1], &byte, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalvor-bench-qt-cycle-reader DEVICE [INTERVAL_MS]\n");
    return 2;
  }
  const std::uint32_t interval = argc == 3 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1000;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kalvor::set_current_locale(kalvor::system_locale_settings());

  // SIGTERM and SIGINT end the event loop (through a socket pair, as the program does it).
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stop_pipe) != 0) return 1;
  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  QSocketNotifier stop(g_stop_pipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, &QApplication::quit);

  QWidget window;  // a bare window, shown, as the program shows its own
  window.resize(402, 173);
  window.show();

  kalvor::PortMap ports;
  ports.set_override("COM1", argv[1]);
  BareWindow host(interval);
  kalvor::QtCycleLink link;
  kalvor::QtOneShotTimer bound;
  kalvor::CycleController controller(host, host, link, bound, ports);
  link.deliver_to(&controller);
  bound.deliver_to(&controller);
  QObject::connect(&host.adjust_timer, &QTimer::timeout, &app,
                   [&controller] { controller.start(kalvor::Trigger::Timer); });
  QTimer::singleShot(0, &app, [&controller] { controller.start(kalvor::Trigger::AutoConnect); });
  const int code = QApplication::exec();
  controller.abort();
  return code;
}
