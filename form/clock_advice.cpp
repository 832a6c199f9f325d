// Advice after a failed setting's reason; see clock_advice.h.
#include "form/clock_advice.h"

#include "adjust/status_texts.h"

namespace kalvor {

Result with_advice(Result result) {
  if (result.ok) return result;
  const char* advice = nullptr;
  switch (result.why) {
    case Failure::NotPermitted:
      advice = not_permitted_advice();
      break;
    case Failure::TooOld:
      advice = texts::kTooOldAdvice;
      break;
    case Failure::Busy:  // no answer: the reading path says that the outcome is not known
    case Failure::Other:
    case Failure::NotListening:
    case Failure::Untrusted:
      break;
  }
  if (advice != nullptr) result.reason += std::string(result.reason.empty() ? "" : " ") + advice;
  return result;
}

}  // namespace kalvor
