#include "app/application.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <iostream>
#include <memory>

#include "app/event_log.h"
#include "app/exit_after_first_paint.h"
#include "app/form1.h"
#include "form/settings_file.h"
#include "platform/clock.h"
#include "platform/locale_settings.h"

namespace kalvor {

std::filesystem::path settings_file_for(const std::optional<QString>& option) {
  if (option) return std::filesystem::path(option->toStdString());
  const std::filesystem::path per_user_folder =
      QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString();
  return default_settings_path(QCoreApplication::applicationFilePath().toStdString(),
                               per_user_folder / "kalvor.ini");
}

AfterClockSetting::AfterClockSetting(TForm1& form, std::optional<QString> screenshot, int exit_after)
    : QObject(&form), form_(form), screenshot_(std::move(screenshot)), exit_after_(exit_after) {
  connect(&form, &TForm1::cycle_ended, this, &AfterClockSetting::on_cycle_ended);
}

void AfterClockSetting::on_cycle_ended(CycleEnd how) {
  if (how != CycleEnd::ClockSet) return;
  ++settings_;
  if (screenshot_ && !form_.grab().save(*screenshot_, "PNG")) {
    std::cerr << "kalvor: could not save the screenshot " << screenshot_->toStdString() << '\n';
  }
  // Closed from the event loop, once the cycle driver has finished with this cycle.
  if (exit_after_ > 0 && settings_ == exit_after_) QTimer::singleShot(0, &form_, &QWidget::close);
}

namespace {

std::unique_ptr<ClockSetter> make_clock_setter(bool dry_run) {
  if (!dry_run) return make_system_clock_setter();
  std::cout << std::unitbuf;  // each would-be setting reaches a pipe at once
  return std::make_unique<DryRunClockSetter>(std::cout);
}

void trace_window(TForm1& form, EventLog& log) {
  QObject::connect(&form, &TForm1::status_line_changed, &form,
                   [&log](const QString& text) { log.write("status", text.toStdString()); });
  QObject::connect(&form, &TForm1::time_display_changed, &form,
                   [&log](const QString& text) { log.write("display", text.toStdString()); });
}

}  // namespace

int run_kalvor(const CommandLine& options) {
  set_current_locale(system_locale_settings());

  const std::unique_ptr<ClockSetter> setter = make_clock_setter(options.dry_run);
  EventLog log(std::cerr);
  LoggingClockSetter logged(*setter, log, options.dry_run ? "would set" : "set");
  ClockSetter& clock = options.log ? static_cast<ClockSetter&>(logged) : *setter;

  TForm1 form(clock, settings_file_for(options.settings_file));
  if (options.log) trace_window(form, log);
  new AfterClockSetting(form, options.screenshot_file, options.exit_after);

  if (qEnvironmentVariableIsSet("KALVOR_EXIT_AFTER_FIRST_PAINT")) {
    form.installEventFilter(new ExitAfterFirstPaint(&form));
  }
  form.show();
  if (options.connect) QTimer::singleShot(0, form.btnConnect, &QPushButton::click);
  return QApplication::exec();
}

}  // namespace kalvor
