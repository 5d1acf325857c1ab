/*
 * Turns JSON scenarios into devices on a simulated bus and checks the result, good or bad.
 * Accepted scenarios are inspected through the plugged devices' config and their answers to reads
 * and writes. The refusal tests mostly run tables: each case loads into a fresh bus, a fragment is
 * searched for in the ScenarioError's message, and the bus must still be empty. Model tests
 * register a factory first, because a scenario refers to its model by name.
 */
#include "sim/scenario.h"

#include "sim/model_registry.h"
#include "sim/wirepath/wirepath_responder.h"
#include "testsupport/hostile_files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

// gtest constructs a new fixture object for each TEST_F, so the temporary directory lives for one
// test and its files are not shared with the next.
class Scenario : public ::testing::Test {
protected:
    // The file name is fixed, so a second call within one test writes to the same path as the
    // first.
    std::string write(const std::string& text)
    {
        const std::string path = (dir / "scenario.json").string();
        krvtest::writeFile(path, text);
        return path;
    }
    krvtest::TempDir dir;
};

const char* const kScenario = R"({"devices": [
  {"id": "headset", "vendorId": "0x047F", "productId": "0xC056", "version": 291,
   "product": "Tova 60", "manufacturer": "Korvane", "serial": "S\u00e9rie 1", "interface": 3,
   "descriptor": "06 a2 ff 09 01 a1 01 85 05 75 08 95 13 09 30 b1 02 c0",
   "featureReports": ["05 01 02"], "stringFailures": {"product": 1},
   "failures": [{"operation": "write", "error": 31, "times": 2}]},
  {"productId": 44545, "installed": false, "serialAsLanguageList": true,
   "descriptor": "0x06 0x00 0xff 0x09 0x01 0xa1 0x01 0xc0"}
]})";

TEST_F(Scenario, PlugsItsDevicesWithTheirSettings)
{
    sim::Bus bus;
    sim::loadScenarioFile(bus, write(kScenario));
    auto devices = bus.devices();
    // This one is an ASSERT because the lines below index both devices; going on with fewer would
    // read past the end.
    ASSERT_EQ(devices.size(), 2u);
    const sim::DeviceConfig headset = devices[0]->config();
    EXPECT_EQ(headset.id, "headset");
    EXPECT_EQ(headset.vendorId, 0x047F);
    EXPECT_EQ(headset.productId, 0xC056);
    EXPECT_EQ(headset.version, 291);
    EXPECT_EQ(headset.interfaceNumber, 3);
    EXPECT_EQ(headset.serial, std::wstring(L"S\u00e9rie 1"));
    EXPECT_EQ(headset.descriptor.size(), 18u);
    std::wstring text;
    // A count of 1 under stringFailures makes just the first product read return 31; the second
    // succeeds and fills in the text.
    EXPECT_EQ(devices[0]->readString(sim::StringKind::Product, text), 31u);
    EXPECT_EQ(devices[0]->readString(sim::StringKind::Product, text), 0u);
    EXPECT_EQ(text, L"Tova 60");
    // Only the report id is set and the other bytes start at zero, so the 0x02 checked below must
    // have come from the scenario's "05 01 02" report.
    uint8_t feature[3] = {0x05};
    EXPECT_EQ(devices[0]->answer(sim::Operation::GetFeature, feature), 0u);
    EXPECT_EQ(feature[2], 0x02);
    // "times": 2 means two writes fail with the configured error 31 and the third goes through.
    EXPECT_EQ(devices[0]->receive(sim::Operation::Write, feature), 31u);
    EXPECT_EQ(devices[0]->receive(sim::Operation::Write, feature), 31u);
    EXPECT_EQ(devices[0]->receive(sim::Operation::Write, feature), 0u);

    const sim::DeviceConfig other = devices[1]->config();
    // The entry gives no vendorId, so this is the loader's default.
    EXPECT_EQ(other.vendorId, 0x047F);
    EXPECT_EQ(other.productId, 0xAE01);
    EXPECT_FALSE(other.installed);
    // An entry without an id still gets one.
    EXPECT_FALSE(other.id.empty());
    // A product that was left out stays unset, which is distinct from an empty string.
    EXPECT_FALSE(other.product.has_value());
    EXPECT_EQ(devices[1]->readString(sim::StringKind::Serial, text), 0u);
    // With serialAsLanguageList the read succeeds but yields the single character 0x0409, although
    // the entry has no serial at all.
    EXPECT_EQ(text, std::wstring(1, wchar_t(0x0409)));
}

TEST_F(Scenario, AnInvalidScenarioSaysWhereAndPlugsNothing)
{
    // Each row pairs a scenario with text its error must contain. Apart from the flaw under test,
    // the device rows carry the smallest valid entry (a productId and descriptor "c0"), so the
    // error can only come from that flaw. 0x10000 is one more than a 16-bit product id can hold.
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "not valid JSON"},
        {R"({"device": []})", "\"devices\" array"},
        {R"({"devices": [{"descriptor": "c0"}]})", "devices[0]: productId is missing"},
        {R"({"devices": [{"productId": 1}]})", "devices[0]: descriptor is missing"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0"}, {"productId": "0x10000", "descriptor": "c0"}]})",
         "devices[1].productId"},
        {R"({"devices": [{"productId": 1, "descriptor": "c"}]})", "devices[0].descriptor"},
        {R"({"devices": [{"productId": 1, "descriptor": "zz"}]})", "devices[0].descriptor"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "model": "nope"}]})", "unknown device model"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "failures": [{"operation": "read", "error": 1}]}]})",
         "devices[0].failures[0].operation"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "stringFailures": {"name": 1}}]})",
         "unknown string"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "product": 5}]})", "devices[0].product"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "featureReports": [""]}]})", "featureReports[0]"},
    };
    for (auto [text, where] : cases) {
        // The trace adds the scenario text to a failure message, which is how a failing row of the
        // table is recognised.
        SCOPED_TRACE(text);
        sim::Bus bus;
        try {
            sim::loadScenarioText(bus, text);
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        }
        // Loading is all or nothing: in the "0x10000" row devices[0] is valid, yet it must not be
        // left on the bus when devices[1] is refused.
        EXPECT_TRUE(bus.devices().empty());
    }
    sim::Bus bus;
    // A file that does not exist must raise the same exception type as bad content, so callers
    // need one handler.
    EXPECT_THROW(sim::loadScenarioFile(bus, (dir / "missing.json").string()), sim::ScenarioError);
}

TEST_F(Scenario, NamedModelsGetTheirResponder)
{
    // The empty struct is enough because Responder's callbacks all have default implementations.
    struct Marker : sim::Responder {};
    // Null is let through along with objects, so the factory also works for an entry that has no
    // modelOptions.
    sim::registerModel("marker-test", [](sim::DeviceModel&, const nlohmann::json& options) {
        if (!options.is_null() && !options.is_object())
            throw std::invalid_argument("modelOptions must be an object");
        return std::make_shared<Marker>();
    });
    sim::Bus bus;
    EXPECT_NO_THROW(sim::loadScenarioText(
        bus, R"({"devices": [{"productId": 1, "descriptor": "c0", "model": "marker-test"}]})"));
    EXPECT_EQ(bus.devices().size(), 1u);
    sim::Bus other;
    // The factory throws std::invalid_argument for the number 3; EXPECT_THROW passes only if the
    // loader has turned that into a ScenarioError.
    EXPECT_THROW(sim::loadScenarioText(other, R"({"devices": [{"productId": 1, "descriptor": "c0",
                  "model": "marker-test", "modelOptions": 3}]})"),
                 sim::ScenarioError);
    EXPECT_TRUE(other.devices().empty());
}

TEST_F(Scenario, HostileFilesAreRefusedWithTheFileNamed)
{
    for (const auto& c : krvtest::hostileJsonFiles()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / "hostile.json";
        // All cases share one path, and remove_all also clears a directory tree and does not mind
        // a missing path, so each case starts from nothing.
        std::filesystem::remove_all(path);
        c.make(path);
        sim::Bus bus;
        // Stays empty if the load is accepted, and then the prefix check below fails, so no
        // separate "accepted" branch is needed.
        std::string error;
        krvtest::runGuarded(path, [&] {
            try {
                sim::loadScenarioFile(bus, path.string());
            } catch (const sim::ScenarioError& e) {
                error = e.what();
                EXPECT_EQ(e.file(), path.string());
            }
        });
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // when the message opens with the path and a colon, and npos otherwise.
        EXPECT_EQ(error.rfind(path.string() + ":", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_TRUE(bus.devices().empty());
        std::filesystem::remove_all(path);
    }
}

// A model that reads its options the way protocol models do: through the
// JSON library's typed getters and the standard number conversions.
void registerStrictModel()
{
    // These conversions throw the libraries' own exceptions: get<int>() on an object and
    // get<std::string>() on the number 7 raise a JSON type error, and stoul on 21 digits raises
    // std::out_of_range. The null responder is fine here because only the reading of options is
    // tested.
    sim::registerModel("strict-test", [](sim::DeviceModel&, const nlohmann::json& options) {
        if (options.contains("reportLength"))
            (void)options.at("reportLength").get<int>();
        if (options.contains("settingId"))
            (void)std::stoul(options.at("settingId").get<std::string>());
        return std::shared_ptr<sim::Responder>();
    });
}

TEST_F(Scenario, WrongTypesAndHugeNumbersAreScenarioErrors)
{
    registerStrictModel();
    // The numbers fail at different stages: 1e400 exceeds a double and stops the parser,
    // 99999999999999999999 exceeds 64 bits, and 18446744073709551615 is the largest 64-bit value,
    // so it parses and must be refused by range. The texts are std::string because the last one is
    // assembled at run time.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "version": 1e400}]})", "number overflow"},
        {R"({"devices": [{"productId": 99999999999999999999, "descriptor": "c0"}]})", "devices[0].productId"},
        {R"({"devices": [{"productId": 18446744073709551615, "descriptor": "c0"}]})", "too large"},
        {R"({"devices": [{"productId": "123456789012345678901", "descriptor": "c0"}]})", "devices[0].productId"},
        {R"({"devices": [{"productId": 1.5, "descriptor": "c0"}]})", "got 1.5"},
        {R"({"devices": [{"productId": [1], "descriptor": "c0"}]})", "got an array of 1"},
        {R"({"devices": [{"productId": 1, "descriptor": {"a": 1}}]})", "got an object of 1 members"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "model": "strict-test",
             "modelOptions": {"reportLength": {}}}]})", "devices[0].modelOptions"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "model": "strict-test",
             "modelOptions": {"settingId": "123456789012345678901"}}]})", "devices[0].modelOptions"},
        {R"({"devices": [{"productId": 1, "descriptor": "c0", "model": "strict-test",
             "modelOptions": {"settingId": 7}}]})", "devices[0].modelOptions"},
        {R"({"devices": [{"productId": 1, "descriptor": ")" + std::string(5000, 'z') + R"("}]})", "\"zz"},
    };
    for (const auto& [text, where] : cases) {
        // Cut short because one scenario holds a descriptor of 5000 characters.
        SCOPED_TRACE(text.substr(0, 120));
        sim::Bus bus;
        try {
            sim::loadScenarioText(bus, text);
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
            // Matters for the 5000-character descriptor: the message must show its beginning
            // without repeating all of it.
            EXPECT_LT(std::string(e.what()).size(), 400u) << "the error quotes a bounded excerpt";
        } catch (const std::exception& e) {
            // Reports an exception that was not converted as a failure of this row, and the loop
            // carries on with the next.
            ADD_FAILURE() << "escaped as another exception: " << e.what();
        }
        EXPECT_TRUE(bus.devices().empty());
    }
}

TEST_F(Scenario, WrongWirepathOptionsAreScenarioErrors)
{
    // Must come before the loads; without it they would fail on the unknown model and never reach
    // the options.
    sim::wirepath::registerWirepathModel();
    // Each row breaks one option by type or by size: 0x1FFFF needs 17 bits, and the settings key
    // has 21 digits.
    const char* const options[] = {
        R"({"reportLength": {}})",
        R"({"reportId": "two"})",
        R"({"settings": {"123456789012345678901": "00"}})",
        R"({"settings": {"0x10": 5}})",
        R"({"metadata": {"commands": ["0x1FFFF"]}})",
        R"({"parts": [7]})",
    };
    for (const char* o : options) {
        SCOPED_TRACE(o);
        sim::Bus bus;
        // The options are spliced in as raw JSON, and the closing "}]}" ends the device, the array
        // and the root object in turn.
        const std::string text = std::string(R"({"devices": [{"productId": 1, "descriptor": "c0", "model": "wirepath",
                                                  "modelOptions": )") + o + "}]}";
        try {
            sim::loadScenarioText(bus, text);
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find("devices[0].modelOptions"), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "escaped as another exception: " << e.what();
        }
        EXPECT_TRUE(bus.devices().empty());
    }
}

TEST_F(Scenario, DuplicateInterfacesAndTooManyDevicesAreRefused)
{
    // A device is identified by id and interface together. In the first case differing product ids
    // do not help; in the second the omitted interface counts as 0 and collides with the explicit
    // 0.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"devices": [{"id": "a", "interface": 3, "productId": 1, "descriptor": "c0"},
                         {"id": "a", "interface": 3, "productId": 2, "descriptor": "c0"}]})",
         "devices[1]: a second entry for device \"a\" interface 3"},
        {R"({"devices": [{"id": "a", "productId": 1, "descriptor": "c0"},
                         {"id": "a", "interface": 0, "productId": 1, "descriptor": "c0"}]})",
         "a second entry for device \"a\" interface 0"},
    };
    for (const auto& [text, expected] : cases) {
        sim::Bus bus;
        try {
            sim::loadScenarioText(bus, text);
            ADD_FAILURE() << "accepted";
        } catch (const sim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
        EXPECT_TRUE(bus.devices().empty());
    }

    // The entries are identical and have no id, so a full load also shows that generated ids do
    // not trip the duplicate rule.
    auto scenarioOf = [](size_t count) {
        nlohmann::json devices = nlohmann::json::array();
        for (size_t i = 0; i < count; ++i)
            devices.push_back({{"productId", 1}, {"descriptor", "c0"}});
        return nlohmann::json{{"devices", devices}}.dump();
    };
    sim::Bus full;
    // The limit itself is allowed; one device more is refused as a whole.
    EXPECT_NO_THROW(sim::loadScenarioText(full, scenarioOf(sim::kMaxScenarioDevices)));
    EXPECT_EQ(full.devices().size(), sim::kMaxScenarioDevices);
    sim::Bus over;
    try {
        sim::loadScenarioText(over, scenarioOf(sim::kMaxScenarioDevices + 1));
        ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError& e) {
        // The figures are written out, so a change of kMaxScenarioDevices needs this text changed
        // too.
        EXPECT_NE(std::string(e.what()).find("257 devices, more than the 256 allowed"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(over.devices().empty());
}

TEST_F(Scenario, ADescriptorTheCheckRefusesIsNamedWithItsReason)
{
    // Refuses only a descriptor that is the lone byte C0. The first device's "a1 01 c0" passes, so
    // the error has to carry index 1.
    auto check = [](std::span<const uint8_t> descriptor) -> std::optional<std::string> {
        if (descriptor.size() == 1 && descriptor[0] == 0xC0)
            return std::string("End Collection without a collection at byte 0");
        return std::nullopt;
    };
    sim::Bus bus;
    try {
        sim::loadScenarioText(bus, R"({"devices": [{"productId": 1, "descriptor": "a1 01 c0"},
                                                   {"productId": 2, "descriptor": "c0"}]})", check);
        ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError& e) {
        // The whole message is compared: a scenario loaded from text is called "scenario", where
        // one from a file is called by its path.
        EXPECT_STREQ(e.what(), "scenario: devices[1].descriptor: End Collection without a collection at byte 0");
    }
    EXPECT_TRUE(bus.devices().empty());
}

TEST(ScenarioFiles, EveryCheckedInScenarioLoads)
{
    const std::filesystem::path folder = std::filesystem::path(KRV_SCENARIO_DIR);
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        SCOPED_TRACE(entry.path().string());
        sim::Bus bus;
        try {
            sim::loadScenarioFile(bus, entry.path().string());
            EXPECT_FALSE(bus.devices().empty());
        } catch (const sim::ScenarioError& e) {
            // Protocol models other than Wirepath register themselves in their
            // own libraries, which this test does not link.
            EXPECT_NE(std::string(e.what()).find("unknown device model"), std::string::npos) << e.what();
        }
        ++files;
    }
    // Without this the test would pass on a folder that holds no .json file.
    EXPECT_GT(files, 0u);
}

} // namespace
