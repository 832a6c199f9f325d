// Live receiver: the GGA, RMC and ZDA sentences of one UTC second, and the bursts
// built from them (with or without ZDA).
#include "tools/simulator.h"

#include <cstdio>

namespace kalvor::sim {

using namespace std::chrono;

namespace {

// The fixed position the live receiver reports (somewhere in Tokyo).
constexpr const char* kPosition = "3540.8470,N,13945.5210,E";

struct CivilTime {
  int year, month, day, hour, minute, second, hundredths;
};

CivilTime civil_time(Epoch utc) {
  const auto day = floor<days>(utc);
  const year_month_day date{day};
  const hh_mm_ss time{utc - day};
  return {int(date.year()),
          int(unsigned(date.month())),
          int(unsigned(date.day())),
          int(time.hours().count()),
          int(time.minutes().count()),
          int(time.seconds().count()),
          int(time.subseconds().count() / 10)};
}

// "hhmmss.ss": receivers send the time of the instant the sentence describes (.00 at 1 Hz).
std::string time_field(const CivilTime& t) {
  char text[24];
  std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", t.hour, t.minute, t.second, t.hundredths);
  return text;
}

// The date and time a ZDA or RMC sends for `utc`: the date moved back by the weeks behind.
CivilTime sent_time(const LiveOptions& options, Epoch utc) {
  return civil_time(utc - weeks(options.weeks_behind));
}

int sent_year(const LiveOptions& options, const CivilTime& t) {
  return options.year.value_or(t.year);
}

unsigned char xor_of(std::string_view body) {
  unsigned char sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  return sum;
}

std::string two_hex_digits(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value % 256);
  return text;
}

}  // namespace

std::string checksum_hex(std::string_view body) { return two_hex_digits(xor_of(body)); }

std::string make_sentence(std::string_view body, ChecksumMode mode, std::string_view line_end) {
  std::string sentence = "$";
  sentence += body;
  if (mode == ChecksumMode::On) {
    sentence += '*' + checksum_hex(body);
  } else if (mode == ChecksumMode::Corrupt) {
    sentence += '*' + two_hex_digits(xor_of(body) + 1u);
  }
  sentence += line_end;
  return sentence;
}

std::string zda_body(const LiveOptions& options, Epoch utc) {
  const CivilTime t = sent_time(options, utc);
  char date[32];
  std::snprintf(date, sizeof date, ",%02d,%02d,%04d,", t.day, t.month, sent_year(options, t));
  // An empty zone still sends both fields, empty: "...,2015,,".
  const std::string zone = options.zone.empty() ? "," : options.zone;
  return options.talker + "ZDA," + time_field(t) + date + zone;
}

std::string gga_body(const LiveOptions& options, Epoch utc) {
  return options.talker + "GGA," + time_field(civil_time(utc)) + "," + kPosition +
         ",1,08,0.9,40.0,M,39.5,M,,";
}

std::string rmc_body(const LiveOptions& options, Epoch utc) {
  const CivilTime t = sent_time(options, utc);
  char date[16];
  std::snprintf(date, sizeof date, "%02d%02d%02d", t.day, t.month, sent_year(options, t) % 100);
  return options.talker + "RMC," + time_field(t) + ",A," + kPosition + ",0.00,0.00," + date +
         ",,,A";
}

std::string blank_zda_body(const LiveOptions& options) { return options.talker + "ZDA,,,,,,"; }

std::string blank_gga_body(const LiveOptions& options) {
  return options.talker + "GGA,,,,,,0,00,99.99,,,,,,";
}

std::string blank_rmc_body(const LiveOptions& options) {
  return options.talker + "RMC,,V,,,,,,,,,,N";
}

LiveReceiver::LiveReceiver(LiveOptions options)
    : options_(std::move(options)), random_(options_.seed) {}

std::string LiveReceiver::noise() {
  if (options_.noise_rate <= 0.0) return {};
  if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= options_.noise_rate) return {};
  const int length = std::uniform_int_distribution<int>(1, 16)(random_);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  for (int i = 0; i < length; ++i) bytes += static_cast<char>(byte(random_));
  return bytes;
}

std::string LiveReceiver::burst(Epoch utc) {
  const bool fix = bursts_ >= options_.no_fix_bursts;
  ++bursts_;
  const std::string gga = fix ? gga_body(options_, utc) : blank_gga_body(options_);
  const std::string rmc = fix ? rmc_body(options_, utc) : blank_rmc_body(options_);
  std::vector<std::string> order;
  if (options_.time_source == TimeSource::Rmc) {
    order = options_.time_last ? std::vector{gga, rmc} : std::vector{rmc, gga};
  } else {
    const std::string zda = fix ? zda_body(options_, utc) : blank_zda_body(options_);
    order = options_.time_last ? std::vector{rmc, gga, zda} : std::vector{zda, gga, rmc};
  }
  std::string bytes;
  for (const std::string& body : order) {
    bytes += make_sentence(body, options_.checksum, options_.line_end);
    bytes += noise();
  }
  return bytes;
}

LiveSource::LiveSource(LiveOptions options, std::optional<sys_seconds> start)
    : period_(milliseconds(1000) / options.rate), receiver_(std::move(options)), start_(start) {}

std::optional<std::string> LiveSource::next_burst(Epoch epoch) {
  if (!start_) return receiver_.burst(epoch);
  return receiver_.burst(Epoch(*start_) + period_ * receiver_.bursts());
}

}  // namespace kalvor::sim
