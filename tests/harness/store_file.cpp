/*
 * Reads a store image whole, hands out its application and Wi-Fi sections as bytes, and writes
 * changed sections back. Both patch functions go through PatchSection, which reloads the file,
 * lets a callback edit a copy of one section, recomputes the checksum and rewrites the whole file.
 * An image of the wrong size is refused before anything is touched.
 */
#include "tests/harness/store_file.h"

#include <cstring>
#include <fstream>

#include "platform/store/dct_store.h"
#include "tests/harness/file_text.h"

namespace mgmt_test {
namespace {

std::vector<uint8_t> ReadImage(const std::string& path) {
  const std::string text = ReadFile(path);
  return {text.begin(), text.end()};
}

}  // namespace

::testing::AssertionResult ReadSections(const std::string& store, record_test::bytes* app, record_test::bytes* wifi) {
  const std::vector<uint8_t> image = ReadImage(store);
  if (image.size() != DCT_IMAGE_SIZE) return ::testing::AssertionFailure() << "store has " << image.size() << " bytes";
  app->assign(image.begin() + DCT_APP_OFFSET, image.begin() + DCT_APP_OFFSET + DCT_APP_SECTION_SIZE);
  // wifi may be null, app may not.
  if (wifi != nullptr) {
    wifi->assign(image.begin() + DCT_WIFI_OFFSET, image.begin() + DCT_WIFI_OFFSET + DCT_WIFI_SECTION_SIZE);
  }
  return ::testing::AssertionSuccess();
}

namespace {

// Changes size bytes at offset of the image in place and puts its CRC right.
::testing::AssertionResult PatchSection(const std::string& store, size_t offset, size_t size,
                                        const std::function<void(record_test::bytes&)>& change) {
  std::vector<uint8_t> image = ReadImage(store);
  if (image.size() != DCT_IMAGE_SIZE) return ::testing::AssertionFailure() << "store has " << image.size() << " bytes";
  record_test::bytes section(image.begin() + static_cast<long>(offset),
                             image.begin() + static_cast<long>(offset + size));
  // change must keep the section's length, because the copy back writes as many bytes as section
  // then holds, starting at offset.
  change(section);
  std::copy(section.begin(), section.end(), image.begin() + static_cast<long>(offset));
  // The CRC covers what follows the header. The header holds the CRC itself, so it stays out, and
  // the sum must be taken after the section is copied back.
  const uint32_t crc = dct_crc32(image.data() + DCT_IMAGE_HEADER_SIZE, image.size() - DCT_IMAGE_HEADER_SIZE);
  std::memcpy(image.data() + offsetof(dct_image_header, crc32), &crc, sizeof crc);
  std::ofstream out(store, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out.good() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << store;
}

}  // namespace

::testing::AssertionResult PatchApp(const std::string& store, const std::function<void(record_test::bytes&)>& change) {
  return PatchSection(store, DCT_APP_OFFSET, DCT_APP_SECTION_SIZE, change);
}

::testing::AssertionResult PatchWifi(const std::string& store, const std::function<void(record_test::bytes&)>& change) {
  return PatchSection(store, DCT_WIFI_OFFSET, DCT_WIFI_SECTION_SIZE, change);
}

}  // namespace mgmt_test
