// Management commands over the module's pty: the MCU power-save period and
// its replacement, the radio's transmit power as the radio reports it, and
// the event delay's range.
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

constexpr char kEnable[] = "Enable Power Save Mode\r\n";
constexpr char kDisable[] = "Disable Power Save Mode\r\n";

class MgmtCommands : public SocketModule {
 protected:
  MgmtCommands() : SocketModule({.control = true}) {}
};

TEST_F(MgmtCommands, PowerSavePeriodEndsOnceEvenWhenRenewed) {
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  struct row {
    const char* name;
    int renewals;
  };
  for (const row& r : {row{"single period", 0}, row{"renewed before it ended", 2}}) {
    SCOPED_TRACE(r.name);
    for (int i = 0; i <= r.renewals; ++i) ASSERT_TRUE(Command("AT+MMCUPS=1,100", std::string(kEnable) + kOk));
    std::string received;
    ASSERT_TRUE(module_.read_until(kDisable, 3s, &received));
    EXPECT_EQ(received, kDisable);
    // A period left registered would end again every 100 ms.
    EXPECT_TRUE(module_.expect_nothing_more(1200ms));
  }
  // The module still answers, and a period can be asked for again.
  ASSERT_TRUE(Command("AT+MMCUPS=1,100", std::string(kEnable) + kOk));
  EXPECT_TRUE(module_.expect(kDisable, 3s));
}

TEST_F(MgmtCommands, TransmitPowerIsSetOnTheRadioAndReadBack) {
  for (const char* dbm : {"0", "20", "31"}) {
    SCOPED_TRACE(dbm);
    ASSERT_TRUE(Command(std::string("AT+MTXP=") + dbm, kOk));
    // The answer has no line end of its own.
    EXPECT_TRUE(Command("AT+MTXP=?", std::string(dbm) + " dBm" + kOk));
    EXPECT_TRUE(module_.wait_control("radio state", std::string(" tx_power=") + dbm + " "));
  }
  for (const char* bad : {"32", "-1", "", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(Command(std::string("AT+MTXP=") + bad, kInvalid));
  }
  EXPECT_TRUE(Command("AT+MTXP=?", std::string("31 dBm") + kOk));
}

TEST_F(MgmtCommands, EventDelayTakesOneToTwoHundredFiftyFive) {
  EXPECT_TRUE(Command("AT+MEVTDELAY=?", std::string("0\r\n") + kOk));
  for (const char* delay : {"255", "10", "1"}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(Command(std::string("AT+MEVTDELAY=") + delay, kOk));
    EXPECT_TRUE(Command("AT+MEVTDELAY=?", std::string(delay) + "\r\n" + kOk));
  }
  ASSERT_TRUE(Command("AT+MEVTDELAY=200", kOk));
  // Values that do not fit the stored byte are refused, not wrapped; 0 is
  // no delay and refused too.
  for (const char* bad : {"0", "256", "1000", "-1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(Command(std::string("AT+MEVTDELAY=") + bad, kInvalid));
  }
  EXPECT_TRUE(Command("AT+MEVTDELAY=?", std::string("200\r\n") + kOk));
}

}  // namespace
