// The uploader program against the stand-in boot loader, which relays the
// transfer to lrzsz rb: what rb writes must equal what was sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;

// Handed to finish() for each uploader run, so it must exceed the longest wait a test provokes,
// the silent upload step of about 20 s.
constexpr auto kRunLimit = std::chrono::seconds(60);

// A file that cannot be opened gives an empty string, so callers expecting empty content must
// check that the file exists first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every byte value, in an order that is not just a count.
std::string every_byte_pattern(size_t length) {
  std::string data(length, '\0');
  // The factor 7 is odd, so 256 bytes in a row within one stretch take every value once, and i /
  // 256 shifts each stretch by one: index 255 holds 0xF9, index 256 holds 1 rather than 0.
  // Neighbouring blocks therefore differ, and a swapped or repeated one shows up in the
  // comparison.
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return data;
}

// Gives each test its own directory tree. The boot loader and the uploader meet through ports: one
// gets it as an option, the other in RAVIO_PORTS.
class UploadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/uploader-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "ports");
    fs::create_directories(root_ / "recv");
    fs::create_directories(root_ / "send");
  }
  void TearDown() override {
    // The boot loader works in directories below root_, so it is stopped before they are removed.
    // The pointer is still null if the test never started one.
    if (bootloader_) bootloader_->process.stop();
    fs::remove_all(root_);
  }

  fs::path make_file(const std::string& name, const std::string& content) {
    fs::path path = root_ / "send" / name;
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the uploader is given the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  void start_bootloader(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        FAKE_BOOTLOADER, "--ports", (root_ / "ports").string(), "--com", "7", "--dir", (root_ / "recv").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    bootloader_ = std::make_unique<program_run>();
    ASSERT_TRUE(bootloader_->start(argv, {}));
    // The ready line has to be seen before an uploader is run, or the two would race for the port.
    ASSERT_TRUE(bootloader_->wait_for("ready\n", std::chrono::seconds(10))) << bootloader_->text();
  }

  struct run_result {
    int status;
    std::string text;
  };
  run_result upload(std::vector<std::string> args) {
    args.insert(args.begin(), UPLOADER);
    program_run uploader;
    // The -1 also satisfies tests that expect a failing status, but those tests look for specific
    // output too, and "not started" does not match it.
    if (!uploader.start(args, {"RAVIO_PORTS=" + (root_ / "ports").string()})) return {-1, "not started"};
    int status = uploader.finish(kRunLimit);
    return {status, uploader.text()};
  }

  // Lets the boot loader finish with the last EOT and report.
  std::string bootloader_report() {
    // The result of the wait is not used: the text is returned either way, and the caller judges
    // it by the lines it looks for.
    bootloader_->wait_for("done\n", std::chrono::seconds(15));
    return bootloader_->text();
  }

  fs::path root_;
  std::unique_ptr<program_run> bootloader_;
};

class UploadSizes : public UploadEndToEnd, public ::testing::WithParamInterface<size_t> {};

TEST_P(UploadSizes, ArriveByteExact) {
  size_t length = GetParam();
  std::string content = every_byte_pattern(length);
  fs::path file = make_file("image" + std::to_string(length) + ".bin", content);
  start_bootloader();
  run_result run = upload({"COM7", "2", file.string()});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("1.0.0.0\r\nDCT Upload\r\n"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("File uploaded successfully \r\n"), std::string::npos) << run.text;
  // The uploader's own success message is not enough; the receiving side has to confirm the key
  // and its status as well.
  std::string report = bootloader_report();
  EXPECT_NE(report.find("key 2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("rb_status 0\n"), std::string::npos) << report;
  fs::path received = root_ / "recv" / file.filename();
  // Needed for length 0, where read_file on a missing file would return the expected empty
  // content.
  ASSERT_TRUE(fs::exists(received));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both images, up to 300 KB each.
  EXPECT_TRUE(read_file(received) == content) << "received file differs";
}

// The lengths sit on and around the 128 and 1024 byte block sizes. The last one needs 300 long
// blocks, which takes the block number past 255, and one short block for the remaining 77 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, UploadSizes,
                         ::testing::Values(0, 1, 127, 128, 129, 1023, 1024, 1025, 300 * 1024 + 77));

TEST_F(UploadEndToEnd, ApplicationModeSendsKeyOneAndTheBaseNameOnly) {
  // The image lies two directories deeper than make_file would put it, so a path leaking into the
  // header would not end up as recv/ravio800-fw.bin.
  fs::create_directories(root_ / "send" / "deep" / "er");
  std::string content = every_byte_pattern(5000);
  fs::path file = root_ / "send" / "deep" / "er" / "ravio800-fw.bin";
  std::ofstream(file, std::ios::binary) << content;
  start_bootloader();
  run_result run = upload({"COM7", "1", file.string()});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("Application Upload\r\n"), std::string::npos);
  EXPECT_NE(bootloader_report().find("key 1\n"), std::string::npos);
  EXPECT_TRUE(read_file(root_ / "recv" / "ravio800-fw.bin") == content);
}

TEST_F(UploadEndToEnd, ModeZeroSendsBothImagesAfterOneKey) {
  std::string dct = every_byte_pattern(7882);
  std::string app = every_byte_pattern(20000);
  fs::path dct_file = make_file("settings.dct", dct);
  fs::path app_file = make_file("app.bin", app);
  // One menu key covers both images in mode 0, so the boot loader is told to expect two transfers.
  start_bootloader({"--files", "2"});
  run_result run = upload({"COM7", "0", dct_file.string(), app_file.string()});
  EXPECT_EQ(run.status, 0) << run.text;
  size_t dct_at = run.text.find("DCT Upload\r\n");
  size_t app_at = run.text.find("Application Upload\r\n");
  // Both positions must be checked before they are compared: npos is the largest size_t, so a
  // missing application line would pass as coming later.
  ASSERT_NE(dct_at, std::string::npos);
  ASSERT_NE(app_at, std::string::npos);
  EXPECT_LT(dct_at, app_at);
  std::string report = bootloader_report();
  EXPECT_NE(report.find("key 0\n"), std::string::npos) << report;
  EXPECT_TRUE(read_file(root_ / "recv" / "settings.dct") == dct);
  EXPECT_TRUE(read_file(root_ / "recv" / "app.bin") == app);
}

TEST_F(UploadEndToEnd, AnAnswerWithAngleBracketLeavesTheImageUnsent) {
  fs::path file = make_file("settings.dct", every_byte_pattern(7882));
  // The DCT step takes a '>' in the answer as a refusal. The key has already gone out by then,
  // which is why the report still shows it while recv stays empty.
  start_bootloader({"--answer", "Protected >"});
  run_result run = upload({"COM7", "2", file.string()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.text.find("Protected >"), std::string::npos) << run.text;
  EXPECT_EQ(run.text.find("File uploaded"), std::string::npos) << run.text;
  EXPECT_NE(bootloader_report().find("key 2\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(root_ / "recv"));
}

TEST_F(UploadEndToEnd, AMissingFileNeverReachesTheBootLoader) {
  start_bootloader();
  run_result run = upload({"COM7", "2", (root_ / "send" / "nothing.dct").string()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.text.find("DCT Upload\r\nError : File OpenError : Serial Upload Fail\r\n"), std::string::npos)
      << run.text;
  // The boot loader is stopped first so that its text is final; a key could otherwise still turn
  // up after the check.
  bootloader_->process.stop();
  EXPECT_EQ(bootloader_->text().find("key"), std::string::npos) << "no menu key may be sent";
}

// Opening a FIFO for reading waits for a writer: the image must be refused
// before that, and before any key reaches the boot loader.
TEST_F(UploadEndToEnd, AFifoAsImageIsRefusedBeforeTheBootLoaderIsAsked) {
  start_bootloader();
  fs::path fifo = root_ / "send" / "image.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A valid first image, so that in the mode 0 run below only the FIFO can be the cause of the
  // failure.
  fs::path dct = make_file("settings.dct", every_byte_pattern(7882));
  run_result application = upload({"COM7", "1", fifo.string()});
  EXPECT_EQ(application.status, 1);
  EXPECT_NE(application.text.find("Application Upload\r\nError : File OpenError : Serial Upload Fail\r\n"),
            std::string::npos)
      << application.text;
  // Mode 0 reads both images before its key: a FIFO as the second stops both.
  run_result both = upload({"COM7", "0", dct.string(), fifo.string()});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.text.find("Error : File Open"), std::string::npos) << both.text;
  EXPECT_EQ(both.text.find("File uploaded"), std::string::npos) << both.text;
  bootloader_->process.stop();
  EXPECT_EQ(bootloader_->text().find("key"), std::string::npos) << "no menu key may be sent";
}

TEST_F(UploadEndToEnd, ProgramModeCheckFindsThePrompt) {
  start_bootloader();
  run_result run = upload({"COM7", "3", "dummy"});
  EXPECT_EQ(run.status, 0) << run.text;
  // rfind with position 0 can match only at the start, which makes this a prefix test. What
  // follows the ten C is left open, since the check needs more than ten.
  EXPECT_EQ(run.text.rfind("1.0.0.0\r\nTest Mode for checking program mode in Ravio800\r\nCCCCCCCCCC", 0), 0u)
      << run.text;
  EXPECT_EQ(run.text.find("Error"), std::string::npos) << run.text;
}

// The line goes away in the middle of a transfer: the uploader says so at
// once instead of waiting out every stage's attempts on a dead port.
TEST_F(UploadEndToEnd, ALineThatHangsUpMidwayFailsAtOnce) {
  fs::path file = make_file("app.bin", every_byte_pattern(5000));
  start_bootloader({"--hang-up-after-header"});
  auto started = std::chrono::steady_clock::now();
  run_result run = upload({"COM7", "1", file.string()});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.text.find("Ymodem_SendPacket : Line lost\r\n"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("Error : Transmit File\r\nError : Serial Upload Fail\r\n"), std::string::npos) << run.text;
  EXPECT_EQ(run.text.find("File uploaded successfully"), std::string::npos) << run.text;
  // One data wait is 10 s; the hang-up must not cost any of them.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A silent line: the check gives up on its 51st empty read (about 8 s), an
// upload step on its 201st (about 20 s).
TEST_F(UploadEndToEnd, ProgramModeCheckWithoutPromptTimesOut) {
  start_bootloader({"--silent"});
  run_result run = upload({"COM7", "3", "dummy"});
  EXPECT_NE(run.status, 0);
  // The whole output is compared, which also shows that this check prints no '!' for its empty
  // reads.
  EXPECT_EQ(run.text, "1.0.0.0\r\nTest Mode for checking program mode in Ravio800\r\nError : Timeout\r\n");
}

TEST_F(UploadEndToEnd, UploadWithoutPromptTimesOutWithoutSending) {
  fs::path file = make_file("settings.dct", every_byte_pattern(100));
  start_bootloader({"--silent"});
  run_result run = upload({"COM7", "2", file.string()});
  EXPECT_NE(run.status, 0);
  // Each empty read prints one '!', including the 201st that ends the wait. The exact match also
  // rules out any transfer message.
  EXPECT_EQ(run.text, "1.0.0.0\r\nDCT Upload\r\n" + std::string(201, '!') + "Error : Timeout\r\n");
}

}  // namespace
