// The application image header the boot loader reads: the first 512 bytes of
// an image linked at 0x08010000, eight words and zeros.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

constexpr uint32_t APP_IMAGE_LINK_ADDRESS = 0x08010000;
constexpr uint32_t APP_HEADER_SIZE = 512;
constexpr uint32_t APP_VECTOR_TABLE_OFFSET = 0x200;
constexpr uint32_t APP_RADIO_IMAGE_ALIGNMENT = 64;
constexpr char APP_NAME_TEXT[] = "ravio_wiced";

static_assert(std::endian::native == std::endian::little);
struct bootloader_app_header {
  uint32_t vector_table_offset;  // 0x200
  uint32_t image_length;         // the whole image, header included
  uint32_t radio_image_address;  // inside the image
  uint32_t radio_image_length;   // rounded up to 64
  uint32_t name_address;         // "ravio_wiced"
  uint32_t empty_text_address;   // ""
  uint32_t reserved[2];          // 0
};
static_assert(offsetof(bootloader_app_header, vector_table_offset) == 0);
static_assert(offsetof(bootloader_app_header, image_length) == 4);
static_assert(offsetof(bootloader_app_header, radio_image_address) == 8);
static_assert(offsetof(bootloader_app_header, radio_image_length) == 12);
static_assert(offsetof(bootloader_app_header, name_address) == 16);
static_assert(offsetof(bootloader_app_header, empty_text_address) == 20);
static_assert(offsetof(bootloader_app_header, reserved) == 24);
static_assert(sizeof(bootloader_app_header) == 32);

// 0 when the header's words and texts hold for an image of length bytes;
// otherwise -1 and the reason in why (may be null).
int app_image_check(const uint8_t* image, size_t length, char* why, size_t why_size);
