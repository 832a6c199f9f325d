// Looking for receivers on several devices at once; see receiver_search.h.
#include "form/receiver_search.h"

#include <ostream>

#include "adjust/status_texts.h"
#include "form/port_texts.h"

namespace kalvor {

// One device: the window side of its own cycle controller, which only ever searches the speed.
class ReceiverSearch::Probe final : public ScanWindow, private ReadingRoad {
 public:
  Probe(ReceiverSearch& owner, SerialDevice device, std::unique_ptr<SearchChannel> channel,
        std::chrono::milliseconds speed_step)
      : owner_(owner),
        channel_(std::move(channel)),
        controller_(*this, *this, channel_->link(), channel_->timer(), ports_) {
    outcome_.device = std::move(device);
    ports_.set_override(kName, outcome_.device.device);
    controller_.set_baud(std::nullopt);
    controller_.set_speed_step(speed_step);
    channel_->deliver_to(controller_);
  }

  void start() { controller_.start(Trigger::Connect); }  // a failed open tries no more
  void stop() { controller_.abort(); }
  bool ended() const { return ended_; }
  const SearchOutcome& outcome() const { return outcome_; }

  // ScanWindow: only the speed and the end count.
  std::string port_name() const override { return kName; }
  void set_timer_enabled(bool) override {}
  std::uint32_t timer_interval() const override { return 0; }
  void set_connected_state() override {}
  void line_speed_found(int baud) override {
    outcome_.baud = baud;
    controller_.abort();  // found: the device is let go at once
  }
  void cycle_ended(CycleEnd how, const std::string& reason) override {
    if (how == CycleEnd::OpenFailed)
      outcome_.failure = reason.empty() ? texts::kNoDeviceForName : reason;
    ended_ = true;
    owner_.probe_ended();
  }
  // CycleHost and ReadingRoad: the engine never runs here (the cycle ends as its speed is
  // found).
  void set_status_line(const std::string&) override {}
  void take_gps_time(const Reading&) override {}
  void show_gps_time() override {}
  std::string offset_text() const override { return "0"; }
  void time_sentence(const TimeSentence&, bool) override {}
  SettingAnswer take(const Reading&, std::chrono::milliseconds, Moment) override {
    return Result::failure("searching only");
  }

 private:
  static constexpr const char* kName = "COM1";  // the name the probe's own port map knows

  ReceiverSearch& owner_;
  std::unique_ptr<SearchChannel> channel_;
  PortMap ports_;
  CycleController controller_;
  SearchOutcome outcome_;
  bool ended_ = false;
};

ReceiverSearch::ReceiverSearch(ChannelMaker make) : make_(std::move(make)) {}

ReceiverSearch::~ReceiverSearch() { stop(); }

void ReceiverSearch::start(const std::vector<SerialDevice>& devices,
                           std::function<void(const std::vector<SearchOutcome>&)> done) {
  stop();
  probes_.clear();
  done_ = std::move(done);
  ended_ = 0;
  running_ = true;
  for (const SerialDevice& device : devices) {
    probes_.push_back(std::make_unique<Probe>(*this, device, make_(), speed_step_));
  }
  if (probes_.empty()) {
    probe_ended();
    return;
  }
  for (std::size_t i = 0; i < probes_.size() && running_; ++i) probes_[i]->start();
}

void ReceiverSearch::stop() {
  if (!running_) return;
  running_ = false;  // before the aborts, whose ends must not finish the search
  for (const auto& probe : probes_) probe->stop();
}

bool ReceiverSearch::running() const { return running_; }

void ReceiverSearch::probe_ended() {
  if (!running_) return;
  if (!probes_.empty() && ++ended_ < probes_.size()) return;
  running_ = false;
  std::vector<SearchOutcome> outcomes;
  for (const auto& probe : probes_) outcomes.push_back(probe->outcome());
  if (done_) done_(outcomes);
}

FindRun::FindRun(std::ostream& out, std::ostream& err, ChannelMaker make)
    : out_(out), err_(err), search_(std::move(make)) {}

void FindRun::start(const std::vector<SerialDevice>& devices, std::function<void(int)> finished) {
  if (devices.empty()) {
    err_ << "kalvor: no serial device on this machine\n" << std::flush;
    finished(1);
    return;
  }
  out_ << "Looking for receivers on";
  for (std::size_t i = 0; i < devices.size(); ++i)
    out_ << (i == 0 ? " " : ", ") << device_label(devices[i]);
  out_ << ".\n" << std::flush;
  search_.start(devices, [this, finished](const std::vector<SearchOutcome>& outcomes) {
    int found = 0;
    for (const SearchOutcome& outcome : outcomes) {
      if (!outcome.failure.empty()) {
        err_ << "kalvor: " << device_label(outcome.device) << " could not open: " << outcome.failure
             << '\n';
      } else if (outcome.baud) {
        out_ << device_label(outcome.device) << ": " << *outcome.baud << texts::kBitPerSecond
             << '\n';
        ++found;
      }
    }
    if (found == 0) err_ << "kalvor: no receiver found\n";
    out_ << std::flush;
    err_ << std::flush;
    finished(found > 0 ? 0 : 1);
  });
}

}  // namespace kalvor
