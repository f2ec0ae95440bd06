// The socket stored by "+SCON=" with open type S opens by itself once the
// link is up, and the stored open type stays S.
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

class StoredSocket : public LinkedModule {
 protected:
  bool JoinsInSetUp() const override { return false; }
};

TEST_F(StoredSocket, OpensOnceTheLinkIsUp) {
  const uint16_t port = FreePort(network_.host(101));
  const std::string p = std::to_string(port);
  // With the link down, O is refused and S only stores.
  EXPECT_TRUE(Command("AT+SCON=O,USN,,," + p + ",0", "[ERROR: WiFi Status]\r\n"));
  ASSERT_TRUE(Command("AT+SCON=S,USN,,," + p + ",0", kOk));
  ASSERT_NO_FATAL_FAILURE(Join());
  EXPECT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
  EXPECT_TRUE(Command("AT+SCON=?", "S,USN,0.0.0.0,0," + p + ",0\r\n" + std::string(kOk)));
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n0/USN/0.0.0.0:0/" + p +
                                        "/0\r\n" + kOk));
}

}  // namespace
