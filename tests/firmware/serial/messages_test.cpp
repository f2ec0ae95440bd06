// The status printer and the leveled prints, seen through the air command
// capture, which keeps what would have gone to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/app/air_capture.h"
#include "firmware/app/app_hooks.h"
#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/status_notify.h"
#include "platform/system/board_pins.h"
#include "tests/firmware/firmware_unit_test.h"

namespace {

// Drives the status printer and the leveled prints with the capture switched on and compares the
// text left in air_reply_buffer. Before each fixture test SetUp puts the level at 2, the event
// forms at '1' and the serial side in command mode with no data-mode socket. Notify sends one code
// and hands back the captured text, emptying the buffer so the next check sees only its own
// output. The LeveledPrint tests run without the fixture, so they save g_app_config themselves,
// restore it at the end and set the capture idle again.
class StatusPrinter : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    init_board_pins();
    g_app_config.message_level = 2;
    std::memcpy(g_app_config.event_format, "1111111111", 10);
    g_app_config.event_delay = 0;
    g_app_config.wifi_mode = 2;  // no interface: event 8 without its address lines
    std::memset(g_app_config.customer, 0, sizeof g_app_config.customer);
    SetSerialMode(SERIAL_MODE_COMMAND);
    SetDataModeSocketFlag(0);
    SetDataModeScid(NO_DATA_MODE_SOCKET);
    air_reply_buffer[0] = '\0';
    AirCaptureSetStatus(AIR_STATUS_CAPTURING);
  }
  static std::string Printed() {
    // The text must be copied out before the terminator is written at the front, which empties the
    // buffer for the next capture.
    std::string text = air_reply_buffer;
    air_reply_buffer[0] = '\0';
    return text;
  }
  static std::string Notify(int code, uint32_t argument = 0) {
    KVS2w_StatusNotifyArg(code, argument);
    return Printed();
  }
  static void SetCustomer(const char* name) {
    // The copy stops one byte short of the field, so the zeroed last byte ends even a name that is
    // too long.
    std::memset(g_app_config.customer, 0, sizeof g_app_config.customer);
    std::strncpy(g_app_config.customer, name, sizeof g_app_config.customer - 1);
  }
};

TEST_F(StatusPrinter, EveryCodeItsFullText) {
  // The index is the status code: 0 to 5 are results on a line of their own, 6 to 13 are events
  // with a line break in front as well.
  const char* const expected[] = {
      "[OK]\r\n",
      "[ERROR]\r\n",
      "[ERROR: INVALID INPUT]\r\n",
      "[ERROR: INVALID SCID]\r\n",
      "[ERROR: WiFi Status]\r\n",
      "[ERROR: Mode Status]\r\n",
      "\r\n[CONNECT 5]\r\n",
      "\r\n[DISCONNECT 5]\r\n",
      "\r\n[Link-Up Event]\r\n",
      "\r\n[Link-Down Event]\r\n",
      "\r\n[Reset Event]\r\n",
      "\r\n[TCP Send Error]\r\n",
      "\r\n[P2P Fail Event]\r\n",
      "\r\n[LISTEN 5]\r\n",
  };
  for (int code = 0; code <= 13; ++code) {
    EXPECT_EQ(Notify(code, 5), expected[code]) << "code " << code;
    // Some codes change the serial mode, so each one starts again from command mode.
    SetSerialMode(SERIAL_MODE_COMMAND);
  }
  // The socket id is printed in hexadecimal; the form without one gives 0.
  EXPECT_EQ(Notify(EVENT_CONNECT, 7), "\r\n[CONNECT 7]\r\n");
  KVS2w_StatusNotify(EVENT_CONNECT);
  EXPECT_EQ(Printed(), "\r\n[CONNECT 0]\r\n");
  // LISTEN still prints at level 1, and 0xA separates lowercase hexadecimal from decimal, which 5
  // and 7 cannot do.
  g_app_config.message_level = 1;
  EXPECT_EQ(Notify(EVENT_LISTEN, 0xA), "\r\n[LISTEN a]\r\n");
}

TEST_F(StatusPrinter, EventFormatPicksNothingFullOrShort) {
  const struct {
    char form;
    int code;
    const char* printed;
  } cases[] = {
      {'2', EVENT_CONNECT, "\r\n[1]\r\n"},
      {'2', EVENT_DISCONNECT, "\r\n[2]\r\n"},
      {'2', EVENT_LINK_UP, "\r\n[3]\r\n"},
      {'2', EVENT_LISTEN, "\r\n[8]\r\n"},
      {'0', EVENT_DISCONNECT, ""},
      {'0', EVENT_CONNECT, ""},
      {'1', EVENT_DISCONNECT, "\r\n[DISCONNECT 3]\r\n"},
  };
  for (const auto& c : cases) {
    std::memcpy(g_app_config.event_format, "1111111111", 10);
    // The form of an event stands at its code minus 5: DISCONNECT is code 7 and uses place 2,
    // LISTEN is 13 and uses place 8. The short form prints that same number.
    g_app_config.event_format[c.code - 5] = c.form;
    EXPECT_EQ(Notify(c.code, 3), c.printed) << "form " << c.form << " code " << c.code;
  }
  // Results have no short form.
  std::memcpy(g_app_config.event_format, "2222222222", 10);
  EXPECT_EQ(Notify(RESULT_OK), "[OK]\r\n");
}

TEST_F(StatusPrinter, LevelsDecideWhatIsShown) {
  // RESULT_OK and CONNECT stay hidden at level 1, where DISCONNECT already prints. The customer
  // name KELDRIM raises DISCONNECT to level 2; the longer KELDRIMX does not.
  const struct {
    uint8_t level;
    const char* customer;
    int code;
    bool shown;
  } cases[] = {
      {1, "", RESULT_OK, false},
      {1, "", EVENT_DISCONNECT, true},
      {1, "", EVENT_CONNECT, false},
      {2, "", RESULT_OK, true},
      {0, "", EVENT_DISCONNECT, false},
      {1, "KELDRIM", EVENT_DISCONNECT, false},
      {2, "KELDRIM", EVENT_DISCONNECT, true},
      {1, "KELDRIMX", EVENT_DISCONNECT, true},
      {1, "keldrim", EVENT_LINK_DOWN, true},
  };
  for (const auto& c : cases) {
    g_app_config.message_level = c.level;
    SetCustomer(c.customer);
    EXPECT_EQ(!Notify(c.code).empty(), c.shown)
        << "level " << int(c.level) << " customer '" << c.customer << "' code " << c.code;
  }
}

TEST_F(StatusPrinter, BadCodesAndFormsGiveOnlyTheirDiagnostic) {
  EXPECT_EQ(Notify(20), "");  // level 2: the diagnostic is level 3
  g_app_config.message_level = 3;
  EXPECT_EQ(Notify(20), "KVS2w_StatusNotify error 100 : 20\r\n");
  // The code is handled as signed, so values below the table are refused like those above it.
  EXPECT_EQ(Notify(-1), "KVS2w_StatusNotify error 100 : -1\r\n");
  // This code passes the range check that stops 20 and -1, and fails only when its text is looked
  // up.
  EXPECT_EQ(Notify(EVENT_NO_TEXT), "ProcessSimpleMessage error 1 \r\n\r\n");
  // Link-down is code 9, so its form is at place 4. A form other than '0', '1' or '2' gives error
  // 2 instead of the event.
  g_app_config.event_format[EVENT_LINK_DOWN - 5] = 'x';
  EXPECT_EQ(Notify(EVENT_LINK_DOWN), "ProcessSimpleMessage error 2 \r\n\r\n");
}

TEST_F(StatusPrinter, InvalidScidAndDisconnectLeaveDataMode) {
  platform_pin_set(GPIO_LED_2, false);  // data-mode indicator on
  SetSerialMode(SERIAL_MODE_DATA);
  Notify(RESULT_INVALID_SCID);
  EXPECT_EQ(SerialMode(), SERIAL_MODE_COMMAND);
  // The indicator is lit by a low pin, so a high pin here means that leaving data mode switched it
  // off.
  EXPECT_TRUE(platform_pin_get(GPIO_LED_2));

  // The data-mode socket itself disconnecting: it is forgotten, but a
  // data-mode socket exists, so the mode is left to the socket layer.
  SetSerialMode(SERIAL_MODE_DATA);
  SetDataModeSocketFlag(1);
  SetDataModeScid(2);
  Notify(EVENT_DISCONNECT, 2);
  EXPECT_EQ(DataModeScid(), NO_DATA_MODE_SOCKET);
  EXPECT_EQ(SerialMode(), SERIAL_MODE_DATA);

  // Another socket's disconnect leaves the data-mode socket alone.
  SetDataModeScid(2);
  // The argument is compared with the stored socket id: 1 is not 2, so the id stays.
  Notify(EVENT_DISCONNECT, 1);
  EXPECT_EQ(DataModeScid(), 2);

  // With the flag cleared, a disconnect ends data mode even though socket 1 is not the stored
  // socket 2. The flag decides about the mode, the id only about forgetting the socket.
  SetDataModeSocketFlag(0);
  Notify(EVENT_DISCONNECT, 1);
  EXPECT_EQ(SerialMode(), SERIAL_MODE_COMMAND);
}

TEST(LeveledPrint, LongOutputIsCutAtTheBuffer) {
  const app_config_record saved = g_app_config;
  g_app_config.message_level = 1;
  air_reply_buffer[0] = '\0';
  AirCaptureSetStatus(AIR_STATUS_CAPTURING);
  const std::string long_text(300, 'q');
  // The return value is the length after the cut, 255, not the 300 that snprintf would report.
  EXPECT_EQ(PrintReply("%s", long_text.c_str()), 255);
  EXPECT_EQ(std::string(air_reply_buffer), std::string(255, 'q'));
  // Outside text goes in as an argument and is printed as it stands.
  air_reply_buffer[0] = '\0';
  PrintReply("%s", "100%d %s %n");
  EXPECT_STREQ(air_reply_buffer, "100%d %s %n");
  AirCaptureSetStatus(AIR_STATUS_IDLE);
  g_app_config = saved;
}

TEST(LeveledPrint, CaptureKeeps1450CharactersAndMarksTheCut) {
  const app_config_record saved = g_app_config;
  g_app_config.message_level = 2;  // the overflow dots to the host are level 3
  air_reply_buffer[0] = '\0';
  AirCaptureSetStatus(AIR_STATUS_CAPTURING);
  std::string sent;
  for (int i = 0; i < 10; ++i) {
    // Each part has its own letter, so a lost, repeated or swapped part shows up in the
    // comparison.
    const std::string part(200, static_cast<char>('a' + i));
    PrintInfo("%s", part.c_str());
    sent += part;
  }
  AirCaptureSetStatus(AIR_STATUS_IDLE);
  // Going idle leaves the captured text in place, so it can still be read here.
  const std::string reply = air_reply_buffer;
  EXPECT_EQ(reply.size(), 1459u);
  // Seven parts fill 1400 characters and the eighth is cut after 50. The nine dots come on top of
  // the 1450, which makes 1459.
  EXPECT_EQ(reply.substr(0, 1450), sent.substr(0, 1450));
  EXPECT_EQ(reply.substr(1450), ".........");
  g_app_config = saved;
}

TEST(LeveledPrint, EachRoutineItsLevel) {
  const app_config_record saved = g_app_config;
  AirCaptureSetStatus(AIR_STATUS_CAPTURING);
  for (uint8_t level = 0; level <= 3; ++level) {
    g_app_config.message_level = level;
    air_reply_buffer[0] = '\0';
    PrintReply("R");
    PrintInfo("I");
    PrintDebug("D");
    PrintError("E");
    // Indexed by level: each level keeps the output of those below it, and level 3 adds both debug
    // and error. Only PrintError ends the line itself.
    const char* expected[] = {"", "R", "RI", "RIDE\r\n"};
    EXPECT_STREQ(air_reply_buffer, expected[level]) << "level " << int(level);
  }
  AirCaptureSetStatus(AIR_STATUS_IDLE);
  g_app_config = saved;
}

}  // namespace
