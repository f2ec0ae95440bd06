// The boot-loader handshake around a transfer: wait for the prompt of "C"
// characters, answer with the menu key, read the answer, send the file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "uploader/serial_link.h"
#include "uploader/ymodem_sender.h"

// A file read whole before the boot loader is asked to receive it.
struct upload_file {
  bool loaded = false;
  std::string argument;  // as typed on the command line
  std::vector<uint8_t> image;
};

struct uploader_session {
  serial_link* port = nullptr;
  FILE* out = nullptr;
  ymodem_sender sender;
  // Bounds on the prompt waits for a port that keeps talking without ever
  // showing the prompt; silent reads end them sooner.
  uint32_t prompt_wait_limit_ms = 30000;
  uint32_t check_wait_limit_ms = 15000;
};

constexpr int UPLOAD_EMPTY_READ_LIMIT = 200;
constexpr int CHECK_EMPTY_READ_LIMIT = 50;

// Opens, sizes and reads the file and checks that block 0 and the block
// limit can carry it. Prints the failure and returns false otherwise.
bool load_upload_file(FILE* out, const char* argument, upload_file* file);

// Sends a loaded file; 0 success, 1 failure (printed).
int SendFile(uploader_session& session, const upload_file& file);

// One upload step each; true when the file was uploaded. In mode 0 the
// configuration step answers with "0" and the application step sends no key.
bool AppUpload(uploader_session& session, const upload_file& file, bool mode0);
bool DctUpload(uploader_session& session, const upload_file& file, bool mode0);
// True when the boot loader's program-mode prompt was seen.
bool CheckProgramMode(uploader_session& session);
