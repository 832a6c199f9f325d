#pragma once
// What the status line says after the reason of a setting that failed: advice for the cause
// the reason names, and only for it (the right to set the clock, a reading too old). The advice for
// a missing right differs per OS (one file each).
#include "platform/result.h"

namespace kalvor {

// `result` with its reason followed by a blank and the advice for its cause, when it has one;
// otherwise (and after success) `result` as it is.
Result with_advice(Result result);

// The advice for a refused right on this OS (adjust/status_texts.h).
const char* not_permitted_advice();

}  // namespace kalvor
