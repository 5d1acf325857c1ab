// ThreadSanitizer's suppressions, built into every test program of the
// ThreadSanitizer tree (however it is run: ctest, scripts, by hand).
//
// tzset_internal: glibc reads the time zone again on every mktime while TZ
// is unset, freeing and copying its saved name each time, under a lock of
// its own that ThreadSanitizer does not see (libzip's zip_open converts each
// entry's DOS time with mktime, so two archives opened at once race there
// in its eyes only). Reading the zone once before the first archive would
// not help: the next mktime writes again. Only that glibc function is
// suppressed; its frame is named when the C library's debug symbols
// (libc6-dbg) are installed.

// Seen by the sanitizer's runtime, a library of its own: not hidden.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:tzset_internal\n";
}
