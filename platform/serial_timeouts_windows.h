#pragma once
// The read timeouts the Windows serial port sets (serial_port_windows.cpp), for its tests: none
// at all, so the read in flight, which asks for one byte, completes as soon as that byte is
// there, and the port then takes what else the driver has queued. Other modes wait too long
// on one system or the other: with an interval timeout alone, real serial drivers complete a
// read only when the line falls quiet, up to hundreds of ms after a GGA's line feed; with
// ReadIntervalTimeout = ReadTotalTimeoutMultiplier = MAXDWORD and a constant, Wine 8 waits for
// the whole buffer. Windows builds only.
#include <windows.h>

namespace kalvor {

// The timeouts every opened port reads with.
COMMTIMEOUTS receiver_read_timeouts();

}  // namespace kalvor
