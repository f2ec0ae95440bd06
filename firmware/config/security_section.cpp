/*
 * Cuts key or certificate text out of a raw security section, and passes root certificates to the
 * TLS library and whole sections to the store, turning their results into this firmware's codes.
 */
#include "firmware/config/security_section.h"

#include <cstring>

#include "firmware/config/config_record.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/net/hostnet_tls.h"

size_t SecurityAreaText(const uint8_t* section, uint32_t offset, uint32_t size, char* out) {
  out[0] = '\0';
  if (section == nullptr || size == 0) return 0;
  const uint8_t* area = section + offset;
  if (area[0] == SECURITY_ERASED_BYTE) return 0;
  // One byte stays free for the NUL: an area of 2048 bytes yields at most 2047 characters.
  const size_t length = strnlen(reinterpret_cast<const char*>(area), size - 1);
  std::memcpy(out, area, length);
  out[length] = '\0';
  return length;
}

int root_ca_load(const char* text) { return hostnet_tls_root_authority_load(text) == HOSTNET_OK ? 0 : -1; }

void root_ca_free() { hostnet_tls_root_authority_free(); }

int SaveSecuritySection(const uint8_t* section) {
  if (wiced_dct_write_security_section(section, DCT_SECURITY_SECTION_SIZE) != 0) return CONFIG_STORE_FAILED;
  return CONFIG_STORE_OK;
}
