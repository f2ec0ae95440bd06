// What the socket end-to-end tests share: a module on its pseudo-terminal
// with the UART chosen, command lines with their echo, key material made by
// the openssl command, and the store file's security section.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/harness/file_text.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/peer.h"

// A module on the UART with the suites' socket helpers around it.
class SocketModule : public ModuleTest {
 protected:
  using ModuleTest::ModuleTest;
};

// A module on a network of the test's own, joined in SetUp.
class LinkedModule : public SocketModule {
 protected:
  explicit LinkedModule(std::vector<std::string> extra_args = {})
      : SocketModule({.extra_args = std::move(extra_args), .air = network_.air(), .control = true}) {}
  // Started another way (another program or environment, the air changed),
  // with an air that still holds the network.
  explicit LinkedModule(ModuleOptions options) : SocketModule(std::move(options)) {}
  void SetUp() override;

  // Changes the stored record before the join (the module is power-cycled).
  virtual void ChangeRecord(std::vector<uint8_t>&) {}
  virtual bool ChangesRecord() const { return false; }
  virtual bool JoinsInSetUp() const { return true; }
  // Joins the network (also after a restart).
  void Join();
  // The peer address 192.168.12.<n> as this machine binds it.
  std::string PeerHost(int n = 2) const { return network_.host(n); }
  // "AT+SCON=..." answered by "[OK]" and the event text.
  ::testing::AssertionResult Open(const std::string& arguments, const std::string& event);
  // A line answered by answer, with the socket threads' events printed
  // before or after it (each once, in their own order).
  ::testing::AssertionResult CommandWithEvents(const std::string& line, const std::string& answer,
                                               const std::vector<std::string>& events);

  static inline TestNetwork network_;
};

// A self-signed certificate and its key (PEM) made by `openssl req` in dir,
// for common name cn; false when the command failed.
bool MakeSelfSigned(const std::string& dir, const std::string& cn, std::string* certificate_pem, std::string* key_pem);
// The same, leaving the files at dir/<cn>.crt and dir/<cn>.key.
std::string CertificatePath(const std::string& dir, const std::string& cn);
std::string KeyPath(const std::string& dir, const std::string& cn);

// Record offsets used by the tests (application section).
constexpr size_t kRecordFsockOptions = 0x210;  // u32 options 1-8
constexpr size_t kRecordEscapeTime = 0x120;    // u16 ms

// The security section of a store file (6160 bytes), empty when unreadable.
std::string StoredSecuritySection(const std::string& store_path);
