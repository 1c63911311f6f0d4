# Turns a DSA key file (text, one "name=hex" line each for p, q, g and y) into
# the C++ constants of the public key built into the program.
#   cmake -DKEY_FILE=keys/dev.pub -DOUTPUT=public_key.cpp -P PublicKey.cmake
# A file that holds the private value x is refused: only the public half may
# be compiled into setup or updlink.
if(NOT EXISTS "${KEY_FILE}")
  message(FATAL_ERROR "public key file '${KEY_FILE}' does not exist")
endif()
file(STRINGS "${KEY_FILE}" lines)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z]+)=([0-9A-Fa-f]+)$")
    message(FATAL_ERROR "${KEY_FILE}: malformed line '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  if(name STREQUAL "x")
    message(FATAL_ERROR "${KEY_FILE} holds a private key (x=); give the public key file")
  endif()
  set(key_${name} ${value})
endforeach()

set(body "")
foreach(entry p:128 q:20 g:128 y:128)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 size)
  if(NOT DEFINED key_${name})
    message(FATAL_ERROR "${KEY_FILE}: no value for ${name}")
  endif()
  string(LENGTH "${key_${name}}" digits)
  math(EXPR expected "${size} * 2")
  if(NOT digits EQUAL expected)
    message(FATAL_ERROR "${KEY_FILE}: ${name} must have ${expected} hex digits, has ${digits}")
  endif()
  string(TOUPPER "${key_${name}}" hex)
  string(REGEX REPLACE "([0-9A-F][0-9A-F])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9A-F][0-9A-F],){12})" "\\1\n     " bytes "${bytes}")
  string(APPEND body "    {${bytes}},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${KEY_FILE} at build time; do not edit.
#include \"pkg/dsa.h\"

namespace pkg {

const DsaPublicKey& BuiltInPublicKey() {
  static const DsaPublicKey kKey = {
${body}  };
  return kKey;
}

}  // namespace pkg
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
