// The Win32 serial port and the Windows port names. Failed opens give Windows' own reasons.
// Under Wine, serial_sim_fixture.sh has the native simulator play receivers on pseudo-terminals
// that are Wine COM ports: bytes come in order and unchanged, the sender's end is one failed
// read and then silence, close gives the device back its settings, a held port is refused.
#include "platform/serial_port.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/port_names.h"
#include "platform/serial_timeouts_windows.h"
#include "platform/text_windows.h"
#include "test_files.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr DWORD kHangBoundMs = 10000;  // only catches hangs; the real waits are far shorter

// The ports that serial_sim_fixture.sh plays on; tests/CMakeLists.txt gives each its options.
constexpr const char* kReplayPort = R"(\\.\COM11)";    // the fixture's replay.bin, then the end
constexpr const char* kLivePort = R"(\\.\COM12)";      // live, from a burst's start (--wait-reader)
constexpr const char* kSettingsPort = R"(\\.\COM13)";  // the same, for the line settings
constexpr const char* kHeldPort = R"(\\.\COM14)";      // the same, for a second opener
constexpr const char* kReopenedPort = R"(\\.\COM15)";  // the same, for a second open()

// Windows' message for `error`, as the system gives it (the test compares which error it is).
std::string message_of(DWORD error) { return system_error_text(error); }

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The fixture's state folder, a Unix path, as this process names it: through Wine's own
// converter when there is one.
std::filesystem::path sim_state_folder() {
  const std::string unix_path = KALVOR_SERIAL_SIM_DIR;
  using ToDosName = wchar_t*(__cdecl*)(const char*);
  const FARPROC converter =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
  if (!converter) return unix_path;
  wchar_t* dos_name =
      reinterpret_cast<ToDosName>(reinterpret_cast<void*>(converter))(unix_path.c_str());
  if (!dos_name) return unix_path;
  std::filesystem::path path(dos_name);
  HeapFree(GetProcessHeap(), 0, dos_name);
  return path;
}

HANDLE event_of(const SerialPort& port) { return reinterpret_cast<HANDLE>(port.wait_handle()); }

// What a read gave.
enum class Kind { Bytes, Nothing, Failed };
Kind kind_of(const ResultOf<std::size_t>& read) {
  return !read.ok ? Kind::Failed : read.value > 0 ? Kind::Bytes : Kind::Nothing;
}

// Waits on the port as the window's message loop does, then reads once.
ResultOf<std::size_t> wait_and_read(SerialPort& port, char* buffer, std::size_t size) {
  const HANDLE event = event_of(port);
  if (MsgWaitForMultipleObjects(1, &event, FALSE, kHangBoundMs, QS_ALLINPUT) != WAIT_OBJECT_0) {
    return ResultOf<std::size_t>::success(0);
  }
  return port.read(buffer, size);
}

// The device's line settings, looked at through an open of its own.
DCB line_settings(const char* device) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const HANDLE handle = CreateFileW(wide_from_utf8(device).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << message_of(GetLastError());
  if (handle == INVALID_HANDLE_VALUE) return dcb;
  EXPECT_TRUE(GetCommState(handle, &dcb));
  CloseHandle(handle);
  return dcb;
}

void set_line_settings(const char* device, const DCB& settings) {
  const HANDLE handle = CreateFileW(wide_from_utf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << message_of(GetLastError());
  DCB dcb = settings;
  EXPECT_TRUE(SetCommState(handle, &dcb)) << message_of(GetLastError());
  CloseHandle(handle);
}

std::chrono::milliseconds process_cpu_time() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;  // 100 ns units
  };
  return duration_cast<milliseconds>(nanoseconds((ticks(kernel) + ticks(user)) * 100));
}

// Where two byte strings first differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at);
}

// No interval timeout, which real drivers honour only once the line falls quiet (a read would
// end at the burst's end, not at the GGA): the read in flight waits for its one byte alone.
// (Wine's drivers return early either way, so the values are what can be checked here.)
TEST(SerialPortWindows, AReadWaitsForOneByteWithoutAnIntervalTimeout) {
  const COMMTIMEOUTS t = receiver_read_timeouts();
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
}

TEST(PortNames, WindowsDevicesAreTheNamesInTheDeviceNamespace) {
  const struct {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM1", R"(\\.\COM1)"},
      {"COM12", R"(\\.\COM12)"},
      {"COM256", R"(\\.\COM256)"},
      {"com3", R"(\\.\com3)"},
      {"COM257", ""},
      {"COM0", ""},
      {"COM01", ""},
      {"", ""},
      {" COM1", ""},
      {"COM1 ", ""},
      {"LPT1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_device_for_port(c.name), c.device);
  }
  PortMap ports;
  EXPECT_TRUE(ports.set_override("COM3", R"(\\.\CNCB0)"));
  EXPECT_EQ(ports.device_for("com3"), R"(\\.\CNCB0)");
  EXPECT_EQ(ports.device_for("COM4"), R"(\\.\COM4)");
}

TEST(SerialPortWindows, ClosedPortHasNothingToWaitOnOrRead) {
  SerialPort port;
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.wait_handle(), kNoWaitHandle);
  EXPECT_EQ(port.device(), "");
  char byte = 0;
  EXPECT_EQ(kind_of(port.read(&byte, 1)), Kind::Nothing);
  port.close();
  EXPECT_FALSE(port.is_open());
}

TEST(SerialPortWindows, FailedOpenGivesWindowsOwnReason) {
  // A file with a name beyond ASCII: found (so the UTF-8 name reached Windows whole), no port.
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  std::filesystem::create_directories(folder);  // a fresh Wine prefix may not have it yet
  const std::filesystem::path file = folder / std::filesystem::path(u8"kalvor-ポート.txt");
  testing::write_file(file, "$GPZDA\r\n");
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::nullopt_t no_port = std::nullopt;  // found, but has no line settings
  const struct {
    std::string device;
    std::optional<std::string> reason;  // Windows' text
  } cases[] = {
      {"", message_of(ERROR_PATH_NOT_FOUND)},
      {R"(\\.\COM250)", message_of(ERROR_FILE_NOT_FOUND)},
      {R"(\\.\NUL)", no_port},
      {utf8_from_wide(file.wstring()), no_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SerialPort port;
    const Result opened = port.open(c.device);
    EXPECT_FALSE(opened.ok);
    if (!c.reason) {
      // Windows says "Incorrect function.", Wine "Invalid handle." (or sets no code at all).
      EXPECT_NE(opened.reason, "");
      EXPECT_NE(opened.reason, message_of(ERROR_SUCCESS));
      EXPECT_NE(opened.reason, message_of(ERROR_FILE_NOT_FOUND));
      EXPECT_NE(opened.reason, message_of(ERROR_PATH_NOT_FOUND));
    } else {
      EXPECT_EQ(opened.reason, *c.reason);
    }
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.wait_handle(), kNoWaitHandle);
    EXPECT_EQ(port.device(), "");
  }
  std::filesystem::remove(file);
}

// A receiver that the fixture plays on a Wine COM port; skipped when the fixture is not there.
class SimulatedReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = sim_state_folder();
    if (!std::filesystem::exists(state_ / "ready")) {
      GTEST_SKIP() << "no simulator behind the COM ports (" << KALVOR_SERIAL_SIM_DIR
                   << "/ready): the fixture runs under ctest in scripts/test --windows";
    }
  }
  std::filesystem::path state_;
};

TEST_F(SimulatedReceiver, BytesArriveInOrderUnchangedThenTheEndFailsOnce) {
  const std::string expected = testing::read_file(state_ / "replay.bin");
  ASSERT_EQ(expected.size(), 590u);  // two sentences and every byte value twice
  SerialPort port;
  const Result opened = port.open(kReplayPort);
  ASSERT_TRUE(opened.ok) << opened.reason;
  port.configure();

  std::string got;
  ResultOf<std::size_t> outcome;
  char buffer[64];  // less than a burst: a read's remainder must come with the next calls
  const auto deadline = steady_clock::now() + milliseconds(kHangBoundMs);
  do {
    outcome = wait_and_read(port, buffer, sizeof buffer);
    if (kind_of(outcome) == Kind::Bytes) got.append(buffer, outcome.value);
  } while (kind_of(outcome) != Kind::Failed && steady_clock::now() < deadline);
  EXPECT_TRUE(got == expected) << first_difference(got, expected);

  // The simulator ended with the replay: the device is gone, said once in Windows' words.
  ASSERT_EQ(kind_of(outcome), Kind::Failed);
  EXPECT_TRUE(outcome.reason == message_of(ERROR_BROKEN_PIPE) ||
              outcome.reason == message_of(ERROR_OPERATION_ABORTED) ||
              outcome.reason == message_of(ERROR_DEVICE_REMOVED) ||
              outcome.reason == message_of(ERROR_BAD_COMMAND) ||
              outcome.reason == message_of(ERROR_ACCESS_DENIED))
      << outcome.reason;
  // Then nothing: the handle no longer wakes the loop, and a waiting loop costs no CPU.
  const auto cpu_before = process_cpu_time();
  int wakeups = 0;
  for (const auto until = steady_clock::now() + 1s; steady_clock::now() < until;) {
    const HANDLE event = event_of(port);
    if (MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
      ++wakeups;
      EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
    }
  }
  EXPECT_EQ(wakeups, 0);
  EXPECT_LT(process_cpu_time() - cpu_before, 100ms);
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  EXPECT_TRUE(port.is_open());
  port.close();
  EXPECT_FALSE(port.is_open());
}

TEST_F(SimulatedReceiver, ReadNeverWaitsAndTheEventWakesTheLoopForBytes) {
  SerialPort port;
  const Result opened = port.open(kLivePort);
  ASSERT_TRUE(opened.ok) << opened.reason;
  port.configure();
  EXPECT_TRUE(port.is_open());
  EXPECT_EQ(port.device(), kLivePort);
  char buffer[256];
  // The simulator sends once a reader has held the line for half a second: nothing yet, and a
  // read that waited would have come back with bytes.
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);

  std::string got;
  const auto deadline = steady_clock::now() + milliseconds(kHangBoundMs);
  while (got.find("\r\n") == std::string::npos && steady_clock::now() < deadline) {
    const ResultOf<std::size_t> outcome = wait_and_read(port, buffer, sizeof buffer);
    ASSERT_NE(kind_of(outcome), Kind::Failed) << outcome.reason;
    if (kind_of(outcome) == Kind::Bytes) got.append(buffer, outcome.value);
  }
  EXPECT_EQ(got.substr(0, 3), "$GP") << got;
  EXPECT_NE(got.find("\r\n"), std::string::npos) << got;
  EXPECT_EQ(kind_of(port.read(buffer, 0)), Kind::Nothing);

  port.close();
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.wait_handle(), kNoWaitHandle);
  EXPECT_EQ(port.device(), "");
}

TEST_F(SimulatedReceiver, CloseGivesTheDeviceBackItsSettings) {
  // The previous user's settings: 9600 bit/s, 2 stop bits, XON/XOFF both ways, no RTS/CTS.
  // (A pseudo-terminal keeps 8 data bits and no parity whatever it is told.)
  DCB previous = line_settings(kSettingsPort);
  previous.BaudRate = 9600;
  previous.StopBits = TWOSTOPBITS;
  previous.fOutX = TRUE;
  previous.fInX = TRUE;
  previous.fOutxCtsFlow = FALSE;
  previous.fRtsControl = RTS_CONTROL_ENABLE;
  set_line_settings(kSettingsPort, previous);

  SerialPort port;
  const Result opened = port.open(kSettingsPort);
  ASSERT_TRUE(opened.ok) << opened.reason;
  port.configure();
  if (under_wine()) {  // Wine lets a second opener look while the port is held
    const DCB ours = line_settings(kSettingsPort);
    EXPECT_EQ(ours.BaudRate, DWORD{kDefaultBaudRate});
    EXPECT_EQ(ours.ByteSize, 8);
    EXPECT_EQ(ours.Parity, NOPARITY);
    EXPECT_EQ(ours.StopBits, ONESTOPBIT);
    EXPECT_TRUE(ours.fOutxCtsFlow);  // Wine shows the RTS side of the handshake as "enable"
    EXPECT_FALSE(ours.fOutX);
    EXPECT_FALSE(ours.fInX);
    // The rates on offer are taken as asked; any other gives the receiver's rate.
    for (const int asked : {4800, 115200, 230400, 12345, 0, -9600}) {
      port.configure(asked);
      const DWORD expected = asked > 0 && asked != 12345 ? asked : kDefaultBaudRate;
      EXPECT_EQ(line_settings(kSettingsPort).BaudRate, expected) << asked;
    }
  }
  port.close();

  const DCB after = line_settings(kSettingsPort);
  EXPECT_EQ(after.BaudRate, 9600u);
  EXPECT_EQ(after.StopBits, TWOSTOPBITS);
  EXPECT_TRUE(after.fOutX);
  EXPECT_TRUE(after.fInX);
  EXPECT_FALSE(after.fOutxCtsFlow);
}

TEST_F(SimulatedReceiver, OpenOfAnOpenPortFailsAndKeepsIt) {
  SerialPort port;
  const Result opened = port.open(kReopenedPort);
  ASSERT_TRUE(opened.ok) << opened.reason;
  const WaitHandle handle = port.wait_handle();
  const Result again = port.open(kReopenedPort);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.reason, message_of(ERROR_BUSY));
  EXPECT_TRUE(port.is_open());
  EXPECT_EQ(port.wait_handle(), handle);
  EXPECT_EQ(port.device(), kReopenedPort);
}

TEST_F(SimulatedReceiver, SecondOpenerIsRefusedWhileThePortIsHeld) {
  SerialPort first;
  const Result opened = first.open(kHeldPort);
  ASSERT_TRUE(opened.ok) << opened.reason;
  SerialPort second;
  const Result refused = second.open(kHeldPort);
  if (refused.ok && under_wine()) {
    GTEST_SKIP() << "Wine does not make COM opens exclusive: a second opener gets the port "
                    "(Windows refuses it with \"Access is denied.\")";
  }
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, message_of(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(second.is_open());
  first.close();
  EXPECT_TRUE(second.open(kHeldPort).ok);  // free again once the holder lets go
}

}  // namespace
}  // namespace kalvor
