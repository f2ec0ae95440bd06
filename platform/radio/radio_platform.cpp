// Start-up of the radio side of the platform.
#include "platform/radio/radio_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/air/air_file.h"
#include "platform/lan/dhcp_server.h"
#include "platform/lan/lan_map.h"
#include "platform/radio/radio_wifi.h"
#include "platform/system/control_socket.h"

namespace {

constexpr int UNPRIVILEGED_PORT_OFFSET = 8000;

// Low ports may be bound when a bind to one is not refused for want of
// privilege (a port taken by someone else still shows the right to bind).
bool may_bind_low_ports() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(1);
  bool allowed = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno != EACCES;
  close(fd);
  return allowed;
}

}  // namespace

int radio_platform_start(const platform_options& options, int* port_offset_in_use, std::string* error) {
  air_config air;
  int loaded = options.air_path ? air_load_file(options.air_path, &air, error) : air_load_default(&air, error);
  if (loaded != 0) return -1;
  int offset = options.port_offset >= 0 ? options.port_offset : may_bind_low_ports() ? 0 : UNPRIVILEGED_PORT_OFFSET;
  if (radio_start(air) != 0) {
    if (error) *error = "the radio did not start";
    return -1;
  }
  lan_set_port_offset(offset);
  if (port_offset_in_use) *port_offset_in_use = offset;
  if (options.control_path && control_socket_start(options.control_path, error) != 0) {
    radio_stop();
    return -1;
  }
  return 0;
}

void radio_platform_stop() {
  control_socket_stop();
  dhcp_server_stop();
  radio_stop();
}
