// The advice for a refused right on Windows: the group whose members the clock service serves.
#include "adjust/status_texts.h"
#include "form/clock_advice.h"

namespace kalvor {

const char* not_permitted_advice() { return texts::kNotPermittedWindows; }

}  // namespace kalvor
