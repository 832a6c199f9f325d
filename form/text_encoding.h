#pragma once
// A settings file's bytes as the 8-bit text the INI code handles, and back. A file that starts
// with a byte-order mark is read without it and written back with it: UTF-8 (as Notepad saves),
// UTF-16 little- or big-endian (Notepad's "Unicode"). A file without a mark whose zero bytes
// all stand at odd positions (or all at even ones), at least one in four of them, is UTF-16
// little-endian (big-endian) without a mark, as some editors and scripts write it, and is
// written back so. UTF-16 becomes UTF-8 in the text; a
// surrogate without its partner becomes the three bytes UTF-8 would give its code point, so
// that any sequence of 16-bit units comes back unchanged; an odd last byte is kept aside and
// written after the text. Any other file is taken byte for byte. For every input,
// encode_text(decode_text(bytes)) == bytes. New text can move the zero bytes of a file without
// a mark so that it would be taken for another encoding (an 8-bit file with zero bytes, UTF-16
// mostly outside ASCII): such a file is written with its mark (UTF-8's for 8-bit text, taken
// byte for byte after it), so that it is read back in the encoding it was written in.
#include <string>
#include <string_view>

namespace kalvor {

// How a file's text is stored.
enum class TextEncoding {
  bytes,             // no byte-order mark: the bytes are the text
  utf8_bom,          // EF BB BF, then the text
  utf16le,           // FF FE, then 16-bit units, low byte first
  utf16be,           // FE FF, then 16-bit units, high byte first
  utf16le_unmarked,  // 16-bit units, low byte first, no mark
  utf16be_unmarked,  // 16-bit units, high byte first, no mark
};

// A file's text and how to store it again.
struct DecodedText {
  TextEncoding encoding = TextEncoding::bytes;
  std::string text;  // the 8-bit text (UTF-8 for the marked encodings), without the mark
  std::string tail;  // UTF-16 only: an odd last byte of the file, written back after the text
};

// The text of a file's `bytes`.
DecodedText decode_text(std::string_view bytes);

// The bytes of `decoded` (its mark, its text, its tail; the mark added where the bytes without
// it would be taken for another encoding). For UTF-16, bytes of the text that are not UTF-8
// (only new text can hold them) are each stored as U+FFFD.
std::string encode_text(const DecodedText& decoded);

}  // namespace kalvor
