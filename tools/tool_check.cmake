# Runs TOOL with ARGS ("|" between arguments) and checks its exit status, that
# its standard output and error together match EXPECT, and, when LINES is
# given, that they are that many lines. With RAW_FREE set, the output must
# hold no character the escaping rule writes as an escape: no C0 control but
# the line feed, no DEL, no C1 control, no bidirectional control.
if(ARGS)
  string(REPLACE "|" ";" arguments "${ARGS}")
endif()
execute_process(COMMAND ${TOOL} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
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
if(RAW_FREE)
  set(codes 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127)
  string(ASCII ${codes} c0)
  if(all MATCHES "[${c0}]")
    string(REGEX MATCH "[^\n]*[${c0}][^\n]*" line "${all}")
    message(FATAL_ERROR "a control character reached the output raw in: ${line}")
  endif()
  # UTF-8 of U+0080-U+009F, U+061C, U+200E, U+200F, U+202A-U+202E,
  # U+2028, U+2029 and U+2066-U+2069.
  string(ASCII 194 c2)
  string(ASCII 128 129 130 131 132 133 134 135 136 137 138 139 140 141 142 143
               144 145 146 147 148 149 150 151 152 153 154 155 156 157 158 159 c1)
  string(ASCII 216 156 alm)
  string(ASCII 226 128 e280)
  string(ASCII 226 129 e281)
  string(ASCII 142 143 168 169 170 171 172 173 174 after80)
  string(ASCII 166 167 168 169 after81)
  if(all MATCHES "${c2}[${c1}]|${alm}|${e280}[${after80}]|${e281}[${after81}]")
    message(FATAL_ERROR "a C1 or bidirectional control reached the output raw")
  endif()
endif()
