/*
 * Turns the wizard's command lines into a script and puts it on disk. WriteWizardResultScript
 * reads four templates, lets ExpandWizardScript fill one template copy per command line, and
 * replaces the output file through a temporary one. PrivateWizardFolder prepares a folder that can
 * hold the result, and PathFromHome rewrites a path relative to the tool's folder. The writing and
 * folder functions report failure by a false or empty result, with the reason in *error.
 */
#include "tool/core/wizard/wizard_result_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/regular_file.h"
#include "tool/core/app/app_globals.h"
#include "tool/core/dialog/tool_home.h"

namespace fs = std::filesystem;

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again. An empty from would match at every position and never end.
  for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

// The template's text: the file's bytes up to its first NUL.
bool ReadTemplate(const char* relative, std::string* text) {
  std::string path;
  if (!JoinExePath(relative, &path)) return false;
  std::ifstream in;
  if (!open_regular_stream(path, &in, std::ios::binary)) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  size_t nul = text->find('\0');
  if (nul != std::string::npos) text->resize(nul);
  return true;
}

// The text between "ATB=" and the first comma after it; "" when either is missing.
std::string BaudOf(const std::string& line) {
  size_t at = line.find("ATB=");
  if (at == std::string::npos) return "";
  at += 4;
  // For "ATB=115200,8" at is 4 and the comma is at 10, which gives the six characters "115200".
  size_t comma = line.find(',', at);
  return comma == std::string::npos ? "" : line.substr(at, comma - at);
}

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

bool MakePrivateFolder(const std::string& path, std::string* error) {
  // A path that exists already passes here; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, path + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow a link, so a symbolic link to a folder fails the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0) return Fail(error, path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return Fail(error, path + " is not a folder of this user");
  // Mode 0755 leaves 055 under the mask and is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return Fail(error, path + ": " + std::strerror(errno));
  }
  return true;
}

}  // namespace

std::string ExpandWizardScript(const std::string& start, const std::string& typeA, const std::string& typeB,
                               const std::string& end, const std::string& commands) {
  std::string out = start;
  size_t at = 0;
  while (at < commands.size()) {
    // Either character ends a line, so "\r\n" yields an empty line between the two, which is
    // skipped below.
    size_t stop = commands.find_first_of("\r\n", at);
    if (stop == std::string::npos) stop = commands.size();
    const std::string line = commands.substr(at, stop - at);
    at = stop + 1;
    if (line.empty()) continue;
    std::string part;
    if (line.compare(0, 3, "ATB") == 0) {
      part = typeB;
      ReplaceAll(&part, "@TypeBBaud", BaudOf(line));
      // The command goes in last, so text in it that looks like the other placeholder stays as it
      // is.
      ReplaceAll(&part, "@TypeBCommand", line);
    } else {
      part = typeA;
      ReplaceAll(&part, "@TypeAWait", line.compare(0, 3, "ATA") == 0 ? "200" : "20");
      ReplaceAll(&part, "@TypeACommand", line);
    }
    out += part;
  }
  return out + end;
}

bool WriteWizardResultScript(const std::string& outputPath, const std::string& commands, std::string* error) {
  std::string start, typeA, typeB, end;
  const std::pair<const char*, std::string*> templates[] = {{kWizardTemplateStart, &start},
                                                            {kWizardTemplateA, &typeA},
                                                            {kWizardTemplateB, &typeB},
                                                            {kWizardTemplateEnd, &end}};
  for (const auto& [name, text] : templates) {
    if (!ReadTemplate(name, text)) return Fail(error, std::string("The template ") + name + " could not be read");
  }
  const std::string script = ExpandWizardScript(start, typeA, typeB, end, commands);

  // A new file beside the target, private from its creation, then renamed
  // over it: a half-written script never runs and an old one is never mixed in.
  std::string temp = outputPath + ".XXXXXX";
  // mkstemp writes the chosen name over the X characters in temp itself; rename and unlink need
  // that name.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(error, outputPath + " could not be written: " + std::strerror(errno));
  ::fchmod(fd, 0600);
  size_t written = 0;
  // write may take fewer bytes than offered, so the loop goes on from what was taken. An
  // interrupted call is repeated; another error leaves written short, which complete catches.
  while (written < script.size()) {
    ssize_t n = ::write(fd, script.data() + written, script.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool complete = written == script.size();
  const bool closed = ::close(fd) == 0;
  if (!complete || !closed || ::rename(temp.c_str(), outputPath.c_str()) != 0) {
    // Taken before unlink, which may change errno.
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return Fail(error, outputPath + " could not be written: " + reason);
  }
  return true;
}

std::string PrivateWizardFolder(std::string* error) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value would depend on the working directory and is passed over.
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else {
    base = fs::path(UserSettingsFile("quorvex")).parent_path().string();
    std::error_code ignored;
    // A failure here needs no report of its own: mkdir in MakePrivateFolder creates one level, so
    // a missing base fails there with a reason.
    fs::create_directories(base, ignored);
  }
  const std::string folder = base + "/quorvex-wizard";
  if (!MakePrivateFolder(folder, error)) return "";
  return folder;
}

std::string PathFromHome(const std::string& absolutePath) {
  std::error_code failed;
  // With the home folder /opt/tool, /opt/tool/Wizard/a.qtp becomes Wizard/a.qtp.
  fs::path relative = fs::relative(absolutePath, fs::path(g_szExeFolder), failed);
  return failed ? absolutePath : relative.string();
}
