#pragma once
// Receiver bytes through a run of adjustment cycles, as the window drives them.
//
// Input layout:
//   byte 0, the control byte:
//     bit 0     the clock setter refuses (answers "Operation not permitted") instead of ok
//     bits 1-2  how bytes reach the cycle: 0 all that is left in one feed, 1 byte by byte,
//               2 and 3 chunks of 1..64 bytes whose lengths come from the control byte
//     bits 3-7  the offset text: an entry of a fixed table (entry 4 is "0", so a capture
//               that starts with "$" or "!" runs with offset 0); 31 means the text follows
//               as one length byte and that many bytes
//   the rest: the byte stream. A cycle that ends (Done or Failed) is followed by a fresh
//   one fed what comes after the chunk that ended it; FGpsTime carries over.
//
// Properties checked, throwing CheckFailure on the first that breaks:
//   - the sentence text never holds CR, LF or NUL, holds at most one "$" and only first,
//     and is at most kMaxSentenceText bytes long;
//   - a cycle that has ended makes no further host call, and more bytes change nothing;
//   - the clock is set only right after a display call for the same sentence text, at most
//     once per cycle, only when a ZDA time was taken, and Done follows it (Failed never does);
//   - the status line shows a gated ZDA or RMC text (no "*", no line break) or one of the
//     program's messages;
//   - a time handed to the host is the cycle's own, whole seconds of the years 2011..9999;
//     a setting is that time plus the offset, with the same receive moment.
#include <string_view>

namespace kalvor::fuzz {

void check_cycle(std::string_view input);

}  // namespace kalvor::fuzz
