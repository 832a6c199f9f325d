// The modem-status watch of the Windows reader over a fake of the port's calls that keeps
// their documented rules: an overlapped WaitCommEvent pends until a line in the mask changes
// (then fills in the events and signals the OVERLAPPED's event), CancelIoEx ends it with
// ERROR_OPERATION_ABORTED, GetCommModemStatus reads the levels. The fake also keeps the rule
// some drivers impose: SetCommMask must not meet a pending wait (FTDI's deadlocks there).
// Wine cannot wait on a pseudo-terminal's modem lines, so this is where the watch is shown.
#include "platform/modem_watch_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_windows.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;

const HANDLE kDevice = reinterpret_cast<HANDLE>(std::intptr_t{0x1234});

class FakePort {
 public:
  // What the driver can do.
  DWORD mask_error = ERROR_SUCCESS;    // SetCommMask fails with this
  DWORD status_error = ERROR_SUCCESS;  // GetCommModemStatus fails with this
  DWORD wait_error = ERROR_SUCCESS;    // WaitCommEvent fails at once with this
  bool completes_idle = false;         // every wait completes at once with no change

  DWORD mask = 0;
  DWORD levels = 0;  // MS_..._ON
  int waits = 0;     // WaitCommEvent calls
  bool mask_met_pending_wait = false;
  std::vector<std::string> calls;  // in order: "mask N", "wait", "cancel", ...

  // The lines in `events` change to `new_levels`: the pending wait completes.
  void change(DWORD events, DWORD new_levels) {
    levels = new_levels;
    ASSERT_NE(pending_, nullptr) << "no wait pending";
    *pending_events_ = events & mask;
    complete(ERROR_SUCCESS);
  }
  // The device goes away: the pending wait completes with `error`.
  void fail_wait(DWORD error) { complete(error); }
  bool pending() const { return pending_ != nullptr; }

  ModemCalls calls_of() {
    ModemCalls c;
    c.set_mask = [this](HANDLE device, DWORD m) {
      EXPECT_EQ(device, kDevice);
      calls.push_back("mask " + std::to_string(m));
      if (pending_ != nullptr) mask_met_pending_wait = true;
      if (mask_error != ERROR_SUCCESS) return fail(mask_error);
      mask = m;
      return TRUE;
    };
    c.wait = [this](HANDLE, DWORD* events, OVERLAPPED* overlapped) {
      calls.push_back("wait");
      ++waits;
      if (wait_error != ERROR_SUCCESS) return fail(wait_error);
      if (completes_idle) {
        *events = 0;
        result_error_ = ERROR_SUCCESS;
        done_ = true;
        return TRUE;
      }
      pending_ = overlapped;
      pending_events_ = events;
      done_ = false;
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    };
    c.status = [this](HANDLE, DWORD* status) {
      calls.push_back("status");
      if (status_error != ERROR_SUCCESS) return fail(status_error);
      *status = levels;
      return TRUE;
    };
    c.cancel = [this](HANDLE, OVERLAPPED* overlapped) {
      calls.push_back("cancel");
      if (overlapped != pending_ || pending_ == nullptr) return fail(ERROR_NOT_FOUND);
      complete(ERROR_OPERATION_ABORTED);
      return TRUE;
    };
    c.result = [this](HANDLE, OVERLAPPED*, DWORD* count, BOOL wait) {
      *count = 0;
      if (!done_) {
        // A wait for a result that never comes would hang the thread: the test says so.
        EXPECT_FALSE(wait) << "waited for a wait that nothing completes";
        return fail(ERROR_IO_INCOMPLETE);
      }
      done_ = false;
      return result_error_ == ERROR_SUCCESS ? TRUE : fail(result_error_);
    };
    return c;
  }

 private:
  static BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }
  void complete(DWORD error) {
    result_error_ = error;
    done_ = true;
    SetEvent(pending_->hEvent);
    pending_ = nullptr;
  }

  OVERLAPPED* pending_ = nullptr;
  DWORD* pending_events_ = nullptr;
  DWORD result_error_ = ERROR_SUCCESS;
  bool done_ = false;  // the last wait has completed and its result is not taken yet
};

Moment at_ms(int ms) { return Moment{std::chrono::milliseconds{ms}}; }

bool signalled(HANDLE event) {
  return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

struct EdgeCase {
  const char* name;
  DWORD events;
  DWORD levels;
  std::vector<LineEdge> edges;  // at 1000 ms
  friend void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }
};

const EdgeCase kEdgeCases[] = {
    {"DcdRises", EV_RLSD, MS_RLSD_ON, {{at_ms(1000), PulseLine::Dcd, true}}},
    {"DcdFalls", EV_RLSD, MS_CTS_ON, {{at_ms(1000), PulseLine::Dcd, false}}},
    {"CtsRises", EV_CTS, MS_CTS_ON | MS_RLSD_ON, {{at_ms(1000), PulseLine::Cts, true}}},
    {"DsrFalls", EV_DSR, 0, {{at_ms(1000), PulseLine::Dsr, false}}},
    {"RingRises", EV_RING, MS_RING_ON, {{at_ms(1000), PulseLine::Ri, true}}},
    {"TwoLinesAtOnceInLineOrder",
     EV_DSR | EV_RLSD,
     MS_RLSD_ON,
     {{at_ms(1000), PulseLine::Dcd, true}, {at_ms(1000), PulseLine::Dsr, false}}},
};

class ModemWatchEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ModemWatchEdges, SaysWhichLineChangedAndItsLevel) {
  const EdgeCase& c = GetParam();
  FakePort port;
  ModemWatch watch(port.calls_of());
  ASSERT_EQ(watch.start(kDevice), std::nullopt);
  EXPECT_EQ(port.mask, ModemWatch::kEvents);
  EXPECT_FALSE(signalled(watch.event()));
  port.change(c.events, c.levels);
  ASSERT_TRUE(signalled(watch.event()));
  std::optional<std::string> note;
  EXPECT_EQ(watch.collect(at_ms(1000), note), c.edges);
  EXPECT_EQ(note, std::nullopt);
  // The next wait is pending again, its event not signalled.
  EXPECT_TRUE(port.pending());
  EXPECT_FALSE(signalled(watch.event()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemWatchEdges, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second of pulses on DCD, 100 ms wide, through several cycles: each cycle starts a watch
// of its own, every edge has its own moment, and each stop cancels the wait before the mask
// is cleared.
TEST(ModemWatch, APulseTrainAcrossCycles) {
  FakePort port;
  ModemWatch watch(port.calls_of());
  int ms = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(watch.start(kDevice), std::nullopt);
    for (int second = 0; second < 3; ++second) {
      for (const bool high : {true, false}) {
        port.change(EV_RLSD, high ? MS_RLSD_ON : 0);
        std::optional<std::string> note;
        ASSERT_EQ(watch.collect(at_ms(ms), note),
                  (std::vector<LineEdge>{{at_ms(ms), PulseLine::Dcd, high}}));
        ms += high ? 100 : 900;
      }
    }
    watch.stop();
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(watch.event(), nullptr);
    EXPECT_FALSE(port.pending());
    EXPECT_EQ(port.mask, 0u);
    ASSERT_GE(port.calls.size(), 2u);
    EXPECT_EQ(port.calls[port.calls.size() - 2], "cancel");
    EXPECT_EQ(port.calls.back(), "mask 0");
  }
  EXPECT_FALSE(port.mask_met_pending_wait);
}

TEST(ModemWatch, AWakeWithoutACompletedWaitGivesNothing) {
  FakePort port;
  ModemWatch watch(port.calls_of());
  ASSERT_EQ(watch.start(kDevice), std::nullopt);
  SetEvent(watch.event());  // as if signalled before the wait was done
  std::optional<std::string> note;
  EXPECT_TRUE(watch.collect(at_ms(5), note).empty());
  EXPECT_EQ(note, std::nullopt);
  EXPECT_TRUE(watch.watching());
  EXPECT_FALSE(signalled(watch.event()));  // the reader does not spin on it
  EXPECT_EQ(port.waits, 1);                // the same wait goes on
  port.change(EV_CTS, MS_CTS_ON);
  EXPECT_TRUE(signalled(watch.event()));
  EXPECT_EQ(watch.collect(at_ms(9), note),
            (std::vector<LineEdge>{{at_ms(9), PulseLine::Cts, true}}));
}

// A driver that cannot report the lines: one note per start, with the system's reason, no
// wait left behind and the mask cleared where it was set.
struct UnreportedCase {
  const char* name;
  DWORD FakePort::*failing;
  DWORD error;
  friend void PrintTo(const UnreportedCase& c, std::ostream* out) { *out << c.name; }
};
const UnreportedCase kUnreportedCases[] = {
    {"NoMask", &FakePort::mask_error, ERROR_INVALID_FUNCTION},
    {"NoStatus", &FakePort::status_error, ERROR_NOT_SUPPORTED},
    {"NoWait", &FakePort::wait_error, ERROR_INVALID_PARAMETER},
};

class ModemWatchUnreported : public ::testing::TestWithParam<UnreportedCase> {};

TEST_P(ModemWatchUnreported, OneNoteEachStartAndNothingWatched) {
  const UnreportedCase& c = GetParam();
  FakePort port;
  port.*c.failing = c.error;
  ModemWatch watch(port.calls_of());
  for (int start = 0; start < 2; ++start) {
    const std::optional<std::string> note = watch.start(kDevice);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(*note, kModemLinesUnreported + system_error_text(c.error));
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(watch.event(), nullptr);
    EXPECT_FALSE(port.pending());
    EXPECT_EQ(port.mask, 0u);
    watch.stop();  // harmless
  }
  EXPECT_FALSE(port.mask_met_pending_wait);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemWatchUnreported, ::testing::ValuesIn(kUnreportedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModemWatch, AWaitThatFailsLaterEndsTheWatchWithANote) {
  FakePort port;
  ModemWatch watch(port.calls_of());
  ASSERT_EQ(watch.start(kDevice), std::nullopt);
  port.fail_wait(ERROR_ACCESS_DENIED);  // the device was unplugged
  std::optional<std::string> note;
  EXPECT_TRUE(watch.collect(at_ms(7), note).empty());
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(*note, kModemLinesUnreported + system_error_text(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(watch.watching());
  EXPECT_EQ(watch.event(), nullptr);
  EXPECT_EQ(port.waits, 1);
}

// A driver whose every wait ends at once with nothing changed would keep the reader's thread
// spinning: the watch gives it up after a few, with a note.
TEST(ModemWatch, ADriverThatOnlyCompletesIdleIsGivenUp) {
  FakePort port;
  port.completes_idle = true;
  ModemWatch watch(port.calls_of());
  ASSERT_EQ(watch.start(kDevice), std::nullopt);
  std::optional<std::string> note;
  int collects = 0;
  while (watch.watching() && collects < 100) {
    ASSERT_TRUE(signalled(watch.event()));
    EXPECT_TRUE(watch.collect(at_ms(collects), note).empty());
    ++collects;
  }
  EXPECT_FALSE(watch.watching());
  EXPECT_LT(collects, 20);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->rfind(kModemLinesUnreported, 0), 0u);
}

}  // namespace
}  // namespace kalvor
