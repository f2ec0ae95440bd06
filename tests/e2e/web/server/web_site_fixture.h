// A module joined to a network of the test's own with its web site up, and
// the peers that talk to the site: curl, dig and raw Python sockets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/module_test.h"
#include "tests/harness/store_file.h"

namespace web_test {

constexpr int kPortOffset = 8000;
constexpr char kLoginFail[] =
    "<table style=\"margin-left:auto;margin-right:auto;\"> \r\n\t<tr><td style=\"color:#ff0000;font:bold 12px/100% "
    "Verdana, Arial, Helvetica, sans-serif\">Fail:Login information is wrong</td></tr>\r\n</table>\r\n\r\n";
constexpr char kGeneratorHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0, post-check=0, pre-check=0\r\n"
    "Pragma: no-cache\r\n\r\n";
constexpr char kRedirect[] = "HTTP/1.0 301\r\nLocation: /\r\n\r\n";

// Runs a program to its end and gives its standard output.
std::string RunPeer(const std::vector<std::string>& argv, int seconds = 20);
std::string FromHex(const std::string& hex);

class WebSiteTest : public ModuleTest {
 protected:
  WebSiteTest();
  explicit WebSiteTest(const std::string& prefix);
  // Joins the station to the test's network and starts the site.
  void SetUp() override;

  std::string StationHost() const { return prefix_ + ".101"; }
  std::string HttpPort() const { return std::to_string(80 + kPortOffset); }
  std::string DnsPort() const { return std::to_string(53 + kPortOffset); }
  std::string Url(const std::string& path) const;

  // The whole reply (head and body) of a GET through curl, with an optional
  // cookie header line, from an optional client address (ClientHost).
  std::string Get(const std::string& path, const std::string& cookie = "", const std::string& from = "");
  // The body behind the generator header; the header must be exact.
  std::string Generator(const std::string& path, const std::string& cookie = "", const std::string& from = "");
  // A client address of the test's network (the loopback twin of 192.168.12.<last_octet>).
  std::string ClientHost(int last_octet) const { return prefix_ + "." + std::to_string(last_octet); }
  // Logs in with the stored pair; the cookie line that carries the token.
  std::string Login();
  // The raw peer's reply bytes and how the connection ended.
  std::string Raw(const std::string& request, const std::string& second = "", std::string* ending = nullptr);

  record_test::bytes StoredApp();
  record_test::bytes StoredWifi();

  ::testing::AssertionResult StartSite();
  // Asks "AT+FWEBS=?" until it answers state (e.g. "0,M").
  ::testing::AssertionResult WaitWebServerState(const std::string& state);
  ::testing::AssertionResult JoinStation();

  std::string prefix_;
  std::string softap_prefix_;
};

// The air: the test's network, a second network with a hostile name, and the soft AP's subnet.
std::string WebAir(const std::string& prefix, const std::string& softap_prefix);

}  // namespace web_test
