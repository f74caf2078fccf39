cmake_minimum_required(VERSION 3.20)
# The rule that ties the store's address to the program's identifier, checked the way a
# deployer meets it: configuring with the two values either goes on or stops with a message.
#   cmake -DDEPLOYMENT_RULES=<path to cmake/Deployment.cmake> -P deployment_rule_test.cmake
set(cases
  # store address | identifier | accepted? | text the refusal must hold
  "https://www.kestrovastore.com/|com.kestrovastore.desktop|yes|"
  "https://shop.example.org/|org.example.shop.desktop|yes|"
  "https://WWW.Example.COM/|com.example.desktop|yes|"
  "https://example.com:8443/|com.example.desktop|yes|"
  "https://www.shop.example.org/|org.example.shop.desktop|yes|"
  "https://wwwx.example.org/|org.example.wwwx.desktop|yes|"
  "https://www.example.com/|com.example.www.desktop|no|that is \"com.example.desktop\""
  "https://shop.example.org/|org.example.desktop|no|that is \"org.example.shop.desktop\""
  "https://example.com/|com.example|no|that is \"com.example.desktop\""
  "http://example.com/|com.example.desktop|no|an https URL whose path is"
  "https://example.com/shop/|com.example.desktop|no|an https URL whose path is"
  "https://example.com|com.example.desktop|no|an https URL whose path is"
  "https://example..com/|com..example.desktop|no|malformed host name"
  "https://.example.com/|com.example..desktop|no|malformed host name")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 url)
  list(GET fields 1 identifier)
  list(GET fields 2 accepted)
  list(LENGTH fields count)
  set(expected_text "")
  if(count GREATER 3)
    list(GET fields 3 expected_text)
  endif()
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/deployment_rule_case.cmake"
       "include(\"${DEPLOYMENT_RULES}\")\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DKESTROVA_STORE_URL=${url}"
            "-DKESTROVA_IDENTIFIER=${identifier}"
            -P "${CMAKE_CURRENT_BINARY_DIR}/deployment_rule_case.cmake"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(accepted STREQUAL "yes" AND NOT status EQUAL 0)
    message(SEND_ERROR "${url} with ${identifier} was refused: ${err}")
    math(EXPR failures "${failures} + 1")
  elseif(accepted STREQUAL "no" AND status EQUAL 0)
    message(SEND_ERROR "${url} with ${identifier} was accepted")
    math(EXPR failures "${failures} + 1")
  elseif(accepted STREQUAL "no")
    string(FIND "${err}" "${expected_text}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${url} with ${identifier}: the message does not say why: ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} deployment rule cases failed")
endif()
