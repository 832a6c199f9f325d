// Replay of a recorded capture: its cut into per-second bursts.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/simulator.h"

namespace kalvor::sim {
namespace {

// Index (from 1 after the address) of the time field of the sentences that carry one.
std::optional<int> time_field_index(std::string_view formatter) {
  if (formatter == "GGA" || formatter == "RMC" || formatter == "ZDA") return 1;
  if (formatter == "GLL") return 5;
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Seconds of the day from a field that begins with hhmmss.
std::optional<int> hhmmss_seconds(std::string_view field) {
  if (field.size() < 6) return std::nullopt;
  for (int i = 0; i < 6; ++i) {
    if (!is_digit(field[i])) return std::nullopt;
  }
  const auto two = [&](int at) { return (field[at] - '0') * 10 + (field[at + 1] - '0'); };
  const int hours = two(0), minutes = two(2), seconds = two(4);
  if (hours > 23 || minutes > 59 || seconds > 60) return std::nullopt;
  return hours * 3600 + minutes * 60 + seconds;
}

// The field with the given index (0 = the address) of the sentence beginning at `sentence`.
std::string_view field(std::string_view sentence, int index) {
  std::size_t begin = 0;
  for (int i = 0; i < index; ++i) {
    begin = sentence.find(',', begin);
    if (begin == std::string_view::npos) return {};
    ++begin;
  }
  const std::size_t end = sentence.find_first_of(",*\r\n", begin);
  return sentence.substr(begin, end == std::string_view::npos ? end : end - begin);
}

}  // namespace

std::optional<int> sentence_second(std::string_view line) {
  const std::size_t dollar = line.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  const std::string_view sentence = line.substr(dollar + 1);
  const std::string_view address = field(sentence, 0);
  if (address.size() != 5) return std::nullopt;
  const std::optional<int> index = time_field_index(address.substr(2));
  if (!index) return std::nullopt;
  return hhmmss_seconds(field(sentence, *index));
}

std::vector<std::string> split_bursts(std::string_view capture) {
  std::vector<std::string> bursts;
  std::string burst;
  std::optional<int> burst_second;
  while (!capture.empty()) {
    const std::size_t lf = capture.find('\n');
    const std::size_t length = lf == std::string_view::npos ? capture.size() : lf + 1;
    const std::string_view line = capture.substr(0, length);
    capture.remove_prefix(length);
    const std::optional<int> second = sentence_second(line);
    if (second && burst_second && *second != *burst_second) {
      bursts.push_back(std::move(burst));
      burst.clear();
      burst_second.reset();
    }
    if (second && !burst_second) burst_second = second;
    burst += line;
  }
  if (!burst.empty()) bursts.push_back(std::move(burst));
  return bursts;
}

Result read_capture(const std::string& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Result::failure(path + ": " + std::strerror(errno));
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) return Result::failure(path + ": " + std::strerror(errno));
  return Result::success();
}

ReplaySource::ReplaySource(std::vector<std::string> bursts, bool loop)
    : bursts_(std::move(bursts)), loop_(loop) {}

std::optional<std::string> ReplaySource::next_burst(Epoch) {
  if (next_ == bursts_.size() && loop_) next_ = 0;
  if (next_ >= bursts_.size()) return std::nullopt;
  return bursts_[next_++];
}

}  // namespace kalvor::sim
