#include "uploader/upload_steps.h"

#include "host/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kUploadPromptRead = 5;
constexpr size_t kCheckPromptRead = 10;
constexpr size_t kAnswerRead = 1024;

void print_text(uploader_session& session, const char* text) {
  std::fputs(text, session.out);
  std::fflush(session.out);
}

// Prints received bytes as text: up to the first NUL, as the console would.
size_t print_received(uploader_session& session, const uint8_t* bytes, size_t count) {
  const void* nul = std::memchr(bytes, 0, count);
  size_t text_length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : count;
  std::fwrite(bytes, 1, text_length, session.out);
  std::fflush(session.out);
  return text_length;
}

// Why the step ends without a further printed text; stderr, so the printed
// texts stay as they are.
void report_lost_line() { std::fputs("Ravio800_Firmware_Upload: the port hung up or went away\n", stderr); }

// Collects reads of read_size bytes until the collected text is longer than
// read_size and begins with read_size "C"; a text that grows past that
// without the prompt is dropped. Ends with "Error : Timeout" after more than
// empty_limit reads that brought nothing, or once limit_ms have passed.
// A line that is gone ends it after its failed read: no prompt can come.
bool wait_for_prompt(uploader_session& session, size_t read_size, int empty_limit, bool mark_empty_reads,
                     uint32_t limit_ms) {
  std::string prompt;
  int empty_reads = 0;
  uint64_t deadline = session.port->now_ms() + limit_ms;
  const std::string marker(read_size, 'C');
  while (true) {
    uint8_t bytes[kCheckPromptRead];
    int got = session.port->read(bytes, read_size);
    if (got < 0) {
      // A failing port counts as a silent one, so it cannot hold the wait.
      print_text(session, "Error: ReadFile\r\n");
      if (session.port->line_lost()) {
        report_lost_line();
        return false;
      }
      ++empty_reads;
    } else if (got == 0) {
      if (mark_empty_reads) print_text(session, "!");
      ++empty_reads;
    } else {
      size_t text_length = print_received(session, bytes, static_cast<size_t>(got));
      prompt.append(reinterpret_cast<const char*>(bytes), text_length);
    }
    if (prompt.size() > read_size) {
      if (prompt.compare(0, read_size, marker) == 0) return true;
      prompt.clear();
    }
    if (empty_reads > empty_limit || session.port->now_ms() >= deadline) {
      print_text(session, "Error : Timeout\r\n");
      return false;
    }
  }
}

// The menu key, then the boot loader's answer. Returns false when the
// answer could not be read; answer gets what was read.
bool send_key_and_read_answer(uploader_session& session, const char* key, std::string* answer) {
  if (key != nullptr) {
    if (!session.port->write(reinterpret_cast<const uint8_t*>(key), 1)) {
      print_text(session, "Error: WirteFile()\r\n");
    }
  }
  uint8_t bytes[kAnswerRead];
  int got = session.port->read(bytes, sizeof bytes);
  if (got < 0) {
    print_text(session, "Error: ReadFile\r\n");
    return false;
  }
  print_received(session, bytes, static_cast<size_t>(got));
  answer->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got));
  return true;
}

bool send_and_report(uploader_session& session, const upload_file& file) {
  if (SendFile(session, file) == 0) return true;
  print_text(session, "Error : Serial Upload Fail\r\n");
  return false;
}

// A file that did not load is never announced to the boot loader.
bool file_ready(uploader_session& session, const upload_file& file) {
  if (file.loaded) return true;
  print_text(session, "Error : Serial Upload Fail\r\n");
  return false;
}

}  // namespace

bool load_upload_file(FILE* out, const char* argument, upload_file* file) {
  file->loaded = false;
  file->argument = argument;
  file->image.clear();
  // A FIFO or device is refused before the boot loader is asked: reading
  // one could wait for ever. The reason goes to stderr, so the printed text
  // stays as it is.
  std::string why;
  int fd = open_regular_file(argument, &why);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "Ravio800_Firmware_Upload: %s: %s\n", argument, fd < 0 ? why.c_str() : std::strerror(errno));
    std::fputs("Error : File Open", out);
    return false;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  bool fits_blocks =
      size <= UINT32_MAX && ymodem_data_block_count(static_cast<uint32_t>(size)) <= YMODEM_MAX_DATA_BLOCKS;
  if (!fits_blocks) {
    ::close(fd);
    std::fputs("Error : File Too Large\r\n", out);
    return false;
  }
  if (!ymodem_header_fits(ymodem_header_name(argument), static_cast<uint32_t>(size))) {
    ::close(fd);
    std::fputs("Error : File Name Too Long\r\n", out);
    return false;
  }
  file->image.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < file->image.size()) {
    ssize_t n = ::read(fd, file->image.data() + done, file->image.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  ::close(fd);
  if (done != file->image.size()) {
    file->image.clear();
    std::fputs("Error : File Read\r\n", out);
    return false;
  }
  file->loaded = true;
  return true;
}

int SendFile(uploader_session& session, const upload_file& file) {
  print_text(session, "\r\n");
  uint8_t result = Ymodem_SendPacket(session.sender, file.argument.c_str(), file.image.data(),
                                     static_cast<uint32_t>(file.image.size()));
  print_text(session, "\r\n");
  if (result != YMODEM_OK) {
    print_text(session, "Error : Transmit File\r\n");
    return 1;
  }
  print_text(session, "File uploaded successfully \r\n");
  return 0;
}

bool AppUpload(uploader_session& session, const upload_file& file, bool mode0) {
  if (!file_ready(session, file)) return false;
  if (!wait_for_prompt(session, kUploadPromptRead, UPLOAD_EMPTY_READ_LIMIT, true, session.prompt_wait_limit_ms)) {
    return false;
  }
  std::string answer;
  send_key_and_read_answer(session, mode0 ? nullptr : "1", &answer);
  return send_and_report(session, file);
}

bool DctUpload(uploader_session& session, const upload_file& file, bool mode0) {
  if (!file_ready(session, file)) return false;
  if (!wait_for_prompt(session, kUploadPromptRead, UPLOAD_EMPTY_READ_LIMIT, true, session.prompt_wait_limit_ms)) {
    return false;
  }
  std::string answer;
  if (!send_key_and_read_answer(session, mode0 ? "0" : "2", &answer)) return false;
  // The boot loader refuses a configuration image with a '>' in its answer.
  if (answer.find('>') != std::string::npos || answer.find('\0') != std::string::npos) {
    return false;
  }
  return send_and_report(session, file);
}

bool CheckProgramMode(uploader_session& session) {
  return wait_for_prompt(session, kCheckPromptRead, CHECK_EMPTY_READ_LIMIT, false, session.check_wait_limit_ms);
}
