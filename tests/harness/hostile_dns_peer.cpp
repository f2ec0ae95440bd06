/*
 * Answers DNS queries over UDP on a thread of its own, in the one bad way chosen at construction.
 * The constructor opens the sockets and a stop pipe before it starts the thread. Serve then waits
 * in poll, builds a correct answer from a usable query and lets the mischief decide what is sent,
 * when and from which socket. While the thread runs, two atomic counters carry its progress to the
 * test. The destructor writes to the pipe, joins the thread and then closes the descriptors.
 */
#include "tests/harness/hostile_dns_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

int BoundUdp(const std::string& host, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &at.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The question section's end: the name's labels, then type and class.
size_t QuestionEnd(const Bytes& query) {
  // The walk starts behind the 12-byte header and hops from length byte to length byte; the 5
  // covers the closing zero, type and class. For the name a.bc it goes 12, 14, 17 and returns 22.
  // A name without a closing zero gives a result past the query's size, which Answer rejects.
  size_t at = 12;
  while (at < query.size() && query[at] != 0) at += 1 + query[at];
  return at + 5;
}

// A good answer to query: its id and question, one A record.
Bytes Answer(const Bytes& query, uint32_t address) {
  size_t question_end = QuestionEnd(query);
  if (query.size() < 12 || question_end > query.size()) return {};
  Bytes answer(query.begin(), query.begin() + static_cast<long>(question_end));
  answer[2] = 0x81;              // response, recursion desired
  answer[3] = 0x80;              // recursion available, no error
  answer[6] = 0, answer[7] = 1;  // one answer
  // Whatever followed the question in the query is not copied, so the authority and additional
  // counts must be zero too.
  answer[8] = answer[9] = answer[10] = answer[11] = 0;
  // The first two bytes are a compression pointer to offset 12, the name in the copied question.
  // An address of 0x7F000001 ends the record as 127, 0, 0, 1.
  const uint8_t record[] = {0xC0,
                            0x0C,
                            0,
                            1,
                            0,
                            1,
                            0,
                            0,
                            0,
                            60,
                            0,
                            4,
                            static_cast<uint8_t>(address >> 24),
                            static_cast<uint8_t>(address >> 16),
                            static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address)};
  answer.insert(answer.end(), std::begin(record), std::end(record));
  return answer;
}

void SendTo(int fd, const Bytes& bytes, const sockaddr_in& to) {
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

const char* DnsMischiefName(DnsMischief mischief) {
  switch (mischief) {
    case DnsMischief::kGarbage: return "Garbage";
    case DnsMischief::kWrongId: return "WrongId";
    case DnsMischief::kTruncated: return "Truncated";
    case DnsMischief::kTruncatedBit: return "TruncatedBit";
    case DnsMischief::kLate: return "Late";
    case DnsMischief::kDuplicate: return "Duplicate";
    case DnsMischief::kSpoofed: return "Spoofed";
    case DnsMischief::kFlood: return "Flood";
  }
  return "?";
}

HostileDnsPeer::HostileDnsPeer(const std::string& host, uint16_t port, DnsMischief mischief, uint32_t answer_address,
                               const std::string& spoof_host, uint32_t late_ms)
    : mischief_(mischief), answer_address_(answer_address), late_ms_(late_ms) {
  fd_ = BoundUdp(host, port);
  if (fd_ < 0) return;
  if (mischief == DnsMischief::kSpoofed) {
    spoof_fd_ = BoundUdp(spoof_host, port);
    if (spoof_fd_ < 0) {
      // Resetting fd_ makes started() false and keeps the destructor from closing the same
      // descriptor twice.
      close(fd_);
      fd_ = -1;
      return;
    }
  }
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread(&HostileDnsPeer::Serve, this);
}

HostileDnsPeer::~HostileDnsPeer() {
  if (thread_.joinable()) {
    char one = 1;
    [[maybe_unused]] ssize_t n = write(stop_[1], &one, 1);
    thread_.join();
  }
  // Closed only after the join, as Serve uses these descriptors without a lock.
  for (int fd : {fd_, spoof_fd_, stop_[0], stop_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void HostileDnsPeer::Serve() {
  // A fixed seed gives the same sequence of noise bytes in every run.
  std::mt19937 random(12345);
  struct LateAnswer {
    Clock::time_point due;
    Bytes bytes;
    sockaddr_in to;
  };
  std::vector<LateAnswer> late;
  bool flooding = false;
  sockaddr_in flood_to{};
  for (;;) {
    if (flooding) {
      Bytes noise(64);
      for (int burst = 0; burst < 256; ++burst) {
        for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
        // MSG_DONTWAIT gives up on a datagram when the send buffer is full, so the thread gets
        // back to poll and sees the stop pipe after at most one burst.
        sendto(fd_, noise.data(), noise.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&flood_to),
               sizeof flood_to);
      }
    }
    int wait_ms = flooding ? 0 : -1;
    if (!late.empty()) {
      // Every entry gets the same delay from a steady clock, so the list stays in due order and
      // its front sets the wait. The cast rounds down: with under a millisecond left, poll returns
      // at once and the loop comes round again until the entry is due.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(late.front().due - Clock::now());
      if (!flooding) wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) < 0) continue;
    if (fds[0].revents != 0) return;
    while (!late.empty() && late.front().due <= Clock::now()) {
      SendTo(fd_, late.front().bytes, late.front().to);
      late.erase(late.begin());
      ++late_sent_;
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    Bytes query(512);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Drops receive errors (-1) as well as datagrams shorter than a DNS header, before they are
    // counted.
    if (n < 12) continue;
    query.resize(static_cast<size_t>(n));
    ++queries_;
    Bytes good = Answer(query, answer_address_);
    if (good.empty()) continue;
    switch (mischief_) {
      case DnsMischief::kGarbage:
        for (int i = 0; i < 3; ++i) {
          Bytes noise(16 + random() % 200);
          for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
          SendTo(fd_, noise, from);
        }
        break;
      case DnsMischief::kWrongId: {
        Bytes wrong = good;
        wrong[1] ^= 0x01;
        SendTo(fd_, wrong, from);
        break;
      }
      case DnsMischief::kTruncated:
        SendTo(fd_, Bytes(good.begin(), good.begin() + 7), from);
        // The record ends in four address bytes, so cutting three leaves a length field that
        // promises 4 with only 1 there.
        SendTo(fd_, Bytes(good.begin(), good.end() - 3), from);
        break;
      case DnsMischief::kTruncatedBit: {
        Bytes header(good.begin(), good.begin() + static_cast<long>(QuestionEnd(query)));
        header[2] |= 0x02;  // TC
        header[7] = 0;      // no answers
        SendTo(fd_, header, from);
        break;
      }
      case DnsMischief::kLate: late.push_back({Clock::now() + std::chrono::milliseconds(late_ms_), good, from}); break;
      case DnsMischief::kDuplicate:
        SendTo(fd_, good, from);
        SendTo(fd_, good, from);
        break;
      case DnsMischief::kSpoofed: SendTo(spoof_fd_, good, from); break;
      case DnsMischief::kFlood:
        flooding = true;
        // A later query from another sender turns the flood to that one.
        flood_to = from;
        break;
    }
  }
}
