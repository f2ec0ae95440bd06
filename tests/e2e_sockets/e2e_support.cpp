/*
 * Brings a module up for the socket tests, exchanges command lines with it, and supplies key
 * material and one section of the store file to compare. SetUp takes the module through its link
 * choice and the restart that follows, so Command talks to a module that is ready. MakeSelfSigned
 * and StoredSecuritySection both read through ReadFile, where a file that cannot be opened comes
 * back as empty text; they turn that into false and an empty string.
 */
#include "tests/e2e_sockets/e2e_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kSecuritySectionOffset = 1722;
constexpr size_t kSecuritySectionSize = 6160;

}  // namespace

void SocketModule::SetUp() {
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until(kBanner));
  // A fresh store lets the first byte choose the link, which restarts.
  const uint32_t next = module_.starts_seen() + 1;
  // The start count was read before this byte goes out, so the restart it causes cannot slip by
  // uncounted.
  ASSERT_TRUE(module_.send("\r"));
  ASSERT_TRUE(module_.expect(kOk));
  ASSERT_TRUE(module_.wait_for_start(next));
  ASSERT_TRUE(module_.read_until(kBanner));
}

::testing::AssertionResult SocketModule::Command(const std::string& line, const std::string& answer,
                                                 std::chrono::milliseconds deadline) {
  auto sent = module_.send(line + "\r");
  if (!sent) return sent;
  return module_.expect(line + "\r\n" + answer, deadline);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool MakeSelfSigned(const std::string& dir, const std::string& cn, std::string* certificate_pem,
                    std::string* key_pem) {
  const std::string key = dir + "/" + cn + ".key";
  const std::string certificate = dir + "/" + cn + ".crt";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                              "-subj /CN=" + cn + " -keyout '" + key + "' -out '" + certificate +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  *certificate_pem = ReadFile(certificate);
  *key_pem = ReadFile(key);
  return !certificate_pem->empty() && !key_pem->empty();
}

std::string StoredSecuritySection(const std::string& store_path) {
  const std::string image = ReadFile(store_path);
  // 1722 + 6160 = 7882 bytes are needed; a shorter image gives empty text instead of a cut-off
  // section.
  if (image.size() < kSecuritySectionOffset + kSecuritySectionSize) return "";
  return image.substr(kSecuritySectionOffset, kSecuritySectionSize);
}
