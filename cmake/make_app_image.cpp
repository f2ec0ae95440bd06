// Builds the module's application image: the boot loader's 512-byte header,
// then the firmware program (stripped by the build) as its code, the name
// texts and the radio firmware block. Usage: make_app_image PROGRAM IMAGE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/bootloader/bootloader_app_header.h"

namespace {

// The simulated radio has no firmware of its own; a marked block of the
// size the header describes stands in for it.
constexpr char kRadioImageText[] = "simulated radio firmware";

void align(std::vector<uint8_t>* image, size_t alignment) {
  while (image->size() % alignment != 0) image->push_back(0);
}

uint32_t address_of(size_t offset) { return APP_IMAGE_LINK_ADDRESS + static_cast<uint32_t>(offset); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_app_image PROGRAM IMAGE\n");
    return 2;
  }
  std::ifstream program(argv[1], std::ios::binary);
  if (!program) {
    std::fprintf(stderr, "make_app_image: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> image(APP_HEADER_SIZE, 0);
  image.insert(image.end(), std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>());

  align(&image, 4);
  size_t name_offset = image.size();
  image.insert(image.end(), APP_NAME_TEXT, APP_NAME_TEXT + sizeof APP_NAME_TEXT);
  size_t empty_offset = image.size();
  image.push_back(0);
  align(&image, APP_RADIO_IMAGE_ALIGNMENT);
  size_t radio_offset = image.size();
  image.insert(image.end(), kRadioImageText, kRadioImageText + sizeof kRadioImageText);
  align(&image, APP_RADIO_IMAGE_ALIGNMENT);

  bootloader_app_header header{};
  header.vector_table_offset = APP_VECTOR_TABLE_OFFSET;
  header.image_length = static_cast<uint32_t>(image.size());
  header.radio_image_address = address_of(radio_offset);
  header.radio_image_length = static_cast<uint32_t>(image.size() - radio_offset);
  header.name_address = address_of(name_offset);
  header.empty_text_address = address_of(empty_offset);
  std::memcpy(image.data(), &header, sizeof header);

  char why[128] = "";
  if (app_image_check(image.data(), image.size(), why, sizeof why) != 0) {
    std::fprintf(stderr, "make_app_image: the image does not pass its own check: %s\n", why);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "make_app_image: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
