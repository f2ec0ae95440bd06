#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/uart/host_uart_endpoint.h"

namespace {

// Kept in plain buffers so that a signal handler can remove the link.
char published_link[PATH_MAX];
char published_slave[PATH_MAX];

std::string expand_home(const char* path) {
  if (path[0] != '~' || (path[1] != '\0' && path[1] != '/')) return path;
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : "";
  }
  return std::string(home) + (path + 1);
}

// Folders made here are the owner's alone, whatever the umask: anyone who
// could write in them could put another device behind the link.
int make_folders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    if (slash == std::string::npos) return 0;
  }
}

}  // namespace

int pty_create(int* master_fd, int* slave_fd, char* error_text, size_t error_size) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    snprintf(error_text, error_size, "cannot create a pseudo-terminal: %s", strerror(errno));
    if (master >= 0) close(master);
    return -1;
  }
  const char* name = ptsname(master);
  int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // Raw before anything is written: a new pty turns CR into LF and echoes.
  if (slave < 0 || terminal_set_raw(slave) != 0) {
    snprintf(error_text, error_size, "cannot open the pseudo-terminal's slave: %s", strerror(errno));
    if (slave >= 0) close(slave);
    close(master);
    return -1;
  }
  *master_fd = master;
  *slave_fd = slave;
  return 0;
}

int pty_publish_link(const char* path, int master_fd, char* error_text, size_t error_size) {
  char slave_name[PATH_MAX];
  if (ptsname_r(master_fd, slave_name, sizeof slave_name) != 0) {
    snprintf(error_text, error_size, "cannot name the pseudo-terminal: %s", strerror(errno));
    return -1;
  }
  std::string link = expand_home(path);
  if (link.empty() || link.size() >= PATH_MAX) {
    snprintf(error_text, error_size, "bad pty path '%s'", path);
    return -1;
  }
  size_t slash = link.rfind('/');
  if (slash != std::string::npos && slash > 0 && make_folders(link.substr(0, slash)) != 0) {
    snprintf(error_text, error_size, "cannot create the folder of %s: %s", link.c_str(), strerror(errno));
    return -1;
  }
  struct stat status;
  if (lstat(link.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
    snprintf(error_text, error_size, "%s exists and is not a link; not replacing it", link.c_str());
    return -1;
  }
  // A new link under a temporary name renamed over the old one: clients never
  // see the path missing.
  std::string temp = link + ".new." + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(slave_name, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    snprintf(error_text, error_size, "cannot publish %s: %s", link.c_str(), strerror(errno));
    unlink(temp.c_str());
    return -1;
  }
  snprintf(published_slave, sizeof published_slave, "%s", slave_name);
  snprintf(published_link, sizeof published_link, "%s", link.c_str());
  return 0;
}

void pty_remove_link() {
  if (published_link[0] == '\0') return;
  char target[PATH_MAX];
  ssize_t length = readlink(published_link, target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    if (strcmp(target, published_slave) == 0) unlink(published_link);
  }
  published_link[0] = '\0';
}
