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
constexpr avr_io_addr_t kSreg = 0x5f;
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
constexpr std::int64_t kStopBitSampleNs = 9'500'000'000 / kBaud;

// An endless loop (rjmp .-2) in the last flash word, where the bootloader
// would sit: hang_core() sends the core there with interrupts off.
constexpr avr_flashaddr_t kHangAddr = 0x7ffe;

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
    case BoardBreach::kStartUpLate: return "controller not started within 200 ms of the firmware's start";
    case BoardBreach::kFrameNotShown: return "whole frame never shown";
    case BoardBreach::kFrameLate: return "frame shown more than 2 ms after its last byte";
    case BoardBreach::kStrayPicture: return "a picture never sent reached the glass";
    case BoardBreach::kCoreStopped: return "simulated core stopped";
    case BoardBreach::kStackOverflow: return "stack grew into static data";
    case BoardBreach::kResFloating: return "RES floated with the controller powered (a 10 k pull-down holds it in reset)";
    case BoardBreach::kSceFloating: return "SCE floated with the controller powered (a 10 k pull-up deselects it)";
    case BoardBreach::kCount: break;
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
  } port_b[3], ucsr0b;  // PINB, DDRB, PORTB and UCSR0B as simavr had them
  void (*chip_reset)(avr_t*) = nullptr;  // the core's own reset hook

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

  // An input pin is held by the chip's own pull-up (PORTB set), else by the
  // board's pull resistor, else it floats.
  bool floating(std::uint8_t mask) const {
    return !(reg(kDdrB) & mask) && !(reg(kPortB) & mask) && !board->wiring_.pull_resistors;
  }
  // A pin's level as the controller sees it; a floating one is taken as high.
  bool pin(std::uint8_t mask) const {
    if ((reg(kDdrB) & mask) || (reg(kPortB) & mask)) return (reg(kPortB) & mask) != 0;
    if (board->wiring_.pull_resistors) return mask != kRes;  // RES pulled down, SCE (and the rest) up
    return true;
  }

  void pins_changed() {
    board->display_.set_reset(pin(kRes), now_ns());
    board->display_.set_enable(pin(kSce), now_ns());
    board->check_floating(false);
    board->trace(now_ns(), kTraceRes, pin(kRes));
    board->trace(now_ns(), kTraceSce, pin(kSce));
    board->trace(now_ns(), kTraceDc, pin(kDc));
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

  // The receiver takes bytes whose start bit comes after RXEN0 was set.
  static void on_ucsr0b_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = impl(param);
    const bool was_on = (avr->data[kUcsr0b] & (1u << 4)) != 0;
    if (self.ucsr0b.write) {
      self.ucsr0b.write(avr, addr, v, self.ucsr0b.param);
    } else {
      avr->data[addr] = v;
    }
    const bool on = (avr->data[kUcsr0b] & (1u << 4)) != 0;
    if (on && !was_on) self.board->rxen_on_ns_ = self.now_ns();
    if (!on) self.board->rxen_on_ns_ = -1;
    // RXC0 asks for its interrupt for as long as a byte waits: enabling RXCIE0 then takes it.
    if ((avr->data[kUcsr0b] & (1u << 7)) && self.board->rx_count_ > 0) avr_raise_interrupt(avr, &self.uart->rxc);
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
    if (!self.spi_busy) return 0;  // a reset came between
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
    const std::uint8_t v = b.rx_fifo_[0].value;
    b.rx_fifo_[0] = b.rx_fifo_[1];
    --b.rx_count_;
    avr->data[kUdr0] = v;
    avr->data[kUcsr0a] &= static_cast<std::uint8_t>(~(1u << 3));  // DOR goes with the byte read
    if (b.rx_count_ > 0) {
      avr_raise_interrupt(avr, &self.uart->rxc);
    } else {
      avr_clear_interrupt(avr, &self.uart->rxc);
    }
    return v;
  }

  // RXC0, and FE0 of the byte at the head of the buffer (it goes when UDR0 is read).
  static std::uint8_t on_ucsr0a_read(avr_t* avr, avr_io_addr_t, void* param) {
    const Board& b = of(param);
    std::uint8_t v = avr->data[kUcsr0a] & static_cast<std::uint8_t>(~((1u << 7) | (1u << 4)));
    if (b.rx_count_ > 0) v |= 1u << 7;
    if (b.rx_count_ > 0 && b.rx_fifo_[0].framing_error) v |= 1u << 4;
    return v;
  }

  static avr_cycle_count_t on_line_byte(avr_t*, avr_cycle_count_t, void* param) {
    Board& b = of(param);
    b.deliver_byte();
    if (b.line_.empty()) {
      b.delivery_armed_ = false;
      return 0;
    }
    return std::max<avr_cycle_count_t>(b.line_.front().rxc_cycle, b.impl_->avr->cycle + 1);
  }

  static avr_cycle_count_t on_start_up_deadline(avr_t*, avr_cycle_count_t, void* param) {
    Board& b = of(param);
    b.start_up_deadline_cycle_ = 0;
    b.check_start_up();
    return 0;
  }

  // Here, not after avr_run() returns: a sleeping core would sleep on to the next timer.
  static avr_cycle_count_t on_release(avr_t*, avr_cycle_count_t, void* param) {
    of(param).release_chip();
    return 0;
  }

  static avr_cycle_count_t on_settle(avr_t*, avr_cycle_count_t, void* param) {
    of(param).judge_glass();
    return 0;
  }

  static avr_cycle_count_t on_run_stop(avr_t*, avr_cycle_count_t, void*) { return 0; }

  // simavr's own callback sleeps in real time; the board only counts.
  static void on_sleep(avr_t* avr, avr_cycle_count_t how_long) {
    Impl& self = *static_cast<Impl*>(avr->custom.data);
    if (self.board->held_) return;
    if ((avr->data[kSmcr] >> 1) & 0x07) self.board->breach(BoardBreach::kSleepMode);
    self.board->asleep_cycles_ += how_long + 1;
  }

  // Every reset of the chip passes here: the bench's own (the reset on
  // open) and the watchdog's. simavr has just dropped every cycle timer.
  static void on_reset(avr_t* avr) {
    Impl& self = *static_cast<Impl*>(avr->custom.data);
    if (self.chip_reset) self.chip_reset(avr);
    self.board->on_chip_reset();
  }

  void arm(avr_cycle_timer_t timer, std::uint64_t at_cycle) {
    avr_cycle_timer_cancel(avr, timer, this);
    avr_cycle_timer_register(avr, at_cycle > avr->cycle ? at_cycle - avr->cycle : 1, timer, this);
  }
};

Board::Board() : impl_(std::make_unique<Impl>()) {}

Board::~Board() {
  if (impl_->avr) {
    avr_terminate(impl_->avr);
    std::free(impl_->avr);
  }
  for (std::uint32_t i = 0; i < impl_->symbol_count; ++i) std::free(impl_->symbols[i]);
  std::free(impl_->symbols);
}

std::unique_ptr<Board> Board::load(const std::string& elf_path, std::string& error, const BoardWiring& wiring,
                                   std::int64_t firmware_start_ns) {
  std::unique_ptr<Board> board(new Board());
  board->wiring_ = wiring;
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
  impl.chip_reset = avr->reset;
  avr->reset = Impl::on_reset;
  avr->flash[kHangAddr] = 0xff;  // rjmp .-2, little-endian
  avr->flash[kHangAddr + 1] = 0xcf;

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
  {
    auto& w = slot(kUcsr0b).w;
    impl.ucsr0b = {w.c, w.param};
    w.c = Impl::on_ucsr0b_write;
    w.param = &impl;
  }
  slot(kSpdr).w = {&impl, Impl::on_spdr_write};
  slot(kSpdr).r = {&impl, Impl::on_spdr_read};
  slot(kUdr0).r = {&impl, Impl::on_udr_read};
  slot(kUcsr0a).r = {&impl, Impl::on_ucsr0a_read};
  if (firmware_start_ns > 0) {
    board->hold_chip(firmware_start_ns);
  } else {
    board->start_up_deadline_cycle_ = cycles_of_ns(kStartUpDeadlineNs);
    impl.arm(Impl::on_start_up_deadline, board->start_up_deadline_cycle_);
    impl.pins_changed();
  }
  board->chip_resets_ = 0;
  return board;
}

std::int64_t Board::now_ns() const { return ns_of_cycles(impl_->avr->cycle); }
std::uint64_t Board::cycles() const { return impl_->avr->cycle; }
bool Board::core_running() const { return !impl_->core_stopped; }

// ---- the line --------------------------------------------------------------

void Board::push_line_byte(LineByte byte) {
  avr_t* avr = impl_->avr;
  const std::int64_t now_ticks = static_cast<std::int64_t>(avr->cycle) * kTicksPerCycle;
  if (line_free_ticks_ < now_ticks) {
    line_free_ticks_ = now_ticks;
    run_start_ticks_ = now_ticks;
    run_bytes_ = 0;
  }
  const std::int64_t start = run_start_ticks_ + run_bytes_ * kTicksPerByte;
  // A lost byte takes no line time: the chip sees the next one where it would have been.
  const std::int64_t sample = byte.lost ? start : start + kStopBitSampleTicks;
  if (!byte.lost) {
    ++run_bytes_;
    line_free_ticks_ = start + kTicksPerByte;
  }
  byte.rxc_cycle = static_cast<std::uint64_t>((sample + kTicksPerCycle - 1) / kTicksPerCycle);
  line_.push_back(byte);
  if (!delivery_armed_) arm_line_timer();
}

void Board::arm_line_timer() {
  if (line_.empty()) return;
  delivery_armed_ = true;
  avr_t* avr = impl_->avr;
  const std::uint64_t at = line_.front().rxc_cycle;
  avr_cycle_timer_register(avr, at > avr->cycle ? at - avr->cycle : 1, Impl::on_line_byte, impl_.get());
}

// One byte the host writes, with the line's faults at it.
void Board::queue_byte(std::uint8_t value, std::int32_t frame) {
  const std::uint64_t index = host_bytes_++;
  LineByte byte{value, 0, frame, false, false, false, false};
  const auto [first, last] = faults_.equal_range(index);
  for (auto it = first; it != last; ++it) {
    const LineFault& f = it->second;
    switch (f.kind) {
      case LineFault::Kind::kInsert: push_line_byte({f.value, 0, frame, false, false, true, true}); break;
      case LineFault::Kind::kLose: byte.lost = true; byte.damaged = true; break;
      case LineFault::Kind::kCorrupt: byte.value = f.value; byte.damaged = true; break;
      case LineFault::Kind::kFramingError: byte.framing_error = true; byte.damaged = true; break;
    }
  }
  faults_.erase(first, last);
  push_line_byte(byte);
}

void Board::send(const std::uint8_t* bytes, std::size_t n) {
  if (open_frame_ >= 0) abandon_frame();
  for (std::size_t i = 0; i < n; ++i) queue_byte(bytes[i], -1);
}

void Board::begin_frame() {
  if (open_frame_ >= 0) abandon_frame();
  open_frame_ = static_cast<std::int32_t>(frames_.size());
  frames_.emplace_back();
  arrived_.push_back(0);
}

void Board::send_frame_bytes(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n && open_frame_ >= 0; ++i) {
    FrameRecord& f = frames_[static_cast<std::size_t>(open_frame_)];
    open_bytes_[f.bytes++] = bytes[i];
    queue_byte(bytes[i], open_frame_);
    if (f.bytes == kFrameBytes) {
      f.ram = ram_for(decode_frame(open_bytes_));
      open_frame_ = -1;
    }
  }
}

void Board::send_frame(const std::vector<std::uint8_t>& frame) {
  begin_frame();
  send_frame_bytes(frame.data(), frame.size());
  if (open_frame_ >= 0) abandon_frame();  // shorter than a frame
}

// The bytes already written stay on the line; the chip cannot tell them
// from a frame's start, so they count as a damage once they have arrived.
void Board::abandon_frame() {
  if (open_frame_ < 0) return;
  frames_[static_cast<std::size_t>(open_frame_)].abandoned = true;
  ++counts_.abandoned;
  open_frame_ = -1;
  damage(1);
}

void Board::quiet(std::int64_t ns) {
  const std::int64_t now_ticks = static_cast<std::int64_t>(impl_->avr->cycle) * kTicksPerCycle;
  line_free_ticks_ = std::max(line_free_ticks_, now_ticks) + ticks_of_ns(ns);
  run_start_ticks_ = line_free_ticks_;
  run_bytes_ = 0;
}

void Board::line_fault(std::uint64_t offset, LineFault fault) { faults_.emplace(host_bytes_ + offset, fault); }

std::int64_t Board::line_done_ns() const {
  return std::max(now_ns(), ns_of_ticks(line_free_ticks_));
}

// Damage kinds: 1 a line fault or noise (a picture never sent may follow
// once), 2 bytes the receiver missed while off (the firmware starting
// mid-stream: frames are excused, pictures are not). A run of bytes of one
// kind is one damage.
void Board::damage(int kind) {
  const std::int64_t t = now_ns();
  if (last_damage_kind_ == kind && !damages_.empty()) {
    Damage& d = damages_.back();
    d.to_ns = t;
    if (kind == 1 && ++d.bytes % kFrameBytes == 0) ++d.pictures_left;
  } else {
    damages_.push_back({t, t, kind == 1 ? 1 : 0});
    ++counts_.damages;
  }
  last_damage_kind_ = kind;
  grace_left_ = kGraceFrames;
}

// The byte's stop bit has been sampled: into the receive buffer, unless the
// receiver is off or the firmware left it full. The receiver's settings are
// checked here, where the chip would read garbage.
void Board::deliver_byte() {
  avr_t* avr = impl_->avr;
  const LineByte byte = line_.front();
  line_.pop_front();
  const std::int64_t t = now_ns();
  const bool noise = byte.frame < 0 || (byte.frame >= 0 && frames_[static_cast<std::size_t>(byte.frame)].abandoned);
  if (byte.damaged || noise) {
    if (noise) ++counts_.noise_bytes;
    damage(1);
  }
  const auto lose = [&] {
    ++counts_.lost_bytes;
    frame_byte_delivered(byte, false);
  };
  if (byte.lost) return lose();
  if (tracing_) {
    // The byte on the wire, LSB first between its start and stop bits.
    const std::int64_t start = t - kStopBitSampleNs;
    constexpr std::int64_t kBitNs = 1'000'000'000 / kBaud;
    trace(start, kTraceRx, false);
    for (int bit = 0; bit < 8; ++bit) trace(start + (1 + bit) * kBitNs, kTraceRx, (byte.value >> bit) & 1);
    trace(start + 9 * kBitNs, kTraceRx, !byte.framing_error);
    if (byte.framing_error) trace(start + 10 * kBitNs, kTraceRx, true);
  }
  const std::uint8_t ucsr0b = avr->data[kUcsr0b];
  if (!(ucsr0b & (1u << 4)) || rxen_on_ns_ < 0 || t - kStopBitSampleNs < rxen_on_ns_) {
    // Off, or switched on after this byte's start bit: it never sees it.
    if (!byte.damaged && !noise) damage(2);
    return lose();
  }
  if (!byte.damaged && !noise) last_damage_kind_ = 0;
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
    if (!overrunning_) breach(BoardBreach::kOverrun);
    overrunning_ = true;
    return lose();
  }
  overrunning_ = false;
  rx_fifo_[rx_count_++] = {byte.value, byte.framing_error};
  avr_raise_interrupt(avr, &impl_->uart->rxc);
  frame_byte_delivered(byte, true);
}

// A frame is judged once its last byte has arrived: whole if the chip took
// every byte of it as the host wrote it.
void Board::frame_byte_delivered(const LineByte& byte, bool received) {
  if (byte.frame < 0) return;
  const auto index = static_cast<std::size_t>(byte.frame);
  FrameRecord& f = frames_[index];
  if (f.first_ns < 0) {
    f.first_ns = now_ns();
    if (grace_left_ > 0) {
      f.excused = true;
      --grace_left_;
    }
  }
  if (!received || byte.damaged) f.damaged = true;
  if (byte.inserted || ++arrived_[index] != kFrameBytes) return;
  f.end_ns = now_ns();
  ++counts_.frames;
  if (f.whole()) {
    ++counts_.whole;
    awaiting_.push_back({index, display_.data_bytes()});
  } else if (f.damaged) {
    ++counts_.damaged;
  }
}

// ---- the glass -------------------------------------------------------------

void Board::spi_done() {
  Impl& impl = *impl_;
  const bool is_data = impl.pin(kDc);
  if (tracing_) {
    // Mode 0, MSB first: SDIN set up half a period before each rising edge.
    const double period_ns = 1e9 / impl.spi_hz;
    for (int bit = 0; bit < 8; ++bit) {
      const auto at = [&](double periods) {
        return impl.spi_start_ns + static_cast<std::int64_t>((bit + periods) * period_ns);
      };
      trace(at(0), kTraceSdin, (impl.spi_value >> (7 - bit)) & 1);
      trace(at(0.5), kTraceSclk, true);
      trace(at(1), kTraceSclk, false);
    }
  }
  display_.shift_byte(impl.spi_value, is_data, impl.spi_start_ns, now_ns(), impl.spi_hz);
  if (is_data) last_data_ns_ = now_ns();
  if (started_ns_ < 0 && display_.showing_ram() && display_.ram_written()) started_ns_ = now_ns();
  impl.arm(Impl::on_settle, impl.avr->cycle + cycles_of_ns(kSettleNs));
}

// The SPI has been quiet for kSettleNs: what the glass holds now is a
// picture the user sees. It is a frame's, shown; or one shown before; or
// the blank RAM of start-up; or a picture never sent.
void Board::judge_glass() {
  give_up_old_frames();
  if (!display_.showing_ram()) return;
  const Ram& ram = display_.ram();
  for (std::size_t i = 0; i < awaiting_.size(); ++i) {
    const Awaiting& a = awaiting_[i];
    if (frames_[a.frame].ram != ram || display_.data_bytes() - a.data_bytes_at_end < kRamBytes) continue;
    for (std::size_t j = 0; j < i; ++j) miss(awaiting_[j].frame);
    FrameRecord& f = frames_[a.frame];
    f.shown_ns = last_data_ns_;
    shown_.push_back({f.end_ns, f.shown_ns});
    if (f.latency_ns() > kShowDeadlineNs) breach(BoardBreach::kFrameLate);
    awaiting_.erase(awaiting_.begin(), awaiting_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    judged_ram_ = ram;
    judged_once_ = true;
    return;
  }
  if (judged_once_ && ram == judged_ram_) return;
  judged_ram_ = ram;
  judged_once_ = true;
  if (std::all_of(ram.begin(), ram.end(), [](std::uint8_t b) { return b == 0; })) return;
  constexpr std::size_t kRecentFrames = 64;
  for (std::size_t k = frames_.size(); k-- > 0 && frames_.size() - k <= kRecentFrames;) {
    if (frames_[k].bytes == kFrameBytes && frames_[k].ram == ram) return;
  }
  ++never_sent_;
  const std::int64_t t = now_ns();
  for (auto it = damages_.rbegin(); it != damages_.rend(); ++it) {
    if (it->pictures_left > 0 && t >= it->from_ns && t <= it->to_ns + kDamagedPictureWindowNs) {
      --it->pictures_left;
      return;
    }
  }
  breach(BoardBreach::kStrayPicture);
}

void Board::miss(std::size_t frame_index) {
  if (frames_[frame_index].excused) {
    ++excused_missed_;
  } else {
    ++missed_;
    breach(BoardBreach::kFrameNotShown);
  }
}

// A frame that ended more than the deadline ago and is still not shown never will be in time.
void Board::give_up_old_frames() {
  while (!awaiting_.empty() && now_ns() - frames_[awaiting_.front().frame].end_ns > kGiveUpNs) {
    miss(awaiting_.front().frame);
    awaiting_.pop_front();
  }
}

void Board::check_start_up() {
  const ControllerState& s = display_.state();
  const bool started = display_.reset_seen() && started_ns_ >= 0 && !s.extended && s.operating_voltage != 0 &&
                       (s.bias == 3 || s.bias == 4) && display_.temperature_coefficient_set();
  if (!started) breach(BoardBreach::kStartUpLate);
}

void Board::check_floating(bool at_end) {
  const Impl& impl = *impl_;
  const std::int64_t t = now_ns();
  const std::uint8_t masks[2] = {kRes, kSce};
  const BoardBreach breaches[2] = {BoardBreach::kResFloating, BoardBreach::kSceFloating};
  for (int i = 0; i < 2; ++i) {
    const bool floating = impl.floating(masks[i]);
    if (floating && float_since_[i] < 0) float_since_[i] = t;
    if (float_since_[i] >= 0 && t - float_since_[i] > kFloatLimitNs && (at_end || !floating)) breach(breaches[i]);
    if (!floating) float_since_[i] = -1;
  }
}

void Board::breach(BoardBreach b) {
  // Settings breaches would repeat with every byte: the first one tells.
  const bool once = b == BoardBreach::kBaudRate || b == BoardBreach::kFrameFormat || b == BoardBreach::kSleepMode ||
                    b == BoardBreach::kPinInput || b == BoardBreach::kSpiMode || b == BoardBreach::kCoreStopped ||
                    b == BoardBreach::kStackOverflow || b == BoardBreach::kResFloating ||
                    b == BoardBreach::kSceFloating;
  const auto index = static_cast<std::size_t>(b);
  if (once && reported_.test(index)) return;
  reported_.set(index);
  breaches_.push_back({b, now_ns()});
}

// ---- resets and faults of the board ----------------------------------------

void Board::port_opened() {
  if (wiring_.reset_on_open) hold_chip(kStartUpDelayNs + wiring_.bootloader_ns);
}

// The chip resets now and stays in reset for `hold_ns`: it sleeps with no
// interrupt source, so simulated time passes at no cost and nothing runs.
void Board::hold_chip(std::int64_t hold_ns) {
  avr_t* avr = impl_->avr;
  own_reset_ = true;
  avr_reset(avr);
  own_reset_ = false;
  held_ = true;
  avr->state = cpu_Sleeping;
  avr->sreg[S_I] = 1;
  release_cycle_ = avr->cycle + cycles_of_ns(hold_ns);
  impl_->arm(Impl::on_release, release_cycle_);
}

void Board::release_chip() {
  avr_t* avr = impl_->avr;
  held_ = false;
  avr->state = cpu_Running;
  avr->sreg[S_I] = 0;
  avr->data[kSreg] = 0;
  firmware_start_ns_ = now_ns();
  if (started_ns_ < 0) {
    start_up_deadline_cycle_ = avr->cycle + cycles_of_ns(kStartUpDeadlineNs);
    impl_->arm(Impl::on_start_up_deadline, start_up_deadline_cycle_);
  }
}

void Board::on_chip_reset() {
  Impl& impl = *impl_;
  ++chip_resets_;
  rx_count_ = 0;
  rxen_on_ns_ = -1;
  impl.spi_busy = false;
  // The watchdog's reset starts the firmware at once: the bench models the
  // start-up delay only for the reset on open.
  if (!own_reset_) firmware_start_ns_ = now_ns();
  delivery_armed_ = false;
  arm_line_timer();
  if (run_target_cycle_ > impl.avr->cycle) impl.arm(Impl::on_run_stop, run_target_cycle_);
  if (start_up_deadline_cycle_ != 0) impl.arm(Impl::on_start_up_deadline, start_up_deadline_cycle_);
  impl.arm(Impl::on_settle, impl.avr->cycle + cycles_of_ns(kSettleNs));
  impl.pins_changed();
}

void Board::hang_core() {
  avr_t* avr = impl_->avr;
  avr->pc = kHangAddr;
  avr->sreg[S_I] = 0;
  avr->data[kSreg] = 0;
  avr->state = cpu_Running;
}

void Board::controller_lose_state() { display_.lose_state(); }
void Board::controller_to_extended() { display_.force_extended(); }

// ---- running ---------------------------------------------------------------

void Board::run_until(std::int64_t ns) {
  Impl& impl = *impl_;
  avr_t* avr = impl.avr;
  const std::uint64_t target = cycles_of_ns(ns);
  if (target <= avr->cycle || impl.core_stopped) return;
  // A timer at the target, so that a sleeping core wakes there and not later.
  run_target_cycle_ = target;
  impl.arm(Impl::on_run_stop, target);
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
  give_up_old_frames();
  check_floating(true);
}

void Board::trace(std::int64_t time_ns, TraceSignal signal, bool level) {
  if (!tracing_ || traced_level_[signal] == static_cast<std::int8_t>(level)) return;
  traced_level_[signal] = static_cast<std::int8_t>(level);
  trace_.push_back({time_ns, signal, level});
}

bool Board::write_trace(const std::string& path, std::string& error) const {
  static constexpr const char* kNames[kTraceSignals] = {"RES", "SCE", "DC", "SCLK", "SDIN", "RX"};
  std::vector<TraceEvent> events = trace_;
  std::stable_sort(events.begin(), events.end(),
                   [](const TraceEvent& a, const TraceEvent& b) { return a.time_ns < b.time_ns; });
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  std::fprintf(file, "$timescale 1ns $end\n$scope module board $end\n");
  for (int i = 0; i < kTraceSignals; ++i) std::fprintf(file, "$var wire 1 %c %s $end\n", '!' + i, kNames[i]);
  // Before anything was recorded: the line idles high, the SPI pins low, the control pins high.
  std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (int i = 0; i < kTraceSignals; ++i) std::fprintf(file, "%d%c\n", i == kTraceSclk || i == kTraceSdin ? 0 : 1, '!' + i);
  std::fprintf(file, "$end\n");
  std::int64_t at = -1;
  for (const TraceEvent& e : events) {
    if (e.time_ns != at) std::fprintf(file, "#%lld\n", static_cast<long long>(at = std::max<std::int64_t>(e.time_ns, 0)));
    std::fprintf(file, "%d%c\n", e.level ? 1 : 0, '!' + e.signal);
  }
  if (std::fclose(file) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::uint32_t Board::stack_bytes() const { return lowest_sp_ >= kRamEnd ? 0u : kRamEnd - lowest_sp_; }

std::vector<std::string> Board::breach_lines() const {
  std::vector<std::pair<std::int64_t, std::string>> lines;
  char buf[200];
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
