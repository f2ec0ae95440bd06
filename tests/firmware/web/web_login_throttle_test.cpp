// The login's per-address delays: free failures, a delay that doubles up to
// its cap, addresses kept apart, a right login clearing its address, and the
// quietest address making room when all places are taken.
#include <gtest/gtest.h>

#include <cstdint>

#include "firmware/web/web_login_throttle.h"

namespace {

// Each test its own addresses: the table lives as long as the process.
uint32_t Address(uint32_t test, uint32_t host) { return 0x0A000000u | (test << 8) | host; }

TEST(WebLoginThrottle, DelaysDoubleAfterTheFreeFailuresUpToTheirCap) {
  const uint32_t client = Address(1, 1);
  uint32_t now = 1000;
  for (uint32_t i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i) {
    ASSERT_TRUE(WebLoginMayTry(client, now));
    WebLoginFailed(client, now);
  }
  EXPECT_TRUE(WebLoginMayTry(client, now)) << "the free failures cost nothing";
  uint32_t expected = WEB_LOGIN_FIRST_DELAY_MS;
  for (int failure = 0; failure < 12; ++failure) {
    WebLoginFailed(client, now);
    EXPECT_FALSE(WebLoginMayTry(client, now + expected - 1)) << failure;
    EXPECT_TRUE(WebLoginMayTry(client, now + expected)) << failure;
    now += expected;
    expected = expected * 2 < WEB_LOGIN_MAX_DELAY_MS ? expected * 2 : WEB_LOGIN_MAX_DELAY_MS;
  }
  EXPECT_EQ(expected, WEB_LOGIN_MAX_DELAY_MS);
  // Another address is not held; a right login clears the first.
  EXPECT_TRUE(WebLoginMayTry(Address(1, 2), now));
  WebLoginPassed(client);
  WebLoginFailed(client, now);
  EXPECT_TRUE(WebLoginMayTry(client, now));
}

TEST(WebLoginThrottle, TheClockMayWrap) {
  const uint32_t client = Address(2, 1);
  const uint32_t now = 0xFFFFFF00u;
  for (uint32_t i = 0; i <= WEB_LOGIN_FREE_FAILURES; ++i) WebLoginFailed(client, now);
  EXPECT_FALSE(WebLoginMayTry(client, now + 500));  // wrapped past zero
  EXPECT_TRUE(WebLoginMayTry(client, now + WEB_LOGIN_FIRST_DELAY_MS));
}

TEST(WebLoginThrottle, AFullTableForgetsTheQuietestAddress) {
  const uint32_t held = Address(3, 0);
  for (uint32_t i = 0; i <= WEB_LOGIN_FREE_FAILURES; ++i) WebLoginFailed(held, 5000);
  ASSERT_FALSE(WebLoginMayTry(held, 5000));
  // As many newer addresses as there are places: the held one, quietest, goes.
  for (uint32_t host = 1; host <= WEB_LOGIN_CLIENTS; ++host) WebLoginFailed(Address(3, host), 5001);
  EXPECT_TRUE(WebLoginMayTry(held, 5002));
  for (uint32_t i = 0; i <= WEB_LOGIN_FREE_FAILURES; ++i) WebLoginFailed(Address(3, 1), 5003);
  EXPECT_FALSE(WebLoginMayTry(Address(3, 1), 5003)) << "the newer ones are kept";
}

}  // namespace
