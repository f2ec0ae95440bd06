/*
 * Checks the YMODEM sender and its helpers against a receiver that exists only as a script of
 * replies. A test queues the replies, sends an image, cuts the written bytes into frames and
 * compares them with the result code, the printed text and the link's clock. A complete transfer
 * is a header, the data blocks, EOT, a closing block and a last EOT, each answered once, so an
 * image of n blocks uses n + 4 acknowledgements. When the script runs out, the receiver is silent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "scripted_link.h"
#include "uploader/ymodem_sender.h"

namespace {

constexpr uint8_t ACK = YMODEM_ACK;
constexpr uint8_t NAK = YMODEM_NAK;
constexpr uint8_t CAN = YMODEM_CAN;
constexpr uint8_t EOT = YMODEM_EOT;

std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> image(length);
  // The conversion to uint8_t keeps the low byte. The i / 256 term stops the data from repeating
  // every 256 bytes: index 0 holds 0 and index 256 holds 1, so a long block sent twice or out of
  // order would spoil the rebuilt image.
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return image;
}

// Ties one sender to one link and one output. Replies are appended to the script and output
// accumulates, so a test can send a second file through the same fixture.
struct sender_fixture {
  scripted_link port;
  captured_output output;
  ymodem_sender sender;
  sender_fixture() {
    sender.port = &port;
    sender.out = output.file();
  }
  uint8_t send(const char* name, const std::vector<uint8_t>& image) {
    return Ymodem_SendPacket(sender, name, image.data(), static_cast<uint32_t>(image.size()));
  }
  void ack_all(size_t answers) {
    for (size_t i = 0; i < answers; ++i) port.script.push_back(reply({ACK}));
  }
};

// The sender prints one '#' each time it sends a data block, repeats included.
size_t count_marks(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '#')); }

size_t count_text(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(Crc16Xmodem, MatchesTheCheckValueAndEmptyInput) {
  const char* check = "123456789";
  // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
  EXPECT_EQ(Crc16Xmodem(9, reinterpret_cast<const uint8_t*>(check)), 0x31C3);
  // With length 0 the pointer must not be read, so null is acceptable here.
  EXPECT_EQ(Crc16Xmodem(0, nullptr), 0x0000);
  std::vector<uint8_t> zeros(128, 0);
  // The register starts at 0, and zero bytes leave it there. A nonzero start value would fail this
  // line.
  EXPECT_EQ(Crc16Xmodem(zeros.size(), zeros.data()), 0x0000);
}

TEST(UintToDecimal, WritesDigitsWithoutLeadingZeros) {
  struct row {
    uint32_t value;
    const char* text;
  };
  // Zero still needs one digit, and the zeros inside 10, 300 and 1000000000 must survive while
  // leading ones are dropped.
  for (const row& r : {row{0, "0"}, row{7, "7"}, row{10, "10"}, row{1000000000u, "1000000000"},
                       row{4294967295u, "4294967295"}, row{300, "300"}}) {
    // Ten digits for the largest uint32_t, 4294967295, plus the NUL.
    char text[11];
    size_t digits = UintToDecimal(r.value, text);
    EXPECT_STREQ(text, r.text);
    // The returned count leaves out the NUL.
    EXPECT_EQ(digits, std::strlen(r.text));
  }
}

// Every image size goes out as header, data blocks of the right kinds, EOT,
// closing block and last EOT, and the data fields rebuild the image.
struct layout_case {
  size_t length;
  std::vector<uint8_t> starts;  // start byte of each data block
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter in
// its messages.
void PrintTo(const layout_case& c, std::ostream* os) { *os << c.length << " bytes"; }

class SenderLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(SenderLayout, BlocksCarryTheImageExactly) {
  const layout_case& c = GetParam();
  sender_fixture f;
  std::vector<uint8_t> image = pattern(c.length);
  // One answer for each data block, and four for the header, both EOTs and the closing block.
  f.ack_all(c.starts.size() + 4);
  ASSERT_EQ(f.send("image.bin", image), YMODEM_OK);

  std::vector<sent_frame> frames = split_frames(f.port.written);
  ASSERT_EQ(frames.size(), c.starts.size() + 4);
  const sent_frame& header = frames[0];
  EXPECT_EQ(header.start, YMODEM_SOH);
  EXPECT_EQ(header.number, 0);
  EXPECT_EQ(header.complement, 0xFF);
  EXPECT_TRUE(header.crc_ok);
  // The NUL is appended as a character of its own, so it stays inside the string and separates the
  // name from the decimal length, as in the header field.
  std::string expected_header = std::string("image.bin") + '\0' + std::to_string(c.length);
  EXPECT_EQ(std::string(header.field.begin(), header.field.begin() + static_cast<long>(expected_header.size())),
            expected_header);
  // Whatever follows the digits must be zero, so no stray bytes reach the receiver as part of the
  // header.
  EXPECT_TRUE(std::all_of(header.field.begin() + static_cast<long>(expected_header.size()), header.field.end(),
                          [](uint8_t b) { return b == 0; }));

  std::vector<uint8_t> rebuilt;
  for (size_t i = 0; i < c.starts.size(); ++i) {
    const sent_frame& block = frames[1 + i];
    EXPECT_EQ(block.start, c.starts[i]) << "block " << i + 1;
    // Data blocks are numbered from 1, as the header has taken 0, and only the low byte of the
    // number is sent.
    EXPECT_EQ(block.number, static_cast<uint8_t>(i + 1));
    // The inversion is done in a wider type and cut back to one byte: block 1 gives 0xFE.
    EXPECT_EQ(block.complement, static_cast<uint8_t>(~(i + 1)));
    EXPECT_TRUE(block.crc_ok);
    rebuilt.insert(rebuilt.end(), block.field.begin(), block.field.end());
  }
  // Must hold before the comparison below, which reads image.size() bytes from rebuilt.
  ASSERT_GE(rebuilt.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), rebuilt.begin()));
  EXPECT_TRUE(std::all_of(rebuilt.begin() + static_cast<long>(image.size()), rebuilt.end(),
                          [](uint8_t b) { return b == YMODEM_PAD; }));
  // Padding stays under 128 bytes because a tail shorter than 1024 goes out in short blocks: 300
  // bytes become 384, with 84 of padding, rather than one long block with 724.
  EXPECT_LT(rebuilt.size() - image.size(), YMODEM_SHORT_FIELD) << "only the last block is padded";

  // frames[0] is the header and the data blocks follow it, so this is the index of the first EOT;
  // the closing block and the last EOT come right after.
  size_t after = 1 + c.starts.size();
  EXPECT_EQ(frames[after].start, EOT);
  const sent_frame& closing = frames[after + 1];
  EXPECT_EQ(closing.start, YMODEM_SOH);
  EXPECT_EQ(closing.number, 0);
  EXPECT_EQ(closing.complement, 0xFF);
  // A block 0 with an empty name tells a YMODEM receiver that no further file follows.
  EXPECT_TRUE(std::all_of(closing.field.begin(), closing.field.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(frames[after + 2].start, EOT);
  EXPECT_EQ(count_marks(f.output.text()), c.starts.size());
}

constexpr uint8_t S = YMODEM_SOH;
constexpr uint8_t X = YMODEM_STX;
// A long block is used only while at least 1024 bytes remain. So 1023 bytes take eight short
// blocks, 1024 take one long one, and 2178 take two long ones and two short ones for the last 130
// bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, SenderLayout,
                         ::testing::Values(layout_case{0, {}}, layout_case{1, {S}}, layout_case{128, {S}},
                                           layout_case{129, {S, S}}, layout_case{300, {S, S, S}},
                                           layout_case{1023, {S, S, S, S, S, S, S, S}}, layout_case{1024, {X}},
                                           layout_case{1025, {X, S}}, layout_case{2048 + 130, {X, X, S, S}}));

TEST(SenderHeader, CarriesTheBaseNameOnlyAndRefusesNamesThatDoNotFit) {
  {
    sender_fixture f;
    f.ack_all(5);
    ASSERT_EQ(f.send("some/dir/settings.dct", pattern(10)), YMODEM_OK);
    std::vector<sent_frame> frames = split_frames(f.port.written);
    // Building the string from a char pointer stops at the first NUL, which leaves the name
    // without the length behind it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0].field.data())), "settings.dct");
  }
  // 128 = name + NUL + "1000": the longest name that fits.
  std::string longest(123, 'n');
  // 123 + 1 + 4 = 128 bytes, exactly the field. One more character in the name, or a fifth digit
  // in the length, makes 129.
  EXPECT_TRUE(ymodem_header_fits(longest, 1000));
  EXPECT_FALSE(ymodem_header_fits(longest + "n", 1000));
  EXPECT_FALSE(ymodem_header_fits(longest, 10000));
  {
    // A name that fills the field exactly with its NUL and the length goes
    // out whole, the digits ending the field.
    sender_fixture f;
    // 300 bytes make three short blocks, plus the four other answers.
    f.ack_all(7);
    const std::string name(124, 'f');
    ASSERT_EQ(f.send(("dir/" + name).c_str(), pattern(300)), YMODEM_OK);
    std::vector<sent_frame> frames = split_frames(f.port.written);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].crc_ok);
    // 124 + 1 + 3 = 128, so no NUL follows the digits and the whole field is compared.
    EXPECT_EQ(std::string(frames[0].field.begin(), frames[0].field.end()), name + '\0' + "300");
  }
  {
    sender_fixture f;
    std::string path = "/a/long/dir/" + longest + "n";
    // The directory part does not count, but the base name alone is already too long: 124 + 1 + 4
    // = 129.
    EXPECT_EQ(f.send(path.c_str(), pattern(1000)), YMODEM_NAME_UNFIT);
    EXPECT_TRUE(f.port.written.empty()) << "nothing may be sent for a refused name";
  }
}

TEST(SenderBlockLimit, TenThousandBlocksPassAndOneMoreIsRefusedBeforeSending) {
  EXPECT_EQ(ymodem_data_block_count(0), 0u);
  EXPECT_EQ(ymodem_data_block_count(1025), 2u);
  // Fewer bytes can need more blocks: 1023 bytes take eight short ones, while 1025 take one long
  // and one short.
  EXPECT_EQ(ymodem_data_block_count(1023), 8u);
  // The largest image made of long blocks alone; one byte more needs an extra short block and
  // breaks the limit.
  const uint32_t most = YMODEM_MAX_DATA_BLOCKS * 1024;
  {
    sender_fixture f;
    // The content does not matter, as the image is refused before anything is written.
    std::vector<uint8_t> image(most + 1);
    EXPECT_EQ(f.send("big.bin", image), YMODEM_TOO_MANY_BLOCKS);
    EXPECT_TRUE(f.port.written.empty());
  }
  {
    sender_fixture f;
    std::vector<uint8_t> image = pattern(most);
    f.ack_all(YMODEM_MAX_DATA_BLOCKS + 4);
    ASSERT_EQ(f.send("big.bin", image), YMODEM_OK);
    std::vector<sent_frame> frames = split_frames(f.port.written);
    ASSERT_EQ(frames.size(), YMODEM_MAX_DATA_BLOCKS + 4);
    // Block numbers wrap: the 256th data block is numbered 0.
    EXPECT_EQ(frames[256].number, 0);
    EXPECT_EQ(frames[256].complement, 0xFF);
    EXPECT_EQ(frames[257].number, 1);
    // With the header at index 0, this index is the last data block. Its number is the block count
    // cut to one byte.
    EXPECT_EQ(frames[YMODEM_MAX_DATA_BLOCKS].number, static_cast<uint8_t>(YMODEM_MAX_DATA_BLOCKS));
  }
}

// Reply scripts for a one-block image: what the receiver answers, in order,
// and what the sender must do about it.
struct reply_case {
  // Also used as the test's name suffix, so it must be unique and consist of letters and digits.
  const char* name;
  // Steps are used up in order. Once they are gone the receiver is silent, so an empty script
  // stands for one that never answers.
  std::vector<script_step> script;
  uint8_t result;
  // This and the next three fields count every sending, so a value of 10 means the first attempt
  // and nine repeats.
  size_t header_sends;
  size_t data_sends;
  size_t eots;
  size_t closing_sends;
  const char* printed;  // must appear in the output (may be empty)
};

void PrintTo(const reply_case& c, std::ostream* os) { *os << c.name; }

class SenderReplies : public ::testing::TestWithParam<reply_case> {};

TEST_P(SenderReplies, FollowsTheReceiver) {
  const reply_case& c = GetParam();
  sender_fixture f;
  f.port.script.assign(c.script.begin(), c.script.end());
  EXPECT_EQ(f.send("f.bin", pattern(100)), c.result);
  size_t headers = 0, data = 0, eots = 0, closings = 0;
  for (const sent_frame& frame : split_frames(f.port.written)) {
    // EOT is sorted out first, so that only blocks are judged by number and field. The 100-byte
    // image fits in one block, which makes number 1 the only data block; header and closing block
    // share number 0 and differ in whether a name is present.
    if (frame.start == EOT) ++eots;
    else if (frame.number == 1) ++data;
    else if (frame.number == 0 && frame.field[0] != 0) ++headers;
    else if (frame.number == 0) ++closings;
  }
  EXPECT_EQ(headers, c.header_sends);
  EXPECT_EQ(data, c.data_sends);
  EXPECT_EQ(eots, c.eots);
  EXPECT_EQ(closings, c.closing_sends);
  // A repeated block prints its mark again: nine NAKs and then an ACK give ten marks.
  EXPECT_EQ(count_marks(f.output.text()), c.data_sends);
  if (c.printed[0] != '\0') {
    EXPECT_NE(f.output.text().find(c.printed), std::string::npos) << f.output.text();
  }
}

// The default waits, from which the scripted silences are derived.
const ymodem_waits kWaits;
std::vector<script_step> times(size_t n, const script_step& step) { return std::vector<script_step>(n, step); }
// Strings partial scripts together, so that long runs of one reply can be written with times().
std::vector<script_step> join(std::initializer_list<std::vector<script_step>> parts) {
  std::vector<script_step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Ten sendings are the limit for a stage: nine NAKs to the data block still leave room for the
// tenth attempt, while a tenth NAK ends the transfer. Silences last 100 ms longer than the wait
// they test, so the wait expires and the next reply meets the repeated frame. A 'C' shortly after
// the first data block is passed over, but one arriving after crossing_ms makes the sender repeat
// that block. Two CANs in a row cancel, even from separate reads; a single one is ignored.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SenderReplies,
    ::testing::Values(
        reply_case{"AllAcked", times(5, reply({ACK})), YMODEM_OK, 1, 1, 2, 1, ""},
        reply_case{"DataNakThenAck",
                   {reply({ACK}), reply({NAK}), reply({ACK}), reply({ACK}), reply({ACK}), reply({ACK})},
                   YMODEM_OK,
                   1,
                   2,
                   2,
                   1,
                   ""},
        reply_case{"DataNakNineTimes", join({{reply({ACK})}, times(9, reply({NAK})), times(4, reply({ACK}))}),
                   YMODEM_OK, 1, 10, 2, 1, ""},
        reply_case{"DataNakTenTimes", join({{reply({ACK})}, times(10, reply({NAK}))}), YMODEM_GAVE_UP, 1, 10, 0, 0,
                   "Error : NAK \r\n"},
        reply_case{
            "DataSilentThenAck",
            {reply({ACK}), silence(kWaits.data_ms + 100), reply({ACK}), reply({ACK}), reply({ACK}), reply({ACK})},
            YMODEM_OK,
            1,
            2,
            2,
            1,
            ""},
        reply_case{"HeaderNonAckResendsQuietly", join({times(3, reply({'C'})), times(5, reply({ACK}))}), YMODEM_OK, 4,
                   1, 2, 1, ""},
        reply_case{
            "HeaderSilentOnce",
            {silence(kWaits.header_ms + 100), reply({ACK}), reply({ACK}), reply({ACK}), reply({ACK}), reply({ACK})},
            YMODEM_OK,
            2,
            1,
            2,
            1,
            "Ymodem_SendPacket : File header, NAK\r\n"},
        reply_case{"HeaderNeverAnswered", {}, YMODEM_GAVE_UP, 10, 0, 0, 0, "Ymodem_SendPacket : File header, NAK\r\n"},
        reply_case{"HeaderEndlessNonAck", times(50, reply({NAK})), YMODEM_GAVE_UP, 10, 0, 0, 0, ""},
        reply_case{"EotNakThenAck",
                   {reply({ACK}), reply({ACK}), reply({NAK}), reply({ACK}), reply({ACK}), reply({ACK})},
                   YMODEM_OK,
                   1,
                   1,
                   3,
                   1,
                   ""},
        reply_case{"EotNeverAcked", join({times(2, reply({ACK})), times(10, reply({NAK}))}), YMODEM_GAVE_UP, 1, 1, 10,
                   0, ""},
        reply_case{"ClosingAskedAgain", join({times(3, reply({ACK})), {reply({'C'})}, times(2, reply({ACK}))}),
                   YMODEM_OK, 1, 1, 2, 2, ""},
        reply_case{"FinalEotUnanswered", times(4, reply({ACK})), YMODEM_OK, 1, 1, 2, 1, ""},
        reply_case{"AckBehindAnotherByte",
                   {reply({ACK}), reply({NAK, ACK}), reply({ACK}), reply({ACK}), reply({ACK})},
                   YMODEM_OK,
                   1,
                   1,
                   2,
                   1,
                   ""},
        reply_case{"StartRequestCrossingTheFirstBlock",
                   {reply({ACK}), reply({'C'}), reply({ACK}), reply({ACK}), reply({ACK}), reply({ACK})},
                   YMODEM_OK,
                   1,
                   1,
                   2,
                   1,
                   ""},
        reply_case{"LateStartRequestResendsTheFirstBlock",
                   {reply({ACK}), silence(kWaits.crossing_ms + 100), reply({'C'}), reply({ACK}), reply({ACK}),
                    reply({ACK}), reply({ACK})},
                   YMODEM_OK,
                   1,
                   2,
                   2,
                   1,
                   ""},
        reply_case{
            "CancelInOneRead", {reply({ACK}), reply({CAN, CAN})}, YMODEM_CANCELLED, 1, 1, 0, 0, "Canceled by receiver"},
        reply_case{"CancelAcrossReads",
                   {reply({ACK}), reply({CAN}), reply({CAN})},
                   YMODEM_CANCELLED,
                   1,
                   1,
                   0,
                   0,
                   "Canceled by receiver"},
        // A line that goes away ends the transfer at once, in any stage.
        reply_case{"LineGoneWhileTheHeaderWaits", {line_gone()}, YMODEM_LINE_LOST, 1, 0, 0, 0, "Line lost\r\n"},
        reply_case{
            "LineGoneWhileADataBlockWaits", {reply({ACK}), line_gone()}, YMODEM_LINE_LOST, 1, 1, 0, 0, "Line lost\r\n"},
        reply_case{"LineGoneWhileEotWaits",
                   {reply({ACK}), reply({ACK}), line_gone()},
                   YMODEM_LINE_LOST,
                   1,
                   1,
                   1,
                   0,
                   "Line lost\r\n"},
        reply_case{"SingleCanIsNoise",
                   {reply({ACK}), reply({CAN}), reply({ACK}), reply({ACK}), reply({ACK}), reply({ACK})},
                   YMODEM_OK,
                   1,
                   1,
                   2,
                   1,
                   ""}),
    [](const ::testing::TestParamInfo<reply_case>& case_info) { return std::string(case_info.param.name); });

TEST(SenderWaits, ASilentReceiverEndsEveryStageWithinItsBound) {
  struct row {
    const char* name;
    // Each listed ACK completes one stage, which puts the silence on the stage the row is named
    // after.
    std::vector<script_step> answered;  // the stages before the silent one
    uint64_t bound_ms;
  };
  const ymodem_waits w;
  // The bound is ten attempts at the stage's wait. The last EOT has no row, because a transfer
  // still succeeds when that one goes unanswered.
  for (const row& r : {row{"header", {}, 10ull * w.header_ms}, row{"data", {reply({ACK})}, 10ull * w.data_ms},
                       row{"eot", {reply({ACK}), reply({ACK})}, 10ull * w.eot_ms},
                       row{"closing", {reply({ACK}), reply({ACK}), reply({ACK})}, 10ull * w.closing_ms}}) {
    sender_fixture f;
    f.port.script.assign(r.answered.begin(), r.answered.end());
    EXPECT_NE(f.send("f.bin", pattern(100)), YMODEM_OK) << r.name;
    EXPECT_LE(f.port.clock_ms, r.bound_ms + 1000) << r.name;
    // The lower limit matters as well: a sender that gave up early would pass the check above but
    // fail here.
    EXPECT_GE(f.port.clock_ms, r.bound_ms - 1000) << r.name;
  }
}

TEST(SenderWrites, FailedWritesAreReportedAndTheAnswerDecides) {
  sender_fixture f;
  // The replies are scripted, so they arrive although every write reports failure; the transfer
  // then ends with YMODEM_OK.
  f.port.writes_fail = true;
  f.ack_all(5);
  EXPECT_EQ(f.send("f.bin", pattern(10)), YMODEM_OK);
  std::string text = f.output.text();
  EXPECT_EQ(count_text(text, "Error: WirteFile()\r\n"), 3u);              // header, block, closing
  // The two CRC bytes of each of the three blocks and the two EOTs are written singly, so eight
  // such writes fail.
  EXPECT_EQ(count_text(text, "Error: SerialPutChar()\r\n"), 3u * 2 + 2);  // CRC bytes and EOTs
}

TEST(SenderProgress, BreaksTheLineAfterEvery81stMarkAcrossFiles) {
  // Both files go through one sender, which is what lets the second carry on with the mark count
  // of the first.
  sender_fixture f;
  // 100 blocks of 1024: marks 1-81, break, 82-100.
  std::vector<uint8_t> image = pattern(100 * 1024);
  f.ack_all(100 + 4);
  ASSERT_EQ(f.send("a.bin", image), YMODEM_OK);
  std::string first = f.output.text();
  EXPECT_EQ(first, std::string(81, '#') + "\r\n" + std::string(19, '#'));
  // The second file goes on counting from 19: the break comes after 62.
  f.ack_all(70 + 4);
  ASSERT_EQ(f.send("b.bin", pattern(70 * 1024)), YMODEM_OK);
  // The captured text includes the first file's output, so that part is cut off. Of the 70 marks,
  // 62 complete the line begun with 19, and 8 start the next.
  EXPECT_EQ(f.output.text().substr(first.size()), std::string(62, '#') + "\r\n" + std::string(8, '#'));
}

}  // namespace
