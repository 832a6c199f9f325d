#pragma once
// The read timeouts the Windows serial port sets (serial_port_windows.cpp), for its tests:
// ReadIntervalTimeout = ReadTotalTimeoutMultiplier = MAXDWORD with a total constant, the
// documented mode in which a read returns as soon as any byte is there (with what there is),
// waits up to the constant for the first byte otherwise, and then completes with none. A read
// that ended only when the line fell quiet for an interval would deliver a GGA's line feed up
// to hundreds of ms late on real serial drivers. Windows builds only.
#include <windows.h>

namespace kalvor {

inline constexpr DWORD kReadWaitMs = 1000;  // ms a read waits for its first byte before it completes empty

// The timeouts every opened port reads with.
COMMTIMEOUTS receiver_read_timeouts();

}  // namespace kalvor
