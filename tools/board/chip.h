// The board's ATmega328P: simavr's core running the firmware, the registers
// the board watches by name, and simavr 1.6's departures from the datasheet
// put right: an SPI byte takes 8 periods of the configured clock, a received
// byte lands at its stop bit in a two-byte buffer, and sleep passes
// simulated time only. simavr stays behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_breach.h"
#include "clock.h"
#include "judge.h"

namespace morquill::board {

// Port B as the board wires it to the controller. The firmware keeps its own
// pin map (firmware/controller.h); this one is the board's, which the
// firmware must match.
namespace port_b {
inline constexpr std::uint8_t kRes = 1u << 0;   // PB0, active low
inline constexpr std::uint8_t kDc = 1u << 1;    // PB1, 0 command, 1 data
inline constexpr std::uint8_t kSce = 1u << 2;   // PB2, active low
inline constexpr std::uint8_t kSdin = 1u << 3;  // PB3, MOSI
inline constexpr std::uint8_t kSclk = 1u << 5;  // PB5, SCK
inline constexpr std::uint8_t kControlPins = kRes | kDc | kSce | kSdin | kSclk;
}  // namespace port_b

// What reset the chip, each with its flag in MCUSR: PORF, EXTRF (the RES
// pin, which a port's DTR pulls low through the board's capacitor), WDRF.
enum class ResetCause : std::uint8_t { kPowerOn, kExternal, kWatchdog };

class Chip {
 public:
  // The chip's cycle timers the board sets; simavr drops them all at a reset.
  enum class Timer : std::uint8_t { kLineByte, kStartUpDeadline, kRelease, kSettle, kRunStop, kCount };

  // What the chip tells the board, from inside the simulation.
  class Listener {
   public:
    // PINB, DDRB or PORTB was written.
    virtual void pins_changed() = 0;
    // An SPI byte's eighth SCK period ended now; it began at `start_ns`.
    virtual void spi_byte_sent(std::uint8_t value, std::int64_t start_ns, double sck_hz) = 0;
    virtual void chip_breach(BoardBreach breach) = 0;
    // The chip was reset (held: until release()); every timer is gone.
    virtual void chip_reset(ResetCause cause, bool held) = 0;
    // A timer came due; it comes again at the cycle returned, or never for 0.
    virtual std::uint64_t timer_due(Timer timer) = 0;
    // The UART sent a byte (the bootloader's answers to the host).
    virtual void uart_sent(std::uint8_t value) = 0;
    // With a bootloader: the core left the boot section for the application.
    virtual void application_started() = 0;

   protected:
    ~Listener() = default;
  };

  // A bootloader in the boot section: its bytes from `address` on. Every
  // reset then starts there, as BOOTRST has the chip do; empty: none, every
  // reset starts at 0 (the application).
  struct BootSection {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
  };

  // Null with a one-line reason in `error`. `elf_path` empty: a blank
  // application section. `mcu`: simavr's name of the chip ("atmega328p").
  // `pull_resistors`: the board holds RES low and SCE high while they float.
  // `stack_floor_addr`: the first address above static data (__bss_end); a
  // stack that holds a byte below it has grown into static data (0: not checked).
  static std::unique_ptr<Chip> load(const std::string& elf_path, const BootSection& boot, const std::string& mcu,
                                    bool pull_resistors, std::uint16_t stack_floor_addr, Listener& listener,
                                    std::string& error);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // The chip's clock: its cycles in simulated time.
  const Clock& clock() const;
  std::uint64_t cycle() const;
  std::int64_t now_ns() const { return clock().ns_of(static_cast<std::int64_t>(cycle())); }
  // The first cycle at or after `ns`.
  std::uint64_t cycle_at(std::int64_t ns) const { return static_cast<std::uint64_t>(clock().ticks_until(ns)); }

  // Runs up to `target` cycles; false once the core has stopped.
  bool run(std::uint64_t target);
  bool core_running() const;
  std::uint64_t asleep_cycles() const;
  // Deepest the stack went, in bytes below the top of RAM.
  std::uint32_t stack_bytes() const;
  void arm(Timer timer, std::uint64_t at_cycle);

  // A port B pin's level as the controller sees it (a floating one as high),
  // and whether nothing drives or holds it.
  bool pin_high(std::uint8_t mask) const;
  bool floating(std::uint8_t mask) const;

  // A byte whose start bit came at `start_bit_ns` on a line at `line_baud`
  // has its stop bit sampled now: into the receive buffer if the receiver is
  // on and has room. The receiver's settings are checked here, where the chip
  // would read garbage: a breach of the firmware's, or with a bootloader
  // (which may be the wrong one for the host's rate) garbage it reads.
  ByteFate receive(std::uint8_t value, bool framing_error, std::int64_t start_bit_ns, unsigned line_baud);

  // Resets the chip: every reset, the watchdog's too, goes through the one
  // routine behind this, which leaves the registers as the datasheet says
  // (simavr 1.6 keeps some of its modules' state, Timer1's count among them)
  // and MCUSR's flags as the chip sets them for `cause`: PORF alone at
  // power-up, else the cause's flag added to those a program left. The core
  // starts at avr->reset_pc. With `hold` the chip stays in reset (pins
  // inputs, receiver off, the core asleep with no interrupt source, so time
  // passes at no cost) until release().
  void reset(ResetCause cause, bool hold);
  // The supply was off: SRAM holds what no one wrote (a reset keeps it).
  void lose_sram();

  // The chip's EEPROM, which no reset and no power cycle touches.
  static constexpr std::size_t kEepromBytes = 1024;
  std::vector<std::uint8_t> eeprom() const;
  // `bytes`: kEepromBytes, or fewer for the first of them.
  void set_eeprom(const std::vector<std::uint8_t>& bytes);
  // EEPROM cells the firmware has written since it was loaded.
  std::uint64_t eeprom_writes() const;
  void release();
  bool held() const;
  // The firmware hangs: the core in an endless loop, as after a glitch, with
  // interrupts off, or still taking them (`interrupts_on`: only the main loop stops).
  void hang(bool interrupts_on = false);

 private:
  struct Impl;
  explicit Chip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morquill::board
