#pragma once

#include <string>

#include "support/result.hpp"

namespace kestrova {

// The per-process invoke key: 16 bytes of the system's random source in Z85, 20 characters.
Result<std::string> generate_invoke_key();

}  // namespace kestrova
