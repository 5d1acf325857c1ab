// Headers that nearly every test includes, compiled once per build tree and
// shared by all test executables (krv_add_test). Only system and third-party
// headers belong here: a project header would rebuild every test on each edit.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
