# Script mode: writes a C++ header holding the text of INPUT as a string_view named SYMBOL.
#   cmake -DINPUT=file.js -DOUTPUT=header.hpp -DSYMBOL=kName -P EmbedText.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")kestrova_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "#pragma once\n#include <string_view>\nnamespace kestrova::embedded {\n"
  "inline constexpr std::string_view ${SYMBOL} = R\"kestrova_embed(${content})kestrova_embed\";\n"
  "}  // namespace kestrova::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
