// The store file: blank and damaged starts, partial writes, whole images,
// and crash safety of the atomic replace.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/bootloader/bootloader_api.h"
#include "platform/store/dct_store.h"
#include "tests/harness/module_harness.h"

namespace {

// A file that is missing gives an empty vector, the same as an empty file; the killed-writer test
// relies on this.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening for output cuts an existing file to nothing first, so no bytes of a longer earlier file
// remain.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool all_bytes(const uint8_t* data, size_t length, uint8_t value) {
  for (size_t i = 0; i < length; ++i)
    if (data[i] != value) return false;
  return true;
}

// Looks at the sections the store hands out, not at the file. Blank means 0xFF in every byte of
// the three sections.
bool store_is_blank() {
  return all_bytes(bootloader_app_section(), DCT_APP_SECTION_SIZE, 0xFF) &&
         all_bytes(bootloader_wifi_section(), DCT_WIFI_SECTION_SIZE, 0xFF) &&
         all_bytes(bootloader_security_section(), DCT_SECURITY_SECTION_SIZE, 0xFF);
}

class StoreFile : public ::testing::Test {
 protected:
  // Each test gets a folder of its own, so the store file is missing at the start.
  void SetUp() override {
    dir_ = make_temp_dir("ravio-store");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/ravio800.dct";
  }
  void TearDown() override { remove_tree(dir_); }

  dct_open_result open_store() {
    // Starts as an empty string, so error_ is valid text even if the open writes no message.
    char error[256] = "";
    dct_open_result result = dct_store_open(path_.c_str(), error, sizeof error);
    error_ = error;
    return result;
  }

  // A whole image whose app section holds value, the rest blank.
  std::vector<uint8_t> image_with_app_value(uint8_t value) {
    // Needs the store file to be absent. The image is made by a real write and read back from
    // disk, then the file is removed. The store in memory still holds value afterwards, so a test
    // that wants a blank one has to open it again.
    EXPECT_EQ(open_store(), DCT_OPEN_MISSING);
    std::vector<uint8_t> app(DCT_APP_SECTION_SIZE, value);
    EXPECT_EQ(wiced_dct_write_app_section(app.data(), DCT_APP_SECTION_SIZE), 0);
    std::vector<uint8_t> image = read_file(path_);
    unlink(path_.c_str());
    return image;
  }

  std::string dir_, path_, error_;
};

}  // namespace

TEST(StoreImage, CrcIsTheZlibOne) {
  const char check[] = "123456789";
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. The length of 9
  // leaves out the terminating zero.
  EXPECT_EQ(dct_crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

TEST_F(StoreFile, MissingFileStartsBlankAndAPartialWriteMakesAWholeImage) {
  ASSERT_EQ(open_store(), DCT_OPEN_MISSING);
  EXPECT_TRUE(store_is_blank());

  const uint8_t bytes[] = {1, 2, 3};
  // Only three bytes are written, at 100 to 102 of the section, yet the file has to come out as a
  // complete image with 0xFF on both sides of them.
  ASSERT_EQ(bootloader_write_wifi_section(100, bytes, sizeof bytes), 0);
  std::vector<uint8_t> file = read_file(path_);
  ASSERT_EQ(file.size(), DCT_IMAGE_SIZE);
  EXPECT_EQ(dct_image_check(file.data(), file.size(), nullptr, 0), 0);
  // Compares by length because the expected header has zero bytes in it, at which a string compare
  // would stop.
  EXPECT_EQ(memcmp(file.data(), "RVDC\x01\x00\x10\x00\xCA\x1E\x00\x00", 12), 0);
  EXPECT_TRUE(all_bytes(file.data() + DCT_WIFI_OFFSET, 100, 0xFF));
  EXPECT_EQ(memcmp(file.data() + DCT_WIFI_OFFSET + 100, bytes, 3), 0);
  EXPECT_TRUE(all_bytes(file.data() + DCT_WIFI_OFFSET + 103, DCT_WIFI_SECTION_SIZE - 103, 0xFF));
  EXPECT_EQ(memcmp(bootloader_wifi_section() + 100, bytes, 3), 0);

  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Opening again makes the store take its content from the file, so the next check covers what
  // was saved and not just what was in memory.
  ASSERT_EQ(open_store(), DCT_OPEN_LOADED);
  EXPECT_EQ(memcmp(bootloader_wifi_section() + 100, bytes, 3), 0);
}

TEST_F(StoreFile, WritesOutsideASectionAreRefusedAndChangeNothing) {
  ASSERT_EQ(open_store(), DCT_OPEN_MISSING);
  // One byte longer than the security section, so the oversized write below still points at a
  // source buffer of full length.
  std::vector<uint8_t> bytes(DCT_SECURITY_SECTION_SIZE + 1, 0x11);
  // Starts at the last valid byte and runs one past the end, so a check of the offset alone would
  // let it through.
  EXPECT_NE(bootloader_write_app_section(DCT_APP_SECTION_SIZE - 1, bytes.data(), 2), 0);
  EXPECT_NE(bootloader_write_wifi_section(DCT_WIFI_SECTION_SIZE, bytes.data(), 1), 0);
  // 0xFFFFFFF0 + 0x20 comes to 0x10 in 32 bits, so comparing the plain sum with the section size
  // would wrongly accept this.
  EXPECT_NE(bootloader_write_security_section(0xFFFFFFF0u, bytes.data(), 0x20), 0);  // wraps in 32 bits
  EXPECT_NE(wiced_dct_write_security_section(bytes.data(), DCT_SECURITY_SECTION_SIZE + 1), 0);
  EXPECT_NE(bootloader_write_stored_ap(DCT_STORED_AP_COUNT, bytes.data()), 0);
  uint8_t copy[DCT_APP_SECTION_SIZE + 1];
  EXPECT_NE(dct_read_app_section(copy, sizeof copy), 0);
  EXPECT_TRUE(store_is_blank());
  EXPECT_NE(access(path_.c_str(), F_OK), 0);  // nothing was written at all

  // The last byte of each section is still reachable.
  EXPECT_EQ(bootloader_write_security_section(DCT_SECURITY_SECTION_SIZE - 1, bytes.data(), 1), 0);
}

TEST_F(StoreFile, StoredAccessPointsLieAfterTheConfiguredFlag) {
  ASSERT_EQ(open_store(), DCT_OPEN_MISSING);
  for (uint32_t index = 0; index < DCT_STORED_AP_COUNT; ++index) {
    // Fills each entry with its own index, so an entry written to the wrong slot or over its
    // neighbour shows up.
    std::vector<uint8_t> entry(DCT_STORED_AP_SIZE, static_cast<uint8_t>(index));
    ASSERT_EQ(bootloader_write_stored_ap(index, entry.data()), 0);
  }
  uint8_t wifi[DCT_WIFI_SECTION_SIZE];
  ASSERT_EQ(dct_read_wifi_config_section(wifi), 0);
  // No entry write may touch byte 0. Entry n starts at 1 + n * DCT_STORED_AP_SIZE, and the byte
  // after the last entry must still be blank as well.
  EXPECT_EQ(wifi[0], 0xFF);
  for (uint32_t index = 0; index < DCT_STORED_AP_COUNT; ++index)
    EXPECT_TRUE(all_bytes(wifi + 1 + index * DCT_STORED_AP_SIZE, DCT_STORED_AP_SIZE, static_cast<uint8_t>(index)));
  EXPECT_EQ(wifi[1 + DCT_STORED_AP_COUNT * DCT_STORED_AP_SIZE], 0xFF);
}

TEST_F(StoreFile, AnyFlippedBitIsDetectedAndTheStoreStartsBlank) {
  std::vector<uint8_t> good = image_with_app_value(0x42);
  // Header fields, the first and last byte of each section.
  const size_t offsets[] = {0,
                            4,
                            6,
                            8,
                            12,
                            DCT_APP_OFFSET,
                            DCT_WIFI_OFFSET - 1,
                            DCT_WIFI_OFFSET,
                            DCT_SECURITY_OFFSET - 1,
                            DCT_SECURITY_OFFSET,
                            DCT_IMAGE_SIZE - 1};
  for (size_t offset : offsets) {
    // Flips the lowest and the highest bit of the byte, masks 0x01 and 0x80, each in a fresh copy
    // of the good image.
    for (int bit : {0, 7}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " bit " + std::to_string(bit));
      std::vector<uint8_t> damaged = good;
      damaged[offset] ^= static_cast<uint8_t>(1 << bit);
      write_file(path_, damaged);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(open_store(), DCT_OPEN_DAMAGED);
      std::string said = ::testing::internal::GetCapturedStderr();
      // The captured text must have exactly one line end, so each damaged start is reported once
      // and on a single line.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
      EXPECT_TRUE(store_is_blank());
    }
  }
  // The same image without a flipped bit loads, so the refusals above came from the flips and a
  // damaged start does not stop a later good one.
  write_file(path_, good);
  EXPECT_EQ(open_store(), DCT_OPEN_LOADED);
  EXPECT_TRUE(all_bytes(bootloader_app_section(), DCT_APP_SECTION_SIZE, 0x42));
}

TEST_F(StoreFile, WrongLengthFilesAreDamaged) {
  std::vector<uint8_t> good = image_with_app_value(0x42);
  // An empty file counts as damaged, not as missing. The other lengths are 15 bytes, one byte
  // short and one byte too long; the extra byte is a zero.
  for (size_t length : {size_t{0}, size_t{15}, size_t{DCT_IMAGE_SIZE - 1}, size_t{DCT_IMAGE_SIZE + 1}}) {
    std::vector<uint8_t> file = good;
    file.resize(length, 0);
    write_file(path_, file);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_store(), DCT_OPEN_DAMAGED) << length;
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store_is_blank());
  }
}

TEST_F(StoreFile, ReplacingWithAnImageChecksItFirst) {
  std::vector<uint8_t> image = image_with_app_value(0x5A);
  ASSERT_EQ(open_store(), DCT_OPEN_MISSING);
  char why[128] = "";
  std::vector<uint8_t> bad = image;
  // Changes a data byte and leaves the stored checksum alone, so the image has the right length
  // and only the CRC can give it away.
  bad[DCT_SECURITY_OFFSET + 10] ^= 1;
  EXPECT_NE(dct_store_replace_image(bad.data(), bad.size(), why, sizeof why), 0);
  EXPECT_STREQ(why, "bad CRC");
  EXPECT_NE(dct_store_replace_image(image.data(), image.size() - 1, why, sizeof why), 0);
  // After both refusals the sections in memory are still blank and no file has appeared.
  EXPECT_TRUE(store_is_blank());
  EXPECT_NE(access(path_.c_str(), F_OK), 0);

  ASSERT_EQ(dct_store_replace_image(image.data(), image.size(), why, sizeof why), 0) << why;
  EXPECT_TRUE(all_bytes(bootloader_app_section(), DCT_APP_SECTION_SIZE, 0x5A));
  // A good image must arrive byte for byte in three places: the sections, the file and the copy
  // handed out.
  EXPECT_EQ(read_file(path_), image);
  uint8_t copy[DCT_IMAGE_SIZE];
  dct_store_copy_image(copy);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + DCT_IMAGE_SIZE), image);
}

TEST_F(StoreFile, AFolderThatIsNotThereIsUnusable) {
  // The folder itself is missing, which is a different case from a missing file: the open is
  // unusable rather than blank, and a later write fails too.
  path_ = dir_ + "/absent/ravio800.dct";
  EXPECT_EQ(open_store(), DCT_OPEN_UNUSABLE);
  EXPECT_NE(error_.find("does not exist"), std::string::npos) << error_;
  uint8_t byte = 0;
  EXPECT_NE(bootloader_write_app_section(0, &byte, 1), 0);
}

// A writer killed at any moment leaves the file of one generation or the
// next, never a mixture or a torn file.
TEST_F(StoreFile, KilledWriterAlwaysLeavesAWholeGeneration) {
  constexpr int WRITES = 200;
  constexpr int ROUNDS = 12;
  // The step of 7 gives byte 0 a different value in each of the 200 generations, since 7 is odd
  // and 200 is below 256. Generation 37, for example, starts with 259 - 256 = 3. Neighbouring
  // generations differ in every byte, so a mixture can't pass.
  auto app_of = [](int generation, size_t i) { return static_cast<uint8_t>(generation * 7 + i); };
  // Runs only in a forked child and ends with _exit, so the child never returns into the test or
  // runs the parent's exit handlers. Codes 2 and 3 tell a failed open from a failed write.
  auto run_writer = [&] {
    char error[128];
    if (dct_store_open(path_.c_str(), error, sizeof error) == DCT_OPEN_UNUSABLE) _exit(2);
    std::vector<uint8_t> app(DCT_APP_SECTION_SIZE);
    for (int generation = 0; generation < WRITES; ++generation) {
      for (size_t i = 0; i < app.size(); ++i) app[i] = app_of(generation, i);
      if (wiced_dct_write_app_section(app.data(), DCT_APP_SECTION_SIZE) != 0) _exit(3);
    }
    _exit(0);
  };

  // One undisturbed run measures how long 200 writes take here.
  auto began = std::chrono::steady_clock::now();
  pid_t timing = fork();
  if (timing == 0) run_writer();
  int status = 0;
  waitpid(timing, &status, 0);
  ASSERT_EQ(status, 0);
  auto full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);

  // The fixed seed repeats the same sequence of random draws; the write that a kill lands in still
  // varies with timing.
  std::mt19937 random(12345);
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Starts the round without a file, so whatever is found after the kill was written in this
    // round.
    unlink(path_.c_str());
    pid_t writer = fork();
    if (writer == 0) run_writer();
    // Spreads the kills over the time of a whole run, from before the first write to about the
    // last one.
    std::uniform_int_distribution<int64_t> when(0, full_run_us.count());
    usleep(static_cast<useconds_t>(when(random)));
    // The writer may already have finished. Its process id stays reserved until waitpid collects
    // it, so the signal can't reach another process.
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);

    std::vector<uint8_t> file = read_file(path_);
    if (file.empty()) continue;  // killed before the first rename: still blank
    ASSERT_EQ(dct_image_check(file.data(), file.size(), nullptr, 0), 0);
    int generation = -1;
    // Finds the generation from the first two app bytes; the loop further down then holds every
    // app byte to that same generation.
    for (int candidate = 0; candidate < WRITES && generation < 0; ++candidate)
      if (file[DCT_APP_OFFSET] == app_of(candidate, 0) && file[DCT_APP_OFFSET + 1] == app_of(candidate, 1))
        generation = candidate;
    ASSERT_GE(generation, 0);
    for (size_t i = 0; i < DCT_APP_SECTION_SIZE; ++i) ASSERT_EQ(file[DCT_APP_OFFSET + i], app_of(generation, i));
    // The writer touches only the app section, so everything from the wifi section to the end of
    // the image must still be blank.
    EXPECT_TRUE(all_bytes(file.data() + DCT_WIFI_OFFSET, DCT_IMAGE_SIZE - DCT_WIFI_OFFSET, 0xFF));
    struct stat mode;
    ASSERT_EQ(stat(path_.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
  }
}

TEST_F(StoreFile, TheNextStartRemovesWhatKilledWritersLeft) {
  const std::vector<uint8_t> junk(10, 0x55);
  // Leftovers of this store's replacements go; look-alikes stay.
  const std::vector<std::string> stale = {path_ + ".a1B2c3", path_ + ".ZZZZZZ"};
  // Each name misses the pattern in one way: another store's name, a suffix of four, five or seven
  // characters, or a character that is neither letter nor digit.
  const std::vector<std::string> kept = {dir_ + "/other.dct.a1B2c3", path_ + ".keep", path_ + ".a1B2c",
                                         path_ + ".a1B2c3d", path_ + ".a1-2c3"};
  for (const std::string& file : stale) write_file(file, junk);
  for (const std::string& file : kept) write_file(file, junk);
  // "Folder" has six letters and so fits the pattern of a leftover, but it is a directory and has
  // to stay.
  ASSERT_EQ(mkdir((path_ + ".Folder").c_str(), 0700), 0);

  // Writers killed at random points leave temporary files of their own.
  std::mt19937 random(777);
  for (int round = 0; round < 20; ++round) {
    pid_t writer = fork();
    if (writer == 0) {
      char error[128];
      if (dct_store_open(path_.c_str(), error, sizeof error) == DCT_OPEN_UNUSABLE) _exit(2);
      std::vector<uint8_t> app(DCT_APP_SECTION_SIZE, 0x11);
      // Writes without end, so the kill below is what stops this child.
      for (;;) wiced_dct_write_app_section(app.data(), DCT_APP_SECTION_SIZE);
    }
    // Waits between 2 and 20 ms before the kill.
    usleep(std::uniform_int_distribution<useconds_t>(2000, 20000)(random));
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
  }

  // Whether a file exists depends on how far the killed writers got, so the test rules out only
  // the unusable result. This open is also the one that has to clear the leftovers.
  EXPECT_NE(open_store(), DCT_OPEN_UNUSABLE);
  struct stat status;
  for (const std::string& file : stale) EXPECT_NE(stat(file.c_str(), &status), 0) << file;
  for (const std::string& file : kept) EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
  EXPECT_EQ(stat((path_ + ".Folder").c_str(), &status), 0);
  // Nothing else of the store's name is left beside it.
  int leftovers = 0;
  if (DIR* listing = opendir(dir_.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      const std::string prefix = "ravio800.dct.";
      // The name must begin with the prefix and go on with exactly six letters or digits. The
      // directory made above fits too and is left out of the count.
      const bool temp_like = name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6 &&
                             name.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                                                    prefix.size()) == std::string::npos;
      if (temp_like && name != "ravio800.dct.Folder") ++leftovers;
    }
    closedir(listing);
  }
  EXPECT_EQ(leftovers, 0);
}
