/*
 * Gives the socket end-to-end tests their key material, a view of the stored security section and
 * a module joined to the test network. SetUp builds on the base fixture, may rewrite the stored
 * record between a stop and a restart, and then joins unless the test opts out. Commands whose
 * events can arrive around the answer are read by expected length first and sorted out afterwards.
 */
#include "tests/harness/e2e_support.h"

#include <cstdlib>

#include "tests/harness/store_file.h"

namespace {

constexpr size_t kSecuritySectionOffset = 1722;
constexpr size_t kSecuritySectionSize = 6160;

}  // namespace

std::string CertificatePath(const std::string& dir, const std::string& cn) { return dir + "/" + cn + ".crt"; }
std::string KeyPath(const std::string& dir, const std::string& cn) { return dir + "/" + cn + ".key"; }

bool MakeSelfSigned(const std::string& dir, const std::string& cn, std::string* certificate_pem, std::string* key_pem) {
  const std::string key = KeyPath(dir, cn);
  const std::string certificate = CertificatePath(dir, cn);
  // The shell runs this line: dir sits in single quotes and cn is bare, so cn must be a plain host
  // name. It also goes into the subject alternative name, which TLS clients match in preference to
  // the subject. The -nodes option leaves the key unencrypted, so it loads without a passphrase.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=" +
      cn + " -addext subjectAltName=DNS:" + cn + " -keyout '" + key + "' -out '" + certificate + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  *certificate_pem = ReadFile(certificate);
  *key_pem = ReadFile(key);
  return !certificate_pem->empty() && !key_pem->empty();
}

std::string StoredSecuritySection(const std::string& store_path) {
  const std::string image = ReadFile(store_path);
  // The section ends at byte 1722 + 6160 = 7882; a shorter image gives an empty string and never a
  // partial section.
  if (image.size() < kSecuritySectionOffset + kSecuritySectionSize) return "";
  return image.substr(kSecuritySectionOffset, kSecuritySectionSize);
}

void LinkedModule::SetUp() {
  ASSERT_NO_FATAL_FAILURE(SocketModule::SetUp());
  if (ChangesRecord()) {
    // The record is patched while the module is stopped, and the restart makes it load the change.
    // Waiting for the banner keeps the join from being sent during boot.
    module_.stop();
    ASSERT_TRUE(mgmt_test::PatchApp(module_.store_path(), [this](std::vector<uint8_t>& app) { ChangeRecord(app); }));
    ASSERT_TRUE(module_.start());
    ASSERT_TRUE(module_.read_until(kBootBanner));
  }
  if (JoinsInSetUp()) {
    ASSERT_NO_FATAL_FAILURE(Join());
  }
}

void LinkedModule::Join() {
  ASSERT_TRUE(Command(std::string("AT+WSET=0,") + kSsid, kOk));
  ASSERT_TRUE(Command(std::string("AT+WSEC=0,WPA2,") + kPassphrase, kOk));
  // Sent without Command because the link-up event is printed ahead of the final answer; the two
  // reads below follow that order.
  ASSERT_TRUE(module_.send("AT+WJOIN\r"));
  ASSERT_TRUE(module_.read_until("[Link-Up Event]\r\n"));
  ASSERT_TRUE(module_.read_until(kOk));
}

::testing::AssertionResult LinkedModule::Open(const std::string& arguments, const std::string& event) {
  return CommandWithEvents("AT+SCON=" + arguments, kOk, {event});
}

::testing::AssertionResult LinkedModule::CommandWithEvents(const std::string& line, const std::string& answer,
                                                           const std::vector<std::string>& events) {
  auto sent = module_.send(line + "\r");
  if (!sent) return sent;
  auto echoed = module_.expect(line + "\r\n");
  if (!echoed) return echoed;
  // The socket threads run while the command settles: a quick connect or
  // close is reported before the command's own result.
  std::string received;
  std::string expected_rest;
  // Only the total length matters here: a 20-byte event and a 6-byte answer mean reading on until
  // 26 bytes have come, in whichever order. Lines are read whole, so answer and events must end in
  // CR LF.
  for (const std::string& event : events) expected_rest += event;
  expected_rest += answer;
  while (received.size() < expected_rest.size()) {
    std::string piece;
    // The 10 seconds apply to each line, not to the command as a whole.
    auto got = module_.read_until("\r\n", 10s, &piece);
    if (!got) return got << " after " << escape_bytes(received);
    received += piece;
  }
  std::string rest = received;
  for (const std::string& event : events) {
    // Each event is cut out wherever it stands, before or after the answer. A missing one ends the
    // loop, and the leftover text then differs from the answer and fails the check below.
    const size_t at = rest.find(event);
    if (at == std::string::npos) break;
    rest.erase(at, event.size());
  }
  if (rest == answer && received.size() == expected_rest.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << escape_bytes(answer) << " with the events, received "
                                       << escape_bytes(received);
}
