# The rule for the service host. It lands in an unquoted command-line argument and inside the
# loading page's script, so only a plain DNS name is accepted. CMakeLists.txt applies it at
# configure time; the release scripts apply it before they configure anything, as
#   VELMORA_HOST=HOST cmake -P cmake/host.cmake
# which prints the problem, if any, as its first line and then fails. The host comes from the
# environment there, because cmake trims the trailing spaces of a -D value: "velmora.app " would
# pass, and name a folder with the space.
function(velmora_host_problem host result)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  string(LENGTH "${host}" host_length)
  if(NOT host MATCHES "^${label}(\\.${label})*$" OR host_length GREATER 253)
    set(${result} "VELMORA_HOST must be a plain DNS host name (letters, digits, hyphens and dots, as in velmora.app), not \"${host}\"" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  velmora_host_problem("$ENV{VELMORA_HOST}" problem)
  if(problem)
    message(NOTICE "${problem}")
    message(FATAL_ERROR "refused")
  endif()
endif()
