// The clock service's door, what both OSes share; see clock_service.h.
#include "platform/clock_service.h"

#include "platform/clock_wire.h"

namespace kalvor {

// The mode stays at its member default, Step, so this sink's requests go out as version 1 and
// action() stays empty.
ClockServiceSink::ClockServiceSink(std::string endpoint, std::function<Moment()> now)
    : endpoint_(std::move(endpoint)), now_(std::move(now)) {}

ClockServiceSink::ClockServiceSink(std::string endpoint, AdjustMode mode,
                                   std::chrono::milliseconds step_limit,
                                   std::function<Moment()> now)
    : endpoint_(std::move(endpoint)), mode_(mode), step_limit_(step_limit), now_(std::move(now)) {}

Result ClockServiceSink::exchange(const Reading& reading,
                                  const std::function<Result(std::string_view)>& send,
                                  const std::function<Result(std::string&, std::size_t)>& receive) {
  // Cleared before the exchange, so one that fails leaves no action from an earlier reading.
  action_.reset();
  wire::Account account;
  // The last field is the wire version: 2 for Slew, 1 for Step.
  const wire::Request request{reading, mode_, step_limit_, mode_ == AdjustMode::Slew ? 2 : 1};
  Result result = wire::exchange(request, now_(), send, receive, account);
  // The account is used only after a successful Slew exchange. The cast relies on account.done
  // numbering its outcomes as ClockDid does.
  if (result.ok && mode_ == AdjustMode::Slew) {
    action_ = ClockAction{static_cast<ClockDid>(account.done), account.offset};
  }
  return result;
}

std::optional<ClockAction> ClockServiceSink::action() const { return action_; }

std::string ClockServiceSink::way() const {
  if (mode_ == AdjustMode::Step) return "set through the clock service";
  // Until a Slew exchange has succeeded there is no action, so the general wording is used.
  return action_ ? action_words(*action_, "through the clock service")
                 : "slewed through the clock service";
}

}  // namespace kalvor
