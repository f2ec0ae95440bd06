// A DNS server that misbehaves on purpose: for every query it receives it
// answers in one bad way (or, for kDuplicate, correctly but twice), so that
// tests can show a lookup ends within its time-out whatever comes back.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

enum class DnsMischief {
  kGarbage,       // random bytes
  kWrongId,       // a good answer under another query id
  kTruncated,     // a header cut short, then an answer cut inside its record
  kTruncatedBit,  // the TC bit set: "ask again over TCP" (nobody listens there)
  kLate,          // a good answer, long after the asker gave up
  kDuplicate,     // a good answer, sent twice
  kSpoofed,       // a good answer from another address than the one asked
  kFlood,         // garbage without pause from the first query on
};
const char* DnsMischiefName(DnsMischief mischief);

class HostileDnsPeer {
 public:
  // Serves UDP at host:port (loopback addresses as text). Good answers carry
  // answer_address (IPv4, first octet most significant); spoofed ones come
  // from spoof_host at the same port.
  HostileDnsPeer(const std::string& host, uint16_t port, DnsMischief mischief, uint32_t answer_address,
                 const std::string& spoof_host = "", uint32_t late_ms = 0);
  ~HostileDnsPeer();
  HostileDnsPeer(const HostileDnsPeer&) = delete;
  HostileDnsPeer& operator=(const HostileDnsPeer&) = delete;

  bool started() const { return fd_ >= 0; }
  int queries() const { return queries_.load(); }
  int late_answers_sent() const { return late_sent_.load(); }

 private:
  void Serve();

  DnsMischief mischief_;
  uint32_t answer_address_;
  uint32_t late_ms_;
  int fd_ = -1;
  int spoof_fd_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> queries_{0};
  std::atomic<int> late_sent_{0};
  std::thread thread_;
};
