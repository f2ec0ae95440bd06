/*
 * Switches print output between the host and a fixed reply buffer; status and sink change together
 * under one print guard, so neither is seen without the other.
 */
#include "firmware/app/air_capture.h"

#include <cstring>

#include "firmware/base/messages.h"

std::atomic<uint8_t> g_aircmd_status{AIR_STATUS_IDLE};
char air_reply_buffer[AIR_REPLY_SIZE];

namespace {

// The print sink while capturing; runs under the print lock.
void CaptureIntoAirReply(const char* text, int count) {
  size_t held = strnlen(air_reply_buffer, AIR_REPLY_SIZE - 1);
  for (int i = 0; i < count; ++i) {
    if (held < AIR_REPLY_KEPT) {
      air_reply_buffer[held++] = text[i];
    } else if (held < AIR_REPLY_SIZE - 1) {
      // Characters 1451 to 1459 become dots, leaving the last byte for the NUL.
      air_reply_buffer[held++] = '.';
    } else {
      PrintAirDebug(".");
    }
  }
  air_reply_buffer[held] = '\0';
}

}  // namespace

void AirCaptureSetStatus(uint8_t status) {
  print_guard hold;
  g_aircmd_status.store(status);
  SetPrintSink(status == AIR_STATUS_CAPTURING ? CaptureIntoAirReply : nullptr);
}
