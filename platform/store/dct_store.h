// The configuration store as one file, the "DCT image": a 16-byte header and
// the three sections back to back. Every write replaces the whole file
// atomically, so a crash leaves either the old or the new image.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

// The three sections and the stored access points of the Wi-Fi section.
constexpr uint32_t DCT_APP_SECTION_SIZE = 876;
constexpr uint32_t DCT_WIFI_SECTION_SIZE = 830;
constexpr uint32_t DCT_SECURITY_SECTION_SIZE = 6160;
constexpr uint32_t DCT_STORED_AP_SIZE = 121;
constexpr uint32_t DCT_STORED_AP_COUNT = 5;

constexpr char DCT_IMAGE_MAGIC[4] = {'R', 'V', 'D', 'C'};
constexpr uint16_t DCT_IMAGE_VERSION = 1;
constexpr uint32_t DCT_IMAGE_HEADER_SIZE = 16;
constexpr uint32_t DCT_APP_OFFSET = DCT_IMAGE_HEADER_SIZE;
constexpr uint32_t DCT_WIFI_OFFSET = DCT_APP_OFFSET + DCT_APP_SECTION_SIZE;
constexpr uint32_t DCT_SECURITY_OFFSET = DCT_WIFI_OFFSET + DCT_WIFI_SECTION_SIZE;
constexpr uint32_t DCT_IMAGE_SIZE = DCT_SECURITY_OFFSET + DCT_SECURITY_SECTION_SIZE;
static_assert(DCT_WIFI_OFFSET == 892 && DCT_SECURITY_OFFSET == 1722 && DCT_IMAGE_SIZE == 7882);

// Little-endian on disk; the host is little-endian too, so the record is
// read and written as it lies.
static_assert(std::endian::native == std::endian::little);
struct dct_image_header {
  char magic[4];
  uint16_t version;
  uint16_t header_size;
  uint32_t total_length;
  uint32_t crc32;  // of bytes DCT_IMAGE_HEADER_SIZE to the end
};
static_assert(offsetof(dct_image_header, magic) == 0);
static_assert(offsetof(dct_image_header, version) == 4);
static_assert(offsetof(dct_image_header, header_size) == 6);
static_assert(offsetof(dct_image_header, total_length) == 8);
static_assert(offsetof(dct_image_header, crc32) == 12);
static_assert(sizeof(dct_image_header) == DCT_IMAGE_HEADER_SIZE);

enum dct_section_id : uint8_t {
  DCT_SECTION_APP = 0,
  DCT_SECTION_WIFI = 1,
  DCT_SECTION_SECURITY = 2,
};

enum dct_open_result : int {
  DCT_OPEN_LOADED = 0,
  DCT_OPEN_MISSING = 1,  // no file yet: blank
  DCT_OPEN_DAMAGED = 2,  // reported on stderr: blank
  DCT_OPEN_UNUSABLE = -1,
};

// CRC-32 with the zlib polynomial (reflected 0xEDB88320, init and final
// xor all ones).
uint32_t dct_crc32(const uint8_t* data, size_t length);

// 0 when magic, version, sizes, length and CRC hold; otherwise -1 and the
// reason in why (may be null).
int dct_image_check(const uint8_t* image, size_t length, char* why, size_t why_size);

// Loads the store from path. A missing file starts blank (every section byte
// 0xFF); a damaged one is reported with one line on stderr and starts blank.
// Unusable: the file cannot be read or its folder does not exist.
dct_open_result dct_store_open(const char* path, char* error_text, size_t error_size);
const char* dct_store_path();

// Writes length bytes at offset into a section and replaces the file.
// 0 success, -1 failure (range, no store, I/O); memory changes only on success.
int dct_store_write(dct_section_id section, uint32_t offset, const void* data, uint32_t length);

// Copies length bytes at offset of a section under the store lock, so a
// write that replaces the image meanwhile is seen whole or not at all.
// 0, or -1 for a range outside the section.
int dct_store_read(dct_section_id section, uint32_t offset, void* out, uint32_t length);
// Replaces the whole store with an image, after dct_image_check. 0 or -1.
int dct_store_replace_image(const uint8_t* image, size_t length, char* why, size_t why_size);

// The section as it stands in memory; stays at the same address for the life
// of the process.
const uint8_t* dct_store_section(dct_section_id section);
uint32_t dct_section_size(dct_section_id section);

// Copies the current image (header and CRC filled in) to out.
void dct_store_copy_image(uint8_t (&out)[DCT_IMAGE_SIZE]);
