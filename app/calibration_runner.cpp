#include "app/calibration_runner.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <iostream>

#include "app/adjust_timer.h"
#include "app/qt_cycle_adapters.h"
#include "form/calibration.h"
#include "platform/locale_settings.h"

namespace kalvor {

int run_calibration(const std::filesystem::path& settings_file, int seconds) {
  set_current_locale(system_locale_settings());
  AdjustTimer repeat;
  QtCycleLink link;
  QtOneShotTimer bound;
  Calibration run(
      std::cout, isatty(STDOUT_FILENO) != 0,
      [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      },
      [&repeat](std::uint32_t interval, bool enabled) {
        repeat.setInterval(interval);
        repeat.setEnabled(enabled);
      });
  QObject::connect(&repeat, &AdjustTimer::OnTimer, [&run] { run.timer_fired(); });
  FormLogic& logic = run.attach(link, bound, settings_file);
  link.deliver_to(&logic.controller());
  bound.deliver_to(&logic.controller());
  if (const std::optional<int> code = run.start(seconds)) return *code;

  int code = 1;
  QTimer::singleShot(std::chrono::seconds{seconds}, [&] {
    code = run.finish(seconds);
    QCoreApplication::exit(code);
  });
  QCoreApplication::exec();
  return code;
}

}  // namespace kalvor
