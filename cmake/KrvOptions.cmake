# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)

if(KRV_SANITIZE)
  add_compile_options(-fsanitize=${KRV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KRV_SANITIZE})
  # Line tables are all a sanitizer report needs; the variable locations of
  # full debug information cost about a third of the build of these trees.
  # Coming after the configuration's flags, -g1 wins over a -g there.
  if(KRV_SANITIZE_DEBUG_INFO STREQUAL "lines" AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    add_compile_options(-g1)
  endif()
endif()

# Marks what a shared library exports: the C entry points and the interface classes.
add_compile_definitions(KRV_BUILDING=1)

# A fuzzing tree instruments the library code too, so libFuzzer gets coverage
# from everything the fuzz targets link.
if(KRV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
