// Starting an update: each check's result code and message, the filters,
// and the temporary folder a refused update leaves behind (none).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/dfu_base.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/update_test_support.h"
#include "testsupport/immutable_folder.h"
#include "testsupport/temp_dir.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/bus.h"
#include "sim/descriptors.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr const char* kStart = "FlashManager::StartDFU";

// 0x4319: every kind of driver, Linux; 0x4320: Windows only; 0x4321: no
// driver for "bt" over USB; 0x4322: configured, updated through its parent 0x4319.
constexpr const char* kDfuConfig = R"({"devices": [
  {"PID": "0x4319", "DFUHandlers": {"USB": "StartTestDriver", "Tuning": "StartTestDriver", "Headset": "StartTestDriver",
                                    "Language": "StartTestDriver", "SetID": "StartTestDriver"},
   "Corrupt": {"VID": "0x047F", "PID": "0xC319", "Page": "0xFFA0"}, "SupportedOS": ["linux"]},
  {"PID": "0x4320", "DFUHandlers": {"USB": "StartTestDriver"}, "SupportedOS": ["win"]},
  {"PID": "0x4321", "DFUHandlers": {"USB": "StartTestDriver"}, "SupportedOS": ["linux"]},
  {"PID": "0x4322", "DFUHandlers": {"USB": "StartTestDriver"}, "SupportedOS": ["linux"], "Parent": ["0x4319"]}
]})";

// A device's command answering the battery level and a version per kind
// (a kind without an entry fails).
class VersionCommand : public krvtest::client::FullCommand {
public:
    uint32_t battery = 3;
    DMResult batteryResult = DMResult(0);
    std::map<int, std::wstring> versions;
    std::optional<uint32_t> hostPid; // the product this peripheral is attached to

    DMResult getHostDeviceProductId(uint32_t* productId) override
    {
        if (!hostPid)
            return DMResult(1);
        *productId = *hostPid;
        return DMResult(0);
    }

    DMResult getBatteryLevel(uint32_t* level) override
    {
        *level = battery;
        return batteryResult;
    }
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override
    {
        const auto it = versions.find(kind);
        if (it == versions.end() || static_cast<size_t>(size) <= it->second.size())
            return DMResult(1);
        std::wmemcpy(buffer, it->second.c_str(), it->second.size() + 1);
        return DMResult(0);
    }
};

struct Component {
    std::string pid = "4319";
    std::string type = "usb";
    std::string transport = "usb";
    std::string filename = "usb.bin";
    std::string version = "120";
};

std::string rulesJson(const std::vector<Component>& components, const std::vector<std::string>& pstore)
{
    std::string text = R"({"version": "1.0", "components": [)";
    for (size_t i = 0; i < components.size(); ++i) {
        const Component& c = components[i];
        text += (i ? "," : "") + std::string(R"({"pid": ")") + c.pid + R"(", "type": ")" + c.type +
                R"(", "transport": ")" + c.transport + R"(", "filename": ")" + c.filename + R"(", "version": ")" +
                c.version + R"("})";
    }
    text += "]";
    if (!pstore.empty()) {
        text += R"(, "pstoremap": [)";
        for (size_t i = 0; i < pstore.size(); ++i)
            text += (i ? "," : "") + std::string(R"({"filename": ")") + pstore[i] + R"(", "version": "1"})";
        text += "]";
    }
    return text + "}";
}

class StartDFU : public testing::Test {
public:
    void SetUp() override
    {
        scratch.emplace();
        root = scratch->path();
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "common" / "Korvane" / "Calder" / "Config");
        std::ofstream(root / "common" / "Korvane" / "Calder" / "Config" / "dfu.config") << kDfuConfig;
        const char* tmp = std::getenv("TMPDIR");
        savedTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::unsetenv("KRVNEXO_SDK");
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
        flashmanager::testhooks::resetDfuConfiguration();
        flashmanager::DFURegistry::Register("StartTestDriver", [](auto component, auto config, auto folder) {
            return new flashmanager::DFUBase(component, config, folder);
        });

        device.command = &command;
        devices.devices = {&device};
        devices.single = &device;
        command.versions = {{1, L"1.2.3"}};
        command.battery = 3;
        command.batteryResult = DMResult(0);
        krvtest::update::useDeviceManager(&devices);
        krvtest::update::captureModuleLog();
        bus.backend().answer(krvtest::update::LockingBackend::Status::Taken, "");
        if (const auto why = krvtest::update::updateFolderRefused())
            GTEST_FAIL() << "the update folder is refused: " << *why;
    }
    void TearDown() override
    {
        krvtest::update::useDeviceManager(nullptr);
        flashmanager::testhooks::resetDfuConfiguration();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        immutable.reset();
        if (savedTmp)
            ::setenv("TMPDIR", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        scratch.reset();
    }

    // The archive: rules.json for the components and a file per component
    // (unless listed in `missing`).
    std::string archive(const std::vector<Component>& components, const std::vector<std::string>& missing = {},
                        const std::vector<std::string>& pstore = {})
    {
        std::vector<archivetest::Entry> entries{{"rules.json", rulesJson(components, pstore)}};
        for (const Component& c : components)
            if (std::find(missing.begin(), missing.end(), c.filename) == missing.end())
                entries.push_back({c.filename, "firmware " + c.filename});
        const fs::path file = root / ("fw" + std::to_string(++archives) + ".zip");
        archivetest::writeZip(file, entries);
        return file.string();
    }

    int start(const std::string& path, const std::string& rulesPath = "", uint16_t language = 0)
    {
        flashmanager::FlashManager* manager = new flashmanager::FlashManager();
        // A started update's frame driver fails its component; without
        // retries the update ends at once, with no replug request to wait for.
        manager->SetRetries(0);
        krvtest::update::takeLog();
        const int code = manager->StartDFU(path, rulesPath, language);
        log = krvtest::update::takeLog();
        manager->Release();
        return code;
    }
    // The manager's messages after the "temporary folder: " line.
    std::vector<std::string> messages() const
    {
        auto lines = krvtest::update::infoLines(log, kStart);
        if (!lines.empty() && lines.front().rfind("temporary folder: ", 0) == 0)
            lines.erase(lines.begin());
        return lines;
    }
    // Where the update folders are made: directly in the temporary folder.
    fs::path tempRoot() const { return root / "tmp"; }

    std::optional<krvtest::TempDir> scratch;  // the fixture's own folder
    fs::path root;
    // Root's temporary folder it can make nothing in, while a row uses it.
    std::optional<krvtest::ImmutableFolder> immutable;
    std::optional<std::string> savedTmp;
    int archives = 0;
    std::vector<krvtest::update::LogLine> log;
    // No hidden (bricked) devices; the doubles' devices are on no bus, so
    // their update locks come out as a test says.
    krvtest::update::ScopedLockingBackend bus;
    krvtest::client::RecordingManager devices;
    krvtest::client::FakeDevice device{0x4319};
    krvtest::client::FakeDevice dev4320{0x4320};
    krvtest::client::FakeDevice dev4321{0x4321};
    VersionCommand command;
};

TEST_F(StartDFU, EachCheckReturnsItsCodeAfterItsMessage)
{
    const std::vector<Component> usb{Component{}};
    const struct {
        const char* name;
        std::function<std::string(StartDFU&)> arrange; // returns the archive path
        int code;
        std::vector<testing::Matcher<std::string>> messages;
    } cases[] = {
        {"no temporary folder",
         [&](StartDFU& t) {
             // A missing folder: an unprivileged process takes it and finds
             // nothing there, while root ignores it for its default; root
             // meets a folder of its own it can make nothing in instead.
             if (::geteuid() != 0) {
                 ::setenv("TMPDIR", (t.root / "missing").c_str(), 1);
                 return t.archive(usb);
             }
             const fs::path frozen = t.root / "immutable";
             fs::create_directories(frozen);
             ::chmod(frozen.c_str(), 0700);
             t.immutable.emplace(frozen);
             ::setenv("TMPDIR", frozen.c_str(), 1);
             return t.immutable->made ? t.archive(usb) : std::string();
         },
         18,
         {testing::EndsWith(::geteuid() == 0 ? ": Operation not permitted" : ": No such file or directory"),
          "Unable to create temp folder"}},
        {"not a zip",
         [&](StartDFU& t) {
             std::ofstream(t.root / "bad.zip") << "not a zip";
             return (t.root / "bad.zip").string();
         },
         15, {"Invalid firmware archive"}},
        {"no manifest",
         [&](StartDFU& t) {
             archivetest::writeZip(t.root / "nomanifest.zip", {{"usb.bin", "x"}});
             return (t.root / "nomanifest.zip").string();
         },
         14, {"Invalid rules file"}},
        {"manifest without components", [&](StartDFU& t) { return t.archive({}); }, 14, {"Invalid rules file"}},
        {"a file missing",
         [&](StartDFU& t) { return t.archive(usb, {"usb.bin"}); },
         13, {"Incomplete firmware archive"}},
        {"product not configured",
         [&](StartDFU& t) {
             Component c;
             c.pid = "4399";
             return t.archive({c});
         },
         4, {"Not supported"}},
        {"another update holds the device",
         [&](StartDFU& t) {
             t.bus.backend().answer(krvtest::update::LockingBackend::Status::Busy, "held elsewhere");
             return t.archive(usb);
         },
         0, {"update lock: held elsewhere", "DFU is already in progress"}},
        {"the device's lock cannot be had",
         [&](StartDFU& t) {
             t.bus.backend().answer(krvtest::update::LockingBackend::Status::Failed, "cannot lock /dev/hidraw3: denied");
             return t.archive(usb);
         },
         8, {"cannot lock the device for the update: cannot lock /dev/hidraw3: denied", "Unable to lock the device"}},
        {"no device",
         [&](StartDFU& t) {
             t.devices.devices.clear();
             t.devices.single = nullptr;
             return t.archive(usb);
         },
         2, {"No such device"}},
        {"no driver for the type",
         [&](StartDFU& t) {
             Component c;
             c.pid = "4321";
             c.type = "bt";
             t.dev4321.command = &t.command;
             t.devices.devices = {&t.dev4321};
             t.devices.single = &t.dev4321;
             return t.archive({c});
         },
         17, {"Handler not implemented"}},
        {"already installed (\"0120\" against 120)",
         [&](StartDFU& t) {
             Component c;
             c.version = "0120";
             t.command.versions[1] = L"120";
             return t.archive({c});
         },
         11, {"Up to date"}},
        {"configured for Windows only",
         [&](StartDFU& t) {
             Component c;
             c.pid = "4320";
             t.dev4320.command = &t.command;
             t.devices.devices = {&t.dev4320};
             t.devices.single = &t.dev4320;
             return t.archive({c});
         },
         12, {"OS not supported"}},
        {"no host command",
         [&](StartDFU& t) {
             t.device.command = nullptr;
             return t.archive(usb);
         },
         7, {"Prerequisites check failed"}},
        {"battery low",
         [&](StartDFU& t) {
             t.command.battery = 1;
             return t.archive(usb);
         },
         5, {"Prerequisites check failed"}},
        {"started", [&](StartDFU& t) { return t.archive(usb); }, 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = c.arrange(*this);
        if (path.empty()) // root where the file system has no immutable folders
            continue;
        EXPECT_EQ(start(path), c.code);
        EXPECT_THAT(messages(), ElementsAreArray(c.messages));
    }
}

// Beside the line of each refusal stands its cause, logged once by the step
// that refused: the zip library's or the system's text.
TEST_F(StartDFU, ARefusedArchiveRulesFileOrConfigurationLogsItsCause)
{
    const std::vector<Component> usb{Component{}};
    const struct {
        const char* name;
        std::function<std::string(StartDFU&)> arrange; // returns the archive path
        const char* line;
        const char* cause; // a fragment of one line of another step
    } cases[] = {
        {"not a zip",
         [&](StartDFU& t) {
             std::ofstream(t.root / "bad.zip") << "not a zip";
             return (t.root / "bad.zip").string();
         },
         "Invalid firmware archive", "bad.zip: Not a zip archive"},
        {"no manifest",
         [&](StartDFU& t) {
             archivetest::writeZip(t.root / "nomanifest.zip", {{"usb.bin", "x"}});
             return (t.root / "nomanifest.zip").string();
         },
         "Invalid rules file", "/rules.json: No such file or directory"},
        {"no dfu.config",
         [&](StartDFU& t) {
             fs::remove(t.root / "common" / "Korvane" / "Calder" / "Config" / "dfu.config");
             return t.archive(usb);
         },
         "Not supported", "dfu.config: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(c.arrange(*this));
        EXPECT_EQ(messages(), std::vector<std::string>{c.line});
        const auto holding = std::count_if(log.begin(), log.end(), [&](const krvtest::update::LogLine& line) {
            return line.message.find(c.cause) != std::string::npos;
        });
        EXPECT_EQ(holding, 1);
    }
}

TEST_F(StartDFU, DetailLinesBeforeTheFailures)
{
    using krvtest::update::infoLines;
    // Two missing files and a pstore file missing: each logged, then 13.
    Component second;
    second.type = "tuning";
    second.filename = "tuning.bin";
    EXPECT_EQ(start(archive({Component{}, second}, {"usb.bin", "tuning.bin"}, {"p.bin"})), 13);
    EXPECT_THAT(infoLines(log, "FlashManager::validate_archive"),
                ElementsAre("filename: usb.bin false", "filename: tuning.bin false", "filename: p.binfalse"));

    command.battery = 0;
    EXPECT_EQ(start(archive({Component{}})), 5);
    EXPECT_THAT(infoLines(log, "FlashManager::check_prerequisites"), ElementsAre("battery level is: empty"));

    device.command = nullptr;
    EXPECT_EQ(start(archive({Component{}})), 7);
    EXPECT_THAT(infoLines(log, "FlashManager::check_prerequisites"),
                ElementsAre("Unable to retrieve device's Host Command"));
}

TEST_F(StartDFU, AManifestNameOutsideTheFolderCountsAsMissing)
{
    // The file exists on the host, but no driver may be pointed at it.
    const std::string outside = (root / "host.bin").string();
    std::ofstream(outside) << "host file";
    Component c;
    c.filename = outside;
    std::vector<archivetest::Entry> entries{{"rules.json", rulesJson({c}, {"../../../host.bin"})}};
    archivetest::writeZip(root / "escape.zip", entries);
    EXPECT_EQ(start((root / "escape.zip").string()), 13);
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::validate_archive"),
                ElementsAre("filename: " + outside + " false", "filename: ../../../host.binfalse"));
}

TEST_F(StartDFU, ManifestNamesMatchEntriesWithoutRegardToCase)
{
    // The driver reads its file through the path the update gives it.
    std::string driverRead;
    flashmanager::DFURegistry::Register("StartTestDriver", [&driverRead](auto component, auto config, auto folder) {
        auto* driver = new flashmanager::DFUBase(component, config, folder);
        driverRead = archivetest::readBytes(driver->get_file_path());
        return driver;
    });
    Component upper;
    upper.filename = "FW.bin";
    archivetest::writeZip(root / "case.zip", {{"Rules.JSON", rulesJson({upper}, {"P.BIN"})},
                                              {"fw.bin", "lower-case firmware"},
                                              {"p.bin", "pstore"}});
    EXPECT_EQ(start((root / "case.zip").string()), 9);
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::validate_archive"),
                ElementsAre("filename: FW.bin true", "filename: P.BINtrue"));
    EXPECT_EQ(driverRead, "lower-case firmware");

    // A name that two entries match is refused.
    archivetest::writeZip(root / "twice.zip",
                          {{"rules.json", rulesJson({upper}, {})}, {"fw.bin", "one"}, {"Fw.Bin", "two"}});
    EXPECT_EQ(start((root / "twice.zip").string()), 13);
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::validate_archive"),
                ElementsAre("filename: FW.bin false"));
}

TEST_F(StartDFU, AnotherUsersFoldersInTheTemporaryFolder)
{
    // Planted under the name the update folders' parent once had, by another
    // user: the update runs in a fresh folder of its own beside it.
    const fs::path planted = root / "tmp" / ("KorvaneNexo-" + std::to_string(::geteuid()));
    fs::create_directory(planted);
    ::chmod(planted.c_str(), 0777);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(start(archive({Component{}})), 9);
    EXPECT_TRUE(fs::is_empty(planted));

    // A temporary folder that others may write to: refused before anything
    // is made in it. A program run as root takes no such TMPDIR and updates
    // in the system's temporary folder instead.
    ::chmod((root / "tmp").c_str(), 0777);
    if (::geteuid() == 0) {
        EXPECT_EQ(start(archive({Component{}})), 9);
    } else {
        EXPECT_EQ(start(archive({Component{}})), 18);
        EXPECT_THAT(messages(), ElementsAre(testing::HasSubstr("is writable by group or others"),
                                            "Unable to create temp folder"));
    }
    std::vector<fs::path> inTmp;
    for (const auto& entry : fs::directory_iterator(root / "tmp"))
        inTmp.push_back(entry.path());
    EXPECT_THAT(inTmp, ElementsAre(planted));
}

TEST_F(StartDFU, ComponentsAreReadFromTheExtractedFolderWhateverItsPathLeadsToLater)
{
    // When the driver starts, the temporary folder's path leads to another
    // folder holding a firmware of the same name: the driver still reads the
    // archive's.
    std::string seen;
    flashmanager::DFURegistry::Register("StartTestDriver", [&](auto component, auto config, auto folder) {
        if (folder.empty() || fs::exists(root / "moved"))  // the prerequisites' driver has no folder
            return new flashmanager::DFUBase(component, config, folder);
        fs::rename(tempRoot(), root / "moved");
        for (const auto& entry : fs::directory_iterator(root / "moved"))
            krvtest::writeFile(tempRoot() / entry.path().filename() / component.filename, "planted");
        std::ifstream in(fs::path(folder) / component.filename, std::ios::binary);
        seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return new flashmanager::DFUBase(component, config, folder);
    });
    EXPECT_EQ(start(archive({Component{}})), 9);
    EXPECT_EQ(seen, "firmware usb.bin");
}

TEST_F(StartDFU, ARefusedUpdateRemovesOnlyItsOwnFolder)
{
    std::string other;
    ASSERT_TRUE(Korvane::SystemUtils::MakeTempFolder(other));
    std::ofstream(fs::path(other) / "busy.bin") << "another update";
    command.battery = 1;
    EXPECT_EQ(start(archive({Component{}})), 5);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(tempRoot()))
        left.push_back(entry.path());
    EXPECT_THAT(left, ElementsAre(fs::path(other)));
    EXPECT_TRUE(fs::exists(fs::path(other) / "busy.bin"));
}

TEST_F(StartDFU, FilterRows)
{
    Component usb;
    usb.version = "120";
    command.versions = {{1, L"120"}};
    const std::string installed = archive({usb});
    // Equal versions: 11; a language asked for, the check off, or a rules
    // path given: the update starts.
    EXPECT_EQ(start(installed), 11);
    EXPECT_EQ(start(installed, "", 0x0409), 9);
    const fs::path rules = root / "rules.json";
    std::ofstream(rules) << rulesJson({usb}, {});
    EXPECT_EQ(start(installed, rules.string()), 9);

    // A device newer than the component keeps it.
    command.versions = {{1, L"121"}};
    EXPECT_EQ(start(installed), 9);
    // A version that is not a decimal number, or none at all, keeps it.
    command.versions = {{1, L"1.2.0"}};
    EXPECT_EQ(start(installed), 9);
    command.versions = {};
    EXPECT_EQ(start(installed), 9);
    // Neither a missing device version nor a component version that is
    // missing or no number counts as 0: a component at "0" is not taken for
    // the version the device does not give, and a device at 0 does not match
    // a component without a number.
    Component zero;
    zero.version = "0";
    EXPECT_EQ(start(archive({zero})), 9);
    command.versions = {{1, L"0"}};
    for (const char* version : {"", "abc"}) {
        Component unnumbered;
        unnumbered.version = version;
        EXPECT_EQ(start(archive({unnumbered})), 9) << "component version \"" << version << "\"";
    }

    // "setid" has no version kind to compare: it stays.
    Component setid;
    setid.type = "setid";
    setid.filename = "setid.bin";
    command.versions = {{1, L"120"}, {9, L"120"}};
    EXPECT_EQ(start(archive({setid})), 9);
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::is_up_to_date"), ElementsAre("Component type: setid"));

    // "hs" and "lang" with the device at 0 or 0xFFFF: the USB version rules.
    Component hs;
    hs.type = "hs";
    hs.filename = "hs.bin";
    Component lang;
    lang.type = "lang";
    lang.filename = "lang.bin";
    const std::string headset = archive({hs, lang});
    command.versions = {{1, L"0"}, {3, L"0"}, {7, L"65535"}};
    EXPECT_EQ(start(headset), 11);
    command.versions = {{1, L"120"}, {3, L"0"}, {7, L"65535"}};
    EXPECT_EQ(start(headset), 11);
    command.versions = {{1, L"7"}, {3, L"0"}, {7, L"0"}};
    EXPECT_EQ(start(headset), 9);
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::is_type_up_to_date"),
                ElementsAre("component version: 120", "device version: 0", "USB version: 7", "component version: 120",
                            "device version: 0", "USB version: 7"));
}

// The steps a start runs, by the whole sequence of the manager's lines
// (level, function, message) up to the launch of the worker.
TEST_F(StartDFU, TheStepsOfAStartAreTracedInOrder)
{
    const std::string random = "qwertyuioplkjhgfdsazxcvbnm1234567890";
    Korvane::SystemUtils::setFolderNamesForTests([&] { return random; });
    const std::string folder = "ROOT/tmp/" + Korvane::SystemUtils::GetTempFolderPrefix() + std::to_string(::getpid()) +
                               "-" + random;
    using Lines = krvtest::LogLines;
    const auto traced = [](const std::string& function, Lines inside = {}) {
        return krvtest::tracedLines(function, std::move(inside));
    };
    const auto join = krvtest::joinLines;
    const Lines config = traced("DFUConfigurationMap::find_config",
                                join({{"5 DFUConfigurationMap::find_config PID: 4319"},
                                      traced("DFUConfigurationMap::load_dfu_config")}));
    const auto handler = [&](const std::string& type) {
        return traced("DFUConfiguration::find_handler",
                      {"5 DFUConfiguration::find_handler PID: 17177", "5 DFUConfiguration::find_handler type: " + type,
                       "5 DFUConfiguration::find_handler transport: usb"});
    };
    const auto head = [&](int number, const std::string& file, int rulesLength, int fileLength) {
        const std::string archive = "ROOT/fw" + std::to_string(number) + ".zip";
        const auto entry = [&](const std::string& name, int length) {
            return traced("zip::ExtractFile",
                          {"5 zip::ExtractFile archive: " + archive, "5 zip::ExtractFile filename: " + name,
                           "5 zip::ExtractFile uncompressed file length: " + std::to_string(length)});
        };
        return join({{"6 FlashManager::StartDFU entry", "5 FlashManager::StartDFU temporary folder: " + folder},
                     traced("zip::ExtractFiles",
                            join({{"5 zip::ExtractFiles archive: " + archive},
                                  traced("zip::GetFileList",
                                         {"5 zip::GetFileList archive: " + archive, "5 zip::GetFileList file count: 2",
                                          "5 zip::GetFileList filename: rules.json",
                                          "5 zip::GetFileList filename: " + file}),
                                  entry("rules.json", rulesLength), entry(file, fileLength)})),
                     traced("ParseRulesFile"),
                     traced("FlashManager::validate_archive", {"5 FlashManager::validate_archive filename: " + file + " true"}),
                     traced("FlashManager::valid_config_found", config),
                     traced("FlashManager::archive_matches_device", traced("FlashManager::archive_matches_regular_device"))});
    };
    const auto classes = [&](const std::string& type) {
        return traced("FlashManager::validate_dfu_classes",
                      join({config, handler(type), {"5 FlashManager::validate_dfu_classes Handler: StartTestDriver"}}));
    };
    const auto filters = [&](const std::string& type, Lines compare) {
        return traced("FlashManager::filter_components",
                      join({traced("FlashManager::filter_by_component",
                                   join({config, handler(type),
                                         {"5 FlashManager::filter_by_component Handler: StartTestDriver"},
                                         traced("dfu::Registry::Create", traced("DFUBase::DFUBase")),
                                         traced("DFUBase::FilterDFUComponents"), traced("DFUBase::~DFUBase")})),
                            traced("FlashManager::filter_by_version", traced("FlashManager::is_up_to_date", compare))}));
    };
    const Lines tail = join({traced("FlashManager::os_is_supported", join({config, {"5 FlashManager::os_is_supported OS: Linux"}})),
                             traced("FlashManager::check_prerequisites",
                                    join({config, {"5 FlashManager::check_prerequisites battery level is: high"}})),
                             {"6 FlashManager::process_components entry"}});
    const Lines usbCompare = join({traced("FlashManager::get_version_type"),
                                   {"5 FlashManager::is_up_to_date Component type: usb"},
                                   traced("FlashManager::is_type_up_to_date",
                                          join({{"5 FlashManager::is_type_up_to_date component version: 121"},
                                                traced("FlashManager::get_version"),
                                                {"5 FlashManager::is_type_up_to_date device version: 120"}}))});
    const Lines headsetCompare = join({traced("FlashManager::get_version_type"),
                                       {"5 FlashManager::is_up_to_date Component type: remote"},
                                       traced("FlashManager::is_type_up_to_date",
                                              join({{"5 FlashManager::is_type_up_to_date component version: 121"},
                                                    traced("FlashManager::get_version"),
                                                    {"5 FlashManager::is_type_up_to_date device version: 0"},
                                                    traced("FlashManager::get_version"),
                                                    {"5 FlashManager::is_type_up_to_date USB version: 120"}}))});
    Component usb;
    usb.version = "121";
    Component hs;
    hs.type = "hs";
    hs.filename = "hs.bin";
    hs.version = "121";
    const fs::path rules = root / "rules.json";
    std::ofstream(rules) << rulesJson({usb}, {});
    const struct {
        const char* name;
        std::vector<Component> components;
        std::string rulesPath;
        Lines lines;
    } rows[] = {
        {"version compared", {usb}, "", join({head(1, "usb.bin", 127, 16), classes("usb"), filters("usb", usbCompare), tail})},
        {"headset at 0: the USB version is read too",
         {hs},
         "",
         join({head(2, "hs.bin", 125, 15), classes("hs"), filters("hs", headsetCompare), tail})},
        {"rules path given: no filter", {usb}, rules.string(), join({head(3, "usb.bin", 127, 16), classes("usb"), tail})},
    };
    command.versions = {{1, L"120"}, {3, L"0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(start(archive(row.components), row.rulesPath), 9);
        Lines lines;
        for (const auto& line : log) {
            // The manager's own lines; the idle callback thread's wait may
            // fall anywhere.
            if (line.logger != "FlashManager" || line.function == "Korvane::BlockingQueue<ActiveObj::Task>::Dequeue")
                continue;
            std::string text = std::to_string(line.level) + " " + line.function + " " + line.message;
            for (size_t at; (at = text.find(root.string())) != std::string::npos;)
                text.replace(at, root.string().size(), "ROOT");
            lines.push_back(text);
            if (line.function == "FlashManager::process_components")
                break;
        }
        EXPECT_EQ(lines, row.lines);
    }
    Korvane::SystemUtils::setFolderNamesForTests({});
}

TEST_F(StartDFU, BatteryWords)
{
    const struct {
        uint32_t level;
        const char* word;
        int code;
    } rows[] = {{0, "empty", 5}, {1, "low", 5}, {2, "medium", 9}, {3, "high", 9},
                {4, "full", 9},  {5, "unknown", 9}, {6, "unexpected", 9}};
    const std::string path = archive({Component{}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        command.battery = row.level;
        EXPECT_EQ(start(path), row.code);
        EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::check_prerequisites"),
                    ElementsAre(std::string("battery level is: ") + row.word));
    }
    // A level that cannot be read lets the update start.
    command.batteryResult = DMResult(7);
    EXPECT_EQ(start(path), 9);
}

// The update lock is asked for the attached devices of the maker whose
// product id the manifest names, and for nothing when none of them is
// attached (a product updated through its parent).
TEST_F(StartDFU, TheLockIsAskedForTheAttachedDevicesTheManifestNames)
{
    device.path = L"\\\\?\\hid#vid_047f&pid_4319#7&aaaa&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    dev4320.path = L"\\\\?\\hid#vid_047f&pid_4320#7&bbbb&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    dev4321.path = L"\\\\?\\hid#vid_047f&pid_4321#7&cccc&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    devices.devices = {&device, &dev4320, &dev4321};
    Component second;
    second.pid = "4321";
    second.filename = "second.bin";
    EXPECT_EQ(start(archive({Component{}, second})), 9);
    EXPECT_EQ(bus.backend().asked(), (std::vector<std::wstring>{device.path, dev4321.path}));

    Component throughParent;
    throughParent.pid = "4322";
    devices.devices = {&device};
    devices.single = nullptr;
    EXPECT_EQ(start(archive({throughParent})), 9);
    EXPECT_EQ(bus.backend().asked().size(), 2u);
}

TEST_F(StartDFU, AProductUpdatedThroughItsParentMatches)
{
    Component c;
    c.pid = "4322";
    devices.single = nullptr; // no device of its own
    EXPECT_EQ(start(archive({c})), 9);
    devices.devices.clear();
    EXPECT_EQ(start(archive({c})), 2);
}

TEST_F(StartDFU, APeripheralMatchesThroughTheProductItIsAttachedTo)
{
    krvtest::client::FakeDevice peripheral{0x5000};
    VersionCommand peripheralCommand;
    peripheral.command = &peripheralCommand;
    devices.devices = {&peripheral};
    devices.single = nullptr;
    const std::string path = archive({Component{}});

    peripheralCommand.hostPid = 0x4318;
    EXPECT_EQ(start(path), 2);
    peripheralCommand.hostPid = 0x4319;
    EXPECT_EQ(start(path), 9);
    std::vector<std::string> warnings;
    for (const auto& line : log)
        if (line.level == 4 && line.function == "FlashManager::archive_matches_host_device")
            warnings.push_back(line.message);
    EXPECT_THAT(warnings, ElementsAre("Potential periferal device found."));
}

// The device manager finding devices by product id.
class ByPidManager : public krvtest::client::RecordingManager {
public:
    std::map<unsigned, IDevice*> byPid;
    DMResult getDevice(unsigned int vendorId, unsigned int productId, IDevice** out) override
    {
        const auto it = byPid.find(productId);
        *out = vendorId == 0x047F && it != byPid.end() ? it->second : nullptr;
        return DMResult(*out ? 0 : 1);
    }
};

TEST_F(StartDFU, ADeviceInItsCorruptModeIsFoundByItsCorruptIdentity)
{
    // Only the corrupt-mode interface is attached: the archive matches it as
    // a bricked device, and its battery is checked through it.
    sim::DeviceConfig corrupt;
    corrupt.productId = 0xC319;
    corrupt.descriptor = sim::descriptors::kVendorHeadset;
    bus->plug(corrupt);
    ByPidManager manager;
    krvtest::client::FakeDevice corruptDevice{0xC319};
    VersionCommand corruptCommand;
    corruptCommand.battery = 1;
    corruptDevice.command = &corruptCommand;
    manager.byPid[0xC319] = &corruptDevice;
    krvtest::update::useDeviceManager(&manager);

    const std::string path = archive({Component{}});
    EXPECT_EQ(start(path), 5);
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::check_prerequisites"),
                ElementsAre("battery level is: low"));
    corruptCommand.battery = 4;
    EXPECT_EQ(start(path), 9);
}

} // namespace
