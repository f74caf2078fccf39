#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace kestrova {

// Z85 (ZeroMQ Base-85) encoding. The input length must be a multiple of 4; four bytes become
// five characters.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace kestrova
