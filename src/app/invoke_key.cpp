/*
 * Draws 16 bytes from getrandom and encodes them in Z85 to form the invoke key.
 */
#include "app/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/z85.hpp"

namespace kestrova {

Result<std::string> generate_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so each read continues where the last one
  // stopped. An interrupted read is retried; any other error fails.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("failed to read from the system's random source: ") +
                  std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

}  // namespace kestrova
