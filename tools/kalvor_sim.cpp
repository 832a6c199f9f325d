// kalvor-sim: the command line of the receiver simulator (tools/simulator.h does the work).
// Prints the pty's slave path as its first and only line on stdout, then plays until
// a signal, the reader's going away, --seconds or the end of a replay.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "tools/simulator.h"

namespace {

using kalvor::Result;
using namespace kalvor::sim;
using namespace std::chrono;

constexpr const char* kHelp = R"(Usage: kalvor-sim [OPTION]...
Plays a GPS receiver (NMEA 0183, 10 bits per byte at the --baud rate) on a new
pseudo-terminal and prints the terminal's path (e.g. /dev/pts/3) as the first line
on standard output.
One burst of sentences per second: the first byte of the burst for the UTC second S
goes onto the line --lateness ms after the system clock's boundary of S; the bytes
follow at the line rate, so byte k of the burst (counted from 1) is complete on the
line at S + lateness + k * 10 / baud seconds. A line feed reaches the terminal
exactly then, any other byte at most 7 bytes' time later (bytes go 8 at a time).
A burst the line cannot carry before the next one is due pushes that one to the
second after.
Paced bytes go out only while a reader holds the terminal: what is sent while nobody
listens is lost, as on a real line.

Line:
  --link PATH          also make PATH a symbolic link to the terminal (removed at exit)
  --baud N             line rate in bit/s: 4800, 9600, 19200, 38400, 57600, 115200 or
                       230400 (default 38400); it changes the pacing only (the
                       terminal's own speed setting means nothing), unless:
  --strict-baud        the line is read at the rate the reader set on the terminal: at
                       another rate than --baud the reader gets what a UART at its rate
                       makes of the line (framing garbage, never a whole sentence)
  --lateness MS        the first byte of the burst for second S goes onto the line MS
                       milliseconds after the UTC second boundary S (default 300;
                       0 to 60000); --delay MS is an older name for it
  --jitter MS          each burst goes onto the line up to MS milliseconds earlier or
                       later than that, uniformly at random (0 to the lateness; default
                       0); --seed seeds it
  --fast               no pacing and no second alignment: bursts as fast as the reader
                       takes them, nothing lost (for tests)
  --seconds N          stop after N bursts (and after the reader has taken them)
  --wait-reader        send the first burst only once a reader has held the terminal
                       for half a second (so a run starts where the reader can see it)
  --close-grace S|never
                       once a reader has been connected, end when no reader has held
                       the terminal for S seconds (0: at its close); default never with
                       --link (a receiver for Kalvor, which closes the port between its
                       cycles), else 5

Live mode (default): the sentences of the current UTC second, as a receiver with a
fix sends them.
  --time-source zda|rmc
                       zda (default): ZDA, GGA and RMC; rmc: RMC (status A, the
                       date and time of the second) and GGA and no ZDA at all, as
                       most receivers send by default
  --time-last          the time sentence after the GGA (the GGA that triggers comes
                       in the next burst): RMC, GGA, ZDA, or GGA, RMC with rmc;
                       default ZDA, GGA, RMC, or RMC, GGA with rmc
  --zda-last           the same as --time-last
  --talker GP|GN       talker of the sentences (default GP)
  --checksum on|off|corrupt
                       append right checksums (default), none, or wrong ones
  --zone HH,MM         ZDA's zone fields as sent, e.g. 00,00, +09,00, -05,30
                       (default 00,00, as real receivers send); --zone= or --zone ''
                       sends them empty; the time fields stay UTC whatever the zone
                       fields say; not with --time-source rmc (RMC has no zone)
  --line-end crlf|lf   line ends (default crlf)
  --year N             send year N instead of the true one (ZDA's year, RMC's yy)
  --week-rollover 1024|2048
                       send ZDA's and RMC's dates that many weeks early, as a receiver
                       hit by the GPS week rollover does (the times of day are true)
  --no-fix N           the first N bursts have blank fields, as before a fix:
                       $GPZDA,,,,,,*48 (RMC with status V)
  --noise RATE         RATE (0 to 1) is the probability that the gap after a sentence
                       carries 1 to 16 random bytes (any value 0-255)
  --seed N             seed of the noise and of the jitter (default: random)
  --rate N             N bursts a second (1, 2, 5 or 10; default 1), as a receiver with
                       that update rate: the burst for the instant E (a multiple of
                       1/N s) goes onto the line at E + lateness, its time fields
                       name E to the hundredth (hhmmss.10, .20, ... at 10)
  --start TIME         UTC 'YYYY-MM-DD hh:mm:ss' of the first burst, one period more
                       per burst after it (default: the system clock)

Replay mode:
  --replay FILE        play a capture byte for byte, one burst per second (a burst ends
                       before the next GGA/RMC/ZDA/GLL whose hhmmss differs), from its
                       start once a reader is there (as --wait-reader); stop at its end
  --loop               start the capture again at its end

  --help               show this text

It ends with status 0 on SIGINT, SIGTERM or SIGHUP, when the other side has closed,
after --seconds bursts or at the end of a replay; 1 on a system error; 2 on a wrong
command line.
)";

std::atomic<bool> g_stop{false};

void request_stop(int) { g_stop = true; }

struct CommandLine {
  LiveOptions live;
  PlayOptions play;
  std::optional<sys_seconds> start;
  std::string replay;
  bool loop = false;
  std::string link;
  bool help = false;
  std::string live_only;    // a live-mode option that was given, for the check against --replay
  bool zone_given = false;  // --zone was given, for the check against --time-source rmc
};

struct UsageError {
  std::string message;
};

long long whole_number(const char* option, std::string_view text, long long low, long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError{std::string(option) + " wants a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not '" + std::string(text) + "'"};
  }
  return value;
}

double probability(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1)) {
    throw UsageError{"--noise wants a probability from 0 to 1, not '" + std::string(text) + "'"};
  }
  return value;
}

// One of kBaudRates.
int line_rate(std::string_view text) {
  auto rates = kalvor::kBaudRates;
  std::sort(rates.begin(), rates.end());
  std::string listed;
  for (const int rate : rates) {
    if (text == std::to_string(rate)) return rate;
    listed += (listed.empty() ? "" : rate == rates.back() ? " or " : ", ") + std::to_string(rate);
  }
  throw UsageError{"--baud wants " + listed + ", not '" + std::string(text) + "'"};
}

// Empty, or two comma-separated fields of digits, the first with an optional sign.
std::string zone_fields(std::string_view text) {
  const std::size_t comma = text.find(',');
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 2 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (text.empty()) return {};
  if (comma != std::string_view::npos) {
    std::string_view hours = text.substr(0, comma);
    if (!hours.empty() && (hours[0] == '+' || hours[0] == '-')) hours.remove_prefix(1);
    if (digits(hours) && digits(text.substr(comma + 1))) return std::string(text);
  }
  throw UsageError{"--zone wants HH,MM (e.g. 09,00 or -05,30) or '', not '" + std::string(text) +
                   "'"};
}

sys_seconds utc_time(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char separator = 0;
  const std::string copy(text);
  int consumed = 0;
  const bool read = std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &separator,
                                &h, &mi, &s, &consumed) == 7 &&
                    consumed == int(copy.size()) && (separator == ' ' || separator == 'T');
  const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!read || !date.ok() || h > 23 || mi > 59 || s > 59) {
    throw UsageError{"--start wants 'YYYY-MM-DD hh:mm:ss' (UTC), not '" + copy + "'"};
  }
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

template <typename T>
T one_of(const char* option, std::string_view text,
         std::initializer_list<std::pair<std::string_view, T>> choices) {
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
  }
  throw UsageError{std::string("unknown value '") + std::string(text) + "' for " + option};
}

CommandLine parse(int argc, char** argv) {
  // Live-mode options from kTalker to kStart.
  enum Key {
    kLink = 256,
    kBaud,
    kStrictBaud,
    kLateness,
    kJitter,
    kFast,
    kSeconds,
    kCloseGrace,
    kWaitReader,
    kTalker,
    kTimeSource,
    kTimeLast,
    kChecksum,
    kZone,
    kLineEnd,
    kYear,
    kWeekRollover,
    kNoFix,
    kNoise,
    kSeed,
    kRate,
    kStart,
    kReplay,
    kLoop,
    kHelpKey
  };
  static const option options[] = {
      {"link", required_argument, nullptr, kLink},
      {"baud", required_argument, nullptr, kBaud},
      {"strict-baud", no_argument, nullptr, kStrictBaud},
      {"lateness", required_argument, nullptr, kLateness},
      {"delay", required_argument, nullptr, kLateness},
      {"jitter", required_argument, nullptr, kJitter},
      {"fast", no_argument, nullptr, kFast},
      {"seconds", required_argument, nullptr, kSeconds},
      {"close-grace", required_argument, nullptr, kCloseGrace},
      {"wait-reader", no_argument, nullptr, kWaitReader},
      {"talker", required_argument, nullptr, kTalker},
      {"time-source", required_argument, nullptr, kTimeSource},
      {"time-last", no_argument, nullptr, kTimeLast},
      {"zda-last", no_argument, nullptr, kTimeLast},
      {"checksum", required_argument, nullptr, kChecksum},
      {"zone", required_argument, nullptr, kZone},
      {"line-end", required_argument, nullptr, kLineEnd},
      {"year", required_argument, nullptr, kYear},
      {"week-rollover", required_argument, nullptr, kWeekRollover},
      {"no-fix", required_argument, nullptr, kNoFix},
      {"noise", required_argument, nullptr, kNoise},
      {"seed", required_argument, nullptr, kSeed},
      {"rate", required_argument, nullptr, kRate},
      {"start", required_argument, nullptr, kStart},
      {"replay", required_argument, nullptr, kReplay},
      {"loop", no_argument, nullptr, kLoop},
      {"help", no_argument, nullptr, kHelpKey},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  line.live.seed = std::random_device{}();
  bool close_grace_given = false;
  opterr = 0;
  for (;;) {
    const int index = optind;
    const int key = getopt_long(argc, argv, "", options, nullptr);
    if (key == -1) break;
    const std::string_view value = optarg ? optarg : "";
    if (key >= kTalker && key <= kStart) line.live_only = argv[index];
    switch (key) {
      case kLink:
        line.link = value;
        break;
      case kBaud:
        line.play.line_rate = line_rate(value);
        break;
      case kStrictBaud:
        line.play.strict_baud = true;
        break;
      case kLateness:
        line.play.lateness = milliseconds(whole_number("--lateness", value, 0, 60000));
        break;
      case kJitter:
        line.play.jitter = milliseconds(whole_number("--jitter", value, 0, 60000));
        break;
      case kFast:
        line.play.fast = true;
        break;
      case kSeconds:
        line.play.max_bursts = whole_number("--seconds", value, 1, LLONG_MAX);
        break;
      case kCloseGrace:
        close_grace_given = true;
        if (value == "never") {
          line.play.close_grace.reset();
        } else {
          line.play.close_grace = seconds(whole_number("--close-grace", value, 0, 86400));
        }
        break;
      case kWaitReader:
        line.play.wait_for_reader = true;
        break;
      case kTalker:
        line.live.talker = one_of<std::string>("--talker", value, {{"GP", "GP"}, {"GN", "GN"}});
        break;
      case kTimeSource:
        line.live.time_source = one_of<TimeSource>(
            "--time-source", value, {{"zda", TimeSource::Zda}, {"rmc", TimeSource::Rmc}});
        break;
      case kTimeLast:
        line.live.time_last = true;
        break;
      case kChecksum:
        line.live.checksum = one_of<ChecksumMode>("--checksum", value,
                                                  {{"on", ChecksumMode::On},
                                                   {"off", ChecksumMode::Off},
                                                   {"corrupt", ChecksumMode::Corrupt}});
        break;
      case kZone:
        line.live.zone = zone_fields(value);
        line.zone_given = true;
        break;
      case kLineEnd:
        line.live.line_end =
            one_of<std::string>("--line-end", value, {{"crlf", "\r\n"}, {"lf", "\n"}});
        break;
      case kYear:
        line.live.year = int(whole_number("--year", value, 0, 9999));
        break;
      case kWeekRollover:
        line.live.weeks_behind =
            one_of<int>("--week-rollover", value, {{"1024", 1024}, {"2048", 2048}});
        break;
      case kNoFix:
        line.live.no_fix_bursts = int(whole_number("--no-fix", value, 0, INT_MAX));
        break;
      case kNoise:
        line.live.noise_rate = probability(value);
        break;
      case kSeed:
        line.live.seed = std::uint32_t(whole_number("--seed", value, 0, UINT32_MAX));
        break;
      case kRate: {
        const long long rate = whole_number("--rate", value, 1, 10);
        if (std::find(std::begin(kBurstRates), std::end(kBurstRates), rate) ==
            std::end(kBurstRates)) {
          throw UsageError{"--rate wants 1, 2, 5 or 10 bursts a second, not " + std::string(value)};
        }
        line.live.rate = int(rate);
        line.play.period = milliseconds(1000) / rate;
        break;
      }
      case kStart:
        line.start = utc_time(value);
        break;
      case kReplay:
        line.replay = value;
        break;
      case kLoop:
        line.loop = true;
        break;
      case kHelpKey:
        line.help = true;
        break;
      default:
        throw UsageError{std::string("unknown option or missing value: ") + argv[index]};
    }
  }
  if (optind < argc) throw UsageError{std::string("unexpected argument: ") + argv[optind]};
  if (!line.replay.empty() && !line.live_only.empty()) {
    throw UsageError{line.live_only + " belongs to live mode and cannot go with --replay"};
  }
  if (line.loop && line.replay.empty()) throw UsageError{"--loop goes with --replay"};
  if (line.live.year && line.live.weeks_behind != 0) {
    throw UsageError{"--year and --week-rollover both set the date: give one of them"};
  }
  if (line.zone_given && line.live.time_source == TimeSource::Rmc) {
    throw UsageError{"--zone sets ZDA's fields and cannot go with --time-source rmc"};
  }
  if (line.play.jitter > line.play.lateness) {
    throw UsageError{
        "--jitter wants at most the --lateness (a burst never goes before its second)"};
  }
  line.play.jitter_seed = line.live.seed;
  if (!line.replay.empty()) line.play.wait_for_reader = true;
  // Started by hand for Kalvor (--link, as the README shows): Kalvor closes the port between
  // its cycles, for as long as its interval, and after a Disconnect; the receiver stays.
  if (!line.link.empty() && !close_grace_given) line.play.close_grace.reset();
  return line;
}

void handle_signals() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: sleeps and waits return at once
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// Points `link` at `target`, replacing an older symbolic link but nothing else.
Result make_link(const std::string& link, const std::string& target) {
  struct stat status {};
  if (lstat(link.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
    return Result::failure(link + ": exists and is not a symbolic link");
  }
  const std::string fresh = link + ".new-" + std::to_string(getpid());
  unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
    const Result failed = Result::failure(link + ": " + std::strerror(errno));
    unlink(fresh.c_str());
    return failed;
  }
  return Result::success();
}

// Removes `link` if it still points at `target`.
void remove_link(const std::string& link, const std::string& target) {
  char points_at[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), points_at, sizeof points_at);
  if (length > 0 && std::string(points_at, std::size_t(length)) == target) unlink(link.c_str());
}

int fail(const std::string& message) {
  std::cerr << "kalvor-sim: " << message << '\n';
  return 1;
}

int run(const CommandLine& line) {
  std::unique_ptr<BurstSource> source;
  if (line.replay.empty()) {
    source = std::make_unique<LiveSource>(line.live, line.start);
  } else {
    std::string capture;
    if (const Result read = read_capture(line.replay, capture); !read.ok) return fail(read.reason);
    if (capture.empty()) return fail(line.replay + ": the capture is empty");
    source = std::make_unique<ReplaySource>(split_bursts(capture), line.loop);
  }
  handle_signals();
  Pty pty;
  if (const Result opened = pty.open(); !opened.ok) return fail(opened.reason);
  if (!line.link.empty()) {
    if (const Result linked = make_link(line.link, pty.slave_path()); !linked.ok) {
      return fail(linked.reason);
    }
  }
  std::cout << pty.slave_path() << std::endl;
  const PlayResult result = play(pty, *source, line.play, g_stop);
  if (!line.link.empty()) remove_link(line.link, pty.slave_path());
  if (result.end == PlayEnd::Failed) return fail(result.reason);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = parse(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "kalvor-sim: " << error.message << "\nTry 'kalvor-sim --help'.\n";
    return 2;
  }
  if (line.help) {
    std::cout << kHelp;
    return 0;
  }
  return run(line);
}
