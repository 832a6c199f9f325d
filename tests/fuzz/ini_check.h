#pragma once
// An INI text read, the three settings written into it, and read again.
//
// Input layout: a 16-bit length (little endian) and that many bytes of the FREQUENCY text,
// the same for the OFFSET text, a 32-bit COMMPORT index (little endian), and the file's bytes
// (everything that is left). Lengths are cut to what the input holds.
//
// The INI text is the file's text (form/text_encoding.h: a byte-order mark read past, UTF-16
// as UTF-8). Properties checked, throwing CheckFailure on the first that breaks:
//   - storing the text again gives the file's bytes back;
//   - each of COMMPORT, FREQUENCY and OFFSET reads back as written: the written value is cut
//     at its first CR, LF or NUL, and a read drops blanks around it and one pair of matching
//     quotes, and cuts it to kMaxIniValueLength;
//   - the written key lines hold exactly "<key>=<value cut at CR, LF or NUL>", with the key
//     spelled as the file had it, and lines the writer adds end as the text's first line;
//   - every other line of the text stays as it was, in its order; only a last line without
//     a line end may gain one;
//   - through the file (when `scratch_folder` is not empty): write_settings writes the same
//     text in the file's encoding, and read_settings gives the index, each of the two texts
//     in its normal number form (on its own), and the PORTS section as before.
#include <filesystem>
#include <string_view>

namespace kalvor::fuzz {

// `scratch_folder`: an existing folder for the file round trip (best on a tmpfs such as
// /dev/shm); empty to check the text in memory only.
void check_ini(std::string_view input, const std::filesystem::path& scratch_folder = {});

}  // namespace kalvor::fuzz
