/*
 * Checks the JSON reader from both ends: what the text parser accepts and how its errors point at
 * the fault, and which files the two reading functions agree to open. The parser tests go through
 * errorOf(), which turns an expected throw into a value to inspect. The file tests run a table of
 * reads by path and by folder descriptor, expect a JsonError from each, and then ask an outside
 * witness, inotify or a FUSE daemon, whether the refused file was touched. Each test builds its
 * own temporary folder, so none depends on another.
 */
#include "platform/json/json_file.h"

#include "testsupport/isolated_run.h"
#include "testsupport/own_mounts_check.h"
#include "testsupport/silent_fuse.h"
#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using platform::json::JsonError;
using platform::json::Limits;

// Hands back the JsonError a text provokes, so that a test can check several of its parts.
JsonError errorOf(std::string_view text, const Limits& limits = {})
{
    try {
        platform::json::parseText(text, "in.json", limits);
    } catch (const JsonError& e) {
        return e;
    }
    // Reached only when nothing was thrown: the test is marked failed, and a blank error lets the
    // caller's remaining checks still run.
    ADD_FAILURE() << "accepted: " << text.substr(0, 80);
    return JsonError("", 0, 0, "");
}

TEST(JsonFile, ErrorsCarryFileLineAndColumn)
{
    const JsonError e = errorOf("{\n  \"a\": 1,\n  \"b\": tru\n}");
    EXPECT_EQ(e.file(), "in.json");
    EXPECT_EQ(e.line(), 3u);
    // In the third line the value `tru` starts at column 8, after two spaces, the quoted name, the
    // colon and a space; a column above 7 therefore points into the bad word and not at its name.
    EXPECT_GT(e.column(), 7u);
    EXPECT_EQ(std::string(e.what()).rfind("in.json:3:", 0), 0u) << e.what();

    const JsonError overflow = errorOf("[1e400]");
    EXPECT_EQ(overflow.line(), 0u);
    EXPECT_NE(std::string(overflow.what()).find("number overflow"), std::string::npos) << overflow.what();
}

TEST(JsonFile, NestingIsCountedOutsideTextsUpToTheCap)
{
    const Limits limits{1024, 3};
    // Array, array, object, array: four levels open at once, exactly the cap of 4, so the cap
    // itself is still allowed.
    EXPECT_NO_THROW(platform::json::parseText("[[{\"a\":[]}]]" + std::string(), "x", Limits{1024, 4}));
    // Only two levels are real here. The escaped quote does not end the text, so the braces after
    // it must stay uncounted as well.
    EXPECT_NO_THROW(platform::json::parseText(R"([{"a":"[[[[[[\"{{{{"}])", "x", limits));
    const JsonError deep = errorOf("[[[[1]]]]", limits);
    EXPECT_EQ(deep.line(), 1u);
    // The fourth bracket is the first one past the cap of 3, and the error points at it.
    EXPECT_EQ(deep.column(), 4u);
    EXPECT_NE(std::string(deep.what()).find("nested deeper than 3 levels"), std::string::npos);
    // Ten spaces and two brackets make 12 bytes against a cap of 8; blanks count towards the size.
    EXPECT_NE(std::string(errorOf(std::string(10, ' ') + "[]", Limits{8, 3}).what()).find("more than the 8"),
              std::string::npos);
}

TEST(JsonFile, ExcerptsStayShort)
{
    using nlohmann::json;
    // A long text keeps 40 characters, with the dots outside the closing quote. Each byte that is
    // not valid UTF-8 turns into one U+FFFD, so two bad bytes give two marks.
    const std::pair<json, std::string> cases[] = {
        {json(5), "5"},
        {json(nullptr), "null"},
        {json("short"), "\"short\""},
        {json(std::string(1000, 'x')), "\"" + std::string(40, 'x') + "\"..."},
        {json::array({1, 2, 3}), "an array of 3"},
        {json{{"a", json::array({json::array()})}}, "an object of 1 members"},
        {json(std::string("\xff\xfe")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(platform::json::excerpt(value), expected);
}

TEST(JsonFile, ReadsARegularFile)
{
    krvtest::TempDir dir;
    krvtest::writeFile(dir / "a.json", R"({"devices": [1]})");
    EXPECT_EQ(platform::json::readFile((dir / "a.json").string())["devices"][0], 1);
    // 102 bytes of valid JSON, so the 64-byte cap is the only ground for refusing it.
    krvtest::writeFile(dir / "big.json", std::string(100, ' ') + "{}");
    EXPECT_THROW(platform::json::readFile((dir / "big.json").string(), Limits{64, 8}), JsonError);
}

// A FIFO stands for a device named where a JSON file is expected (a
// scenario of /dev/zero): both act on an open alone, so neither is opened
// before it is refused, however it is named. inotify sees every real open.
TEST(JsonFile, AFifoOrDeviceIsRefusedWithoutBeingOpened)
{
    krvtest::TempDir dir;
    const std::filesystem::path fifo = dir / "scenario.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir / "link.json");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"by path", [&] { platform::json::readFile(fifo.string()); }},
        {"through a link", [&] { platform::json::readFile((dir / "link.json").string()); }},
        {"in its folder", [&] { platform::json::readFileAt(folder, "scenario.json", fifo.string()); }},
    };
    for (const auto& [how, read] : reads) {
        // A new watcher for each read, so that an open is blamed on the read that made it. Being
        // non-blocking, it answers -1 at once when there is no event; a blocking one would hang
        // the test in the good case.
        const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watcher, fifo.c_str(), IN_OPEN), 0);
        try {
            read();
            ADD_FAILURE() << how << ": a FIFO was read";
        } catch (const JsonError& e) {
            EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << how << ": " << e.what();
        }
        alignas(inotify_event) char events[4096];
        EXPECT_LE(::read(watcher, events, sizeof events), 0) << how << ": the FIFO was opened";
        ::close(watcher);
    }
    ::close(folder);
}

// A document named beneath or at a user's FUSE mount: refused in one line
// with no request reaching the daemon, the failure's own look at what the
// name is included. Real mounts in the test's own mount namespace.
TEST(JsonFile, ADocumentOnAUsersFuseMountIsRefusedUnasked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting FUSE needs root";
    const krvtest::TempDir temp;
    std::filesystem::create_directories(temp / "mounted");
    krvtest::writeFile(temp / "file.json", "{}");
    // The body reports through its returned text: a "skip: " line when the mounts cannot be made,
    // otherwise one entry for each wrong outcome.
    const auto run = krvtest::inOwnMounts([&]() -> std::string {
        krvtest::SilentFuse fuse({{temp / "mounted", true}, {temp / "file.json", false}});
        if (!fuse.failed().empty())
            return "skip: " + fuse.failed();
        // Opened after the mounts are in place and in the same namespace, so that names looked up
        // through this descriptor meet the mounts.
        const int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::pair<const char*, std::function<void()>> reads[] = {
            {"beneath", [&] { platform::json::readFile((temp / "mounted" / "settings.json").string()); }},
            {"mounted", [&] { platform::json::readFile((temp / "file.json").string()); }},
            {"a folder mounted", [&] { platform::json::readFile((temp / "mounted").string()); }},
            {"in its folder", [&] { platform::json::readFileAt(folder, "file.json", "file.json"); }},
            {"a folder in its folder", [&] { platform::json::readFileAt(folder, "mounted", "mounted"); }},
        };
        std::string failed;
        for (const auto& [how, read] : reads) {
            try {
                read();
                failed += std::string(how) + ": read\n";
            } catch (const JsonError& e) {
                const std::string what = e.what();
                // Both conditions matter: the refusal has the expected wording, and it stays on a
                // single line.
                if (what.find("is not a regular file") == std::string::npos || what.find('\n') != std::string::npos)
                    failed += std::string(how) + ": " + what + "\n";
            }
        }
        ::close(folder);
        return failed + fuse.requestsHeard();
    });
    KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run);
}

} // namespace
