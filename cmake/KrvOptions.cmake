# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
# A class that frees through its own operator delete must allocate through its
# own operator new: GCC tells a mismatched pair apart, and it stops the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Werror=mismatched-new-delete>)
endif()

if(KRV_SANITIZE)
  add_compile_options(-fsanitize=${KRV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KRV_SANITIZE})
  # Line tables are all a sanitizer report needs; the variable locations of
  # full debug information cost about a third of the build of these trees.
  # Coming after the configuration's flags, -g1 wins over a -g there.
  if(KRV_SANITIZE_DEBUG_INFO STREQUAL "lines" AND CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    add_compile_options(-g1)
  endif()
  # Every target of these trees is built at KRV_SANITIZE_OPTIMIZE (default
  # -O0): instrumented code costs about a third less to compile unoptimised,
  # and the tests run on it well within their time-outs. Coming after the
  # configuration's flags, it wins over a -O there; set it empty to keep them.
  if(KRV_SANITIZE_OPTIMIZE)
    add_compile_options(${KRV_SANITIZE_OPTIMIZE})
  endif()
  # These trees link with lld where it is installed: on their large
  # instrumented programs it takes about a third of GNU ld's CPU time. One
  # thread a link, as the build runs many links side by side.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" KRV_HAVE_LLD)
  if(KRV_HAVE_LLD)
    add_link_options(-fuse-ld=lld LINKER:--threads=1)
  else()
    # Instrumented code holds hundreds of thousands of pointers to be
    # relocated at load (the sanitizers' per-check data); packed, their table
    # shrinks from megabytes to kilobytes, which every test process and link
    # gains. (The lld of Debian 12 cannot pack them in a form its C library
    # accepts.)
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" KRV_HAVE_PACK_RELATIVE_RELOCS)
    if(KRV_HAVE_PACK_RELATIVE_RELOCS)
      add_link_options(LINKER:-z,pack-relative-relocs)
    endif()
  endif()
endif()

# Unity builds: each target's sources are compiled KRV_UNITY_BATCH_SIZE at a
# time in one translation unit, so the heavy headers (Boost, log4cplus, JSON,
# GoogleTest) are parsed once per batch rather than once per file. On by
# default in the sanitizer trees. A source that cannot share a unit with its
# neighbours (clashing names in anonymous namespaces, static functions or
# macros) is left out with krv_unity_exclude(<target> <file>...).
if(KRV_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KRV_UNITY_BATCH_SIZE})
endif()

# KRV_UNITY_ROTATE=N: each target's first N batched sources go last, so that
# its batches open with other sources than a tree built without it: a source
# that only ever comes after another in a batch could lean on that source's
# includes, and scripts/check-self-contained.py compiles alone each source
# that no tree of the test command compiles first.
set(KRV_UNITY_ROTATE 0 CACHE STRING "Sources moved from the front to the end of each target's unity batches")

# krv_unity_rotate(<dir>): applies KRV_UNITY_ROTATE to the targets of <dir> and
# the folders beneath it, once they are all defined.
function(krv_unity_rotate dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(front "")
    set(rest "")
    foreach(source IN LISTS sources)
      list(LENGTH front moved)
      if(moved LESS KRV_UNITY_ROTATE AND source MATCHES "\\.(cpp|cc|cxx)$" AND NOT source MATCHES "\\$<")
        if(NOT IS_ABSOLUTE "${source}")
          set(source "${source_dir}/${source}")
        endif()
        get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(NOT skip)
          list(APPEND front "${source}")
          continue()
        endif()
      endif()
      list(APPEND rest "${source}")
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${rest} ${front})
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    krv_unity_rotate(${folder})
  endforeach()
endfunction()

# krv_unity_exclude(<target> <file>...): compiles the files on their own even
# in a unity build. Usable from any folder that adds sources to the target.
function(krv_unity_exclude target)
  if(NOT TARGET ${target})
    return()
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Marks what a shared library exports: the C entry points and the interface classes.
add_compile_definitions(KRV_BUILDING=1)

# A fuzzing tree instruments the library code too, so libFuzzer gets coverage
# from everything the fuzz targets link.
if(KRV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# KRV_HARDEN: the hardening flags dpkg-buildflags gives a Debian package with
# every hardening feature on (fortify, stack protector, format checks, relro,
# bind-now); its -g, -O and file-prefix-map flags are left to the build type.
# Where dpkg-buildflags is missing, the flags it gives on Debian 12.
if(KRV_HARDEN)
  find_program(KRV_DPKG_BUILDFLAGS dpkg-buildflags)
  set(krv_harden_compile -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  set(krv_harden_link -Wl,-z,relro -Wl,-z,now)
  if(KRV_DPKG_BUILDFLAGS)
    set(krv_flags)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
          ${KRV_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^(-g|-O|-ffile-prefix-map=)")
      set(krv_${kind} ${flags})
    endforeach()
    if(status EQUAL 0 AND krv_LDFLAGS)
      set(krv_harden_compile ${krv_CPPFLAGS} ${krv_CXXFLAGS})
      set(krv_harden_link ${krv_LDFLAGS})
    endif()
  endif()
  add_compile_options(${krv_harden_compile})
  add_link_options(${krv_harden_link})
endif()

# Shared libraries resolve every symbol at link time, except in instrumented
# trees: clang leaves the sanitizer and coverage runtimes to the program that
# loads the library, so their symbols are undefined in it.
if(NOT KRV_SANITIZE AND NOT KRV_FUZZ)
  set(KRV_NO_UNDEFINED -Wl,--no-undefined)
else()
  set(KRV_NO_UNDEFINED "")
endif()
