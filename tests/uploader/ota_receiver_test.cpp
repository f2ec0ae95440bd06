// The boot loader's receiver against the uploader's sender over a socket
// pair, and the application header check against the image the build makes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/bootloader/bootloader_app_header.h"
#include "platform/bootloader/bootloader_ymodem_receiver.h"
#include "scripted_link.h"
#include "uploader/com_port_link.h"
#include "uploader/upload_steps.h"
#include "uploader/ymodem_sender.h"

namespace {

// The state both channel callbacks reach through their void* context. bytes_read runs on over the
// whole transfer, so corrupt_at is a position in the stream and not in one buffer; SIZE_MAX leaves
// the line undamaged.
struct receiver_line {
  int fd;
  size_t bytes_read = 0;
  size_t corrupt_at = SIZE_MAX;  // flips the byte at this position once
};

// Returns 0 alike for a timeout, a poll error, a closed peer and a failed read, so the receiver
// sees them all as silence. A read may also bring fewer bytes than size.
size_t line_read(void* context, uint8_t* buffer, size_t size, uint32_t timeout_ms) {
  auto* line = static_cast<receiver_line*>(context);
  pollfd entry{line->fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout_ms)) <= 0) return 0;
  ssize_t n = read(line->fd, buffer, size);
  if (n <= 0) return 0;
  size_t got = static_cast<size_t>(n);
  // If 133 bytes came earlier and this read brings 400, it holds positions 133 to 532, and
  // position 500 is buffer[367].
  if (line->corrupt_at >= line->bytes_read && line->corrupt_at < line->bytes_read + got) {
    buffer[line->corrupt_at - line->bytes_read] ^= 0x40;
    line->corrupt_at = SIZE_MAX;
  }
  // The count never goes back, so a block sent again lies at later positions and arrives
  // unchanged.
  line->bytes_read += got;
  return got;
}

// A partial write counts as a failure; the rest is not sent.
int line_write(void* context, const uint8_t* data, size_t length) {
  auto* line = static_cast<receiver_line*>(context);
  return write(line->fd, data, length) == static_cast<ssize_t>(length) ? 0 : -1;
}

// The answers a test wants from the two judges, and a copy of the file that judge_file accepted.
// kept stays empty after a refusal.
struct verdicts {
  bool header_ok = true;
  bool file_ok = true;
  std::vector<uint8_t> kept;
};

bool judge_header(void* context, const char*, uint32_t) { return static_cast<verdicts*>(context)->header_ok; }
bool judge_file(void* context, const uint8_t* data, size_t length) {
  auto* v = static_cast<verdicts*>(context);
  if (v->file_ok) v->kept.assign(data, data + length);
  return v->file_ok;
}

// file is what the receiver handed back and kept is what judge_file was shown, so a test can
// compare each with the image.
struct transfer_outcome {
  uint8_t sent;
  int received;
  std::vector<uint8_t> file;
  std::vector<uint8_t> kept;
};

// Runs the sender on its own thread because each side waits for the other's replies. v is this
// call's own copy and the rules point at it, so its kept bytes are copied to the outcome once the
// receiver is done.
transfer_outcome transfer(const std::vector<uint8_t>& image, verdicts v, size_t corrupt_at = SIZE_MAX) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  transfer_outcome outcome{};
  std::thread sender_thread([&] {
    com_port_link port(fds[0]);
    captured_output out;
    ymodem_sender sender;
    sender.port = &port;
    sender.out = out.file();
    outcome.sent = Ymodem_SendPacket(sender, "dir/image.bin", image.data(), static_cast<uint32_t>(image.size()));
  });
  receiver_line line{fds[1]};
  line.corrupt_at = corrupt_at;
  ymodem_channel channel{&line, line_read, line_write};
  ymodem_receive_rules rules{&v, judge_header, judge_file, 5000, 1u << 24};
  outcome.received = ymodem_receive_file(channel, rules, &outcome.file);
  // The join comes before close, so the sender never loses its peer halfway, and before the
  // return, so outcome.sent is settled.
  sender_thread.join();
  close(fds[1]);
  outcome.kept = v.kept;
  return outcome;
}

// i * 13 alone repeats every 256 bytes, which would hide swapped or repeated blocks. The i / 251
// term tells them apart: byte 0 is 0, while byte 1024 is 0 + 4 = 4.
std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 251);
  return image;
}

// The lengths include an empty file, one exactly filling a 128-byte field and one a byte over
// 1024. Vector equality covers the length too, so padding left on the last block would fail.
TEST(BootLoaderReceiver, TakesFilesOfEveryBlockShapeFromTheSender) {
  for (size_t length : {0, 1, 128, 1025, 7882, 70000}) {
    transfer_outcome o = transfer(pattern(length), {});
    EXPECT_EQ(o.sent, YMODEM_OK) << length;
    EXPECT_EQ(o.received, YMODEM_RECEIVE_DONE) << length;
    EXPECT_TRUE(o.file == pattern(length)) << length;
    EXPECT_TRUE(o.kept == pattern(length)) << length;
  }
}

TEST(BootLoaderReceiver, ADamagedBlockIsAskedForAgain) {
  // Byte 500 lies inside the first data block (the header block is 133).
  transfer_outcome o = transfer(pattern(5000), {}, 500);
  EXPECT_EQ(o.sent, YMODEM_OK);
  EXPECT_EQ(o.received, YMODEM_RECEIVE_DONE);
  EXPECT_TRUE(o.file == pattern(5000));
}

// Refuses once at the header and once after the data. In the first case file_ok is still true, so
// an empty kept shows that judge_file was not reached.
TEST(BootLoaderReceiver, ARefusalCancelsTheSender) {
  verdicts header_refused;
  header_refused.header_ok = false;
  transfer_outcome o = transfer(pattern(3000), header_refused);
  EXPECT_EQ(o.received, YMODEM_RECEIVE_REFUSED);
  EXPECT_EQ(o.sent, YMODEM_CANCELLED);
  EXPECT_TRUE(o.kept.empty());

  verdicts file_refused;
  file_refused.file_ok = false;
  o = transfer(pattern(3000), file_refused);
  EXPECT_EQ(o.received, YMODEM_RECEIVE_REFUSED);
  EXPECT_EQ(o.sent, YMODEM_CANCELLED);
  EXPECT_TRUE(o.kept.empty());
}

// fds[0] stays open but silent, so the receiver meets timeouts and not an end of stream. With no
// header arriving, the judges can be null.
TEST(BootLoaderReceiver, GivesUpWhenNoSenderComes) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  receiver_line line{fds[1]};
  ymodem_channel channel{&line, line_read, line_write};
  ymodem_receive_rules rules{nullptr, nullptr, nullptr, 2000, 1000};
  std::vector<uint8_t> file;
  EXPECT_EQ(ymodem_receive_file(channel, rules, &file), YMODEM_RECEIVE_NO_SENDER);
  // It asked for the header with 'C' meanwhile.
  uint8_t asked[8] = {};
  // The requests wait in the socket's buffer, so they can be read after the receiver has returned.
  EXPECT_GT(read(fds[0], asked, sizeof asked), 0);
  EXPECT_EQ(asked[0], 'C');
  close(fds[0]);
  close(fds[1]);
}

// A file that cannot be opened gives an empty vector, which the caller's size assertion catches.
std::vector<uint8_t> built_image() {
  std::ifstream in(APP_IMAGE_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// word counts 32-bit words from the image start, so word 3 is bytes 12 to 15. The image must reach
// that far, as nothing here checks it.
void put_word(std::vector<uint8_t>* image, size_t word, uint32_t value) {
  std::memcpy(image->data() + word * 4, &value, 4);
}
uint32_t get_word(const std::vector<uint8_t>& image, size_t word) {
  uint32_t value;
  std::memcpy(&value, image.data() + word * 4, 4);
  return value;
}

TEST(ApplicationImage, TheBuiltImagePassesAndEveryDamagedHeaderIsRefused) {
  const std::vector<uint8_t> good = built_image();
  ASSERT_GT(good.size(), APP_HEADER_SIZE);
  char why[128] = "";
  ASSERT_EQ(app_image_check(good.data(), good.size(), why, sizeof why), 0) << why;

  struct row {
    const char* name;
    void (*damage)(std::vector<uint8_t>*);
  };
  // Each row breaks one thing in a fresh copy of the good image. Truncation leaves the length word
  // alone, so it no longer matches the size; the name row subtracts the link address to turn an
  // address into an offset.
  const row damages[] = {
      {"vector table offset", [](std::vector<uint8_t>* i) { put_word(i, 0, 0x100); }},
      {"length word", [](std::vector<uint8_t>* i) { put_word(i, 1, get_word(*i, 1) - 4); }},
      {"truncated image", [](std::vector<uint8_t>* i) { i->resize(i->size() - 64); }},
      {"radio length not a multiple of 64", [](std::vector<uint8_t>* i) { put_word(i, 3, get_word(*i, 3) - 1); }},
      {"radio image past the end", [](std::vector<uint8_t>* i) { put_word(i, 2, get_word(*i, 2) + 64); }},
      {"name address outside", [](std::vector<uint8_t>* i) { put_word(i, 4, 0x08000000); }},
      {"name text", [](std::vector<uint8_t>* i) { (*i)[get_word(*i, 4) - APP_IMAGE_LINK_ADDRESS] = 'R'; }},
      {"empty text not empty", [](std::vector<uint8_t>* i) { put_word(i, 5, get_word(*i, 4)); }},
      {"word 6", [](std::vector<uint8_t>* i) { put_word(i, 6, 1); }},
      {"header padding", [](std::vector<uint8_t>* i) { (*i)[300] = 1; }},
      {"too short", [](std::vector<uint8_t>* i) { i->resize(100); }},
  };
  for (const row& r : damages) {
    std::vector<uint8_t> image = good;
    r.damage(&image);
    EXPECT_NE(app_image_check(image.data(), image.size(), nullptr, 0), 0) << r.name;
  }
}

// The image the build makes must go through the uploader as it is: a program
// that grows past the block limit (debug information carried along, say)
// shows here, not as "Error : File Too Large" on a module left in upload mode.
TEST(ApplicationImage, TheBuiltImageFitsTheUploadersLimit) {
#ifdef APP_IMAGE_INSTRUMENTED
  // The skip returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "this build's program carries a sanitizer's instrumentation and runtime, which no module "
                  "image would; the plain build checks the size";
#endif
  captured_output out;
  upload_file file;
  EXPECT_TRUE(load_upload_file(out.file(), APP_IMAGE_PATH, &file)) << out.text();
  // Loading must succeed without printing anything as well.
  EXPECT_EQ(out.text(), "");
  EXPECT_LE(ymodem_data_block_count(static_cast<uint32_t>(file.image.size())), YMODEM_MAX_DATA_BLOCKS)
      << file.image.size() << " bytes";
}

}  // namespace
