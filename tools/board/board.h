// The simulated board: the firmware ELF runs in simavr's ATmega328P at 16 MHz,
// its UART fed at the line's own pace and its SPI and port B wired to the
// display controller model. Where simavr 1.6 departs from the datasheet (SPI
// speed, UART timing and buffer, sleep), this file puts the chip's behaviour
// back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "display_controller.h"
#include "elf_info.h"
#include "frame_reader.h"

namespace morquill::board {

inline constexpr std::uint32_t kCpuHz = 16'000'000;
inline constexpr int kBaud = 115200;
inline constexpr std::int64_t kShowDeadlineNs = 2'000'000;    // frame's last stop bit to its last RAM byte
inline constexpr std::int64_t kStartUpDeadlineNs = 200'000'000;
// A frame not shown this long after its end counts as never shown.
inline constexpr std::int64_t kGiveUpNs = 10'000'000;

// Breaches of the board, beside the controller's own.
enum class BoardBreach : std::uint8_t {
  kOverrun,        // a byte arrived while the 2-byte receive buffer was full
  kBaudRate,       // the receiver's rate is outside its tolerance of the line's
  kFrameFormat,    // the receiver is not set to 8N1 (asynchronous, 8 bits, no parity)
  kSleepMode,      // sleep in a mode other than idle: the USART would stop
  kPinInput,       // a control pin is an input while a byte goes to the controller
  kSpiMode,        // SPI not master, mode 0, MSB first
  kSpiCollision,   // SPDR written while a transfer was in progress
  kStartUpLate,    // the controller was not started within kStartUpDeadlineNs
  kFrameNotShown,  // a whole frame never reached the glass
  kFrameLate,      // a frame reached the glass more than kShowDeadlineNs after its end
  kStrayPicture,   // the glass changed while no whole frame was waiting to be shown
  kCoreStopped,    // the simulated core crashed or slept with interrupts off
  kStackOverflow,  // the stack grew into static data
};

const char* breach_name(BoardBreach breach);

struct BoardBreachRecord {
  BoardBreach breach;
  std::int64_t time_ns;
};

struct ShownFrame {
  std::int64_t end_ns;    // the frame's last byte, at its stop bit
  std::int64_t shown_ns;  // its last RAM byte in the controller
  std::int64_t latency_ns() const { return shown_ns - end_ns; }
};

class Board {
 public:
  // Null with a one-line reason in `error` when the ELF cannot be loaded.
  static std::unique_ptr<Board> load(const std::string& elf_path, std::string& error);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The line. Bytes go out back to back after those already queued, at
  // 115200 8N1, never before now; quiet() keeps the line quiet for `ns`
  // after the last queued byte's stop bit.
  void send(const std::uint8_t* bytes, std::size_t n);
  void send(const std::vector<std::uint8_t>& bytes) { send(bytes.data(), bytes.size()); }
  void quiet(std::int64_t ns);
  // When the line has sent everything queued (now, if nothing is).
  std::int64_t line_done_ns() const;
  std::size_t queued_bytes() const { return line_.size(); }

  // Runs the simulated board up to simulated time `ns` since power-up.
  void run_until(std::int64_t ns);
  void run_for(std::int64_t ns) { run_until(now_ns() + ns); }
  std::int64_t now_ns() const;
  bool core_running() const;

  std::uint64_t cycles() const;
  std::uint64_t asleep_cycles() const { return asleep_cycles_; }

  const DisplayController& display() const { return display_; }
  // The frames on the line, as morquill-screen's reader splits them.
  const FrameCounts& line_counts() const { return reader_.counts(); }
  const std::vector<ShownFrame>& shown() const { return shown_; }
  std::uint64_t frames_missed() const { return missed_; }
  // When the controller was first fully started and showing RAM; -1 before.
  std::int64_t started_ns() const { return started_ns_; }
  std::uint64_t bytes_received() const { return bytes_read_; }

  const std::vector<BoardBreachRecord>& board_breaches() const { return breaches_; }
  std::size_t breach_count() const { return breaches_.size() + display_.breaches().size(); }
  // Every breach, in time order, one line each: "12.345678 ms: reserved command (0x30)".
  std::vector<std::string> breach_lines() const;

  const FirmwareSize& firmware_size() const { return size_; }
  // Deepest the stack went, in bytes below the top of RAM.
  std::uint32_t stack_bytes() const;

 private:
  struct Impl;
  Board();
  void deliver_byte();
  void on_frame(const Frame& frame);
  void check_shown();
  void check_start_up();
  void breach(BoardBreach b);
  void spi_done();

  std::unique_ptr<Impl> impl_;
  DisplayController display_;
  FrameReader reader_;
  FirmwareSize size_;

  struct LineByte {
    std::uint8_t value;
    std::uint64_t rxc_cycle;  // when its stop bit is sampled
  };
  std::deque<LineByte> line_;
  std::int64_t line_free_ticks_ = 0;  // the line is free from here, in 1/144 MHz ticks
  std::int64_t run_start_ticks_ = 0;  // first byte of the current back-to-back run
  std::int64_t run_bytes_ = 0;
  bool delivery_armed_ = false;

  std::uint8_t rx_fifo_[2] = {};
  int rx_count_ = 0;
  std::uint64_t bytes_read_ = 0;

  struct Expected {
    Ram ram;
    std::int64_t end_ns;
    std::uint64_t data_bytes_at_end;
  };
  std::deque<Expected> expected_;
  std::vector<ShownFrame> shown_;
  std::uint64_t missed_ = 0;
  std::int64_t started_ns_ = -1;
  bool stray_reported_ = false;  // since the last whole frame on the line

  std::uint64_t asleep_cycles_ = 0;
  std::uint16_t lowest_sp_ = 0xffff;
  std::vector<BoardBreachRecord> breaches_;
  bool reported_[16] = {};  // board breaches that are recorded once per run
};

}  // namespace morquill::board
