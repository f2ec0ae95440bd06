// The management handlers' argument checks and what they leave in the live
// record, and the store failures they must report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "platform/store/dct_store.h"

namespace {

// Runs command handlers against the live record g_app_config, which is rebuilt from the factory
// defaults before each test, and judges them by their result code and by what the record holds
// afterwards. Argument rules are kept in a table walked by one loop, where a refused row must
// leave the record byte for byte as it was. The login and power-save tests drive their handlers
// directly. A derived fixture opens a real store and then deletes its folder, so that a handler
// that has to save reports an error.
struct handler_case {
  int (*handler)(char*);
  const char* args;
  int result;
  std::function<bool(const app_config_record&)> holds;  // null: nothing to check
};

class Handlers : public ::testing::Test {
 protected:
  // The record is zeroed before the defaults go in, so nothing a previous test stored survives in
  // a field the defaults might not set. The customer text is written last, on top of the defaults.
  void SetUp() override {
    std::memset(&g_app_config, 0, sizeof g_app_config);
    ApplyFactoryDefaults(g_app_config);
    ConfigTextSet(g_app_config.customer, "OSTREL");
  }

  // The handlers take a writable char*, so the literal is copied into a string first. That copy
  // dies when the call returns, so a check has to look at the record and not at the argument text.
  static int Run(int (*handler)(char*), const char* args) {
    std::string text = args;
    return handler(text.data());
  }
};

TEST_F(Handlers, ArgumentsAreCheckedAndStored) {
  // The record is not reset between rows, so an accepted value is still there for the rows after
  // it. Limits come in pairs: a delay of 256 is refused and 255 taken, 65536 is refused and 65535
  // taken.
  const handler_case cases[] = {
      {KVCmd_MMSG, "0", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMSG, "4", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMSG, "", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMSG, "3", RESULT_OK, [](const auto& r) { return r.message_level == 3; }},
      {KVCmd_MECHO, "2", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MECHO, "0", RESULT_OK, [](const auto& r) { return r.echo == 0; }},
      {KVCmd_MEVTMSG, "?", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTMSG, "1", RESULT_OK, [](const auto& r) { return r.listen_event_enabled == 1; }},
      {KVCmd_MEVTFORM, "222222222", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTFORM, "22222222220", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTFORM, "2222222223", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTFORM, "0120120120", RESULT_OK,
       [](const auto& r) { return std::memcmp(r.event_format, "0120120120", 10) == 0; }},
      // The delay has one byte: what does not fit is refused, never wrapped;
      // 0 is no delay at all and refused too.
      {KVCmd_MEVTDELAY, "256", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTDELAY, "1000", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTDELAY, "0", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEVTDELAY, "255", RESULT_OK, [](const auto& r) { return r.event_delay == 255; }},
      {KVCmd_MEVTDELAY, "1", RESULT_OK, [](const auto& r) { return r.event_delay == 1; }},
      {KVCmd_MEXT1, "11", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEXT1, "11,65536", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MEXT1, "11,65535", RESULT_OK,
       [](const auto& r) { return r.mext1_values[0] == 11 && r.mext1_values[1] == 65535; }},
      {KVCmd_MCUSTOM, "Vanto", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MCUSTOM, "", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MCUSTOM, "TALMORE", RESULT_OK,
       [](const auto& r) { return std::memcmp(r.customer, "TALMORE\0\0\0\0\0\0\0\0\0\0\0\0\0", 20) == 0; }},
      {KVCmd_MCSTGPIO, "2", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MCSTGPIO, "1", RESULT_OK, [](const auto& r) { return r.pin_mode == 1; }},
      {KVCmd_MTXP, "32", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMCUPS, "0", RESULT_OK, nullptr},
      {KVCmd_MMCUPS, "1", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMCUPS, "1,99", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMCUPS, "1,3600001", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MMCUPS, "?", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MSPI, "2", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MSPI, "2,4", RESULT_INVALID_INPUT, nullptr},
      {KVCmd_MSPI, "3,9", RESULT_INVALID_INPUT, nullptr},
  };
  for (const handler_case& c : cases) {
    SCOPED_TRACE(c.args);
    // Taken anew for each row, since accepted rows above have already changed the record.
    const app_config_record before = g_app_config;
    // A wrong result ends the whole table, because the later rows would run on a record in an
    // unexpected state.
    ASSERT_EQ(Run(c.handler, c.args), c.result);
    if (c.result != RESULT_OK) {
      EXPECT_EQ(std::memcmp(&before, &g_app_config, sizeof before), 0) << "a refused command changed the record";
    }
    // An empty std::function tests false; calling it would throw std::bad_function_call, so rows
    // with nullptr skip this check.
    if (c.holds) {
      EXPECT_TRUE(c.holds(g_app_config));
    }
  }
}

TEST_F(Handlers, WebLoginChangesOnlyWithTheOldLogin) {
  ConfigTextSet(g_app_config.web_user, "admin");
  ConfigTextSet(g_app_config.web_password, "secret");
  // One character more than a login field takes: 21 are refused below, and substr(1) cuts the same
  // text to the 20 that are accepted.
  const std::string long_text(21, 'x');
  EXPECT_EQ(Run(KVCmd_MCWUI, "admin,wrong,new,pass"), RESULT_INVALID_INPUT);
  // Differs from the stored user name in the case of one letter, so the comparison has to be
  // case-sensitive.
  EXPECT_EQ(Run(KVCmd_MCWUI, "Admin,secret,new,pass"), RESULT_INVALID_INPUT);
  EXPECT_EQ(Run(KVCmd_MCWUI, "admin,secret,new"), RESULT_INVALID_INPUT);
  EXPECT_EQ(Run(KVCmd_MCWUI, ("admin,secret,new," + long_text).c_str()), RESULT_INVALID_INPUT);
  // Checked after all four refusals, so a partial change by one of them would show here.
  EXPECT_STREQ(g_app_config.web_password, "secret");
  EXPECT_EQ(Run(KVCmd_MCWUI, ("admin,secret," + long_text.substr(1) + ",pass").c_str()), RESULT_OK);
  EXPECT_STREQ(g_app_config.web_user, long_text.substr(1).c_str());
  EXPECT_STREQ(g_app_config.web_password, "pass");
}

TEST_F(Handlers, PowerSaveNeedsTheStationLink) {
  // No station link: refused before anything is recorded.
  EXPECT_EQ(Run(KVCmd_MWIFIPS, "1"), RESULT_ERROR);
  EXPECT_EQ(Run(KVCmd_MWIFIPS, "2,15"), RESULT_ERROR);
}

// A store whose folder is gone refuses every write.
class FailingStore : public Handlers {
 protected:
  // The base set-up runs first to fill the live record; the store is opened afterwards and does
  // not replace that step.
  void SetUp() override {
    Handlers::SetUp();
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/mgmt_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::string path = folder_ + "/ravio800.dct";
    char error[256];
    // The store has to open properly before its folder goes, otherwise the tests would meet a
    // store that was never there instead of one that stops accepting writes.
    ASSERT_NE(dct_store_open(path.c_str(), error, sizeof error), DCT_OPEN_UNUSABLE) << error;
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(FailingStore, FailedSavesAreReportedAsErrors) {
  EXPECT_EQ(Run(KVCmd_MPROF, "S"), RESULT_ERROR);
  // The sixth field, W, follows the five UART settings. These are all valid, so the error comes
  // from the save and not from the parser.
  EXPECT_EQ(Run(KVCmd_USET, "9600,N,8,1,N,W"), RESULT_ERROR);
  // Without the reset in the store there is no "[OK]" and no restart.
  EXPECT_EQ(Run(KVCmd_MFDEF, "FR"), RESULT_ERROR);
  // A lone 1 gets past the argument check, unlike the MSPI rows in the table above, so the result
  // is RESULT_ERROR and not RESULT_INVALID_INPUT.
  EXPECT_EQ(Run(KVCmd_MSPI, "1"), RESULT_ERROR);
}

TEST_F(FailingStore, RefusedFactoryResetLeavesTheRunningSettings) {
  // Both commands succeed on the broken store, which shows that they change the live record
  // without needing a store write. They give the record values that a reset would have to
  // overwrite.
  ASSERT_EQ(Run(KVCmd_SDNAME, "kept.example"), RESULT_OK);
  ASSERT_EQ(Run(KVCmd_MMSG, "3"), RESULT_OK);
  const app_config_record before = g_app_config;
  EXPECT_EQ(Run(KVCmd_MFDEF, "FR"), RESULT_ERROR);
  // Defaults copied into the live record before the failed save would be caught here, as the
  // domain name and message level set above would be lost.
  EXPECT_EQ(std::memcmp(&before, &g_app_config, sizeof before), 0) << "the refused reset changed the record";
  EXPECT_STREQ(g_app_config.domain_name, "kept.example");
}

}  // namespace
