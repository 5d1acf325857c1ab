# Runs TOOL with ARGS ("|" between arguments) and checks its exit status, that
# its standard output and error together match EXPECT, and, when LINES is
# given, that they are that many lines.
if(ARGS)
  string(REPLACE "|" ";" arguments "${ARGS}")
endif()
execute_process(COMMAND ${TOOL} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(all "${out}${err}")
# "\n" in the expected text stands for a line break.
string(REPLACE "\\n" "\n" EXPECT "${EXPECT}")
message("${all}")
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(NOT all MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match: ${EXPECT}")
endif()
if(LINES)
  string(REGEX MATCHALL "\n" breaks "${all}")
  list(LENGTH breaks count)
  if(NOT count EQUAL LINES)
    message(FATAL_ERROR "${count} lines, expected ${LINES}")
  endif()
endif()
