// Byte-order marks, and UTF-16 to UTF-8 and back without losing a unit.
#include "form/text_encoding.h"

namespace kalvor {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends `code` (up to 0x10FFFF; surrogates too) as UTF-8.
void append_utf8(std::string& text, char32_t code) {
  const auto byte = [](char32_t value) {
    return static_cast<char>(static_cast<unsigned char>(value));
  };
  if (code < 0x80) {
    text += byte(code);
  } else if (code < 0x800) {
    text += byte(0xC0 | (code >> 6));
    text += byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += byte(0xE0 | (code >> 12));
    text += byte(0x80 | ((code >> 6) & 0x3F));
    text += byte(0x80 | (code & 0x3F));
  } else {
    text += byte(0xF0 | (code >> 18));
    text += byte(0x80 | ((code >> 12) & 0x3F));
    text += byte(0x80 | ((code >> 6) & 0x3F));
    text += byte(0x80 | (code & 0x3F));
  }
}

// The code point that starts `text` at `at` (advancing `at` past it): UTF-8 without overlong
// forms, surrogates allowed; U+FFFD for one byte that starts no such sequence.
char32_t next_code(std::string_view text, std::size_t& at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, lowest = 0x10000;
  }
  if (length == 0 || at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF) {
    ++at;
    return kReplacement;
  }
  at += length;
  return code;
}

// UTF-16 without a mark, by where its zero bytes stand (the high bytes of ASCII characters):
// all at odd positions, at least one in four of them, is little-endian; all at even ones is
// big-endian. No 8-bit text has zero bytes.
TextEncoding unmarked_encoding(std::string_view bytes) {
  std::size_t zeros[2] = {0, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') ++zeros[i % 2];
  }
  const std::size_t units = bytes.size() / 2;
  if (units == 0 || (zeros[0] != 0 && zeros[1] != 0)) return TextEncoding::bytes;
  if (zeros[1] * 4 >= units) return TextEncoding::utf16le_unmarked;
  if (zeros[0] * 4 >= units) return TextEncoding::utf16be_unmarked;
  return TextEncoding::bytes;
}

// How a file of `bytes` is read: by its mark, else by where its zero bytes stand.
TextEncoding detected_encoding(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return TextEncoding::utf8_bom;
  if (bytes.starts_with(kUtf16LeMark)) return TextEncoding::utf16le;
  if (bytes.starts_with(kUtf16BeMark)) return TextEncoding::utf16be;
  return unmarked_encoding(bytes);
}

// The encoding that stores the same text as `encoding` with a byte-order mark.
TextEncoding marked(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::bytes:
      return TextEncoding::utf8_bom;
    case TextEncoding::utf16le_unmarked:
      return TextEncoding::utf16le;
    case TextEncoding::utf16be_unmarked:
      return TextEncoding::utf16be;
    case TextEncoding::utf8_bom:
    case TextEncoding::utf16le:
    case TextEncoding::utf16be:
      break;
  }
  return encoding;
}

// The bytes of `decoded` stored in `encoding`.
std::string stored_bytes(const DecodedText& decoded, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::bytes:
      return decoded.text;
    case TextEncoding::utf8_bom:
      return std::string(kUtf8Mark) + decoded.text;
    case TextEncoding::utf16le:
    case TextEncoding::utf16be:
    case TextEncoding::utf16le_unmarked:
    case TextEncoding::utf16be_unmarked:
      break;
  }
  const bool little =
      encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16le_unmarked;
  const bool with_mark = encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be;
  std::string bytes(with_mark ? (little ? kUtf16LeMark : kUtf16BeMark) : std::string_view{});
  bytes.reserve(2 + decoded.text.size() * 2 + decoded.tail.size());
  const auto append_unit = [&bytes, little](char32_t unit) {
    const auto low = static_cast<char>(unit & 0xFF);
    const auto high = static_cast<char>((unit >> 8) & 0xFF);
    bytes += little ? low : high;
    bytes += little ? high : low;
  };
  for (std::size_t at = 0; at < decoded.text.size();) {
    const char32_t code = next_code(decoded.text, at);
    if (code < 0x10000) {
      append_unit(code);
    } else {
      append_unit(0xD800 + ((code - 0x10000) >> 10));
      append_unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return bytes + decoded.tail;
}

}  // namespace

DecodedText decode_text(std::string_view bytes) {
  DecodedText decoded;
  decoded.encoding = detected_encoding(bytes);
  std::string_view units = bytes;
  switch (decoded.encoding) {
    case TextEncoding::bytes:
      decoded.text = bytes;
      return decoded;
    case TextEncoding::utf8_bom:
      decoded.text = bytes.substr(kUtf8Mark.size());
      return decoded;
    case TextEncoding::utf16le:
    case TextEncoding::utf16be:
      units.remove_prefix(2);
      break;
    case TextEncoding::utf16le_unmarked:
    case TextEncoding::utf16be_unmarked:
      break;
  }
  const bool little = decoded.encoding == TextEncoding::utf16le ||
                      decoded.encoding == TextEncoding::utf16le_unmarked;
  if (units.size() % 2 != 0) {
    decoded.tail = units.back();
    units.remove_suffix(1);
  }
  const std::size_t count = units.size() / 2;
  const auto unit = [&units, little](std::size_t i) {
    const auto first = static_cast<unsigned char>(units[2 * i]);
    const auto second = static_cast<unsigned char>(units[2 * i + 1]);
    return static_cast<char32_t>(little ? first | (second << 8) : (first << 8) | second);
  };
  decoded.text.reserve(units.size() * 3 / 2);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t code = unit(i);
    if (is_high_surrogate(code) && i + 1 < count && is_low_surrogate(unit(i + 1))) {
      append_utf8(decoded.text, 0x10000 + ((code - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      append_utf8(decoded.text, code);
    }
  }
  return decoded;
}

std::string encode_text(const DecodedText& decoded) {
  std::string bytes = stored_bytes(decoded, decoded.encoding);
  // Without a mark the encoding is told from where the zero bytes stand, and new text moves
  // them: a file that would be taken for another encoding gets its mark, so that it reads
  // back as written. The bytes a file was read from always tell its own encoding again.
  if (detected_encoding(bytes) != decoded.encoding) {
    bytes = stored_bytes(decoded, marked(decoded.encoding));
  }
  return bytes;
}

}  // namespace kalvor
