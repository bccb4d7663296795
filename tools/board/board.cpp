// The simulated board on simavr 1.6, with its departures from the datasheet corrected.
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <avr_ioport.h>
#include <avr_spi.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_interrupts.h>
#include <sim_io.h>
}

#include "frame_decoder.h"

namespace morquill::board {
namespace {

// Data addresses of the ATmega328P registers the board watches (datasheet, register summary).
constexpr avr_io_addr_t kPinB = 0x23, kDdrB = 0x24, kPortB = 0x25;
constexpr avr_io_addr_t kSmcr = 0x53, kSpl = 0x5d, kSph = 0x5e;
constexpr avr_io_addr_t kSpcr = 0x4c, kSpsr = 0x4d, kSpdr = 0x4e;
constexpr avr_io_addr_t kUcsr0a = 0xc0, kUcsr0b = 0xc1, kUcsr0c = 0xc2, kUbrr0l = 0xc4, kUbrr0h = 0xc5, kUdr0 = 0xc6;
constexpr std::uint16_t kRamEnd = 0x08ff;

constexpr std::uint8_t kRes = 1u << 0, kDc = 1u << 1, kSce = 1u << 2, kSdin = 1u << 3, kSclk = 1u << 5;
constexpr std::uint8_t kControlPins = kRes | kDc | kSce | kSdin | kSclk;

// Line time in ticks of 1/144 MHz, in which both a CPU cycle (9) and a bit
// at 115200 baud (1250) are whole numbers.
constexpr std::int64_t kTicksPerCycle = 9;
constexpr std::int64_t kTicksPerBit = 1250;
constexpr std::int64_t kTicksPerByte = 10 * kTicksPerBit;
constexpr std::int64_t kStopBitSampleTicks = 9 * kTicksPerBit + kTicksPerBit / 2;
static_assert(std::int64_t{kCpuHz} * kTicksPerCycle == std::int64_t{kBaud} * kTicksPerBit);

std::int64_t ns_of_cycles(std::uint64_t cycles) { return static_cast<std::int64_t>(cycles * 125 / 2); }
std::uint64_t cycles_of_ns(std::int64_t ns) { return static_cast<std::uint64_t>((ns * 2 + 124) / 125); }
std::int64_t ticks_of_ns(std::int64_t ns) { return ns * 18 / 125; }
std::int64_t ns_of_ticks(std::int64_t ticks) { return ticks * 125 / 18; }

// The line's rate over the receiver's rate that the receiver still reads,
// for 8 data bits and no parity (the datasheet's Rslow and Rfast). The line
// here is exact, so the receiver may use all of it: UBRR0 = 16 in double
// speed is 2.1 % fast, beyond the 1.5 % the datasheet recommends when both
// ends may err, inside the 4.0 % it can take.
constexpr double kRslow = 0.9536, kRfast = 1.0458;
constexpr double kRslowDoubleSpeed = 0.9600, kRfastDoubleSpeed = 1.0390;

void quiet_logger(avr_t*, int, const char*, va_list) {}

}  // namespace

const char* breach_name(BoardBreach breach) {
  switch (breach) {
    case BoardBreach::kOverrun: return "receiver overrun (2-byte buffer full)";
    case BoardBreach::kBaudRate: return "UART rate outside the receiver's tolerance of 115200 baud";
    case BoardBreach::kFrameFormat: return "UART not set to 8N1";
    case BoardBreach::kSleepMode: return "sleep in a mode other than idle";
    case BoardBreach::kPinInput: return "control pin left an input while a byte goes to the controller";
    case BoardBreach::kSpiMode: return "SPI not master, mode 0, MSB first";
    case BoardBreach::kSpiCollision: return "SPDR written during a transfer";
    case BoardBreach::kStartUpLate: return "controller not started within 200 ms of power-up";
    case BoardBreach::kFrameNotShown: return "whole frame never shown";
    case BoardBreach::kFrameLate: return "frame shown more than 2 ms after its last byte";
    case BoardBreach::kStrayPicture: return "glass changed with no whole frame on the line to show";
    case BoardBreach::kCoreStopped: return "simulated core stopped";
    case BoardBreach::kStackOverflow: return "stack grew into static data";
  }
  return "?";
}

struct Board::Impl {
  Board* board = nullptr;
  avr_t* avr = nullptr;
  avr_uart_t* uart = nullptr;
  avr_spi_t* spi = nullptr;
  struct Saved {
    avr_io_write_t write = nullptr;
    void* param = nullptr;
  } port_b[3];  // PINB, DDRB, PORTB as simavr's ioport had them

  bool spi_busy = false;
  std::uint8_t spi_value = 0;
  std::int64_t spi_start_ns = 0;
  double spi_hz = 0;
  bool core_stopped = false;
  avr_symbol_t** symbols = nullptr;
  std::uint32_t symbol_count = 0;

  static Board& of(void* param) { return *static_cast<Impl*>(param)->board; }
  static Impl& impl(void* param) { return *static_cast<Impl*>(param); }

  std::uint8_t reg(avr_io_addr_t addr) const { return avr->data[addr]; }
  std::int64_t now_ns() const { return ns_of_cycles(avr->cycle); }

  // A pin's level as the controller sees it: an input is taken as high (pulled up or floating).
  bool pin(std::uint8_t mask) const { return !(reg(kDdrB) & mask) || (reg(kPortB) & mask); }

  void pins_changed() {
    board->display_.set_reset(pin(kRes), now_ns());
    board->display_.set_enable(pin(kSce), now_ns());
  }

  static void on_port_b_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = impl(param);
    const Saved& saved = self.port_b[addr - kPinB];
    if (saved.write) {
      saved.write(avr, addr, v, saved.param);
    } else {
      avr->data[addr] = v;
    }
    self.pins_changed();
  }

  // simavr 1.6 completes every SPI byte some 100 us after SPDR is written;
  // the chip takes 8 SCK periods of the configured clock.
  static void on_spdr_write(avr_t* avr, avr_io_addr_t, std::uint8_t v, void* param) {
    Impl& self = impl(param);
    Board& b = *self.board;
    const std::uint8_t spcr = avr->data[kSpcr];
    if (!(spcr & (1u << 6))) return;  // SPE off
    if (self.spi_busy) {
      avr->data[kSpsr] |= 1u << 6;  // WCOL
      b.breach(BoardBreach::kSpiCollision);
      return;
    }
    avr_clear_interrupt(avr, &self.spi->spi);
    avr->data[kSpsr] &= static_cast<std::uint8_t>(~(1u << 6));
    // Master (MSTR), mode 0 (CPOL = CPHA = 0), MSB first (DORD = 0).
    if ((spcr & 0x3c) != 0x10) b.breach(BoardBreach::kSpiMode);
    if ((avr->data[kDdrB] & kControlPins) != kControlPins) b.breach(BoardBreach::kPinInput);
    static constexpr int kDividers[4] = {4, 16, 64, 128};
    int divider = kDividers[spcr & 0x03];
    if (avr->data[kSpsr] & 0x01) divider /= 2;  // SPI2X
    self.spi_busy = true;
    self.spi_value = v;
    self.spi_start_ns = self.now_ns();
    self.spi_hz = double(kCpuHz) / divider;
    avr_cycle_timer_register(avr, static_cast<avr_cycle_count_t>(8 * divider), on_spi_done, param);
  }

  static avr_cycle_count_t on_spi_done(avr_t* avr, avr_cycle_count_t, void* param) {
    Impl& self = impl(param);
    self.spi_busy = false;
    avr_raise_interrupt(avr, &self.spi->spi);
    self.board->spi_done();
    return 0;
  }

  static std::uint8_t on_spdr_read(avr_t*, avr_io_addr_t, void*) { return 0xff; }  // nothing drives MISO

  // simavr 1.6 queues received bytes in a 64-byte FIFO and raises RXC a byte
  // time late; the chip holds two bytes and raises RXC at the stop bit.
  static std::uint8_t on_udr_read(avr_t* avr, avr_io_addr_t, void* param) {
    Impl& self = impl(param);
    Board& b = *self.board;
    if (b.rx_count_ == 0) return avr->data[kUdr0];
    const std::uint8_t v = b.rx_fifo_[0];
    b.rx_fifo_[0] = b.rx_fifo_[1];
    --b.rx_count_;
    ++b.bytes_read_;
    avr->data[kUdr0] = v;
    avr->data[kUcsr0a] &= static_cast<std::uint8_t>(~(1u << 3));  // DOR goes with the byte read
    if (b.rx_count_ > 0) {
      avr_raise_interrupt(avr, &self.uart->rxc);
    } else {
      avr_clear_interrupt(avr, &self.uart->rxc);
    }
    return v;
  }

  static std::uint8_t on_ucsr0a_read(avr_t* avr, avr_io_addr_t, void* param) {
    const Board& b = of(param);
    std::uint8_t v = avr->data[kUcsr0a] & static_cast<std::uint8_t>(~(1u << 7));
    if (b.rx_count_ > 0) v |= 1u << 7;  // RXC0
    return v;
  }

  static avr_cycle_count_t on_line_byte(avr_t*, avr_cycle_count_t, void* param) {
    Board& b = of(param);
    b.deliver_byte();
    if (b.line_.empty()) {
      b.delivery_armed_ = false;
      return 0;
    }
    return b.line_.front().rxc_cycle;
  }

  static avr_cycle_count_t on_start_up_deadline(avr_t*, avr_cycle_count_t, void* param) {
    of(param).check_start_up();
    return 0;
  }

  static avr_cycle_count_t on_run_stop(avr_t*, avr_cycle_count_t, void*) { return 0; }

  // simavr's own callback sleeps in real time; the board only counts.
  static void on_sleep(avr_t* avr, avr_cycle_count_t how_long) {
    Impl& self = *static_cast<Impl*>(avr->custom.data);
    if ((avr->data[kSmcr] >> 1) & 0x07) self.board->breach(BoardBreach::kSleepMode);
    self.board->asleep_cycles_ += how_long + 1;
  }
};

Board::Board() : impl_(std::make_unique<Impl>()), reader_([this](const Frame& frame) { on_frame(frame); }) {}

Board::~Board() {
  if (impl_->avr) {
    avr_terminate(impl_->avr);
    std::free(impl_->avr);
  }
  for (std::uint32_t i = 0; i < impl_->symbol_count; ++i) std::free(impl_->symbols[i]);
  std::free(impl_->symbols);
}

std::unique_ptr<Board> Board::load(const std::string& elf_path, std::string& error) {
  std::unique_ptr<Board> board(new Board());
  if (!read_firmware_size(elf_path, board->size_, error)) return nullptr;
  avr_global_logger_set(quiet_logger);
  elf_firmware_t firmware{};
  if (elf_read_firmware(elf_path.c_str(), &firmware) != 0) {
    error = elf_path + ": simavr cannot read this firmware";
    return nullptr;
  }
  Impl& impl = *board->impl_;
  impl.board = board.get();
  impl.avr = avr_make_mcu_by_name("atmega328p");
  if (!impl.avr) {
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    std::free(firmware.fuse);
    std::free(firmware.lockbits);
    for (std::uint32_t i = 0; i < firmware.symbolcount; ++i) std::free(firmware.symbol[i]);
    std::free(firmware.symbol);
    error = "simavr has no atmega328p";
    return nullptr;
  }
  avr_t* avr = impl.avr;
  avr_init(avr);
  avr_load_firmware(avr, &firmware);
  // The core has its own copy now, but for the symbols: its code lines point into them.
  impl.symbols = firmware.symbol;
  impl.symbol_count = firmware.symbolcount;
  std::free(firmware.flash);
  std::free(firmware.eeprom);
  std::free(firmware.fuse);
  std::free(firmware.lockbits);
  avr->frequency = kCpuHz;
  avr->log = LOG_NONE;
  avr->custom.data = &impl;
  avr->sleep = Impl::on_sleep;

  for (avr_io_t* io = avr->io_port; io; io = io->next) {
    if (std::string(io->kind) == "uart" && reinterpret_cast<avr_uart_t*>(io)->name == '0') {
      impl.uart = reinterpret_cast<avr_uart_t*>(io);
    }
    if (std::string(io->kind) == "spi") impl.spi = reinterpret_cast<avr_spi_t*>(io);
  }
  if (!impl.uart || !impl.spi) {
    error = "simavr's atmega328p has no UART0 or SPI";
    return nullptr;
  }
  const auto slot = [avr](avr_io_addr_t addr) -> auto& { return avr->io[AVR_DATA_TO_IO(addr)]; };
  for (avr_io_addr_t addr : {kPinB, kDdrB, kPortB}) {
    auto& w = slot(addr).w;
    impl.port_b[addr - kPinB] = {w.c, w.param};
    w.c = Impl::on_port_b_write;
    w.param = &impl;
  }
  slot(kSpdr).w = {&impl, Impl::on_spdr_write};
  slot(kSpdr).r = {&impl, Impl::on_spdr_read};
  slot(kUdr0).r = {&impl, Impl::on_udr_read};
  slot(kUcsr0a).r = {&impl, Impl::on_ucsr0a_read};
  avr_cycle_timer_register(avr, cycles_of_ns(kStartUpDeadlineNs), Impl::on_start_up_deadline, &impl);
  impl.pins_changed();
  return board;
}

std::int64_t Board::now_ns() const { return ns_of_cycles(impl_->avr->cycle); }
std::uint64_t Board::cycles() const { return impl_->avr->cycle; }
bool Board::core_running() const { return !impl_->core_stopped; }

void Board::send(const std::uint8_t* bytes, std::size_t n) {
  avr_t* avr = impl_->avr;
  const std::int64_t now_ticks = static_cast<std::int64_t>(avr->cycle) * kTicksPerCycle;
  for (std::size_t i = 0; i < n; ++i) {
    if (line_free_ticks_ < now_ticks) {
      line_free_ticks_ = now_ticks;
      run_start_ticks_ = now_ticks;
      run_bytes_ = 0;
    }
    const std::int64_t start = run_start_ticks_ + run_bytes_ * kTicksPerByte;
    ++run_bytes_;
    line_free_ticks_ = start + kTicksPerByte;
    const std::int64_t sample = start + kStopBitSampleTicks;
    line_.push_back({bytes[i], static_cast<std::uint64_t>((sample + kTicksPerCycle - 1) / kTicksPerCycle)});
  }
  if (!delivery_armed_ && !line_.empty()) {
    delivery_armed_ = true;
    const std::uint64_t at = line_.front().rxc_cycle;
    avr_cycle_timer_register(avr, at > avr->cycle ? at - avr->cycle : 1, Impl::on_line_byte, impl_.get());
  }
}

void Board::quiet(std::int64_t ns) {
  const std::int64_t now_ticks = static_cast<std::int64_t>(impl_->avr->cycle) * kTicksPerCycle;
  line_free_ticks_ = std::max(line_free_ticks_, now_ticks) + ticks_of_ns(ns);
  run_start_ticks_ = line_free_ticks_;
  run_bytes_ = 0;
}

std::int64_t Board::line_done_ns() const {
  return std::max(now_ns(), ns_of_ticks(line_free_ticks_));
}

// The byte's stop bit has been sampled: into the receive buffer, unless the
// firmware left it full. The receiver's settings are checked here, where the
// chip would read garbage.
void Board::deliver_byte() {
  avr_t* avr = impl_->avr;
  const LineByte byte = line_.front();
  line_.pop_front();
  const std::int64_t t = now_ns();
  reader_.idle(t);
  reader_.feed(&byte.value, 1, t);

  const std::uint8_t ucsr0b = avr->data[kUcsr0b];
  if (!(ucsr0b & (1u << 4))) return;  // RXEN0 off: the receiver does not see the line
  const bool double_speed = (avr->data[kUcsr0a] & (1u << 1)) != 0;
  const unsigned ubrr = ((avr->data[kUbrr0h] & 0x0fu) << 8) | avr->data[kUbrr0l];
  const double rate = double(kCpuHz) / ((double_speed ? 8.0 : 16.0) * (ubrr + 1));
  const double ratio = kBaud / rate;
  if (ratio < (double_speed ? kRslowDoubleSpeed : kRslow) || ratio > (double_speed ? kRfastDoubleSpeed : kRfast)) {
    breach(BoardBreach::kBaudRate);
  }
  // UMSEL0 = 0 (asynchronous), UPM0 = 0 (no parity), UCSZ0 = 011 (8 bits);
  // the receiver ignores the stop bit count.
  if ((avr->data[kUcsr0c] & 0xf6) != 0x06 || (ucsr0b & (1u << 2))) breach(BoardBreach::kFrameFormat);
  if (rx_count_ == 2) {
    avr->data[kUcsr0a] |= 1u << 3;  // DOR0
    breach(BoardBreach::kOverrun);
    return;
  }
  rx_fifo_[rx_count_++] = byte.value;
  avr_raise_interrupt(avr, &impl_->uart->rxc);
}

void Board::on_frame(const Frame& frame) {
  if (!expected_.empty()) {
    // A newer frame is whole and the older one never reached the glass.
    ++missed_;
    breach(BoardBreach::kFrameNotShown);
    expected_.pop_front();
  }
  expected_.push_back({ram_for(decode_frame(frame)), now_ns(), display_.data_bytes()});
  stray_reported_ = false;
}

void Board::spi_done() {
  const Impl& impl = *impl_;
  const Ram before = display_.ram();
  display_.shift_byte(impl.spi_value, impl.pin(kDc), impl.spi_start_ns, now_ns(), impl.spi_hz);
  // Only whole frames may reach the glass: bytes of a cut-short or bad frame must not.
  if (expected_.empty() && display_.showing_ram() && display_.ram() != before && !stray_reported_) {
    stray_reported_ = true;
    breach(BoardBreach::kStrayPicture);
  }
  if (started_ns_ < 0 && display_.showing_ram() && display_.ram_written()) started_ns_ = now_ns();
  check_shown();
}

// A frame counts as shown once all of RAM has been written since its end,
// RAM holds its picture and the glass shows RAM.
void Board::check_shown() {
  if (expected_.empty()) return;
  const Expected& head = expected_.front();
  if (display_.data_bytes() - head.data_bytes_at_end < kRamBytes || !display_.showing_ram() ||
      display_.ram() != head.ram) {
    return;
  }
  const ShownFrame frame{head.end_ns, now_ns()};
  shown_.push_back(frame);
  if (frame.latency_ns() > kShowDeadlineNs) breach(BoardBreach::kFrameLate);
  expected_.pop_front();
}

void Board::check_start_up() {
  const ControllerState& s = display_.state();
  const bool started = display_.reset_seen() && started_ns_ >= 0 && !s.extended && s.operating_voltage != 0 &&
                       (s.bias == 3 || s.bias == 4) && display_.temperature_coefficient_set();
  if (!started) breach(BoardBreach::kStartUpLate);
}

void Board::breach(BoardBreach b) {
  // Settings breaches would repeat with every byte: the first one tells.
  const bool once = b == BoardBreach::kBaudRate || b == BoardBreach::kFrameFormat || b == BoardBreach::kSleepMode ||
                    b == BoardBreach::kPinInput || b == BoardBreach::kSpiMode || b == BoardBreach::kCoreStopped ||
                    b == BoardBreach::kStackOverflow;
  const auto index = static_cast<std::size_t>(b);
  if (once && reported_[index]) return;
  reported_[index] = true;
  breaches_.push_back({b, now_ns()});
}

void Board::run_until(std::int64_t ns) {
  Impl& impl = *impl_;
  avr_t* avr = impl.avr;
  const std::uint64_t target = cycles_of_ns(ns);
  if (target <= avr->cycle || impl.core_stopped) return;
  // A timer at the target, so that a sleeping core wakes there and not later.
  avr_cycle_timer_register(avr, target - avr->cycle, Impl::on_run_stop, &impl);
  const std::uint16_t stack_floor = static_cast<std::uint16_t>(size_.ram_end_addr);
  while (avr->cycle < target) {
    const int state = avr_run(avr);
    const std::uint16_t sp = static_cast<std::uint16_t>(avr->data[kSpl] | (avr->data[kSph] << 8));
    if (sp < lowest_sp_) {
      lowest_sp_ = sp;
      if (stack_floor != 0 && sp < stack_floor) breach(BoardBreach::kStackOverflow);
    }
    if (state == cpu_Done || state == cpu_Crashed) {
      impl.core_stopped = true;
      breach(BoardBreach::kCoreStopped);
      break;
    }
  }
  reader_.idle(now_ns());
  // A frame that ended more than the deadline ago and is still not shown never will be in time.
  while (!expected_.empty() && now_ns() - expected_.front().end_ns > kGiveUpNs) {
    ++missed_;
    breach(BoardBreach::kFrameNotShown);
    expected_.pop_front();
  }
}

std::uint32_t Board::stack_bytes() const { return lowest_sp_ >= kRamEnd ? 0u : kRamEnd - lowest_sp_; }

std::vector<std::string> Board::breach_lines() const {
  std::vector<std::pair<std::int64_t, std::string>> lines;
  char buf[160];
  for (const auto& r : display_.breaches()) {
    std::snprintf(buf, sizeof buf, "%.6f ms: %s (0x%02x)", double(r.time_ns) / 1e6, breach_name(r.breach), r.byte);
    lines.emplace_back(r.time_ns, buf);
  }
  for (const auto& r : breaches_) {
    std::snprintf(buf, sizeof buf, "%.6f ms: %s", double(r.time_ns) / 1e6, breach_name(r.breach));
    lines.emplace_back(r.time_ns, buf);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(std::move(l.second));
  return out;
}

}  // namespace morquill::board
