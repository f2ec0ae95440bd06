// The command protocol on the module's UART, end to end: a virtual module
// on a pseudo-terminal, spoken to as a host would.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "firmware/config/config_record.h"
#include "platform/store/dct_store.h"
#include "tests/harness/held_output.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

::testing::AssertionResult ReadStoredRecord(const std::string& store, app_config_record* record) {
  const std::vector<uint8_t> image = ReadFile(store);
  if (image.size() != DCT_IMAGE_SIZE) return ::testing::AssertionFailure() << "store has " << image.size() << " bytes";
  std::memcpy(record, image.data() + DCT_APP_OFFSET, sizeof *record);
  return ::testing::AssertionSuccess();
}

// Changes the stored record as a configuration image would, CRC included.
::testing::AssertionResult PatchStoredRecord(const std::string& store,
                                             const std::function<void(app_config_record&)>& change) {
  std::vector<uint8_t> image = ReadFile(store);
  if (image.size() != DCT_IMAGE_SIZE) return ::testing::AssertionFailure() << "store has " << image.size() << " bytes";
  app_config_record record;
  std::memcpy(&record, image.data() + DCT_APP_OFFSET, sizeof record);
  change(record);
  std::memcpy(image.data() + DCT_APP_OFFSET, &record, sizeof record);
  const uint32_t crc = dct_crc32(image.data() + DCT_IMAGE_HEADER_SIZE, image.size() - DCT_IMAGE_HEADER_SIZE);
  std::memcpy(image.data() + offsetof(dct_image_header, crc32), &crc, sizeof crc);
  std::ofstream out(store, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out.good() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << store;
}

// A fresh module answers its first host byte by choosing the UART for good
// and restarting; the tests below talk to it after that.
class SerialCore : public ModuleTest {
 protected:
  // Power-cycles the module with a changed stored record; the banner (when
  // the record asks for one) is left for the test to read.
  void RestartWith(const std::function<void(app_config_record&)>& change) {
    module_.stop();
    ASSERT_TRUE(PatchStoredRecord(module_.store_path(), change));
    ASSERT_TRUE(module_.start());
  }
};

TEST(HostLinkSelection, FirstByteOnAFreshStoreSavesUartAndRestarts) {
  ModuleHarness module;
  ASSERT_TRUE(module.start());
  ASSERT_TRUE(module.read_until(kBootBanner));
  ASSERT_TRUE(module.send("a"));
  // Not echoed: the byte that selects the link is never delivered.
  ASSERT_TRUE(module.expect("[OK]\r\n"));
  ASSERT_TRUE(module.wait_for_start(2));
  EXPECT_EQ(module.start_cause(2), "software reset");
  ASSERT_TRUE(module.expect(kBootBanner));

  app_config_record record;
  ASSERT_TRUE(ReadStoredRecord(module.store_path(), &record));
  EXPECT_EQ(record.host_interface_mode, 1);
  EXPECT_EQ(record.spi_mode, 0);

  // Chosen for good: the next bytes are commands, and no restart follows.
  ASSERT_TRUE(module.send("AT\r"));
  ASSERT_TRUE(module.expect("AT\r\n[OK]\r\n"));
  ASSERT_TRUE(module.expect_nothing_more());
  EXPECT_EQ(module.starts_seen(), 2u);
}

TEST_F(SerialCore, AtAndNamesInEitherCase) {
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"AT", "[OK]\r\n"},
      {"at", "[OK]\r\n"},
      {"aT", "[OK]\r\n"},
      {"At+mspi=?", "1,0\r\n[OK]\r\n"},
      {"AT+MSPI=?", "1,0\r\n[OK]\r\n"},
      {"aT+MsPi=?", "1,0\r\n[OK]\r\n"},
      {"at+minfo", "FW version/HW version\r\n1.0.4.9/Ravio800 Rev 1.0\r\n[OK]\r\n"},
      {"AT+mInfo", "FW version/HW version\r\n1.0.4.9/Ravio800 Rev 1.0\r\n[OK]\r\n"},
      // A known name runs its command with the rest of the line as argument:
      // "XYZ" is no scan filter (those begin with "=").
      {"AT+WSCANXYZ", "[ERROR: INVALID INPUT]\r\n"},
      {"xt+MHELP", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+WSET", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+NOPE", "[ERROR: INVALID INPUT]\r\n"},
      {"hello", "[ERROR: INVALID INPUT]\r\n"},
      {"A", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+MSPI=", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+MSPI=2", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+MSPI=2,4", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+MSPI=3,9", "[ERROR: INVALID INPUT]\r\n"},
      {"AT+MSPI=4294967297,9", "[ERROR: INVALID INPUT]\r\n"},  // no wrap to 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(module_.send(std::string(c.line) + "\r"));
    ASSERT_TRUE(module_.expect(std::string(c.line) + "\r\n" + c.answer));
  }
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, EmptyLinesPrintNothingAndLfIsNeitherEchoedNorRun) {
  ASSERT_TRUE(module_.send("\r\r"));
  ASSERT_TRUE(module_.expect("\r\n\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
  // CR LF line ends: the LF is dropped, before or after the line.
  ASSERT_TRUE(module_.send("AT\r\n\nAT\r\n"));
  ASSERT_TRUE(module_.expect("AT\r\n[OK]\r\nAT\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, RepeatReplaysThePreviousLine) {
  // Before any line ran there is nothing to repeat.
  ASSERT_TRUE(module_.send("A/"));
  ASSERT_TRUE(module_.expect("A/[ERROR: INVALID INPUT]\r\n"));

  ASSERT_TRUE(module_.send("AT+MSPI=?\r"));
  ASSERT_TRUE(module_.expect("AT+MSPI=?\r\n1,0\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.send("a/"));
  ASSERT_TRUE(module_.expect("a/1,0\r\n[OK]\r\n"));
  // The previous line survives its own repeat.
  ASSERT_TRUE(module_.send("A/"));
  ASSERT_TRUE(module_.expect("A/1,0\r\n[OK]\r\n"));
  // Only "A" then "/" repeats; "BA/" is an ordinary line.
  ASSERT_TRUE(module_.send("BA/\r"));
  ASSERT_TRUE(module_.expect("BA/\r\n[ERROR: INVALID INPUT]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, BackspaceIsEchoedAndTakesBackOneCharacter) {
  ASSERT_TRUE(module_.send("\b\bAX\bT\r"));
  ASSERT_TRUE(module_.expect("\b\bAX\bT\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.send("AT+\b\b\bAT\r"));
  ASSERT_TRUE(module_.expect("AT+\b\b\bAT\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

// Only the first 255 characters of a line count: cut there, the line below
// selects SPI mode 9 and restarts; whole, its SPI mode would be refused.
TEST_F(SerialCore, LongLineRunsWithItsFirst255Characters) {
  std::string line = "AT+MSPI=";
  line += std::string(255 - line.size() - 3, ' ');
  line += "2,9";
  ASSERT_EQ(line.size(), 255u);
  line += std::string(45, '9');
  ASSERT_TRUE(module_.send(line + "\r"));
  ASSERT_TRUE(module_.expect(line + "\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.wait_for_start(3));

  app_config_record record;
  ASSERT_TRUE(ReadStoredRecord(module_.store_path(), &record));
  EXPECT_EQ(record.host_interface_mode, 2);
  EXPECT_EQ(record.spi_mode, 9);
  // In SPI mode the UART stays silent, banner included.
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, EchoOffRunsLinesSilently) {
  RestartWith([](app_config_record& r) { r.echo = 0; });
  ASSERT_TRUE(module_.expect(kBootBanner));
  ASSERT_TRUE(module_.send("AT\r\b\nAT+NOPE\r"));
  ASSERT_TRUE(module_.expect("[OK]\r\n[ERROR: INVALID INPUT]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, MessageLevelOneShowsQueryAnswersOnly) {
  RestartWith([](app_config_record& r) { r.message_level = 1; });
  // No banner and no result texts at level 1; the echo and the query answer stay.
  ASSERT_TRUE(module_.send("AT\rAT+MSPI=?\rAT+NOPE\r"));
  ASSERT_TRUE(module_.expect("AT\r\nAT+MSPI=?\r\n1,0\r\nAT+NOPE\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, MessageLevelThreeAddsStartDiagnostics) {
  RestartWith([](app_config_record& r) { r.message_level = 3; });
  ASSERT_TRUE(
      module_.expect("\r\nPlatform BCMUSI11 initialised\r\nInitialising NetX v5.6\r\nCreating Packet pools\r\n"
                     "Starting Wiced v2.4.0\r\nWWD SDIO interface initialised\r\nWLAN MAC Address : "));
  ASSERT_TRUE(module_.read_until(std::string("\r\n") + kBootBanner));
  // The default variant keeps the blank store's antenna byte, which the
  // radio refuses when start-up selects it.
  ASSERT_TRUE(module_.expect("Antenna configure error(255)\r\n"));
  ASSERT_TRUE(module_.send("AT\r"));
  ASSERT_TRUE(module_.expect("AT\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

TEST_F(SerialCore, BannerFollowsItsEventFormat) {
  RestartWith([](app_config_record& r) { r.event_format[0] = '2'; });
  ASSERT_TRUE(module_.expect("\r\n[0]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
  RestartWith([](app_config_record& r) { r.event_format[0] = '0'; });
  ASSERT_TRUE(module_.send("AT\r"));
  ASSERT_TRUE(module_.expect("AT\r\n[OK]\r\n"));
  ASSERT_TRUE(module_.expect_nothing_more());
}

// The pty's reader is the host here: 40 answers are far more than the pty
// holds.
TEST_F(SerialCore, HostHoldingTheOutputPastTheSystemMonitorLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(ExpectHeldOutputArrivesWhole(module_, 40));
  EXPECT_EQ(module_.starts_seen(), 2u);
  ASSERT_TRUE(module_.command("AT", kOk));
}

}  // namespace
