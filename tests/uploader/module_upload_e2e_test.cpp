// The uploader against the virtual module: "AT+FOTA" hands the host link to
// the boot loader's upload mode, the uploader sends an image, the module
// restarts. A good configuration image becomes the store; a damaged one, or
// an application image with a wrong header, leaves store and flash as they
// were.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bootloader/bootloader_app_header.h"
#include "platform/store/dct_store.h"
#include "program_run.h"
#include "tests/harness/module_harness.h"

namespace {

// Marks a configuration as another module's: a certificate text of its own.
constexpr char kCertificateMark[] = "-----BEGIN CERTIFICATE----- from module A";
constexpr uint32_t kCertificateOffset = DCT_SECURITY_OFFSET + 2048;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void seal_image(std::vector<uint8_t>* image) {
  uint32_t crc = dct_crc32(image->data() + DCT_IMAGE_HEADER_SIZE, image->size() - DCT_IMAGE_HEADER_SIZE);
  std::memcpy(image->data() + offsetof(dct_image_header, crc32), &crc, sizeof crc);
}

// A small application image with a header the boot loader accepts.
std::vector<uint8_t> small_application_image() {
  std::vector<uint8_t> image(APP_HEADER_SIZE + 2048, 0);
  for (size_t i = APP_HEADER_SIZE; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5);
  size_t name_offset = image.size();
  image.insert(image.end(), APP_NAME_TEXT, APP_NAME_TEXT + sizeof APP_NAME_TEXT);
  size_t empty_offset = image.size();
  image.push_back(0);
  image.resize((image.size() + 63) / 64 * 64, 0);
  size_t radio_offset = image.size();
  image.resize(image.size() + 128, 0x5A);
  bootloader_app_header header{};
  header.vector_table_offset = APP_VECTOR_TABLE_OFFSET;
  header.image_length = static_cast<uint32_t>(image.size());
  header.radio_image_address = APP_IMAGE_LINK_ADDRESS + static_cast<uint32_t>(radio_offset);
  header.radio_image_length = 128;
  header.name_address = APP_IMAGE_LINK_ADDRESS + static_cast<uint32_t>(name_offset);
  header.empty_text_address = APP_IMAGE_LINK_ADDRESS + static_cast<uint32_t>(empty_offset);
  std::memcpy(image.data(), &header, sizeof header);
  return image;
}

class ModuleUpload : public ::testing::Test {
 protected:
  // A fresh module takes its first host byte to settle on the UART and
  // restarts; the upload starts from there.
  void SetUp() override { ASSERT_TRUE(module_.start_on_uart()); }

  // "AT+FOTA", then the uploader with mode and file; the module must come
  // back as its next start. Returns the uploader's exit code.
  int upload(const char* mode, const std::string& file, std::string* text) {
    uint32_t next_start = module_.starts_seen() + 1;
    enter_upload_mode();
    int status = run_uploader({"COM3", mode, file}, text);
    EXPECT_TRUE(module_.wait_for_start(next_start, std::chrono::seconds(20))) << module_.stderr_text();
    return status;
  }

  void enter_upload_mode() {
    EXPECT_TRUE(module_.send("AT+FOTA\r"));
    EXPECT_TRUE(module_.read_until("[OK]\r\n"));
  }

  // The uploader with args; its exit code, its output to text.
  int run_uploader(std::vector<std::string> args, std::string* text) {
    args.insert(args.begin(), UPLOADER);
    program_run uploader;
    EXPECT_TRUE(uploader.start(args, {"RAVIO_PORTS=" + module_.ports_dir()}));
    int status = uploader.finish(std::chrono::seconds(90));
    *text = uploader.text();
    return status;
  }

  std::string image_path(const char* name) { return module_.path_in_dir(name); }

  // The module's answer to line, up to and including "[OK]".
  std::string answer(const std::string& line) {
    EXPECT_TRUE(module_.send(line + "\r"));
    std::string received;
    EXPECT_TRUE(module_.read_until("[OK]\r\n", 5s, &received)) << received;
    return received;
  }

  ModuleHarness module_;
};

// Module A's store, with a network and a certificate of its own.
std::vector<uint8_t> another_modules_store() {
  ModuleHarness other;
  EXPECT_TRUE(other.start_on_uart());
  EXPECT_TRUE(other.command("AT+WSET=0,ModuleA", "[OK]\r\n"));
  EXPECT_TRUE(other.command("AT+MPROF=S", "[OK]\r\n"));
  other.stop();
  std::vector<uint8_t> image = read_file(other.store_path());
  EXPECT_EQ(image.size(), DCT_IMAGE_SIZE);
  if (image.size() != DCT_IMAGE_SIZE) return {};
  std::memcpy(image.data() + kCertificateOffset, kCertificateMark, sizeof kCertificateMark);
  seal_image(&image);
  return image;
}

TEST_F(ModuleUpload, AnotherModulesStoreBecomesTheConfiguration) {
  const std::vector<uint8_t> image = another_modules_store();
  ASSERT_EQ(image.size(), DCT_IMAGE_SIZE);
  ASSERT_NE(read_file(module_.store_path()), image);
  EXPECT_EQ(answer("AT+MPROF=VD").find("ModuleA"), std::string::npos);
  write_file(image_path("module-a.dct"), image);

  std::string text;
  EXPECT_EQ(upload("2", image_path("module-a.dct"), &text), 0) << text;
  EXPECT_NE(text.find("File uploaded successfully \r\n"), std::string::npos) << text;
  // The restarted module runs on the uploaded store.
  ASSERT_TRUE(module_.read_until(kBootBanner));
  std::vector<uint8_t> stored = read_file(module_.store_path());
  ASSERT_EQ(stored.size(), DCT_IMAGE_SIZE);
  EXPECT_EQ(std::memcmp(stored.data() + kCertificateOffset, kCertificateMark, sizeof kCertificateMark), 0);
  EXPECT_TRUE(stored == image);
  EXPECT_NE(module_.stderr_text().find("boot loader: configuration image stored"), std::string::npos);
  // And the firmware reads A's settings from it.
  const std::string profile = answer("AT+MPROF=VD");
  EXPECT_NE(profile.find("+WSET=0,ModuleA,"), std::string::npos) << escape_bytes(profile);
}

TEST_F(ModuleUpload, DamagedConfigurationImagesLeaveTheStore) {
  const std::vector<uint8_t> before = read_file(module_.store_path());
  ASSERT_EQ(before.size(), DCT_IMAGE_SIZE);
  struct row {
    const char* name;
    std::vector<uint8_t> image;
  };
  std::vector<uint8_t> bad_crc = before;
  bad_crc[kCertificateOffset] ^= 0x01;  // CRC no longer holds
  std::vector<uint8_t> bad_magic = before;
  bad_magic[0] = 'X';
  seal_image(&bad_magic);
  std::vector<uint8_t> short_image(before.begin(), before.end() - 1);
  for (const row& r : {row{"crc", bad_crc}, row{"magic", bad_magic}, row{"length", short_image}}) {
    write_file(image_path("bad.dct"), r.image);
    std::string text;
    EXPECT_NE(upload("2", image_path("bad.dct"), &text), 0) << r.name << ": " << text;
    EXPECT_NE(text.find("Error : Transmit File\r\n"), std::string::npos) << r.name << ": " << text;
    EXPECT_TRUE(read_file(module_.store_path()) == before) << r.name;
  }
}

TEST_F(ModuleUpload, ApplicationImagesAreCheckedByTheirHeaderAndKeptInFlash) {
  const std::string flash = module_.path_in_dir("ravio800.flash");
  const std::vector<uint8_t> good = small_application_image();
  write_file(image_path("app.bin"), good);
  std::string text;
  EXPECT_EQ(upload("1", image_path("app.bin"), &text), 0) << text;
  EXPECT_TRUE(read_file(flash) == good) << module_.stderr_text();

  std::vector<uint8_t> wrong_word = good;
  const uint32_t wrong_vector_offset = 0x100;
  std::memcpy(wrong_word.data(), &wrong_vector_offset, 4);
  std::vector<uint8_t> wrong_name = good;
  uint32_t name_address;
  std::memcpy(&name_address, good.data() + 16, 4);
  wrong_name[name_address - APP_IMAGE_LINK_ADDRESS] = 'X';
  for (const auto& bad : {wrong_word, wrong_name}) {
    write_file(image_path("bad.bin"), bad);
    EXPECT_NE(upload("1", image_path("bad.bin"), &text), 0) << text;
    EXPECT_TRUE(read_file(flash) == good) << "the earlier image must stay";
  }
  EXPECT_NE(module_.stderr_text().find("application image refused"), std::string::npos);
}

// The usual sequence on a line: check that the boot loader is prompting,
// then send both images behind the one key "0".
TEST_F(ModuleUpload, ProgramModeCheckThenBothImagesInModeZero) {
  const std::vector<uint8_t> configuration = another_modules_store();
  ASSERT_EQ(configuration.size(), DCT_IMAGE_SIZE);
  const std::vector<uint8_t> application = small_application_image();
  write_file(image_path("module-a.dct"), configuration);
  write_file(image_path("app.bin"), application);
  const uint32_t next_start = module_.starts_seen() + 1;
  enter_upload_mode();

  std::string text;
  EXPECT_EQ(run_uploader({"COM3", "3", "dummy"}, &text), 0) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;

  EXPECT_EQ(run_uploader({"COM3", "0", image_path("module-a.dct"), image_path("app.bin")}, &text), 0) << text;
  size_t first = text.find("File uploaded successfully \r\n");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("File uploaded successfully \r\n", first + 1), std::string::npos) << text;
  ASSERT_TRUE(module_.wait_for_start(next_start, std::chrono::seconds(20))) << module_.stderr_text();
  EXPECT_TRUE(read_file(module_.store_path()) == configuration);
  EXPECT_TRUE(read_file(module_.path_in_dir("ravio800.flash")) == application) << module_.stderr_text();
}

}  // namespace
