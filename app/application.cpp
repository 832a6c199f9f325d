#include "app/application.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/error_box.h"
#include "app/exit_after_first_paint.h"
#include "app/form1.h"
#include "app/single_instance.h"
#include "app/tray_icon.h"
#include "form/event_log.h"
#include "form/log_file.h"
#include "form/settings_file.h"
#include "form/time_sinks.h"
#include "platform/instance_lock.h"
#include "platform/locale_settings.h"
#include "platform/port_facts.h"
#include "platform/time_sink.h"

namespace kalvor {

AfterClockSetting::AfterClockSetting(TForm1& form, FormObserver* trace,
                                     std::optional<std::filesystem::path> screenshot,
                                     int exit_after)
    : QObject(&form),
      form_(form),
      screenshot_(std::move(screenshot)),
      exit_after_(exit_after),
      counter_(trace, [this](int settings) { on_setting(settings); }) {
  form.set_trace(&counter_);
}

void AfterClockSetting::on_setting(int settings) {
  // From the event loop, once the cycle (and the status line of a refusal) is done with.
  QTimer::singleShot(0, this, [this, settings] {
    if (screenshot_ && !form_.grab().save(QString::fromStdString(screenshot_->string()), "PNG")) {
      std::cerr << "kalvor: could not save the screenshot " << screenshot_->string() << '\n';
    }
    // For real: an unattended run never stays hidden in the tray.
    if (exit_after_ > 0 && settings == exit_after_) form_.close_for_good();
  });
}

namespace {

int ending_signal_pipe[2] = {-1, -1};  // written by the signal handler, read by the event loop

extern "C" void on_ending_signal(int signal_number) {
  // The interrupted code may be about to read errno: the write must not change it.
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(ending_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

void close_on_ending_signals(TForm1& form) {
  if (::pipe2(ending_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(ending_signal_pipe[0], QSocketNotifier::Read, &form);
  QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, notifier] {
    unsigned char byte = 0;
    while (::read(ending_signal_pipe[0], &byte, 1) == 1) {
    }
    notifier->setEnabled(false);
    // As a close request, without the error box: nobody may be there to answer it.
    try {
      bool can_close = true;
      form.FormCloseQuery(can_close);
    } catch (const std::exception& error) {
      std::cerr << "kalvor: " << error.what() << '\n';
    }
    QApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT})
    sigaction(signal_number, &action, nullptr);
}

int run_kalvor(const CommandLine& options) {
  set_current_locale(system_locale_settings());

  const std::filesystem::path settings_file = settings_file_for(options.settings_file);
  // One window per settings file: a later start brings the first one to the front and ends.
  const InstanceLock lock(settings_file);
  const std::string instance = instance_name(settings_file);
  if (lock.claim() == InstanceClaim::Taken) {
    if (ask_first_window_to_raise(instance)) {
      std::cout << "kalvor: Kalvor already runs with " << settings_file.string()
                << "; that window was brought to the front.\n";
    } else {
      std::cout << "kalvor: Kalvor already runs with " << settings_file.string() << ".\n";
    }
    return 0;
  }
  const std::unique_ptr<ClockSetter> setter = make_system_clock_setter();
  const std::unique_ptr<TimeSink> sink =
      make_time_sink(options, read_settings(settings_file), *setter, std::cout);
  LogFile log_file;
  if (options.log_file) {
    if (const Result opened = log_file.open(*options.log_file); !opened.ok) {
      std::cerr << "kalvor: cannot write the log file " << options.log_file->string() << ": "
                << opened.reason << '\n';
      return 1;
    }
  }
  EventLog log(options.log_file ? log_file.stream() : std::cerr, *sink);

  TForm1 form(*sink, settings_file);
  SystemTimeServiceProbe probe;
  form.logic().set_time_service_probe(&probe);
  auto* after_setting = new AfterClockSetting(form, options.log ? &log : nullptr,
                                              options.screenshot_file, options.exit_after);
  // The clock service's answer is waited for off the window's thread and comes back here.
  form.logic().path().answer_later([&form](std::function<void()> task) {
    QMetaObject::invokeMethod(&form, std::move(task), Qt::QueuedConnection);
  });
  if (lock.claim() == InstanceClaim::First) {
    listen_for_later_starts(instance, &form, [&form, &log, &options] {
      const bool hidden = !form.isVisible();
      form.bring_to_front();
      if (options.log) {
        log.write("window", hidden ? "shown from the tray by another start"
                                   : "brought to the front by another start");
      }
    });
  }
  close_on_ending_signals(form);
  // The tray icon, where the desktop has a tray. The window may then be hidden while another
  // (the history) closes: the program ends when the main window closes for real, not when the
  // last one shown does. The session's end closes for real too.
  auto* tray = new TrayIcon(form);
  if (tray->shown()) {
    form.set_tray(tray);
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&form, &TForm1::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, &form, [&form] { form.close_for_good(); },
        Qt::DirectConnection);
  }

  if (options.exit_when_shown) form.installEventFilter(new ExitAfterFirstPaint(&form));
  form.show();
  // --connect connects at once; else the receiver's port is looked for when the choice has none.
  if (!options.connect)
    form.SearchForReceiver([&form] { return present_serial_devices(form.ports()); });
  if (options.connect) {
    QTimer::singleShot(0, &form, [&form] { run_handler(&form, [&form] { form.AutoConnect(); }); });
  }
  const int code = QApplication::exec();
  form.set_trace(nullptr);
  delete after_setting;
  return code;
}

}  // namespace kalvor
