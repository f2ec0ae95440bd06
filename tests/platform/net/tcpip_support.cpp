/*
 * Gives the TCP/IP tests a simulated LAN on loopback addresses, a temporary folder and openssl
 * certificates. TestLan attaches two interfaces to one address map in its constructor and detaches
 * them in its destructor, so it must outlive the sockets that use the map. Certificates are made
 * by running openssl as a child process through run_command, and the first failing step stops the
 * rest and leaves its output in error.
 */
#include "tests/platform/net/tcpip_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>

#include "platform/air/air_file.h"
#include "platform/lan/lan_map.h"
#include "tests/harness/module_harness.h"

uint32_t ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

std::string ipv4_text(uint32_t address) { return air_ipv4_text(address); }

TestLan::TestLan() {
  unsigned pid = static_cast<unsigned>(getpid());
  // For pid 12345 this gives 200 + 45 and 246, so the base is 127.245.246.0. The second byte stays
  // within 200 to 249, and the same base returns after 12500 process ids.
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

TempDir::TempDir() : path_(make_temp_dir("ravio-tcpip")) {}

TempDir::~TempDir() { remove_tree(path_); }

bool run_command(const std::vector<std::string>& argv, std::string* output) {
  Peer peer(argv);
  if (!peer.started()) return false;
  // A command that reads its input sees the end of it instead of waiting out the 60 seconds.
  peer.close_input();
  const bool exited = peer.wait_exit(60s);
  if (output) *output = peer.output() + peer.stderr_text();
  return exited && peer.wait_status() == 0;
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
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. The name is passed this way because x509 -req does not by default copy
  // extensions from the request.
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
  // Both authorities come first, since signing a leaf reads their certificate and key.
  return make_authority(dir, "ca", error) && make_authority(dir, "other_ca", error) &&
         make_leaf(dir, "server", "ca", error) && make_leaf(dir, "stranger", "other_ca", error);
}
