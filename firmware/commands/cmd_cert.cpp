// "+MCERT=": the private key and certificate of TLS sockets in the security
// section, and the root certificate authority held in RAM.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_monitor.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/config/security_section.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/serial_core.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/socket_table.h"
#include "platform/bootloader/bootloader_api.h"

namespace {

constexpr uint32_t CERT_TEXT_LIMIT = SECURITY_CERT_SIZE;  // a length must stay below it
// A host that stops sending the announced body gets the command back after
// this long without a byte.
constexpr uint32_t CERT_BODY_IDLE_TIMEOUT_MS = 5000;

enum cert_action : char { CERT_READ = 'R', CERT_WRITE = 'W', CERT_DELETE = 'D' };
enum cert_type : char { CERT_CERTIFICATE = 'C', CERT_KEY = 'K', CERT_ROOT = 'R' };

// One upper-cased letter out of the allowed ones; 0 when the field is not one.
char LetterOf(const char* field, const char* allowed) {
  if (field == nullptr || field[0] == '\0' || field[1] != '\0') return 0;
  const char letter = static_cast<char>(field[0] >= 'a' && field[0] <= 'z' ? field[0] - 'a' + 'A' : field[0]);
  return std::strchr(allowed, letter) != nullptr ? letter : 0;
}

int WriteSection(const uint8_t* section) {
  if (SaveSecuritySection(section) != CONFIG_STORE_OK) {
    PrintError("KVCmd_MCERT : wiced_dct_write_security_section error\r\n");
    return RESULT_ERROR;
  }
  return RESULT_OK;
}

// The host's text body, each byte within the idle time-out of the one
// before. False when the host went quiet: what it sends of the body later,
// within the same idle time, is read away, so a certificate's text never
// reaches the command parser.
bool ReadCertificateBody(uint8_t* text, uint32_t length) {
  app_busy_hold busy;
  uint32_t got = 0;
  while (got < length && uart_receive_bytes(HOST_UART, text + got, 1, CERT_BODY_IDLE_TIMEOUT_MS) == HOST_READ_OK) {
    ++got;
  }
  if (got < length) {
    PrintError("KVCmd_MCERT : the text did not arrive");
    HostDiscardBytes(length - got, CERT_BODY_IDLE_TIMEOUT_MS);
  }
  return got == length;
}

void PrintCertificate() {
  char text[SECURITY_CERT_SIZE];
  const size_t length = SecurityAreaText(dct_get_security_section(), SECURITY_CERT_OFFSET, SECURITY_CERT_SIZE, text);
  // Straight to the host, outside the leveled print: the text is longer
  // than one print and is asked for explicitly.
  HostWriteBytes(text, static_cast<uint32_t>(length));
  HostWriteBytes("\r\n", 2);
}

int WriteCertificateText(char type, uint32_t length) {
  std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[CERT_TEXT_LIMIT]);
  if (!text) return RESULT_INVALID_INPUT;
  std::unique_ptr<uint8_t[]> section(new (std::nothrow) uint8_t[DCT_SECURITY_SECTION_SIZE]);
  if (!section) {
    PrintError("KVCmd_MCERT : malloc error");
    return RESULT_INVALID_INPUT;
  }
  std::memcpy(section.get(), dct_get_security_section(), DCT_SECURITY_SECTION_SIZE);
  std::memset(text.get(), 0, CERT_TEXT_LIMIT);
  if (!ReadCertificateBody(text.get(), length)) return RESULT_ERROR;
  const size_t text_length = strnlen(reinterpret_cast<const char*>(text.get()), length);
  switch (type) {
    case CERT_CERTIFICATE:
      std::memset(section.get() + SECURITY_CERT_OFFSET, 0, SECURITY_CERT_SIZE);
      std::memcpy(section.get() + SECURITY_CERT_OFFSET, text.get(), text_length);
      break;
    case CERT_KEY:
      // A longer key would run into the certificate's area.
      if (text_length >= SECURITY_KEY_SIZE) return RESULT_INVALID_INPUT;
      std::memset(section.get() + SECURITY_KEY_OFFSET, 0, SECURITY_KEY_SIZE);
      std::memcpy(section.get() + SECURITY_KEY_OFFSET, text.get(), text_length);
      break;
    default:
      if (root_ca_load(reinterpret_cast<const char*>(text.get())) != 0) return RESULT_INVALID_INPUT;
      break;
  }
  return WriteSection(section.get());
}

int DeleteCertificateText(char type) {
  std::unique_ptr<uint8_t[]> section(new (std::nothrow) uint8_t[DCT_SECURITY_SECTION_SIZE]);
  if (!section) {
    PrintError("KVCmd_MCERT : malloc error");
    return RESULT_INVALID_INPUT;
  }
  std::memcpy(section.get(), dct_get_security_section(), DCT_SECURITY_SECTION_SIZE);
  if (type == CERT_CERTIFICATE) {
    std::memset(section.get() + SECURITY_CERT_OFFSET, SECURITY_ERASED_BYTE, SECURITY_CERT_SIZE);
  } else if (type == CERT_KEY) {
    std::memset(section.get() + SECURITY_KEY_OFFSET, SECURITY_ERASED_BYTE, SECURITY_KEY_SIZE);
  } else {
    root_ca_free();
  }
  return WriteSection(section.get());
}

}  // namespace

int KVCmd_MCERT(char* args) {
  char* cursor = args;
  const char action = LetterOf(NextParam(&cursor), "RWD");
  const char type = LetterOf(NextParam(&cursor), "CKR");
  if (action == 0 || type == 0) return RESULT_INVALID_INPUT;
  switch (action) {
    case CERT_READ:
      if (type != CERT_CERTIFICATE) return RESULT_INVALID_INPUT;
      PrintCertificate();
      return RESULT_OK;
    case CERT_WRITE: {
      const char* length_field = NextParam(&cursor);
      uint32_t length = 0;
      if (length_field == nullptr || ParseDecimalMax(length_field, CERT_TEXT_LIMIT - 1, &length) != RESULT_OK) {
        return RESULT_INVALID_INPUT;
      }
      return WriteCertificateText(type, length);
    }
    default: return DeleteCertificateText(type);
  }
}
