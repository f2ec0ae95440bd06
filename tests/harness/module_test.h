// The fixture of the end-to-end suites: one module in a folder of its own,
// started on the UART, and the texts its commands answer with.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "tests/harness/module_harness.h"

inline constexpr char kOk[] = "[OK]\r\n";
inline constexpr char kError[] = "[ERROR]\r\n";
inline constexpr char kInvalid[] = "[ERROR: INVALID INPUT]\r\n";
inline constexpr char kInvalidScid[] = "[ERROR: INVALID SCID]\r\n";

class ModuleTest : public ::testing::Test {
 protected:
  explicit ModuleTest(ModuleOptions options = {}) : module_(std::move(options)) {}

  // A fresh store leaves the host link to be chosen by the first byte: the
  // module starts and that byte picks the UART.
  void SetUp() override { ASSERT_TRUE(module_.start_on_uart()); }

  // Sends the line and expects its echo followed by answer.
  ::testing::AssertionResult Command(const std::string& line, const std::string& answer,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return module_.command(line, answer, deadline);
  }

  ModuleHarness module_;
};
