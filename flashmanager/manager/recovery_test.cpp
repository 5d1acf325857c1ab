// Recovery copies of a failed update and the lists of products to recover
// and of bricked devices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/update_test_support.h"
#include "platform/hid/sim_backend.h"
#include "platform/safefs/safe_files.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/temp_dir.h"
#include "sim/bus.h"
#include "sim/descriptors.h"

namespace {

namespace fs = std::filesystem;
using flashmanager::DFUComponent;
using testing::ElementsAre;

// Reads byte for byte, so archives with NUL bytes compare exactly; a file that cannot be opened
// reads as an empty string.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The manager with its recovery steps in reach, as the worker uses them.
class RecoveringManager : public flashmanager::FlashManager {
public:
    using FlashManager::get_recovery_path;
    using FlashManager::save_recovery_files;
    // The update's archive as StartDFU reads it: extracted into a folder.
    void setUpdate(const std::string& archive, const flashmanager::DFURules& manifest)
    {
        archive_path = archive;
        rules = manifest;
        // The extracted files are not needed afterwards, so their folder is local to this call.
        // What save_recovery_files relies on later is the record that the extraction leaves in
        // checked_archive.
        krvtest::TempDir into;
        const platform::safefs::Fd folder = platform::safefs::openFolder(into.path().string());
        std::vector<std::string> entries;
        // Cleared first so that nothing of an earlier update survives when a test calls setUpdate
        // twice on one manager.
        checked_archive = {};
        zip::ExtractFilesInto(archive, folder.get(), into.path().string(), entries, &checked_archive);
    }
};

// Only the product, type and file name vary between tests; the members not set here are
// value-initialised.
DFUComponent component(uint16_t pid, const std::string& type, const std::string& filename)
{
    DFUComponent c{};
    c.pid = pid;
    c.type = type;
    c.transport = "usb";
    c.filename = filename;
    c.version = "0120";
    return c;
}

// Each test gets its own folder tree, device manager double and log capture. The overrides are
// process-wide, so TearDown has to undo them before the objects they refer to go away.
class Recovery : public testing::Test {
protected:
    void SetUp() override
    {
        scratch.emplace();
        root = scratch->path();
        fs::create_directories(root / "appdata");
        // Sends the manager's application-data path below the test's folder instead of the user's
        // own. The second folder, the common one that holds dfu.config, stays without an override
        // until a test gives one.
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), std::nullopt);
        krvtest::update::useDeviceManager(&devices);
        krvtest::update::captureModuleLog();
    }
    void TearDown() override
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        // The installed pointer refers to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        krvtest::update::useDeviceManager(nullptr);
        scratch.reset();
    }
    // Spells out the path independently of the manager; the first test checks that
    // get_recovery_path arrives at the same place, with a trailing slash.
    fs::path recoveryFolder() const { return root / "appdata" / "Korvane" / "Calder" / "FWUpgrade"; }

    std::optional<krvtest::TempDir> scratch;  // the fixture's own folder
    fs::path root;
    krvtest::client::RecordingManager devices;
};

// The copies are named after the product, not the component: two components of 0x4319 must leave
// one 0x4319.json and one 0x4319.zip, and the product must be listed once although both files name
// it.
TEST_F(Recovery, AFailedUpdateLeavesTheManifestAndAnEqualArchiveListedOnce)
{
    const fs::path archive = root / "fw.zip";
    // The explicit length of 8 keeps the leading NUL; built from the literal alone, the string
    // would be empty.
    archivetest::writeZip(archive, {{"rules.json", "{}"}, {"a.bin", std::string("\x00\xff bytes", 8)}});
    flashmanager::DFURules manifest;
    manifest.version = "1.2";
    manifest.releaseDate = "2024-01-02";
    manifest.type = "release";
    manifest.releaseNotes = "notes";
    manifest.components = {component(0x4319, "usb", "a.bin"), component(0x4319, "tuning", "b.bin")};
    manifest.pstoremap = {{"p.bin", "1"}};

    RecoveringManager manager;
    EXPECT_EQ(manager.get_recovery_path(), (root / "appdata").string() + "/Korvane/Calder/FWUpgrade/");
    manager.setUpdate(archive.string(), manifest);
    ASSERT_TRUE(manager.save_recovery_files(manifest.components));

    EXPECT_EQ(readAll(recoveryFolder() / "0x4319.zip"), readAll(archive));
    flashmanager::DFURules saved;
    ASSERT_TRUE(flashmanager::ParseRulesFile(saved, (recoveryFolder() / "0x4319.json").string()));
    EXPECT_EQ(saved.version, "1.2");
    EXPECT_EQ(saved.releaseNotes, "notes");
    ASSERT_EQ(saved.components.size(), 2u);
    EXPECT_EQ(saved.components[1].filename, "b.bin");
    // One map entry went in and none comes back: the saved manifest does not carry pstoremap
    // through a save and a parse.
    EXPECT_TRUE(saved.pstoremap.empty());
    EXPECT_EQ(manager.GetDeviceRecoveryList(), std::set<uint16_t>{0x4319});

    // A second failure replaces both files.
    archivetest::writeZip(archive, {{"rules.json", "{\"second\": 1}"}});
    // Leaves only the "b.bin" component, so the second manifest differs from the first in its
    // component count, 1 against 2.
    manifest.components.erase(manifest.components.begin());
    // The archive was rewritten, so it has to be read again; a save with the record of the first
    // reading would be refused as changed, as the later copy test shows.
    manager.setUpdate(archive.string(), manifest);
    ASSERT_TRUE(manager.save_recovery_files(manifest.components));
    EXPECT_EQ(readAll(recoveryFolder() / "0x4319.zip"), readAll(archive));
    // Emptied so that the count below can come only from the second file, not from components
    // parsed before.
    saved = {};
    ASSERT_TRUE(flashmanager::ParseRulesFile(saved, (recoveryFolder() / "0x4319.json").string()));
    EXPECT_EQ(saved.components.size(), 1u);
}

// The folder holds eight entries, and 0x4319.json alone is enough for the expected result. A
// number taken from the folder 0x12.zip, the five-digit 0x12345.zip, the .bak file or the
// upper-case .ZIP would show up as an extra member of the set.
TEST_F(Recovery, OnlyTheManagersOwnFileNamesCount)
{
    fs::create_directories(recoveryFolder() / "0x12.zip"); // a folder, not a file
    for (const char* name : {"0x4319.json", "0X4319.zip", "readme.txt", "0x12345.zip", "0x4a.bak", "4319.zip", "0xabcd.ZIP"})
        std::ofstream(recoveryFolder() / name) << "x";
    RecoveringManager manager;
    // Drops the lines written so far, so that the count below covers the listing only.
    krvtest::update::takeLog();
    EXPECT_EQ(manager.GetDeviceRecoveryList(), std::set<uint16_t>{0x4319});
    // Every entry is logged, quoted.
    const auto lines = krvtest::update::infoLines(krvtest::update::takeLog(), "FlashManager::GetDeviceRecoveryList");
    // Seven files and one folder: entries that do not count as recovery files are logged too.
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.empty() ? "" : lines[0].substr(0, 1), "\"");
}

// Checks the path where no recovery folder can be made: get_recovery_path answers with an empty
// string, saving fails with a single message, and listing gives an empty set instead of failing.
TEST_F(Recovery, WithoutARecoveryFolderNothingIsWrittenOrListed)
{
    // An application-data folder that cannot exist: below a regular file.
    std::ofstream(root / "file") << "x";
    // Drops the fixture's override so that the folder is looked up through the environment, which
    // the next lines point below a regular file. Permissions do not matter there: even root cannot
    // create a folder below a file.
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (root / "file" / "data").c_str(), 1);
    // Root looks at its home folders as well, the same way.
    const char* savedHome = std::getenv("HOME");
    const std::string previousHome = savedHome ? savedHome : "";
    ::setenv("HOME", (root / "file" / "home").c_str(), 1);
    // The home folder of the password database is a further place to look, so it is blocked in the
    // same manner; otherwise a run as root could find a usable folder.
    platform::sysinfo::overridePasswordHomeForTests((root / "file" / "own").string());

    RecoveringManager manager;
    EXPECT_EQ(manager.get_recovery_path(), "");
    manager.setUpdate((root / "missing.zip").string(), {});
    krvtest::update::takeLog();
    // The archive does not exist either, yet the log shows only the message about the rules file:
    // once that cannot be saved, no copy failure is reported.
    EXPECT_FALSE(manager.save_recovery_files({component(0x4319, "usb", "a.bin")}));
    EXPECT_THAT(krvtest::update::infoLines(krvtest::update::takeLog(), "FlashManager::save_recovery_files"),
                ElementsAre("Unable to save rules file."));
    // With an empty recovery path, a name appended to it would be relative, so stray files would
    // land in the working directory.
    EXPECT_FALSE(fs::exists("0x4319.json"));
    EXPECT_FALSE(fs::exists("0x4319.zip"));
    EXPECT_TRUE(manager.GetDeviceRecoveryList().empty());

    // The environment belongs to the whole process and TearDown does not restore it. A variable
    // that was not set is removed again, since an empty value is not the same as none.
    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (savedHome)
        ::setenv("HOME", previousHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    platform::sysinfo::overridePasswordHomeForTests(std::nullopt);
}

// The copy is made from the archive that was read, never from what its path
// names by then: neither a larger file, nor a FIFO, nor a link to a file that
// only root may read gets into the recovery folder, and a link planted under
// the copy's own name is replaced, not written through.
TEST_F(Recovery, TheCopyIsTheArchiveThatWasReadWhateverItsPathNamesLater)
{
    const fs::path archive = root / "fw.zip";
    const fs::path secret = root / "secret";
    std::ofstream(secret) << "root only";
    ::chmod(secret.c_str(), 0600);
    // 256 << 20 is 268435456 bytes; truncate extends the file without writing them, so the large
    // file costs hardly any disk space.
    constexpr off_t kSparse = off_t{256} << 20;
    // The first three swaps give the path to another file and leave the one that was read
    // unchanged, so the copy must succeed with the old content. The last two alter that very file,
    // so the copy must be refused. An ASSERT inside a swap ends only the lambda, not the test.
    const struct {
        const char* name;
        std::function<void()> swap;
        bool sameFile; // the file read is unchanged: it is copied
    } cases[] = {
        {"replaced by a sparse file",
         [&] {
             fs::remove(archive);
             std::ofstream(archive).close();
             ASSERT_EQ(::truncate(archive.c_str(), kSparse), 0);
         },
         true},
        {"replaced by a FIFO", [&] { fs::remove(archive); ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0); }, true},
        {"replaced by a link", [&] { fs::remove(archive); fs::create_symlink(secret, archive); }, true},
        {"grown in place", [&] { ASSERT_EQ(::truncate(archive.c_str(), kSparse), 0); }, false},
        {"rewritten in place",
         [&] { archivetest::writeZip(archive, {{"rules.json", "{\"other\": 2}"}}); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(recoveryFolder());
        fs::remove(archive);
        archivetest::writeZip(archive, {{"rules.json", "{}"}, {"a.bin", archivetest::mixedData(5000, 7)}});
        // Taken before the swap: this is the content the copy must have, whatever the path leads
        // to afterwards.
        const std::string read = readAll(archive);
        fs::create_directories(recoveryFolder());
        // Plants a link under the name the copy will get. Opening that name for writing would
        // follow it and overwrite the secret file.
        fs::create_symlink(secret, recoveryFolder() / "0x4319.zip");

        RecoveringManager manager;
        manager.setUpdate(archive.string(), {});
        // The order is the point of the test: the archive is read by setUpdate, then swapped, and
        // only then saved.
        c.swap();
        krvtest::update::takeLog();
        EXPECT_EQ(manager.save_recovery_files({component(0x4319, "usb", "a.bin")}), c.sameFile);
        // Fails if the copy was written through the planted link, in the refused cases as well as
        // the successful ones.
        EXPECT_EQ(readAll(secret), "root only");
        if (c.sameFile) {
            // The link must have given way to a file of its own; comparing the content alone would
            // follow a link and not notice it.
            EXPECT_FALSE(fs::is_symlink(recoveryFolder() / "0x4319.zip"));
            EXPECT_EQ(readAll(recoveryFolder() / "0x4319.zip"), read);
        } else {
            EXPECT_THAT(krvtest::update::infoLines(krvtest::update::takeLog(), "FlashManager::save_recovery_files"),
                        ElementsAre("Copy failed: the archive has changed since it was read"));
        }
        // Nothing else in the folder: no partial copy left behind.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(recoveryFolder()))
            names.insert(entry.path().filename().string());
        // Both names are expected in every case. The manifest is written before the archive is
        // copied, so it exists even when the copy is refused, and 0x4319.zip is then still the
        // planted link.
        EXPECT_EQ(names, (std::set<std::string>{"0x4319.json", "0x4319.zip"}));
    }
}

// A device on the bus counts as bricked when it has the maker's vendor number and the device
// manager cannot supply it. The second device has vendor 0x1234 and must stay out of the list
// although the device manager does not know it either.
TEST_F(Recovery, AMakerDeviceTheDeviceManagerDoesNotListIsBricked)
{
    platform::hid::testhooks::ScopedSimBus bus;
    sim::DeviceConfig maker;
    maker.productId = 0x4319;
    maker.descriptor = sim::descriptors::kVendorHeadset;
    bus->plug(maker);
    sim::DeviceConfig other;
    other.vendorId = 0x1234;
    other.productId = 0x0042;
    other.descriptor = sim::descriptors::kVendorHeadset;
    bus->plug(other);

    RecoveringManager manager;
    devices.singleResult = DMResult(1); // the device manager has no such device
    EXPECT_EQ(manager.GetBrickedDeviceList(), std::set<uint16_t>{0x4319});
    devices.singleResult = DMResult(0);
    // The double keeps a plain pointer to this object, so it has to outlive the call below.
    krvtest::client::FakeDevice listed(0x4319);
    devices.single = &listed;
    EXPECT_TRUE(manager.GetBrickedDeviceList().empty());
}

// The device on the bus shows 0x0A12:0x0001, which the configuration gives as the corrupt identity
// of 0x4319. The list must name the product, 0x4319, not the number the device shows; 0x4320 stays
// out because its corrupt product number, 0x0002, is not on the bus.
TEST_F(Recovery, ADeviceShowingTheCorruptIdentityOfAProductIsBricked)
{
    const fs::path config = root / "common" / "Korvane" / "Calder" / "Config";
    fs::create_directories(config);
    std::ofstream(config / "dfu.config") << R"({"devices": [
      {"PID": "0x4319", "DFUHandlers": {"USB": "X"}, "Corrupt": {"VID": "0x0A12", "PID": "0x0001"}, "SupportedOS": ["linux"]},
      {"PID": "0x4320", "DFUHandlers": {"USB": "X"}, "Corrupt": {"VID": "0x0A12", "PID": "0x0002"}, "SupportedOS": ["linux"]}
    ]})";
    platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
    // Drops any configuration loaded earlier in the process, so that the file written above is the
    // one consulted. It has to follow the folder override and precede the query.
    flashmanager::testhooks::resetDfuConfiguration();
    platform::hid::testhooks::ScopedSimBus bus;
    sim::DeviceConfig corrupt;
    corrupt.vendorId = 0x0A12;
    corrupt.productId = 0x0001;
    corrupt.descriptor = sim::descriptors::kVendorHeadset;
    bus->plug(corrupt);

    RecoveringManager manager;
    EXPECT_EQ(manager.GetBrickedDeviceList(), std::set<uint16_t>{0x4319});
    // Keeps this test's corrupt identities from reaching tests that run later in the same process.
    flashmanager::testhooks::resetDfuConfiguration();
}

} // namespace

namespace {

// Every recovery operation, with the whole sequence of lines it writes
// (level, logger, function, message) in order; the fixture's folder reads
// as ROOT.
TEST_F(Recovery, EveryOperationWritesItsLinesInOrder)
{
    // The callback thread logs on its own schedule, so its lines could fall anywhere between the
    // expected ones; the comparison below leaves out those of this function.
    static const std::string kCallbackThreadTakes = "Korvane::BlockingQueue<ActiveObj::Task>::Dequeue";
    const fs::path archive = root / "fw.zip";
    const fs::path config = root / "common" / "Korvane" / "Calder" / "Config" / "dfu.config";
    fs::create_directories(config.parent_path());
    // No corrupt identity is given here, so the search for one comes up empty and
    // GetBrickedDeviceList goes on to ask the device manager, as its expected lines show.
    std::ofstream(config) << R"({"devices": [{"PID": "0x4319", "DFUHandlers": {"USB": "X"}, "SupportedOS": ["linux"]}]})";
    platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
    // The start that every save shares: the path is looked up and the manifest saved before the
    // archive is touched, so the failing copies begin with the same six lines.
    const std::vector<std::string> savedRules = {
        "6 FlashManager FlashManager::save_recovery_files entry",
        "6 FlashManager FlashManager::get_recovery_path entry",
        "6 FlashManager FlashManager::get_recovery_path exit ",
        "6 FlashManager SaveRulesFile entry",
        "5 FlashManager SaveRulesFile Output filename: ROOT/appdata/Korvane/Calder/FWUpgrade/0x4319.json",
        "6 FlashManager SaveRulesFile exit ",
    };
    // Puts a row's own lines between the shared start and the exit line. With an empty list, a
    // clean save comes to 6 + 1 = 7 lines.
    const auto saving = [&](std::vector<std::string> then) {
        then.insert(then.begin(), savedRules.begin(), savedRules.end());
        then.push_back("6 FlashManager FlashManager::save_recovery_files exit ");
        return then;
    };
    const auto save = [](RecoveringManager& m) { m.save_recovery_files({component(0x4319, "usb", "a.bin")}); };
    struct Row {
        const char* name;
        std::function<void(RecoveringManager&)> run;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"get_recovery_path",
         [](RecoveringManager& m) { m.get_recovery_path(); },
         {"6 FlashManager FlashManager::get_recovery_path entry", "6 FlashManager FlashManager::get_recovery_path exit "}},
        {"save_recovery_files, both written", save, saving({})},
        {"save_recovery_files, the archive changed since it was read",
         [&](RecoveringManager& m) {
             // Runs after the loop has called setUpdate, so the file no longer matches what was
             // read.
             archivetest::writeZip(archive, {{"rules.json", "{\"other\": 2}"}});
             save(m);
         },
         saving({"5 FlashManager FlashManager::save_recovery_files Copy failed: the archive has changed since it "
                 "was read"})},
        {"save_recovery_files, a folder holds the copy's name",
         [&](RecoveringManager& m) {
             // A file cannot be renamed over a folder, so the last step of the copy fails with
             // EISDIR; the expected text is built from strerror and the number rather than fixed
             // wording.
             fs::create_directories(recoveryFolder() / "0x4319.zip" / "inside");
             save(m);
         },
         saving({"5 FlashManager FlashManager::save_recovery_files Copy failed: cannot name the copy 0x4319.zip: " +
                 std::string(std::strerror(EISDIR)) + " (" + std::to_string(EISDIR) + ")"})},
        {"GetDeviceRecoveryList",
         [&](RecoveringManager& m) {
             // The loop removes the recovery folder before each row, so this row makes its own
             // with one file, which gives exactly one quoted line.
             fs::create_directories(recoveryFolder());
             std::ofstream(recoveryFolder() / "0x4319.json") << "{}";
             m.GetDeviceRecoveryList();
         },
         {"6 FlashManager FlashManager::GetDeviceRecoveryList entry",
          "5 FlashManager FlashManager::GetDeviceRecoveryList \"ROOT/appdata/Korvane/Calder/FWUpgrade/0x4319.json\"",
          "6 FlashManager FlashManager::GetDeviceRecoveryList exit "}},
        {"GetBrickedDeviceList, a maker device the device manager does not list",
         [&](RecoveringManager& m) {
             // The simulated bus lasts until the end of this lambda, so no other row sees the
             // device. In the expected lines the vendor number is padded with a blank to four
             // places, hence two spaces before 47f and one before 4319.
             platform::hid::testhooks::ScopedSimBus bus;
             sim::DeviceConfig maker;
             maker.productId = 0x4319;
             maker.descriptor = sim::descriptors::kVendorHeadset;
             bus->plug(maker);
             devices.singleResult = DMResult(1);
             m.GetBrickedDeviceList();
             // The double belongs to the fixture and is shared by all rows, so its answer is put
             // back.
             devices.singleResult = DMResult(0);
         },
         krvtest::joinLines({{"6 FlashManager FlashManager::GetBrickedDeviceList entry",
          "6 <> DeviceUtility::hid_get_all_paths entry",
          "6 <> KRVHID::hidal_get_all_paths entry",
          "6 <> DMUtility::WinPathUtils::get_all_device_paths entry",
          "6 <> DMUtility::WinPathUtils::get_all_device_paths exit ",
          "6 <> KRVHID::hidal_get_all_paths exit ",
          "6 <> DeviceUtility::hid_get_all_paths exit ",
          "6 <> DeviceUtility::get_vid_and_pid entry",
          "6 <> DeviceUtility::get_vid_and_pid exit ",
          "6 FlashManager DFUConfigurationMap::find_corrupt entry",
          "5 FlashManager DFUConfigurationMap::find_corrupt VID:  47f",
          "5 FlashManager DFUConfigurationMap::find_corrupt PID: 4319",
          "6 FlashManager DFUConfigurationMap::load_dfu_config entry",
          "6 FlashManager DFUConfigurationMap::load_dfu_config exit ",
          "6 FlashManager DFUConfigurationMap::find_corrupt exit ",
          "6 <> DeviceManager::getRawDevice entry",
          "6 <> DeviceManager::getRawDevice exit "},
                             // The empty Device it answers with, built as every Device is.
                             krvtest::tracedLines("<> DeviceManager::getDevice", krvtest::emptyDeviceMade()),
                             krvtest::deviceLetGo(),
                             {"6 FlashManager FlashManager::GetBrickedDeviceList exit "}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(recoveryFolder());
        archivetest::writeZip(archive, {{"rules.json", "{}"}});
        // Makes the loading of dfu.config part of the row that needs it, regardless of which rows
        // ran before.
        flashmanager::testhooks::resetDfuConfiguration();
        RecoveringManager manager;
        manager.setUpdate(archive.string(), {});
        // Discards what the constructor and the extraction wrote. Lines from the previous row's
        // manager being destroyed go the same way, so only the operation itself is compared.
        krvtest::update::takeLog();
        row.run(manager);
        std::vector<std::string> lines;
        for (const auto& line : krvtest::update::takeLog()) {
            if (line.function == kCallbackThreadTakes)
                continue; // the idle callback thread's, at any time
            std::string text = std::to_string(line.level) + " " + line.logger + " " + line.function + " " + line.message;
            // Replaces every occurrence of the folder's path, whose name differs from run to run.
            // The search starts over each time and ends because "ROOT" cannot contain the path
            // again.
            for (size_t at; (at = text.find(root.string())) != std::string::npos;)
                text.replace(at, root.string().size(), "ROOT");
            lines.push_back(text);
        }
        // Compares the whole sequence, so a missing, additional or reordered line fails the row; a
        // deliberate change to a trace message needs its row updated.
        EXPECT_EQ(lines, row.lines);
    }
    flashmanager::testhooks::resetDfuConfiguration();
}

} // namespace
