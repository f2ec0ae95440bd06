/*
 * Replaces a file by writing a sibling temporary and renaming it into place, and clears
 * temporaries that an interrupted replacement left. The temporary sits beside its target because a
 * rename works just within one file system. The cleanup knows a leftover by its name, type and
 * owner alone, so it would also delete the temporary of a writer still at work; it has to run
 * before the first replacement.
 */
#include "platform/store/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool write_all(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

constexpr char TEMP_SUFFIX[] = ".XXXXXX";
// The array has 8 bytes; less the terminator and the dot, that gives 6.
constexpr size_t TEMP_RANDOM_LENGTH = sizeof TEMP_SUFFIX - 2;  // the X's

bool is_temp_name_of(const char* name, const std::string& base) {
  if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') return false;
  const char* random = name + base.size() + 1;
  if (std::strlen(random) != TEMP_RANDOM_LENGTH) return false;
  for (const char* c = random; *c != '\0'; ++c) {
    const bool alnum = (*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool replace_file_atomically(const std::string& path, const uint8_t* data, size_t length) {
  std::string temp = path + TEMP_SUFFIX;
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data must be on disk before the rename, or a crash could leave the new name on an empty
  // file.
  bool ok = fchmod(fd, 0600) == 0 && write_all(fd, data, length) && fsync(fd) == 0;
  // close stands first so that it runs even after an earlier step failed.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  int folder = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

int remove_stale_replacements(const std::string& path) {
  const std::string folder = folder_of(path);
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(listing)) {
    if (!is_temp_name_of(entry->d_name, base)) continue;
    struct stat status;
    // The link itself is examined, so a symbolic link fails the regular-file test below.
    if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) continue;
    if (unlinkat(dirfd(listing), entry->d_name, 0) == 0) ++removed;
  }
  closedir(listing);
  return removed;
}
