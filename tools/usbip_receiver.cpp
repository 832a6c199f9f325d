// kalvor-usbip-receiver: a GPS receiver on USB for the VM checks, as a USB/IP device server.
// The VM's own kernel takes it through vhci-hcd (`usbip attach -r 127.0.0.1 -b 1-1`) and
// drives it with the driver a real receiver of its kind gets: as a CDC-ACM receiver (the
// default) cdc-acm makes /dev/ttyACM0 and udev /dev/serial/by-id/usb-Kalvor_Virtual_GNSS_
// receiver_<serial>-if00; as a receiver behind a PL2303 serial bridge (--as pl2303, its
// USB IDs 067b:2303, chip type HX) pl2303 makes /dev/ttyUSB0 (…-if00-port0). Built static (the
// VM has no compiler).
//
//   kalvor-usbip-receiver [--as acm|pl2303] [--source PATH] [--serial TEXT]
//                         [--pulse [--line dcd|cts] [--width MS] [--invert] [--missing N]
//                                  [--doubled N]]
//                         [--delay MS] [--wobble MS] [--port N]
//
//   --source PATH   the receiver's bytes (default /dev/virtio-ports/bench.usbgps, where the
//                   host's simulator writes): sent to the bulk IN endpoint as they come; bytes
//                   that come while no read is pending (the port is closed) are lost, as from
//                   a receiver whose host does not poll it
//   --serial TEXT   the device's serial number (default KV0001)
//   --pulse         the line (--line, default dcd; cts only as a PL2303: CDC has no CTS) rises
//                   at each whole second of this machine's clock (as it was when the server
//                   started: the pulses keep to the boot clock from then on, so that setting
//                   the clock does not move them) and falls WIDTH ms later (default 100);
//                   without it DCD, DSR (and CTS) stay up
//   --invert        the pulsed line rests up and the pulse pulls it down
//   --missing N     every Nth second (counted since 1970) has no pulse
//   --doubled N     every Nth second has a second pulse, WIDTH after the first one's end
//                   (3 × WIDTH must stay under a second)
//   --delay MS      the receiver's bytes go out MS ms after they came (the sentences come so
//                   much later after the pulse than the host's simulator sends them)
//   --wobble MS     and each second's burst (lines less than 200 ms apart) a further random
//                   -MS..+MS (at most --delay: no line goes before it came), in order
//   --port N        the TCP port on 127.0.0.1 (default 3240, the protocol's own)
// Prints "ready" on standard output once it listens; serves one import at a time, and after a
// detach (the connection closed) waits for the next. Ends on SIGTERM.
//
// USB/IP (the Linux kernel's documented protocol, all fields big-endian): OP_REQ_DEVLIST and
// OP_REQ_IMPORT on the connection, then USBIP_CMD_SUBMIT / USBIP_RET_SUBMIT for every URB and
// USBIP_CMD_UNLINK / USBIP_RET_UNLINK for those the host takes back (-ECONNRESET when the URB
// was still held here, 0 when it had been answered; an unlinked URB is never answered).
// vhci-hcd answers SET_ADDRESS itself; every other control request comes here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kalvor-usbip-receiver: %s\n", why.c_str());
  std::exit(1);
}

void note(const std::string& what) {
  std::fprintf(stderr, "kalvor-usbip-receiver: %s\n", what.c_str());
  std::fflush(stderr);
}

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, std::uint16_t(v >> 16));
  put16(b, std::uint16_t(v));
}
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put_text(Bytes& b, std::string_view text, std::size_t size) {  // zero-padded
  for (std::size_t i = 0; i < size; ++i) b.push_back(i < text.size() ? std::uint8_t(text[i]) : 0);
}

bool read_exact(int fd, std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= std::size_t(n);
  }
  return true;
}
bool write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// ---- the device -----------------------------------------------------------------------------
constexpr const char* kBusId = "1-1";
constexpr std::uint32_t kBusNum = 1, kDevNum = 2, kSpeedFull = 2;

// What the host sees of one kind of device: descriptors and endpoints.
struct Kind {
  std::uint16_t vendor, product, bcd_device;
  std::uint8_t device_class;
  Bytes device, config;
  std::vector<std::uint8_t> interface_classes;  // per interface: class, subclass, protocol
  std::uint8_t notify_in, data_in, data_out;    // endpoint numbers
};

// CDC-ACM: pid.codes' open vendor ID and its test product; a communication interface
// (interrupt IN 1) and a data interface (bulk IN 2, bulk OUT 2).
const Bytes kAcmConfig = {
    9, 2, 67, 0, 2, 1, 0, 0x80, 50,
    // Communication interface: CDC, ACM, AT commands; header, call management, ACM, union.
    9, 4, 0, 0, 1, 0x02, 0x02, 0x01, 0, 5, 0x24, 0x00, 0x10, 0x01, 5, 0x24, 0x01, 0x00, 0x01, 4,
    0x24, 0x02, 0x02, 5, 0x24, 0x06, 0x00, 0x01, 7, 5, 0x81, 0x03, 16, 0, 1,
    // Data interface: bulk IN and OUT.
    9, 4, 1, 0, 2, 0x0a, 0x00, 0x00, 0, 7, 5, 0x82, 0x02, 64, 0, 0, 7, 5, 0x02, 0x02, 64, 0, 0};
const Kind kAcm{
    0x1209,
    0x0001,
    0x0100,
    0x02,
    {18, 1, 0x00, 0x02, 0x02, 0x00, 0x00, 64, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 1},
    kAcmConfig,
    {0x02, 0x02, 0x01, 0x0a, 0x00, 0x00},
    1,
    2,
    2};

// A PL2303HX bridge (USB 1.1, bcdDevice 3.00, 64-byte control endpoint: what pl2303 takes for
// type HX): one vendor interface with interrupt IN 1, bulk OUT 2, bulk IN 3, as the chip has.
const Kind kPl2303{
    0x067b,
    0x2303,
    0x0300,
    0x00,
    {18, 1, 0x10, 0x01, 0x00, 0x00, 0x00, 64, 0x7b, 0x06, 0x03, 0x23, 0x00, 0x03, 1, 2, 3, 1},
    {9,    2,    39, 0, 1, 1, 0, 0x80, 50,   9,  4, 0, 0, 3, 0xff, 0x00, 0x00, 0, 7, 5,
     0x81, 0x03, 10, 0, 1, 7, 5, 0x02, 0x02, 64, 0, 0, 7, 5, 0x83, 0x02, 64,   0, 0},
    {0xff, 0x00, 0x00},
    1,
    3,
    2};

Bytes string_descriptor(std::string_view text) {
  Bytes b{std::uint8_t(2 + 2 * text.size()), 3};
  for (char c : text) {
    b.push_back(std::uint8_t(c));
    b.push_back(0);
  }
  return b;
}

// The usbip_usb_device record of OP_REP_DEVLIST and OP_REP_IMPORT.
void put_device(Bytes& b, const Kind& kind) {
  put_text(b, "/sys/devices/platform/kalvor/usb1/1-1", 256);
  put_text(b, kBusId, 32);
  put32(b, kBusNum);
  put32(b, kDevNum);
  put32(b, kSpeedFull);
  put16(b, kind.vendor);
  put16(b, kind.product);
  put16(b, kind.bcd_device);
  // class, subclass, protocol, configuration, configurations, interfaces
  b.insert(b.end(),
           {kind.device_class, 0x00, 0x00, 1, 1, std::uint8_t(kind.interface_classes.size() / 3)});
}

struct Urb {
  std::uint32_t seqnum;
  std::uint32_t length;
};

struct Options {
  const Kind* kind = &kAcm;
  bool cts = false;  // the pulse on CTS instead of DCD
  std::string source = "/dev/virtio-ports/bench.usbgps";
  std::string serial = "KV0001";
  bool pulse = false;
  long width_ms = 100;
  bool invert = false;
  long missing = 0, doubled = 0;  // every Nth second; 0: never
  long delay_ms = 0, wobble_ms = 0;
  int port = 3240;
};

std::int64_t clock_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec to_timespec(std::int64_t ns) {
  return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

class Receiver {
 public:
  explicit Receiver(Options options)
      : options_(std::move(options)), kind_(*options_.kind), random_(std::random_device{}()) {
    level_ = !options_.pulse || options_.invert;  // at rest
  }

  // Serves a connection from its first request to its close.
  void serve(int peer) {
    std::uint8_t op[8];
    if (!read_exact(peer, op, sizeof op)) return;
    const std::uint16_t code = std::uint16_t(op[2] << 8 | op[3]);
    if (code == 0x8005) {  // OP_REQ_DEVLIST
      Bytes reply;
      put16(reply, 0x0111);
      put16(reply, 0x0005);
      put32(reply, 0);
      put32(reply, 1);
      put_device(reply, kind_);
      for (std::size_t i = 0; i + 2 < kind_.interface_classes.size(); i += 3) {
        reply.insert(reply.end(), kind_.interface_classes.begin() + std::ptrdiff_t(i),
                     kind_.interface_classes.begin() + std::ptrdiff_t(i + 3));
        reply.push_back(0);
      }
      write_all(peer, reply);
      return;
    }
    if (code != 0x8003) return;  // only OP_REQ_IMPORT goes on
    std::uint8_t busid[32];
    if (!read_exact(peer, busid, sizeof busid)) return;
    const bool ours = std::string_view(reinterpret_cast<char*>(busid),
                                       strnlen(reinterpret_cast<char*>(busid), 32)) == kBusId;
    Bytes reply;
    put16(reply, 0x0111);
    put16(reply, 0x0003);
    put32(reply, ours ? 0 : 1);
    if (ours) put_device(reply, kind_);
    if (!write_all(peer, reply) || !ours) return;
    note("attached");
    peer_ = peer;
    state_due_ = true;
    run();
    peer_ = -1;
    bulk_in_.clear();
    notify_.clear();
    note("detached");
  }

  void open_source() {
    source_ = open(options_.source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source_ < 0) fail("cannot open " + options_.source + ": " + std::strerror(errno));
  }
  void start_pulses() {
    release_timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (release_timer_ < 0) fail(std::string("timerfd: ") + std::strerror(errno));
    if (!options_.pulse) return;
    // Whole seconds of the realtime clock as it is now, kept on the monotonic clock.
    realtime_minus_monotonic_ = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer_ < 0) fail(std::string("timerfd: ") + std::strerror(errno));
    second_ = (clock_ns(CLOCK_MONOTONIC) + realtime_minus_monotonic_) / 1'000'000'000 + 1;
    plan_second();
    arm_next_edge();
  }
  // Bytes and edges that come while no host is attached are lost.
  void idle_events(int listener) {
    for (;;) {
      std::array<pollfd, 4> p{pollfd{listener, POLLIN, 0}, pollfd{source_, POLLIN, 0},
                              pollfd{timer_, POLLIN, 0}, pollfd{release_timer_, POLLIN, 0}};
      if (poll(p.data(), p.size(), -1) < 0 && errno != EINTR)
        fail(std::string("poll: ") + std::strerror(errno));
      if (p[1].revents & (POLLIN | POLLHUP)) drain_source();
      if (p[2].revents & POLLIN) edge();
      if (p[3].revents & POLLIN) release_due();
      if (p[0].revents & POLLIN) return;
    }
  }

 private:
  void run() {
    for (;;) {
      std::array<pollfd, 4> p{pollfd{peer_, POLLIN, 0}, pollfd{source_, POLLIN, 0},
                              pollfd{timer_, POLLIN, 0}, pollfd{release_timer_, POLLIN, 0}};
      if (poll(p.data(), p.size(), -1) < 0) {
        if (errno == EINTR) continue;
        fail(std::string("poll: ") + std::strerror(errno));
      }
      if (p[2].revents & POLLIN) edge();
      if (p[3].revents & POLLIN) release_due();
      if (p[1].revents & (POLLIN | POLLHUP)) drain_source();
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!command()) return;
      }
    }
  }

  // One USBIP_CMD_* from the host; false once the connection is gone.
  bool command() {
    std::uint8_t h[48];
    if (!read_exact(peer_, h, sizeof h)) return false;
    const std::uint32_t cmd = get32(h), seqnum = get32(h + 4), direction = get32(h + 12),
                        ep = get32(h + 16);
    if (cmd == 2) {  // CMD_UNLINK
      const std::uint32_t victim = get32(h + 20);
      const bool held = take_back(bulk_in_, victim) || take_back(notify_, victim);
      Bytes r;
      put32(r, 4);
      put32(r, seqnum);
      put32(r, 0);
      put32(r, 0);
      put32(r, 0);
      put32(r, held ? std::uint32_t(-ECONNRESET) : 0);
      r.resize(48, 0);
      return write_all(peer_, r);
    }
    if (cmd != 1) {
      note("unknown command " + std::to_string(cmd));
      return false;
    }
    const std::uint32_t length = get32(h + 24);
    const std::uint8_t* setup = h + 40;
    Bytes out;
    if (direction == 0 && length > 0) {
      out.resize(length);
      if (!read_exact(peer_, out.data(), length)) return false;
    }
    if (ep == 0) return control(seqnum, setup, out);
    if (ep == kind_.data_out && direction == 0)
      return complete(seqnum, 0, {}, length);  // written: taken
    if (ep == kind_.data_in && direction == 1) {
      bulk_in_.push_back({seqnum, length});
      return true;
    }
    if (ep == kind_.notify_in && direction == 1) {
      notify_.push_back({seqnum, length});
      return state_due_ ? send_state() : true;
    }
    return complete(seqnum, -EPIPE, {}, 0);
  }

  static bool take_back(std::deque<Urb>& queue, std::uint32_t seqnum) {
    const auto it =
        std::find_if(queue.begin(), queue.end(), [&](const Urb& u) { return u.seqnum == seqnum; });
    if (it == queue.end()) return false;
    queue.erase(it);
    return true;
  }

  // USBIP_RET_SUBMIT with `data` (an IN transfer) or `out_length` bytes taken (an OUT one).
  bool complete(std::uint32_t seqnum, int status, const Bytes& data, std::uint32_t out_length) {
    Bytes r;
    put32(r, 3);
    put32(r, seqnum);
    put32(r, 0);
    put32(r, 0);
    put32(r, 0);
    put32(r, std::uint32_t(status));
    put32(r, data.empty() ? out_length : std::uint32_t(data.size()));
    put32(r, 0);
    put32(r, 0);
    put32(r, 0);
    r.resize(48, 0);
    r.insert(r.end(), data.begin(), data.end());
    return write_all(peer_, r);
  }

  bool control(std::uint32_t seqnum, const std::uint8_t* s, const Bytes& out) {
    const std::uint8_t type = s[0], request = s[1];
    const std::uint16_t value = std::uint16_t(s[2] | s[3] << 8),
                        length = std::uint16_t(s[6] | s[7] << 8);
    const auto answer = [&](Bytes data) {
      if (data.size() > length) data.resize(length);
      return complete(seqnum, 0, data, 0);
    };
    const auto taken = [&] { return complete(seqnum, 0, {}, std::uint32_t(out.size())); };
    if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
      const int kind = value >> 8, index = value & 0xff;
      if (kind == 1) return answer(kind_.device);
      if (kind == 2) return answer(kind_.config);
      if (kind == 3 && index == 0) return answer({4, 3, 0x09, 0x04});
      if (kind == 3 && index == 1) return answer(string_descriptor("Kalvor"));
      if (kind == 3 && index == 2) return answer(string_descriptor("Virtual GNSS receiver"));
      if (kind == 3 && index == 3) return answer(string_descriptor(options_.serial));
      return complete(seqnum, -EPIPE, {}, 0);  // no qualifier (full speed), no BOS
    }
    if (type == 0x80 && request == 0) return answer({0, 0});            // GET_STATUS
    if (type == 0x80 && request == 8) return answer({configuration_});  // GET_CONFIGURATION
    if (type == 0x00 && request == 9) {                                 // SET_CONFIGURATION
      configuration_ = std::uint8_t(value);
      return taken();
    }
    if (type == 0xa1 && request == 0x21) return answer(line_coding_);  // GET_LINE_CODING
    if (type == 0x21 && request == 0x20 && out.size() >= 7) {          // SET_LINE_CODING
      line_coding_.assign(out.begin(), out.begin() + 7);
      return taken();
    }
    if (type == 0xc0 && request == 0x01) return answer(Bytes(length, 0));  // a PL2303's vendor read
    if ((type & 0x80) == 0)
      return taken();  // SET_CONTROL_LINE_STATE, SET_INTERFACE, CLEAR_FEATURE, ...
    return complete(seqnum, -EPIPE, {}, 0);
  }

  // CDC's SERIAL_STATE: DCD is bit 0 (bRxCarrier), DSR bit 1 (bTxCarrier). A PL2303's status
  // is byte 8 of the same 10 bytes: DCD 0x01, DSR 0x02, CTS 0x80.
  bool send_state() {
    if (notify_.empty()) {
      state_due_ = true;  // goes with the host's next poll of the endpoint
      return true;
    }
    const Urb urb = notify_.front();
    notify_.pop_front();
    state_due_ = false;
    const bool pulsed = level_;  // the pulsed line's state; the others stay up
    std::uint8_t bits;
    if (&kind_ == &kAcm) {
      bits = std::uint8_t((pulsed ? 0x01 : 0) | 0x02);
    } else if (options_.cts) {
      bits = std::uint8_t(0x01 | 0x02 | (pulsed ? 0x80 : 0));
    } else {
      bits = std::uint8_t((pulsed ? 0x01 : 0) | 0x02 | 0x80);
    }
    return complete(urb.seqnum, 0, {0xa1, 0x20, 0, 0, 0, 0, 2, 0, bits, 0}, 0);
  }

  void drain_source() {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = read(source_, buffer, sizeof buffer);
      if (n <= 0) {
        // The host's end closed: wait a little instead of spinning on POLLHUP.
        if (n == 0) usleep(100'000);
        return;
      }
      if (options_.delay_ms == 0 && options_.wobble_ms == 0) {
        send_bytes(buffer, std::size_t(n));
      } else {
        hold(buffer, std::size_t(n));
      }
    }
  }

  // To the bulk IN transfers the host has asked for; what finds none is lost.
  void send_bytes(const std::uint8_t* bytes, std::size_t n) {
    if (peer_ < 0) return;
    std::size_t done = 0;
    while (done < n && !bulk_in_.empty()) {
      const Urb urb = bulk_in_.front();
      bulk_in_.pop_front();
      const std::size_t take = std::min<std::size_t>(urb.length, n - done);
      if (!complete(urb.seqnum, 0, Bytes(bytes + done, bytes + done + take), 0)) return;
      done += take;
    }
  }

  // Holds each whole line until its time: the delay, and the burst's wobble.
  void hold(const std::uint8_t* bytes, std::size_t n) {
    const std::int64_t now = clock_ns(CLOCK_MONOTONIC);
    for (std::size_t i = 0; i < n; ++i) {
      line_.push_back(bytes[i]);
      if (bytes[i] != '\n') continue;
      if (now - last_line_ > 200'000'000) {  // a new second's burst
        std::uniform_int_distribution<long> wobble(-options_.wobble_ms, options_.wobble_ms);
        burst_shift_ns_ = (options_.delay_ms + wobble(random_)) * 1'000'000;
      }
      last_line_ = now;
      const std::int64_t due =
          std::max(now + burst_shift_ns_, held_.empty() ? now : held_.back().first);
      held_.emplace_back(due, std::move(line_));
      line_.clear();
    }
    arm_release();
  }
  void arm_release() {
    itimerspec at{};
    if (!held_.empty()) at.it_value = to_timespec(std::max<std::int64_t>(held_.front().first, 1));
    timerfd_settime(release_timer_, TFD_TIMER_ABSTIME, &at, nullptr);
  }
  void release_due() {
    std::uint64_t expirations = 0;
    if (read(release_timer_, &expirations, sizeof expirations) < 0) return;
    const std::int64_t now = clock_ns(CLOCK_MONOTONIC);
    while (!held_.empty() && held_.front().first <= now) {
      send_bytes(held_.front().second.data(), held_.front().second.size());
      held_.pop_front();
    }
    arm_release();
  }

  // The edges of second_: offsets after its start (ns) and the pulsed line's level then.
  void plan_second() {
    plan_.clear();
    step_ = 0;
    const bool active = !options_.invert;
    const std::int64_t width = options_.width_ms * 1'000'000;
    if (options_.missing > 0 && second_ % options_.missing == 0) return;
    plan_.push_back({0, active});
    plan_.push_back({width, !active});
    if (options_.doubled > 0 && second_ % options_.doubled == 0) {
      plan_.push_back({2 * width, active});
      plan_.push_back({3 * width, !active});
    }
  }
  void arm_next_edge() {
    while (step_ >= plan_.size()) {
      ++second_;
      plan_second();
    }
    itimerspec at{};
    at.it_value = to_timespec(second_ * 1'000'000'000 + plan_[step_].first - realtime_minus_monotonic_);
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr);
  }

  void edge() {
    std::uint64_t expirations = 0;
    if (read(timer_, &expirations, sizeof expirations) < 0) return;
    level_ = plan_[step_].second;
    ++step_;
    arm_next_edge();
    if (peer_ >= 0) send_state();
  }

  Options options_;
  const Kind& kind_;
  int peer_ = -1, source_ = -1, timer_ = -1, release_timer_ = -1;
  std::deque<Urb> bulk_in_, notify_;
  bool level_ = true, state_due_ = true;  // the pulsed line's level
  std::int64_t realtime_minus_monotonic_ = 0;
  std::int64_t second_ = 0;                          // the second whose edges come next
  std::vector<std::pair<std::int64_t, bool>> plan_;  // its edges (plan_second)
  std::size_t step_ = 0;                             // the next of them
  std::mt19937 random_;
  Bytes line_;                                          // the line coming in
  std::deque<std::pair<std::int64_t, Bytes>> held_;     // lines and when they go (monotonic ns)
  std::int64_t last_line_ = 0, burst_shift_ns_ = 0;
  std::uint8_t configuration_ = 0;
  Bytes line_coding_{0x80, 0x25, 0, 0, 0, 0, 8};  // 9600 bit/s, 8N1
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(std::string(a) + " wants a value");
      return argv[++i];
    };
    if (a == "--as") {
      const std::string kind = value();
      if (kind == "acm")
        options.kind = &kAcm;
      else if (kind == "pl2303")
        options.kind = &kPl2303;
      else
        fail("--as wants acm or pl2303, not " + kind);
    } else if (a == "--line") {
      const std::string line = value();
      if (line != "dcd" && line != "cts") fail("--line wants dcd or cts, not " + line);
      options.cts = line == "cts";
    } else if (a == "--source")
      options.source = value();
    else if (a == "--serial")
      options.serial = value();
    else if (a == "--pulse")
      options.pulse = true;
    else if (a == "--width")
      options.width_ms = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--invert")
      options.invert = true;
    else if (a == "--missing")
      options.missing = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--doubled")
      options.doubled = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--delay")
      options.delay_ms = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--wobble")
      options.wobble_ms = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--port")
      options.port = int(std::strtol(value().c_str(), nullptr, 10));
    else
      fail("unknown option " + std::string(a));
  }
  if (options.width_ms < 1 || options.width_ms > 900) fail("--width wants 1 to 900 ms");
  if (options.doubled > 0 && 3 * options.width_ms >= 1000)
    fail("--doubled wants 3 x --width under 1000 ms");
  if (options.missing < 0 || options.doubled < 0) fail("--missing and --doubled want N >= 1");
  if (options.delay_ms < 0 || options.wobble_ms < 0 || options.wobble_ms > options.delay_ms)
    fail("--wobble wants 0 to --delay ms");
  if (options.cts && options.kind == &kAcm)
    fail("CDC-ACM has no CTS: --line cts goes with --as pl2303");

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("bind 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno));
  }
  if (listen(listener, 4) != 0) fail(std::string("listen: ") + std::strerror(errno));

  Receiver receiver(options);
  receiver.open_source();
  receiver.start_pulses();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    receiver.idle_events(listener);
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    receiver.serve(peer);
    close(peer);
  }
}
