/*
 * Finds the exiftool program, runs it as a child process and collects what it writes on standard
 * error. Copying tags builds an argument vector, puts a temporary link in place of a source path
 * that would be read as a code, and hands over to the general runner. The runner sends standard
 * output to /dev/null and standard error to a temporary file, which is read back once the child
 * has ended. Splitting those messages into lines is a separate step left to the caller.
 */
#include "platform/exiftool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/temp_files.h"

namespace vt::platform {

namespace {

constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Rewinds first, because a child writing through an inherited descriptor leaves the shared offset
// after its last byte. A failed seek gives an empty text, and a read error keeps what was read so
// far.
std::string readBounded(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[4096];
  while (text.size() < kMaxMessageBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // The size is tested before each read, so a short read can lead to an overshoot: 65,000 bytes
  // plus a full 4,096 makes 69,096, cut here to 65,536.
  if (text.size() > kMaxMessageBytes) text.resize(kMaxMessageBytes);
  return text;
}

// The regular file test matters because directories also pass X_OK.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A plain symbolic link in the private temporary folder that names `target`, for programs
// that read special characters in a path. "" when it cannot be made.
std::string plainLinkTo(const std::string& target) {
  std::string folder;
  if (!process_temp_folder().path(&folder)) return {};
  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  // The extension is kept only when it is one to eight letters or digits, so it cannot bring a "%"
  // into the link's name: "50%.jpg" keeps "jpg", "a.b%c" keeps nothing.
  const bool plainExt = !ext.empty() && ext.size() <= 8 &&
                        std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string link = folder + "/exif_source_" + std::to_string(random() % 1000000000u);
    if (plainExt) link += "." + ext;
    // The target is stored as given, so a relative one would be resolved from the temporary
    // folder.
    if (::symlink(target.c_str(), link.c_str()) == 0) return link;  // fails when the name is taken
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

ExifToolRun exiftool_copy_tags(const std::string& program, const std::string& source, const std::string& dest,
                               const std::vector<std::string>& tags, bool* linkFailed) {
  if (linkFailed) *linkFailed = false;
  std::string src = source;
  std::string link;
  const std::size_t slash = source.rfind('/');
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  if (source.find('%') != std::string::npos || name == "@") {
    link = plainLinkTo(source);
    if (link.empty()) {
      if (linkFailed) *linkFailed = true;
      ExifToolRun none;
      none.status = {ChildOutcome::Failed, 0};
      return none;
    }
    src = link;
  }
  std::vector<std::string> arguments = {"-overwrite_original", "-tagsfromfile", src};
  arguments.insert(arguments.end(), tags.begin(), tags.end());
  // The destination goes last, after the tags that apply to the -tagsfromfile source.
  arguments.push_back(dest);
  ExifToolRun run = run_exiftool(program, arguments);
  if (!link.empty()) ::unlink(link.c_str());
  return run;
}

std::string exiftool_on_path() {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // With "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends. Empty and relative entries are
  // skipped, so the result is absolute.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/' && isExecutableFile(dir + "/exiftool")) return dir + "/exiftool";
    start = end + 1;
  }
  return {};
}

ExifToolRun run_exiftool(const std::string& program, const std::vector<std::string>& arguments) {
  ExifToolRun result;
  ChildOptions options;
  const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.stdoutFd = nothing;
  // Standard error into a private temporary file: a pipe could fill while the child runs.
  TempFile errors = TempFile::create(std::string(), ".exiftool.txt");
  // Without a temporary file the program still runs, but messages stays empty.
  if (errors.ok()) options.stderrFd = errors.fd();
  result.status = run_child(program, arguments, options);
  if (nothing >= 0) ::close(nothing);
  if (errors.ok()) {
    result.messages = readBounded(errors.fd());
    errors.remove();
  }
  return result;
}

std::vector<std::string> exiftool_message_lines(const std::string& messages) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    std::string line = messages.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Leading blanks are kept, and a line of tabs alone counts as text.
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace vt::platform
