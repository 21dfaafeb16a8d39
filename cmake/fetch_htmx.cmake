# Puts the htmx script of the npm package into OUT, or fails. The package's tarball is kept in
# DEST_DIR, so later builds and reconfigures need no network; a tarball whose script has the
# wrong digest is deleted, so the next build fetches it afresh.
# Inputs: NPM, PACKAGE (name@version), TARBALL (the name npm gives it), FILE (path inside the
# tarball), SHA384 (expected digest, hex), DEST_DIR, OUT.
set(tarball ${DEST_DIR}/${TARBALL})
if(NOT EXISTS ${tarball})
  execute_process(
    COMMAND ${NPM} pack ${PACKAGE} --pack-destination ${DEST_DIR} --ignore-scripts --silent
    WORKING_DIRECTORY ${DEST_DIR}
    RESULT_VARIABLE npm_result
    OUTPUT_QUIET)
  if(NOT npm_result EQUAL 0 OR NOT EXISTS ${tarball})
    message(FATAL_ERROR "npm pack ${PACKAGE} failed (${npm_result}): the npm registry is needed "
                        "once, to fetch the htmx script that morvek serves")
  endif()
endif()

set(unpacked ${DEST_DIR}/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${unpacked} PATTERNS ${FILE})
if(NOT EXISTS ${unpacked}/${FILE})
  file(REMOVE ${tarball})
  file(REMOVE_RECURSE ${unpacked})
  message(FATAL_ERROR "${TARBALL} holds no ${FILE}")
endif()
file(SHA384 ${unpacked}/${FILE} got)
if(NOT got STREQUAL SHA384)
  file(REMOVE ${tarball})
  file(REMOVE_RECURSE ${unpacked})
  message(FATAL_ERROR "${FILE} of ${PACKAGE} has the SHA-384 digest ${got}, not ${SHA384}; "
                      "the page's integrity check would refuse it")
endif()
file(COPY_FILE ${unpacked}/${FILE} ${OUT})
# The packed file is dated 1985; dated now, it does not look out of date to the build tool.
file(TOUCH_NOCREATE ${OUT})
file(REMOVE_RECURSE ${unpacked})
