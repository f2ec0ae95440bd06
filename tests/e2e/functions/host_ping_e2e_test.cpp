// "+FPING=" to hosts outside the air, which uplink = "host" lets through:
// the host pings them for real. Loopback answers every ping, so the module
// runs in a network namespace of its own where the test decides what a real
// echo meets: an address of the namespace answers, one routed to nobody
// stays silent, one without a route cannot be reached. The same namespace
// with ICMP datagram sockets forbidden shows what happens on such systems.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/harness/e2e_support.h"

namespace {

constexpr char kNamespaceAddress[] = "198.51.100.1";  // on the namespace's loopback
constexpr char kRoutedToNobody[] = "198.51.100.77";   // routed there, owned by nobody
constexpr char kNoRoute[] = "203.0.113.5";
constexpr char kPingTimeout[] = "Ping timeout\r\n";
constexpr char kPingError[] = "Ping error\r\n";

const TestNetwork network;

std::string UplinkAir() {
  std::string air = network.air();
  air.replace(air.find("[radio]\n"), 8, "[radio]\nuplink = \"host\"\n");
  return air;
}

// Runs the program named in RAVIO_FW in a network namespace of its own (and
// a user namespace, so no privilege is needed): the groups in PING_GROUPS may
// open ICMP datagram sockets there; without it, as in every new namespace,
// none may. Resets re-execute the module inside it.
constexpr char kNamespaceScript[] = R"(#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
if [ -z "$RAVIO_NETNS" ]; then
  export RAVIO_NETNS=1
  exec unshare --map-root-user --net "$0" "$@"
fi
if [ -n "$PING_GROUPS" ]; then echo "$PING_GROUPS" > /proc/sys/net/ipv4/ping_group_range || exit 90; fi
ip link set lo up && ip address add 198.51.100.1/32 dev lo && ip route add 198.51.100.0/24 dev lo || exit 91
exec "$RAVIO_FW" "$@"
)";

std::string NamespaceScript() {
  static const std::string path = [] {
    char folder[] = "/tmp/host-ping-XXXXXX";
    if (mkdtemp(folder) == nullptr) return std::string();
    const std::string script = std::string(folder) + "/in-namespace";
    std::ofstream(script) << kNamespaceScript;
    chmod(script.c_str(), 0700);
    return script;
  }();
  return path;
}

// Empty when a network namespace with pings allowed can be made here, else
// why not.
std::string NamespaceRefusal() {
  static const std::string refusal = [] {
    FILE* probe = popen(
        "unshare --map-root-user --net /bin/sh -c "
        "'echo \"0 0\" > /proc/sys/net/ipv4/ping_group_range && PATH=/usr/sbin:/sbin:$PATH ip link set lo up' 2>&1",
        "r");
    if (probe == nullptr) return std::string("cannot run unshare");
    std::string output;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, probe) != nullptr) output += chunk;
    return pclose(probe) == 0 ? std::string() : "unshare --map-root-user --net: " + output;
  }();
  return refusal;
}

ModuleOptions InNamespace(const std::string& ping_groups) {
  ModuleOptions options;
  options.binary = NamespaceScript();
  options.extra_env = {"RAVIO_FW=" + ModuleHarness::default_binary(), "PING_GROUPS=" + ping_groups};
  options.air = UplinkAir();
  return options;
}

class HostPing : public LinkedModule {
 protected:
  explicit HostPing(ModuleOptions options) : LinkedModule(std::move(options)) {}

  void SetUp() override {
    const std::string refusal = NamespaceRefusal();
    if (!refusal.empty()) {
      GTEST_SKIP() << "the system lets this test make no network namespace, where its pings would meet "
                      "addresses of its own choosing ("
                   << refusal << ")";
    }
    LinkedModule::SetUp();
  }

  // "+FPING=" with count pings; the number of "Ping Reply" lines.
  size_t Replies(const std::string& address, int count) {
    std::string received;
    EXPECT_TRUE(module_.send("AT+FPING=" + std::to_string(count) + "," + address + "\r"));
    EXPECT_TRUE(module_.read_until(kOk, 10s, &received));
    size_t replies = 0;
    for (size_t at = received.find("Ping Reply : "); at != std::string::npos;
         at = received.find("Ping Reply : ", at + 1))
      ++replies;
    return replies;
  }
};

class HostPingAllowed : public HostPing {
 protected:
  HostPingAllowed() : HostPing(InNamespace("0 0")) {}
};

class HostPingForbidden : public HostPing {
 protected:
  HostPingForbidden() : HostPing(InNamespace("")) {}
};

TEST_F(HostPingAllowed, OutsideHostsAnswerAsTheHostsNetworkDecides) {
  EXPECT_EQ(Replies(kNamespaceAddress, 3), 3u);
  EXPECT_TRUE(Command(std::string("AT+FPING=1,") + kRoutedToNobody, std::string(kPingTimeout) + kOk, 10s));
  EXPECT_TRUE(Command(std::string("AT+FPING=1,") + kNoRoute, std::string(kPingError) + kOk, 10s));
  // The air's own network still follows its rules.
  EXPECT_TRUE(Command("AT+FPING=1,192.168.12.77", std::string(kPingTimeout) + kOk, 10s));
}

TEST_F(HostPingForbidden, PingsFailAndTheReasonIsSaidOnce) {
  EXPECT_TRUE(Command(std::string("AT+FPING=2,") + kNamespaceAddress, std::string(kPingError) + kPingError + kOk, 10s));
  // The module's stderr is collected as it comes.
  const std::string reason = "net.ipv4.ping_group_range";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (module_.stderr_text().find(reason) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const std::string errors = module_.stderr_text();
  EXPECT_NE(errors.find(reason), std::string::npos) << errors;
  EXPECT_EQ(errors.find(reason), errors.rfind(reason)) << errors;
}

// Where the system itself allows ICMP datagram sockets, the machine's own
// address answers from the module's usual network as well.
bool PingsAllowedHere(std::string* range) {
  std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
  long first = 1, last = 0;
  if (!(file >> first >> last)) return false;
  *range = std::to_string(first) + " " + std::to_string(last);
  const long group = static_cast<long>(getegid());
  return first <= group && group <= last;
}

std::string OwnAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    if ((address >> 24) == 127 || (address >> 16) == 0xC0A8) continue;  // loopback, the air's 192.168/16
    found = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
            std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
  }
  freeifaddrs(list);
  return found;
}

class HostPingHere : public HostPing {
 protected:
  HostPingHere() : HostPing({.air = UplinkAir()}) {}
  void SetUp() override {
    std::string range;
    if (!PingsAllowedHere(&range)) {
      GTEST_SKIP() << "the system forbids ICMP datagram sockets here: net.ipv4.ping_group_range is '" << range
                   << "', which leaves out group " << getegid();
    }
    if (OwnAddress().empty()) GTEST_SKIP() << "this machine has no IPv4 address outside loopback";
    LinkedModule::SetUp();
  }
};

TEST_F(HostPingHere, TheMachinesOwnAddressAnswers) { EXPECT_EQ(Replies(OwnAddress(), 2), 2u); }

}  // namespace
