// "+MCERT=": the key and certificate written into the store's security
// section from raw host bytes, read back, deleted one without the other; the
// root authority in RAM; refusals that read nothing and a body that stops.
#include <chrono>
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

constexpr size_t kKeyOffset = 0;
constexpr size_t kCertificateOffset = 2048;

std::string AreaText(const std::string& section, size_t offset) { return std::string(section.c_str() + offset); }

class Certificates : public SocketModule {};

TEST_F(Certificates, WriteReadAndDeleteKeepTheOtherArea) {
  std::string certificate, key;
  ASSERT_TRUE(MakeSelfSigned(module_.dir(), "module.lan", &certificate, &key));

  ASSERT_TRUE(Command("AT+MCERT=W,C," + std::to_string(certificate.size()), ""));
  ASSERT_TRUE(module_.send(certificate));
  ASSERT_TRUE(module_.expect(kOk));
  ASSERT_TRUE(Command("at+mcert=w,k," + std::to_string(key.size()), ""));
  ASSERT_TRUE(module_.send(key));
  ASSERT_TRUE(module_.expect(kOk));

  // The certificate is shown as it was written; the key never is.
  EXPECT_TRUE(Command("AT+MCERT=R,C", certificate + "\r\n" + kOk));
  EXPECT_TRUE(Command("AT+MCERT=R,K", kInvalid));
  EXPECT_TRUE(Command("AT+MCERT=R,R", kInvalid));
  std::string section = StoredSecuritySection(module_.store_path());
  EXPECT_EQ(AreaText(section, kCertificateOffset), certificate);
  EXPECT_EQ(AreaText(section, kKeyOffset), key);

  ASSERT_TRUE(Command("AT+MCERT=D,C", kOk));
  section = StoredSecuritySection(module_.store_path());
  EXPECT_EQ(section.substr(kCertificateOffset, 4096), std::string(4096, '\xFF'));
  EXPECT_EQ(AreaText(section, kKeyOffset), key);
  // An erased area reads as no text.
  EXPECT_TRUE(Command("AT+MCERT=R,C", std::string("\r\n") + kOk));

  ASSERT_TRUE(Command("AT+MCERT=W,C,0", kOk));
  EXPECT_EQ(StoredSecuritySection(module_.store_path())[kCertificateOffset], '\0');
  ASSERT_TRUE(Command("AT+MCERT=D,K", kOk));
  section = StoredSecuritySection(module_.store_path());
  EXPECT_EQ(section.substr(kKeyOffset, 2048), std::string(2048, '\xFF'));
  EXPECT_EQ(section[kCertificateOffset], '\0');
}

TEST_F(Certificates, RefusedArgumentsReadNothingFromTheHost) {
  const char* lines[] = {"AT+MCERT=W,C,4096", "AT+MCERT=W,C", "AT+MCERT=W,C,x", "AT+MCERT=X,C,10",
                         "AT+MCERT=W,Q,10",   "AT+MCERT=",    "AT+MCERT=RC,C"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Command(line, kInvalid));
    // Had a body been awaited, this line would have vanished into it.
    EXPECT_TRUE(Command("AT", kOk));
  }
}

TEST_F(Certificates, KeyThatWouldRunIntoTheCertificateIsRefused) {
  const std::string long_key(2048, 'k');
  ASSERT_TRUE(Command("AT+MCERT=W,K,2048", ""));
  ASSERT_TRUE(module_.send(long_key));
  EXPECT_TRUE(module_.expect(kInvalid));
  EXPECT_TRUE(Command("AT", kOk));
}

TEST_F(Certificates, RootAuthorityMustHoldACertificate) {
  std::string certificate, key;
  ASSERT_TRUE(MakeSelfSigned(module_.dir(), "root.lan", &certificate, &key));
  ASSERT_TRUE(Command("AT+MCERT=W,R," + std::to_string(certificate.size()), ""));
  ASSERT_TRUE(module_.send(certificate));
  EXPECT_TRUE(module_.expect(kOk));
  ASSERT_TRUE(Command("AT+MCERT=W,R,12", ""));
  ASSERT_TRUE(module_.send("no cert here"));
  EXPECT_TRUE(module_.expect(kInvalid));
  EXPECT_TRUE(Command("AT+MCERT=D,R", kOk));
}

TEST_F(Certificates, BodyThatStopsGivesTheCommandLineBack) {
  ASSERT_TRUE(Command("AT+MCERT=W,C,100", ""));
  ASSERT_TRUE(module_.send("-----BEGIN"));
  EXPECT_TRUE(module_.expect(kError, std::chrono::seconds(15)));
  EXPECT_TRUE(Command("AT", kOk));
  // Nothing of the partial body was stored.
  EXPECT_TRUE(Command("AT+MCERT=R,C", std::string("\r\n") + kOk));
}

// The rest of a body that comes after the idle time-out is read away with
// the announced length, never run as command lines.
TEST_F(Certificates, LateRestOfABodyIsReadAwayNotRun) {
  // At level 3 the time-out tells when it came.
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  const std::string first = "-----BEGIN";
  const std::string rest = "\rAT+SDNAME=leaked.example\r";
  ASSERT_TRUE(Command("AT+MCERT=W,C," + std::to_string(first.size() + rest.size()), ""));
  ASSERT_TRUE(module_.send(first));
  ASSERT_TRUE(module_.read_until("KVCmd_MCERT : the text did not arrive", std::chrono::seconds(15)));
  ASSERT_TRUE(module_.send(rest));
  ASSERT_TRUE(module_.read_until(kError, std::chrono::seconds(15)));
  EXPECT_TRUE(Command("AT+SDNAME=?", std::string("\r\n") + kOk));
  EXPECT_TRUE(Command("AT+MCERT=R,C", std::string("\r\n") + kOk));
}

}  // namespace
