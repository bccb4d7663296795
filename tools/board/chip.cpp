// The board's ATmega328P on simavr 1.6, with its departures from the datasheet corrected.
#include "chip.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

extern "C" {
#include <avr_eeprom.h>
#include <avr_ioport.h>
#include <avr_spi.h>
#include <avr_timer.h>
#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_interrupts.h>
#include <sim_io.h>
}

#include "line.h"

#ifndef MORQUILL_F_CPU
#error "MORQUILL_F_CPU: the firmware's clock in Hz (its F_CPU), from the build"
#endif

namespace morquill::board {
namespace {

constexpr std::uint32_t kCpuHz = MORQUILL_F_CPU;

// Data addresses of the ATmega328P registers the board watches, and their
// bits by the datasheet's names (register summary).
constexpr avr_io_addr_t kPinB = 0x23, kDdrB = 0x24, kPortB = 0x25;
constexpr avr_io_addr_t kSmcr = 0x53, kSpl = 0x5d, kSph = 0x5e, kSreg = 0x5f;
constexpr avr_io_addr_t kSpcr = 0x4c, kSpsr = 0x4d, kSpdr = 0x4e;
constexpr avr_io_addr_t kUcsr0a = 0xc0, kUcsr0b = 0xc1, kUcsr0c = 0xc2, kUbrr0l = 0xc4, kUbrr0h = 0xc5, kUdr0 = 0xc6;
constexpr avr_io_addr_t kMcusr = 0x54;
constexpr avr_io_addr_t kWdtcsr = 0x60;
constexpr avr_io_addr_t kTwsr = 0xb9, kTwar = 0xba, kTwdr = 0xbb;
constexpr std::uint16_t kRamStart = 0x0100, kRamEnd = 0x08ff;
// EECR, and its EEPE: the write of EEDR into the cell at EEAR starts.
constexpr avr_io_addr_t kEecr = 0x3f;
constexpr std::uint8_t kEepe = 1u << 1;

constexpr std::uint8_t bit(int n) { return static_cast<std::uint8_t>(1u << n); }
// SMCR: SM2:0, the sleep mode (000 idle).
constexpr std::uint8_t kSmMask = bit(3) | bit(2) | bit(1);
// SPCR, SPSR.
constexpr std::uint8_t kSpe = bit(6), kDord = bit(5), kMstr = bit(4), kCpol = bit(3), kCpha = bit(2);
constexpr std::uint8_t kSprMask = bit(1) | bit(0);
constexpr std::uint8_t kWcol = bit(6), kSpi2x = bit(0);
// UCSR0A, UCSR0B, UCSR0C.
constexpr std::uint8_t kRxc0 = bit(7), kFe0 = bit(4), kDor0 = bit(3), kU2x0 = bit(1);
constexpr std::uint8_t kRxcie0 = bit(7), kRxen0 = bit(4), kUcsz02 = bit(2);
constexpr std::uint8_t kUmsel0Mask = bit(7) | bit(6), kUpm0Mask = bit(5) | bit(4), kUcsz01 = bit(2), kUcsz00 = bit(1);
constexpr std::uint8_t kUbrr0hMask = 0x0f;  // UBRR0 is 12 bits
// MCUSR.
constexpr std::uint8_t kPorf = bit(0), kExtrf = bit(1), kWdrf = bit(3);
// WDTCSR.
constexpr std::uint8_t kWde = bit(3);

// The registers that simavr 1.6 leaves otherwise after a reset, with their
// values in the datasheet's register summary: UDRE0 set, the transmitter off
// (simavr's UART turns TXEN0 on), 8 data bits, and the TWI's status, address
// and data. Every other I/O register is 0 as simavr leaves it, but for SP
// (RAMEND, simavr's), OSCCAL (the factory's) and MCUSR (the reset routine's).
constexpr struct {
  avr_io_addr_t addr;
  std::uint8_t value;
} kResetValues[] = {{kUcsr0a, 0x20}, {kUcsr0b, 0x00}, {kUcsr0c, 0x06}, {kTwsr, 0xf8}, {kTwar, 0xfe}, {kTwdr, 0xff}};
static_assert(kLineDataBits == 8 && !kLineParity, "the frame format check knows 8 bits, no parity");


// The line's rate over the receiver's rate that the receiver still reads,
// for 8 data bits and no parity (the datasheet's Rslow and Rfast). The line
// here is exact, so the receiver may use all of it: UBRR0 = 16 in double
// speed is 2.1 % fast, beyond the 1.5 % the datasheet recommends when both
// ends may err, inside the 4.0 % it can take.
constexpr double kRslow = 0.9536, kRfast = 1.0458;
constexpr double kRslowDoubleSpeed = 0.9600, kRfastDoubleSpeed = 1.0390;

void quiet_logger(avr_t*, int, const char*, va_list) {}

void free_firmware(elf_firmware_t& firmware, bool symbols_too) {
  std::free(firmware.flash);
  std::free(firmware.eeprom);
  std::free(firmware.fuse);
  std::free(firmware.lockbits);
  if (!symbols_too) return;
  for (std::uint32_t i = 0; i < firmware.symbolcount; ++i) std::free(firmware.symbol[i]);
  std::free(firmware.symbol);
}

}  // namespace

struct Chip::Impl {
  // The firmware's F_CPU; simavr's core runs at it too.
  Clock clock{kCpuHz};
  Listener* listener = nullptr;
  avr_t* avr = nullptr;
  avr_uart_t* uart = nullptr;
  avr_spi_t* spi = nullptr;
  bool pull_resistors = false;
  std::uint16_t stack_floor = 0;
  struct Saved {
    avr_io_write_t write = nullptr;
    void* param = nullptr;
  } port_b_writes[3], ucsr0b_write, sp_writes[2], mcusr_write, eecr_write;  // PINB, DDRB, PORTB, UCSR0B, SPL, SPH, MCUSR, EECR as simavr had them
  std::uint64_t eeprom_writes = 0;  // EEPROM cells written (EEPE set)
  void (*core_reset)(avr_t*) = nullptr;  // the core's own reset hook
  avr_symbol_t** symbols = nullptr;
  std::uint32_t symbol_count = 0;
  struct TimerSlot {
    Impl* impl;
    Timer timer;
  } timers[static_cast<std::size_t>(Timer::kCount)];

  std::uint32_t boot_addr = 0;  // where every reset starts: the bootloader's first byte, or 0
  // An endless loop (rjmp .-2) in the last word below the bootloader, or of
  // flash without one: hang() sends the core there with interrupts off.
  avr_flashaddr_t hang_addr = 0;
  bool in_boot = false;         // the core runs the bootloader, the application has not started
  bool held = false;          // in reset(cause, true), until release()
  bool resetting = false;     // the reset under way is reset()'s; any other is the watchdog's
  bool watchdog_reset = false;  // simavr's watchdog has just reset the core: reset() finishes it
  avr_watchdog_t* watchdog = nullptr;
  bool watchdog_bites = false;  // a second time-out with WDT_vect not taken: the chip resets now
  // MCUSR as the program last left it: simavr clears it before the reset hook runs.
  std::uint8_t mcusr = 0;
  bool core_stopped = false;
  std::uint64_t asleep_cycles = 0;
  std::uint16_t lowest_sp = 0xffff;
  // The half of SP written last, if the other half has not followed yet; 0: none.
  avr_io_addr_t sp_half_pending = 0;

  // The SPI byte in flight.
  bool spi_busy = false;
  std::uint8_t spi_value = 0;
  std::int64_t spi_start_ns = 0;
  double spi_hz = 0;

  // The receiver: its two-byte buffer, and since when it takes bytes.
  struct RxByte {
    std::uint8_t value;
    bool framing_error;
  };
  RxByte rx_buffer[kRxBufferBytes] = {};
  int rx_count = 0;
  bool overrunning = false;       // the last byte was lost to an overrun
  std::int64_t rxen_on_ns = -1;   // bytes whose start bit comes after this; -1 while off

  std::uint8_t reg(avr_io_addr_t addr) const { return avr->data[addr]; }
  // A breach of the firmware's: the bootloader is not on trial (its wait, its
  // reading at another rate than the host's), only a core that stops is.
  void report(BoardBreach breach) const {
    if (!in_boot && !(boot_addr != 0 && blank_application())) listener->chip_breach(breach);
  }
  // An erased application section (0xffff from 0 on) is no program that starts.
  bool blank_application() const { return avr->flash[0] == 0xff && avr->flash[1] == 0xff; }
  std::int64_t now_ns() const { return clock.ns_of(static_cast<std::int64_t>(avr->cycle)); }
  static Impl& of(void* param) { return *static_cast<Impl*>(param); }
  static Impl& of(avr_t* avr) { return *static_cast<Impl*>(avr->custom.data); }

  // Every write of a register keeps simavr's own handling, then the board's.
  static void chain(const Saved& saved, avr_t* avr, avr_io_addr_t addr, std::uint8_t v) {
    if (saved.write) {
      saved.write(avr, addr, v, saved.param);
    } else {
      avr->data[addr] = v;
    }
  }

  static void on_port_b_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = of(param);
    chain(self.port_b_writes[addr - kPinB], avr, addr, v);
    self.listener->pins_changed();
  }

  // A cell lasts about 100,000 writes: the bench counts them.
  static void on_eecr_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = of(param);
    if (v & kEepe) ++self.eeprom_writes;
    chain(self.eecr_write, avr, addr, v);
  }

  // avr-gcc gives a function its frame with `out SPH` and `out SPL` two
  // instructions apart (interrupts held off between): until the second, SP
  // reads half old, half new, up to 255 bytes off. The core's own pushes,
  // calls and interrupts write both halves in one go.
  static void on_sp_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = of(param);
    chain(self.sp_writes[addr - kSpl], avr, addr, v);
    const bool other_half_pending = self.sp_half_pending != 0 && self.sp_half_pending != addr;
    self.sp_half_pending = other_half_pending ? 0 : addr;
  }

  static void on_mcusr_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = of(param);
    chain(self.mcusr_write, avr, addr, v);
    self.mcusr = avr->data[kMcusr];
  }

  // The deepest the stack has gone, from SP as it stands between instructions.
  void sample_sp() {
    if (sp_half_pending != 0) return;
    const auto sp = static_cast<std::uint16_t>(avr->data[kSpl] | (avr->data[kSph] << 8));
    if (sp >= lowest_sp) return;
    lowest_sp = sp;
    // SP points at the next free byte: the stack holds SP + 1 and up.
    if (stack_floor != 0 && sp + 1 < stack_floor) report(BoardBreach::kStackOverflow);
  }

  // The receiver takes bytes whose start bit comes after RXEN0 was set.
  static void on_ucsr0b_write(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    Impl& self = of(param);
    const bool was_on = (avr->data[kUcsr0b] & kRxen0) != 0;
    chain(self.ucsr0b_write, avr, addr, v);
    const bool on = (avr->data[kUcsr0b] & kRxen0) != 0;
    if (on && !was_on) self.rxen_on_ns = self.now_ns();
    if (!on) self.rxen_on_ns = -1;
    // RXC0 asks for its interrupt for as long as a byte waits: enabling RXCIE0 then takes it.
    if ((avr->data[kUcsr0b] & kRxcie0) && self.rx_count > 0) avr_raise_interrupt(avr, &self.uart->rxc);
  }

  // simavr 1.6 completes every SPI byte some 100 us after SPDR is written;
  // the chip takes 8 SCK periods of the configured clock.
  static void on_spdr_write(avr_t* avr, avr_io_addr_t, std::uint8_t v, void* param) {
    Impl& self = of(param);
    const std::uint8_t spcr = avr->data[kSpcr];
    if (!(spcr & kSpe)) return;
    if (self.spi_busy) {
      avr->data[kSpsr] |= kWcol;
      self.report(BoardBreach::kSpiCollision);
      return;
    }
    avr_clear_interrupt(avr, &self.spi->spi);
    avr->data[kSpsr] &= static_cast<std::uint8_t>(~kWcol);
    // Master, mode 0 (CPOL = CPHA = 0), MSB first (DORD = 0).
    if ((spcr & (kDord | kMstr | kCpol | kCpha)) != kMstr) self.report(BoardBreach::kSpiMode);
    if ((avr->data[kDdrB] & port_b::kControlPins) != port_b::kControlPins) {
      self.report(BoardBreach::kPinInput);
    }
    static constexpr int kDividers[4] = {4, 16, 64, 128};
    int divider = kDividers[spcr & kSprMask];
    if (avr->data[kSpsr] & kSpi2x) divider /= 2;
    self.spi_busy = true;
    self.spi_value = v;
    self.spi_start_ns = self.now_ns();
    self.spi_hz = double(avr->frequency) / divider;
    avr_cycle_timer_register(avr, static_cast<avr_cycle_count_t>(8 * divider), on_spi_done, param);
  }

  static avr_cycle_count_t on_spi_done(avr_t* avr, avr_cycle_count_t, void* param) {
    Impl& self = of(param);
    if (!self.spi_busy) return 0;  // a reset came between
    self.spi_busy = false;
    avr_raise_interrupt(avr, &self.spi->spi);
    self.listener->spi_byte_sent(self.spi_value, self.spi_start_ns, self.spi_hz);
    return 0;
  }

  static std::uint8_t on_spdr_read(avr_t*, avr_io_addr_t, void*) { return 0xff; }  // nothing drives MISO

  // simavr 1.6 in the watchdog's interrupt and system reset mode (WDIE and
  // WDE) raises WDT_vect at each time-out and never resets; the chip resets
  // at the second time-out when the interrupt has not been taken by then
  // (interrupts off). The board times that second time-out itself.
  static void on_watchdog_pending(avr_irq_t*, std::uint32_t value, void* param) {
    Impl& self = of(param);
    if (value && (self.avr->data[kWdtcsr] & kWde)) {
      avr_cycle_timer_cancel(self.avr, on_second_time_out, param);
      avr_cycle_timer_register(self.avr, self.watchdog->cycle_count, on_second_time_out, param);
    }
  }
  static avr_cycle_count_t on_second_time_out(avr_t* avr, avr_cycle_count_t, void* param) {
    Impl& self = of(param);
    if (self.watchdog->watchdog.pending && (avr->data[kWdtcsr] & kWde)) self.watchdog_bites = true;
    return 0;
  }
  // The reset as simavr's watchdog does its own (WDRF, then WDE kept on at the
  // shortest time-out), finished by the one reset routine.
  void watchdog_bite() {
    watchdog_bites = false;
    watchdog->reset_context.avr_run = avr->run;
    watchdog->reset_context.wdrf = 1;
    resetting = true;
    avr_reset(avr);
    resetting = false;
    reset(ResetCause::kWatchdog, false);
  }

  // What the UART sends goes to the host.
  static void on_uart_output(avr_irq_t*, std::uint32_t value, void* param) {
    of(param).listener->uart_sent(static_cast<std::uint8_t>(value));
  }

  // simavr 1.6 queues received bytes in a 64-byte FIFO and raises RXC a byte
  // time late; the chip holds two bytes and raises RXC at the stop bit.
  static std::uint8_t on_udr_read(avr_t* avr, avr_io_addr_t, void* param) {
    Impl& self = of(param);
    if (self.rx_count == 0) return avr->data[kUdr0];
    const std::uint8_t v = self.rx_buffer[0].value;
    for (int i = 1; i < self.rx_count; ++i) self.rx_buffer[i - 1] = self.rx_buffer[i];
    --self.rx_count;
    avr->data[kUdr0] = v;
    avr->data[kUcsr0a] &= static_cast<std::uint8_t>(~kDor0);  // DOR0 goes with the byte read
    if (self.rx_count > 0) {
      avr_raise_interrupt(avr, &self.uart->rxc);
    } else {
      avr_clear_interrupt(avr, &self.uart->rxc);
    }
    return v;
  }

  // RXC0, and FE0 of the byte at the head of the buffer (it goes when UDR0 is read).
  static std::uint8_t on_ucsr0a_read(avr_t* avr, avr_io_addr_t, void* param) {
    const Impl& self = of(param);
    std::uint8_t v = avr->data[kUcsr0a] & static_cast<std::uint8_t>(~(kRxc0 | kFe0));
    if (self.rx_count > 0) v |= kRxc0;
    if (self.rx_count > 0 && self.rx_buffer[0].framing_error) v |= kFe0;
    return v;
  }

  static avr_cycle_count_t on_timer(avr_t*, avr_cycle_count_t, void* param) {
    const TimerSlot& slot = *static_cast<TimerSlot*>(param);
    return slot.impl->listener->timer_due(slot.timer);
  }

  // simavr's own callback sleeps in real time; the board only counts.
  static void on_sleep(avr_t* avr, avr_cycle_count_t how_long) {
    Impl& self = of(avr);
    if (self.held) return;
    if (avr->data[kSmcr] & kSmMask) self.report(BoardBreach::kSleepMode);
    self.asleep_cycles += how_long + 1;
  }

  // simavr's reset hook, inside avr_reset(): simavr has just cleared the I/O
  // registers and dropped every cycle timer; its modules' own resets follow.
  static void on_reset(avr_t* avr) {
    Impl& self = of(avr);
    if (self.core_reset) self.core_reset(avr);
    if (!self.resetting) self.watchdog_reset = true;  // reset() is not under way: the watchdog's
  }

  // The one reset routine, for every cause. simavr 1.6's avr_reset() clears
  // the I/O registers, but its timers keep their clock, top and phase (a
  // TCNT1 written before TCCR1B would start Timer1 at its old rate, its
  // compare coming as a silence the firmware never had), and it sets no
  // reset flag but WDRF.
  void reset(ResetCause cause, bool hold) {
    const std::uint8_t flags_before = mcusr;
    if (cause == ResetCause::kWatchdog) {
      watchdog_reset = false;  // simavr reset the core itself; its watchdog has set WDRF and WDE
    } else {
      resetting = true;
      avr_reset(avr);
      resetting = false;
    }
    for (avr_io_t* io = avr->io_port; io; io = io->next) {
      if (std::string(io->kind) != "timer") continue;
      auto* timer = reinterpret_cast<avr_timer_t*>(io);
      timer->mode = avr_timer_wgm_t{};
      timer->wgm_op_mode_kind = 0;
      timer->wgm_op_mode_size = 0;
      timer->tov_cycles = 0;
      timer->tov_cycles_fract = 0;
      timer->phase_accumulator = 0;
      timer->tov_base = 0;
      timer->tov_top = 0;
    }
    for (const auto& r : kResetValues) avr->data[r.addr] = r.value;
    // simavr starts the core at reset_pc: the bootloader's, as BOOTRST has it.
    in_boot = boot_addr != 0;
    // PORF alone at power-up; any other reset adds its flag to those a program has not cleared.
    static constexpr std::uint8_t kFlag[] = {kPorf, kExtrf, kWdrf};
    mcusr = cause == ResetCause::kPowerOn ? kPorf : static_cast<std::uint8_t>(flags_before | kFlag[static_cast<int>(cause)]);
    avr->data[kMcusr] = mcusr;
    rx_count = 0;
    overrunning = false;
    rxen_on_ns = -1;
    spi_busy = false;
    sp_half_pending = 0;
    held = hold;
    if (hold) {
      avr->state = cpu_Sleeping;
      avr->sreg[S_I] = 1;
    }
    listener->chip_reset(cause, hold);
  }
};

Chip::Chip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

const Clock& Chip::clock() const { return impl_->clock; }

Chip::~Chip() {
  if (impl_->avr) {
    avr_terminate(impl_->avr);
    std::free(impl_->avr);
  }
  for (std::uint32_t i = 0; i < impl_->symbol_count; ++i) std::free(impl_->symbols[i]);
  std::free(impl_->symbols);
}

std::unique_ptr<Chip> Chip::load(const std::string& elf_path, const BootSection& boot, const std::string& mcu,
                                 bool pull_resistors, std::uint16_t stack_floor_addr, Listener& listener,
                                 std::string& error) {
  avr_global_logger_set(quiet_logger);
  elf_firmware_t firmware{};
  if (!elf_path.empty() && elf_read_firmware(elf_path.c_str(), &firmware) != 0) {
    error = elf_path + ": simavr cannot read this firmware";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->listener = &listener;
  impl->pull_resistors = pull_resistors;
  impl->stack_floor = stack_floor_addr;
  for (std::size_t i = 0; i < std::size(impl->timers); ++i) impl->timers[i] = {impl.get(), static_cast<Timer>(i)};
  impl->avr = avr_make_mcu_by_name(mcu.c_str());
  if (!impl->avr) {
    free_firmware(firmware, true);
    error = "simavr has no " + mcu;
    return nullptr;
  }
  avr_t* avr = impl->avr;
  avr_init(avr);
  if (!elf_path.empty()) avr_load_firmware(avr, &firmware);
  if (!boot.bytes.empty()) {
    if (boot.address + boot.bytes.size() > avr->flashend + 1u) {
      free_firmware(firmware, true);
      error = "the bootloader runs past the end of the " + mcu + "'s flash";
      return nullptr;
    }
    for (std::size_t i = 0; i < boot.bytes.size(); ++i) avr->flash[boot.address + i] = boot.bytes[i];
    // Up to the end of flash is code now: the bootloader and what it writes below it.
    avr->codeend = avr->flashend;
    avr->reset_pc = boot.address;
    avr->pc = boot.address;
    impl->boot_addr = boot.address;
    impl->in_boot = true;
  }
  // The core has its own copy now, but for the symbols: its code lines point into them.
  impl->symbols = firmware.symbol;
  impl->symbol_count = firmware.symbolcount;
  free_firmware(firmware, false);
  avr->frequency = static_cast<std::uint32_t>(impl->clock.hz());
  avr->log = LOG_NONE;
  avr->custom.data = impl.get();
  avr->sleep = Impl::on_sleep;
  impl->core_reset = avr->reset;
  avr->reset = Impl::on_reset;
  impl->hang_addr = (boot.bytes.empty() ? avr->flashend + 1 : boot.address) - 2;
  avr->flash[impl->hang_addr] = 0xff;  // rjmp .-2, little-endian
  avr->flash[impl->hang_addr + 1] = 0xcf;

  for (avr_io_t* io = avr->io_port; io; io = io->next) {
    if (std::string(io->kind) == "uart" && reinterpret_cast<avr_uart_t*>(io)->name == '0') {
      impl->uart = reinterpret_cast<avr_uart_t*>(io);
    }
    if (std::string(io->kind) == "spi") impl->spi = reinterpret_cast<avr_spi_t*>(io);
    if (std::string(io->kind) == "watchdog") impl->watchdog = reinterpret_cast<avr_watchdog_t*>(io);
  }
  std::unique_ptr<Chip> chip(new Chip(std::move(impl)));
  Impl& self = *chip->impl_;
  if (!self.uart || !self.spi || !self.watchdog) {
    error = "simavr's " + mcu + " has no UART0, SPI or watchdog";
    return nullptr;
  }
  avr_irq_register_notify(self.watchdog->watchdog.irq + AVR_INT_IRQ_PENDING, Impl::on_watchdog_pending, &self);
  const auto slot = [avr](avr_io_addr_t addr) -> auto& { return avr->io[AVR_DATA_TO_IO(addr)]; };
  // The board's handler for a register's writes, simavr's own kept in `saved` for chain().
  const auto hook_write = [&](avr_io_addr_t addr, Impl::Saved& saved, avr_io_write_t handler) {
    auto& w = slot(addr).w;
    saved = {w.c, w.param};
    w.c = handler;
    w.param = &self;
  };
  for (avr_io_addr_t addr : {kPinB, kDdrB, kPortB}) {
    hook_write(addr, self.port_b_writes[addr - kPinB], Impl::on_port_b_write);
  }
  hook_write(kUcsr0b, self.ucsr0b_write, Impl::on_ucsr0b_write);
  for (avr_io_addr_t addr : {kSpl, kSph}) hook_write(addr, self.sp_writes[addr - kSpl], Impl::on_sp_write);
  hook_write(kMcusr, self.mcusr_write, Impl::on_mcusr_write);
  hook_write(kEecr, self.eecr_write, Impl::on_eecr_write);
  slot(kSpdr).w = {&self, Impl::on_spdr_write};
  slot(kSpdr).r = {&self, Impl::on_spdr_read};
  slot(kUdr0).r = {&self, Impl::on_udr_read};
  slot(kUcsr0a).r = {&self, Impl::on_ucsr0a_read};
  // No echo to simavr's console and no real-time sleep in UCSR0A polls: the
  // board paces the run itself.
  std::uint32_t uart_flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &uart_flags);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), Impl::on_uart_output,
                          &self);
  return chip;
}

std::uint64_t Chip::cycle() const { return impl_->avr->cycle; }
bool Chip::core_running() const { return !impl_->core_stopped; }
std::uint64_t Chip::asleep_cycles() const { return impl_->asleep_cycles; }
bool Chip::held() const { return impl_->held; }

std::uint32_t Chip::stack_bytes() const {
  return impl_->lowest_sp >= kRamEnd ? 0u : kRamEnd - impl_->lowest_sp;
}

bool Chip::run(std::uint64_t target) {
  Impl& self = *impl_;
  avr_t* avr = self.avr;
  while (!self.core_stopped && avr->cycle < target) {
    const int state = avr_run(avr);
    if (self.watchdog_reset) self.reset(ResetCause::kWatchdog, false);
    if (self.watchdog_bites) self.watchdog_bite();
    self.sample_sp();
    // A blank application section runs on (0xffff) into the boot section again.
    if (!self.in_boot && self.boot_addr != 0 && avr->pc >= self.boot_addr) self.in_boot = true;
    if (self.in_boot && avr->pc < self.boot_addr) {
      self.in_boot = false;
      if (!self.blank_application()) self.listener->application_started();
    }
    if (state == cpu_Done || state == cpu_Crashed) {
      self.core_stopped = true;
      self.listener->chip_breach(BoardBreach::kCoreStopped);
    }
  }
  return !self.core_stopped;
}

void Chip::arm(Timer timer, std::uint64_t at_cycle) {
  avr_t* avr = impl_->avr;
  void* slot = &impl_->timers[static_cast<std::size_t>(timer)];
  avr_cycle_timer_cancel(avr, Impl::on_timer, slot);
  avr_cycle_timer_register(avr, at_cycle > avr->cycle ? at_cycle - avr->cycle : 1, Impl::on_timer, slot);
}

// An input pin is held by the chip's own pull-up (PORTB set), else by the
// board's pull resistor, else it floats.
bool Chip::floating(std::uint8_t mask) const {
  const Impl& self = *impl_;
  return !(self.reg(kDdrB) & mask) && !(self.reg(kPortB) & mask) && !self.pull_resistors;
}

bool Chip::pin_high(std::uint8_t mask) const {
  const Impl& self = *impl_;
  if ((self.reg(kDdrB) & mask) || (self.reg(kPortB) & mask)) return (self.reg(kPortB) & mask) != 0;
  if (self.pull_resistors) return mask != port_b::kRes;  // RES pulled down, SCE (and the rest) up
  return true;
}

ByteFate Chip::receive(std::uint8_t value, bool framing_error, std::int64_t start_bit_ns, unsigned line_baud) {
  Impl& self = *impl_;
  avr_t* avr = self.avr;
  const std::uint8_t ucsr0b = avr->data[kUcsr0b];
  // Off, or switched on after this byte's start bit: it never sees it.
  if (!(ucsr0b & kRxen0) || self.rxen_on_ns < 0 || start_bit_ns < self.rxen_on_ns) return ByteFate::kReceiverOff;
  const bool double_speed = (avr->data[kUcsr0a] & kU2x0) != 0;
  const unsigned ubrr = ((unsigned{avr->data[kUbrr0h]} & kUbrr0hMask) << 8) | avr->data[kUbrr0l];
  const double rate = double(avr->frequency) / ((double_speed ? 8.0 : 16.0) * (ubrr + 1));
  const double ratio = line_baud / rate;
  if (ratio < (double_speed ? kRslowDoubleSpeed : kRslow) || ratio > (double_speed ? kRfastDoubleSpeed : kRfast)) {
    if (self.boot_addr == 0) {
      self.report(BoardBreach::kBaudRate);
    } else {
      // The host speaks another rate than this bootloader: what arrives is no byte it sent.
      value = 0x00;
      framing_error = true;
    }
  }
  // Asynchronous (UMSEL0 = 00), no parity (UPM0 = 00), 8 bits (UCSZ0 = 011);
  // the receiver ignores the stop bit count.
  const std::uint8_t ucsr0c = avr->data[kUcsr0c];
  if ((ucsr0c & (kUmsel0Mask | kUpm0Mask | kUcsz01 | kUcsz00)) != (kUcsz01 | kUcsz00) || (ucsr0b & kUcsz02)) {
    self.report(BoardBreach::kFrameFormat);
  }
  if (self.rx_count == kRxBufferBytes) {
    avr->data[kUcsr0a] |= kDor0;
    if (!self.overrunning) self.report(BoardBreach::kOverrun);
    self.overrunning = true;
    return ByteFate::kOverrun;
  }
  self.overrunning = false;
  self.rx_buffer[self.rx_count++] = {value, framing_error};
  avr_raise_interrupt(avr, &self.uart->rxc);
  return ByteFate::kTaken;
}

void Chip::reset(ResetCause cause, bool hold) { impl_->reset(cause, hold); }

std::uint64_t Chip::eeprom_writes() const { return impl_->eeprom_writes; }

void Chip::lose_sram() {
  // A fixed pattern, so that runs repeat; no check of the firmware's takes it.
  std::uint32_t noise = 0x2545f491;
  for (std::uint16_t addr = kRamStart; addr <= kRamEnd; ++addr) {
    noise = noise * 1664525u + 1013904223u;
    impl_->avr->data[addr] = static_cast<std::uint8_t>(noise >> 24);
  }
}

std::vector<std::uint8_t> Chip::eeprom() const {
  std::vector<std::uint8_t> bytes(kEepromBytes, 0xff);
  avr_eeprom_desc_t desc{bytes.data(), 0, static_cast<std::uint32_t>(kEepromBytes)};
  // simavr 1.6 copies the bytes and then returns -1 all the same; -2 is its
  // refusal (a range outside the EEPROM).
  if (avr_ioctl(impl_->avr, AVR_IOCTL_EEPROM_GET, &desc) == -2) return {};
  return bytes;
}

void Chip::set_eeprom(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kEepromBytes)));
  avr_eeprom_desc_t desc{copy.data(), 0, static_cast<std::uint32_t>(copy.size())};
  avr_ioctl(impl_->avr, AVR_IOCTL_EEPROM_SET, &desc);
}

void Chip::release() {
  avr_t* avr = impl_->avr;
  impl_->held = false;
  avr->state = cpu_Running;
  avr->sreg[S_I] = 0;
  avr->data[kSreg] = 0;
}

void Chip::hang(bool interrupts_on) {
  avr_t* avr = impl_->avr;
  avr->pc = impl_->hang_addr;
  avr->sreg[S_I] = interrupts_on ? 1 : 0;
  avr->data[kSreg] = interrupts_on ? 0x80 : 0;
  avr->state = cpu_Running;
}

}  // namespace morquill::board
