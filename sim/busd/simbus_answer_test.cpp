/*
 * Checks reportAnswer against a table of JSON answers, each with the request it replies to and the
 * output, error line and exit status expected. One loop parses and reports every row. Rows for
 * malformed answers give only the common start of the error line, so the reason after it can be
 * reworded without touching the table.
 */
#include "sim/busd/simbus_answer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// Doubles as a marker: a row whose err equals this text is compared by its start instead of in
// full.
constexpr const char* kMalformed = "krv-simbus: the bus daemon's answer is malformed: ";

struct Case {
    // Names the row in failure messages, since all rows share one test.
    const char* what;
    const char* answer;
    const char* op;
    // Empty for the list rows, which makes the operation the subject of their error lines.
    const char* id;
    std::string out;
    std::string err;  // the line; for a malformed answer its start
    int status;
};

// Well-formed answers are printed as they are, their texts escaped; an
// answer that is not the one its request asks for is refused with a line
// and prints nothing else, never taken for success.
TEST(SimbusAnswer, AWellFormedAnswerIsPrintedAndAnyOtherRefused)
{
    const Case cases[] = {
        {"a list", R"({"seq":1,"error":0,"devices":[{"id":"vexa\u001b[2K","vendorId":4660,"productId":22136},
           {"id":"b","vendorId":0,"productId":65535}]})",
         "list", "", "vexa\\x1b[2K 0x1234:0x5678\nb 0x0000:0xFFFF\n", "", 0},
        {"an empty list", R"({"seq":1,"error":0,"devices":[]})", "list", "", "", "", 0},
        {"a count", R"({"seq":1,"error":0,"held":4})", "held", "vexa", "4\n", "", 0},
        {"a release", R"({"seq":1,"error":0,"released":0})", "release", "vexa", "0\n", "", 0},
        {"a plug", R"({"seq":1,"error":0})", "plug", "vexa", "", "", 0},
        {"no such device", R"({"seq":1,"error":2})", "unplug", "nobody", "", "krv-simbus: no device nobody\n", 1},
        {"a refusal", R"({"seq":1,"error":2,"text":"not plugged\n"})", "unplug", "vexa", "",
         "krv-simbus: vexa: not plugged\\n\n", 1},
        {"a late release", R"({"seq":1,"error":1460,"released":3,"text":"late"})", "release", "v\u202e",
         "3\n", "krv-simbus: v\\u202e: late\n", 1},
        {"another error", R"({"seq":1,"error":87})", "reenumerate", "vexa", "", "krv-simbus: vexa: error 87\n", 1},
        {"a list's error", R"({"seq":1,"error":5,"text":"busy"})", "list", "", "", "krv-simbus: list: busy\n", 1},
        // Refused.
        {"a list without devices", R"({"seq":1,"error":0})", "list", "", "", kMalformed, 1},
        {"devices that are no list", R"({"seq":1,"error":0,"devices":{}})", "list", "", "", kMalformed, 1},
        {"a device without ids", R"({"seq":1,"error":0,"devices":[{"id":"a"}]})", "list", "", "", kMalformed, 1},
        {"a device id out of range", R"({"seq":1,"error":0,"devices":[{"id":"a","vendorId":65536,"productId":1}]})",
         "list", "", "", kMalformed, 1},
        {"a device that is no object", R"({"seq":1,"error":0,"devices":[7]})", "list", "", "", kMalformed, 1},
        {"a device without a name", R"({"seq":1,"error":0,"devices":[{"id":"","vendorId":1,"productId":1}]})",
         "list", "", "", kMalformed, 1},
        {"a count missing", R"({"seq":1,"error":0})", "held", "vexa", "", kMalformed, 1},
        {"a count that is text", R"({"seq":1,"error":0,"released":"3"})", "release", "vexa", "", kMalformed, 1},
        {"another request's answer", R"({"seq":2,"error":0})", "plug", "vexa", "", kMalformed, 1},
        {"no sequence number", R"({"error":0})", "plug", "vexa", "", kMalformed, 1},
        {"no error number", R"({"seq":1})", "plug", "vexa", "", kMalformed, 1},
        {"an error that is text", R"({"seq":1,"error":"0"})", "plug", "vexa", "", kMalformed, 1},
        {"a text that is no text", R"({"seq":1,"error":2,"text":5})", "plug", "vexa", "", kMalformed, 1},
        {"an event", R"({"event":"plugged","device":{}})", "plug", "vexa", "", kMalformed, 1},
    };
    // The checks are EXPECT, not ASSERT, so one failing row does not hide those after it.
    for (const auto& c : cases) {
        // Every answer in the table must be valid JSON, because parse throws otherwise; only the
        // shape of the answer is under test.
        const auto report = sim::busd::reportAnswer(nlohmann::json::parse(c.answer), c.op, c.id);
        EXPECT_EQ(report.out, c.out) << c.what;
        EXPECT_EQ(report.status, c.status) << c.what;
        // c.err is a std::string, so this compares the characters and not the pointers.
        if (c.err == kMalformed) {
            // Searching backwards from position 0 can match only at the very start, so 0 means
            // that the line begins with the marker.
            EXPECT_EQ(report.err.rfind(kMalformed, 0), 0u) << c.what << ": " << report.err;
            // The first newline must also be the last character, which proves that the refusal is
            // exactly one line.
            EXPECT_EQ(report.err.find('\n'), report.err.size() - 1) << c.what;
        } else {
            EXPECT_EQ(report.err, c.err) << c.what;
        }
    }
}

} // namespace
