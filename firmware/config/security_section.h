// The security section as TLS uses it: the private key text at offset 0 and
// the certificate text at offset 2048, each NUL-terminated inside its area;
// an erased area (0xFF bytes) holds nothing. The root certificate authority
// that TLS clients verify servers against lives in RAM only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SECURITY_KEY_OFFSET = 0;
constexpr uint32_t SECURITY_KEY_SIZE = 2048;
constexpr uint32_t SECURITY_CERT_OFFSET = 2048;
constexpr uint32_t SECURITY_CERT_SIZE = 4096;
constexpr uint8_t SECURITY_ERASED_BYTE = 0xFF;

// Copies the text of one area into out (size bytes, NUL-terminated), cut at
// the area's end; an erased area or a missing section gives the empty text.
// Returns the text's length.
size_t SecurityAreaText(const uint8_t* section, uint32_t offset, uint32_t size, char* out);

// Takes the text of one or more PEM certificates as the root authority,
// replacing any before. 0, or -1 when it holds no certificate.
int root_ca_load(const char* text);
void root_ca_free();

// Writes the whole security section (DCT_SECURITY_SECTION_SIZE bytes).
// CONFIG_STORE_OK or CONFIG_STORE_FAILED.
int SaveSecuritySection(const uint8_t* section);
