/*
 * Keeps the configuration sections in one in-memory image backed by a file. Opening reads the file
 * into a staging buffer, checks it there and only then makes it the current image. A section write
 * builds the next image in that same buffer, seals it with a fresh header and CRC, replaces the
 * file and updates memory last. Reads are served from memory alone and see a blank image before
 * the first open, while writes and whole-image replacements are refused until an open has
 * succeeded or started blank.
 */
#include "platform/store/dct_store.h"

#include "host/regular_file.h"
#include "platform/store/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Works out at compile time what eight single-bit steps do to each byte value, so dct_crc32 can
// take a whole byte per step. For n = 128, seven shifts bring c to 1 and the eighth step gives
// 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

struct section_place {
  uint32_t offset;
  uint32_t size;
};
// Indexed by dct_section_id, so the rows must stay in the order of that enum.
constexpr section_place section_places[] = {
    {DCT_APP_OFFSET, DCT_APP_SECTION_SIZE},
    {DCT_WIFI_OFFSET, DCT_WIFI_SECTION_SIZE},
    {DCT_SECURITY_OFFSET, DCT_SECURITY_SECTION_SIZE},
};

// The image the getters hand out; writers build the next one in staged_image
// and copy it over only once the file holds it.
uint8_t current_image[DCT_IMAGE_SIZE];
// Also the buffer a file is loaded into; touched only with store_lock held.
uint8_t staged_image[DCT_IMAGE_SIZE];
std::mutex store_lock;
std::string store_file;
bool store_open = false;
std::once_flag blank_once;

__attribute__((format(printf, 3, 4))) void set_text(char* out, size_t size, const char* format, ...) {
  if (out == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(out, size, format, args);
  va_end(args);
}

void fill_blank(uint8_t* image) {
  memset(image, 0, DCT_IMAGE_HEADER_SIZE);
  memset(image + DCT_IMAGE_HEADER_SIZE, 0xFF, DCT_IMAGE_SIZE - DCT_IMAGE_HEADER_SIZE);
}

// Static memory starts as zeros, not 0xFF, so a getter called before any open needs this.
// dct_store_open runs it first as well, so that no later getter can blank an image already loaded.
void ensure_blank_at_start() {
  std::call_once(blank_once, [] { fill_blank(current_image); });
}

// The CRC leaves out the header itself, so the sections must be final before this runs, and any
// later change to them needs a new seal.
void seal_header(uint8_t* image) {
  dct_image_header header{};
  memcpy(header.magic, DCT_IMAGE_MAGIC, sizeof header.magic);
  header.version = DCT_IMAGE_VERSION;
  header.header_size = DCT_IMAGE_HEADER_SIZE;
  header.total_length = DCT_IMAGE_SIZE;
  header.crc32 = dct_crc32(image + DCT_IMAGE_HEADER_SIZE, DCT_IMAGE_SIZE - DCT_IMAGE_HEADER_SIZE);
  memcpy(image, &header, sizeof header);
}

bool read_whole_file(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, buffer + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before length bytes came, which fails just as an error
    // does.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

uint32_t dct_crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

int dct_image_check(const uint8_t* image, size_t length, char* why, size_t why_size) {
  if (image == nullptr || length < DCT_IMAGE_HEADER_SIZE) {
    set_text(why, why_size, "too short (%zu bytes)", length);
    return -1;
  }
  dct_image_header header;
  memcpy(&header, image, sizeof header);
  if (memcmp(header.magic, DCT_IMAGE_MAGIC, sizeof header.magic) != 0) {
    set_text(why, why_size, "bad magic");
    return -1;
  }
  if (header.version != DCT_IMAGE_VERSION) {
    set_text(why, why_size, "unknown version %u", header.version);
    return -1;
  }
  if (header.header_size != DCT_IMAGE_HEADER_SIZE || header.total_length != DCT_IMAGE_SIZE) {
    set_text(why, why_size, "bad sizes (header %u, length %u)", header.header_size, header.total_length);
    return -1;
  }
  // Must precede the CRC test, which reads DCT_IMAGE_SIZE bytes whatever length says.
  if (length != DCT_IMAGE_SIZE) {
    set_text(why, why_size, "wrong length (%zu bytes, expected %u)", length, DCT_IMAGE_SIZE);
    return -1;
  }
  if (header.crc32 != dct_crc32(image + DCT_IMAGE_HEADER_SIZE, DCT_IMAGE_SIZE - DCT_IMAGE_HEADER_SIZE)) {
    set_text(why, why_size, "bad CRC");
    return -1;
  }
  return 0;
}

dct_open_result dct_store_open(const char* path, char* error_text, size_t error_size) {
  std::lock_guard lock(store_lock);
  ensure_blank_at_start();
  // Every unusable outcome below leaves it false, so writes are refused even if an earlier open
  // had succeeded.
  store_open = false;
  if (path == nullptr || *path == '\0') {
    set_text(error_text, error_size, "no store file named");
    return DCT_OPEN_UNUSABLE;
  }
  std::string folder = folder_of(path);
  struct stat folder_status;
  if (stat(folder.c_str(), &folder_status) != 0 || !S_ISDIR(folder_status.st_mode)) {
    set_text(error_text, error_size, "store folder %s does not exist", folder.c_str());
    return DCT_OPEN_UNUSABLE;
  }
  store_file = path;
  // Nothing writes the store yet: what a killed writer left is stale.
  remove_stale_replacements(store_file);

  // A FIFO or device named as the store is refused before anything waits on it.
  std::string why_not;
  int fd = open_regular_file(path, &why_not);
  if (fd < 0) {
    if (errno != ENOENT) {
      set_text(error_text, error_size, "cannot use store %s: %s", path, why_not.c_str());
      return DCT_OPEN_UNUSABLE;
    }
    // Nothing is written yet; the blank image first reaches the disk as part of the next
    // successful write.
    fill_blank(current_image);
    store_open = true;
    return DCT_OPEN_MISSING;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    set_text(error_text, error_size, "cannot read store %s: %s", path, strerror(errno));
    return DCT_OPEN_UNUSABLE;
  }
  // The default text covers a size mismatch or a short read; dct_image_check overwrites it when it
  // is the test that fails.
  char why[96] = "wrong length";
  bool whole = status.st_size == static_cast<off_t>(DCT_IMAGE_SIZE) &&
               read_whole_file(fd, staged_image, DCT_IMAGE_SIZE) &&
               dct_image_check(staged_image, DCT_IMAGE_SIZE, why, sizeof why) == 0;
  close(fd);
  // A damaged store opens too. Its file stays as it is until the next successful write or
  // replacement.
  store_open = true;
  if (!whole) {
    fprintf(stderr, "ravio800-fw: store %s is damaged (%s); starting blank\n", path, why);
    fill_blank(current_image);
    return DCT_OPEN_DAMAGED;
  }
  memcpy(current_image, staged_image, DCT_IMAGE_SIZE);
  return DCT_OPEN_LOADED;
}

const char* dct_store_path() { return store_file.c_str(); }

int dct_store_write(dct_section_id section, uint32_t offset, const void* data, uint32_t length) {
  if (section > DCT_SECTION_SECURITY) return -1;
  const section_place& place = section_places[section];
  // Added in 64 bits, as offset 0xFFFFFFFF plus length 2 would wrap to 1 and pass. In the 830-byte
  // Wi-Fi section, offset 800 takes 30 bytes but not 31.
  if (static_cast<uint64_t>(offset) + length > place.size) return -1;
  if (length > 0 && data == nullptr) return -1;
  std::lock_guard lock(store_lock);
  if (!store_open) return -1;
  memcpy(staged_image, current_image, DCT_IMAGE_SIZE);
  if (length > 0) memcpy(staged_image + place.offset + offset, data, length);
  seal_header(staged_image);
  // On failure current_image is still untouched, so memory goes on matching the last image stored;
  // the staged copy is simply rebuilt by the next write.
  if (!replace_file_atomically(store_file, staged_image, DCT_IMAGE_SIZE)) return -1;
  memcpy(current_image, staged_image, DCT_IMAGE_SIZE);
  return 0;
}

int dct_store_read(dct_section_id section, uint32_t offset, void* out, uint32_t length) {
  if (section > DCT_SECTION_SECURITY || out == nullptr) return -1;
  const section_place& place = section_places[section];
  if (static_cast<uint64_t>(offset) + length > place.size) return -1;
  std::lock_guard lock(store_lock);
  ensure_blank_at_start();
  memcpy(out, current_image + place.offset + offset, length);
  return 0;
}

int dct_store_replace_image(const uint8_t* image, size_t length, char* why, size_t why_size) {
  // Needs no lock, as it reads only the caller's buffer. Once it passes, length equals
  // DCT_IMAGE_SIZE, which the write and copy below rely on.
  if (dct_image_check(image, length, why, why_size) != 0) return -1;
  std::lock_guard lock(store_lock);
  if (!store_open) {
    set_text(why, why_size, "no store open");
    return -1;
  }
  if (!replace_file_atomically(store_file, image, DCT_IMAGE_SIZE)) {
    set_text(why, why_size, "cannot write %s: %s", store_file.c_str(), strerror(errno));
    return -1;
  }
  memcpy(current_image, image, DCT_IMAGE_SIZE);
  return 0;
}

const uint8_t* dct_store_section(dct_section_id section) {
  ensure_blank_at_start();
  // An id out of range yields the app section rather than null, whereas dct_section_size gives 0
  // for it.
  return current_image + section_places[section <= DCT_SECTION_SECURITY ? section : 0].offset;
}

uint32_t dct_section_size(dct_section_id section) {
  return section <= DCT_SECTION_SECURITY ? section_places[section].size : 0;
}

void dct_store_copy_image(uint8_t (&out)[DCT_IMAGE_SIZE]) {
  std::lock_guard lock(store_lock);
  ensure_blank_at_start();
  memcpy(out, current_image, DCT_IMAGE_SIZE);
  // Sealed in the copy because a blank current_image has a header of zeros, which dct_image_check
  // would reject.
  seal_header(out);
}
