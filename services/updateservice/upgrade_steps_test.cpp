/*
 * Runs the log-service, headset and device upgrade steps against fake programs and checks what
 * they launched, logged, printed and returned. A test places packages and scripted programs
 * through ServiceFolders, gives its settings to a step, then compares the fakes' argument records,
 * the captured events and the console stream. The fixture swaps in an event sink and a virtual
 * clock, so long waits are recorded and not slept through. Order matters within a step: its
 * listing call comes before doUpgrade, which acts on the package and device found there. Cases
 * that give a file to another user need root and are skipped otherwise. The last test leaves the
 * fixture aside and watches the real clock in a forked child.
 */
#include "services/updateservice/log_srvc_upgrade.h"
#include "services/updateservice/update_test_kit.h"
#include "services/updateservice/vexa_upgrade.h"
#include "services/updateservice/walrin_upgrade.h"

#include "testsupport/eventually.h"
#include "testsupport/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace updateservice {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using updatetest::ServiceFolders;

// A DFU suffix whose device release number is `release` (little-endian).
std::string dfuFile(uint16_t release)
{
    // The payload before the suffix is arbitrary text; the tests look only at the release number
    // read back from the end of the file.
    std::string bytes = "firmware";
    // Low byte first: 0x0102 is written as 0x02 and then 0x01, and a device step reads it back as
    // the target version "0102".
    bytes += static_cast<char>(release & 0xFF);
    bytes += static_cast<char>(release >> 8);
    // The length is given because the text holds zero bytes. Built from the bare literal, the
    // string would end at the first of them and the suffix would be too short.
    bytes += std::string("\x5d\x09\x7b\x92\x1a\x01UFD\x10\x00\x00\x00\x00", 14);
    return bytes;
}

// Gives each test its own event capture, clock, folder tree and event sources. GoogleTest builds a
// new fixture object for every test, so events and recorded sleeps do not carry over between
// tests. Within one test they pile up, which is why loops over cases clear the capture before each
// run.
class UpgradeSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sink and clock are process-wide hooks, so they have to be in place before a test body
        // builds its first step.
        platform::eventlog::testhooks::setSink(capture);
        setServiceTimeForTests(time);
    }
    void TearDown() override
    {
        // The hooks outlive the fixture object. Left set, they would go on feeding the finished
        // test's capture and clock, also from a test that does not use this fixture.
        platform::eventlog::testhooks::setSink(nullptr);
        setServiceTimeForTests(nullptr);
    }
    std::shared_ptr<updatetest::EventCapture> capture = std::make_shared<updatetest::EventCapture>();
    std::shared_ptr<updatetest::VirtualTime> time = std::make_shared<updatetest::VirtualTime>();
    ServiceFolders dir;
    EventSources sources;
};

// Follows one package through the three calls in their order: initUpgradeInfo finds it, doUpgrade
// gives it to dpkg, cleanInstaller deletes it. What the fake prints must end up in the installer
// log, and the console must show the command line alone.
TEST_F(UpgradeSteps, LogServicePackageIsInstalledByDpkgLoggedAndRemoved)
{
    // The text goes through the shell's printf in the fake, so the two characters \n become a line
    // end there. For the same reason a percent sign has to be doubled in the texts of later tests.
    dir.fake("dpkg", "Selecting previously unselected package vexa-log.\\n");
    dir.package("LogSrvc/vexa-log_1.2.deb");
    std::ostringstream console;
    LogSrvcUpgradeProcess step(sources, dir.settings, console);
    // Asserted and not merely expected, since without a chosen package the calls below would have
    // nothing to install.
    ASSERT_TRUE(step.initUpgradeInfo(dir.settings.logSrvcFolder));
    EXPECT_EQ(step.doUpgrade(), 1);
    step.cleanInstaller();
    const std::string package = dir.settings.logSrvcFolder + "vexa-log_1.2.deb";
    // Standard output gets the installer's command line.
    EXPECT_EQ(console.str(), dir.settings.dpkg + " --install " + package + "\n");
    // The record holds one argument per line, the program's path first, and closes each run with
    // "----". Comparing the whole text therefore proves the exact argument vector and also that
    // dpkg ran once.
    EXPECT_EQ(dir.record("dpkg"), dir.settings.dpkg + "\n--install\n" + package + "\n----\n");
    EXPECT_EQ(krvtest::readFile(dir.settings.installLog), "Selecting previously unselected package vexa-log.\n");
    EXPECT_FALSE(std::filesystem::exists(package));
    EXPECT_TRUE(capture->has("LogSrvcUpgradeProcess::cleanInstaller " + package + "!"));
}

// Root appends dpkg's output to the installer log: only in a folder no one
// else can change, and never through a link planted at its name.
TEST_F(UpgradeSteps, TheInstallerLogIsWrittenOnlyInATrustedFolderNeverThroughALink)
{
    namespace fs = std::filesystem;
    dir.fake("dpkg", "Unpacking vexa-log\\n");
    // The bait for a write that strays: it holds "secret" before each run and must hold exactly
    // that afterwards.
    const fs::path outside = dir / "outside/root-only";
    struct Case {
        const char* name;
        // Receives the path of the log, so a case can spoil either that name itself or, through
        // parent_path, the folder around it.
        std::function<void(const fs::path& log)> spoil;
    } cases[] = {
        {"folder writable by others", [](const fs::path& log) { ::chmod(log.parent_path().c_str(), 0777); }},
        {"folder writable by its group", [](const fs::path& log) { ::chmod(log.parent_path().c_str(), 0775); }},
        {"shared sticky folder", [](const fs::path& log) { ::chmod(log.parent_path().c_str(), 01777); }},
        {"folder of another user", [](const fs::path& log) { ::chown(log.parent_path().c_str(), 65534, 65534); }},
        {"link at the log's name", [&](const fs::path& log) { fs::create_symlink(outside, log); }},
    };
    for (const auto& c : cases) {
        // Only root may give a folder away, so for another user this case could not be set up and
        // would fail for the wrong reason.
        if (::geteuid() != 0 && std::string(c.name) == "folder of another user")
            continue;
        capture->clear();
        // The case before may have left a changed mode, another owner or a link here, so the
        // folder is rebuilt. Its mode is then set outright because create_directories is subject
        // to the umask, and the spoiling comes last so that nothing undoes it.
        fs::remove_all(dir / "logs");
        fs::create_directories(dir / "logs");
        ::chmod((dir / "logs").c_str(), 0755);
        krvtest::writeFile(outside, "secret");
        UpdateSettings settings = dir.settings;
        settings.installLog = (dir / "logs/LoggingSvcInstallLog.txt").string();
        c.spoil(settings.installLog);
        dir.package("LogSrvc/vexa-log_1.2.deb");
        LogSrvcUpgradeProcess step(sources, settings);
        ASSERT_TRUE(step.initUpgradeInfo(settings.logSrvcFolder)) << c.name;
        // The installation still counts as done. A log that cannot be written is reported in an
        // event but does not change the result 1.
        EXPECT_EQ(step.doUpgrade(), 1) << c.name;
        EXPECT_EQ(krvtest::readFile(outside), "secret") << c.name;
        // fs::exists follows links, so in the link case it would find the bait file and fail. That
        // case is covered by the unchanged "secret" above; in the others no log may have been
        // created.
        if (!fs::is_symlink(settings.installLog))
            EXPECT_FALSE(fs::exists(settings.installLog)) << c.name;
        const auto messages = capture->messages("LogSrvcUpgradeProcess");
        // Only the part up to the colon is compared, because the reason that follows is left open
        // here.
        EXPECT_THAT(messages, Contains(HasSubstr("install log " + settings.installLog + " not written: "))) << c.name;
    }
    if (::geteuid() != 0)
        return;
    // <user>/lnk/../../logs reads as the trusted logs folder, but the kernel
    // takes the user's link first and lands in <user>/logs.
    capture->clear();
    fs::remove_all(dir / "logs");
    fs::create_directories(dir / "logs");
    ::chmod((dir / "logs").c_str(), 0755);
    const fs::path user = dir / "user";
    // The link below points at user/a/b, two levels under user, so that its two ".." steps climb
    // through user/a back to user. Read as plain text, the same steps would cancel "lnk" and
    // "user" and give the other logs folder.
    fs::create_directories(user / "a" / "b");
    fs::create_directories(user / "logs");
    // With the exception of the root-owned logs folder made above, every folder on the real route
    // gets an owner other than root. Asserted, because the case would prove nothing if the change
    // of owner failed.
    for (const fs::path& folder : {user, user / "a", user / "a" / "b", user / "logs"})
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    fs::create_directory_symlink(user / "a" / "b", user / "lnk");
    // If the log were opened on the route the kernel takes, this link would lead the write into
    // the bait file.
    fs::create_symlink(outside, user / "logs" / "LoggingSvcInstallLog.txt");
    UpdateSettings settings = dir.settings;
    // The dots have to stay in the setting as they are; a path tidied up beforehand would already
    // name the other folder and miss the point of the case.
    settings.installLog = (user / "lnk").string() + "/../../logs/LoggingSvcInstallLog.txt";
    dir.package("LogSrvc/vexa-log_1.2.deb");
    LogSrvcUpgradeProcess step(sources, settings);
    ASSERT_TRUE(step.initUpgradeInfo(settings.logSrvcFolder));
    EXPECT_EQ(step.doUpgrade(), 1);
    EXPECT_EQ(krvtest::readFile(outside), "secret");
    // Nothing was written on the textual reading of the path either: the log is refused, not moved
    // to the folder its text seems to name.
    EXPECT_TRUE(fs::is_empty(dir / "logs"));
    EXPECT_THAT(capture->messages("LogSrvcUpgradeProcess"),
                Contains(HasSubstr("install log " + settings.installLog + " not written: ")));
}

// A program that runs past its limit is ended, and the step's event log says
// so with the limit and the program, as a warning.
TEST_F(UpgradeSteps, AChildEndedAtItsLimitIsAWarningNamingTheLimitAndTheProgram)
{
    // Takes the place of the fixture's clock for this test. TearDown resets whichever clock is
    // set, so no extra cleanup is needed.
    setServiceTimeForTests(std::make_shared<updatetest::VirtualTime>(std::chrono::milliseconds(100)));
    // The script closes its output and error streams first, so the reader meets the end of the
    // pipe while the program is still alive. The second exec replaces the shell with sleep, so the
    // process that is killed is the sleeping one and no grandchild is left behind.
    dir.fake("lingering", "", "exec >&- 2>&-\nexec sleep 600");
    ChildRun run;
    run.argv = {(dir / "bin/lingering").string()};
    // doCmd converts the limit to whole seconds for its message, so these 3 seconds are the "3 s"
    // in the expected line.
    run.limit = std::chrono::seconds(3);
    // An empty start event makes doCmd write none, so the step's source carries only what the run
    // itself brings about.
    const ChildOutput out = doCmd(sources.walrin, "", run, ChildPipe::make());
    EXPECT_TRUE(out.killed);
    const std::string line = "child did not end within 3 s and was killed: " + run.argv.front();
    int warnings = 0;
    // Each comparison adds 0 or 1, so the sum counts events that match in source, type and text
    // together. Expecting exactly 1 also catches a warning written twice.
    for (const auto& e : capture->events())
        warnings += e.source == "WalrinUpgradeProcess" && e.type == platform::eventlog::EventType::Warning &&
                    e.message == line;
    EXPECT_EQ(warnings, 1);
}

TEST_F(UpgradeSteps, NoPackageRunsNothing)
{
    // The fakes are in place although none should run: a program that was started by mistake would
    // leave a record, while a missing one would leave no trace.
    dir.fake("dpkg", "");
    // This listing would report the headset as present, so the failure below can only come from
    // the missing package.
    dir.fake("FlashTool", "VEXA Headset : PID = 0x4319, VID = 0x095D\\n");
    dir.fake("dfu-util", "");
    LogSrvcUpgradeProcess log(sources, dir.settings);
    EXPECT_FALSE(log.initUpgradeInfo(dir.settings.logSrvcFolder));
    WalrinUpgradeProcess walrin(sources, dir.settings);
    walrin.initWalrin();
    // The step was never initialised with a package, and 6 together with the "Cannot init the
    // device" event is how doUpgrade says so.
    EXPECT_EQ(walrin.doUpgrade(), 6);
    VexaUpgradeProcess vexa(sources, dir.settings);
    // 1 tells a missing package apart from 2, which the other tests get when a device to upgrade
    // was listed, and from 7, which they get when no pipe could be made.
    EXPECT_EQ(vexa.initDfuDevList(), 1);
    for (const char* program : {"dpkg", "FlashTool", "dfu-util"})
        EXPECT_EQ(dir.record(program), "") << program;
    EXPECT_TRUE(capture->has("initUpgradeInfo MSI File not found " + dir.settings.logSrvcFolder + "*.deb!"));
    EXPECT_TRUE(capture->has("Cannot init the device. Upgrade failed!"));
}

// Of several packages one is chosen and the others stay where they are, for
// the next event: neither the choice nor the run that follows removes any,
// and no "file delete" event is written.
TEST_F(UpgradeSteps, OfSeveralPackagesTheGreatestOrdinaryNameIsChosenAndNoneRemoved)
{
    namespace fs = std::filesystem;
    // Takes names relative to the services folder. Besides the files it goes through the events of
    // all sources, so it says something about the capture only as far back as the last clear().
    auto noneRemoved = [&](const std::vector<std::string>& packages) {
        for (const auto& name : packages)
            EXPECT_TRUE(fs::exists(dir / ("services/" + name))) << name;
        for (const auto& message : capture->messages())
            EXPECT_THAT(message, Not(HasSubstr("file delete"))) << message;
    };

    // By characters alone fw_3_DFU_PACKAGE.zip would be the greatest, but its marked name counts
    // only when no ordinary one is listed. Of the remaining two, fw_2.zip is greater than
    // fw_1.zip. The directory may return the names in any order, and the choice must not depend on
    // it.
    const std::vector<std::string> zips = {"Walrin/fw_1.zip", "Walrin/fw_3_DFU_PACKAGE.zip", "Walrin/fw_2.zip"};
    for (const auto& name : zips)
        dir.package(name);
    // The same output answers both runs: the listing run needs the headset line, the update run
    // needs DFU_Completed.
    dir.fake("FlashTool", "VEXA Headset : PID = 0x4319, VID = 0x095D\\r\\nDFU_Completed\\n");
    std::ostringstream console;
    WalrinUpgradeProcess walrin(sources, dir.settings, console);
    walrin.initWalrin();
    EXPECT_EQ(walrin.package(), "fw_2.zip");
    EXPECT_TRUE(capture->has("use file  fw_2.zip"));
    EXPECT_EQ(walrin.doUpgrade(), 3);
    // Two runs are recorded, the listing without arguments and then the update. ARCHIVE holds the
    // bare file name without the quotes that the displayed command line puts around it.
    EXPECT_EQ(dir.record("FlashTool"), dir.settings.flashTool + "\n----\n" + dir.settings.flashTool +
                                           "\nVERSION_CHECK=true\nARCHIVE=fw_2.zip\nRETRIES=0\n----\n");
    noneRemoved(zips);

    // The device half starts with an empty capture, so its checks cannot be met by events of the
    // headset half.
    capture->clear();
    // The releases differ so that the target version gives away which file was read. The first
    // name is the greatest but marked, b.dfu beats a.dfu, and so "0102" is expected; "0200" or
    // "0101" would mean a wrong choice.
    const std::vector<std::string> dfus = {"x_DFU_PACKAGE.zip.dfu", "b.dfu", "a.dfu"};
    dir.package(dfus[0], dfuFile(0x0200));
    dir.package(dfus[1], dfuFile(0x0102));
    dir.package(dfus[2], dfuFile(0x0101));
    // The device reports version 0101, below the target 0102, so an upgrade is due. It is already
    // in DFU mode, so doUpgrade goes straight to the download, where "Done!" yields the result 4.
    dir.fake("dfu-util", "Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\nDone!\\n");
    VexaUpgradeProcess vexa(sources, dir.settings, console);
    ASSERT_EQ(vexa.initDfuDevList(), 2);
    EXPECT_EQ(vexa.targetVersion(), "0102");
    EXPECT_TRUE(capture->has("get targetVersion is 0102!"));
    EXPECT_EQ(vexa.doUpgrade(), 4);
    const std::string dfu = dir.settings.dfuUtil;
    EXPECT_EQ(dir.record("dfu-util"), dfu + "\n-l\n----\n" + dfu + "\n-d\n095d:9160,095d:927B\n-S\nAB12\n-D\n" +
                                          dir.settings.servicesFolder + "b.dfu\n----\n");
    noneRemoved(dfus);
}

// Each case changes one property of a package that is otherwise accepted. listPackages must then
// leave it out, so initUpgradeInfo finds nothing and dpkg is not started.
TEST_F(UpgradeSteps, AnUnverifiedPackageReachesNoChild)
{
    dir.fake("dpkg", "");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
    } cases[] = {
        {"group-writable folder", [](const auto& p) { ::chmod(p.parent_path().c_str(), 0775); }},
        {"world-writable package", [](const auto& p) { ::chmod(p.c_str(), 0646); }},
        {"owned by another user", [](const auto& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }},
        {"symbolic link", [&](const auto& p) {
             // The link leads to an ordinary file, so it is the link itself that is refused.
             // listPackages lets links through its type filter, and that is how this event comes
             // to be written at all.
             krvtest::writeFile(dir / "elsewhere.deb", "x");
             std::filesystem::remove(p);
             std::filesystem::create_symlink(dir / "elsewhere.deb", p);
         }},
    };
    for (const auto& c : cases) {
        capture->clear();
        // The folder lives on from case to case, so package and folder both get plain modes again
        // before one of them is spoiled.
        const auto package = dir / "services/LogSrvc/log.deb";
        dir.package("LogSrvc/log.deb");
        ::chmod(package.c_str(), 0644);
        ::chmod(package.parent_path().c_str(), 0755);
        if (::geteuid() != 0 && std::string(c.name) == "owned by another user")
            continue;
        c.spoil(package);
        LogSrvcUpgradeProcess step(sources, dir.settings);
        EXPECT_FALSE(step.initUpgradeInfo(dir.settings.logSrvcFolder)) << c.name;
        EXPECT_TRUE(capture->has("package not verified: log.deb")) << c.name;
        EXPECT_EQ(dir.record("dpkg"), "") << c.name;
        // In the link case this removes the link and leaves its target. The next case starts with
        // a fresh package.
        std::filesystem::remove(package);
        ::chmod(package.parent_path().c_str(), 0755);
    }
}

// Each program the service runs, planted where another user could have put
// it, is refused with an error event and never runs.
TEST_F(UpgradeSteps, APlantedProgramIsNeverRun)
{
    // Every step needs its package in place to get as far as starting its program. Without one it
    // would stop earlier, and the missing record would say nothing about the program check.
    dir.package("LogSrvc/log.deb");
    dir.package("Walrin/walrin.zip");
    dir.package("vexa.dfu", dfuFile(0x0102));
    struct Program {
        const char* name;
        // Points at the one setting that holds this program's path, so the loop can redirect a
        // single program in a copy of the settings and leave the others as they are.
        std::string UpdateSettings::*setting;
        std::function<void(const UpdateSettings&)> run;
    } programs[] = {
        {"dpkg", &UpdateSettings::dpkg,
         [&](const UpdateSettings& s) {
             // An ASSERT inside a lambda returns from that lambda only. A failure is still
             // recorded, and the loop goes on with the next place.
             LogSrvcUpgradeProcess step(sources, s);
             ASSERT_TRUE(step.initUpgradeInfo(s.logSrvcFolder));
             step.doUpgrade();
         }},
        {"FlashTool", &UpdateSettings::flashTool,
         [&](const UpdateSettings& s) { WalrinUpgradeProcess(sources, s).initWalrin(); }},
        {"dfu-util", &UpdateSettings::dfuUtil,
         [&](const UpdateSettings& s) { VexaUpgradeProcess(sources, s).initDfuDevList(); }},
        {"devlog_agent", &UpdateSettings::devlogAgent,
         [&](const UpdateSettings& s) { VexaUpgradeProcess(sources, s).writeVersion(); }},
    };
    struct Place {
        const char* name;
        std::function<void(const std::filesystem::path& program)> spoil;
    } places[] = {
        {"root-owned sticky shared folder", [](const auto& p) { ::chmod(p.parent_path().c_str(), 01777); }},
        {"group-writable folder", [](const auto& p) { ::chmod(p.parent_path().c_str(), 0775); }},
        {"program writable by others", [](const auto& p) { ::chmod(p.c_str(), 0757); }},
        {"program of another user", [](const auto& p) { ::chown(p.c_str(), 65534, 65534); }},
        {"link to a good program", [&](const auto& p) {
             // The target is an ordinary fake in the normal bin folder, so the refusal has to come
             // from the link and not from what it leads to.
             dir.fake("good", "");
             std::filesystem::remove(p);
             std::filesystem::create_symlink(dir / "bin/good", p);
         }},
    };
    // Every program is tried in every place, because each is started by a different step and each
    // of these starts has to make the check.
    for (const auto& program : programs) {
        for (const auto& place : places) {
            if (::geteuid() != 0 && std::string(place.name) == "program of another user")
                continue;
            const std::string where = std::string(program.name) + " in " + place.name;
            capture->clear();
            // A new folder for each pair, with its mode set outright before place.spoil changes
            // it.
            std::filesystem::create_directories(dir / "planted");
            ::chmod((dir / "planted").c_str(), 0755);
            const auto path = dir / (std::string("planted/") + program.name);
            const auto record = dir / (std::string("planted/") + program.name + ".args");
            // The fake writes its record beside itself in the planted folder, so a single run
            // would leave a file there that the check below can see.
            updatetest::writeFakeProgram(path, record, "Found Runtime: [095d:9160] ver=0101, cfg=1\\n");
            place.spoil(path);
            UpdateSettings settings = dir.settings;
            // The member access binds first, so this reads as settings.*(program.setting): it
            // replaces the path that the table entry points at, for instance settings.dpkg.
            settings.*program.setting = path.string();
            program.run(settings);
            // An empty text means that the record was never written, hence that the program never
            // ran.
            EXPECT_EQ(krvtest::readFile(record), "") << where;
            bool refused = false;
            // The prefix must stand at the very start of the message, while the path may follow
            // anywhere in it. Together they tie the refusal to this planted file and not to some
            // other program.
            for (const auto& e : capture->events())
                refused = refused || (e.type == platform::eventlog::EventType::Error &&
                                      e.message.find("program not verified, not run: ") == 0 &&
                                      e.message.find(path.string()) != std::string::npos);
            EXPECT_TRUE(refused) << where;
            ::chmod((dir / "planted").c_str(), 0755);
            // The record goes along with the folder, so a run in one pair could not be mistaken
            // for one in the next.
            std::filesystem::remove_all(dir / "planted");
        }
    }
    // The same program in a folder that only root can change runs.
    capture->clear();
    // The counter-check: a step that refused every program would pass the whole loop above, and
    // only a real run here rules that out.
    dir.fake("dfu-util", "");
    VexaUpgradeProcess(sources, dir.settings).initDfuDevList();
    EXPECT_NE(dir.record("dfu-util"), "");
}

TEST_F(UpgradeSteps, FlashToolIsNotRunWhenItsLibraryFolderCouldBeChangedByAnother)
{
    dir.package("Walrin/walrin.zip");
    // The library folder lies beside the program in bin. The program itself stays as other tests
    // accept it, so whatever is refused here is refused because of its libraries.
    const auto components = dir / "bin/Components/FlashManager";
    const auto library = components / "libFlashManager.so";
    struct Case {
        const char* name;
        // Takes no path, unlike the tables above: the cases change either the folder or the
        // library, and both are captured from the test.
        std::function<void()> spoil;
    } cases[] = {
        {"library folder writable by others", [&] { ::chmod(components.c_str(), 0757); }},
        {"library folder writable by group", [&] { ::chmod(components.c_str(), 0775); }},
        {"library folder of another user", [&] { ASSERT_EQ(::chown(components.c_str(), 65534, 65534), 0); }},
        {"library writable by others", [&] { ::chmod(library.c_str(), 0646); }},
        {"library of another user", [&] { ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0); }},
        {"library a link", [&] {
             krvtest::writeFile(dir / "elsewhere.so", "x");
             std::filesystem::remove(library);
             std::filesystem::create_symlink(dir / "elsewhere.so", library);
         }},
    };
    for (const auto& c : cases) {
        if (::geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos)
            continue;
        capture->clear();
        dir.fake("FlashTool", "VEXA Headset : PID = 0x4319\\n");
        // Each round ends by deleting the Components folder, so the library is written again
        // before the folder's mode is set and the case spoils one of the two.
        krvtest::writeFile(library, "library");
        ::chmod(components.c_str(), 0755);
        c.spoil();
        WalrinUpgradeProcess(sources, dir.settings).initWalrin();
        EXPECT_EQ(dir.record("FlashTool"), "") << c.name;
        bool refused = false;
        // The words "(its libraries: " directly after the program's path show that the library
        // check refused it. A refusal of the program file itself would not match.
        for (const auto& e : capture->events())
            refused = refused || (e.type == platform::eventlog::EventType::Error &&
                                  e.message.find("program not verified, not run: " + dir.settings.flashTool +
                                                 " (its libraries: ") == 0);
        EXPECT_TRUE(refused) << c.name;
        std::filesystem::remove_all(dir / "bin/Components");
    }
    // The same program with a library folder only root can change runs.
    dir.fake("FlashTool", "VEXA Headset : PID = 0x4319\\n");
    krvtest::writeFile(library, "library");
    ::chmod(components.c_str(), 0755);
    WalrinUpgradeProcess walrin(sources, dir.settings);
    walrin.initWalrin();
    // Shows that the same arrangement with plain modes is accepted, so the refusals above come
    // from the changed property alone.
    EXPECT_NE(dir.record("FlashTool"), "");
    EXPECT_TRUE(walrin.present());
}

TEST_F(UpgradeSteps, WalrinListingFindsTheHeadsetByItsExactProductId)
{
    // The listings probe the match from several sides. 0x43190 begins with 0x4319, so a mere
    // prefix must not count. With 0x4318 first and 0x4319 second the answer is false: the first
    // VEXA line decides. The right id under another device name does not count either.
    struct Case {
        const char* listing;
        bool present;
    } cases[] = {
        {"Devices:\r\nVEXA Headset : PID = 0x4319, VID = 0x095D\r\n", true},
        {"VEXA Headset : PID = 0x4319\r\n", true},
        {"VEXA Headset : PID = 0x43190, VID = 0x095D\r\n", false},
        {"VEXA Headset : PID = 0x4318\r\nVEXA Headset : PID = 0x4319\r\n", false},
        {"Other Headset : PID = 0x4319\r\n", false},
    };
    for (const auto& c : cases) {
        WalrinUpgradeProcess walrin(sources, dir.settings);
        // With 0 as the second argument the buffer is read as a listing. The text is passed in
        // directly, so the test needs neither a package nor a program.
        walrin.analyseBuffer(c.listing, 0);
        EXPECT_EQ(walrin.present(), c.present) << c.listing;
    }
}

TEST_F(UpgradeSteps, WalrinUpdateIsJudgedByItsFirstMarker)
{
    dir.package("Walrin/walrin.zip");
    // Standard output gets the command line, then each line before the first
    // result word (the listing line included: FlashTool prints it again),
    // except FlashTool's progress lines, which hold no result.
    const std::string commandLine = dir.settings.flashTool + " VERSION_CHECK=true ARCHIVE=\"walrin.zip\" RETRIES=0 \n";
    // The carriage return of FlashTool's line end is shown, not sent to the terminal.
    const std::string listing = "Can't find Status= in VEXA Headset : PID = 0x4319, VID = 0x095D\\r\n";
    // The first row holds both result words: the earlier DFU_Failed decides, although
    // DFU_Completed follows. In the last row neither word occurs, so both of its lines reach the
    // console and the result is 6.
    struct Case {
        const char* output;
        const char* event;
        // What updateResult() gives after the run. A failed and a completed update both give 3, so
        // the expected event is what tells them apart.
        int result;
        std::string console;
    } cases[] = {
        {"DFU_Failed: device lost\\nDFU_Completed\\n", "analyseBuffer Upgrade check FAIL: strTmp=DFU_Failed: device lost", 3,
         commandLine + listing},
        {"DFU_Started. Component count: 1\\nDFU_Progress. Component: bt - 50%%\\nDFU_Progress. Component: bt - "
         "100%%\\nDFU_Completed\\n",
         "analyseBuffer Upgrade check SUCCESS: strTmp=DFU_Completed", 3,
         commandLine + listing + "Can't find Status= in DFU_Started. Component count: 1\n"},
        {"Firmware is up to date\\n", "updateResult is 6", 6,
         commandLine + listing + "Can't find Status= in Firmware is up to date\n"},
    };
    for (const auto& c : cases) {
        capture->clear();
        // The fake adds to its record on each run. Without the removal, the exact comparison at
        // the end of the loop would also see the runs of earlier cases.
        std::filesystem::remove(dir / "bin/FlashTool.args");
        dir.fake("FlashTool", std::string("VEXA Headset : PID = 0x4319, VID = 0x095D\\r\\n") + c.output);
        std::ostringstream console;
        WalrinUpgradeProcess walrin(sources, dir.settings, console);
        walrin.initWalrin();
        ASSERT_TRUE(walrin.present());
        EXPECT_EQ(console.str(), "") << "the listing run writes nothing";
        // Here 3 says that the update was run, not how it went: doUpgrade returns it even for the
        // row whose updateResult() is 6.
        EXPECT_EQ(walrin.doUpgrade(), 3);
        EXPECT_EQ(walrin.updateResult(), c.result) << c.output;
        EXPECT_EQ(console.str(), c.console) << c.output;
        EXPECT_TRUE(capture->has(c.event)) << c.output;
        EXPECT_EQ(dir.record("FlashTool"), dir.settings.flashTool + "\n----\n" + dir.settings.flashTool +
                                               "\nVERSION_CHECK=true\nARCHIVE=walrin.zip\nRETRIES=0\n----\n");
    }
}

// A failed headset update is an error event, and it carries FlashTool's line
// of the cause, which follows the result words in the output, whole.
TEST_F(UpgradeSteps, AFailedHeadsetUpdateIsAnErrorEventWithFlashToolsCause)
{
    dir.package("Walrin/walrin.zip");
    // The cause arrives on a line of its own after two DFU_Failed lines. The step therefore cannot
    // stop reading at the first result word if its event is to hold this text.
    const std::string cause = "FlashTool: the update failed: component \"bt\" of product 0x4319 failed in its "
                              "transfer phase: \"File transfer to device failed.\"; see FlashTool.errors.log, line 3";
    dir.fake("FlashTool", "VEXA Headset : PID = 0x4319, VID = 0x095D\\r\\nDFU_Progress. Component: bt - 20%%\\n"
                          "DFU_Failed: transfer\\nDFU_Failed\\n" +
                              cause + "\\n");
    std::ostringstream console;
    WalrinUpgradeProcess walrin(sources, dir.settings, console);
    walrin.initWalrin();
    ASSERT_TRUE(walrin.present());
    EXPECT_EQ(walrin.doUpgrade(), 3);
    // The first result line with the cause in brackets behind it; the second, bare DFU_Failed line
    // leaves no trace in the message.
    const std::string expected = "analyseBuffer Upgrade check FAIL: strTmp=DFU_Failed: transfer (" + cause + ")";
    // The type is checked inside the loop, where it would pass unnoticed if no event matched. The
    // flag turns a missing event into a failure, and the captured messages are then printed.
    bool found = false;
    for (const auto& e : capture->events()) {
        if (e.message != expected)
            continue;
        found = true;
        EXPECT_EQ(e.type, platform::eventlog::EventType::Error);
    }
    EXPECT_TRUE(found) << testing::PrintToString(capture->messages());
}

TEST_F(UpgradeSteps, DfuListingLinesSetModeVersionAndSerial)
{
    // Sets the target version to 0102, against which the lines below are judged: ver=0101 is older
    // and asks for an upgrade, ver=0102 does not, and neither does an empty ver=.
    dir.package("vexa.dfu", dfuFile(0x0102));
    // Standard output gets the mode of every device line taken, and the
    // configuration and serial number of one to upgrade.
    const std::string fields = "updev.cfgId is 1\nupdev.sn is AB12\n";
    // The state word is neither Runtime nor DFU. The line is still taken, in mode 1 like a DFU
    // line, but the whole line is reported as an unknown state first.
    const std::string other = "Found Other: [095d:927b] ver=0101, cfg=1, serial=\"AB12\"";
    struct Case {
        std::string line;
        // 0 is run-time mode and 1 is DFU mode. 2 is the value before a device has been taken, so
        // it stays for a line that is passed over, such as one with active=0 or with the product
        // id 9161.
        int mode;
        bool upgrade;
        std::string console;
        // Most rows list configuration 1 and leave this out. The two rows with a value beyond one
        // byte give their own: 300 becomes 255 and -5 becomes 0.
        int cfg = 1;
    } cases[] = {
        {"Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=0, name=\"x\", serial=\"AB12\"", 0, true,
         "updev.mode is 0\n" + fields},
        {"Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, path=\"1-1\", alt=0, name=\"x\", serial=\"AB12\"", 1, true,
         "updev.mode is 1\n" + fields},
        {other, 1, true, "The status of the device is unkown. Its value is " + other + "\nupdev.mode is 1\n" + fields},
        {"Found Runtime: [095d:9160] ver=0102, devnum=5, cfg=1, serial=\"AB12\"", 0, false, "updev.mode is 0\n"},
        {"Found Runtime: [095d:9160] ver=, devnum=5, cfg=1, serial=\"AB12\"", 0, false, "updev.mode is 0\n"},
        {"Found Runtime: [095d:9160] active=0, ver=0101, cfg=1, serial=\"AB12\"", 2, false, ""},
        {"Found Runtime: [095d:9161] ver=0101, cfg=1, serial=\"AB12\"", 2, false, ""},
        // The configuration is one byte on the wire: a value outside it is
        // clamped to 0 or 255.
        {"Found Runtime: [095d:9160] ver=0101, cfg=300, serial=\"AB12\"", 0, true,
         "updev.mode is 0\nupdev.cfgId is 255\nupdev.sn is AB12\n", 255},
        {"Found Runtime: [095d:9160] ver=0101, cfg=-5, serial=\"AB12\"", 0, true,
         "updev.mode is 0\nupdev.cfgId is 0\nupdev.sn is AB12\n", 0},
    };
    for (const auto& c : cases) {
        std::ostringstream console;
        VexaUpgradeProcess vexa(sources, dir.settings, console);
        // Has to come first, because it reads the package's release number and analyseBuffer
        // compares the device's version with it.
        ASSERT_TRUE(vexa.initUpgradeInfo(dir.settings.servicesFolder));
        vexa.analyseBuffer(c.line, 0);
        EXPECT_EQ(vexa.mode(), c.mode) << c.line;
        EXPECT_EQ(vexa.upgradeNeeded(), c.upgrade) << c.line;
        EXPECT_EQ(console.str(), c.console) << c.line;
        // Serial number and configuration are checked only for a device to upgrade, as the
        // expected console text shows them for those rows alone.
        if (c.upgrade) {
            EXPECT_EQ(vexa.serial(), "AB12");
            EXPECT_EQ(vexa.configuration(), c.cfg) << c.line;
        }
    }
}

// Takes the device through its two halves: found in run-time mode it is only detached, and found
// in DFU mode it receives the package. Each half has a step object and a listing of its own.
TEST_F(UpgradeSteps, DfuDetachAndDownloadRunExactArgumentVectors)
{
    dir.package("vexa.dfu", dfuFile(0x0102));
    const std::string dfu = dir.settings.dfuUtil;
    dir.fake("dfu-util", "Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n");
    std::ostringstream console;
    VexaUpgradeProcess runtime(sources, dir.settings, console);
    ASSERT_EQ(runtime.initDfuDevList(), 2);
    // 3 stands for a device that was detached but not yet given its firmware; the download below
    // returns 4.
    EXPECT_EQ(runtime.doUpgrade(), 3);
    // The listing's device, the current version before the detach, and the
    // device again as the detach's output names it.
    const std::string device = "updev.mode is 0\nupdev.cfgId is 1\nupdev.sn is AB12\n";
    // The version "0101 " is printed without a line end, so the device's next line continues on
    // the same row. The device text comes twice, since the fake prints the same line for the
    // listing and for the detach.
    EXPECT_EQ(console.str(), device + "0101 " + device);
    // Each option and its value are separate arguments, and both product ids go into a single one
    // joined by a comma.
    EXPECT_EQ(dir.record("dfu-util"), dfu + "\n-l\n----\n" + dfu +
                                          "\n-d\n095d:9160,095d:927B\n-S\nAB12\n-c\n1\n-e\n-f\n----\n");
    // The clock records milliseconds: two waits of 5 s, neither of them spent in real time.
    EXPECT_EQ(time->sleeps(), (std::vector<long long>{5000, 5000}));

    // The record and the fake are replaced together, so the comparison below sees only the
    // DFU-mode runs.
    std::filesystem::remove(dir / "bin/dfu-util.args");
    dir.fake("dfu-util", "Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\nDone!\\n");
    VexaUpgradeProcess dfuMode(sources, dir.settings);
    ASSERT_EQ(dfuMode.initDfuDevList(), 2);
    EXPECT_EQ(dfuMode.doUpgrade(), 4);
    EXPECT_EQ(dir.record("dfu-util"), dfu + "\n-l\n----\n" + dfu + "\n-d\n095d:9160,095d:927B\n-S\nAB12\n-D\n" +
                                          dir.settings.servicesFolder + "vexa.dfu\n----\n");
    // 200 s, taken from the end of the list because the fixture's clock still holds the two waits
    // of the first half.
    EXPECT_EQ(time->sleeps().back(), 200000);
    EXPECT_TRUE(capture->has("VexaUpdateResult is 4"));
}

TEST_F(UpgradeSteps, DownloadAndVersionOutputs)
{
    // Standard output gets each download line before the result word.
    struct Case {
        // An error line ahead of "Done!" decides and gives 5. "Done!" after plain progress gives
        // 4. Output that ends without either word gives 5 as well, and no output at all gives 7.
        const char* output;
        int result;
        const char* console;
    } downloads[] = {
        {"state(10) = dfuERROR\nDone!\n", 5, ""},
        {"Download [====] 100%\nDone!\n", 4, "Can't find 'Done!' in Download [====] 100%\n"},
        {"Download [====] 100%\n", 5, "Can't find 'Done!' in Download [====] 100%\n"},
        {"", 7, ""},
    };
    for (const auto& c : downloads) {
        std::ostringstream console;
        VexaUpgradeProcess vexa(sources, dir.settings, console);
        // With 2 as the second argument the device step reads the buffer as download output; the
        // listing test passes 0 and the version check below passes 3.
        vexa.analyseBuffer(c.output, 2);
        EXPECT_EQ(vexa.result(), c.result) << c.output;
        EXPECT_EQ(console.str(), c.console) << c.output;
    }
    dir.fake("devlog_agent", "==== sw version: [1.2.3]\\n");
    std::ostringstream console;
    VexaUpgradeProcess vexa(sources, dir.settings, console);
    EXPECT_TRUE(vexa.writeVersion());
    EXPECT_EQ(console.str(), "store current device version to Windows Registry \n");
    // The writeVersion call above has written events of its own. They are dropped so that the
    // exact list below holds those of the direct call alone.
    capture->clear();
    vexa.analyseBuffer("==== sw version: [1.2.3]\n", 3);
    // The whole list is compared, so an additional, missing or misplaced event would fail. Mode 2
    // at its end shows that no device was ever listed for this object.
    EXPECT_EQ(capture->messages("VexaUpgradeProcess"),
              (std::vector<std::string>{"analyseBuffer strTmp= ==== sw version: [1.2.3]",
                                        " Wrote version to WindowsRegistry ==== sw version: [1.2.3]",
                                        "analyseBuffer updev.mode 2"}));
}

// No pipe can be made while it lives.
struct NoPipes {
    // Setting the hook in the constructor and clearing it in the destructor ties it to a scope, so
    // it is cleared even if the step throws. The hook is process-wide and would otherwise break
    // every later child run.
    NoPipes() { testhooks::setPipesFail(true); }
    ~NoPipes() { testhooks::setPipesFail(false); }
};

// Steps that only continue from an earlier listing are prepared while pipes still work. Each is
// then run once with pipes failing, and must report that, return its own failure value and start
// no program.
TEST_F(UpgradeSteps, AStepWhosePipeCannotBeMadeRunsNothingAndSaysSo)
{
    dir.package("LogSrvc/vexa-log_1.2.deb");
    dir.package("Walrin/walrin.zip");
    dir.package("vexa.dfu", dfuFile(0x0102));
    dir.fake("dpkg", "");
    dir.fake("FlashTool", "VEXA Headset : PID = 0x4319\\n");
    dir.fake("dfu-util", "Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\n");
    dir.fake("devlog_agent", "==== sw version: [1.2.3]\\n");
    std::ostringstream console;
    LogSrvcUpgradeProcess logSrvc(sources, dir.settings, console);
    ASSERT_TRUE(logSrvc.initUpgradeInfo(dir.settings.logSrvcFolder));
    WalrinUpgradeProcess listed(sources, dir.settings, console);
    // Without this listing the update would stop at the missing headset and never get as far as
    // asking for a pipe. The device step below is prepared for the same reason.
    listed.initWalrin();
    ASSERT_TRUE(listed.present());
    VexaUpgradeProcess dfuMode(sources, dir.settings, console);
    ASSERT_EQ(dfuMode.initDfuDevList(), 2);
    // Clears the records of the preparing runs, so that a file found at the end can only mean that
    // a child was started without its pipe.
    for (const char* program : {"dpkg", "FlashTool", "dfu-util", "devlog_agent"})
        std::filesystem::remove(dir / ("bin/" + std::string(program) + ".args"));

    struct Case {
        const char* name;
        std::function<int()> step;
        int result;
        // Two of the steps report on the console instead of in the event log, and a null pointer
        // here selects that check.
        const char* source; // the event's source; none: standard output
    };
    // These three objects have not listed anything: for them the listing, or the version query, is
    // itself the first call that needs a pipe.
    WalrinUpgradeProcess unlisted(sources, dir.settings, console);
    VexaUpgradeProcess listing(sources, dir.settings, console);
    VexaUpgradeProcess version(sources, dir.settings, console);
    const Case cases[] = {
        {"log-service package", [&] { return logSrvc.doUpgrade(); }, 2, "LogSrvcUpgradeProcess"},
        {"headset listing", [&] { unlisted.initWalrin(); return int(unlisted.present()); }, 0, "WalrinUpgradeProcess"},
        {"headset update", [&] { return listed.doUpgrade(); }, 6, nullptr},
        {"device listing", [&] { return listing.initDfuDevList(); }, 7, "VexaUpgradeProcess"},
        {"device download", [&] { return dfuMode.doUpgrade(); }, 7, nullptr},
        {"device version", [&] { return int(version.writeVersion()); }, 0, "VexaUpgradeProcess"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        console.str("");
        // No row expects -1, so a step that did not set the result cannot pass by accident.
        int result = -1;
        {
            // The inner block ends the failure before the checks run, so only the step itself is
            // affected.
            NoPipes noPipes;
            result = c.step();
        }
        EXPECT_EQ(result, c.result);
        if (c.source) {
            EXPECT_THAT(capture->messages(c.source), Contains("CreatePipe Failed!"));
        } else {
            // Compared from the end, because a step may print lines of its own, such as its
            // command line, before it asks for the pipe.
            EXPECT_THAT(console.str(), ::testing::EndsWith("CreatePipe Failed!\n"));
        }
        // Neither the announcement of a command nor a failed start may appear: the step has to
        // give up before it reaches the runner.
        EXPECT_THAT(capture->messages(), Not(Contains(HasSubstr("doCmd"))));
        EXPECT_THAT(capture->messages(), Not(Contains("CreateProcess Failed!")));
    }
    for (const char* program : {"dpkg", "FlashTool", "dfu-util", "devlog_agent"})
        EXPECT_FALSE(std::filesystem::exists(dir / ("bin/" + std::string(program) + ".args"))) << program;
}

// What a child prints, and a package's file name, reach root's console the
// way they reach the event log: a device name or serial holding terminal
// controls, a carriage return or a right-to-left override is shown escaped.
TEST_F(UpgradeSteps, OutsideTextOnTheConsoleIsEscaped)
{
    // Octal for the shell's printf: ESC, BEL, CR and U+202E.
    const std::string hostile = "\\033]0;owned\\007\\033[2K\\r\\342\\200\\256";
    dir.package("vexa.dfu", dfuFile(0x0102));
    dir.package("Walrin/walrin.zip");
    const struct {
        const char* name;
        // Gets the stream to print on, so the loop can check every step's output in the same way.
        std::function<void(std::ostream&)> step;
    } cases[] = {
        {"device listing",
         [&](std::ostream& console) {
             // For a known state the console shows mode, configuration and serial number but not
             // the name. The text is therefore put into the serial number too, which is where it
             // reaches the console.
             dir.fake("dfu-util", "Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, name=\"" + hostile +
                                      "\", serial=\"AB" + hostile + "12\"\\n");
             VexaUpgradeProcess(sources, dir.settings, console).initDfuDevList();
         }},
        {"unknown device state",
         [&](std::ostream& console) {
             // Here the state word itself carries the controls, and the message about an unknown
             // state repeats the entire line.
             dir.fake("dfu-util", "Found " + hostile + ": [095d:927b] ver=0101, cfg=1, serial=\"AB12\"\\n");
             VexaUpgradeProcess(sources, dir.settings, console).initDfuDevList();
         }},
        {"device download",
         [&](std::ostream& console) {
             // The buffer goes in directly without a shell, so the bytes are written with C++
             // escapes and the percent sign stays single.
             VexaUpgradeProcess(sources, dir.settings, console)
                 .analyseBuffer("Download \x1b[31m\r\xe2\x80\xae 100%\nDone!\n", 2);
         }},
        {"headset update",
         [&](std::ostream& console) {
             // The controls stand before DFU_Progress. A line that starts with that word is kept
             // off the console, but this one is expected to be shown, escaped.
             dir.fake("FlashTool", "VEXA Headset : PID = 0x4319\\n" + hostile + "DFU_Progress\\nDFU_Completed\\n");
             WalrinUpgradeProcess walrin(sources, dir.settings, console);
             walrin.initWalrin();
             walrin.doUpgrade();
         }},
        {"log-service package name",
         [&](std::ostream& console) {
             dir.fake("dpkg", "");
             // The same kinds of bytes in a file name, which Linux allows: only a slash and a zero
             // byte are excluded. The name reaches the console as part of the printed dpkg command
             // line.
             dir.package("LogSrvc/vexa\x1b]0;x\x07\r\xe2\x80\xae.deb");
             LogSrvcUpgradeProcess step(sources, dir.settings, console);
             ASSERT_TRUE(step.initUpgradeInfo(dir.settings.logSrvcFolder));
             step.doUpgrade();
             step.cleanInstaller();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream console;
        c.step(console);
        const std::string shown = console.str();
        ASSERT_FALSE(shown.empty());
        // The escaped forms must be present, so a step that simply dropped the text would fail as
        // well.
        EXPECT_THAT(shown, HasSubstr("\\x1b"));
        EXPECT_THAT(shown, HasSubstr("\\u202e"));
        // The raw bytes behind those forms. The last is U+202E in UTF-8: e2 80 ae is the octal 342
        // 200 256 used for the shell.
        for (const std::string raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae"})
            EXPECT_THAT(shown, Not(HasSubstr(raw)));
    }
}

TEST_F(UpgradeSteps, AHostileSerialBuildsNoCommand)
{
    dir.package("vexa.dfu", dfuFile(0x0102));
    // Three kinds of serial number: one with a shell separator, one with a leading dash that a
    // program could take for an option, and one with a blank.
    for (const char* serial : {"AB;reboot", "-rf", "A B"}) {
        std::filesystem::remove(dir / "bin/dfu-util.args");
        dir.fake("dfu-util", std::string("Found Runtime: [095d:9160] ver=0101, cfg=1, serial=\"") + serial + "\"\\n");
        std::ostringstream console;
        VexaUpgradeProcess vexa(sources, dir.settings, console);
        // The listing still accepts the device. The refusal comes later, in doUpgrade, where the
        // serial number would become part of a command line.
        ASSERT_EQ(vexa.initDfuDevList(), 2);
        capture->clear();
        EXPECT_EQ(vexa.doUpgrade(), 5) << serial;
        // Only the listing run is on record, so the detach was never started.
        EXPECT_EQ(dir.record("dfu-util"), dir.settings.dfuUtil + "\n-l\n----\n") << serial;
        // The refusal says why, as an error of the step.
        const auto events = capture->events();
        // Asserted because back() on an empty vector is undefined.
        ASSERT_FALSE(events.empty()) << serial;
        EXPECT_EQ(events.back().message, std::string("serial number refused for a command line: ") + serial);
        EXPECT_EQ(events.back().type, platform::eventlog::EventType::Error) << serial;
        EXPECT_EQ(events.back().source, "VexaUpgradeProcess") << serial;
    }
}

// Every step of the three upgrades, with the whole sequence of events it
// writes (source, type, text) and what it prints on standard output, in
// order. The fixture's folder reads as ROOT.
TEST_F(UpgradeSteps, EveryStepWritesItsEventsAndConsoleLinesInOrder)
{
    // Each line is used twice, as what the fake dfu-util prints and inside the events expected for
    // it, so the two cannot drift apart.
    const std::string runtimeLine = "Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"";
    const std::string dfuLine = "Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"";
    using Lines = std::vector<std::string>;
    // Strings the parts of an expected sequence together in the order given; the device rows are
    // built from such parts.
    const auto join = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Puts the source and the letter for information in front of each text, which saves the device
    // rows from repeating them. The list is taken by value, so the caller's copy is left as it
    // was.
    const auto vexa = [](Lines texts) {
        for (auto& text : texts)
            text = "VexaUpgradeProcess I " + text;
        return texts;
    };
    // The one package vexa.dfu chosen and its version read.
    const auto package = [&](const std::string& version) {
        // The order follows the code: choosePackage names the last listed file, with a blank after
        // it, before it names the choice. With a single package both are vexa.dfu.
        return vexa({"initUpgradeInfo packageList= ROOT/services/*.dfu", "adding vexa.dfu to the unsorted list",
                     "adding vexa.dfu to the sorted list", "use file  vexa.dfu ", "use file  vexa.dfu",
                     "get targetVersion is " + version + "!"});
    };
    // A device line that asks for an upgrade, in run-time mode or not.
    const auto initDev = [&](const std::string& line, bool runtime, const std::string& versions) {
        Lines texts{"initDev devData= " + line, "enter initDev 1"};
        // Only run-time mode writes this additional event; for a device in DFU mode the version
        // line follows directly.
        if (runtime)
            texts.push_back("updev.mode is  0");
        texts.insert(texts.end(), {versions, "initDev updev.cfgId= 1", "initDev updev.sn= AB12", "leave initDev"});
        return vexa(texts);
    };
    // The headset step: FlashTool answering with `output`, a package there.
    const auto headsetStep = [&](std::string output) {
        // The output is captured by copy because the returned function is called long after this
        // parameter is gone. Everything else is captured by reference and lives until the test
        // ends.
        return [&, output](std::ostream& console) {
            dir.package("Walrin/walrin.zip");
            dir.fake("FlashTool", output);
            WalrinUpgradeProcess walrin(sources, dir.settings, console);
            walrin.initWalrin();
            walrin.doUpgrade();
        };
    };
    // The device step on a package of `release` and dfu-util's `listing`,
    // then the version written when asked.
    const auto deviceStep = [&](uint16_t release, std::string listing, bool writeVersion = false) {
        return [&, release, listing, writeVersion](std::ostream& console) {
            // Each row writes the package anew, so its release decides the row: 0x0102 is newer
            // than the listed 0101, while 0x0101 equals it and leads to the "latest build" end.
            dir.package("vexa.dfu", dfuFile(release));
            // One text answers every dfu-util run of the row. For the download row it therefore
            // holds the device line for the listing and "Done!" for the download, and the device
            // line comes up again in the download's own events.
            dir.fake("dfu-util", listing);
            dir.fake("devlog_agent", "==== sw version: [1.2.3]\\n");
            VexaUpgradeProcess vexa(sources, dir.settings, console);
            vexa.initDfuDevList();
            vexa.doUpgrade();
            if (writeVersion)
                vexa.writeVersion();
        };
    };
    struct Row {
        // One scenario with everything it is expected to leave behind. Names are used only to mark
        // a failure.
        const char* name;
        std::function<void(std::ostream&)> step;
        Lines events; // "source type text": S E W I for success, error, warning, information
        std::string console;
    };
    // The rows share one folder tree, so their order counts: the log-service row without a package
    // relies on the row before having removed its own, and the headset row without a package has
    // to come before those that place walrin.zip, which stays. A line end inside a message is
    // expected as the two characters \n, since events show it escaped. In the last row the empty
    // listing is tried a second time, so the package events appear twice.
    const Row rows[] = {
        {"log service: a package is installed and removed",
         [&](std::ostream& console) {
             dir.fake("dpkg", "Unpacking vexa-log\\n");
             dir.package("LogSrvc/vexa-log_1.2.deb");
             LogSrvcUpgradeProcess step(sources, dir.settings, console);
             step.initUpgradeInfo(dir.settings.logSrvcFolder);
             step.doUpgrade();
             step.cleanInstaller();
         },
         {"LogSrvcUpgradeProcess I initUpgradeInfo packageList= ROOT/services/LogSrvc/*.deb",
          "LogSrvcUpgradeProcess I starting LogSrvc doUpgrade ",
          "LogSrvcUpgradeProcess I cmdline is ROOT/bin/dpkg --install ROOT/services/LogSrvc/vexa-log_1.2.deb",
          "LogSrvcUpgradeProcess I doCmd:  ROOT/bin/dpkg --install ROOT/services/LogSrvc/vexa-log_1.2.deb",
          "LogSrvcUpgradeProcess I handlePipeInfo strOutput= Unpacking vexa-log\\n",
          "LogSrvcUpgradeProcess I LogSrvcUpgradeProcess::cleanInstaller ROOT/services/LogSrvc/vexa-log_1.2.deb!"},
         "ROOT/bin/dpkg --install ROOT/services/LogSrvc/vexa-log_1.2.deb\n"},
        {"log service: no package",
         [&](std::ostream& console) {
             LogSrvcUpgradeProcess step(sources, dir.settings, console);
             step.initUpgradeInfo(dir.settings.logSrvcFolder);
         },
         {"LogSrvcUpgradeProcess I initUpgradeInfo packageList= ROOT/services/LogSrvc/*.deb",
          "LogSrvcUpgradeProcess I initUpgradeInfo MSI File not found ROOT/services/LogSrvc/*.deb!"},
         ""},
        {"headset: no package",
         [&](std::ostream& console) {
             WalrinUpgradeProcess walrin(sources, dir.settings, console);
             walrin.initWalrin();
             walrin.doUpgrade();
         },
         {"WalrinUpgradeProcess I initUpgradeInfo packageList= ROOT/services/Walrin/*.zip",
          "WalrinUpgradeProcess I initUpgradeInfo File not found ROOT/services/Walrin/*.zip!",
          "WalrinUpgradeProcess I initUpgradeInfo Failed ROOT/services/Walrin/!",
          "WalrinUpgradeProcess E Cannot init the device. Upgrade failed!"},
         ""},
        {"headset: listed with another product id",
         headsetStep("VEXA Headset : PID = 0x4318\\r\\n"),
         {"WalrinUpgradeProcess I initUpgradeInfo packageList= ROOT/services/Walrin/*.zip",
          "WalrinUpgradeProcess I use file  walrin.zip ",
          "WalrinUpgradeProcess I use file  walrin.zip",
          "WalrinUpgradeProcess I doCmd:  ROOT/bin/FlashTool",
          "WalrinUpgradeProcess I handlePipeInfo strOutput= VEXA Headset : PID = 0x4318\\r\\n",
          "WalrinUpgradeProcess I analyseBuffer status check: strTmp=VEXA Headset : PID = 0x4318\\r",
          "WalrinUpgradeProcess I Walrin Device is NOT present: ",
          "WalrinUpgradeProcess E Cannot init the device. Upgrade failed!"},
         ""},
        {"headset: listed and updated",
         headsetStep("VEXA Headset : PID = 0x4319\\nDFU_Progress 50\\nDFU_Completed\\n"),
         {"WalrinUpgradeProcess I initUpgradeInfo packageList= ROOT/services/Walrin/*.zip",
          "WalrinUpgradeProcess I use file  walrin.zip ",
          "WalrinUpgradeProcess I use file  walrin.zip",
          "WalrinUpgradeProcess I doCmd:  ROOT/bin/FlashTool",
          "WalrinUpgradeProcess I handlePipeInfo strOutput= VEXA Headset : PID = 0x4319\\nDFU_Progress 50\\nDFU_Completed\\n",
          "WalrinUpgradeProcess I analyseBuffer status check: strTmp=VEXA Headset : PID = 0x4319",
          "WalrinUpgradeProcess I Walrin Device is present",
          "WalrinUpgradeProcess I starting walrin doUpgrade ",
          "WalrinUpgradeProcess I cmdline is ROOT/bin/FlashTool VERSION_CHECK=true ARCHIVE=\"walrin.zip\" RETRIES=0 ",
          "WalrinUpgradeProcess I doCmd:  ROOT/bin/FlashTool VERSION_CHECK=true ARCHIVE=\"walrin.zip\" RETRIES=0 ",
          "WalrinUpgradeProcess I handlePipeInfo strOutput= VEXA Headset : PID = 0x4319\\nDFU_Progress 50\\nDFU_Completed\\n",
          "WalrinUpgradeProcess I analyseBuffer Upgrade check SUCCESS: strTmp=DFU_Completed",
          "WalrinUpgradeProcess I updateResult is 3"},
         "ROOT/bin/FlashTool VERSION_CHECK=true ARCHIVE=\"walrin.zip\" RETRIES=0 \nCan't find Status= in VEXA Headset : PID = 0x4319\n"},
        {"device: found in run-time mode and detached",
         deviceStep(0x0102, runtimeLine + "\\n"),
         join({package("0102"),
               vexa({"doCmd updev.mode 2 cmdline is ROOT/bin/dfu-util -l",
                     "handlePipeInfo updev.mode 2 strOutput= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n",
                     "analyseBuffer strTmp= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\""}),
               initDev(runtimeLine, true, "curDev.version is 0101 targetVersion is 0102"),
               vexa({"analyseBuffer updev.mode 0",
                     "starting doUpgrade ",
                     "enter doDevDetach ",
                     "cmdline is ROOT/bin/dfu-util -d 095d:9160,095d:927B -S AB12 -c 1 -e -f",
                     "doCmd updev.mode 0 cmdline is ROOT/bin/dfu-util -d 095d:9160,095d:927B -S AB12 -c 1 -e -f",
                     "handlePipeInfo updev.mode 0 strOutput= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n",
                     "analyseBuffer strTmp= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\""}),
               initDev(runtimeLine, true, "curDev.version is 0101 targetVersion is 0102"),
               vexa({"analyseBuffer updev.mode 0"})}),
         "updev.mode is 0\nupdev.cfgId is 1\nupdev.sn is AB12\n0101 updev.mode is 0\nupdev.cfgId is 1\nupdev.sn is AB12\n"},
        {"device: found in DFU mode and downloaded",
         deviceStep(0x0102, dfuLine + "\\nDownload 100%%\\nDone!\\n"),
         join({package("0102"),
               vexa({"doCmd updev.mode 2 cmdline is ROOT/bin/dfu-util -l",
                     "handlePipeInfo updev.mode 2 strOutput= Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\nDownload 100%\\nDone!\\n",
                     "analyseBuffer strTmp= Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\""}),
               initDev(dfuLine, false, "curDev.version is 0101 targetVersion is 0102"),
               vexa({"analyseBuffer strTmp= Download 100%",
                     "analyseBuffer strTmp= Done!",
                     "analyseBuffer updev.mode 1",
                     "starting doUpgrade ",
                     "cmdline is ROOT/bin/dfu-util -d 095d:9160,095d:927B -S AB12 -D \"ROOT/services/vexa.dfu\"",
                     "doCmd updev.mode 1 cmdline is ROOT/bin/dfu-util -d 095d:9160,095d:927B -S AB12 -D \"ROOT/services/vexa.dfu\"",
                     "doCmd enter sleep",
                     "doCmd end sleep",
                     "handlePipeInfo updev.mode 1 strOutput= Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\nDownload 100%\\nDone!\\n",
                     "analyseBuffer strTmp= Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"",
                     " Can't find 'Done!' in Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"",
                     "analyseBuffer strTmp= Download 100%",
                     " Can't find 'Done!' in Download 100%",
                     "analyseBuffer strTmp= Done!",
                     "analyseBuffer Upgrade check SUCCESS: strTmp=Done!",
                     "VexaUpdateResult is 4"})}),
         "updev.mode is 1\nupdev.cfgId is 1\nupdev.sn is AB12\n0101 Can't find 'Done!' in Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\nCan't find 'Done!' in Download 100%\n"},
        {"device: up to date, its version written",
         deviceStep(0x0101, runtimeLine + "\\n", true),
         join({package("0101"),
               vexa({"doCmd updev.mode 2 cmdline is ROOT/bin/dfu-util -l",
                     "handlePipeInfo updev.mode 2 strOutput= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n",
                     "analyseBuffer strTmp= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"",
                     "initDev devData= Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"",
                     "enter initDev 1",
                     "updev.mode is  0",
                     "curDev.version is 0101 targetVersion is 0101",
                     "The device is running same or newer version",
                     "analyseBuffer updev.mode 0",
                     "return for latest build!",
                     "store current device version to Windows Registry",
                     "doCmd updev.mode 0 cmdline is ROOT/bin/devlog_agent dev-version",
                     "handlePipeInfo updev.mode 0 strOutput= ==== sw version: [1.2.3]\\n",
                     "analyseBuffer strTmp= ==== sw version: [1.2.3]",
                     " Wrote version to WindowsRegistry ==== sw version: [1.2.3]",
                     "analyseBuffer updev.mode 0"})}),
         "updev.mode is 0\nstore current device version to Windows Registry \n"},
        {"device: not listed",
         deviceStep(0x0102, ""),
         join({package("0102"),
               vexa({"doCmd updev.mode 2 cmdline is ROOT/bin/dfu-util -l",
                     "handlePipeInfo updev.mode 2 strOutput= ",
                     "analyseBuffer updev.mode 2",
                     "updev.mode is  2 retry is 0"}),
               package("0102"),
               vexa({"doCmd updev.mode 2 cmdline is ROOT/bin/dfu-util -l",
                     "handlePipeInfo updev.mode 2 strOutput= ",
                     "analyseBuffer updev.mode 2"})}),
         ""},
    };
    // Joining an empty name leaves a slash at the end of the path, which is why the replacement
    // text is "ROOT/" with one too.
    const std::string root = (dir / "").string();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ostringstream console;
        capture->clear();
        row.step(console);
        std::vector<std::string> events;
        for (const auto& e : capture->events()) {
            // The event type serves as an index into the four letters, so the enumeration's values
            // must run from 0 to 3 in the order success, error, warning, information. A changed
            // order would mislabel every event.
            std::string text = e.source + " " + "SEWI"[static_cast<int>(e.type)] + " " + e.message;
            // Replaces each occurrence and searches again from the start. The loop ends because
            // the text put in does not contain the folder's path.
            for (size_t at; (at = text.find(root)) != std::string::npos;)
                text.replace(at, root.size(), "ROOT/");
            events.push_back(text);
        }
        std::string shown = console.str();
        for (size_t at; (at = shown.find(root)) != std::string::npos;)
            shown.replace(at, root.size(), "ROOT/");
        // Whole sequences are compared, so an event that is missing, added or out of place fails
        // the row, and so does a changed type.
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(shown, row.console);
    }
}

// The service's clock is the steady clock unless a test's code sets another:
// nothing in the environment makes its sleeps pass at once. The clock was
// chosen once a process, so a child of the test's own (which has never asked
// for it) sleeps with the variable that once skipped sleeps set, and is seen
// asleep in the kernel; a sleep skipped would let it exit at once.
TEST(ServiceTime, NoVariableOfTheEnvironmentSkipsASleep)
{
    // The test forks so that the hour-long sleep happens in a process that can be watched from
    // outside and then killed.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("KRV_SERVICE_TIME", "skip-sleeps", 1);
        // Null selects the default clock, the one the service itself would use.
        setServiceTimeForTests(nullptr);
        // An hour is far longer than the parent watches, so a child that ends by itself can only
        // have skipped the sleep.
        serviceTime().sleepFor(std::chrono::hours(1));
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // The system call the child is blocked in (its first field), -1 for none.
    const auto blockedIn = [child] {
        long number = -1;
        // While a process is blocked, the kernel puts the number of its system call first in this
        // file; the remaining fields are not needed.
        std::istringstream(krvtest::readFile("/proc/" + std::to_string(child) + "/syscall")) >> number;
        return number;
    };
    bool exited = false;
    // The polling ends on either outcome, asleep or exited. A true result alone therefore does not
    // prove a sleep, which is why both flags are checked at the end.
    const bool asleep = krvtest::eventually([&] {
        // A successful waitpid also reaps the child, after which its process id may be given to
        // another process. The flag keeps the code below from reading, killing or waiting for that
        // id again.
        exited = ::waitpid(child, nullptr, WNOHANG) == child;
        const long call = exited ? -1 : blockedIn();
        // Both numbers are accepted, since the C library may put a thread to sleep through either
        // call.
        return exited || call == SYS_clock_nanosleep || call == SYS_nanosleep;
    });
    // A child still asleep is killed and then waited for, so neither a sleeper nor a zombie
    // outlives the test.
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_FALSE(exited) << "the sleep passed at once";
    EXPECT_TRUE(asleep);
}

} // namespace
} // namespace updateservice
