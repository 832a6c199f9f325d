#include "app/find_runner.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>

#include "app/search_channel.h"
#include "form/settings_file.h"
#include "platform/port_facts.h"

namespace kalvor {

int run_find(const std::filesystem::path& settings_file) {
  PortMap ports;
  for (const auto& [name, device] : read_settings(settings_file).ports)
    ports.set_override(name, device);
  FindRun run(std::cout, std::cerr, QtSearchChannel::maker());
  int code = 1;
  QTimer::singleShot(0, [&] {
    run.start(present_serial_devices(ports), [&code](int exit_code) {
      code = exit_code;
      QCoreApplication::exit(exit_code);
    });
  });
  QCoreApplication::exec();
  return code;
}

}  // namespace kalvor
