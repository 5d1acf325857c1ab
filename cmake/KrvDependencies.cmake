# Every dependency comes from a Debian package (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem date_time)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
# Zip archives: stored, deflated and bzip2 entries.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

if(KRV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# The tests check the benchmark programs' main with a program of their own.
if((KRV_BUILD_BENCH AND NOT KRV_SANITIZE) OR KRV_BUILD_TESTS)
  find_package(benchmark REQUIRED)
endif()
