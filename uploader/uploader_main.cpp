/*
 * Turns the command line into one upload or check run on a serial port. The arguments are checked
 * first, because the later code indexes argv and skips the "COM" prefix without looking again. The
 * port is then opened and lent to a session, which the handshake steps and the sender inside it
 * share. The mode picks the steps, and their results become the exit status.
 */
#include "uploader/uploader_main.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "host/com_port.h"
#include "uploader/com_port_link.h"
#include "uploader/upload_steps.h"

namespace {

constexpr const char* kVersion = "1.0.0.0";
constexpr unsigned kBaud = 115200;

constexpr const char* kUsage =
    "Usage : Ravio800_Firmware_Upload [COM] [Mode:1,2,3] [File]\r\n"
    "        Ravio800_Firmware_Upload COM3 1 ravio800-fw.bin\r\n"
    "        Ravio800_Firmware_Upload COM3 2 ravio800-dct.bin\r\n"
    "        Ravio800_Firmware_Upload COM3 3 dummy\r\n";

// Error codes as the port's system reports them.
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;

// Checks the arguments; prints the refusal and returns false.
bool arguments_valid(int argc, char** argv, FILE* out) {
  if (argc < 4) {
    std::fputs(kUsage, out);
    return false;
  }
  bool mode_zero = std::strcmp(argv[2], "0") == 0;
  // Mode 0 takes two files and so five arguments; the others take four, so mode 3 needs a file
  // argument too, though it is not opened.
  if ((mode_zero && argc != 5) || (!mode_zero && argc != 4)) {
    std::fputs(kUsage, out);
    return false;
  }
  if (std::strncmp(argv[1], "COM", 3) != 0) {
    std::fputs("Error : First Parameter (ex COM6)\r\n", out);
    std::fputs(kUsage, out);
    return false;
  }
  static const char* const kModes[] = {"0", "1", "2", "3"};
  for (const char* mode : kModes) {
    // The whole string must match, so "12" is refused and the later switch can go by the first
    // character alone.
    if (std::strcmp(argv[2], mode) == 0) return true;
  }
  std::fputs("Error : Second Parameter (1:APP_Upload,2:DCT_Upload,3:Check_Program_mode)\r\n", out);
  std::fputs(kUsage, out);
  return false;
}

// "COM<number>" to the device its link in the ports folder names.
std::string resolve_port_argument(const char* port_argument, int* error) {
  const char* digits = port_argument + 3;
  const char* end = digits + std::strlen(digits);
  int number = 0;
  auto parsed = std::from_chars(digits, end, number);
  // "COM" has no digits, "COM3x" stops before the end and a number too large for int sets ec; each
  // is reported as error 2.
  if (digits == end || parsed.ec != std::errc() || parsed.ptr != end) {
    *error = kFileNotFound;
    return {};
  }
  return resolve_com_port(number, error);
}

// Opens the port at 115200 8N1 raw, its flow control as it was; prints the
// failure and returns 0.
int OpenSerial(const char* port_argument, FILE* out, std::unique_ptr<serial_link>* port) {
  int error = 0;
  std::string device = resolve_port_argument(port_argument, &error);
  if (device.empty()) {
    std::fprintf(out, "Serial Open Error %d", error);
    return 0;
  }
  // The port's own flow control stays as the user set it up.
  int fd = open_raw_serial(device, kBaud, serial_flow_control::as_read);
  if (fd < 0) {
    if (errno == ENOTTY || errno == EINVAL || errno == EIO) {
      std::fputs("Serial Param Error\r\n", out);
    } else {
      // A missing device gives 2, a refused or busy one 5; other errno values are printed
      // unchanged.
      int code = errno == ENOENT                                         ? kFileNotFound
                 : (errno == EACCES || errno == EBUSY || errno == EPERM) ? kAccessDenied
                                                                         : errno;
      std::fprintf(out, "Serial Open Error %d", code);
    }
    return 0;
  }
  *port = std::make_unique<com_port_link>(fd);
  return 1;
}

}  // namespace

int uploader_main(int argc, char** argv, FILE* out, const ymodem_waits& waits) {
  if (!arguments_valid(argc, argv, out)) return 1;
  std::fprintf(out, "%s\r\n", kVersion);
  std::fflush(out);

  // Owns the port until return; the session and its sender hold plain pointers to it.
  std::unique_ptr<serial_link> port;
  if (OpenSerial(argv[1], out, &port) == 0) {
    std::fputs("Error : Serial Open \r\n", out);
    return 1;
  }
  uploader_session session;
  session.port = port.get();
  session.out = out;
  session.sender.port = port.get();
  session.sender.out = out;
  // The caller sets only the transfer's waits; the prompt limits keep the session's defaults.
  session.sender.waits = waits;

  bool succeeded = false;
  switch (argv[2][0]) {
    case '1': {
      std::fputs("Application Upload\r\n", out);
      upload_file image;
      // The result can be ignored: a failed load leaves loaded false, and AppUpload then returns
      // false before it touches the port.
      load_upload_file(out, argv[3], &image);
      succeeded = AppUpload(session, image, false);
      break;
    }
    case '2': {
      std::fputs("DCT Upload\r\n", out);
      upload_file image;
      load_upload_file(out, argv[3], &image);
      succeeded = DctUpload(session, image, false);
      break;
    }
    case '3':
      std::fputs("Test Mode for checking program mode in Ravio800\r\n", out);
      succeeded = CheckProgramMode(session);
      break;
    default: {
      // Key "0" asks for both images, so both are read before it is sent.
      std::fputs("DCT Upload\r\n", out);
      upload_file dct;
      upload_file application;
      bool dct_loaded = load_upload_file(out, argv[3], &dct);
      bool application_loaded = load_upload_file(out, argv[4], &application);
      // One failed load clears the flag of the other file as well, so neither step talks to the
      // boot loader.
      if (!application_loaded) dct.loaded = false;
      bool dct_done = DctUpload(session, dct, true);
      std::fputs("Application Upload\r\n", out);
      if (!dct_loaded) application.loaded = false;
      // Runs even when the configuration step failed during its exchange, but success needs both.
      bool application_done = AppUpload(session, application, true);
      succeeded = dct_done && application_done;
      break;
    }
  }
  std::fflush(out);
  return succeeded ? 0 : 1;
}
