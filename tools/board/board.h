// The simulated board: the firmware ELF runs in simavr's ATmega328P at 16 MHz,
// its UART fed at the line's own pace and its SPI and port B wired to the
// display controller model. Where simavr 1.6 departs from the datasheet (SPI
// speed, UART timing and buffer, sleep), this file puts the chip's behaviour
// back.
//
// The bench knows where each frame truly begins, because whoever feeds the
// line says so (send_frame); it never splits the line the way a receiver
// would. It judges only the frames whose every byte reached the chip's
// receiver intact, and forgives the firmware a few frames after each damage
// it could not have foreseen (a start in the middle of a stream, a byte lost,
// inserted or corrupted on the line, bytes that are no frame).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display_controller.h"
#include "elf_info.h"
#include "line.h"

namespace morquill::board {

inline constexpr std::uint32_t kCpuHz = 16'000'000;
inline constexpr int kBaud = static_cast<int>(kLineBaud);
inline constexpr std::int64_t kByteNs = kLineBitsPerByte * 1'000'000'000LL / kBaud;  // 86.8 us, rounded down
inline constexpr std::int64_t kFrameNs = std::int64_t{kFrameBytes} * kLineBitsPerByte * 1'000'000'000 / kBaud;  // 43.84 ms
inline constexpr std::int64_t kShowDeadlineNs = 2'000'000;    // frame's last stop bit to its last RAM byte
inline constexpr std::int64_t kStartUpDeadlineNs = 200'000'000;
// A frame not shown this long after its end counts as never shown.
inline constexpr std::int64_t kGiveUpNs = 10'000'000;
// After a damage, this many of the frames that follow it need not be shown:
// the firmware is finding the frame boundaries again.
inline constexpr int kGraceFrames = 5;
// A picture never sent may reach the glass once per damage (and once more
// for each frame's worth of noise in a run of it), within this long of it:
// the damaged frame itself, shown at its (guessed) end, a frame's bytes
// later, with perhaps a gap shorter than the silence among them.
inline constexpr std::int64_t kDamagedPictureWindowNs = kFrameNs + kLineSilenceNs + kShowDeadlineNs;
// The glass is judged once the SPI has been quiet this long: the firmware
// writes a frame's bytes back to back, a few microseconds apart.
inline constexpr std::int64_t kSettleNs = 100'000;
// A stock Uno or Nano: the fuses' start-up delay after reset, then the bootloader.
inline constexpr std::int64_t kStartUpDelayNs = 65'000'000;
inline constexpr std::int64_t kDefaultBootloaderNs = 1'000'000'000;
// A control pin floating longer than this leaves the controller undefined.
inline constexpr std::int64_t kFloatLimitNs = 1'000'000;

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
};

// Breaches of the board, beside the controller's own.
enum class BoardBreach : std::uint8_t {
  kOverrun,        // bytes arrived while the 2-byte receive buffer was full (one record a run of them)
  kBaudRate,       // the receiver's rate is outside its tolerance of the line's
  kFrameFormat,    // the receiver is not set to 8N1 (asynchronous, 8 bits, no parity)
  kSleepMode,      // sleep in a mode other than idle: the USART would stop
  kPinInput,       // a control pin is an input while a byte goes to the controller
  kSpiMode,        // SPI not master, mode 0, MSB first
  kSpiCollision,   // SPDR written while a transfer was in progress
  kStartUpLate,    // the controller was not started within kStartUpDeadlineNs
  kFrameNotShown,  // a whole frame the firmware had no excuse to miss never reached the glass
  kFrameLate,      // a frame reached the glass more than kShowDeadlineNs after its end
  kStrayPicture,   // a picture never sent reached the glass, beyond what the damages excuse
  kCoreStopped,    // the simulated core crashed or slept with interrupts off
  kStackOverflow,  // the stack grew into static data
  kResFloating,    // RES floated longer than kFloatLimitNs: no pull-down
  kSceFloating,    // SCE floated longer than kFloatLimitNs: no pull-up
  kCount,          // not a breach: the number of them
};

const char* breach_name(BoardBreach breach);

struct BoardBreachRecord {
  BoardBreach breach;
  std::int64_t time_ns;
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

// What became of a frame the host wrote.
struct FrameRecord {
  Ram ram{};                // the picture the host meant, as display RAM
  std::int64_t first_ns = -1;  // its lead byte's stop bit on the line
  std::int64_t end_ns = -1;    // its last byte's stop bit; -1 until then
  std::int64_t shown_ns = -1;  // its last RAM byte in the controller; -1 if never shown
  std::uint32_t bytes = 0;     // of kFrameBytes written so far
  bool abandoned = false;      // the host never finished it (a cut-short write)
  bool damaged = false;        // a line fault hit it, or the chip missed one of its bytes
  bool excused = false;        // within kGraceFrames after a damage
  bool whole() const { return end_ns >= 0 && !damaged && !abandoned; }
  std::int64_t latency_ns() const { return shown_ns - end_ns; }
};

struct ShownFrame {
  std::int64_t end_ns;    // the frame's last byte, at its stop bit
  std::int64_t shown_ns;  // its last RAM byte in the controller
  std::int64_t latency_ns() const { return shown_ns - end_ns; }
};

// The line as the bench saw it.
struct LineCounts {
  std::uint64_t frames = 0;     // frames the host wrote in full
  std::uint64_t whole = 0;      // of them, received whole by the chip
  std::uint64_t damaged = 0;    // hit by a line fault or missed in part by the chip
  std::uint64_t abandoned = 0;  // frames the host began and never finished
  std::uint64_t noise_bytes = 0;  // bytes that belong to no frame
  std::uint64_t lost_bytes = 0;   // bytes the chip's receiver never took (off, or a line fault)
  std::uint64_t damages = 0;      // damage episodes: starts mid-stream, line faults, runs of noise
};

class Board {
 public:
  // Null with a one-line reason in `error` when the ELF cannot be loaded.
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
  bool in_frame() const { return open_frame_ >= 0; }
  void quiet(std::int64_t ns);
  // A fault at the byte the host writes `offset` bytes from now (0: the next one).
  void line_fault(std::uint64_t offset, LineFault fault);
  // When the line has sent everything queued (now, if nothing is).
  std::int64_t line_done_ns() const;
  std::size_t queued_bytes() const { return line_.size(); }

  // The host opened the port: with BoardWiring::reset_on_open the chip
  // resets now, waits out the start-up delay and the bootloader, and starts
  // the firmware; otherwise nothing happens.
  void port_opened();

  // Runs the simulated board up to simulated time `ns` since power-up.
  void run_until(std::int64_t ns);
  std::int64_t now_ns() const;
  bool core_running() const;

  std::uint64_t cycles() const;
  std::uint64_t asleep_cycles() const { return asleep_cycles_; }

  // Faults of the board for tests: the firmware hangs (interrupts off, the
  // core in an endless loop, as after a glitch), or the controller loses
  // its state (a supply dip: registers as after reset, noise in its RAM) or
  // is left in its extended instruction set.
  void hang_core();
  void controller_lose_state();
  void controller_to_extended();
  // Chip resets since power-up (reset on open, the watchdog), and when the firmware last started.
  int chip_resets() const { return chip_resets_; }
  std::int64_t firmware_started_ns() const { return firmware_start_ns_; }

  const DisplayController& display() const { return display_; }
  const LineCounts& line_counts() const { return counts_; }
  // Every frame the host wrote, in order.
  const std::vector<FrameRecord>& frames() const { return frames_; }
  const std::vector<ShownFrame>& shown() const { return shown_; }
  // Whole frames never shown: those without an excuse are also breaches.
  std::uint64_t frames_missed() const { return missed_; }
  std::uint64_t frames_excused() const { return excused_missed_; }
  // Pictures that reached the glass though no frame had them.
  std::uint64_t never_sent_pictures() const { return never_sent_; }
  // When the controller was first fully started and showing RAM; -1 before.
  std::int64_t started_ns() const { return started_ns_; }

  const std::vector<BoardBreachRecord>& board_breaches() const { return breaches_; }
  std::size_t breach_count() const { return breaches_.size() + display_.breaches().size(); }
  // Every breach, in time order, one line each: "12.345678 ms: reserved command (0x30)".
  std::vector<std::string> breach_lines() const;

  // Records RES, SCE, D/C, SCLK, SDIN and the line (RX) from now on, for
  // write_trace(): a failing case leaves the waves to look at.
  void start_trace() { tracing_ = true; }
  // What was recorded, as a VCD file (GTKWave) in simulated nanoseconds.
  // False with a one-line reason in `error`.
  bool write_trace(const std::string& path, std::string& error) const;

  const FirmwareSize& firmware_size() const { return size_; }
  // Deepest the stack went, in bytes below the top of RAM.
  std::uint32_t stack_bytes() const;

 private:
  struct Impl;
  struct LineByte {
    std::uint8_t value;
    std::uint64_t rxc_cycle;  // when its stop bit is sampled
    std::int32_t frame;       // index into frames_, or -1: no frame's byte
    bool lost;                // on the line but never reaches the receiver
    bool framing_error;
    bool damaged;             // a line fault made or changed it
    bool inserted;            // not the host's: counts for no frame's length
  };
  struct RxByte {
    std::uint8_t value;
    bool framing_error;
  };
  struct Damage {
    std::int64_t from_ns;
    std::int64_t to_ns;
    // Pictures never sent it may yet put on the glass: one, and one more for
    // each frame's worth of noise in it (the chip cannot tell noise that
    // looks like a frame from one); none for a start mid-stream.
    int pictures_left;
    std::uint64_t bytes = 1;
  };

  Board();
  void queue_byte(std::uint8_t value, std::int32_t frame);
  void push_line_byte(LineByte byte);
  void deliver_byte();
  void frame_byte_delivered(const LineByte& byte, bool received);
  void damage(int kind);
  void judge_glass();
  void give_up_old_frames();
  void miss(std::size_t frame_index);
  void check_start_up();
  void check_floating(bool at_end);
  void breach(BoardBreach b);
  void spi_done();
  void hold_chip(std::int64_t hold_ns);
  void release_chip();
  void on_chip_reset();
  void arm_line_timer();

  std::unique_ptr<Impl> impl_;
  DisplayController display_;
  FirmwareSize size_;
  BoardWiring wiring_;

  std::deque<LineByte> line_;
  std::int64_t line_free_ticks_ = 0;  // the line is free from here, in 1/144 MHz ticks
  std::int64_t run_start_ticks_ = 0;  // first byte of the current back-to-back run
  std::int64_t run_bytes_ = 0;
  bool delivery_armed_ = false;
  std::uint64_t host_bytes_ = 0;  // bytes the host has written
  std::multimap<std::uint64_t, LineFault> faults_;  // by host byte index
  std::int32_t open_frame_ = -1;  // the frame the host is writing

  RxByte rx_fifo_[2] = {};
  int rx_count_ = 0;
  bool overrunning_ = false;  // the last byte was lost to an overrun
  std::int64_t rxen_on_ns_ = -1;  // the receiver takes bytes whose start bit comes after this; -1 while off

  std::vector<FrameRecord> frames_;
  std::vector<std::uint32_t> arrived_;  // per frame: its bytes the line has brought so far (lost ones too)
  Frame open_bytes_{};                  // the open frame's bytes as the host wrote them
  struct Awaiting {
    std::size_t frame;
    std::uint64_t data_bytes_at_end;  // the controller's data byte count at the frame's end
  };
  std::deque<Awaiting> awaiting_;  // whole frames not yet shown, oldest first
  std::vector<ShownFrame> shown_;
  std::vector<Damage> damages_;
  int grace_left_ = 0;
  int last_damage_kind_ = 0;  // of the byte delivered last: 0 none, else the kind passed to damage()
  LineCounts counts_;
  std::uint64_t missed_ = 0;
  std::uint64_t excused_missed_ = 0;
  std::uint64_t never_sent_ = 0;
  Ram judged_ram_{};  // the glass at the last judgement
  bool judged_once_ = false;
  std::int64_t last_data_ns_ = 0;
  std::int64_t started_ns_ = -1;

  bool held_ = false;  // in reset: the start-up delay and the bootloader
  std::uint64_t release_cycle_ = 0;
  std::uint64_t run_target_cycle_ = 0;
  std::uint64_t start_up_deadline_cycle_ = 0;  // 0: checked, or not armed yet
  bool own_reset_ = false;
  int chip_resets_ = 0;
  std::int64_t firmware_start_ns_ = 0;
  std::int64_t float_since_[2] = {-1, -1};  // RES, SCE: floating since, or -1

  enum TraceSignal : std::uint8_t { kTraceRes, kTraceSce, kTraceDc, kTraceSclk, kTraceSdin, kTraceRx, kTraceSignals };
  struct TraceEvent {
    std::int64_t time_ns;
    std::uint8_t signal;
    bool level;
  };
  void trace(std::int64_t time_ns, TraceSignal signal, bool level);
  bool tracing_ = false;
  std::vector<TraceEvent> trace_;  // each signal's events in time order
  std::int8_t traced_level_[kTraceSignals] = {-1, -1, -1, -1, -1, -1};

  std::uint64_t asleep_cycles_ = 0;
  std::uint16_t lowest_sp_ = 0xffff;
  std::vector<BoardBreachRecord> breaches_;
  std::bitset<static_cast<std::size_t>(BoardBreach::kCount)> reported_;  // board breaches that are recorded once per run
};

}  // namespace morquill::board
