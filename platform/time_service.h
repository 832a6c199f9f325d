#pragma once
// Whether another time service keeps this computer's clock, which would silently undo or
// fight each setting: on Linux the kernel reports its clock as synchronised (an NTP client
// such as systemd-timesyncd, chrony or ntpd disciplines it); on Windows the Windows Time
// service runs with a time source. One file per OS.
namespace kalvor {

// True when another service adjusts the clock now; false when none does or it cannot be told.
bool another_time_service_adjusts_clock();

}  // namespace kalvor
