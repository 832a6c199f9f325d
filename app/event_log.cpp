#include "app/event_log.h"

#include <QDateTime>

#include <ostream>

namespace kalvor {

void EventLog::write(std::string_view kind, std::string_view text) {
  const std::string now =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toStdString();
  out_ << now << ' ' << kind << ": " << text << std::endl;
}

ClockResult LoggingClockSetter::SetLocalTime(const SYSTEMTIME& local) {
  ClockResult result = inner_.SetLocalTime(local);
  std::string line = verb_ + ' ' + format_system_time(local);
  if (!result.ok) line += " failed: " + result.reason;
  log_.write("clock", line);
  return result;
}

}  // namespace kalvor
