// The simulated board: the line's timing and faults, and the chip, the
// controller model and the frame judge wired together.
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <numeric>

#include "chip.h"
#include "frame_decoder.h"
#include "intel_hex.h"
#include "settings_frame.h"
#include "waves.h"

namespace morquill::board {
namespace {

// The line's own time base: ticks in which both a chip cycle and a bit at
// the line's rate are whole numbers (144 MHz for 16 MHz and 115200 baud), so
// that bytes back to back never drift against the chip.
struct LineTime {
  explicit LineTime(const Clock& chip, unsigned line_baud = kLineBaud)
      : clock(std::lcm(chip.hz(), std::uint64_t{line_baud})),
        ticks_per_cycle(static_cast<std::int64_t>(clock.hz() / chip.hz())),
        ticks_per_bit(static_cast<std::int64_t>(clock.hz() / line_baud)),
        baud(line_baud) {}
  Clock clock;
  std::int64_t ticks_per_cycle;
  std::int64_t ticks_per_bit;
  unsigned baud;
  std::int64_t bit_ns() const { return 1'000'000'000 / baud; }
  // From a byte's start bit to the middle of its stop bit.
  std::int64_t stop_bit_sample_ns() const { return ((kLineBitsPerByte - 1) * 2 + 1) * 500'000'000LL / baud; }
  std::int64_t ticks_per_byte() const { return kLineBitsPerByte * ticks_per_bit; }
  // The receiver samples a byte's stop bit in its middle.
  std::int64_t stop_bit_sample_ticks() const { return (kLineBitsPerByte - 1) * ticks_per_bit + ticks_per_bit / 2; }
};


// The bootloader's file: Intel HEX, every byte of it in one run at the top of flash.
bool read_bootloader(const std::string& path, Chip::BootSection& boot, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": cannot read the bootloader";
    return false;
  }
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  std::string why;
  const flash::FlashImage image = flash::read_intel_hex(text, flash::kFlashBytes, why);
  if (image.bytes.empty()) {
    error = path + ": " + why;
    return false;
  }
  const auto first = std::find_if(image.bytes.begin(), image.bytes.end(), [](std::uint8_t b) { return b != 0xff; });
  // The boot section starts on a 256-byte boundary (512 bytes and up, BOOTSZ).
  boot.address = static_cast<std::uint32_t>((first - image.bytes.begin()) / 256 * 256);
  if (boot.address == 0) {
    error = path + ": a bootloader lies at the top of flash, this file starts at 0 (is it a program?)";
    return false;
  }
  boot.bytes.assign(image.bytes.begin() + boot.address, image.bytes.end());
  return true;
}

}  // namespace

struct Board::Impl final : Chip::Listener {
  BoardWiring wiring;
  FirmwareSize size;
  DisplayController display;
  BreachLog breaches;
  FrameJudge judge{breaches};
  std::unique_ptr<Chip> chip;
  LineTime line_time{Clock(1)};  // the chip's, once it is loaded
  Waves waves;

  // ---- the line: bytes queued for the chip, each with its stop bit's cycle
  struct LineByte {
    std::uint8_t value;
    std::uint64_t rxc_cycle;  // when its stop bit is sampled
    std::int32_t frame;       // the judge's index of its frame, or -1: no frame's byte
    bool lost;                // on the line but never reaches the receiver
    bool framing_error;
    bool damaged;             // a line fault made or changed it
    bool inserted;            // not the host's: counts for no frame's length
    unsigned baud;            // the host's rate when it wrote it
  };
  std::deque<LineByte> line;
  std::int64_t line_free_ticks = 0;  // the line is free from here
  std::int64_t run_start_ticks = 0;  // first byte of the current back-to-back run
  std::int64_t run_bytes = 0;
  bool delivery_armed = false;
  std::uint64_t host_bytes = 0;  // bytes the host has written
  std::multimap<std::uint64_t, LineFault> faults;  // by host byte index
  std::int32_t open_frame = -1;  // the frame the host is writing
  Frame open_bytes{};            // its bytes as the host wrote them

  // ---- the settings the board holds, as the bench follows them: from the
  // saved record at power-up, and from each settings frame that reaches the
  // chip whole. A settings frame among the frames a damage excuses may or
  // may not have been found: until the next one, the bench does not know.
  settings_frame::Settings held_settings = settings_frame::kDefaults;
  bool held_known = true;
  bool power_up_pending = true;  // the firmware's next start follows a power-up
  bool powered_off = false;      // the board is switched off (Board::power_cycle)
  std::map<std::int32_t, settings_frame::Request> requests;  // the host's settings frames, by frame

  void settings_at_power_up() {
    const std::vector<std::uint8_t> eeprom = chip->eeprom();
    held_settings = settings_frame::kDefaults;
    if (eeprom.size() >= saved_record::kAddress + saved_record::kBytes) {
      saved_record::read(eeprom.data() + saved_record::kAddress, held_settings);
    }
    held_known = true;
  }


  // The frame's last byte has arrived: the firmware follows a settings frame now.
  void frame_arrived(std::int32_t frame) {
    const auto it = requests.find(frame);
    if (it == requests.end()) return;
    const FrameRecord& f = judge.frames()[static_cast<std::size_t>(frame)];
    if (f.whole() && !f.excused) {
      if (it->second.action == settings_frame::Action::kDefaults) {
        held_settings = settings_frame::kDefaults;
      } else {
        held_settings = settings_frame::applied(held_settings, it->second);
      }
      held_known = true;
    } else if (f.excused) {
      held_known = false;
    }
    requests.erase(it);
  }

  // After every frame (each ends with the settings), the controller holds
  // exactly what the board does.
  void check_settings() {
    if (!held_known || chip->held() || !display.showing_ram() || started_ns < 0) return;
    const ControllerState& s = display.state();
    const std::uint8_t* v = held_settings.values;
    const DisplayMode mode = v[settings_frame::kInverse] ? DisplayMode::kInverse : DisplayMode::kNormal;
    if (s.operating_voltage != v[settings_frame::kOperatingVoltage] || s.bias != v[settings_frame::kBias] ||
        s.temperature_coefficient != v[settings_frame::kTemperatureCoefficient] || s.mode != mode) {
      breaches.record(BoardBreach::kSettingsDiffer, now_ns());
    }
  }

  // ---- the chip's life
  std::int64_t started_ns = -1;  // the controller first started and showing RAM
  std::uint64_t run_target_cycle = 0;
  std::uint64_t start_up_deadline_cycle = 0;  // 0: checked, or not armed yet
  bool controller_started = false;  // showing RAM, every byte written, since its last reset
  int chip_resets = 0;
  std::int64_t firmware_start_ns = 0;
  bool has_bootloader = false;
  std::vector<std::uint8_t> sent;  // by the UART, not yet taken
  std::int64_t float_since[2] = {-1, -1};  // RES, SCE: floating since, or -1

  std::int64_t now_ns() const { return chip->now_ns(); }

  // ---- what the chip tells
  void pins_changed() override {
    const std::int64_t t = now_ns();
    display.set_reset(chip->pin_high(port_b::kRes), t);
    display.set_enable(chip->pin_high(port_b::kSce), t);
    if (display.in_reset()) controller_started = false;
    check_floating(false);
    waves.record(t, Waves::kRes, chip->pin_high(port_b::kRes));
    waves.record(t, Waves::kSce, chip->pin_high(port_b::kSce));
    waves.record(t, Waves::kDc, chip->pin_high(port_b::kDc));
  }

  void spi_byte_sent(std::uint8_t value, std::int64_t start_ns, double sck_hz) override {
    const std::int64_t t = now_ns();
    const bool is_data = chip->pin_high(port_b::kDc);
    if (waves.recording()) {
      // Mode 0, MSB first: SDIN set up half a period before each rising edge.
      const double period_ns = 1e9 / sck_hz;
      for (int bit = 0; bit < 8; ++bit) {
        const auto at = [&](double periods) {
          return start_ns + static_cast<std::int64_t>((bit + periods) * period_ns);
        };
        waves.record(at(0), Waves::kSdin, (value >> (7 - bit)) & 1);
        waves.record(at(0.5), Waves::kSclk, true);
        waves.record(at(1), Waves::kSclk, false);
      }
    }
    const std::uint64_t data_before = display.data_bytes();
    display.shift_byte(value, is_data, start_ns, t, sck_hz);
    if (is_data) judge.data_shifted(display.data_bytes() != data_before, t);
    if (display.showing_ram() && display.ram_written()) {
      controller_started = true;
      if (started_ns < 0) started_ns = t;
    }
    chip->arm(Chip::Timer::kSettle, chip->cycle() + chip->cycle_at(kSettleNs));
  }

  void chip_breach(BoardBreach breach) override { breaches.record(breach, now_ns()); }

  void uart_sent(std::uint8_t value) override { sent.push_back(value); }

  // A bootloader has started the application: the firmware's start-up is due from now.
  void application_started() override { firmware_starts(); }

  void chip_reset(ResetCause cause, bool held) override {
    ++chip_resets;
    if (cause == ResetCause::kPowerOn) power_up_pending = true;
    delivery_armed = false;
    arm_line_timer();
    if (run_target_cycle > chip->cycle()) chip->arm(Chip::Timer::kRunStop, run_target_cycle);
    // Every reset starts the firmware again, and its start-up with it. The
    // watchdog's (and an unheld power-up) starts it at once: the bench models
    // the start-up delay only for the resets it holds.
    // A bootloader decides itself when the application starts.
    start_up_deadline_cycle = 0;
    if (!held && !has_bootloader) firmware_starts();
    chip->arm(Chip::Timer::kSettle, chip->cycle() + chip->cycle_at(kSettleNs));
    pins_changed();
  }

  std::uint64_t timer_due(Chip::Timer timer) override {
    switch (timer) {
      case Chip::Timer::kLineByte:
        deliver_byte();
        if (line.empty()) {
          delivery_armed = false;
          return 0;
        }
        return std::max(line.front().rxc_cycle, chip->cycle() + 1);
      case Chip::Timer::kStartUpDeadline:
        start_up_deadline_cycle = 0;
        check_start_up();
        return 0;
      // Here, not after the run returns: a sleeping core would sleep on to the next timer.
      case Chip::Timer::kRelease: release_chip(); return 0;
      // The SPI has been quiet for kSettleNs: what the glass holds now is a picture the user sees.
      case Chip::Timer::kSettle:
        judge.glass_settled(display.showing_ram() ? &display.ram() : nullptr, now_ns(),
                            held_known && held_settings.values[settings_frame::kUpsideDown] != 0);
        check_settings();
        return 0;
      case Chip::Timer::kRunStop:
      case Chip::Timer::kCount: return 0;
    }
    return 0;
  }

  // ---- the line
  void push_line_byte(LineByte byte) {
    const std::int64_t now_ticks = static_cast<std::int64_t>(chip->cycle()) * line_time.ticks_per_cycle;
    if (line_free_ticks < now_ticks) {
      line_free_ticks = now_ticks;
      run_start_ticks = now_ticks;
      run_bytes = 0;
    }
    const std::int64_t start = run_start_ticks + run_bytes * line_time.ticks_per_byte();
    // A lost byte takes no line time: the chip sees the next one where it would have been.
    const std::int64_t sample = byte.lost ? start : start + line_time.stop_bit_sample_ticks();
    if (!byte.lost) {
      ++run_bytes;
      line_free_ticks = start + line_time.ticks_per_byte();
    }
    byte.rxc_cycle = static_cast<std::uint64_t>((sample + line_time.ticks_per_cycle - 1) / line_time.ticks_per_cycle);
    line.push_back(byte);
    if (!delivery_armed) arm_line_timer();
  }

  void arm_line_timer() {
    if (line.empty()) return;
    delivery_armed = true;
    chip->arm(Chip::Timer::kLineByte, line.front().rxc_cycle);
  }

  // One byte the host writes, with the line's faults at it.
  void queue_byte(std::uint8_t value, std::int32_t frame) {
    const std::uint64_t index = host_bytes++;
    LineByte byte{value, 0, frame, false, false, false, false, line_time.baud};
    const auto [first, last] = faults.equal_range(index);
    for (auto it = first; it != last; ++it) {
      const LineFault& f = it->second;
      switch (f.kind) {
        case LineFault::Kind::kInsert: push_line_byte({f.value, 0, frame, false, false, true, true, line_time.baud}); break;
        case LineFault::Kind::kLose: byte.lost = true; byte.damaged = true; break;
        case LineFault::Kind::kCorrupt: byte.value = f.value; byte.damaged = true; break;
        case LineFault::Kind::kFramingError: byte.framing_error = true; byte.damaged = true; break;
      }
    }
    faults.erase(first, last);
    push_line_byte(byte);
  }

  void abandon_frame() {
    if (open_frame < 0) return;
    judge.frame_abandoned(open_frame, now_ns());
    open_frame = -1;
  }

  // The byte's stop bit has been sampled: to the receiver, unless the line lost it.
  void deliver_byte() {
    const LineByte byte = line.front();
    line.pop_front();
    const std::int64_t t = now_ns();
    ArrivedByte arrived{byte.frame, byte.damaged, byte.inserted, ByteFate::kLostOnLine};
    if (!byte.lost) {
      const LineTime at_rate(chip->clock(), byte.baud);
      const std::int64_t bit_ns = at_rate.bit_ns();
      const std::int64_t start = t - at_rate.stop_bit_sample_ns();
      if (waves.recording()) {
        // The byte on the wire, LSB first between its start and stop bits.
        waves.record(start, Waves::kRx, false);
        for (int bit = 0; bit < kLineDataBits; ++bit) {
          waves.record(start + (1 + bit) * bit_ns, Waves::kRx, (byte.value >> bit) & 1);
        }
        const std::int64_t stop_bit = start + (1 + kLineDataBits) * bit_ns;
        waves.record(stop_bit, Waves::kRx, !byte.framing_error);
        if (byte.framing_error) waves.record(stop_bit + bit_ns, Waves::kRx, true);
      }
      arrived.fate = chip->receive(byte.value, byte.framing_error, start, byte.baud);
    }
    judge.byte_arrived(arrived, t);
    if (byte.frame >= 0 && judge.frames()[static_cast<std::size_t>(byte.frame)].end_ns == t) frame_arrived(byte.frame);
  }

  // ---- the chip's life
  // The controller is started by the deadline after the firmware's latest start.
  void check_start_up() {
    const ControllerState& s = display.state();
    // The bias the board holds: 3 or 4 suit a 1:48 glass, but a user may want another.
    const bool bias_right = held_known ? s.bias == held_settings.values[settings_frame::kBias] : (s.bias == 3 || s.bias == 4);
    const bool started = display.reset_seen() && controller_started && !s.extended && s.operating_voltage != 0 &&
                         bias_right && display.temperature_coefficient_set();
    if (!started) breaches.record(BoardBreach::kStartUpLate, now_ns());
  }

  void check_floating(bool at_end) {
    const std::int64_t t = now_ns();
    // Nothing is powered while the board is off.
    if (powered_off) {
      float_since[0] = float_since[1] = -1;
      return;
    }
    static constexpr std::uint8_t kPins[2] = {port_b::kRes, port_b::kSce};
    static constexpr BoardBreach kBreaches[2] = {BoardBreach::kResFloating, BoardBreach::kSceFloating};
    for (int i = 0; i < 2; ++i) {
      const bool floating = chip->floating(kPins[i]);
      if (floating && float_since[i] < 0) float_since[i] = t;
      if (float_since[i] >= 0 && t - float_since[i] > kFloatLimitNs && (at_end || !floating)) {
        breaches.record(kBreaches[i], t);
      }
      if (!floating) float_since[i] = -1;
    }
  }

  // The chip resets now and stays in reset for `hold_ns`; `power_off`: the
  // board's supply is off meanwhile, and SRAM forgets.
  void hold_chip(ResetCause cause, std::int64_t hold_ns, bool power_off = false) {
    powered_off = power_off;
    chip->reset(cause, true);
    if (power_off) chip->lose_sram();
    chip->arm(Chip::Timer::kRelease, chip->cycle() + chip->cycle_at(hold_ns));
  }

  void release_chip() {
    powered_off = false;
    chip->release();
    if (!has_bootloader) firmware_starts();  // else application_started() comes when it does
  }

  // The firmware runs from its first instruction now: the controller must be
  // started within kStartUpDeadlineNs.
  void firmware_starts() {
    if (power_up_pending) settings_at_power_up();
    power_up_pending = false;
    judge.firmware_started();
    firmware_start_ns = now_ns();
    start_up_deadline_cycle = chip->cycle() + chip->cycle_at(kStartUpDeadlineNs);
    chip->arm(Chip::Timer::kStartUpDeadline, start_up_deadline_cycle);
  }
};

Board::Board() : impl_(std::make_unique<Impl>()) {}
Board::~Board() = default;

std::unique_ptr<Board> Board::load(const std::string& elf_path, std::string& error, const BoardWiring& wiring,
                                   std::int64_t firmware_start_ns) {
  std::unique_ptr<Board> board(new Board());
  Impl& impl = *board->impl_;
  impl.wiring = wiring;
  if (!elf_path.empty() && !read_firmware_size(elf_path, impl.size, error)) return nullptr;
  Chip::BootSection boot;
  if (!wiring.bootloader_hex.empty() && !read_bootloader(wiring.bootloader_hex, boot, error)) return nullptr;
  impl.has_bootloader = !boot.bytes.empty();
  const auto stack_floor = static_cast<std::uint16_t>(impl.size.ram_end_addr);
  impl.chip = Chip::load(elf_path, boot, wiring.mcu, wiring.pull_resistors, stack_floor, impl, error);
  if (!impl.chip) return nullptr;
  impl.line_time = LineTime(impl.chip->clock());
  impl.judge.firmware_has_card(impl.size.has_card);
  // Power-up is a reset like any other, held while the line may already run.
  if (firmware_start_ns > 0) {
    impl.hold_chip(ResetCause::kPowerOn, firmware_start_ns);
  } else {
    impl.chip->reset(ResetCause::kPowerOn, false);
  }
  impl.chip_resets = 0;
  return board;
}

std::int64_t Board::now_ns() const { return impl_->now_ns(); }
std::uint64_t Board::cycles() const { return impl_->chip->cycle(); }
std::uint64_t Board::asleep_cycles() const { return impl_->chip->asleep_cycles(); }
bool Board::core_running() const { return impl_->chip->core_running(); }
std::uint32_t Board::stack_bytes() const { return impl_->chip->stack_bytes(); }
const FirmwareSize& Board::firmware_size() const { return impl_->size; }

// ---- the line --------------------------------------------------------------

void Board::send(const std::uint8_t* bytes, std::size_t n) {
  Impl& impl = *impl_;
  impl.abandon_frame();
  for (std::size_t i = 0; i < n; ++i) impl.queue_byte(bytes[i], -1);
}

void Board::begin_frame() {
  Impl& impl = *impl_;
  impl.abandon_frame();
  impl.open_frame = impl.judge.frame_begun();
}

void Board::send_frame_bytes(const std::uint8_t* bytes, std::size_t n) {
  Impl& impl = *impl_;
  for (std::size_t i = 0; i < n && impl.open_frame >= 0; ++i) {
    const std::uint32_t at = impl.judge.frames()[static_cast<std::size_t>(impl.open_frame)].bytes;
    impl.open_bytes[at] = bytes[i];
    impl.judge.frame_byte_written(impl.open_frame);
    impl.queue_byte(bytes[i], impl.open_frame);
    if (at + 1 == kFrameBytes) {
      settings_frame::Request request{};
      const settings_frame::Kind kind = settings_frame::read(impl.open_bytes.data() + kFrameBandsOffset, request);
      if (kind == settings_frame::Kind::kSettings) impl.requests[impl.open_frame] = request;
      const bool signed_picture =
          kind == settings_frame::Kind::kPicture &&
          settings_frame::PortableCheck::signature_at(impl.open_bytes.data() + kFrameBandsOffset);
      impl.judge.frame_written(impl.open_frame, ram_for(decode_frame(impl.open_bytes)),
                               signed_picture                            ? FrameContent::kSigned
                               : kind == settings_frame::Kind::kPicture  ? FrameContent::kPicture
                               : kind == settings_frame::Kind::kSettings ? FrameContent::kSettings
                                                                         : FrameContent::kIgnored);
      impl.open_frame = -1;
    }
  }
}

void Board::send_frame(const std::vector<std::uint8_t>& frame) {
  begin_frame();
  send_frame_bytes(frame.data(), frame.size());
  abandon_frame();  // shorter than a frame
}

void Board::abandon_frame() { impl_->abandon_frame(); }
bool Board::in_frame() const { return impl_->open_frame >= 0; }

void Board::quiet(std::int64_t ns) {
  Impl& impl = *impl_;
  const std::int64_t now_ticks = static_cast<std::int64_t>(impl.chip->cycle()) * impl.line_time.ticks_per_cycle;
  impl.line_free_ticks = std::max(impl.line_free_ticks, now_ticks) + impl.line_time.clock.ticks_in(ns);
  impl.run_start_ticks = impl.line_free_ticks;
  impl.run_bytes = 0;
}

void Board::line_fault(std::uint64_t offset, LineFault fault) {
  impl_->faults.emplace(impl_->host_bytes + offset, fault);
}

std::int64_t Board::line_done_ns() const {
  return std::max(now_ns(), impl_->line_time.clock.ns_of(impl_->line_free_ticks));
}

std::size_t Board::queued_bytes() const { return impl_->line.size(); }

// ---- resets and faults of the board ----------------------------------------

void Board::port_opened() {
  if (!impl_->wiring.reset_on_open) return;
  // A real bootloader waits as it does; the quick model holds the chip for its measured wait.
  impl_->hold_chip(ResetCause::kExternal, kStartUpDelayNs + (impl_->has_bootloader ? 0 : impl_->wiring.bootloader_ns));
}

void Board::set_line_baud(unsigned baud) {
  Impl& impl = *impl_;
  if (baud == 0 || baud == impl.line_time.baud) return;
  // The line's ticks are of a clock made for the rate: carry where it is free over to the new one.
  const LineTime next(impl.chip->clock(), baud);
  const auto free_cycles = (impl.line_free_ticks + impl.line_time.ticks_per_cycle - 1) / impl.line_time.ticks_per_cycle;
  impl.line_free_ticks = free_cycles * next.ticks_per_cycle;
  impl.run_start_ticks = impl.line_free_ticks;
  impl.run_bytes = 0;
  impl.line_time = next;
}
unsigned Board::line_baud() const { return impl_->line_time.baud; }

std::vector<std::uint8_t> Board::take_sent() {
  std::vector<std::uint8_t> sent;
  sent.swap(impl_->sent);
  return sent;
}

void Board::power_cycle(std::int64_t off_ns) {
  Impl& impl = *impl_;
  // The controller's supply goes with the chip's: registers as after reset, noise in RAM.
  impl.display.lose_state();
  impl.hold_chip(ResetCause::kPowerOn, off_ns, true);
}

std::vector<std::uint8_t> Board::eeprom() const { return impl_->chip->eeprom(); }
std::uint64_t Board::eeprom_writes() const { return impl_->chip->eeprom_writes(); }

void Board::set_eeprom(const std::vector<std::uint8_t>& bytes) {
  impl_->chip->set_eeprom(bytes);
  // Before the first cycle the firmware has read nothing yet.
  if (impl_->chip->cycle() == 0) impl_->settings_at_power_up();
}

const settings_frame::Settings* Board::held_settings() const { return impl_->held_known ? &impl_->held_settings : nullptr; }
std::uint64_t Board::cards() const { return impl_->judge.cards(); }

void Board::hang_core(bool interrupts_on) { impl_->chip->hang(interrupts_on); }
void Board::firmware_has_card(bool has_card) { impl_->judge.firmware_has_card(has_card); }
void Board::controller_lose_state() { impl_->display.lose_state(); }
void Board::controller_to_extended() { impl_->display.force_extended(); }
int Board::chip_resets() const { return impl_->chip_resets; }
std::int64_t Board::firmware_started_ns() const { return impl_->firmware_start_ns; }

// ---- running ---------------------------------------------------------------

void Board::run_until(std::int64_t ns) {
  Impl& impl = *impl_;
  const std::uint64_t target = impl.chip->cycle_at(ns);
  if (target <= impl.chip->cycle() || !impl.chip->core_running()) return;
  // A timer at the target, so that a sleeping core wakes there and not later.
  impl.run_target_cycle = target;
  impl.chip->arm(Chip::Timer::kRunStop, target);
  impl.chip->run(target);
  impl.judge.time_passes(now_ns());
  impl.check_floating(true);
}

// ---- what happened ---------------------------------------------------------

const DisplayController& Board::display() const { return impl_->display; }
const LineCounts& Board::line_counts() const { return impl_->judge.line_counts(); }
const std::vector<FrameRecord>& Board::frames() const { return impl_->judge.frames(); }
const std::vector<ShownFrame>& Board::shown() const { return impl_->judge.shown(); }
std::uint64_t Board::frames_missed() const { return impl_->judge.frames_missed(); }
std::uint64_t Board::frames_excused() const { return impl_->judge.frames_excused(); }
std::uint64_t Board::never_sent_pictures() const { return impl_->judge.never_sent_pictures(); }
std::int64_t Board::started_ns() const { return impl_->started_ns; }
const std::vector<BoardBreachRecord>& Board::board_breaches() const { return impl_->breaches.records(); }

std::size_t Board::breach_count() const {
  return impl_->breaches.records().size() + impl_->display.breaches().size();
}

std::vector<std::string> Board::breach_lines() const {
  std::vector<std::pair<std::int64_t, std::string>> lines;
  char buf[200];
  for (const auto& r : impl_->display.breaches()) {
    std::snprintf(buf, sizeof buf, "%.6f ms: %s (0x%02x)", double(r.time_ns) / 1e6, breach_name(r.breach), r.byte);
    lines.emplace_back(r.time_ns, buf);
  }
  for (const auto& r : impl_->breaches.records()) {
    std::snprintf(buf, sizeof buf, "%.6f ms: %s", double(r.time_ns) / 1e6, breach_name(r.breach));
    lines.emplace_back(r.time_ns, buf);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(std::move(l.second));
  return out;
}

void Board::start_trace() { impl_->waves.start(); }

bool Board::write_trace(const std::string& path, std::string& error) const {
  return impl_->waves.write_vcd(path, error);
}

}  // namespace morquill::board
