# Deployment values: the store's address and the program's identifier. They are written
# into the build as constants; configuring stops here when either has the wrong form.
set(KESTROVA_STORE_URL "https://www.kestrovastore.com/" CACHE STRING
    "The store's home page: an https URL whose path is /")
set(KESTROVA_IDENTIFIER "com.kestrovastore.desktop" CACHE STRING
    "Reverse-domain identifier of the store's domain (without www), ending in .desktop")

if(NOT KESTROVA_STORE_URL MATCHES "^https://([A-Za-z0-9.-]+)(:[0-9]+)?/$")
  message(FATAL_ERROR
    "KESTROVA_STORE_URL must be an https URL whose path is \"/\" (for example "
    "https://www.kestrovastore.com/), got \"${KESTROVA_STORE_URL}\"")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" _kestrova_host)
if(_kestrova_host MATCHES "^\\.|\\.\\.|\\.$|^$")
  message(FATAL_ERROR "KESTROVA_STORE_URL has a malformed host name: \"${_kestrova_host}\"")
endif()

# The identifier is the store's domain labels, without a leading "www", in reverse order,
# followed by ".desktop".
string(REGEX REPLACE "^www\\." "" _kestrova_domain "${_kestrova_host}")
string(REPLACE "." ";" _kestrova_labels "${_kestrova_domain}")
list(REVERSE _kestrova_labels)
list(JOIN _kestrova_labels "." _kestrova_reversed)
set(_kestrova_expected_identifier "${_kestrova_reversed}.desktop")
if(NOT KESTROVA_IDENTIFIER STREQUAL _kestrova_expected_identifier)
  message(FATAL_ERROR
    "KESTROVA_IDENTIFIER must be the reverse-domain form of the store's domain followed by "
    "\".desktop\": for ${KESTROVA_STORE_URL} that is \"${_kestrova_expected_identifier}\", "
    "got \"${KESTROVA_IDENTIFIER}\"")
endif()
message(STATUS "Kestrova store address: ${KESTROVA_STORE_URL}; identifier: ${KESTROVA_IDENTIFIER}")
