// A small DHCP server (DISCOVER/OFFER, REQUEST/ACK/NAK, RELEASE, DECLINE,
// INFORM) over one UDP socket, on its own thread. Every message is checked
// before use: fixed part, magic cookie and each option's length against the
// datagram's end.
#include "platform/lan/dhcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/air/air_file.h"
#include "platform/lan/lan_map.h"
#include "platform/radio/radio_service_thread.h"

namespace {

// The four cookie bytes follow the fixed part, so the options begin at 236 + 4 = 240.
constexpr size_t DHCP_FIXED_LENGTH = 236;
constexpr size_t DHCP_OPTIONS_OFFSET = 240;
constexpr uint32_t DHCP_MAGIC_COOKIE = 0x63825363u;
constexpr size_t DHCP_REPLY_MAX = 576;

enum dhcp_message_type : uint8_t {
  DHCP_DISCOVER = 1,
  DHCP_OFFER = 2,
  DHCP_REQUEST = 3,
  DHCP_DECLINE = 4,
  DHCP_ACK = 5,
  DHCP_NAK = 6,
  DHCP_RELEASE = 7,
  DHCP_INFORM = 8,
};

enum dhcp_option : uint8_t {
  OPTION_PAD = 0,
  OPTION_SUBNET_MASK = 1,
  OPTION_ROUTER = 3,
  OPTION_DNS = 6,
  OPTION_REQUESTED_ADDRESS = 50,
  OPTION_LEASE_TIME = 51,
  OPTION_MESSAGE_TYPE = 53,
  OPTION_SERVER_ID = 54,
  OPTION_END = 255,
};

using dhcp_clock = std::chrono::steady_clock;

// All ones stands for a lease without end in DHCP; lease_end turns it into the clock's largest
// time point, so drop_expired keeps such an entry.
constexpr uint32_t DHCP_INFINITE_LEASE_S = 0xFFFFFFFFu;

// The table holds at most one entry per client that is not declined. Declined entries keep the
// client's chaddr but no longer belong to it, so one chaddr can appear in several of them.
struct dhcp_lease {
  uint8_t chaddr[6];
  uint32_t address;
  bool bound;     // false: only offered
  bool declined;  // a client found the address in use: nobody's, and not offered again until it expires
  dhcp_clock::time_point expires;
};

// Zero stands for an absent option or address. The server identifier has its own flag, so an
// identifier sent as 0 still counts as naming another server.
struct dhcp_request {
  uint8_t type = 0;
  uint32_t xid = 0;
  uint16_t flags = 0;
  uint32_t ciaddr = 0;
  uint32_t giaddr = 0;
  uint8_t chaddr[16] = {};
  uint32_t requested = 0;
  bool has_server_id = false;
  uint32_t server_id = 0;
};

// The mutex guards config, leases, port and record, which the serving thread and the callers of
// the public functions share. The service is used without holding it.
struct dhcp_server_state {
  std::mutex mutex;
  dhcp_server_config config;
  std::vector<dhcp_lease> leases;
  uint16_t port = 0;
  void* record = nullptr;
  radio_service_thread service;
};

dhcp_server_state& server() {
  static dhcp_server_state state;
  return state;
}

// Reads network byte order into a plain number, so that pool addresses can be compared and counted
// up.
uint32_t read_u32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void write_u32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

// Fills request from the datagram; false means it must be dropped unanswered. A known option with
// an unexpected length is skipped, not refused, and a repeated one overwrites the earlier value. A
// message without a type is refused at the end, since type then stays 0.
bool parse_request(const uint8_t* data, size_t length, dhcp_request* request) {
  // This one check covers the reads of the fixed part and the cookie below.
  if (length < DHCP_OPTIONS_OFFSET) return false;
  if (data[0] != 1 || data[1] != 1 || data[2] != 6) return false;  // BOOTREQUEST, Ethernet, 6-byte address
  if (read_u32(data + DHCP_FIXED_LENGTH) != DHCP_MAGIC_COOKIE) return false;
  request->xid = read_u32(data + 4);
  request->flags = uint16_t((data[10] << 8) | data[11]);
  request->ciaddr = read_u32(data + 12);
  request->giaddr = read_u32(data + 24);
  std::memcpy(request->chaddr, data + 28, 16);
  size_t pos = DHCP_OPTIONS_OFFSET;
  while (pos < length) {
    uint8_t code = data[pos++];
    // PAD and END are single bytes with no length after them, so both must be handled before the
    // length is read.
    if (code == OPTION_PAD) continue;
    if (code == OPTION_END) break;
    if (pos >= length) return false;
    uint8_t option_length = data[pos++];
    // pos is at most length here, so the subtraction cannot wrap. With 3 bytes left, an option
    // length of 4 is refused before its value is touched.
    if (option_length > length - pos) return false;
    const uint8_t* value = data + pos;
    if (code == OPTION_MESSAGE_TYPE && option_length == 1) request->type = value[0];
    if (code == OPTION_REQUESTED_ADDRESS && option_length == 4) request->requested = read_u32(value);
    if (code == OPTION_SERVER_ID && option_length == 4) {
      request->has_server_id = true;
      request->server_id = read_u32(value);
    }
    pos += option_length;
  }
  return request->type != 0;
}

// Subtracting after the first test avoids an overflow of pool_start + pool_size. With a start of
// 100 and a size of 10, 109 is inside and 110 is not.
bool in_pool(const dhcp_server_config& config, uint32_t address) {
  return address >= config.pool_start && address - config.pool_start < config.pool_size;
}

// The pointer goes into the vector, so it is good only until an entry is added or erased. Declined
// entries are passed over, which lets their former client get a new address.
dhcp_lease* lease_of(dhcp_server_state& s, const uint8_t* chaddr) {
  for (dhcp_lease& lease : s.leases) {
    if (!lease.declined && std::memcmp(lease.chaddr, chaddr, 6) == 0) return &lease;
  }
  return nullptr;
}

// A client's own live lease does not block it, but a declined address blocks everyone, including
// the client that declined it. The server's address counts as taken even if it lies inside the
// pool.
bool address_taken(dhcp_server_state& s, uint32_t address, const uint8_t* chaddr) {
  for (const dhcp_lease& lease : s.leases) {
    if (lease.address == address && (lease.declined || std::memcmp(lease.chaddr, chaddr, 6) != 0)) return true;
  }
  return address == s.config.server_address;
}

// The address to offer: the client's own lease, the one it asks for, or the
// first free one of the pool; 0 when the pool is exhausted.
uint32_t choose_address(dhcp_server_state& s, const dhcp_request& request) {
  // An existing lease or offer wins over a different address in the request, so a client repeating
  // its DISCOVER holds one address, not several.
  if (dhcp_lease* lease = lease_of(s, request.chaddr)) return lease->address;
  if (in_pool(s.config, request.requested) && !address_taken(s, request.requested, request.chaddr)) {
    return request.requested;
  }
  // Scans from the lowest address up. In a pool of .100 to .102, with .100 leased to another
  // client and .101 declined, the result is .102.
  for (uint32_t i = 0; i < s.config.pool_size; ++i) {
    uint32_t address = s.config.pool_start + i;
    if (!address_taken(s, address, request.chaddr)) return address;
  }
  return 0;
}

dhcp_clock::time_point lease_end(const dhcp_server_config& config, bool bound) {
  const dhcp_clock::time_point now = dhcp_clock::now();
  if (!bound) return now + std::chrono::milliseconds(config.offer_hold_ms);
  if (config.lease_time_s == DHCP_INFINITE_LEASE_S) return dhcp_clock::time_point::max();
  return now + std::chrono::seconds(config.lease_time_s);
}

// Offers not taken and leases not renewed in time give their addresses back.
void drop_expired(dhcp_server_state& s) {
  const dhcp_clock::time_point now = dhcp_clock::now();
  std::erase_if(s.leases, [now](const dhcp_lease& lease) { return lease.expires <= now; });
}

// Updates the client's entry or adds one, which turns an offer into a lease or renews it. An entry
// holds one address, so moving a client to another frees its old one. Callers check beforehand
// that the address is not taken.
void set_lease(dhcp_server_state& s, const uint8_t* chaddr, uint32_t address, bool bound) {
  dhcp_lease* lease = lease_of(s, chaddr);
  if (!lease) {
    // The empty braces zero the new entry, so declined starts out false and lease_of can find it.
    s.leases.push_back(dhcp_lease{});
    lease = &s.leases.back();
    std::memcpy(lease->chaddr, chaddr, 6);
  }
  lease->address = address;
  lease->bound = bound;
  lease->expires = lease_end(s.config, bound);
}

void drop_lease(dhcp_server_state& s, const uint8_t* chaddr) {
  for (size_t i = 0; i < s.leases.size(); ++i) {
    if (!s.leases[i].declined && std::memcmp(s.leases[i].chaddr, chaddr, 6) == 0) {
      s.leases.erase(s.leases.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Writes the whole reply into out, which must hold DHCP_REPLY_MAX bytes because all of them are
// cleared first. The transaction id and client address are echoed so that the client can match the
// reply to its request. yiaddr is 0 when no address is handed out.
size_t build_reply(const dhcp_server_config& config, const dhcp_request& request, uint8_t type, uint32_t yiaddr,
                   uint8_t* out) {
  std::memset(out, 0, DHCP_REPLY_MAX);
  out[0] = 2;  // BOOTREPLY
  out[1] = 1;
  out[2] = 6;
  write_u32(out + 4, request.xid);
  out[10] = uint8_t(request.flags >> 8);
  out[11] = uint8_t(request.flags);
  write_u32(out + 12, request.ciaddr);
  write_u32(out + 16, yiaddr);
  write_u32(out + 20, config.server_address);
  write_u32(out + 24, request.giaddr);
  std::memcpy(out + 28, request.chaddr, 16);
  write_u32(out + DHCP_FIXED_LENGTH, DHCP_MAGIC_COOKIE);
  size_t pos = DHCP_OPTIONS_OFFSET;
  auto option = [&](uint8_t code, uint32_t value) {
    out[pos++] = code;
    out[pos++] = 4;
    write_u32(out + pos, value);
    pos += 4;
  };
  out[pos++] = OPTION_MESSAGE_TYPE;
  out[pos++] = 1;
  out[pos++] = type;
  option(OPTION_SERVER_ID, config.server_address);
  // A NAK carries just its type and the server identifier. The ACK to an INFORM leaves out the
  // lease time, as that client keeps an address it already has.
  if (type != DHCP_NAK) {
    if (request.type != DHCP_INFORM) option(OPTION_LEASE_TIME, config.lease_time_s);
    option(OPTION_SUBNET_MASK, config.netmask);
    option(OPTION_ROUTER, config.server_address);
    option(OPTION_DNS, config.server_address);
  }
  out[pos++] = OPTION_END;
  // The longest reply has five 6-byte options: 240 + 3 + 30 + 1 = 274, so it goes out as 300
  // bytes. The filler was zeroed above.
  return pos < 300 ? 300 : pos;  // the customary minimum BOOTP length
}

// Returns the reply's length, 0 for no reply.
size_t answer(dhcp_server_state& s, const dhcp_request& request, uint8_t* reply) {
  // The caller holds the mutex, since the lease table is read and changed throughout.
  const dhcp_server_config& config = s.config;
  // Must come before the lookups, which do not check expiry themselves; otherwise a lapsed entry
  // would still block its address.
  drop_expired(s);
  switch (request.type) {
    case DHCP_DISCOVER: {
      uint32_t address = choose_address(s, request);
      if (address == 0) return 0;
      // A bound lease is left as it is: rewriting it as an offer would cut its remaining time to
      // the short offer hold. A repeated DISCOVER on a mere offer restarts that hold.
      if (dhcp_lease* lease = lease_of(s, request.chaddr); !lease || !lease->bound) {
        set_lease(s, request.chaddr, address, false);
      }
      return build_reply(config, request, DHCP_OFFER, address, reply);
    }
    case DHCP_REQUEST: {
      if (request.has_server_id && request.server_id != config.server_address) {
        // The client took another server's offer.
        if (dhcp_lease* lease = lease_of(s, request.chaddr); lease && !lease->bound) drop_lease(s, request.chaddr);
        return 0;
      }
      // A client taking up an offer names the address in the option, while one renewing its lease
      // gives it in ciaddr.
      uint32_t address = request.requested ? request.requested : request.ciaddr;
      // No earlier offer is needed: a client that asks for a free pool address gets it, even after
      // a restart has emptied the table.
      if (!in_pool(config, address) || address_taken(s, address, request.chaddr)) {
        return build_reply(config, request, DHCP_NAK, 0, reply);
      }
      // Also the renewal path: the lease time starts anew with each accepted REQUEST.
      set_lease(s, request.chaddr, address, true);
      return build_reply(config, request, DHCP_ACK, address, reply);
    }
    case DHCP_DECLINE:
      // The client found its address in use by another host: the address
      // stays out of the pool for a lease time, so the client's next
      // DISCOVER is offered another one instead of the same conflict.
      if (dhcp_lease* lease = lease_of(s, request.chaddr);
          lease && (request.requested == 0 || lease->address == request.requested)) {
        // From here lease_of no longer finds the entry, while address_taken still reports its
        // address. Passing true to lease_end gives it the full lease time instead of the offer
        // hold; with an infinite lease it stays blocked until the server stops.
        lease->declined = true;
        lease->bound = false;
        lease->expires = lease_end(config, true);
      }
      return 0;
    case DHCP_RELEASE:
      // The address must match too, so a late RELEASE for an earlier address does not drop the
      // client's present lease.
      if (dhcp_lease* lease = lease_of(s, request.chaddr); lease && lease->address == request.ciaddr) {
        drop_lease(s, request.chaddr);
      }
      return 0;
    case DHCP_INFORM: return build_reply(config, request, DHCP_ACK, 0, reply);
    default: return 0;
  }
}

// Runs until stop_fd shows an event or poll fails for a reason other than an interrupting signal.
// Datagrams that do not parse are dropped without an answer.
void serve(dhcp_server_state* s, int socket_fd, int stop_fd) {
  uint8_t buffer[1500];
  uint8_t reply[DHCP_REPLY_MAX];
  for (;;) {
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so steady traffic cannot hold up a stop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(socket_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) continue;
    dhcp_request request;
    if (!parse_request(buffer, static_cast<size_t>(n), &request)) continue;
    size_t length;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      length = answer(*s, request, reply);
    }
    // Sent after the lock is released, so a slow send does not hold up the other users of the
    // state.
    if (length > 0) sendto(socket_fd, reply, length, 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
}

}  // namespace

int dhcp_server_start(const dhcp_server_config& config, std::string* error) {
  // Comes before the checks, so a refused configuration also leaves the former server stopped.
  dhcp_server_stop();
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return -1;
  };
  if (config.pool_size == 0 || config.netmask == 0) return fail("empty pool or netmask");
  // Only the socket uses the mapped host address; the messages keep carrying
  // config.server_address.
  uint32_t host_address = 0;
  if (lan_to_host(config.interface, config.server_address, &host_address) != LAN_OK) {
    return fail("server address " + air_ipv4_text(config.server_address) + " is in no network of the interface");
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host_address);
  address.sin_port = htons(lan_host_port(67));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Built before close, which may change errno.
    std::string text = "bind " + air_ipv4_text(host_address) + ":" + std::to_string(ntohs(address.sin_port)) + ": " +
                       std::strerror(errno);
    close(fd);
    return fail(text);
  }
  // The state is filled before the service starts, so the first request already meets the new
  // configuration and an empty lease table.
  dhcp_server_state& s = server();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.config = config;
    s.leases.clear();
    s.port = ntohs(address.sin_port);
  }
  return s.service.start(
      fd, [&s](int socket_fd, int stop_fd) { serve(&s, socket_fd, stop_fd); }, error);
}

void dhcp_server_stop() {
  dhcp_server_state& s = server();
  // Done before locking, because the serving thread needs the same mutex to finish a request.
  s.service.stop();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.port = 0;
  s.leases.clear();
  s.record = nullptr;
}

bool dhcp_server_running() { return server().service.running(); }

uint16_t dhcp_server_port() {
  std::lock_guard<std::mutex> lock(server().mutex);
  return server().port;
}

// Offers and declined entries have bound false and are left out; expired leases are dropped first.
std::string dhcp_server_leases_text() {
  std::lock_guard<std::mutex> lock(server().mutex);
  drop_expired(server());
  std::string text;
  for (const dhcp_lease& lease : server().leases) {
    if (!lease.bound) continue;
    if (!text.empty()) text += ' ';
    text += air_ipv4_text(lease.address) + "=" + air_mac_text(lease.chaddr);
  }
  return text;
}

int dhcpd_start(void* record, uint8_t interface) {
  lan_network network;
  if (!lan_network_of(interface, &network)) return -1;
  dhcp_server_config config;
  config.interface = interface;
  config.server_address = lan_interface_address(interface);
  // A prefix of 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00. Prefix 0 is split off because shifting a
  // 32-bit value by 32 is undefined; its zero mask is then refused by dhcp_server_start.
  config.netmask = network.map.prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - network.map.prefix);
  config.pool_start = network.pool_start;
  config.pool_size = network.pool_size;
  config.lease_time_s = network.lease_time_s;
  std::string error;
  if (dhcp_server_start(config, &error) != 0) return -1;
  // Set only after the start, which goes through dhcp_server_stop and so clears the record.
  std::lock_guard<std::mutex> lock(server().mutex);
  server().record = record;
  return 0;
}

// Fails without touching the server when record is not the one given at the start, or when nothing
// is running. The lock ends with its block because dhcp_server_stop takes the same non-recursive
// mutex.
int dhcpd_stop(void* record) {
  {
    std::lock_guard<std::mutex> lock(server().mutex);
    if (server().record != record) return -1;
  }
  if (!dhcp_server_running()) return -1;
  dhcp_server_stop();
  return 0;
}
