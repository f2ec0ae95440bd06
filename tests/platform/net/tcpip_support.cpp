#include "tests/platform/net/tcpip_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/air/air_file.h"
#include "platform/lan/lan_map.h"

uint32_t ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

std::string ipv4_text(uint32_t address) { return air_ipv4_text(address); }

TestLan::TestLan() {
  unsigned pid = static_cast<unsigned>(getpid());
  loopback_ = (127u << 24) | ((200 + pid % 50) << 16) | (((pid / 50) % 250) << 8);
  air_config air;
  lan_configure(air);
  lan_network network;
  network.map.network = ipv4("192.168.12.0");
  network.map.prefix = 24;
  network.map.loopback = loopback_;
  network.lease.gateway = ipv4("192.168.12.1");
  network.ping = {{ipv4("192.168.12.2"), true, 5}, {ipv4("192.168.12.3"), false, 1}};
  lan_attach(0, network);
  lan_set_interface_address(0, ipv4("192.168.12.101"));
  lan_attach(1, network);
  lan_set_interface_address(1, ipv4("192.168.12.1"));
}

TestLan::~TestLan() {
  lan_detach(0);
  lan_detach(1);
  lan_set_port_offset(0);
}

std::string TestLan::host(const std::string& module_address) const {
  return ipv4_text(loopback_ | (ipv4(module_address) & 0xFFu));
}

uint16_t free_port(const std::string& host_address) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(ipv4(host_address));
    socklen_t length = sizeof endpoint;
    uint16_t port = 0;
    if (bind(tcp, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0 &&
        getsockname(tcp, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0) {
      port = ntohs(endpoint.sin_port);
    }
    close(tcp);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool udp_free = bind(udp, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0;
    close(udp);
    if (port != 0 && udp_free) return port;
  }
  return 0;
}

Peer::Peer(std::vector<std::string> argv) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  ChildSpawn spawn;
  spawn.argv = std::move(argv);
  spawn.stdin_fd = in[0];
  spawn.stdout_fd = out[1];
  spawn.stderr_fd = err[1];
  started_ = child_.spawn(spawn, &error_);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  out_ = std::make_unique<StreamCollector>(out[0]);
  err_ = std::make_unique<StreamCollector>(err[0]);
}

Peer::~Peer() {
  close_input();
  child_.stop(2s);
}

void Peer::write(const std::string& bytes) {
  size_t done = 0;
  while (input_ >= 0 && done < bytes.size()) {
    ssize_t count = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
}

void Peer::close_input() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool Peer::wait_output(const std::string& text, std::chrono::milliseconds deadline) {
  return out_->wait_until([&](const std::string& all) { return all.find(text) != std::string::npos; }, deadline);
}

bool Peer::wait_errors(const std::string& text, std::chrono::milliseconds deadline) {
  return err_->wait_until([&](const std::string& all) { return all.find(text) != std::string::npos; }, deadline);
}

bool wait_tcp_listening(const std::string& host, uint16_t port, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(ipv4(host));
    endpoint.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravio-tcpip-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool run_command(const std::vector<std::string>& argv, std::string* output) {
  Peer peer(argv);
  if (!peer.started()) return false;
  peer.close_input();
  if (!peer.wait_exit(60s)) return false;
  if (output) *output = peer.output() + peer.errors();
  return true;
}

namespace {

bool openssl(const std::vector<std::string>& arguments, std::string* error) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string output;
  if (!run_command(argv, &output)) {
    *error = "openssl failed: " + output;
    return false;
  }
  return true;
}

bool make_authority(const TempDir& dir, const std::string& name, std::string* error) {
  return openssl(
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       dir.file(name + ".key"), "-out", dir.file(name + ".pem"), "-days", "2", "-subj", "/CN=" + name + " root",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      error);
}

bool make_leaf(const TempDir& dir, const std::string& name, const std::string& authority, std::string* error) {
  std::ofstream(dir.file(name + ".ext")) << "subjectAltName=DNS:peer.ravio.test\nbasicConstraints=CA:FALSE\n";
  return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  dir.file(name + ".key"), "-out", dir.file(name + ".csr"), "-subj", "/CN=peer.ravio.test"},
                 error) &&
         openssl({"x509", "-req", "-in", dir.file(name + ".csr"), "-CA", dir.file(authority + ".pem"), "-CAkey",
                  dir.file(authority + ".key"), "-CAcreateserial", "-out", dir.file(name + ".pem"), "-days", "2",
                  "-extfile", dir.file(name + ".ext")},
                 error);
}

}  // namespace

bool make_certificates(const TempDir& dir, std::string* error) {
  return make_authority(dir, "ca", error) && make_authority(dir, "other_ca", error) &&
         make_leaf(dir, "server", "ca", error) && make_leaf(dir, "stranger", "other_ca", error);
}
