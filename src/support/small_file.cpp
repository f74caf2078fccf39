/*
 * Opens the path without blocking, refusing a final symbolic link unless told to follow, checks
 * through the open descriptor that it names a regular file within cap, then reads it in 4096-byte
 * chunks, enforcing the cap again while reading.
 */
#include "support/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova {

Result<std::optional<std::string>> read_small_regular_file(const std::string& path, std::size_t cap,
                                                           FileLinks links) {
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == FileLinks::refuse ? O_NOFOLLOW : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    // A missing file is not an error: the result holds an empty optional.
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return fail(path + " is a symbolic link");
    return fail(path + " cannot be opened: " + std::strerror(errno));
  }
  // The destructor closes the descriptor on every return below, error or success.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // The checks use the descriptor, so they apply to the file that was opened, whatever the path
  // names later.
  if (fstat(fd, &st) != 0) return fail(path + " cannot be read: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (static_cast<std::size_t>(st.st_size) > cap)
    return fail(path + " is larger than " + std::to_string(cap) + " bytes");
  std::string text;
  char chunk[4096];
  while (true) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return fail(path + " cannot be read: " + std::strerror(errno));
    }
    // A file that grows while it is read is cut at the cap, never read without end.
    if (text.size() + static_cast<std::size_t>(n) > cap)
      return fail(path + " is larger than " + std::to_string(cap) + " bytes");
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace kestrova
