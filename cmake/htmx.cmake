# htmx, which drives the pages, is served by morvek itself so the pages work offline. It comes
# from the npm registry at build time, never from the repository, and the build fails unless the
# file is exactly the one the start page's integrity attribute names.
find_program(MORVEK_NPM NAMES npm npm.cmd)
if(NOT MORVEK_NPM)
  message(FATAL_ERROR "npm is needed to fetch htmx at build time; run scripts/install-deps")
endif()

set(MORVEK_HTMX_VERSION 1.9.10)
# The integrity value of the script element in src/site/web/index.html,
#   sha384-D1Kt99CQMDuVetoL1lrYwg5t+9QdHe7NLX/SoJYkXDFfX37iInKRy5xLSi8nO7UC,
# written in hex, as file(SHA384) gives it. Change both together. Cached, as is the file's
# path, so the tests compare what is served with the file the build checked.
set(MORVEK_HTMX_SHA384
    0f52adf7d090303b957ada0bd65ad8c20e6dfbd41d1deecd2d7fd2a096245c315f5f7ee2227291cb9c4b4a2f273bb502
    CACHE INTERNAL "")

set(MORVEK_HTMX_DIR ${CMAKE_BINARY_DIR}/htmx)
set(MORVEK_HTMX_JS ${MORVEK_HTMX_DIR}/htmx.min.js CACHE INTERNAL "")
file(MAKE_DIRECTORY ${MORVEK_HTMX_DIR})
add_custom_command(
  OUTPUT ${MORVEK_HTMX_JS}
  COMMAND ${CMAKE_COMMAND} -DNPM=${MORVEK_NPM} -DPACKAGE=htmx.org@${MORVEK_HTMX_VERSION}
          -DTARBALL=htmx.org-${MORVEK_HTMX_VERSION}.tgz -DFILE=package/dist/htmx.min.js
          -DSHA384=${MORVEK_HTMX_SHA384} -DDEST_DIR=${MORVEK_HTMX_DIR} -DOUT=${MORVEK_HTMX_JS}
          -P ${CMAKE_CURRENT_LIST_DIR}/fetch_htmx.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fetch_htmx.cmake ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Fetching htmx.org@${MORVEK_HTMX_VERSION} and checking its digest"
  VERBATIM)
