/*
 * Drives the configuration table and its lookups through real files in a temporary folder and
 * compares the results, the log lines and the number of parses. The fixture points the
 * application-data folder at the test's own directory, forgets the process-wide table and starts
 * capturing the log. A test writes its file before the first lookup that needs it, because a
 * loaded table is kept until it is reset. The cases cover handler choice, duplicates and odd
 * values, unusable files that are retried, exact log sequences, and a configuration kept with the
 * test data.
 */
#include "flashmanager/manager/dfu_configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/module_log.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/temp_dir.h"

namespace flashmanager {
namespace {

namespace fs = std::filesystem;
using Ids = std::set<uint16_t>;

// Places dfu.config in the configuration folder of a common application-data
// folder of the test's own, with the table forgotten.
class DfuConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("KRVNEXO_SDK");
        // Lookups find the file through the platform's folders, so redirecting these must come
        // before the first lookup.
        platform::sysinfo::overrideFoldersForTests(std::nullopt, dir.path().string());
        // The table outlives a test within one process; without this an earlier test's entries
        // would answer here.
        testhooks::resetDfuConfiguration();
        archivetest::captureModuleLog();
    }
    void TearDown() override
    {
        // Forget this test's table and drop the folder override, so that neither reaches the tests
        // that follow.
        testhooks::resetDfuConfiguration();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    void writeConfig(const std::string& text) { krvtest::writeFile(configFile(), text); }
    fs::path configFile() const { return dir / "Korvane" / "Calder" / "Config" / "dfu.config"; }

    krvtest::TempDir dir;
};

// Three objects but two ids: the 0xAE00 objects differ only in their description, which shows
// which one is kept. "Win" in the wrong case and "xyz" as a parent serve as an unmatched name and
// an unreadable number.
constexpr const char* kTwoDevices = R"({"devices": [
    {"PID": "0xAE00", "DFUHandlers": {"USB": "UsbHid", "HSOTA": "DaskelDFU"},
     "Corrupt": {"VID": "0x047F", "PID": "0xC030", "Page": "0xFFA0"},
     "SupportedOS": ["mac", "Win"], "Parent": ["0xC030", "xyz"], "DeviceDescription": "first"},
    {"PID": "0x47F", "DFUHandlers": {"Language": "Lang", "LanguageOTA": "LangOta"}},
    {"PID": "0xAE00", "DFUHandlers": {"USB": "UsbHid", "HSOTA": "DaskelDFU"},
     "Corrupt": {"VID": "0x047F", "PID": "0xC030", "Page": "0xFFA0"},
     "SupportedOS": ["mac", "Win"], "Parent": ["0xC030", "xyz"], "DeviceDescription": "later"}
]})";

TEST_F(DfuConfigTest, HandlerNamesForEveryTypeAndTransport)
{
    writeConfig(kTwoDevices);
    const DFUConfiguration config = DFUConfigurationMap::find_config(0xAE00);
    ASSERT_EQ(config.pid, 0xAE00);
    // An empty expected name comes about in three ways: the entry has no handler of that kind
    // (base, hs), bt is asked for without wpftp, or the word matches no kind, as with the
    // upper-case "USB".
    const struct {
        const char* type;
        const char* transport;
        const char* handler;
    } cases[] = {
        {"usb", "", "UsbHid"},         {"usb", "wpftp", "UsbHid"},    {"dcx", "usb", "UsbHid"},
        {"bootloader", "", "UsbHid"},  {"tuningpackage", "x", "UsbHid"}, {"bt", "wpftp", "DaskelDFU"},
        {"bt", "usb", ""},             {"bt", "", ""},                {"base", "", ""},
        {"tm4c", "", ""},              {"hs", "", ""},                {"ad5", "", ""},
        {"ad05", "", ""},              {"spiflash", "", ""},          {"tuning", "", ""},
        {"lang", "wpftp", ""},         {"hslang", "", ""},            {"pic", "", ""},
        {"setid", "", ""},             {"USB", "", ""},               {"BT", "wpftp", ""},
        {"", "", ""},                  {"firmware", "usb", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config.find_handler(c.type, c.transport), c.handler) << c.type << " / " << c.transport;

    // This entry has both language handlers, so the transport decides: wpftp gives LangOta, and
    // any other word, even an empty one, gives Lang.
    const DFUConfiguration languages = DFUConfigurationMap::find_config(0x047F);
    for (const char* type : {"lang", "eeprom"}) {
        EXPECT_EQ(languages.find_handler(type, "wpftp"), "LangOta");
        EXPECT_EQ(languages.find_handler(type, "usb"), "Lang");
        EXPECT_EQ(languages.find_handler(type, ""), "Lang");
    }
    // The lookups above logged too, so clear first. find_handler writes the pid in decimal, where
    // find_config uses hexadecimal: 0xAE00 is 44544.
    archivetest::clearLog();
    config.find_handler("bt", "wpftp");
    EXPECT_TRUE(archivetest::logged("DFUConfiguration::find_handler", "PID: 44544"));
    EXPECT_TRUE(archivetest::logged("DFUConfiguration::find_handler", "type: bt"));
    EXPECT_TRUE(archivetest::logged("DFUConfiguration::find_handler", "transport: wpftp"));
}

TEST_F(DfuConfigTest, EntriesLookupsAndCorruptIdentities)
{
    writeConfig(kTwoDevices);
    const DFUConfiguration config = DFUConfigurationMap::find_config(0xAE00);
    EXPECT_EQ(config.description, "later"); // the later object with the same PID wins
    EXPECT_TRUE(config.supportedOs.mac);
    EXPECT_FALSE(config.supportedOs.win);
    EXPECT_FALSE(config.supportedOs.linux);
    EXPECT_EQ(config.parents, (std::vector<uint16_t>{0xC030, 0}));
    EXPECT_EQ(config.corrupt.vid, 0x047F);
    EXPECT_EQ(config.corrupt.pid, 0xC030);
    EXPECT_EQ(config.corrupt.page, 0xFFA0);
    EXPECT_TRUE(archivetest::logged("DFUConfigurationMap::find_config", "PID: ae00"));

    // The two-argument form searches by corrupt identity and returns the product; the
    // three-argument form starts from the product and adds its corrupt pid when the page fits.
    EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0xC030), Ids{0xAE00});
    EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0xC031), Ids{});
    EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0xAE00, 0xFFA0), (Ids{0xAE00, 0xC030}));
    EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0xAE00, 0xFFA2), Ids{});
    EXPECT_TRUE(archivetest::logged("DFUConfigurationMap::find_corrupt", "Usage Page: ffa2"));
    EXPECT_TRUE(archivetest::logged("DFUConfigurationMap::find_corrupt", "VID:  47f"));

    // An id without entry: the default, the lookup's error logged, and the
    // file is not read again even when it changes.
    writeConfig(R"({"devices": [{"PID": "0x1234"}]})");
    archivetest::clearLog();
    // 0x1234 exists only in the rewritten file, so a default entry proves that the first table
    // still answers.
    const DFUConfiguration unknown = DFUConfigurationMap::find_config(0x1234);
    EXPECT_EQ(unknown.pid, 0);
    EXPECT_TRUE(unknown.handlers.USB.empty() && unknown.handlers.SetID.empty() && unknown.parents.empty());
    // This is a fragment of the standard library's own out_of_range text, which libstdc++ words
    // this way; another library may differ.
    EXPECT_TRUE(archivetest::logged("DFUConfigurationMap::find_config", "map::at"));
    EXPECT_EQ(testhooks::dfuConfigurationReads(), 1u);
}

TEST_F(DfuConfigTest, IdsArePaddedToFourPlaces)
{
    // No file is written here, so the load fails; the PID line is still there because find_config
    // writes it before loading.
    archivetest::clearLog();
    DFUConfigurationMap::find_config(0x047F);
    EXPECT_TRUE(archivetest::logged("DFUConfigurationMap::find_config", "PID:  47f"));
}

TEST_F(DfuConfigTest, FilesThatCannotBeUsedAreTriedAgainAndLogTheirCause)
{
    // A null text means no file at all. The rows up to "no devices" stop before any device is
    // read, "not JSON" fails in the parser, and the rest throw the JSON library's type error
    // partway through a device.
    const struct {
        const char* name;
        const char* text;
        const char* cause; // a fragment of the one message the load writes
    } cases[] = {
        {"missing", nullptr, ": No such file or directory"},
        {"empty object", "{}", ": no devices"},
        {"empty array", "[]", ": no devices"},
        {"null", "null", ": no devices"},
        {"no devices", R"({"products": []})", ": no devices"},
        {"not JSON", R"({"devices": [)", "not valid JSON"},
        {"PID a number", R"({"devices": [{"PID": 44544}]})", "type must be string, but is number"},
        {"handler a number", R"({"devices": [{"PID": "1", "DFUHandlers": {"USB": 1}}]})", "type must be string"},
        {"description an array", R"({"devices": [{"PID": "1", "DeviceDescription": []}]})", "type must be string"},
        {"corrupt value null", R"({"devices": [{"PID": "1", "Corrupt": {"VID": null}}]})", "type must be string"},
        {"os element a bool", R"({"devices": [{"PID": "1", "SupportedOS": [true]}]})", "type must be string"},
        {"parent element a number", R"({"devices": [{"PID": "1", "Parent": [1]}]})", "type must be string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testhooks::resetDfuConfiguration();
        // Each round ends with a usable file in place, so it is removed before the next; removing
        // a file that is absent is no error.
        fs::remove(configFile());
        if (c.text)
            writeConfig(c.text);
        archivetest::clearLog();
        EXPECT_FALSE(DFUConfigurationMap::load_dfu_config());
        std::vector<std::string> written;
        // Entry and exit lines are traced at another level; filtering on debug leaves the single
        // message with the cause.
        for (const auto& line : archivetest::logLines())
            if (line.level == kLogDebug)
                written.push_back(line.message);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_NE(written[0].find(c.cause), std::string::npos) << written[0];
        EXPECT_EQ(DFUConfigurationMap::find_config(0x0001).pid, 0);
        EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0), Ids{});
        // The default configuration's page is 0.
        EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0x0001, 0), Ids{0x0001});
        writeConfig(R"({"devices": [{"PID": "0x0001", "DeviceDescription": "mended"}]})");
        // No reset comes before this lookup: a failed load leaves the table unloaded, so the
        // corrected file is picked up by itself.
        EXPECT_EQ(DFUConfigurationMap::find_config(0x0001).description, "mended");
    }
}

// Each lookup's whole sequence of lines, in order, with the loads it makes.
TEST_F(DfuConfigTest, EachOperationWritesExactlyItsLines)
{
    using Lines = std::vector<std::string>;
    // Wraps the inner lines in the function's entry and exit lines. Text that already starts with
    // a level is a nested call's line and passes unchanged; bare text becomes this function's
    // debug line, so "PID: c030" turns into "5 DFUConfigurationMap::find_corrupt: PID: c030".
    const auto traced = [](const std::string& function, Lines inside = {}) {
        Lines lines{"6 " + function + ": entry"};
        for (auto& line : inside)
            lines.push_back(line.starts_with("5 ") || line.starts_with("6 ") ? line : "5 " + function + ": " + line);
        lines.push_back("6 " + function + ": exit ");
        return lines;
    };
    const auto join = [](std::vector<Lines> parts) {
        Lines lines;
        for (auto& part : parts)
            lines.insert(lines.end(), part.begin(), part.end());
        return lines;
    };
    const std::string load = "DFUConfigurationMap::load_dfu_config", config = "DFUConfigurationMap::find_config",
                      corrupt = "DFUConfigurationMap::find_corrupt", handler = "DFUConfiguration::find_handler";
    const Lines loaded = traced(load);
    // find_config logs its PID before it loads, so the load's lines come second and a failed
    // lookup's message last.
    const auto configLines = [&](const std::string& pid, Lines after = {}) {
        return traced(config, join({{"5 " + config + ": PID: " + pid}, loaded, after}));
    };
    writeConfig(kTwoDevices);
    // Loading here first means that every case below meets a loaded table; the entry also serves
    // the find_handler case.
    const DFUConfiguration first = DFUConfigurationMap::find_config(0xAE00);
    const struct {
        const char* name;
        std::function<void()> run;
        Lines lines;
    } cases[] = {
        {"load", [] { DFUConfigurationMap::load_dfu_config(); }, loaded},
        {"find_config", [] { DFUConfigurationMap::find_config(0xAE00); }, configLines("ae00")},
        {"find_config of an id without entry", [] { DFUConfigurationMap::find_config(0x47E); },
         configLines(" 47e", {"5 " + config + ": map::at"})},
        {"find_corrupt by identity", [] { DFUConfigurationMap::find_corrupt(0x047F, 0xC030); },
         traced(corrupt, join({{"VID:  47f", "PID: c030"}, loaded}))},
        {"find_corrupt by usage page", [] { DFUConfigurationMap::find_corrupt(0x047F, 0xAE00, 0xFFA0); },
         traced(corrupt, join({{"VID:  47f", "PID: ae00", "Usage Page: ffa0"}, configLines("ae00")}))},
        {"find_handler", [&] { first.find_handler("bt", "wpftp"); },
         traced(handler, {"PID: 44544", "type: bt", "transport: wpftp"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        archivetest::clearLog();
        c.run();
        Lines seen;
        for (const auto& line : archivetest::logLines()) {
            EXPECT_EQ(line.logger, "FlashManager") << line.message;
            seen.push_back(std::to_string(line.level) + " " + line.function + ": " + line.message);
        }
        // Comparing whole sequences also catches an extra, missing or reordered line, which a
        // search for single messages would not.
        EXPECT_EQ(seen, c.lines);
    }
}

TEST_F(DfuConfigTest, DevicesAsAnObjectAndMissingParts)
{
    // The member names "b" and "a" are ignored and only their values count as devices. The first
    // has nothing but a PID; the second leaves out VID and Page and carries an unknown system and
    // an unknown key.
    writeConfig(R"({"devices": {"b": {"PID": "0x0002"}, "a": {"PID": "0x0001", "Corrupt": {"PID": "0x9"},
                    "SupportedOS": ["linux", "beos"], "other": 1}}})");
    const DFUConfiguration one = DFUConfigurationMap::find_config(1);
    EXPECT_EQ(one.pid, 1);
    EXPECT_EQ(one.corrupt.vid, 0);
    EXPECT_EQ(one.corrupt.pid, 9);
    EXPECT_TRUE(one.supportedOs.linux);
    EXPECT_FALSE(one.supportedOs.win || one.supportedOs.mac);
    EXPECT_EQ(DFUConfigurationMap::find_config(2).pid, 2);
    EXPECT_EQ(DFUConfigurationMap::find_config(2).find_handler("usb", ""), "");
}

// Our own dfu.config: every product of Devices.config and the simulated
// newer headset, each updatable on Linux and served by known driver classes.
TEST_F(DfuConfigTest, OurConfigurationCoversOurProducts)
{
    const fs::path testdata = fs::path(KRV_TESTDATA_DIR);
    // copy_file does not create missing folders.
    fs::create_directories(configFile().parent_path());
    fs::copy_file(testdata / "dfu.config", configFile());
    const std::set<std::string> drivers = {
        "MirrowDFU",  "AD05DFU", "GantryDCXDFU", "GantryTM4CDFU", "GantryEEPROMDFU", "GantryFlashDFU",
        "DSPTuningDFU", "FwuTuningDFU", "TamberDFU", "VnyDFU", "LiskDFU", "SetID", "TIDFU",
        "QuorvexDFU", "ArdentcHidBoot", "FwuApiDFU", "DaskelDFU", "IloDFU"};

    std::ifstream devicesFile(testdata / "Devices.config");
    const auto devices = nlohmann::json::parse(devicesFile);
    std::vector<uint16_t> products{0xAC40};
    for (const auto& device : devices.at("devices"))
        products.push_back(static_cast<uint16_t>(std::stoul(device.at("ProductID").get<std::string>(), nullptr, 16)));
    for (uint16_t product : products) {
        SCOPED_TRACE(product);
        const DFUConfiguration config = DFUConfigurationMap::find_config(product);
        // An id without entry comes back as pid 0; stopping here keeps the later checks from
        // judging that default.
        ASSERT_EQ(config.pid, product);
        EXPECT_TRUE(config.supportedOs.linux);
        EXPECT_FALSE(config.description.empty());
        const auto& h = config.handlers;
        // Every product names at least one handler (a headset updated over the
        // air may have no USB one).
        bool named = false;
        for (const auto* name : {&h.USB, &h.Base, &h.Headset, &h.Language, &h.HSLanguage, &h.AD05, &h.Tuning,
                                 &h.HSOTA, &h.LanguageOTA, &h.PIC, &h.SetID})
            named = named || !name->empty();
        EXPECT_TRUE(named);
        // An empty name marks a kind the device has no driver for, so just the filled ones are
        // checked against the known classes.
        for (const auto* name : {&h.USB, &h.Base, &h.Headset, &h.Language, &h.HSLanguage, &h.AD05, &h.Tuning,
                                 &h.HSOTA, &h.LanguageOTA, &h.PIC, &h.SetID})
            if (!name->empty()) {
                EXPECT_TRUE(drivers.count(*name)) << *name;
            }
    }
    EXPECT_EQ(DFUConfigurationMap::find_config(0xAC40).find_handler("bt", "wpftp"), "DaskelDFU");
    EXPECT_EQ(DFUConfigurationMap::find_corrupt(0x047F, 0xAC41), Ids{0xAC40});
    // All the lookups above share one parse.
    EXPECT_EQ(testhooks::dfuConfigurationReads(), 1u);
}

} // namespace
} // namespace flashmanager
