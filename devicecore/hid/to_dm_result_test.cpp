// The mapping of KRVHID results to DMResult and its debug line.

#include "devicecore/hid/to_dm_result.h"

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace KRVDeviceCore {
namespace {

// One expected row: the code passed in, the name the log line must carry and the result to be
// returned.
struct Mapping {
    int code;
    const char* text;
    DMResult result;
};

// The codes are written out rather than taken from the position, so an entry inserted into or
// moved within the tested table shows up as a mismatch. The last two rows probe both sides of the
// range: 26 is the first code past the end, -1 the first below zero.
const Mapping kMappings[] = {
    {0, "OK", DM_RESULT_SUCCESS},
    {1, "Error", DM_RESULT_ERROR},
    {2, "Invalid parser", DM_RESULT_INVALID_ARGUMENT},
    {3, "Invalid report length", DM_RESULT_INVALID_ARGUMENT},
    {4, "Incompatible report ID", DM_RESULT_INVALID_ARGUMENT},
    {5, "Buffer too small", DM_RESULT_BUFFER_TOO_SMALL},
    {6, "Usage not found", DM_RESULT_NOT_FOUND},
    {7, "Value out of range", DM_RESULT_ERROR},
    {8, "Button not pressed", DM_RESULT_ERROR},
    {9, "Null", DM_RESULT_ERROR},
    {10, "Bad logical or physical values", DM_RESULT_ERROR},
    {11, "Internal error", DM_RESULT_ERROR},
    {12, "Not value array", DM_RESULT_ERROR},
    {13, "Is value array", DM_RESULT_ERROR},
    {14, "Data index not found", DM_RESULT_NOT_FOUND},
    {15, "Data index out of range", DM_RESULT_NOT_FOUND},
    {16, "Report does not exist", DM_RESULT_NOT_FOUND},
    {17, "Not implemented", DM_RESULT_NOT_SUPPORTED},
    {18, "No such device", DM_RESULT_NOT_FOUND},
    {19, "No such device attribute", DM_RESULT_NOT_FOUND},
    {20, "CRC error", DM_RESULT_ERROR},
    {21, "Invalid user buffer", DM_RESULT_ERROR},
    {22, "Invalid memory access", DM_RESULT_ERROR},
    {23, "Device not connected", DM_RESULT_ERROR},
    {24, "Invalid parameter", DM_RESULT_INVALID_ARGUMENT},
    {25, "Device not functioning", DM_RESULT_ERROR},
    {26, "Unknown HIDAL_res", DM_RESULT_ERROR},
    {-1, "Unknown HIDAL_res", DM_RESULT_ERROR},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Mapping.
// Without it a failing case would print the raw bytes of the struct.
void PrintTo(const Mapping& m, std::ostream* os)
{
    *os << m.code << " \"" << m.text << "\"";
}

class ToDMResult : public testing::TestWithParam<Mapping> {};

TEST_P(ToDMResult, ReturnsTheTableResultAndLogsTheLayerResultAtDebug)
{
    const Mapping& m = GetParam();
    krvtest::LogCapture capture;
    EXPECT_EQ(toDMResult(m.code), m.result);
    const auto records = capture.records();
    // Exactly one record is required, so an extra line fails the test too.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, std::string("KRVDeviceCore::toDMResult - HIDAL_res: ") + m.text);
    EXPECT_EQ(records[0].level, 10000); // log4cplus DEBUG_LOG_LEVEL
}

INSTANTIATE_TEST_SUITE_P(Table, ToDMResult, testing::ValuesIn(kMappings),
                         [](const testing::TestParamInfo<Mapping>& info) {
                             // Test names may not contain a minus sign and must be unique: 26
                             // becomes "Code26", while each negative code becomes "Negative",
                             // which leaves room for one such row.
                             return info.param.code < 0 ? std::string("Negative")
                                                        : "Code" + std::to_string(info.param.code);
                         });

} // namespace
} // namespace KRVDeviceCore
