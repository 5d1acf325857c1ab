# The release's version has one place: the newest entry of the package's
# changelog (packaging/debian/changelog), whose first line names it as
# "<package> (<version>-<revision>) ...". A release writes a new entry there,
# naming what it changes.
#
# krv_release_version(<changelog> <version var> <revision var>): the two
# parts of that entry, read before project() so that the programs' --version
# is the release's.
#
# krv_package_version(<changelog> <var>): the package's version. A tree past
# the release (commits after the last one that changed an entry's first line)
# says so and still sorts after the release and before the next one:
# "<version>-<revision>+<commits>.g<abbreviated hash>". Without git, or
# outside a checkout, the release's own version.

function(krv_release_version changelog version_var revision_var)
  file(STRINGS ${changelog} first LIMIT_COUNT 1)
  if(NOT first MATCHES "^[a-z0-9.+-]+ \\(([0-9]+(\\.[0-9]+)*)-([0-9]+)\\) ")
    message(FATAL_ERROR "${changelog}: the first line names no version <n.n>-<n>: \"${first}\"")
  endif()
  set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${revision_var} ${CMAKE_MATCH_3} PARENT_SCOPE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  endif()
endfunction()

function(krv_package_version changelog var)
  krv_release_version(${changelog} version revision)
  set(release ${version}-${revision})
  set(${var} ${release} PARENT_SCOPE)
  find_program(KRV_GIT git)
  if(NOT KRV_GIT)
    return()
  endif()
  get_filename_component(changelog ${changelog} REALPATH)
  get_filename_component(folder ${changelog} DIRECTORY)
  set(git ${KRV_GIT} -C ${folder})
  execute_process(COMMAND ${git} log -1 --format=%H "-G^[a-z0-9.+-]+ \\(" -- ${changelog}
    OUTPUT_VARIABLE release_commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR release_commit STREQUAL "")
    return()
  endif()
  execute_process(COMMAND ${git} rev-list --count ${release_commit}..HEAD
    OUTPUT_VARIABLE past OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  execute_process(COMMAND ${git} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Configured again when HEAD moves (a commit, a checkout).
  execute_process(COMMAND ${git} rev-parse --path-format=absolute --git-path logs/HEAD
    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_log AND EXISTS ${head_log} AND NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
  endif()
  if(status EQUAL 0 AND past GREATER 0 AND head)
    set(${var} ${release}+${past}.g${head} PARENT_SCOPE)
  endif()
endfunction()
