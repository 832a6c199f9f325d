#pragma once
// What the fuzz checks share: the error a broken property raises, and a reader
// that takes a check's parameters from the front of its input.
//
// A check function takes one input (the bytes a fuzzer made, or a seed or
// regression file) and throws CheckFailure when a property does not hold.
// The fuzz entries turn that into an abort, so libFuzzer keeps the input;
// the regression test turns it into a test failure.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalvor::fuzz {

// A property that must hold did not.
class CheckFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws CheckFailure(what).
[[noreturn]] inline void fail(const std::string& what) { throw CheckFailure(what); }

// Throws CheckFailure(what) unless `holds`. A message that has to be put together goes
// through `if (!holds) fail(...)` instead, so that it costs nothing while the property holds.
inline void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

// Takes parameters off the front of an input; past its end it gives zeros and empty texts.
class InputReader {
 public:
  explicit InputReader(std::string_view input) : rest_(input) {}

  // One byte, 0 when the input is used up.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // Two bytes, little endian.
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }

  // Four bytes, little endian, as a 32-bit pattern.
  std::int32_t i32() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      value |= static_cast<std::uint32_t>(byte()) << shift;
    }
    return static_cast<std::int32_t>(value);
  }

  // The next `count` bytes, fewer when the input ends first.
  std::string_view text(std::size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  // Everything not taken yet.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A text quoted for a failure message: printable ASCII as it is, every other byte as \xHH,
// cut after `limit` bytes.
inline std::string printable(std::string_view text, std::size_t limit = 200) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += text.size() > limit ? "\"..." : "\"";
  return out;
}

}  // namespace kalvor::fuzz
