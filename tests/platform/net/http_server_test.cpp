// The host layer's HTTP server on a simulated LAN of this process's own,
// with a page table of its own: the row kinds with and without their
// header, a large file, a generator writing in small pieces, a stop while a
// client sits silent, and a stop while a reply is under way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/air/air_file.h"
#include "platform/lan/lan_map.h"
#include "platform/net/http_server.h"

namespace {

constexpr uint32_t kNetwork = 0xC0A80C00;  // 192.168.12.0
constexpr uint32_t kModule = 0xC0A80C65;   // .101

uint32_t Loopback() {
  const unsigned pid = static_cast<unsigned>(getpid());
  return (127u << 24) | ((150 + pid % 50) << 16) | (((pid / 50) % 250) << 8);
}

const std::string kBig = [] {
  std::string bytes(40000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}();

std::atomic<bool> generator_on_server_thread{false};
web_server_state* running = nullptr;

int EchoForm(const char* form, http_stream* stream, uint32_t argument) {
  generator_on_server_thread.store(web_server_is_current_thread(running));
  const std::string text = std::string("form=") + form + " arg=" + std::to_string(argument);
  return http_stream_write(stream, text.data(), text.size());
}

int ManyPieces(const char*, http_stream* stream, uint32_t) {
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i % 10) + "abcd";
    http_stream_write(stream, piece.data(), piece.size());
  }
  return 0;
}

// A restart stops the site from another thread while this page still
// writes its reply.
int StoppedWhileReplying(const char*, http_stream* stream, uint32_t) {
  std::thread([] { web_server_stop(running); }).join();
  return http_stream_write(stream, "still delivered", 15);
}

// More than a client that does not read can take.
std::atomic<bool> flood_started{false};
int Flood(const char*, http_stream* stream, uint32_t) {
  flood_started.store(true);
  const std::string block(64 * 1024, 'f');
  for (int i = 0; i < 1024 && http_stream_write(stream, block.data(), block.size()) == 0; ++i) {
  }
  return 0;
}

web_page_row Static(const char* url, uint32_t kind, const std::string& bytes) {
  web_page_row row{url, "text/plain", kind, {}, static_cast<uint32_t>(bytes.size())};
  row.data.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
  return row;
}

web_page_row Generator(const char* url, uint32_t kind, web_generator_t generator, uint32_t argument) {
  web_page_row row{url, "text/html", kind, {}, argument};
  row.data.generator = generator;
  return row;
}

const std::string kSmall = "abc";

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    lan_configure(air_config{});
    lan_network network;
    network.map.network = kNetwork;
    network.map.prefix = 24;
    network.map.loopback = Loopback();
    lan_attach(0, network);
    lan_set_interface_address(0, kModule);
    lan_set_port_offset(8000);
    table_[0] = Static("/file", WEB_ROW_STATIC, kSmall);
    table_[1] = Static("/raw", WEB_ROW_STATIC_RAW, kSmall);
    table_[2] = Generator("/gen", WEB_ROW_GENERATOR, EchoForm, 7);
    table_[3] = Generator("/genraw", WEB_ROW_GENERATOR_RAW, EchoForm, 9);
    table_[4] = Static("/big", WEB_ROW_STATIC, kBig);
    table_[5] = Generator("/pieces", WEB_ROW_GENERATOR_RAW, ManyPieces, 0);
    table_[6] = Generator("/stopped", WEB_ROW_GENERATOR_RAW, StoppedWhileReplying, 0);
    table_[7] = Generator("/flood", WEB_ROW_GENERATOR_RAW, Flood, 0);
    running = &state_;
    ASSERT_EQ(web_server_start(&state_, 80, table_, 0), 0);
  }
  void TearDown() override {
    web_server_stop(&state_);
    rtos_thread_join(&state_.thread);
    wiced_rtos_delete_thread(&state_.thread);
    lan_detach(0);
    lan_set_port_offset(0);
  }

  // The server's address: the module's on the test's loopback network.
  static sockaddr_in Server() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8080);
    to.sin_addr.s_addr = htonl(Loopback() | 101);
    return to;
  }

  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = Server();
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    return fd;
  }

  std::string Fetch(const std::string& request) {
    const int fd = Connect();
    EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(got));
    close(fd);
    return reply;
  }

  web_page_row table_[9] = {};
  web_server_state state_;
};

TEST_F(HttpServer, RowKindsWithAndWithoutTheirHeader) {
  EXPECT_EQ(Fetch("GET /file HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nabc");
  EXPECT_EQ(Fetch("GET /raw HTTP/1.0\r\n\r\n"), "abc");
  EXPECT_EQ(Fetch("GET /genraw?x=1^ HTTP/1.0\r\n\r\n"), "form=x=1^ arg=9");
  const std::string generated = Fetch("GET /gen?a HTTP/1.0\r\n\r\n");
  EXPECT_EQ(generated.substr(generated.find("\r\n\r\n") + 4), "form=a arg=7");
  EXPECT_NE(generated.find("Pragma: no-cache\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(generator_on_server_thread.load());
  EXPECT_EQ(Fetch("GET /none HTTP/1.0\r\n\r\n"), "HTTP/1.0 301\r\nLocation: /\r\n\r\n");
}

TEST_F(HttpServer, LargeFilesAndSmallWritesArriveWhole) {
  EXPECT_EQ(Fetch("GET /big HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kBig);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += std::to_string(i % 10) + "abcd";
  EXPECT_EQ(Fetch("GET /pieces HTTP/1.0\r\n\r\n"), expected);
}

TEST_F(HttpServer, StopEndsTheServerWhileAClientIsSilent) {
  const int silent = Connect();
  // The silent client does not hold up the one behind it.
  EXPECT_EQ(Fetch("GET /raw HTTP/1.0\r\n\r\n"), "abc");
  web_server_stop(&state_);
  EXPECT_EQ(rtos_thread_join(&state_.thread), RTOS_SUCCESS);
  char byte;
  EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "the waiting connection is closed with the server";
  close(silent);
  // The port is closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in to = Server();
  EXPECT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  close(fd);
}

// A page that restarts the module asks for the stop itself: its reply still
// reaches the client whole before the server ends.
TEST_F(HttpServer, AStopDuringAReplyLetsTheReplyOutFirst) {
  EXPECT_EQ(Fetch("GET /stopped HTTP/1.0\r\n\r\n"), "still delivered");
  EXPECT_EQ(rtos_thread_join(&state_.thread), RTOS_SUCCESS);
}

// The wait for a reply is bounded: a client that takes nothing does not
// hold the stop.
TEST_F(HttpServer, AStopEndsAReplyTheClientDoesNotTake) {
  flood_started.store(false);
  const int fd = Connect();
  const std::string request = "GET /flood HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flood_started.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(flood_started.load());
  web_server_stop(&state_);
  auto joined = std::async(std::launch::async, [this] { return rtos_thread_join(&state_.thread); });
  ASSERT_EQ(joined.wait_until(deadline), std::future_status::ready) << "the stop waits on the client";
  EXPECT_EQ(joined.get(), RTOS_SUCCESS);
  close(fd);
}

}  // namespace
