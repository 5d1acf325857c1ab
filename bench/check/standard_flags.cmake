# Runs PROGRAM (bench/run_benchmarks_check.cpp) with Google Benchmark's own
# flags, one row each, and checks its exit status and what it wrote: JSON that
# parses when JSON was asked for, on standard output or in --benchmark_out's
# file; status 1 when the benchmark run reported an error.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "no scratch folder")
endif()
set(failures "")
string(ASCII 27 escape)

# The JSON of a run: one benchmark of that name, with or without an error.
function(check_json row text name error)
  string(JSON count ERROR_VARIABLE bad LENGTH "${text}" benchmarks)
  if(bad)
    set(failures "${failures}${row}: no JSON: ${bad}\n${text}\n" PARENT_SCOPE)
    return()
  endif()
  string(JSON got GET "${text}" benchmarks 0 name)
  string(JSON failed ERROR_VARIABLE none GET "${text}" benchmarks 0 error_occurred)
  if(NOT failed)
    set(failed OFF)
  endif()
  if(NOT count EQUAL 1 OR NOT got STREQUAL name OR NOT failed STREQUAL error)
    set(failures "${failures}${row}: ${count} benchmarks, the first ${got} (error ${failed})\n" PARENT_SCOPE)
  endif()
endfunction()

# row name | arguments (a comma between two) | status | what the output is
set(rows
  "json on standard output|--benchmark_filter=BM_Sum,--benchmark_format=json|0|json BM_Sum OFF"
  "json in --benchmark_out|--benchmark_filter=BM_Sum,--benchmark_out=${scratch}/out.json,--benchmark_out_format=json|0|file BM_Sum OFF"
  "an error, as json|--benchmark_filter=BM_ReportsAnError,--benchmark_format=json|1|json BM_ReportsAnError ON"
  "an error, on the console|--benchmark_filter=BM_ReportsAnError,--benchmark_color=false|1|console ERROR OCCURRED"
  "csv|--benchmark_filter=BM_Sum,--benchmark_format=csv|0|console name,iterations,"
  "an unknown flag|--benchmark_bogus|1|console unrecognized"
)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 name)
  list(GET parts 1 arguments)
  list(GET parts 2 status)
  list(GET parts 3 expected)
  string(REPLACE "," ";" arguments "${arguments}")
  execute_process(COMMAND ${PROGRAM} ${arguments} --benchmark_min_time=0.01
    RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT got STREQUAL status)
    string(APPEND failures "${name}: exit status ${got}, expected ${status}\n${out}${err}\n")
  endif()
  string(REPLACE " " ";" expected "${expected}")
  list(GET expected 0 kind)
  if(kind STREQUAL "json" OR kind STREQUAL "file")
    list(GET expected 1 benchmark)
    list(GET expected 2 error)
    if(kind STREQUAL "file")
      file(READ ${scratch}/out.json out)
    elseif(out MATCHES "${escape}")
      string(APPEND failures "${name}: terminal colours on standard output\n")
    endif()
    check_json("${name}" "${out}" ${benchmark} ${error})
  else()
    list(GET expected 1 words)
    list(LENGTH expected n)
    if(n GREATER 2)
      list(SUBLIST expected 1 -1 words)
      string(REPLACE ";" " " words "${words}")
    endif()
    string(FIND "${out}${err}" "${words}" at)
    if(at EQUAL -1)
      string(APPEND failures "${name}: \"${words}\" not in the output\n${out}${err}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${scratch})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message("PASS")
