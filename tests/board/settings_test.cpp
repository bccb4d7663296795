// The board's own settings: settings frames followed at once, kept in EEPROM
// across a power cycle or forgotten, damaged ones shown as pictures or
// ignored and never followed, the saved record read blank, bad or good, and
// the picture turned upside down or inverted pixel for pixel.
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "settings_frame.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSettleNs = 3 * kMs;

using settings_frame::Action;
using settings_frame::kKeep;

settings_frame::Request request(Action action, std::uint8_t voltage = kKeep, std::uint8_t inverse = kKeep,
                                std::uint8_t upside_down = kKeep, std::uint8_t start_card = kKeep) {
  return {action, {voltage, kKeep, kKeep, inverse, upside_down, start_card}};
}

std::vector<std::uint8_t> settings_frame_of(const settings_frame::Request& r) {
  std::vector<std::uint8_t> frame(kFrameBytes, 0);
  settings_frame::write(r, frame.data() + kFrameBandsOffset);
  return frame;
}

// The record the firmware keeps, made here byte by byte: version 1, the six
// values, CRC-16/XMODEM of those seven bytes, high byte first.
std::vector<std::uint8_t> eeprom_with(std::vector<std::uint8_t> record) {
  std::vector<std::uint8_t> eeprom(1024, 0xff);
  std::copy(record.begin(), record.end(), eeprom.begin());
  return eeprom;
}

std::vector<std::uint8_t> good_record(std::uint8_t voltage, std::uint8_t start_card) {
  std::vector<std::uint8_t> r = {1, voltage, 4, 0, 0, 0, start_card};
  std::uint16_t crc = 0;
  for (std::uint8_t b : r) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  r.push_back(static_cast<std::uint8_t>(crc >> 8));
  r.push_back(static_cast<std::uint8_t>(crc));
  return r;
}

Picture picture_of_frame(const std::vector<std::uint8_t>& bytes) {
  Frame frame{};
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  return decode_frame(frame);
}

class BoardSettings : public BoardTest {
 protected:
  // Sends `frame` and runs until it is shown (or would be), then a quiet line.
  void send_and_settle(const std::vector<std::uint8_t>& frame) {
    board_->send_frame(frame);
    board_->run_until(board_->line_done_ns() + kSettleNs);
    board_->quiet(25 * kMs);
  }
  int voltage() const { return board_->display().state().operating_voltage; }
};

TEST(SettingsFrame, CheckIsCrc16Xmodem) {
  // The standard check value of CRC-16/XMODEM over "123456789".
  const std::string text = "123456789";
  EXPECT_EQ(settings_frame::crc_xmodem(reinterpret_cast<const std::uint8_t*>(text.data()), 9), 0x31c3);
  // The frame as laid out byte by byte: signature, version, action, values, fill, check.
  const std::vector<std::uint8_t> frame = settings_frame_of(request(Action::kSave, 0x45, 1));
  EXPECT_EQ(std::string(frame.begin() + 1, frame.begin() + 17), "MORQUILLSETTINGS");
  EXPECT_EQ(frame[17], 1);
  EXPECT_EQ(frame[18], 2);
  EXPECT_EQ(frame[19], 0x45);
  EXPECT_EQ(frame[22], 1);
  EXPECT_EQ(frame[25], 0x5a);
  EXPECT_EQ(frame[502], 0x5a);
  const std::uint16_t check = settings_frame::crc_xmodem(frame.data() + 1, 502);
  EXPECT_EQ(frame[503], check >> 8);
  EXPECT_EQ(frame[504], check & 0xff);
}

TEST_F(BoardSettings, TriedAtOnceSavedAcrossAPowerCycleAndForgotten) {
  power_up();
  EXPECT_EQ(voltage(), 0x3c) << "the firmware's default";
  send_and_settle(settings_frame_of(request(Action::kTry, 0x50)));
  EXPECT_EQ(voltage(), 0x50) << "a tried value takes effect at once";
  const Picture picture = random_picture(7);
  send_and_settle(frame_of(picture));
  EXPECT_EQ(board_->cards(), 2u) << "the card at power-up and after the settings frame";
  expect_glass(picture, "the picture after the card");
  EXPECT_EQ(voltage(), 0x50) << "the settings sent after the frame";

  board_->power_cycle(kPowerOffNs);
  power_up();
  board_->run_until(board_->now_ns() + kPowerOffNs + kStartUpDeadlineNs);
  EXPECT_EQ(voltage(), 0x3c) << "a tried value ends with the power";

  send_and_settle(settings_frame_of(request(Action::kSave, 0x45, kKeep, kKeep, 0)));
  EXPECT_EQ(voltage(), 0x45);
  const std::vector<std::uint8_t> saved = board_->eeprom();
  ASSERT_EQ(saved.size(), 1024u);
  EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.begin() + 9), good_record(0x45, 0));
  board_->power_cycle(kPowerOffNs);
  board_->run_until(board_->now_ns() + kPowerOffNs + kStartUpDeadlineNs);
  EXPECT_EQ(voltage(), 0x45) << "a saved value survives the power cycle";
  EXPECT_TRUE(board_->display().glass() == Picture{}) << "the start card is off";

  send_and_settle(settings_frame_of(request(Action::kDefaults)));
  EXPECT_EQ(voltage(), 0x3c);
  EXPECT_EQ(board_->eeprom()[0], 0xff) << "the record is blank again";
  board_->power_cycle(kPowerOffNs);
  board_->run_until(board_->now_ns() + kPowerOffNs + kStartUpDeadlineNs);
  EXPECT_EQ(voltage(), 0x3c);
  EXPECT_EQ(board_->never_sent_pictures(), 0u);
  expect_no_breach();
}

// Each EEPROM cell lasts about 100,000 writes: a save writes only the bytes
// that changed, and the same settings saved again write none.
TEST_F(BoardSettings, ASaveWritesOnlyTheBytesThatChanged) {
  power_up();
  const struct {
    const char* name;
    settings_frame::Request request;
    std::uint64_t writes;  // at most
    std::uint64_t at_least;
  } cases[] = {
      {"the first save: the whole record", request(Action::kSave, 0x45), 9, 9},
      {"the same again", request(Action::kSave, 0x45), 0, 0},
      {"tried only", request(Action::kTry, 0x47), 0, 0},
      {"another contrast: the value and the check", request(Action::kSave, 0x46), 3, 1},
      {"a value kept as it is", request(Action::kSave, kKeep), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = board_->eeprom_writes();
    send_and_settle(settings_frame_of(c.request));
    const std::uint64_t writes = board_->eeprom_writes() - before;
    EXPECT_LE(writes, c.writes);
    EXPECT_GE(writes, c.at_least);
  }
  expect_no_breach();
}

// A stock Uno resets when its port is opened: what was tried holds until
// the power goes, so a host started after a sweep finds it.
TEST(BoardSettingsReset, ATriedValueSurvivesAResetOnOpen) {
  std::string error;
  BoardWiring wiring;
  wiring.reset_on_open = true;
  wiring.pull_resistors = true;
  auto board = Board::load(MORQUILL_FIRMWARE, error, wiring);
  ASSERT_TRUE(board) << error;
  board->run_until(kStartUpDeadlineNs);
  board->send_frame(settings_frame_of(request(Action::kTry, 0x52)));
  board->run_until(board->line_done_ns() + kSettleNs);
  ASSERT_EQ(board->display().state().operating_voltage, 0x52);
  board->port_opened();
  board->run_until(board->now_ns() + kStartUpDelayNs + kDefaultBootloaderNs + kStartUpDeadlineNs);
  EXPECT_EQ(board->chip_resets(), 1);
  EXPECT_EQ(board->display().state().operating_voltage, 0x52);
  for (const std::string& line : board->breach_lines()) ADD_FAILURE() << "breach at " << line;
}

TEST_F(BoardSettings, TheSavedRecordBlankBadOrGood) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> eeprom;
    int voltage;
    bool card;
  } cases[] = {
      {"blank", std::vector<std::uint8_t>(1024, 0xff), 0x3c, true},
      {"all zeros", std::vector<std::uint8_t>(1024, 0x00), 0x3c, true},
      {"good", eeprom_with(good_record(0x45, 0)), 0x45, false},
      {"bad check", eeprom_with([] {
         auto r = good_record(0x45, 0);
         r[8] ^= 1;
         return r;
       }()),
       0x3c, true},
      {"unknown version", eeprom_with([] {
         auto r = good_record(0x45, 0);
         r[0] = 2;
         return r;
       }()),
       0x3c, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    board_ = Board::load(MORQUILL_FIRMWARE, error);
    ASSERT_TRUE(board_) << error;
    board_->set_eeprom(c.eeprom);
    power_up();
    EXPECT_EQ(voltage(), c.voltage);
    EXPECT_EQ(board_->cards(), c.card ? 1u : 0u);
    EXPECT_EQ(board_->display().glass() == Picture{}, !c.card);
    expect_no_breach();
  }
}

// Each damage of a settings frame: a signature byte or the check makes it a
// picture, shown as any other; a version or a value this firmware does not
// know makes it ignored, the glass keeping what it showed. Never followed.
TEST_F(BoardSettings, DamagedSettingsFramesAreNeverFollowed) {
  struct Case {
    std::string name;
    int at;  // byte of the frame (the lead is 0)
    std::uint8_t value;
    bool picture;
    bool recheck = true;  // the check made to fit the damaged bytes
  };
  std::vector<Case> cases;
  for (int i = 0; i < 16; ++i) cases.push_back({"signature byte " + std::to_string(i), 1 + i, 0x20, true});
  cases.push_back({"check, high byte", 503, 0, true, false});
  cases.push_back({"check, low byte", 504, 0, true, false});
  cases.push_back({"a value, check kept", 19, 0x51, true, false});
  cases.push_back({"version 2", 17, 2, false});
  cases.push_back({"version 0", 17, 0, false});
  cases.push_back({"action 0", 18, 0, false});
  cases.push_back({"action 5", 18, 5, false});
  cases.push_back({"operating voltage 0", 19, 0, false});
  cases.push_back({"operating voltage 128", 19, 128, false});
  cases.push_back({"bias 8", 20, 8, false});
  cases.push_back({"temperature coefficient 4", 21, 4, false});
  cases.push_back({"inverse 2", 22, 2, false});
  cases.push_back({"upside down 2", 23, 2, false});
  cases.push_back({"start card 2", 24, 2, false});
  power_up();
  const Picture before = random_picture(40);
  std::uint64_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_and_settle(frame_of(before));
    std::vector<std::uint8_t> frame = settings_frame_of(request(Action::kTry, 0x50, 1, 1));
    frame[static_cast<std::size_t>(c.at)] = c.value;
    if (c.recheck) {
      // The check made right again: only the damage itself is wrong.
      const std::uint16_t check = settings_frame::crc_xmodem(frame.data() + 1, 502);
      frame[503] = static_cast<std::uint8_t>(check >> 8);
      frame[504] = static_cast<std::uint8_t>(check);
    }
    send_and_settle(frame);
    EXPECT_EQ(voltage(), 0x3c) << "followed";
    EXPECT_EQ(static_cast<int>(board_->display().state().mode), static_cast<int>(DisplayMode::kNormal)) << "followed";
    expect_glass(c.picture ? picture_of_frame(frame) : before, c.picture ? "shown as a picture" : "ignored");
    shown += c.picture ? 2 : 1;
    EXPECT_EQ(board_->shown().size(), shown);
  }
  EXPECT_EQ(board_->line_counts().settings, cases.size() - 19u) << "the ignored ones";
  EXPECT_EQ(board_->cards(), 1u) << "only at power-up";
  EXPECT_EQ(board_->never_sent_pictures(), 0u);
  expect_no_breach();
}

// Turned and inverted, pixel for pixel, from the picture itself rather than
// through the bench's own turn of RAM.
TEST_F(BoardSettings, UpsideDownAndInversePixelForPixel) {
  power_up();
  const struct {
    const char* name;
    std::uint8_t inverse, upside_down;
  } cases[] = {{"upside down", 0, 1}, {"inverse", 1, 0}, {"both", 1, 1}, {"neither", 0, 0}};
  std::uint32_t seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send_and_settle(settings_frame_of(request(Action::kTry, kKeep, c.inverse, c.upside_down)));
    const Picture picture = random_picture(++seed);
    send_and_settle(frame_of(picture));
    Picture expected;
    for (int y = 0; y < kHeightPx; ++y) {
      for (int x = 0; x < kWidthPx; ++x) {
        const int from_x = c.upside_down ? kWidthPx - 1 - x : x;
        const int from_y = c.upside_down ? kHeightPx - 1 - y : y;
        expected.pixels[static_cast<std::size_t>(y * kWidthPx + x)] =
            picture.dark(from_x, from_y) != (c.inverse != 0) ? 1 : 0;
      }
    }
    expect_glass(expected, c.name);
  }
  EXPECT_EQ(board_->shown().size(), std::size(cases));
  EXPECT_EQ(board_->never_sent_pictures(), 0u);
  expect_no_breach();
}

}  // namespace
}  // namespace morquill::board
