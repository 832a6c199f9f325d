#pragma once
// The clock service's side of one connection (clockd/request.h), and the window's reading of
// an answer (platform/clock_wire.h), fed arbitrary bytes.
//
// Input layout: 8 bytes, the service's boot clock now (ns, little endian; a negative number
// counts as 0); 1 control byte (bit 0: the clock call fails with "Operation not permitted";
// bit 1: with a 2000-byte reason instead); everything left is what the client sent. The same
// rest is also read as an answer.
//
// Properties checked, throwing CheckFailure on the first that breaks:
//   - the bytes are served exactly when they decode as a request, and a decoded request
//     encodes back to the same bytes;
//   - the clock is called once when the reading is 0 to 2 s old, never otherwise, and then
//     with the reading's instant plus its age (to 100 ns below);
//   - the answer is one the window reads, with the service's outcome: set, the clock's reason
//     (cut to 1024 bytes, whole UTF-8 characters), "too old", "reading from the future";
//   - the rest read as an answer: understood exactly when its header gives its size, and
//     then written again to the same bytes.
#include <string_view>

namespace kalvor::fuzz {

void check_clockd(std::string_view input);

}  // namespace kalvor::fuzz
