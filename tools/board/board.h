// The simulated board: the firmware ELF runs in the board's ATmega328P
// (chip.h: simavr with its departures from the datasheet corrected), its
// UART fed at the line's own pace and its SPI and port B wired to the
// display controller model; the frame judge (judge.h) decides from what
// happened which frames were shown in time.
//
// The bench knows where each frame truly begins, because whoever feeds the
// line says so (send_frame); it never splits the line the way a receiver
// would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_breach.h"
#include "display_controller.h"
#include "elf_info.h"
#include "judge.h"
#include "line.h"
#include "settings_frame.h"

#ifndef MORQUILL_F_CPU
#error "MORQUILL_F_CPU: the firmware's clock in Hz (its F_CPU), from the build"
#endif

namespace morquill::board {

// The chip's clock: the firmware's F_CPU, which the build reads from firmware/Makefile.
inline constexpr std::uint32_t kCpuHz = MORQUILL_F_CPU;

// The glass is judged once the SPI has been quiet this long: the firmware
// writes a frame's bytes back to back, a few microseconds apart.
inline constexpr std::int64_t kSettleNs = 100'000;
// A stock Uno or Nano: the fuses' start-up delay after reset, then the
// bootloader's wait, as the real ones run in the bench after a port open
// (board.bootloader): optiboot's 1 s watchdog after its LED flashes, 1.40 s;
// the old Nano's ATmegaBOOT, 1.33 s. The quick model waits the longer.
inline constexpr std::int64_t kStartUpDelayNs = 65'000'000;
inline constexpr std::int64_t kDefaultBootloaderNs = 1'400'000'000;
// A power cycle of the timeline's: off this long, then on.
inline constexpr std::int64_t kPowerOffNs = 100'000'000;

// How the board is built and wired, beyond the chip and the controller.
struct BoardWiring {
  // A port open resets the chip (DTR through a capacitor on RESET): the
  // fuses' start-up delay, then the bootloader's wait, the pins inputs all
  // the while and the receiver off. See Board::port_opened().
  bool reset_on_open = false;
  std::int64_t bootloader_ns = kDefaultBootloaderNs;
  // 10 k to ground on RES and 10 k to the supply on SCE, on the board's side:
  // the controller is held in reset while the pins float.
  bool pull_resistors = false;
  // A real bootloader (Intel HEX) in the boot section, where every reset
  // starts. Then a port open (with reset_on_open) is RES for the fuses'
  // start-up delay only: what follows is the bootloader's own doing, and it
  // starts the application (the firmware, if one was given) itself.
  std::string bootloader_hex;
  // simavr's name of the chip: a bootloader built for another (atmega168)
  // stands for a board with the wrong chip.
  std::string mcu = "atmega328p";
};

// A fault of the line between host and chip, at a byte the host writes.
struct LineFault {
  enum class Kind : std::uint8_t {
    kLose,          // the byte never reaches the chip
    kInsert,        // `value` reaches the chip just before the byte, which the host never sent
    kCorrupt,       // the byte arrives as `value`
    kFramingError,  // the byte arrives without its stop bit (FE0 set with it)
  };
  Kind kind;
  std::uint8_t value = 0;
};

class Board {
 public:
  // Null with a one-line reason in `error` when the ELF cannot be loaded.
  // With a bootloader `elf_path` may be empty: a blank application section.
  // The chip is held in reset (pins floating, receiver off) until
  // `firmware_start_ns`; the line may run before that.
  static std::unique_ptr<Board> load(const std::string& elf_path, std::string& error, const BoardWiring& wiring = {},
                                     std::int64_t firmware_start_ns = 0);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The line. Bytes go out back to back after those already queued, at
  // 115200 8N1, never before now; quiet() keeps the line quiet for `ns`
  // after the last queued byte's stop bit. send() writes bytes that are no
  // frame; send_frame() writes one whole frame, which the bench then judges.
  void send(const std::uint8_t* bytes, std::size_t n);
  void send(const std::vector<std::uint8_t>& bytes) { send(bytes.data(), bytes.size()); }
  void send_frame(const std::vector<std::uint8_t>& frame);
  // A frame written in pieces (a live line): begin_frame(), then its bytes
  // through send_frame_bytes() as they come; abandon_frame() if the host
  // stopped short of kFrameBytes.
  void begin_frame();
  void send_frame_bytes(const std::uint8_t* bytes, std::size_t n);
  void abandon_frame();
  bool in_frame() const;
  void quiet(std::int64_t ns);
  // A fault at the byte the host writes `offset` bytes from now (0: the next one).
  void line_fault(std::uint64_t offset, LineFault fault);
  // When the line has sent everything queued (now, if nothing is).
  std::int64_t line_done_ns() const;
  // The host's rate, for the bytes queued from now on (a live line reads it
  // from the port's settings); kLineBaud unless set.
  void set_line_baud(unsigned baud);
  unsigned line_baud() const;
  // What the chip's UART sent since the last call (a bootloader's answers).
  std::vector<std::uint8_t> take_sent();
  std::size_t queued_bytes() const;

  // The host opened the port: with BoardWiring::reset_on_open the chip
  // resets now, waits out the start-up delay and the bootloader, and starts
  // the firmware; otherwise nothing happens.
  void port_opened();

  // Runs the simulated board up to simulated time `ns` since power-up.
  void run_until(std::int64_t ns);
  std::int64_t now_ns() const;
  bool core_running() const;

  std::uint64_t cycles() const;
  std::uint64_t asleep_cycles() const;

  // Faults of the board for tests: the firmware hangs (interrupts off, the
  // core in an endless loop, as after a glitch), or the controller loses
  // its state (a supply dip: registers as after reset, noise in its RAM) or
  // is left in its extended instruction set.
  void hang_core(bool interrupts_on = false);
  // Whether the firmware has a card, for one the bench did not load: an
  // uploader writes it through the bootloader. Load() reads it from the ELF.
  void firmware_has_card(bool has_card);
  // The board is switched off for `off_ns` and on again: the chip and the
  // controller lose what they held but the EEPROM.
  void power_cycle(std::int64_t off_ns);
  // The chip's EEPROM (Chip::kEepromBytes). Set it before the first run: the
  // firmware reads it as it starts.
  std::vector<std::uint8_t> eeprom() const;
  void set_eeprom(const std::vector<std::uint8_t>& bytes);
  // EEPROM cells the firmware has written since power-up (each lasts about 100,000 writes).
  std::uint64_t eeprom_writes() const;
  // The settings the board holds as the bench followed them, or null when
  // it cannot know (a settings frame among the frames after a damage).
  const settings_frame::Settings* held_settings() const;
  void controller_lose_state();
  void controller_to_extended();
  // Chip resets since power-up (reset on open, the watchdog), and when the firmware last started.
  int chip_resets() const;
  std::int64_t firmware_started_ns() const;

  const DisplayController& display() const;
  const LineCounts& line_counts() const;
  // Every frame the host wrote, in order.
  const std::vector<FrameRecord>& frames() const;
  const std::vector<ShownFrame>& shown() const;
  // Whole frames never shown: those without an excuse are also breaches.
  std::uint64_t frames_missed() const;
  std::uint64_t frames_excused() const;
  // Pictures that reached the glass though no frame had them.
  std::uint64_t never_sent_pictures() const;
  // Pictures no frame had that the card excuses (FrameJudge::cards()).
  std::uint64_t cards() const;
  // When the controller was first fully started and showing RAM; -1 before.
  std::int64_t started_ns() const;

  const std::vector<BoardBreachRecord>& board_breaches() const;
  std::size_t breach_count() const;
  // Every breach, in time order, one line each: "12.345678 ms: reserved command (0x30)".
  std::vector<std::string> breach_lines() const;

  // Records RES, SCE, D/C, SCLK, SDIN and the line (RX) from now on, for
  // write_trace(): a failing case leaves the waves to look at.
  void start_trace();
  // What was recorded, as a VCD file (GTKWave) in simulated nanoseconds.
  // False with a one-line reason in `error`.
  bool write_trace(const std::string& path, std::string& error) const;

  const FirmwareSize& firmware_size() const;
  // Deepest the stack went, in bytes below the top of RAM.
  std::uint32_t stack_bytes() const;

 private:
  struct Impl;
  Board();
  std::unique_ptr<Impl> impl_;
};

}  // namespace morquill::board
