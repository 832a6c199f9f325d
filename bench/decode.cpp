// kalvor-bench-decode: decoding throughput of the engine (sentence assembly, checksum gate,
// ZDA and GGA steps) in bytes per second, with Google Benchmark.
//
// Streams: the shared receiver captures concatenated (KALVOR_NMEA_DIR), and a synthetic
// stream of about 1 MB from the simulator's live receiver (ZDA, GGA, RMC every second).
//
// A cycle ends at the first GGA after an accepted ZDA, and a long-running receiver stream
// simply goes on, so the benchmark keeps feeding: whenever a cycle ends, a fresh
// AdjustmentCycle takes the following bytes, as the next cycle would (FGpsTime stays in the
// host, as it stays on the window); every byte counts as read at one moment. A cycle can end
// only at a line feed, so the stream is cut after each line feed once, before timing; the
// pieces are fed in order and a cycle that ended has consumed exactly its piece. Building the
// fresh cycles is part of the time.
// The "bytewise" variants feed one byte per call, as the reference reader does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/engine.h"
#include "bench/bench_host.h"
#include "platform/locale_settings.h"
#include "tools/simulator.h"

namespace {

// A byte stream and its pieces, each ending after a line feed (the last one maybe not).
struct Stream {
  std::string bytes;
  std::vector<std::string_view> pieces;
};

Stream cut_at_line_feeds(std::string bytes) {
  Stream stream{std::move(bytes), {}};
  const std::string_view all = stream.bytes;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t lf = all.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
    stream.pieces.push_back(all.substr(start, end - start));
    start = end;
  }
  return stream;
}

const Stream& captures() {
  static const Stream stream = [] {
    std::string bytes;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(KALVOR_NMEA_DIR)) {
      for (const auto& entry : std::filesystem::directory_iterator(KALVOR_NMEA_DIR)) {
        if (entry.path().extension() == ".nmea") files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return cut_at_line_feeds(std::move(bytes));
  }();
  return stream;
}

constexpr std::size_t kSyntheticBytes = 1'000'000;

const Stream& synthetic() {
  static const Stream stream = [] {
    using namespace std::chrono;
    kalvor::sim::LiveReceiver receiver(kalvor::sim::LiveOptions{});
    sys_seconds second = sys_days{2025y / June / 1} + 12h;
    std::string bytes;
    while (bytes.size() < kSyntheticBytes) bytes += receiver.burst(second++);
    return cut_at_line_feeds(std::move(bytes));
  }();
  return stream;
}

// Feeds the whole stream through as many cycles as it takes; returns the settings made.
template <bool kBytewise>
long long decode(const Stream& stream, kalvor::bench::StampingHost& host) {
  const kalvor::Moment read_at{};
  std::optional<kalvor::AdjustmentCycle> cycle(std::in_place, host, host);
  for (const std::string_view piece : stream.pieces) {
    kalvor::Progress progress = kalvor::Progress::Reading;
    if constexpr (kBytewise) {
      for (const char byte : piece) {
        progress = cycle->feed(static_cast<unsigned char>(byte), read_at);
      }
    } else {
      progress = cycle->feed(piece, read_at);
    }
    if (progress != kalvor::Progress::Reading) cycle.emplace(host, host);
  }
  return host.clock.calls;
}

template <bool kBytewise>
void run(benchmark::State& state, const Stream& stream) {
  if (stream.bytes.empty()) {
    state.SkipWithError("no receiver captures in " KALVOR_NMEA_DIR);
    return;
  }
  kalvor::set_current_locale(kalvor::system_locale_settings());
  long long settings = 0;
  for (auto _ : state) {
    kalvor::bench::StampingHost host;
    settings = decode<kBytewise>(stream, host);
    benchmark::DoNotOptimize(settings);
    benchmark::DoNotOptimize(host.status_line.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.bytes.size()));
  state.counters["stream_bytes"] = static_cast<double>(stream.bytes.size());
  state.counters["settings"] = static_cast<double>(settings);
}

void BM_captures(benchmark::State& state) { run<false>(state, captures()); }
void BM_synthetic_1MB(benchmark::State& state) { run<false>(state, synthetic()); }
void BM_captures_bytewise(benchmark::State& state) { run<true>(state, captures()); }
void BM_synthetic_1MB_bytewise(benchmark::State& state) { run<true>(state, synthetic()); }

BENCHMARK(BM_captures);
BENCHMARK(BM_synthetic_1MB);
BENCHMARK(BM_captures_bytewise);
BENCHMARK(BM_synthetic_1MB_bytewise);

}  // namespace

BENCHMARK_MAIN();
