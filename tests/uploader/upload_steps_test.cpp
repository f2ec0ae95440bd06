/*
 * Runs the upload steps, the program mode check and the file loader in process, with a scripted
 * link in place of the serial port. A test queues what the port's reads will yield, calls one
 * step, and then judges the bytes written, the number of reads and the captured text. The script
 * has to follow the order in which a step reads: prompt, menu answer, then one answer for each
 * frame. Time is the link's own clock, so long silences cost no real waiting. The loader tests use
 * real files in a temporary directory instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scripted_link.h"
#include "uploader/upload_steps.h"

namespace {

constexpr uint8_t ACK = YMODEM_ACK;
// What an empty 5-byte prompt read costs on the port.
constexpr uint32_t kEmptyPromptReadMs = 100;
// 10290 ms of silence, scripted where the read of the menu answer is to come back empty.
constexpr uint32_t kEmptyAnswerReadMs = 10 * 1024 + 50;

// The session and its sender share one port and one output, so the menu key and the frames land in
// port.written in the order they were sent. Both hold pointers to members of this object, so a
// copy of it would still refer to the original.
struct session_fixture {
  scripted_link port;
  captured_output output;
  uploader_session session;
  upload_file file;
  session_fixture() {
    session.port = &port;
    session.out = output.file();
    session.sender.port = &port;
    session.sender.out = output.file();
    file.loaded = true;
    file.argument = "dir/settings.dct";
    // 200 bytes make two short blocks, 128 bytes and then 72 with padding.
    file.image.assign(200, 0x5A);
  }
  void acks(int n) {
    for (int i = 0; i < n; ++i) port.script.push_back(reply({ACK}));
  }
  // The sender's frames after the menu key.
  bool sent_file() const {
    // Header and closing block both carry number 0; only the header has a name, so a nonzero first
    // field byte tells them apart.
    for (const sent_frame& frame : split_frames(port.written)) {
      if (frame.start == YMODEM_SOH && frame.number == 0 && frame.field[0] != 0) return true;
    }
    return false;
  }
};

size_t count_char(const std::string& text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

// What the boot loader shows before its prompt, and whether the upload
// step finds the prompt in it.
TEST(PromptWait, FindsTheRunOfCOnlyInAFreshCollection) {
  // Each burst is a separate script step, because the outcome depends on how the bytes are divided
  // as well as on what they are.
  struct row {
    std::vector<const char*> bursts;
    bool found;
  };
  // A run of C behind another byte in the same collection does not count, however long:
  // "xCCCCCCCCC" holds nine and fails. It passes once a further burst of six arrives. The same
  // holds for "CCCC", "x", "CCCCCC", which needs a second group of six.
  for (const row& r : {row{{"CCCCCC"}, true}, row{{"CCCCC"}, false},  // five is not yet more than five
                       row{{"CCCCC", "C"}, true}, row{{"Boot 2.1\r\n", "CCCCCCCCCC"}, true}, row{{"xCCCCCCCCC"}, false},
                       row{{"xCCCCCCCCC", "CCCCCC"}, true}, row{{"CCCC", "x", "CCCCCC"}, false},
                       row{{"CCCC", "x", "CCCCCC", "CCCCCC"}, true}}) {
    session_fixture f;
    std::string stream;
    for (const char* burst : r.bursts) {
      f.port.script.push_back(reply_text(burst));
      stream += burst;
    }
    // Only a step that finds its prompt goes on to read an answer. The other rows run into silence
    // and must time out.
    if (r.found) {
      f.port.script.push_back(reply_text("ok\r\n"));
      // Five acknowledgements cover the header, two data blocks, the first EOT and the closing
      // block. The last EOT stays unanswered, which the sender accepts.
      f.acks(5);
    }
    bool uploaded = DctUpload(f.session, f.file, false);
    EXPECT_EQ(uploaded, r.found) << stream;
    // Checks both directions: a found prompt must lead to the key as the first byte, and a missed
    // one must not.
    EXPECT_EQ(!f.port.written.empty() && f.port.written[0] == '2', r.found) << stream;
    if (!r.found) {
      EXPECT_NE(f.output.text().find("Error : Timeout\r\n"), std::string::npos) << stream;
    }
  }
}

TEST(PromptWait, The201stEmptyReadEndsTheStepAndBytesDoNotResetTheCount) {
  session_fixture f;
  // At 100 ms per empty read this silence makes 100 of them. The failed read counts as the 101st,
  // and 100 more reach 201; "noise" adds a read without adding to the count or clearing it.
  f.port.script.push_back(silence(100 * kEmptyPromptReadMs));
  f.port.script.push_back(reply_text("noise"));
  f.port.script.push_back(failed_read());
  // Silent from here on.
  EXPECT_FALSE(AppUpload(f.session, f.file, false));
  std::string text = f.output.text();
  EXPECT_EQ(f.port.reads, 100 + 1 + 1 + 100);
  EXPECT_EQ(count_char(text, '!'), 200u);  // the failed read prints its own line
  EXPECT_NE(text.find("noise"), std::string::npos);
  EXPECT_NE(text.find("Error: ReadFile\r\n"), std::string::npos);
  // The time-out message is 17 characters long, so it must be the very last thing printed.
  EXPECT_EQ(text.substr(text.size() - 17), "Error : Timeout\r\n");
  EXPECT_TRUE(f.port.written.empty());
}

TEST(PromptWait, ALineThatGoesAwayEndsTheWaitAtItsFailedRead) {
  session_fixture f;
  f.port.script.push_back(reply_text("Boot"));
  // Unlike failed_read(), which is counted and followed by further reads, this ends the step at
  // once.
  f.port.script.push_back(line_gone());
  EXPECT_FALSE(AppUpload(f.session, f.file, false));
  EXPECT_EQ(f.port.reads, 2);
  EXPECT_EQ(f.output.text(), "BootError: ReadFile\r\n");  // not 200 more of them, nor a time-out
  EXPECT_TRUE(f.port.written.empty());
}

TEST(PromptWait, APortThatNeverFallsSilentIsBoundedInTime) {
  session_fixture f;
  // Lowered so that the time limit is what ends the step. Every read brings bytes, so the count of
  // empty reads would never do it.
  f.session.prompt_wait_limit_ms = 1000;
  for (int i = 0; i < 5000; ++i) f.port.script.push_back(reply_text("abcde"));
  EXPECT_FALSE(AppUpload(f.session, f.file, false));
  // Allows the limit to be overrun by one 100 ms read.
  EXPECT_LE(f.port.clock_ms, 1100u);
  EXPECT_NE(f.output.text().find("Error : Timeout\r\n"), std::string::npos);
  EXPECT_TRUE(f.port.written.empty());
}

TEST(MenuAnswer, KeysAndRefusalsPerStep) {
  struct row {
    const char* name;
    bool dct;
    bool mode0;
    std::vector<script_step> answer;
    int key;  // -1: no key
    bool sends;
  };
  // The DCT step stops on '>', on a NUL in the answer and on a failed read, but accepts an empty
  // answer. The application step goes on whatever the answer was. In mode 0 the DCT step sends '0'
  // for both images, so the application step sends no key of its own.
  for (const row& r : {row{"dct", true, false, {reply_text("Send\r\n")}, '2', true},
                       row{"dct mode 0", true, true, {reply_text("Send\r\n")}, '0', true},
                       row{"dct empty answer", true, false, {silence(kEmptyAnswerReadMs)}, '2', true},
                       row{"dct refused", true, false, {reply_text("Locked >")}, '2', false},
                       row{"dct NUL in answer", true, false, {reply({'o', 0, 'k'})}, '2', false},
                       row{"dct answer read fails", true, false, {failed_read()}, '2', false},
                       row{"app", false, false, {reply_text("Send\r\n")}, '1', true},
                       row{"app mode 0", false, true, {reply_text("Send\r\n")}, -1, true},
                       row{"app ignores >", false, false, {reply_text(">")}, '1', true},
                       row{"app answer read fails", false, false, {failed_read()}, '1', true}}) {
    session_fixture f;
    f.port.script.push_back(reply_text("CCCCCCCCCC"));
    f.port.script.insert(f.port.script.end(), r.answer.begin(), r.answer.end());
    f.acks(5);
    bool uploaded = r.dct ? DctUpload(f.session, f.file, r.mode0) : AppUpload(f.session, f.file, r.mode0);
    EXPECT_EQ(uploaded, r.sends) << r.name;
    EXPECT_EQ(f.sent_file(), r.sends) << r.name;
    if (r.key >= 0) {
      ASSERT_FALSE(f.port.written.empty()) << r.name;
      EXPECT_EQ(f.port.written[0], r.key) << r.name;
    } else {
      ASSERT_FALSE(f.port.written.empty()) << r.name;
      // The first byte being the start of the header block proves that nothing was sent ahead of
      // it.
      EXPECT_EQ(f.port.written[0], YMODEM_SOH) << r.name << ": no key in mode 0";
    }
    std::string text = f.output.text();
    EXPECT_EQ(text.find("File uploaded successfully \r\n") != std::string::npos, r.sends) << r.name;
  }
}

TEST(MenuAnswer, AFailedTransferIsReportedAsAnUploadFailure) {
  session_fixture f;
  f.port.script.push_back(reply_text("CCCCCC"));
  f.port.script.push_back(reply_text("go"));
  // Two CAN bytes in answer to the header cancel the transfer after the prompt and the menu answer
  // have gone well.
  f.port.script.push_back(reply({YMODEM_CAN, YMODEM_CAN}));
  EXPECT_FALSE(AppUpload(f.session, f.file, false));
  std::string text = f.output.text();
  EXPECT_NE(text.find("\r\nError : Transmit File\r\nError : Serial Upload Fail\r\n"), std::string::npos) << text;
}

TEST(MenuAnswer, AFileThatDidNotLoadNeverTouchesThePort) {
  session_fixture f;
  f.file.loaded = false;
  // The prompt is there to be read, so zero reads below shows that the step refused before looking
  // at the port.
  f.port.script.push_back(reply_text("CCCCCCCCCC"));
  EXPECT_FALSE(DctUpload(f.session, f.file, false));
  EXPECT_EQ(f.port.reads, 0);
  EXPECT_TRUE(f.port.written.empty());
  EXPECT_EQ(f.output.text(), "Error : Serial Upload Fail\r\n");
}

TEST(ProgramModeCheck, NeedsMoreThanTenCAndEndsOnThe51stEmptyRead) {
  {
    session_fixture f;
    f.port.script.push_back(reply_text("CCCCCCCCCC"));
    f.port.script.push_back(reply_text("C"));
    EXPECT_TRUE(CheckProgramMode(f.session));
    EXPECT_EQ(f.output.text(), "CCCCCCCCCCC");
    EXPECT_TRUE(f.port.written.empty());
  }
  {
    session_fixture f;
    f.port.script.push_back(reply_text("CCCCCCCCCC"));
    EXPECT_FALSE(CheckProgramMode(f.session));
    EXPECT_EQ(f.output.text(), "CCCCCCCCCCError : Timeout\r\n");  // no "!" marks
    // The ten C come in with one read, and 51 empty reads follow.
    EXPECT_EQ(f.port.reads, 1 + 51);
  }
}

class FileLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/uploader-load-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write_file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Returns only the printed text; whether the load worked is left in file->loaded.
  std::string load(const std::string& path, upload_file* file) {
    captured_output out;
    load_upload_file(out.file(), path.c_str(), file);
    return out.text();
  }
  std::string dir_;
};

TEST_F(FileLoading, ReadsTheWholeFileOrSaysWhyNot) {
  // One object serves all the loads, so the checks also show that a failed load clears the loaded
  // flag left by an earlier success.
  upload_file file;
  // The length is given because the literal contains a NUL, where a plain conversion would stop.
  std::string content("a\0b\x1a\xff", 5);
  EXPECT_EQ(load(write_file("ok.bin", content), &file), "");
  EXPECT_TRUE(file.loaded);
  EXPECT_EQ(std::string(file.image.begin(), file.image.end()), content);

  EXPECT_EQ(load(dir_ + "/missing.bin", &file), "Error : File Open");
  EXPECT_FALSE(file.loaded);
  EXPECT_EQ(load(dir_, &file), "Error : File Open");

  std::string long_name(127, 'n');  // + NUL + "5" = 129
  EXPECT_EQ(load(write_file(long_name, "12345"), &file), "Error : File Name Too Long\r\n");
  EXPECT_FALSE(file.loaded);
  // + NUL + "300" = 128: block 0 is full, and that fits.
  EXPECT_EQ(load(write_file(std::string(124, 'n'), std::string(300, 'x')), &file), "");
  EXPECT_TRUE(file.loaded);

  std::string big = write_file("big.bin", "");
  // Grows the empty file to one byte more than the block limit allows, without writing the data.
  // The cast makes the multiplication happen in off_t.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(YMODEM_MAX_DATA_BLOCKS) * 1024 + 1), 0);
  EXPECT_EQ(load(big, &file), "Error : File Too Large\r\n");
  EXPECT_FALSE(file.loaded);
}

}  // namespace
