#pragma once
// The number readers fed arbitrary texts.
//
// Input: the text itself, given to IntegerFromText and to RealFromText (under "." and under
// "," as the decimal separator). Its first 4 bytes (as a 32-bit integer) and first 8 bytes
// (as a double, when finite) also go the other way round, through the writers.
//
// Properties checked, throwing CheckFailure on the first that breaks (a ConvertError is the
// readers' normal answer to a text they refuse):
//   - IntegerFromText(IntegerToText(v)) == v for every v a read gives, and for any 32-bit v;
//   - RealToText(RealFromText(t)) == t for t = RealToText(x), x read from the text or taken
//     from the double: a written number reads back as the same 15 significant digits;
//   - the texts written hold nothing but digits, "-", the separator, "E".
#include <string_view>

namespace kalvor::fuzz {

void check_convert(std::string_view input);

}  // namespace kalvor::fuzz
