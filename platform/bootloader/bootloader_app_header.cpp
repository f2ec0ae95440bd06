/*
 * Validates an application image by reading its header words and following the addresses in them
 * into the image. Checks run in order and the first failure supplies the reason, so the length
 * test must stay ahead of the reads that rely on it.
 */
#include "platform/bootloader/bootloader_app_header.h"

#include <cstdio>
#include <cstring>

namespace {

int refuse(char* why, size_t why_size, const char* reason) {
  if (why != nullptr && why_size > 0) std::snprintf(why, why_size, "%s", reason);
  return -1;
}

// True when address lies in the image and leaves room for size bytes.
bool inside(uint32_t address, uint32_t size, size_t length) {
  // Rejecting lower addresses first keeps the unsigned subtraction below from wrapping.
  if (address < APP_IMAGE_LINK_ADDRESS) return false;
  // 64 bits wide so that adding a size near 2^32 cannot wrap past the length test. 0x08010200
  // gives offset 512, the lowest accepted.
  uint64_t offset = address - APP_IMAGE_LINK_ADDRESS;
  return offset >= APP_HEADER_SIZE && offset + size <= length;
}

}  // namespace

int app_image_check(const uint8_t* image, size_t length, char* why, size_t why_size) {
  if (length < APP_HEADER_SIZE) return refuse(why, why_size, "shorter than its header");
  bootloader_app_header header;
  // Copied because image may not be aligned for 32-bit reads.
  std::memcpy(&header, image, sizeof header);
  if (header.vector_table_offset != APP_VECTOR_TABLE_OFFSET) {
    return refuse(why, why_size, "vector table offset is not 0x200");
  }
  if (header.image_length != length) return refuse(why, why_size, "image length word does not match");
  if (header.radio_image_length == 0 || header.radio_image_length % APP_RADIO_IMAGE_ALIGNMENT != 0 ||
      !inside(header.radio_image_address, header.radio_image_length, length)) {
    return refuse(why, why_size, "radio image words are out of place");
  }
  if (header.reserved[0] != 0 || header.reserved[1] != 0) return refuse(why, why_size, "words 6 and 7 are not 0");
  for (size_t i = sizeof header; i < APP_HEADER_SIZE; ++i) {
    if (image[i] != 0) return refuse(why, why_size, "header padding is not zero");
  }
  // sizeof counts the terminating zero, so a longer name with this prefix fails; inside() must
  // precede the memcmp to bound it.
  if (!inside(header.name_address, sizeof APP_NAME_TEXT, length) ||
      std::memcmp(image + (header.name_address - APP_IMAGE_LINK_ADDRESS), APP_NAME_TEXT, sizeof APP_NAME_TEXT) != 0) {
    return refuse(why, why_size, "application name is not \"ravio_wiced\"");
  }
  if (!inside(header.empty_text_address, 1, length) || image[header.empty_text_address - APP_IMAGE_LINK_ADDRESS] != 0) {
    return refuse(why, why_size, "empty text word does not point at an empty text");
  }
  return 0;
}
