/*
 * Tests the Devices.config reader on real files written to a scratch folder. The fixture redirects
 * the common application-data folder there, a test writes its table, and GetInstalledDevices or
 * findDeviceConfig then reads it from disk. Because every lookup opens the file again, a test can
 * replace the table between two calls. The cases cover product id texts, member types, document
 * shapes, unreadable input and unusual paths. Log captures complement the return codes, which
 * don't say why a read failed.
 */
#include "devicecore/manager/device_config.h"

#include "devicecore/runtime/program_paths.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/hostile_files.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using KRVDeviceCore::DeviceConfig;
using KRVDeviceCore::findDeviceConfig;
using KRVDeviceCore::GetInstalledDevices;

namespace {

// Points the common application-data folder at a scratch folder and writes
// Devices.config where the library looks for it.
class DeviceTableTest : public ::testing::Test {
protected:
    // Every test starts with an existing configuration folder but without a table in it.
    void SetUp() override { useCommonFolder("common"); }

    void TearDown() override
    {
        // Both overrides are cleared here, whichever of them the test set, so the next test
        // doesn't inherit a folder that is about to be deleted.
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        krv::paths::overrideLibraryFileForTests(std::nullopt);
    }

    // May be called again within a test; tables written afterwards, and the lookups, then use the
    // new folder.
    void useCommonFolder(const std::string& name)
    {
        // Keeps the result independent of a value set in the environment of the test run.
        unsetenv("KRVNEXO_SDK");
        common_ = root_ / fs::path(name);
        fs::create_directories(common_ / "Korvane/Calder/Config");
        platform::sysinfo::overrideFoldersForTests(std::nullopt, common_.string());
    }

    void writeTable(const std::string& json)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any lookup. Opening it truncates an earlier table, and binary mode
        // keeps the bytes exactly as given.
        std::ofstream(common_ / "Korvane/Calder/Config/Devices.config", std::ios::binary) << json;
    }

    std::string tablePath() const { return (common_ / "Korvane/Calder/Config/Devices.config").string(); }

    static size_t debugFailures(const krvtest::LogCapture& cap)
    {
        size_t n = 0;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // comparison adds 1 for a matching record and 0 otherwise.
        for (const auto& r : cap.records())
            n += r.level == log4cplus::DEBUG_LOG_LEVEL && r.text.rfind("xcptnet - ", 0) == 0;
        return n;
    }

    // Must stay ahead of root_, whose initialiser asks it for the path.
    krvtest::TempDir scratch_;
    fs::path root_ = scratch_.path();
    fs::path common_;
};

TEST_F(DeviceTableTest, LooksUpTheProductIdTextAsWcstolReadsIt)
{
    // Parsing stops at the first character that isn't a hexadecimal digit: "af0a-rev2" ends at the
    // hyphen and gives 0xAF0A, or 44810. A text with no digits, such as "zz" or the empty one,
    // gives 0 and so matches product id 0.
    const struct {
        const char* text;
        int productId;
        DMResult expected;
    } cases[] = {
        {"AF0A", 0xAF0A, DM_RESULT_SUCCESS},   {"af0a", 0xAF0A, DM_RESULT_SUCCESS},
        {"0xAF0A", 0xAF0A, DM_RESULT_SUCCESS}, {"0Xaf0A", 0xAF0A, DM_RESULT_SUCCESS},
        {" +af0a", 0xAF0A, DM_RESULT_SUCCESS}, {"af0a-rev2", 0xAF0A, DM_RESULT_SUCCESS},
        {"AF0A", 0xAF0B, DM_RESULT_NOT_FOUND}, {"zz", 0, DM_RESULT_SUCCESS},
        {"", 0, DM_RESULT_SUCCESS},            {"", 0xAF0A, DM_RESULT_NOT_FOUND},
    };
    for (const auto& c : cases) {
        writeTable(std::string(R"({"devices":[{"Name":"Tova","ProductID":")") + c.text + R"("}]})");
        // Created empty in each round, so the check after a miss shows that findDeviceConfig left
        // its argument alone.
        std::shared_ptr<DeviceConfig> found;
        EXPECT_EQ(findDeviceConfig(c.productId, found), c.expected) << c.text << " for " << c.productId;
        if (c.expected == DM_RESULT_SUCCESS) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->Name, L"Tova");
        } else {
            EXPECT_FALSE(found);
        }
    }
}

TEST_F(DeviceTableTest, MembersAreTakenOnlyWhenTheyAreStrings)
{
    // The usagePage here is the JSON number 65442, equal to 0xFFA2, but it isn't turned into text:
    // null, numbers and arrays all read as empty, and the entry itself stays usable.
    writeTable(R"({"devices":[{"Name":null,"ProductID":"AD12","usagePage":65442,"HostCommandHandler":"VardelCommand",
                              "DeviceEventHandler":["VardelEvent"],"DeviceListenerHandler":"VardelDeviceListener",
                              "Extra":"ignored"},
                             {"Name":"No product id","HostCommandDelay":"20"}]})");
    std::shared_ptr<DeviceConfig> found;
    ASSERT_EQ(findDeviceConfig(0xAD12, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->Name, L"");
    EXPECT_EQ(found->usagePage, L"");
    EXPECT_EQ(found->HostCommandHandler, L"VardelCommand");
    EXPECT_EQ(found->DeviceEventHandler, L"");
    EXPECT_EQ(found->DeviceListenerHandler, L"VardelDeviceListener");
    EXPECT_EQ(found->HostCommandDelay, L"");

    // Without a ProductID the entry has the product id 0.
    ASSERT_EQ(findDeviceConfig(0, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->Name, L"No product id");
    EXPECT_EQ(found->HostCommandDelay, L"20");
}

TEST_F(DeviceTableTest, FirstOfTwoEqualProductIdsWins)
{
    // The two ids are spelled differently, with and without "0x", yet both parse to 0xAD30. The
    // match is made on the number, and the search ends at the first hit.
    writeTable(R"({"devices":[{"Name":"first","ProductID":"0xAD30"},{"Name":"second","ProductID":"AD30"}]})");
    std::shared_ptr<DeviceConfig> found;
    ASSERT_EQ(findDeviceConfig(0xAD30, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->Name, L"first");
}

TEST_F(DeviceTableTest, BytesAboveAsciiAreWidenedOneByOne)
{
    writeTable("{\"devices\":[{\"Name\":\"Caf\xC3\xA9\",\"ProductID\":\"AD41\"}]}");
    std::shared_ptr<DeviceConfig> found;
    ASSERT_EQ(findDeviceConfig(0xAD41, found), DM_RESULT_SUCCESS);
    // The two bytes C3 A9 of one UTF-8 character become two wide characters, so the name has five,
    // not four. Each byte is sign-extended and kept to 16 bits, giving 0xFFC3 for 0xC3 instead of
    // 0x00C3.
    EXPECT_EQ(found->Name, (std::wstring{L'C', L'a', L'f', wchar_t(0xFFC3), wchar_t(0xFFA9)}));
}

TEST_F(DeviceTableTest, DocumentShapes)
{
    // A missing or null list counts as an empty table, while a root that isn't an object fails
    // once "devices" is looked up in it. In the list with 5 in the middle, "a" is already appended
    // when 5 throws, and "c" isn't reached.
    const struct {
        const char* json;
        int result;
        std::vector<std::wstring> names; // entries read, also on failure
    } cases[] = {
        {R"({"devices":[{"Name":"a"},{"Name":"b"}]})", 0, {L"a", L"b"}},
        {R"({"devices":{"z":{"Name":"z"},"a":{"Name":"a"}}})", 0, {L"a", L"z"}}, // object members in key order
        {R"({"devices":null})", 0, {}},
        {R"({"other":[]})", 0, {}},
        {"null", 0, {}},
        {R"([{"devices":[{"Name":"a"}]}])", 1, {}},             // a root array
        {R"("devices")", 1, {}},
        {R"({"devices":"a"})", 1, {}},                          // a single non-object entry
        {R"({"devices":[{"Name":"a"},5,{"Name":"c"}]})", 1, {L"a"}},
        {R"({"devices":[]} {"devices":[]})", 1, {}},            // a second value after the first
        {R"({"devices":[)", 1, {}},
    };
    for (const auto& c : cases) {
        writeTable(c.json);
        // GetInstalledDevices appends, so a vector kept across rounds would mix the names of
        // several cases.
        std::vector<std::shared_ptr<DeviceConfig>> devices;
        EXPECT_EQ(GetInstalledDevices(devices), c.result) << c.json;
        std::vector<std::wstring> names;
        for (auto& d : devices)
            names.push_back(d->Name);
        EXPECT_EQ(names, c.names) << c.json;
    }
}

TEST_F(DeviceTableTest, AFaultyTableFailsEveryLookupWithOneDebugRecordEach)
{
    krvtest::LogCapture cap;
    // The wanted id is in the text, but below a root array, where the reader doesn't look.
    writeTable(R"([{"devices":[{"Name":"a","ProductID":"AF0A"}]}])");
    std::shared_ptr<DeviceConfig> found;
    EXPECT_EQ(findDeviceConfig(0xAF0A, found), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(findDeviceConfig(0, found), DM_RESULT_NOT_FOUND);
    // One record per lookup: the failure isn't remembered, and the second call reads the file
    // again.
    EXPECT_EQ(debugFailures(cap), 2u);
    EXPECT_EQ(cap.count("KRVDeviceCore::GetInstalledDevices - Loading device configuration from: " + tablePath()), 2u);

    // A faulty entry after the wanted one fails the lookup as well.
    writeTable(R"({"devices":[{"Name":"a","ProductID":"AF0A"},"broken"]})");
    // The whole table is read before the first id is compared, so "broken" ends the lookup
    // although the matching entry stands ahead of it.
    EXPECT_EQ(findDeviceConfig(0xAF0A, found), DM_RESULT_NOT_FOUND);
    EXPECT_FALSE(found);
}

TEST_F(DeviceTableTest, HostileFilesFailTheLookupWithTheirReason)
{
    for (const auto& c : krvtest::hostileJsonFiles()) {
        SCOPED_TRACE(c.name);
        // remove_all also deals with a directory at this path and accepts that nothing is there
        // yet.
        fs::remove_all(tablePath());
        c.make(tablePath());
        krvtest::LogCapture cap;
        std::vector<std::shared_ptr<DeviceConfig>> devices;
        // Starts at the success value, so the expected 1 has to come from the call itself.
        int result = 0;
        krvtest::runGuarded(tablePath(), [&] { result = GetInstalledDevices(devices); });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(devices.empty());
        // The code is 1 for every kind of failure; the logged text is what tells the cases apart.
        EXPECT_TRUE(cap.contains(c.expected)) << "no record says " << c.expected;
        fs::remove_all(tablePath());
    }
}

TEST_F(DeviceTableTest, ErrorTextsQuoteABoundedExcerpt)
{
    // An entry of the wrong kind is named by kind and size, never written out whole.
    writeTable(R"({"devices":[[")" + std::string(100000, 'x') + R"("]]})");
    krvtest::LogCapture cap;
    std::vector<std::shared_ptr<DeviceConfig>> devices;
    EXPECT_EQ(GetInstalledDevices(devices), 1);
    EXPECT_TRUE(cap.contains("Devices.config entry is not an object: an array of 1"));
    // A record that quoted the string in full would be far above this limit, whichever logger call
    // wrote it.
    for (const auto& r : cap.records())
        EXPECT_LT(r.text.size(), 1000u);
}

TEST_F(DeviceTableTest, MissingFileShowsThePathTried)
{
    // Neither the common folder nor the library's folder holds a table (the
    // build puts a sample beside the real library).
    krv::paths::overrideLibraryFileForTests((root_ / "lib" / "libKRVDeviceCore.so").string());
    krvtest::LogCapture cap;
    std::shared_ptr<DeviceConfig> found;
    EXPECT_EQ(findDeviceConfig(0xAF0A, found), DM_RESULT_NOT_FOUND);
    // Only the fixed start of the line is compared. It is written before the guarded read begins,
    // so it appears even though the lookup fails.
    EXPECT_TRUE(cap.contains("Loading device configuration from: "));
    EXPECT_EQ(debugFailures(cap), 1u);
}

TEST_F(DeviceTableTest, PathOutsideAsciiIsOpened)
{
    // The folder name mixes ASCII with two-byte and three-byte UTF-8 sequences. The file is opened
    // through a UTF-8 form of the path and logged through an ASCII one, so a mix-up of the two
    // would make the lookup fail.
    useCommonFolder("D\xC3\xB6rte \xE6\x97\xA5\xE6\x9C\xAC");
    writeTable(R"({"devices":[{"Name":"Vexa","ProductID":"AF3C"}]})");
    krvtest::LogCapture cap;
    std::shared_ptr<DeviceConfig> found;
    ASSERT_EQ(findDeviceConfig(0xAF3C, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->Name, L"Vexa");
    // Only the log line loses the characters outside ASCII.
    EXPECT_TRUE(cap.contains("Loading device configuration from: " + WideToAscii(krv::utf8ToWide(tablePath()))));
    EXPECT_EQ(debugFailures(cap), 0u);
}

TEST_F(DeviceTableTest, SampleTableOfTheRepository)
{
    std::ifstream sample(fs::path(KRV_TESTDATA_DIR) / "Devices.config", std::ios::binary);
    ASSERT_TRUE(sample);
    // The sample is copied into the scratch folder so that it is found and read by the same route
    // as the other tables.
    writeTable(std::string(std::istreambuf_iterator<char>(sample), {}));

    std::vector<std::shared_ptr<DeviceConfig>> devices;
    ASSERT_EQ(GetInstalledDevices(devices), 0);
    // Tied to the sample file: adding or removing an entry there means changing this number.
    EXPECT_EQ(devices.size(), 19u);
    std::shared_ptr<DeviceConfig> found;
    ASSERT_EQ(findDeviceConfig(0xAF3C, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->HostCommandHandler, L"BaseHostCommand2");
    ASSERT_EQ(findDeviceConfig(0x0410, found), DM_RESULT_SUCCESS);
    // The delay is still text at this stage, as are the handler names and the usage page; the
    // reader converts none of them.
    EXPECT_EQ(found->HostCommandDelay, L"20");
    EXPECT_EQ(found->usagePage, L"000C");
    ASSERT_EQ(findDeviceConfig(0xAE30, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->HostCommandHandler, L"OrvelCommand");
    ASSERT_EQ(findDeviceConfig(0xAD70, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->HostCommandHandler, L"Q7DongleCommand");
    // Corvo5 and Olind.
    ASSERT_EQ(findDeviceConfig(0xAD80, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->DeviceEventHandler, L"Corvo5Event");
    ASSERT_EQ(findDeviceConfig(0xAD81, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->HostCommandHandler, L"OlindCommand");

    // Corvo.
    ASSERT_EQ(findDeviceConfig(0xAD78, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(found->DeviceEventHandler, L"CorvoEvent");
}

} // namespace
