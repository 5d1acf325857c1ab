/*
 * Checks the number conversions, the reading and writing of manifests, and the log lines each
 * operation leaves. Most tests feed a manifest text through the fixture, which writes it to a file
 * in a temporary folder and parses it, then compare the record and the captured messages. The save
 * tests compare the file's exact text and read it back. Log capture starts before each fixture
 * test, and the log has to be cleared between operations wherever a test counts messages.
 */
#include "flashmanager/manager/dfu_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/json_values.h"
#include "flashmanager/manager/module_log.h"
#include "testsupport/temp_dir.h"

namespace flashmanager {
namespace {

namespace fs = std::filesystem;

// The messages at level 5 (the trace lines left out).
std::vector<std::string> messages(const char* function)
{
    std::vector<std::string> found;
    // Both conditions are needed: the trace lines carry the same function name but another level.
    for (const auto& line : archivetest::logLines())
        if (line.level == kLogDebug && line.function == function)
            found.push_back(line.message);
    return found;
}

// Gives each test a fresh temporary folder and a running log capture, since the test framework
// builds a new fixture object per test.
class RulesFileTest : public ::testing::Test {
protected:
    void SetUp() override { archivetest::captureModuleLog(); }

    // Overwrites the same rules.json on every call and clears the log just before parsing, so that
    // the messages seen afterwards belong to this parse alone. `rules` is passed on as it is; a
    // caller that wants a clean result hands in a new record.
    bool parse(const std::string& text, DFURules& rules)
    {
        const fs::path file = dir / "rules.json";
        krvtest::writeFile(file, text);
        archivetest::clearLog();
        return ParseRulesFile(rules, file.string());
    }

    krvtest::TempDir dir;
};

TEST(JsonValuesTest, NumberTextsConvertAsTheReadersNeed)
{
    // Conversion stops at the first character that does not fit the base: "1033abc" gives 1033,
    // and "0x10" in base 10 gives 0 because it stops at the x. Texts without a leading number give
    // 0. A value beyond 32 bits gives 0 as well, while "-1" wraps to 0xFFFFFFFF.
    const struct {
        const char* text;
        int base;
        uint32_t value32;
    } cases[] = {
        {"0xAE00", 16, 0xAE00}, {"ae00", 16, 0xAE00},       {"0xae00", 16, 0xAE00},   {"0X1f", 16, 0x1F},
        {"0x12345", 16, 0x12345}, {"xyz", 16, 0},           {"", 16, 0},              {"0x", 16, 0},
        {"  12", 10, 12},         {"0x10", 10, 0},          {"1033abc", 10, 1033},    {"+7", 10, 7},
        {"-1", 10, 0xFFFFFFFF},   {"4294967295", 10, 0xFFFFFFFF}, {"4294967296", 10, 0}, {"0x100000000", 16, 0},
        {"0xdeadbeef", 16, 0xDEADBEEF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUInt32(c.text, c.base), c.value32) << c.text;
        // The 16-bit reader is expected to keep the low half of the 32-bit result: "0x12345"
        // becomes 0x2345 and "-1" becomes 0xFFFF.
        EXPECT_EQ(ToUInt16(c.text, c.base), static_cast<uint16_t>(c.value32)) << c.text;
    }
    EXPECT_EQ(ToHexString(0), "0x0");
    EXPECT_EQ(ToHexString(0xDEADBEEF), "0xdeadbeef");
    EXPECT_EQ(ToNumberString(0xAE00, 16), "0xae00");
    EXPECT_EQ(ToNumberString(1033, 10), "1033");

    // An absent key and a document that is no object both read as an empty string; only a key that
    // is present with another type throws. The parser relies on this to treat fields as optional
    // yet refuse wrong types.
    EXPECT_EQ(GetStringValue(nlohmann::json::parse(R"({"a":"b"})"), "a"), "b");
    EXPECT_EQ(GetStringValue(nlohmann::json::parse(R"({"a":"b"})"), "c"), "");
    EXPECT_EQ(GetStringValue(nlohmann::json::parse(R"(["a"])"), "a"), "");
    EXPECT_THROW(GetStringValue(nlohmann::json::parse(R"({"a":1})"), "a"), nlohmann::json::type_error);
}

TEST_F(RulesFileTest, ReadsTheComponentsOfAManifest)
{
    DFURules rules;
    // The mixed-case type and transport must come back in lower case, and the empty "new pid" must
    // read as 0, just like a missing one.
    ASSERT_TRUE(parse(R"({"components": [{"pid": "0xAE00", "new pid": "", "type": "USB", "transport": "WPFTP",
                          "headsetId": "12", "languageId": "1033", "shouldReplug": true}]})",
                      rules));
    ASSERT_EQ(rules.components.size(), 1u);
    const DFUComponent& c = rules.components[0];
    EXPECT_EQ(c.pid, 0xAE00);
    EXPECT_EQ(c.newPid, 0);
    EXPECT_EQ(c.type, "usb");
    EXPECT_EQ(c.transport, "wpftp");
    EXPECT_EQ(c.headsetId, 12);
    EXPECT_EQ(c.languageId, 1033);
    EXPECT_TRUE(c.shouldReplug);
    // From here on the fields are missing from the manifest: texts stay empty and numbers zero,
    // with no error.
    EXPECT_EQ(c.filename, "");
    EXPECT_EQ(c.language, "");
    EXPECT_EQ(c.version, "");
    EXPECT_EQ(c.DFUFileType, "");
    EXPECT_EQ(c.crc32, 0u);
    EXPECT_EQ(c.ArdentReverseCrc32, 0u);
    EXPECT_EQ(c.ArdentVersion, 0);
    EXPECT_TRUE(rules.version.empty() && rules.type.empty() && rules.pstoremap.empty());
}

TEST_F(RulesFileTest, FieldValuesAndDocumentShapes)
{
    using Check = std::function<void(const DFURules&)>;
    // Makes a check for a manifest with exactly one component. The inner function returns nothing,
    // as ASSERT_EQ requires, and a failed assertion leaves only that function, not the test.
    const auto pidIs = [](uint16_t pid) -> Check {
        return [pid](const DFURules& r) {
            ASSERT_EQ(r.components.size(), 1u);
            EXPECT_EQ(r.components[0].pid, pid);
        };
    };
    // Each row is a manifest text with its expected outcome. Rows that must succeed expect no
    // message; rows that must fail have no check, because a record from a failed parse is not to
    // be used, and name a fragment of the logged cause instead.
    const struct {
        const char* name;
        const char* text;
        bool ok;
        Check check;
        const char* logged; // a fragment of the one message expected; "" for none
    } cases[] = {
        {"no prefix", R"({"components":[{"pid":"ae00"}]})", true, pidIs(0xAE00), ""},
        {"lower-case prefix", R"({"components":[{"pid":"0xae00"}]})", true, pidIs(0xAE00), ""},
        {"over 16 bits", R"({"components":[{"pid":"0x12345"}]})", true, pidIs(0x2345), ""},
        {"not a number", R"({"components":[{"pid":"xyz"}]})", true, pidIs(0), ""},
        {"decimal stops at x", R"({"components":[{"headsetId":"0x10"}]})", true,
         [](const DFURules& r) { EXPECT_EQ(r.components.at(0).headsetId, 0); }, ""},
        {"missing shouldReplug", R"({"components":[{"pid":"1"}]})", true,
         [](const DFURules& r) { EXPECT_FALSE(r.components.at(0).shouldReplug); }, ""},
        {"checks and texts",
         R"({"version":"2.1","releaseDate":"2024-05-01","type":"fw","releaseNotes":"n","components":[
             {"crc32":"0xDEADBEEF","ArdentReverseCrc32":"efbeadde","filename":"Base.bin","DFUFileType":"dfu",
              "language":"en","version":"0210","other":5}]})",
         true,
         [](const DFURules& r) {
             EXPECT_EQ(r.version, "2.1");
             EXPECT_EQ(r.releaseDate, "2024-05-01");
             EXPECT_EQ(r.type, "fw");
             EXPECT_EQ(r.releaseNotes, "n");
             const auto& c = r.components.at(0);
             // One checksum is given with a prefix and in capitals, the other with neither; both
             // must read as hexadecimal.
             EXPECT_EQ(c.crc32, 0xDEADBEEFu);
             EXPECT_EQ(c.ArdentReverseCrc32, 0xEFBEADDEu);
             EXPECT_EQ(c.filename, "Base.bin");
             EXPECT_EQ(c.DFUFileType, "dfu");
             EXPECT_EQ(c.language, "en");
             EXPECT_EQ(c.version, "0210");
         },
         ""},
        {"components as an object", R"({"components":{"b":{"pid":"2"},"a":{"pid":"1"}}})", true,
         [](const DFURules& r) {
             // The JSON object is walked in key order, not file order: "a" with pid 1 comes first
             // although the text starts with "b".
             ASSERT_EQ(r.components.size(), 2u);
             EXPECT_EQ(r.components[0].pid, 1);
             EXPECT_EQ(r.components[1].pid, 2);
         },
         ""},
        {"element not an object", R"({"components":[7]})", true, pidIs(0), ""},
        {"no components", R"({"version":"1"})", true, [](const DFURules& r) { EXPECT_TRUE(r.components.empty()); }, ""},
        {"pstoremap in file order",
         R"({"version":"1","pstoremap":[{"filename":"b","version":"2"},{"filename":"a","version":"1"}]})", true,
         [](const DFURules& r) {
             // An array, unlike an object, keeps the order of the file, so "b" stays in front of
             // "a".
             ASSERT_EQ(r.pstoremap.size(), 2u);
             EXPECT_EQ(r.pstoremap[0].filename, "b");
             EXPECT_EQ(r.pstoremap[1].version, "1");
         },
         ""},
        {"pstoremap null", R"({"version":"1","pstoremap":null})", true,
         [](const DFURules& r) { EXPECT_TRUE(r.pstoremap.empty()); }, ""},
        {"pstoremap empty", R"({"version":"1","pstoremap":[]})", true,
         [](const DFURules& r) { EXPECT_TRUE(r.pstoremap.empty()); }, ""},
        {"pid as a number", R"({"components":[{"pid":44544}]})", false, nullptr, "type must be string, but is number"},
        {"shouldReplug as a string", R"({"components":[{"shouldReplug":"true"}]})", false, nullptr,
         "type must be boolean, but is string"},
        {"version as null", R"({"version":null})", false, nullptr, "type must be string, but is null"},
        {"top level an array", R"([{"components":[]}])", false, nullptr, "cannot use at() with array"},
        {"top level a string", R"("rules")", false, nullptr, "cannot use at() with string"},
        {"empty file", "", false, nullptr, "not valid JSON"},
        {"not JSON", "{\"components\": [", false, nullptr, "not valid JSON"},
        {"empty object", "{}", false, nullptr, "empty document"},
        {"empty array", "[]", false, nullptr, "empty document"},
        {"null", "null", false, nullptr, "empty document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, since parsing appends to the lists and the size checks would
        // otherwise count earlier rows.
        DFURules rules;
        EXPECT_EQ(parse(c.text, rules), c.ok);
        if (c.check)
            c.check(rules);
        // Exactly one message for a failure: a second one would mean that a cause was reported
        // twice.
        const auto logged = messages("ParseRulesFile");
        if (*c.logged) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].find(c.logged), std::string::npos) << logged[0];
        } else {
            EXPECT_TRUE(logged.empty());
        }
    }
}

TEST_F(RulesFileTest, MissingFileAndNestingBeyondTheCapFailWithTheirCause)
{
    DFURules rules;
    const std::string absent = (dir / "absent.json").string();
    EXPECT_FALSE(ParseRulesFile(rules, absent));
    // The cause is the system's own text for a missing file, put after the path that was asked
    // for.
    EXPECT_EQ(messages("ParseRulesFile"), std::vector<std::string>{absent + ": No such file or directory"});
    EXPECT_TRUE(archivetest::logged("ParseRulesFile", "entry"));

    // A hundred arrays inside one another are valid JSON, so this can be refused only for its
    // depth.
    std::string deep = R"({"components":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_FALSE(parse(deep, rules));
    ASSERT_EQ(messages("ParseRulesFile").size(), 1u);
    EXPECT_NE(messages("ParseRulesFile")[0].find("nested deeper than"), std::string::npos);
}

TEST_F(RulesFileTest, ArdentVersionReachesEveryComponentAndIsWrittenOnce)
{
    DFURules rules;
    ASSERT_TRUE(parse(R"({"ArdentVersion":"0x2F","components":[{"pid":"1"},{"pid":"2"},{"pid":"3"}]})", rules));
    ASSERT_EQ(rules.components.size(), 3u);
    // The manifest states the version once at the top level, and the reader copies it into all
    // three components.
    for (const auto& c : rules.components)
        EXPECT_EQ(c.ArdentVersion, 0x2F);

    const fs::path out = dir / "saved" / "rules.json";
    ASSERT_TRUE(SaveRulesFile(rules, out.string()));
    const std::string text = krvtest::readFile(out);
    // Two spaces of indent place the key at the top level, and the value is rewritten in lower
    // case: "0x2F" comes back as "0x2f".
    EXPECT_NE(text.find("\n  \"ArdentVersion\": \"0x2f\",\n"), std::string::npos) << text;
    // The first and the last occurrence are the same one, so no component repeats the key.
    EXPECT_EQ(text.find("ArdentVersion"), text.rfind("ArdentVersion"));
}

TEST_F(RulesFileTest, SavesTheGoldenText)
{
    DFURules rules;
    rules.version = "1.2";
    rules.releaseDate = "2024-05-01";
    rules.type = "firmware";
    rules.releaseNotes = "Fixes";
    // Value-initialised, so that the fields not set below, such as newPid and crc32, are zero and
    // show how zeros are written.
    DFUComponent c{};
    c.pid = 0xAE00;
    c.type = "usb";
    c.transport = "wpftp";
    c.filename = "base.bin";
    c.headsetId = 12;
    c.shouldReplug = true;
    c.version = "0210";
    c.languageId = 1033;
    c.DFUFileType = "dfu";
    c.ArdentReverseCrc32 = 0xDEADBEEF;
    rules.components.push_back(c);
    rules.pstoremap.push_back({"p.bin", "1"});

    const fs::path out = dir / "recovery" / "0xae00.json";
    ASSERT_TRUE(SaveRulesFile(rules, out.string()));
    // The keys come out sorted by byte value, capitals before small letters, whatever order the
    // code sets them in. Zero numbers are written as "0x0" and not left out, but there is no
    // "ArdentVersion" line, because that one is written only when it is not zero.
    EXPECT_EQ(krvtest::readFile(out), R"({
  "components": [
    {
      "ArdentReverseCrc32": "0xdeadbeef",
      "DFUFileType": "dfu",
      "crc32": "0x0",
      "filename": "base.bin",
      "headsetId": "12",
      "language": "",
      "languageId": "1033",
      "new pid": "0x0",
      "pid": "0xae00",
      "shouldReplug": true,
      "transport": "wpftp",
      "type": "usb",
      "version": "0210"
    }
  ],
  "releaseDate": "2024-05-01",
  "releaseNotes": "Fixes",
  "type": "firmware",
  "version": "1.2"
}
)");
    EXPECT_TRUE(archivetest::logged("SaveRulesFile", "Output filename: " + out.string()));

    int status = 0;
    // A second JSON reader confirms that the file is usable outside this library. The test needs
    // jq on the machine; -r prints the string without its quotes.
    EXPECT_EQ(archivetest::runProgram({"jq", "-r", ".components[0].pid", out.string()}, status), "0xae00\n");
    EXPECT_EQ(status, 0);

    // Read back: the same components; the pstoremap is not written.
    DFURules back;
    ASSERT_TRUE(ParseRulesFile(back, out.string()));
    ASSERT_EQ(back.components.size(), 1u);
    const DFUComponent& b = back.components[0];
    EXPECT_EQ(b.pid, c.pid);
    EXPECT_EQ(b.newPid, c.newPid);
    EXPECT_EQ(b.type, c.type);
    EXPECT_EQ(b.transport, c.transport);
    EXPECT_EQ(b.filename, c.filename);
    EXPECT_EQ(b.headsetId, c.headsetId);
    EXPECT_EQ(b.shouldReplug, c.shouldReplug);
    EXPECT_EQ(b.language, c.language);
    EXPECT_EQ(b.version, c.version);
    EXPECT_EQ(b.languageId, c.languageId);
    EXPECT_EQ(b.DFUFileType, c.DFUFileType);
    // Both are 0 here: the key was not written, and a missing key reads as 0.
    EXPECT_EQ(b.ArdentVersion, c.ArdentVersion);
    EXPECT_EQ(b.crc32, c.crc32);
    EXPECT_EQ(b.ArdentReverseCrc32, c.ArdentReverseCrc32);
    EXPECT_EQ(back.version, "1.2");
    EXPECT_TRUE(back.pstoremap.empty());
}

TEST_F(RulesFileTest, SaveWithoutComponentsAndFailures)
{
    DFURules rules;
    rules.version = "3";
    const fs::path out = dir / "a" / "b" / "rules.json";
    // Neither "a" nor "b" exists yet, so saving has to make both levels.
    ASSERT_TRUE(SaveRulesFile(rules, out.string()));
    // No "components" key at all, not an empty array; the parse below shows that the reader
    // accepts this.
    EXPECT_EQ(krvtest::readFile(out),
              "{\n  \"releaseDate\": \"\",\n  \"releaseNotes\": \"\",\n  \"type\": \"\",\n  \"version\": \"3\"\n}\n");
    DFURules back;
    ASSERT_TRUE(ParseRulesFile(back, out.string()));
    EXPECT_TRUE(back.components.empty());

    archivetest::clearLog();
    EXPECT_FALSE(SaveRulesFile(rules, "rules.json"));
    EXPECT_EQ(messages("SaveRulesFile"),
              (std::vector<std::string>{"Output filename: rules.json", "Error message: Invalid argument"}));
    // The refusal must come before anything is created in the working directory.
    EXPECT_FALSE(fs::exists("rules.json"));
    EXPECT_FALSE(SaveRulesFile(rules, ""));

    // A folder where the file should be.
    archivetest::clearLog();
    fs::create_directories(dir / "c" / "rules.json");
    // The parent folder is there, so the failure comes from opening a directory for writing.
    EXPECT_FALSE(SaveRulesFile(rules, (dir / "c" / "rules.json").string()));
    EXPECT_TRUE(archivetest::logged("SaveRulesFile", "Unable to open output file stream"));

    // A text that cannot be built (no UTF-8) fails with its reason before the
    // file is opened: the file saved before is left as it was.
    const std::string before = krvtest::readFile(out);
    DFURules unwritable;
    // These two bytes never occur in UTF-8, so the JSON library throws while producing the text.
    unwritable.releaseNotes = "\xFF\xFE";
    archivetest::clearLog();
    EXPECT_FALSE(SaveRulesFile(unwritable, out.string()));
    const std::vector<std::string> said = messages("SaveRulesFile");
    // The first message is the output file name, logged before any work starts; the second is the
    // cause.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("UTF-8"), std::string::npos) << said[1];
    EXPECT_EQ(krvtest::readFile(out), before);

    // A write that fails is no success.
    if (fs::exists("/dev/full")) {
        archivetest::clearLog();
        // This device opens normally and fails every write for lack of space. The text is short
        // enough to wait in the stream's buffer, so the error surfaces at the close, and success
        // must not be reported before that.
        EXPECT_FALSE(SaveRulesFile(rules, "/dev/full"));
        EXPECT_TRUE(archivetest::logged("SaveRulesFile", "Unable to write /dev/full"));
    }
}

// Each operation's whole sequence of lines, in order: its trace and its
// messages, and nothing else.
TEST_F(RulesFileTest, EachOperationWritesExactlyItsLines)
{
    const auto line = [](int level, const std::string& function, const std::string& text) {
        return std::to_string(level) + " FlashManager " + function + ": " + text;
    };
    // Builds the expected lines of one call: the entry trace, the given messages in order, then
    // the exit trace. The exit text ends with a space, which the comparison includes.
    const auto traced = [&](const std::string& function, std::vector<std::string> inside = {}) {
        std::vector<std::string> lines{line(kLogTrace, function, "entry")};
        for (auto& text : inside)
            lines.push_back(line(kLogDebug, function, text));
        lines.push_back(line(kLogTrace, function, "exit "));
        return lines;
    };
    const fs::path manifest = dir / "manifest.json";
    krvtest::writeFile(manifest, R"({"version":"1","components":[{"pid":"0xae00","filename":"fw.bin"}]})");
    const fs::path notJson = dir / "broken.json";
    krvtest::writeFile(notJson, "{\"version\":");
    const fs::path absent = dir / "absent.json";
    const fs::path folderInTheWay = dir / "c" / "rules.json";
    fs::create_directories(folderInTheWay);
    const fs::path saved = dir / "out" / "rules.json";
    // Shared by all rows, so repeated parses may append to it; the rows compare only results and
    // log lines. The save rows write what the first row has read.
    DFURules rules;
    const struct {
        const char* name;
        // Kept as a function so that the call happens after the log is cleared in the loop, not
        // while the table is being built.
        std::function<bool()> run;
        bool result;
        std::vector<std::string> lines;
    } cases[] = {
        {"parse", [&] { return ParseRulesFile(rules, manifest.string()); }, true, traced("ParseRulesFile")},
        {"parse of a missing file", [&] { return ParseRulesFile(rules, absent.string()); }, false,
         traced("ParseRulesFile", {absent.string() + ": No such file or directory"})},
        // An empty document says why it was refused.
        {"parse of an empty object", [&] { return parse("{}", rules); }, false,
         traced("ParseRulesFile", {(dir / "rules.json").string() + ": empty document"})},
        {"save", [&] { return SaveRulesFile(rules, saved.string()); }, true,
         traced("SaveRulesFile", {"Output filename: " + saved.string()})},
        {"save without a path", [&] { return SaveRulesFile(rules, ""); }, false,
         traced("SaveRulesFile", {"Output filename: "})},
        {"save without a folder", [&] { return SaveRulesFile(rules, "rules.json"); }, false,
         traced("SaveRulesFile", {"Output filename: rules.json", "Error message: Invalid argument"})},
        {"save onto a folder", [&] { return SaveRulesFile(rules, folderInTheWay.string()); }, false,
         traced("SaveRulesFile", {"Output filename: " + folderInTheWay.string(), "Unable to open output file stream"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        archivetest::clearLog();
        EXPECT_EQ(c.run(), c.result);
        std::vector<std::string> seen;
        for (const auto& l : archivetest::logLines())
            seen.push_back(std::to_string(l.level) + " " + l.logger + " " + l.function + ": " + l.message);
        // The whole list is compared, so an additional line fails the test as surely as a missing
        // one, and so does a changed order.
        EXPECT_EQ(seen, c.lines);
    }
    // A document that is no JSON: the parser's own text, one line.
    archivetest::clearLog();
    EXPECT_FALSE(ParseRulesFile(rules, notJson.string()));
    const auto lines = archivetest::logLines();
    // Entry, one message, exit. The message only has to be non-empty, as its wording is not fixed
    // here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "entry");
    EXPECT_EQ(lines[1].level, kLogDebug);
    EXPECT_FALSE(lines[1].message.empty());
    EXPECT_EQ(lines[2].message, "exit ");
}

} // namespace
} // namespace flashmanager
