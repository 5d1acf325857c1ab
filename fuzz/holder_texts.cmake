# Who holds a device's lock, as a refusal names it: the holder's command line
# and status file, and the kernel's lock tables (/proc/locks and the "lock:"
# lines of a descriptor's fdinfo) with the walk over /proc that finds the
# processes holding a lock now.
krv_add_fuzzer(holder_cmdline_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/holder_cmdline_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/holder_cmdline
  LABELS hidaccess
  LIBS krv_platform)
krv_add_fuzzer(proc_locks_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/proc_locks_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/proc_locks
  LABELS hidaccess
  LIBS krv_platform)
