// What the socket end-to-end tests share: a module on its pseudo-terminal
// with the UART chosen, command lines with their echo, key material made by
// the openssl command, and the store file's security section.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/module_harness.h"

constexpr char kBanner[] = "\r\n[Ravio800 Ready]\r\n";
constexpr char kOk[] = "[OK]\r\n";
constexpr char kError[] = "[ERROR]\r\n";
constexpr char kInvalid[] = "[ERROR: INVALID INPUT]\r\n";
constexpr char kInvalidScid[] = "[ERROR: INVALID SCID]\r\n";

class SocketModule : public ::testing::Test {
 protected:
  explicit SocketModule(ModuleOptions options = {}) : module_(std::move(options)) {}
  void SetUp() override;

  // Sends the line and expects its echo followed by answer.
  ::testing::AssertionResult Command(const std::string& line, const std::string& answer,
                                     std::chrono::milliseconds deadline = 5s);

  ModuleHarness module_;
};

// A self-signed certificate and its key (PEM) made by `openssl req` in dir,
// for common name cn; false when the command failed.
bool MakeSelfSigned(const std::string& dir, const std::string& cn, std::string* certificate_pem,
                    std::string* key_pem);
std::string ReadFile(const std::string& path);

// The security section of a store file (6160 bytes), empty when unreadable.
std::string StoredSecuritySection(const std::string& store_path);
