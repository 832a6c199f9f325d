#pragma once
// Every text the program shows on its status line or in its time display,
// spelled exactly as the user sees it. Texts that follow a port name start
// with a blank ("COM3" + kCouldNotOpen gives "COM3 could not open.").
namespace kalvor::texts {

inline constexpr const char* kCouldNotOpen = " could not open.";  // after the port name,
                                                                  // then " " and the reason
inline constexpr const char* kNoDeviceForName = "No device for this port name";  // a reason
// After the reason a port did not open: what the user can do about it.
inline constexpr const char* kHeldByAnother = ": held by another program";
inline constexpr const char* kAddYourselfTo = ": add yourself to the ";  // then the group's name:
inline constexpr const char* kGroup = " group";
inline constexpr const char* kReadError = " read error.";           // after the port name
inline constexpr const char* kClosed = " closed.";                  // after the port name
inline constexpr const char* kNoGpsTimeFrom = "No GPS time from ";  // then the port name and "."
inline constexpr const char* kNoNmeaFrom = "No NMEA from ";         // then the port name and:
inline constexpr const char* kAtAnySpeed = " at any speed.";
// A cycle at the settings' speed without any sentence, or at a speed found before with only
// bytes: after "No NMEA from COMn at 38400" and kBitPerSecond.
inline constexpr const char* kSpeedMayBeWrong = ": the speed may be wrong.";
inline constexpr const char* kSendsNoGga = " sends no GGA sentence.";  // after the port name
// Then "COM65 (/dev/ttyACM0, 9600 bit/s).": the port, its device and the speed found.
inline constexpr const char* kReceiverFoundOn = "Receiver found on ";
// The search at start-up found no USB receiver: the port is to be chosen (or mapped).
inline constexpr const char* kNoUsbReceiver =
    "No USB receiver found: choose its port (or map it in [PORTS]).";
inline constexpr const char* kBitPerSecond = " bit/s";  // after a line speed
// The reason of a search without a sentence, for the trace: then the rate, kBitPerSecond,
// kSetBaud and the rate again ("... at 38400 bit/s: set BAUD=38400 in the settings").
inline constexpr const char* kUncheckedAt = "sentences without checksums came at ";
inline constexpr const char* kSetBaud = ": set BAUD=";
inline constexpr const char* kInTheSettings = " in the settings";
// --calibrate: the settings' interval (after "FREQUENCY=<text> in the settings: ") does not
// convert.
inline constexpr const char* kIntervalNotNumber =
    "the interval is not a whole number of milliseconds up to 2147483647 (Connect says \"error occured.\")";
inline constexpr const char* kDateTimeCannotGet = "Date/Time cannot get.";
inline constexpr const char* kErrorOccured = "error occured.";
inline constexpr const char* kOffsetNotNumber = "Offset is not a number.";
// A whole number beyond the 32-bit range of milliseconds (about ±24.8 days).
inline constexpr const char* kOffsetTooLarge =
    "Offset is too large: at most 2147483647 ms either way.";
inline constexpr const char* kClockNotSet = "Clock could not be set: ";  // then the system's reason
// After that reason, separated by a blank, what to do about the cause it names.
inline constexpr const char* kNotPermittedLinux =  // the clock or the service's socket refused
    "(add yourself to the kalvor group, or install the clock service)";
inline constexpr const char* kNotPermittedWindows =  // the clock or the service's pipe refused
    "(join Kalvor clock users, or install Kalvor)";
inline constexpr const char* kTooOldAdvice =  // after "too old"
    "(more than 2 s passed between the receiver's sentence and the clock; the next cycle tries again)";
// The clock service gave no answer while it could still have set the clock (kClockServiceWait):
// said as it is, never as a failure.
inline constexpr const char* kNoAnswer =
    "The clock service did not answer within 2.5 s: whether the clock was set is not known "
    "(the next cycle tries again).";
inline constexpr const char* kInitialDateTime = "----/--/-- --:--:--";
// A time service that Kalvor feeds is not there: then the socket's path or the unit and ".".
inline constexpr const char* kChronyNotListening = "chrony is not listening on ";
inline constexpr const char* kNoShmSegment =
    "no time service has created the shared memory segment of NTP unit ";
// A segment that another user made: then the unit and " (made by uid 1000)." with its maker.
inline constexpr const char* kForeignShmSegment =
    "nothing written: no time service made the shared memory segment of NTP unit ";
// OUTPUT=CHRONY where chrony has no socket door.
inline constexpr const char* kNoChronyHere =
    "chrony cannot be fed on this system: set OUTPUT=SHM for ntpd, or OUTPUT=CLOCK.";
inline constexpr const char* kOtherTimeService = "Another time service is adjusting this clock.";
// ADJUST=SLEW: what the clock is doing after a reading; then the offset ("+3.2 ms") and ".".
inline constexpr const char* kClockSlewing = "Slewing the clock by ";
inline constexpr const char* kClockStepped = "Clock stepped by ";
inline constexpr const char* kReadingSetAside = "A reading far off the others was set aside: ";
// ADJUST=SLEW while another time service keeps the clock: nothing is slewed.
inline constexpr const char* kNothingSlewed =
    "Another time service is adjusting this clock: nothing is slewed.";
// Settings that cannot be read as they stand (shown once after start-up).
inline constexpr const char* kAdjustUnknown =
    "ADJUST is neither STEP nor SLEW: the clock is stepped.";
inline constexpr const char* kStepLimitUnknown =
    "STEPLIMIT is not a whole number of milliseconds from 1 to 60000: 500 is used.";
// Ends the error box of a close whose settings could not be written.
inline constexpr const char* kCloseAgainToQuit =
    "\n\nClose the window again to quit without saving the settings.";
inline constexpr const char* kSettingsTooLarge = "Settings file over 1 MB: not read, not written.";
// After the port name: what holds a setting back.
inline constexpr const char* kNoFixYet = ": the receiver has no fix yet.";
inline constexpr const char* kTimesDisagree = ": ZDA and RMC disagree on the date or time.";
// A receiver whose time runs fast or slow against this computer's: after the port name, then
// the rate ("1.00 % fast", "800 ppm slow") and kNothingSetFromIt.
inline constexpr const char* kReceiverTimeRuns = ": the receiver's time runs ";
inline constexpr const char* kNothingSetFromIt = "; nothing is set from it.";
inline constexpr const char* kWaitingForStep =
    ": waiting to confirm a step of ";  // then its size, "."
// Windows without a console: where the dry run's and the trace's lines go (then the path).
inline constexpr const char* kOutputGoesTo = "Output goes to ";

}  // namespace kalvor::texts
