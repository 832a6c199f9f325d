#pragma once
// The receiver simulator: plays a GPS receiver on a pseudo-terminal so that Kalvor,
// its tests and its benchmarks can run without hardware.
//
// A receiver sends one burst of NMEA 0183 sentences per second, shortly after the
// second boundary, at its line rate (38400 bit/s unless chosen otherwise; 10 bits per
// byte on the line: start, 8 data, stop). The live source builds GGA, RMC and ZDA for a
// UTC second (or, as most receivers send by default, RMC and GGA without ZDA); the
// replay source cuts a recorded capture into its per-second bursts and hands them out
// byte for byte. The player writes the bursts to the pty master, paced as the line rate
// would pace them (or as fast as the reader takes them, for tests).
//
// Lateness: the first byte of the burst for the UTC second S goes onto the line (its
// start bit begins) `lateness` after the system clock's boundary of S; byte k of the
// burst (counted from 1) is then complete on the line at S + lateness + line_time(k).
// The paced player hands each byte to the pty no earlier than that, and each line feed
// exactly then (pace_schedule), so a reader that stamps line feeds sees how late a
// sentence is: the lateness plus the line time up to its line feed.
//
// The pty: the simulator holds only the master. Whether a reader holds the slave is
// read from the master (POLLHUP while no process has the slave open); a reader that
// came and went between two looks is caught by an inotify watch on the slave's opens.
// Before the first reader came, the hang-up means nothing; once one was connected, no
// reader for the close grace means "the other side closed" and ends the run. Kalvor
// opens the port afresh for every adjustment cycle and closes it after, so the grace
// must outlast the pause between its cycles. The pty keeps what was written until
// someone reads it, so the paced player writes only while a reader is there (a real
// line's bytes are lost when nobody listens) and drops what a reader left unread when
// it closed. The pty's own speed setting means nothing: only the pacing has a rate, unless the
// line is strict about its rate (--strict-baud): then a reader whose terminal is set to
// another rate gets what a UART at that rate makes of the line (misread), framing garbage.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/serial_port.h"

namespace kalvor::sim {

inline constexpr int kLineRate =
    kDefaultBaudRate;                    // bit/s of the simulated line unless chosen otherwise
inline constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// The line rates a receiver may be set to are those the port offers: kBaudRates.

// ---------------------------------------------------------------- sentences

enum class ChecksumMode {
  On,       // "*hh" with the XOR of the bytes between "$" and "*"
  Off,      // no "*hh" at all, as some timing receivers send
  Corrupt,  // "*hh" with a value one above the right one (mod 256)
};

// The sentence that carries the date and time.
enum class TimeSource {
  Zda,  // ZDA, GGA and RMC every second
  Rmc,  // RMC and GGA, no ZDA at all (u-blox, MediaTek and SiRF receivers by default)
};

// The instant a burst describes: a whole second at 1 Hz, a tenth of one at 10 Hz (UTC).
using Epoch = std::chrono::sys_time<std::chrono::milliseconds>;

// Bursts per second a receiver may send (its update rate): each period divides the second
// into whole hundredths, which the time fields carry.
inline constexpr int kBurstRates[] = {1, 2, 5, 10};

// What the live receiver sends and how.
struct LiveOptions {
  std::string talker = "GP";  // talker of every sentence: "GP" or "GN"
  TimeSource time_source = TimeSource::Zda;
  bool time_last = false;  // true, the time sentence after the GGA: RMC, GGA, ZDA
                           // (Rmc: GGA, RMC); false: ZDA, GGA, RMC (Rmc: RMC, GGA)
  ChecksumMode checksum = ChecksumMode::On;
  std::string zone = "00,00";     // ZDA's two zone fields as sent ("+09,00"); "" = both
                                  // empty; 00,00 as real receivers send with UTC
  std::string line_end = "\r\n";  // "\r\n" or "\n"
  std::optional<int> year;        // sent instead of the true year (ZDA, and RMC's yy)
  int no_fix_bursts = 0;          // the first N bursts carry blank time fields
  double noise_rate = 0.0;        // probability (0..1) that a gap after a sentence gets noise
  std::uint32_t seed = 0;         // seed of the noise generator
  int rate = 1;                   // bursts per second (one of kBurstRates)
  // ZDA's and RMC's dates sent this many weeks early (1024, 2048: a receiver hit by the GPS
  // week rollover); the time of day stays the true one. 0: the true date.
  int weeks_behind = 0;
};

// The two uppercase hex digits of the XOR of `body` (the bytes between "$" and "*").
std::string checksum_hex(std::string_view body);

// "$" + body + "*hh" (by `mode`) + line_end.
std::string make_sentence(std::string_view body, ChecksumMode mode, std::string_view line_end);

// ZDA body for the UTC instant `utc`: "GPZDA,hhmmss.ss,dd,mm,yyyy,<zone>" (hundredths of the
// second, .00 on a whole second).
std::string zda_body(const LiveOptions& options, Epoch utc);
// GGA body with a fixed position and fix quality 1 for `utc`.
std::string gga_body(const LiveOptions& options, Epoch utc);
// RMC body, status A, date ddmmyy of `utc` (yy from options.year when set). ZDA and RMC send
// their date options.weeks_behind weeks early.
std::string rmc_body(const LiveOptions& options, Epoch utc);
// Bodies a receiver sends before its first fix: "GPZDA,,,,,,", "GPGGA,,,,,,0,00,99.99,,,,,,",
// "GPRMC,,V,,,,,,,,,,N" (with the options' talker).
std::string blank_zda_body(const LiveOptions& options);
std::string blank_gga_body(const LiveOptions& options);
std::string blank_rmc_body(const LiveOptions& options);

// Builds the live receiver's bursts one after the other.
class LiveReceiver {
 public:
  explicit LiveReceiver(LiveOptions options);
  // The next burst, describing the UTC instant `utc`: the sentences of the time source in
  // the options' order (blank while the no-fix phase lasts), each gap after a sentence
  // followed by 1 to 16 random bytes (0..255) with probability noise_rate.
  std::string burst(Epoch utc);
  // Bursts built so far.
  long long bursts() const { return bursts_; }

 private:
  std::string noise();
  LiveOptions options_;
  std::mt19937 random_;
  long long bursts_ = 0;
};

// ---------------------------------------------------------------- replay

// Time of day in seconds (hhmmss of the time field) of a GGA, RMC, ZDA or GLL sentence
// (any talker) found in `line`; nullopt for other sentences and for a time field that
// does not begin with a valid hhmmss.
std::optional<int> sentence_second(std::string_view line);

// Cuts a capture into per-second bursts. Lines end at LF (kept, as every other byte).
// A burst ends at the line feed before the next timed sentence whose time differs from
// the burst's time (that of its first timed sentence); untimed lines stay with the burst
// they follow. Concatenating the bursts gives the capture back.
std::vector<std::string> split_bursts(std::string_view capture);

// Reads a whole capture file.
Result read_capture(const std::string& path, std::string& bytes);

// ---------------------------------------------------------------- pacing

// Time a line at `rate` bit/s needs for `bytes` bytes: bytes × 10 / rate s (80 bytes at
// 38400 ≈ 20.8 ms), rounded down to the nanosecond.
std::chrono::nanoseconds line_time(std::size_t bytes, int rate = kLineRate);

inline constexpr std::size_t kPaceChunk = 8;  // most bytes handed to the pty at a time when paced

// What a UART receiving at `read_rate` makes of `sent`, sent back to back at `sent_rate` (10
// bits a byte, the line idle before and after): at each falling edge it takes a start bit,
// checks it half a bit later, samples 8 data bits and the stop bit at the middle of its own bit
// times and hands on the byte, framing error or not (a receiver without parity checking does),
// then waits for the next falling edge. At the same rate the bytes come through unchanged.
struct Misread {
  std::string bytes;                           // what the UART hands on
  std::vector<std::chrono::nanoseconds> done;  // per byte: when it is handed on (its stop
                                               // bit's middle), from the first start bit
};
Misread misread(std::string_view sent, int sent_rate, int read_rate);

// ---------------------------------------------------------------- burst sources

class BurstSource {
 public:
  virtual ~BurstSource() = default;
  // The bytes of the next burst, which the player sends for the UTC instant `epoch` (a
  // whole second, or a period of a faster rate); nullopt when the source has nothing more.
  virtual std::optional<std::string> next_burst(Epoch epoch) = 0;
};

// Live mode: every burst for the epoch it is sent in, or, with `start`, for start + n periods
// at the n-th burst (a clock of its own, for reproducible runs).
class LiveSource final : public BurstSource {
 public:
  LiveSource(LiveOptions options, std::optional<std::chrono::sys_seconds> start);
  std::optional<std::string> next_burst(Epoch epoch) override;

 private:
  std::chrono::milliseconds period_;
  LiveReceiver receiver_;
  std::optional<std::chrono::sys_seconds> start_;
};

// Replay mode: the capture's bursts in order, from the start again with `loop`.
class ReplaySource final : public BurstSource {
 public:
  ReplaySource(std::vector<std::string> bursts, bool loop);
  std::optional<std::string> next_burst(Epoch epoch) override;

 private:
  std::vector<std::string> bursts_;
  bool loop_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------- pty

// A pseudo-terminal in raw mode (38400 8N1, nothing translated) of which the simulator
// holds only the master.
class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Creates the pair, raw, the master non-blocking and close-on-exec.
  Result open();
  int master() const { return master_; }
  const std::string& slave_path() const { return path_; }  // e.g. /dev/pts/3
  // Some process holds the slave open.
  bool reader_present() const;
  // Some other process opened the slave since the last call (false when opens cannot
  // be watched here).
  bool reader_came();
  // Bytes written that no reader has taken yet; nullopt when the slave cannot be opened
  // to look (a reader holds it exclusively).
  std::optional<std::size_t> unread();
  // Drops the bytes no reader has taken (opens the slave for a moment to do so).
  void discard_unread();
  // Sets the line raw again (a reader may have changed it).
  void make_raw();
  // Drops whatever a reader wrote to the port (the simulator never reads it).
  void discard_input();
  // The rate (bit/s) the reader set on its side of the terminal (on Linux the master reports
  // the slave's settings); nullopt for a rate that is none of kBaudRates.
  std::optional<int> reader_rate() const;

 private:
  void forget_own_open(bool opened);
  int master_ = -1;
  int watch_ = -1;  // inotify on the slave's opens, or -1
  bool reader_came_ = false;
  std::string path_;
};

// ---------------------------------------------------------------- player

struct PlayOptions {
  bool fast = false;                             // no pacing, no second alignment
  std::chrono::milliseconds lateness{300};       // the burst for UTC second S: its first byte
                                                 // goes onto the line at S + lateness (>= 0)
  int line_rate = kLineRate;                     // bit/s that paces the bytes (10 bits a byte)
  long long max_bursts = 0;                      // stop after this many bursts; 0: no limit
  bool wait_for_reader = false;                  // first burst only once a reader holds the port
  std::chrono::milliseconds reader_settle{500};  // and has had this long to set up its line
  std::optional<std::chrono::milliseconds> close_grace =
      std::chrono::seconds(5);  // no reader this long after one was connected
                                // ends the run; nullopt: never
  bool strict_baud = false;     // a reader at another rate gets framing garbage
  // Paced: each burst goes onto the line this much earlier or later than S + lateness, drawn
  // uniformly per burst (at most lateness); 0: on time.
  std::chrono::milliseconds jitter{0};
  std::uint32_t jitter_seed = 0;  // seed of those draws
  // The time between bursts (1 s / the receiver's rate): paced, the burst for the epoch E
  // (a multiple of it) goes onto the line at E + lateness.
  std::chrono::milliseconds period{1000};
};

enum class PlayEnd {
  Stopped,       // the stop flag was set (a signal)
  SourceEnded,   // the capture was played to its end (then drained, see play)
  BurstLimit,    // max_bursts were sent (then drained, see play)
  ReaderClosed,  // the other side closed
  Failed,        // a write to the pty failed; see reason
};

struct PlayResult {
  PlayEnd end = PlayEnd::Stopped;
  long long bursts = 0;  // bursts sent
  std::string reason;    // the system's text when Failed
};

// One hand-over of the paced player: the burst's bytes up to `end` go to the pty once the
// line has delivered byte `end`.
struct PacedChunk {
  std::size_t end;              // bytes of the burst handed over once this chunk is
  std::chrono::nanoseconds at;  // after the UTC second boundary of the burst's second:
                                // lateness + line_time(end, line_rate)
};

// The paced player's schedule for `burst`: chunks of at most kPaceChunk bytes that also end
// at every line feed, in order, the last ending at burst.size(); empty for an empty burst.
std::vector<PacedChunk> pace_schedule(std::string_view burst, const PlayOptions& options);

// Plays `source` on `pty` until it ends, the reader goes away or `stop` becomes true.
// With wait_for_reader nothing is sent before a reader has held the port for
// reader_settle (a reader that discards its queue after the open loses nothing).
// Paced: the burst for second S is taken from the source at S + options.lateness on the
// system clock (CLOCK_REALTIME) and its chunks handed over at S + each chunk's `at` of
// pace_schedule (CLOCK_MONOTONIC absolute deadlines, the boundary carried over from the
// system clock once per burst); a burst the line cannot carry before the next one is
// due pushes that one to the second after. A reader that does not keep up loses what
// the pty cannot hold. Fast: bursts back to
// back, waiting for the reader to take the bytes, nothing lost; the seconds passed to
// the source count up from the system clock's second at the start. Before ending
// with SourceEnded or BurstLimit it waits until the reader has taken every byte
// (paced: for 2 s at most; fast: as long as it takes, a reader to turn up included).
// Paced, when a reader goes away, the bytes it left are dropped and the line is set
// raw again. With strict_baud, a burst meets the rate the reader's terminal has as the burst
// begins: at line_rate it goes as it is; at any other, its misread goes instead, each byte
// when the reader's UART would hand it on.
PlayResult play(Pty& pty, BurstSource& source, const PlayOptions& options,
                const std::atomic<bool>& stop);

}  // namespace kalvor::sim
