# Builds one layering probe; passes when the outcome is the one expected: "builds", or
# "not-found" (the build fails because the compiler cannot find HEADER).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(OUTCOME STREQUAL "builds")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} should build:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but its include of ${HEADER} runs the wrong way")
elseif(NOT out MATCHES "${header_pattern}[\"':]* (No such file or directory|file not found)")
  message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${out}")
endif()
