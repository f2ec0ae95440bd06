#include "host/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

int refuse(mode_t mode, std::string* why) {
  if (why) *why = std::string("not a regular file (") + kind_of(mode) + ")";
  errno = EINVAL;
  return -1;
}

}  // namespace

int open_regular_file(const char* path, std::string* why) {
  // A path that is plainly something else is refused without opening it:
  // opening a device can have effects of its own.
  struct stat named {};
  if (stat(path, &named) == 0 && !S_ISREG(named.st_mode)) return refuse(named.st_mode, why);
  // O_NONBLOCK makes the open of a FIFO return at once; the type is then
  // read from the descriptor itself, so a swap after the check cannot slip
  // a FIFO in.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    if (why) *why = std::strerror(error);
    errno = error;
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    int error = errno;
    close(fd);
    if (why) *why = std::strerror(error);
    errno = error;
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return refuse(status.st_mode, why);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool open_regular_stream(const std::string& path, std::ifstream* in, std::ios::openmode mode) {
  int fd = open_regular_file(path.c_str(), nullptr);
  if (fd < 0) return false;
  // Through the descriptor's own link: the stream gets the file that was
  // checked, even if the path is swapped for a FIFO meanwhile.
  in->open("/proc/self/fd/" + std::to_string(fd), mode);
  close(fd);
  return in->is_open();
}
