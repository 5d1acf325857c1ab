// The FlashTool program itself, copied into a scratch folder with the stub
// (a copy too: the program finds its folder through /proc/self/exe, which
// resolves links) under Components/FlashManager.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "flashmanager/manager/archive_test_support.h"
#include "flashtool/flash_tool.h"
#include "platform/hid/hid_backend.h"
#include "sim/bus.h"
#include "sim/busd/bus_server.h"
#include "sim/headset/headset_update.h"
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/file_store.h"
#include "testsupport/immutable_folder.h"
#include "testsupport/isolated_run.h"
#include "testsupport/joining_thread.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsageText = "FlashTool ARCHIVE=\"c:\\...\" LANGUAGE=1033 RETRIES=2 VERSION_CHECK=false\n\n";
// Named without "..": a program run as root takes no such path from its environment.
const std::string kEmptyScenario = (fs::path(KRV_FLASHTOOL_TESTDATA).parent_path() / "scenarios/empty.json").string();

// The program and the libraries it links, in a folder of its own.
class InstalledTool {
public:
    explicit InstalledTool(const char* manager = KRV_FLASHTOOL_STUB)
    {
        const fs::path built = fs::path(KRV_FLASHTOOL).parent_path();
        fs::copy_file(KRV_FLASHTOOL, program());
        for (const char* library : {"libKRVDeviceCore.so", "libKrvPlatform.so"})
            fs::create_symlink(built / library, folder / library);
        if (manager) {
            fs::create_directories(components());
            fs::copy_file(manager, components() / "libFlashManager.so");
        }
    }
    // The real update library and what it loads beside it: copies, as a
    // program run as root loads no library through a link.
    void copyRealUpdateLibraries() const
    {
        fs::create_directories(components());
        for (const auto& file : fs::directory_iterator(fs::path(KRV_FLASHTOOL_MANAGER).parent_path()))
            fs::copy_file(file.path(), components() / file.path().filename());
    }
    fs::path program() const { return folder / "FlashTool"; }
    fs::path components() const { return folder / "Components/FlashManager"; }
    fs::path data() const { return folder / "data"; }

    // In the product's own folders: FlashTool run as root takes its data
    // folder from the environment only there.
    krvtest::TempDir folder{krvtest::productScratchBase()};
};

struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// How the child's standard descriptors are set up beside the three pipes.
struct Streams {
    int closed = -1;         // this one of 0, 1 and 2 is closed in the child
    bool errIntoOut = false; // standard error shares standard output's pipe, as on a terminal
};

Child spawnTool(const InstalledTool& tool, const std::vector<std::string>& arguments, const std::string& scenario,
                const std::vector<std::string>& moreEnvironment = {}, Streams streams = {})
{
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int sources[] = {in[0], out[1], streams.errIntoOut ? out[1] : err[1]};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fd == streams.closed)
            posix_spawn_file_actions_addclose(&actions, fd);
        else
            posix_spawn_file_actions_adddup2(&actions, sources[fd], fd);
    }
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    const std::string program = tool.program().string();
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    // The first of two entries of one name is the one the program reads.
    std::vector<std::string> env = moreEnvironment;
    for (const std::string& entry : {"XDG_DATA_HOME=" + tool.data().string(), "KRV_SIM_SCENARIO=" + scenario,
                                     "HOME=" + tool.folder.path().string(), std::string("PATH=/usr/bin:/bin")})
        env.push_back(entry);
    // The leak check at the program's exit reads no dynamic TLS bounds: this
    // sanitizer runtime guesses the size of a dynamic TLS block (a thread's
    // copy of a dlopened library's thread_local, such as the update
    // library's) from the 16 bytes before it when the block starts 16 bytes
    // into a page, one block in 256; there lies the allocator's own chunk
    // header, and LeakSanitizer's tracer dies scanning from near address 0
    // ("Tracer caught signal 11" on standard error, status -1), which these
    // tests would take for the program's own words.
    std::string asan = "intercept_tls_get_addr=0";
    if (const char* own = std::getenv("ASAN_OPTIONS"))
        asan = std::string(own) + ":" + asan;
    env.push_back("ASAN_OPTIONS=" + asan);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    const int spawned = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0)
        child.pid = -1;
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Writes `text` to a child's standard input: the number of bytes written, or
// -1 (EPIPE) when the child has already closed it (ended early, say after
// refusing its folders), which fails the test's check rather than ending the
// whole test program with SIGPIPE.
ssize_t tellChild(int fd, const std::string& text)
{
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EPIPE) {
        const timespec none{};
        ::sigtimedwait(&pipe, nullptr, &none); // this write's own SIGPIPE, pending for this thread
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return n;
}

std::string readAll(int fd)
{
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<size_t>(n));
    ::close(fd);
    return text;
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result runTool(const InstalledTool& tool, const std::vector<std::string>& arguments,
               const std::string& scenario = kEmptyScenario, const std::vector<std::string>& moreEnvironment = {})
{
    Child child = spawnTool(tool, arguments, scenario, moreEnvironment);
    Result result;
    ::close(child.in);
    result.out = readAll(child.out); // small enough for the pipes to hold stderr meanwhile
    result.err = readAll(child.err);
    int status = 0;
    if (child.pid > 0 && ::waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

TEST(FlashToolProgram, ListsSimulatedDevicesAsUtf8AndCountsInDecimalAfterThem)
{
    InstalledTool tool;
    krvtest::writeFile(tool.components() / "stub_script.txt", "started 12\ncompleted\n");
    const Result result = runTool(tool, {"ARCHIVE=fw.zip"}, std::string(KRV_FLASHTOOL_TESTDATA) + "/devices.json");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ARCHIVE = fw.zip\n"
                          "VEXA Headset : PID = 0x4319\n"
                          "\xC3\x89" "couteur \xC3\x9Cn\xC3\xAF" "code \xE2\x98\x8E : PID = 0xad80\n"
                          "\n"
                          "DFU_Started. Component count: 12\n"
                          "DFU_Completed\n");
}

// Outside text on the console is escaped, on standard output as on standard
// error: a device's name (the scenario's strings hold ESC, BEL, CR and a
// right-to-left override), an argument's value and the archive's component
// type. None of it reaches the terminal raw or starts a line of its own.
TEST(FlashToolProgram, OutsideTextReachesTheConsoleEscaped)
{
    InstalledTool tool;
    krvtest::writeFile(tool.components() / "stub_script.txt",
                       "started 1\nprogress \x1b[2Jbt 5\nerror 2 \x1b]0;x\x07\xe2\x80\xae 0x4319\nfailed\n");
    const Result result = runTool(tool, {"ARCHIVE=fw\x1b[1m\r.zip", "X\xe2\x80\xae=1"},
                                  std::string(KRV_FLASHTOOL_TESTDATA) + "/control_strings.json");
    EXPECT_EQ(result.out, "ARCHIVE = fw\\x1b[1m\\r.zip\n"
                          "X\\u202e = 1\n"
                          "VEXA\\x1b[2J\\x1b]0;owned\\x07 Headset\\r\\u202eDFU_Completed : PID = 0x4319\n"
                          "\n"
                          "DFU_Started. Component count: 1\n"
                          "DFU_Progress. Component: \\x1b[2Jbt - 5%\n"
                          "DFU_Failed: transfer\n"
                          "DFU_Failed\n");
    for (const std::string& text : {result.out, result.err})
        for (const char* raw : {"\x1b", "\r", "\x07", "\xe2\x80\xae"})
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
    EXPECT_NE(result.err.find("unknown key X\\u202e=\"1\""), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("component \"\\x1b]0;x\\x07\\u202e\""), std::string::npos) << result.err;
}

TEST(FlashToolProgram, LinesAndPromptReachThePipeBeforeInputIsRead)
{
    InstalledTool tool;
    krvtest::writeFile(tool.components() / "stub_script.txt", "started 3\naction 1 0x4319\ncompleted\n");
    Child child = spawnTool(tool, {"ARCHIVE=fw.zip"}, kEmptyScenario);
    ASSERT_GT(child.pid, 0);
    const std::string expected = "ARCHIVE = fw.zip\n\nDFU_Started. Component count: 3\nDFU_ActionRequest: 4319\n"
                                 "UnPlug and replug the device: Press enter once done";
    std::string seen;
    std::array<char, 256> buffer{};
    // The program now blocks on its input: all of this must already be readable.
    while (seen.size() < expected.size()) {
        const ssize_t n = ::read(child.out, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        seen.append(buffer.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(seen, expected);
    // Stopped here: answering would cost the 5 s settle time of the real sleep.
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    for (int fd : {child.in, child.out, child.err})
        ::close(fd);
}

// Reads the child's output until `text` has come, the output ends or
// `seconds` pass without it (a bound that only ends a hang, as endOf's does).
std::string readUntil(int fd, const std::string& text, int seconds = 180)
{
    std::string seen;
    std::array<char, 256> buffer{};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        seen.append(buffer.data(), static_cast<size_t>(n));
    }
    return seen;
}

// A lock folder of the kind older runs used, planted by another user
// (nobody) for root's runs and for this user's: it has no say in the lock.
// Made only where nothing stands, and removed again.
class PlantedLockFolders {
public:
    PlantedLockFolders()
    {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::geteuid() != 0)
            return;
        const std::string own = "/run/lock/korvane-" + std::to_string(::geteuid());
        for (const std::string& name : {std::string("/run/lock/korvane"), own}) {
            if (::mkdir(name.c_str(), 0755) != 0)
                continue;
            if (::chown(name.c_str(), nobody->pw_uid, nobody->pw_gid) == 0)
                planted_.push_back(name);
            else
                ::rmdir(name.c_str());
        }
    }
    ~PlantedLockFolders()
    {
        for (const std::string& name : planted_) {
            std::error_code ec;
            fs::remove_all(name, ec);
        }
    }
    bool planted() const { return !planted_.empty(); }

private:
    std::vector<std::string> planted_;
};

// One update per device across processes, whatever their environment: two
// FlashTool runs on one device of a shared bus (the bus daemon's). While the
// first waits at its replug prompt, a second with another runtime folder, or
// with none, is refused at once and starts nothing; once the first is killed
// its lock is gone and the next run updates, a planted lock folder
// notwithstanding.
// An archive whose one component is for the product `pid`; the stub manager
// reads none of it, FlashTool its product ids.
void writeArchiveFor(const fs::path& file, uint16_t pid)
{
    char product[8];
    std::snprintf(product, sizeof product, "0x%04X", pid);
    archivetest::writeZip(file, {{"rules.json", std::string(R"({"version": "1.0", "components": [{"pid": ")") +
                                                    product + R"(", "type": "usb", "transport": "usb",
        "filename": "fw.bin", "version": "1"}]})"},
                                 {"fw.bin", "firmware"}});
}


// A folder of the test's own that every user may pass through (programs of
// other users reach a daemon's socket in it), owned by the test's user, so
// root's programs trust it.
struct SocketFolder {
    SocketFolder() { ::chmod(folder.path().c_str(), 0755); }
    std::string operator()(const std::string& name) const { return (folder / name).string(); }
    krvtest::TempDir folder;
};

// The devices of `devicesJson` on a bus shared by a daemon on a socket of
// this test's own, and a scenario that names only that daemon: what a
// program run by the test sees. `error` says why the daemon did not start.
struct DaemonBus {
    DaemonBus(const fs::path& folder, const std::string& name, const std::string& devicesJson)
        : socket(socketFolder("krv-flashtool-" + name + ".sock")), scenario(folder / "scenario.json")
    {
        const fs::path devices = folder / "devices.json";
        krvtest::writeFile(devices, devicesJson);
        bus = platform::hid::loadSimulatedBus(devices.string());
        daemon = std::make_unique<sim::busd::BusServer>(bus, socket);
        if (daemon->start(error))
            krvtest::writeFile(scenario, "{\"daemon\": \"" + socket + "\", \"devices\": []}");
    }

    SocketFolder socketFolder;
    std::string socket;
    fs::path scenario;
    std::shared_ptr<sim::Bus> bus;
    std::unique_ptr<sim::busd::BusServer> daemon;
    std::string error;
};

TEST(FlashToolProgram, OneUpdatePerDeviceAcrossProcesses)
{
    krvtest::TempDir shared;
    // One headset (one interface) behind the daemon.
    const DaemonBus daemon(shared.path(), "busd", R"({"devices": [{"id": "vexa-headset", "vendorId": "0x047F",
        "productId": "0x4319", "version": "0x0123", "product": "VEXA Headset", "interface": 3,
        "descriptor": "06 a2 ff 09 01 a1 01 85 01 15 00 25 01 75 01 95 01 09 8f 81 02 c0"}]})");
    ASSERT_TRUE(daemon.error.empty()) << daemon.error;
    const fs::path& scenario = daemon.scenario;
    const auto runtimeFolder = [&](const std::string& name) {
        const fs::path runtime = shared / name;
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        return std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.string()};
    };
    const PlantedLockFolders planted;
    const std::string archive = "ARCHIVE=" + (shared / "fw.zip").string();
    writeArchiveFor(shared / "fw.zip", 0x4319);

    InstalledTool first;
    krvtest::writeFile(first.components() / "stub_script.txt", "started 3\naction 1 0x4319\ncompleted\n");
    Child running = spawnTool(first, {archive}, scenario.string(), runtimeFolder("run-first"));
    ASSERT_GT(running.pid, 0);
    const std::string prompt = "UnPlug and replug the device: Press enter once done";
    EXPECT_NE(readUntil(running.out, prompt).find(prompt), std::string::npos);

    InstalledTool second;
    krvtest::writeFile(second.components() / "stub_script.txt", "started 1\ncompleted\n");
    for (const auto& environment : {runtimeFolder("run-second"), std::vector<std::string>{}}) {
        SCOPED_TRACE(environment.empty() ? "no runtime folder" : environment[0]);
        const Result refused = runTool(second, {archive}, scenario.string(), environment);
        EXPECT_EQ(refused.status, 1) << refused.err << refused.out;
        EXPECT_NE(refused.out.find("VEXA Headset : PID = 0x4319\n"), std::string::npos) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("\nDFU is already in progress, can't start another\n"), std::string::npos)
            << refused.out;
        EXPECT_EQ(refused.out.find("DFU_"), std::string::npos) << refused.out;
        EXPECT_EQ(krvtest::readFile(second.components() / "stub_journal.txt").find("StartDFU"), std::string::npos);
    }

    ::kill(running.pid, SIGKILL);
    ::waitpid(running.pid, nullptr, 0);
    for (int fd : {running.in, running.out, running.err})
        ::close(fd);
    const Result after = runTool(second, {archive}, scenario.string());
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_NE(after.out.find("DFU_Started. Component count: 1\nDFU_Completed\n"), std::string::npos) << after.out;
    daemon.daemon->stop();
}

// A run locks only the device its archive is for. Other devices plugging and
// unplugging all along neither refuse it nor are held by it: runs for another
// device complete while it updates, and only a run for the same device is
// refused.
TEST(FlashToolProgram, AnUpdateLocksOnlyTheDeviceItsArchiveIsFor)
{
    krvtest::TempDir shared;
    const DaemonBus daemon(shared.path(), "storm", R"({"devices": [
        {"id": "vexa-headset", "vendorId": "0x047F", "productId": "0x4319", "product": "VEXA Headset", "interface": 3,
         "descriptor": "06 a2 ff 09 01 a1 01 85 01 15 00 25 01 75 01 95 01 09 8f 81 02 c0"},
        {"id": "vexa-base", "vendorId": "0x047F", "productId": "0xAF3C", "product": "VEXA Base", "interface": 3,
         "descriptor": "06 a2 ff 09 01 a1 01 85 01 15 00 25 01 75 01 95 01 09 8f 81 02 c0"}]})");
    ASSERT_TRUE(daemon.error.empty()) << daemon.error;
    const auto& bus = daemon.bus;
    const fs::path& scenario = daemon.scenario;
    writeArchiveFor(shared / "headset.zip", 0x4319);
    writeArchiveFor(shared / "base.zip", 0xAF3C);
    const std::string headsetArchive = "ARCHIVE=" + (shared / "headset.zip").string();
    const std::string baseArchive = "ARCHIVE=" + (shared / "base.zip").string();

    // Devices of the maker that nobody updates come and go all along.
    const sim::DeviceConfig like = bus->find("vexa-headset")->config();
    std::atomic<bool> stop{false};
    krvtest::JoiningThread storm([&] {
        for (unsigned k = 0; !stop; ++k) {
            sim::DeviceConfig config = like;
            config.id = "passer-by-" + std::to_string(k);
            config.productId = uint16_t(0x5000 + k % 3);
            const auto device = bus->plug(config);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            bus->unplug(device);
        }
    }, [&] { stop = true; });

    InstalledTool headset;
    krvtest::writeFile(headset.components() / "stub_script.txt", "started 1\nhold\ncompleted\n");
    Child running = spawnTool(headset, {headsetArchive}, scenario.string());
    ASSERT_GT(running.pid, 0);
    const std::string started = readUntil(running.out, "DFU_Started. Component count: 1\n");
    EXPECT_NE(started.find("DFU_Started. Component count: 1\n"), std::string::npos) << started;

    InstalledTool base;
    krvtest::writeFile(base.components() / "stub_script.txt", "started 1\ncompleted\n");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Result beside = runTool(base, {baseArchive}, scenario.string());
        // A refusal is told by the two runs' logs (which lock each took).
        EXPECT_EQ(beside.status, 0) << beside.err << "\n--- FlashTool.log of this run\n"
                                    << krvtest::readFile(base.data() / "Korvane/Logs/FlashTool.log")
                                    << "\n--- FlashTool.log of the run that updates the headset\n"
                                    << krvtest::readFile(headset.data() / "Korvane/Logs/FlashTool.log");
        EXPECT_NE(beside.out.find("DFU_Started. Component count: 1\nDFU_Completed\n"), std::string::npos)
            << beside.out << beside.err;
    }

    InstalledTool same;
    krvtest::writeFile(same.components() / "stub_script.txt", "started 1\ncompleted\n");
    const Result refused = runTool(same, {headsetArchive}, scenario.string());
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.out.find("\nDFU is already in progress, can't start another\n"), std::string::npos)
        << refused.out << refused.err;
    EXPECT_EQ(krvtest::readFile(same.components() / "stub_journal.txt").find("StartDFU"), std::string::npos);

    // The first update goes on to its end.
    EXPECT_EQ(tellChild(running.in, "\n"), 1);
    ::close(running.in);
    const std::string rest = readAll(running.out);
    const std::string runningErr = readAll(running.err);
    int status = -1;
    ::waitpid(running.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << runningErr;
    EXPECT_EQ(rest, "DFU_Completed\n") << runningErr;

    storm.join();
    daemon.daemon->stop();
}

TEST(FlashToolProgram, UnusableLibraryGivesOneErrorLineAndNonZeroExit)
{
    struct Row {
        const char* name;
        const char* library;
        const char* reason;
    };
    for (const Row& row : {Row{"missing", nullptr, "No such file"},
                           Row{"no export", KRV_FLASHTOOL_STUB_NO_EXPORT, "FlashManager_create"}}) {
        SCOPED_TRACE(row.name);
        InstalledTool tool(row.library);
        const Result result = runTool(tool, {});
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, std::string(kUsageText) + "\n");
        const std::string library = (tool.components() / "libFlashManager.so").string();
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.rfind("FlashTool: cannot use " + library + ": ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
    }
}

TEST(FlashToolProgram, RunAsRootItLoadsNoLibraryAnotherUserCouldHaveChanged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the library check applies to root and set-uid runs";
    struct Row {
        const char* name;
        void (*spoil)(const InstalledTool&);
    } rows[] = {
        {"library folder writable by others", [](const InstalledTool& t) { ::chmod(t.components().c_str(), 0757); }},
        {"library folder writable by group", [](const InstalledTool& t) { ::chmod(t.components().c_str(), 0775); }},
        {"library folder of another user",
         [](const InstalledTool& t) { ASSERT_EQ(::chown(t.components().c_str(), 65534, 65534), 0); }},
        {"library writable by others",
         [](const InstalledTool& t) { ::chmod((t.components() / "libFlashManager.so").c_str(), 0757); }},
        {"library of another user",
         [](const InstalledTool& t) {
             ASSERT_EQ(::chown((t.components() / "libFlashManager.so").c_str(), 65534, 65534), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InstalledTool tool;
        row.spoil(tool);
        const Result result = runTool(tool, {});
        EXPECT_NE(result.status, 0);
        const std::string library = (tool.components() / "libFlashManager.so").string();
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.rfind("FlashTool: cannot use " + library + ": refused for a privileged process: ", 0), 0u)
            << result.err;
        EXPECT_FALSE(fs::exists(tool.components() / "stub_journal.txt"));
    }
    // The same library in a folder only root can change is used.
    InstalledTool tool;
    const Result result = runTool(tool, {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(krvtest::readFile(tool.components() / "stub_journal.txt").find("RegisterCallback"), std::string::npos);
}

TEST(FlashToolProgram, LogsToAFileInTheLogFolderNeverToStandardOutput)
{
    for (bool shipped : {false, true}) {
        SCOPED_TRACE(shipped ? "FlashTool.log4cxx beside the program" : "built-in configuration");
        InstalledTool tool;
        if (shipped)
            fs::copy_file(KRV_FLASHTOOL_LOG_CONFIG, tool.folder / "FlashTool.log4cxx");
        const Result result = runTool(tool, {});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(kUsageText) + "\nMissing firmware archive\n");
        const fs::path logs = tool.data() / "Korvane/Logs";
        EXPECT_NE(krvtest::readFile(logs / "FlashTool.log").find("GetDeviceManager"), std::string::npos);
        EXPECT_EQ(fs::exists(logs / "FlashTool.log4cxx"), !shipped);
    }
}

// The headset restarts at the end of every update, and its report reader
// then logs the warning "GetOverlappedResult returned error. Code: 1167" (the
// number of the other platform's "device not connected"). The rolling log
// keeps it, as it is; the file of errors does not, so that after normal use
// it holds only what went wrong.
TEST(FlashToolProgram, ARestartAtTheEndOfAnUpdateLeavesTheFileOfErrorsEmpty)
{
    const std::string root = fs::path(KRV_FLASHTOOL_TESTDATA).parent_path().parent_path().string();
    for (bool shipped : {false, true}) {
        SCOPED_TRACE(shipped ? "FlashTool.log4cxx beside the program" : "built-in configuration");
        InstalledTool tool(nullptr);
        tool.copyRealUpdateLibraries();
        if (shipped)
            fs::copy_file(KRV_FLASHTOOL_LOG_CONFIG, tool.folder / "FlashTool.log4cxx");
        const Result result = runTool(tool, {"ARCHIVE=" + root + "/testdata/firmware/vexa_headset_fw.zip"},
                                      root + "/sim/scenarios/demo.json");
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(result.out.ends_with("DFU_Completed\n")) << result.out;
        const fs::path logs = tool.data() / "Korvane/Logs";
        const std::string restart = "GetOverlappedResult returned error. Code: 1167";
        EXPECT_NE(krvtest::readFile(logs / "FlashTool.log").find("WARN"), std::string::npos);
        EXPECT_NE(krvtest::readFile(logs / "FlashTool.log").find(restart), std::string::npos);
        const std::string errors =
            fs::exists(logs / "FlashTool.errors.log") ? krvtest::readFile(logs / "FlashTool.errors.log") : "";
        EXPECT_EQ(errors.find(restart), std::string::npos) << errors;
    }
}

// FlashTool.log that is no file: the run goes on without a log and the one
// line on standard error names the folder to look in.
TEST(FlashToolProgram, RunningWithoutALogNamesTheLogFolder)
{
    InstalledTool tool;
    const fs::path logs = tool.data() / "Korvane/Logs";
    fs::create_directories(logs / "FlashTool.log");
    const Result result = runTool(tool, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "FlashTool: running without a log: FlashTool.log in the log folder " + logs.string() +
                              " is no regular file: Is a directory\n");
}

TEST(FlashToolProgram, AFifoAsArchiveOrScenarioGivesAClearErrorAndNoWait)
{
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    const fs::path archive = tool.folder / "archive.zip";
    const fs::path scenario = tool.folder / "scenario.json";
    // No one ever writes to either: opening them for reading would block.
    ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(scenario.c_str(), 0600), 0);
    Child child = spawnTool(tool, {"ARCHIVE=" + archive.string()}, scenario.string());
    ASSERT_GT(child.pid, 0);
    ::close(child.in);
    // A program stuck on a FIFO is let go, so that a failure ends the test
    // (a minute: a loaded machine runs an instrumented program slowly).
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {
        ended = ::waitpid(child.pid, nullptr, WNOHANG) == child.pid;
        if (!ended)
            ::usleep(50000);
    }
    if (!ended) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
    const std::string out = readAll(child.out);
    const std::string err = readAll(child.err);
    ASSERT_TRUE(ended) << out << err;
    EXPECT_NE(err.find("KRV_SIM_SCENARIO: " + scenario.string() + ": is not a regular file"), std::string::npos)
        << err;
    EXPECT_EQ(out, "ARCHIVE = " + archive.string() + "\n\nThe firmware archive could not be unzipped\n") << err;
    const fs::path logs = tool.data() / "Korvane/Logs";
    EXPECT_NE(krvtest::readFile(logs / "FlashTool.log").find(archive.string() + " is not a regular file"),
              std::string::npos);
}

// An entry name is written to the log as it is listed; one with a line break
// must neither be extracted nor start a line of the log.
TEST(FlashToolProgram, AnEntryNameWithALineBreakIsRefusedAndForgesNoLogLine)
{
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    const fs::path archive = tool.folder / "fw.zip";
    archivetest::writeZip(archive, {{"rules.json", "{}"}, {"notes\nid > /tmp/x #", "text"}});

    const Result result = runTool(tool, {"ARCHIVE=" + archive.string()});
    EXPECT_EQ(result.out, "ARCHIVE = " + archive.string() + "\n\nThe firmware archive could not be unzipped\n")
        << result.err;
    const std::string log = krvtest::readFile(tool.data() / "Korvane/Logs/FlashTool.log");
    EXPECT_NE(log.find("unsafe entry name: notes\\nid > /tmp/x #"), std::string::npos) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("id > /tmp/x #")) << line;
}

// An entry name that a terminal or a reader of the log would take as control
// (a raw CSI byte, a right-to-left override) is refused like any unsafe
// name, and the log shows it escaped.
TEST(FlashToolProgram, AnEntryNameHoldingControlsOrBidiIsRefusedAndLoggedEscaped)
{
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    const struct {
        std::string name;
        bool marked;
        std::string shown;
    } rows[] = {
        {"fw\x9b[2J\xe2\x80\xaenib.exe", false, "fw\\x9b[2J\\u202enib.exe"},
        {"fw\xe2\x80\xaenib.exe", true, "fw\\u202enib.exe"},
        {"fw\xc0\x8a.bin", false, "fw\\xc0\\x8a.bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        const fs::path archive = tool.folder / "fw.zip";
        fs::remove(archive);
        archivetest::writeZip(archive, {{"rules.json", "{}"}, {row.name, "text", true, row.marked}});
        const Result result = runTool(tool, {"ARCHIVE=" + archive.string()});
        EXPECT_EQ(result.out, "ARCHIVE = " + archive.string() + "\n\nThe firmware archive could not be unzipped\n")
            << result.err;
        const std::string log = krvtest::readFile(tool.data() / "Korvane/Logs/FlashTool.log");
        EXPECT_NE(log.find("unsafe entry name: " + row.shown), std::string::npos) << log;
        for (const char* raw : {"\x9b", "\xe2\x80\xae", "\xc0\x8a"})
            EXPECT_EQ(log.find(raw), std::string::npos) << log;
    }
}

// FlashTool ending while a device of the daemon's bus keeps leaving and
// coming back: the device manager's threads are joined before the program's
// statics go, so every run ends with status 0 and no sanitizer report.
TEST(FlashToolProgram, EndsCleanlyWhileDevicesComeAndGoOnTheDaemonsBus)
{
    krvtest::TempDir shared;
    const SocketFolder socketFolder;
    const std::string socket = socketFolder("krv-flashtool-churn.sock");
    auto bus = platform::hid::loadSimulatedBus(std::string(KRV_FLASHTOOL_TESTDATA) + "/devices.json");
    sim::busd::BusServer daemon(bus, socket);
    std::string error;
    ASSERT_TRUE(daemon.start(error)) << error;
    const fs::path scenario = shared / "scenario.json";
    krvtest::writeFile(scenario, "{\"daemon\": \"" + socket + "\", \"devices\": []}");

    // The real update library, which holds the device manager too.
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();

    // The daemon shares the first interface of an id: churn that one.
    const auto devices = bus->devices();
    const auto device = *std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d->id() == "ecouteur"; });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (unsigned k = 0; !stop; ++k) {
            bus->reenumerate(device, uint16_t(0xAD80 + k % 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const Result result = runTool(tool, {"ARCHIVE=" + (tool.folder / "missing.zip").string()}, scenario.string());
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
        // A device that changed its path between the listing and the lock
        // cannot be locked: that run starts no update and says so.
        if (result.err.starts_with("FlashTool: cannot lock the device for the update: ")) {
            EXPECT_EQ(result.status, 1) << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.out.find("\nThe firmware archive could not be unzipped\n"), std::string::npos) << result.out;
    }
    stop = true;
    churn.join();
    daemon.stop();
}

// The rules of an archive for the simulated VEXA headset with this image of
// version 0x0124, newer than the headset's; the CRC is the one the headset
// checks the image against, unless another is given.
std::string headsetRules(const std::string& image, std::optional<uint32_t> otherCrc = std::nullopt)
{
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X",
                  otherCrc.value_or(
                      sim::wirepath::fileCrc({reinterpret_cast<const uint8_t*>(image.data()), image.size()})));
    return R"({"version": "1.0", "ArdentVersion": "0124", "components": [{"pid": "0x4319",
        "type": "bt", "transport": "wpftp", "filename": "vexa_headset_fw.bin", "version": "0124",
        "ArdentReverseCrc32": ")" + std::string(crc) + R"("}]})";
}

// An archive for the simulated VEXA headset: one "bt" component of `size`
// bytes, a simulated image of a version newer than the headset's.
void writeHeadsetArchive(const fs::path& file, size_t size, std::optional<uint32_t> otherCrc = std::nullopt)
{
    std::string image = "KRVSIMFW\x01\x24";
    for (size_t i = image.size(); i < size; ++i)
        image.push_back(static_cast<char>((i * 7 + (i >> 8)) & 0xFF));
    archivetest::writeZip(file, {{"rules.json", headsetRules(image, otherCrc)}, {"vexa_headset_fw.bin", image}});
}

// The real update libraries beside `tool` with the shipped log configuration,
// its 5 MB files as 320 KB ones, and an archive for the simulated headset of
// 128 KB (about 2 MB of log): a long update at a sixteenth of the cost.
fs::path installLongUpdate(InstalledTool& tool)
{
    tool.copyRealUpdateLibraries();
    std::string config = krvtest::readFile(KRV_FLASHTOOL_LOG_CONFIG);
    for (size_t at; (at = config.find("MaxFileSize=5MB")) != std::string::npos;)
        config.replace(at, 15, "MaxFileSize=320KB");
    krvtest::writeFile(tool.folder / "FlashTool.log4cxx", config);
    const fs::path archive = tool.folder / "long_update.zip";
    writeHeadsetArchive(archive, 128 << 10);
    return archive;
}

// A long update that fails at its end keeps the start of its run in the log:
// the archive, the device and every check of StartDFU, within a bounded size.
// The shipped configuration is run with its 5 MB files as 320 KB ones, and the
// image is cut to suit (128 KB for 2 MB): the same run at a sixteenth of the
// cost, where the rolling files alone lose the start.
TEST(FlashToolProgram, AFailedLongUpdateKeepsItsStartWithinABoundedLog)
{
    InstalledTool tool(nullptr);
    constexpr uintmax_t kFileCap = 320 << 10;
    const fs::path archive = installLongUpdate(tool);

    const Result result = runTool(tool, {"ARCHIVE=" + archive.string(), "RETRIES=0"},
                                  std::string(KRV_FLASHTOOL_TESTDATA) + "/headset_leaves_at_close.json");
    EXPECT_NE(result.out.find("DFU_Progress. Component: bt - 100%\n"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("DFU_Failed\n")) << result.out << result.err;

    std::string log;
    uintmax_t total = 0;
    size_t files = 0;
    size_t errorFiles = 0;
    for (const auto& file : fs::directory_iterator(tool.data() / "Korvane/Logs")) {
        if (file.path().filename() == "FlashTool.log4cxx")
            continue;
        // The file of errors and its earlier one, 1 MB each at most.
        if (file.path().filename().string().starts_with("FlashTool.errors.log")) {
            ++errorFiles;
            EXPECT_LE(file.file_size(), (1u << 20) + (4 << 10));
            continue;
        }
        ++files;
        total += file.file_size();
        log += krvtest::readFile(file.path());
    }
    // Four rolling files and four run starts, each a record past its cap at most.
    EXPECT_LE(files, 8u);
    EXPECT_LE(errorFiles, 2u);
    EXPECT_LE(total, 8 * (kFileCap + (4 << 10)));
    const std::string expected[] = {
        "readArchive - firmware archive " + archive.string() + " read into /proc/self/fd/",
        "zip::ExtractFiles - archive: /proc/self/fd/",
        "for device path: \\\\?\\hid#vid_047f&pid_4319",
        "FlashManager::StartDFU - temporary folder: ",
        "FlashManager::valid_config_found - exit",
        "FlashManager::archive_matches_device - exit",
        "FlashManager::filter_components - exit",
        "FlashManager::os_is_supported - OS: Linux",
        "FlashManager::check_prerequisites - exit",
    };
    for (const std::string& line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Makes, in `user`, an update folder of the same name as each one that appears
// in `watched`, holding the manifest and a firmware of the user's: what a
// user's watcher does to an update that reads its files back by a path that
// leads through the user's link.
class UpdateFolderMirror {
public:
    UpdateFolderMirror(const fs::path& watched, const fs::path& user, std::vector<archivetest::Entry> planted)
        : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(inotify_, watched.c_str(), IN_CREATE | IN_ONLYDIR);
        thread_ = std::thread([this, user, planted] {
            alignas(inotify_event) char buffer[4096];
            while (!stop_) {
                pollfd wait{inotify_, POLLIN, 0};
                if (::poll(&wait, 1, 20) <= 0)
                    continue;
                const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0)
                        for (const auto& entry : planted)
                            krvtest::writeFile(user / event->name / entry.name, entry.data);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    ~UpdateFolderMirror()
    {
        stop_ = true;
        thread_.join();
        ::close(inotify_);
    }

private:
    int inotify_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Root run with another user's environment (su without "-", sudo -E):
// XDG_DATA_HOME and TMPDIR of the form <user folder>/lnk/../../<trusted
// folder> read as the trusted folder, but the kernel takes the user's link
// first and lands in the user's tree. Neither is used: one line says so for
// each, nothing is written through the user's links, and the headset gets the
// administrator's archive, byte for byte.
TEST(FlashToolProgram, RunAsRootItTakesNoFolderThroughAnotherUsersLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root refuses another user's folders";
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    const fs::path top = tool.folder.path();
    const fs::path user = top / "user";
    fs::create_directories(user / "a" / "b");
    for (const fs::path& folder : {user, user / "a", user / "a" / "b"})
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    fs::create_directory_symlink(user / "a" / "b", user / "lnk");
    const std::string dodge = (user / "lnk").string() + "/../../";
    // What the text names: root's own folders. Where the kernel goes: the user's.
    fs::create_directories(top / "trusted");
    fs::create_directories(top / "tmp");
    const fs::path secret = top / "secret";
    krvtest::writeFile(secret, "root only");
    ::chmod(secret.c_str(), 0600);
    fs::create_directories(user / "trusted" / "Korvane" / "Logs");
    fs::create_directories(user / "tmp");
    for (const char* name : {"FlashTool.log", "FlashTool.log4cxx"})
        fs::create_symlink(secret, user / "trusted" / "Korvane" / "Logs" / name);

    std::string image = "KRVSIMFW\x01\x24";
    for (size_t i = image.size(); i < 4096; ++i)
        image.push_back(static_cast<char>((i * 7 + (i >> 8)) & 0xFF));
    const std::string rules = headsetRules(image);
    const fs::path archive = tool.folder / "fw.zip";
    archivetest::writeZip(archive, {{"rules.json", rules}, {"vexa_headset_fw.bin", image}});
    std::string planted = image;
    std::fill(planted.begin() + 10, planted.end(), '\x5A');
    UpdateFolderMirror mirror(top / "tmp", user / "tmp", {{"rules.json", rules}, {"vexa_headset_fw.bin", planted}});

    // The VEXA headset on a bus this test holds, shared with FlashTool by a daemon.
    auto bus = std::make_shared<sim::Bus>();
    sim::headset::NewerHeadsetOptions options =
        sim::headset::NewerHeadsetOptions::fromJson(nlohmann::json::parse(R"({"usages": {"0x80": "absent"}})"));
    sim::DeviceConfig config = sim::headset::newerHeadsetConfig("vexa-headset", 0x4319, options);
    config.version = 0x0123;
    config.product = L"VEXA Headset";
    config.interfaceNumber = 3;
    auto model = bus->create(config);
    auto headset = sim::headset::attachNewerHeadset(model, options);
    headset->addParts({"deviceManagement", "fileStore"});
    sim::headset::UpdateOptions update;
    update.rebootDelay = std::chrono::milliseconds(0);
    headset->enableUpdate(update);
    headset->deviceManagement().setOTAReady(true);
    headset->setPartitionsFromJson(nlohmann::json::parse(
        R"([{"content": "0x8002", "version": "0x0123", "id": 1}, {"content": "0x409", "version": 3, "id": 2},
            {"content": 0, "id": 3}])"));
    bus->plug(model);
    const SocketFolder socketFolder;
    const std::string socket = socketFolder("krv-flashtool-dodge.sock");
    sim::busd::BusServer daemon(bus, socket);
    std::string error;
    ASSERT_TRUE(daemon.start(error)) << error;
    const fs::path scenario = top / "scenario.json";
    krvtest::writeFile(scenario, "{\"daemon\": \"" + socket + "\", \"devices\": []}");

    const Result result = runTool(tool, {"ARCHIVE=" + archive.string(), "RETRIES=0"}, scenario.string(),
                                  {"XDG_DATA_HOME=" + dodge + "trusted", "TMPDIR=" + dodge + "tmp"});
    daemon.stop();
    EXPECT_TRUE(result.out.ends_with("DFU_Completed\n")) << result.out << result.err;
    const auto file = headset->fileStore().file("pera.txt");
    ASSERT_TRUE(file.has_value()) << result.out;
    EXPECT_TRUE(std::string(file->data.begin(), file->data.end()) == image) << "the headset got another firmware";

    EXPECT_EQ(krvtest::readFile(secret), "root only");
    for (const char* variable : {"XDG_DATA_HOME", "TMPDIR"}) {
        const std::string line = std::string("ignoring ") + variable + "=" + dodge;
        EXPECT_EQ(result.err.find(line), result.err.rfind(line)) << result.err;  // one line each
        EXPECT_NE(result.err.find(line), std::string::npos) << variable << ": " << result.err;
    }
    // The log went to the home folder, which no one else can change; nothing
    // was made in the folders the text names either.
    EXPECT_NE(krvtest::readFile(top / ".local/share/Korvane/Logs/FlashTool.log").find("GetDeviceManager"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(top / "trusted"));
    EXPECT_TRUE(fs::is_empty(top / "tmp"));
    EXPECT_TRUE(fs::is_empty(user / "tmp"));
}

// The exit status tells a script whether the update it asked for was done:
// Standard error with the place its failure line names ("see
// FlashTool.errors.log, line N") checked to hold that line's cause in the
// run's log folder, and replaced by "<where>".
std::string withCauseFound(const std::string& err, const fs::path& logs)
{
    const std::string see = "; see ";
    const size_t at = err.find(see + "FlashTool.errors.log");
    if (at == std::string::npos)
        return err;
    const size_t comma = err.find(", line ", at);
    const size_t end = err.find('\n', at);
    if (comma == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no line named: " << err;
        return err;
    }
    const std::string file = err.substr(at + see.size(), comma - at - see.size());
    const int line = std::stoi(err.substr(comma + 7, end - comma - 7));
    std::istringstream content(krvtest::readFile(logs / file));
    std::string record;
    for (int n = 0; n < line && std::getline(content, record); ++n) {
    }
    const size_t start = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    EXPECT_NE(record.find(err.substr(start, at - start)), std::string::npos)
        << "line " << line << " of " << file << ": " << record;
    return err.substr(0, at) + see + "<where>" + err.substr(end);
}

// 0 done (or up to date, or none asked), 1 not done, 2 an argument without
// "=", refused before anything is listed or loaded.
TEST(FlashToolProgram, ExitStatusTellsWhetherTheAskedUpdateWasDone)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* script;
        int status;
        std::string outEnd; // how standard output ends
        std::string err;    // what standard error holds
    };
    // The script of a refused run, so that a run that went on would end.
    const char* kWouldComplete = "started 1\ncompleted\n";
    const std::string bad = "FlashTool: argument 1 holds no \"=\": ";
    const std::string badEnd = "; every argument is KEY=VALUE (the archive as ARCHIVE=FILE), see FlashTool --help\n";
    const Row rows[] = {
        {"no argument: the listing run", {}, "", 0, std::string(kUsageText) + "\nMissing firmware archive\n", ""},
        {"keys without ARCHIVE", {"RETRIES=2"}, "", 0, "RETRIES = 2\n\nMissing firmware archive\n", ""},
        {"completed", {"ARCHIVE=fw.zip"}, "started 1\ncompleted", 0, "DFU_Completed\n", ""},
        {"up to date", {"ARCHIVE=fw.zip"}, "start 11", 0, "The attached device is up-to-date\n", ""},
        {"failed", {"ARCHIVE=fw.zip"}, "started 1\nerror 2 bt 0x4319\nfailed", 1, "DFU_Failed\n",
         "FlashTool: the update failed: component \"bt\" of product 0x4319 failed in its transfer phase; see "
         "<where>\n"},
        // The error report's own phase is always "check": the driver's reports
        // before it tell the phase it was in, and its text why.
        {"failed, the driver's reports logged", {"ARCHIVE=fw.zip"},
         "started 1\nreport  status: started phase: check percentage: 0 message: \n"
         "report  status: in progress phase: transfer percentage: 20 message: sending\n"
         "report  status: error phase: check percentage: 0 message: File transfer to device failed.\x1b[2J\n"
         "error 0 bt 0x4319\nfailed",
         1, "DFU_Failed: transfer\nDFU_Failed\n",
         "FlashTool: the update failed: component \"bt\" of product 0x4319 failed in its transfer phase: \"File "
         "transfer to device failed.\\x1b[2J\"; see <where>\n"},
        {"no device", {"ARCHIVE=fw.zip"}, "start 2", 1,
         "Device that was set to be updated was not found as attached\n",
         "FlashTool: no attached device is one the archive is for\n"},
        {"no device of ours", {"ARCHIVE=fw.zip"}, "start 10", 1,
         "There are no devices attached, so no DFU makes sense\n", "FlashTool: no device of the maker is attached\n"},
        {"a key given twice", {"ARCHIVE=fw.zip", "RETRIES=1", "RETRIES=3"}, "started 1\ncompleted", 0,
         "DFU_Completed\n", "FlashTool: RETRIES given 2 times; the last one counts: RETRIES=\"3\"\n"},
        {"no place to unzip", {"ARCHIVE=fw.zip"}, "start 18", 1,
         "There is no place to unzip the firmware archive\n", ""},
        {"empty ARCHIVE", {"ARCHIVE="}, "", 1, "ARCHIVE = \n\nMissing firmware archive\n",
         "FlashTool: ARCHIVE= names no file; give the firmware archive as ARCHIVE=FILE\n"},
        {"a number out of range", {"ARCHIVE=fw.zip", "RETRIES=-1"}, "", 1,
         std::string("RETRIES = -1\n") + kUsageText, "FlashTool: RETRIES=\"-1\" is no number from 0 to 4294967295\n"},
        {"forgotten ARCHIVE=", {"fw.zip"}, kWouldComplete, 2, "", bad + "\"fw.zip\"" + badEnd},
        {"a space after ARCHIVE=", {"ARCHIVE=", "fw.zip"}, kWouldComplete, 2, "",
         "FlashTool: argument 2 holds no \"=\": \"fw.zip\"" + badEnd},
        {"an unknown option beside ARCHIVE: skipped", {"--bogus", "ARCHIVE=fw.zip"}, kWouldComplete, 0,
         "DFU_Completed\n", bad + "\"--bogus\"; skipped\n"},
        {"an unknown option alone", {"--bogus", "RETRIES=1"}, kWouldComplete, 2, "", bad + "\"--bogus\"" + badEnd},
        {"a misspelt key", {"ARCHVE=fw.zip"}, kWouldComplete, 0, "ARCHVE = fw.zip\n\nMissing firmware archive\n",
         "FlashTool: unknown key ARCHVE=\"fw.zip\" ignored; the keys are ARCHIVE, RETRIES, VERSION_CHECK and "
         "LANGUAGE, in capitals\n"},
        {"a number that does not parse", {"ARCHIVE=fw.zip", "LANGUAGE=abc"}, kWouldComplete, 1,
         std::string("LANGUAGE = abc\n") + kUsageText, "FlashTool: LANGUAGE=\"abc\" is no number from 0 to 65535\n"},
        {"an argument with a line break and a backslash", {"fw\n\\.zip"}, kWouldComplete, 2, "",
         bad + "\"fw\\n\\.zip\"" + badEnd},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InstalledTool tool;
        krvtest::writeFile(tool.components() / "stub_script.txt", row.script);
        const Result result = runTool(tool, row.arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_TRUE(result.out.ends_with(row.outEnd)) << result.out;
        EXPECT_EQ(withCauseFound(result.err, tool.data() / "Korvane/Logs"), row.err);
        if (row.status == 2) {
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(fs::exists(tool.components() / "stub_journal.txt")) << "the library was loaded";
        }
    }
}

// --help, -h and --version answer on standard output with status 0, before
// any device is listed or the update library is loaded.
TEST(FlashToolProgram, HelpAndVersionAnswerBeforeAnythingIsDone)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"ARCHIVE=fw.zip", "-h", "stray"}, {"--version"}}) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        InstalledTool tool;
        krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\ncompleted\n");
        const Result result = runTool(tool, arguments, std::string(KRV_FLASHTOOL_TESTDATA) + "/devices.json");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.find("PID = "), std::string::npos) << result.out;
        EXPECT_FALSE(fs::exists(tool.components() / "stub_journal.txt")) << "the library was loaded";
        if (arguments[0] == "--version") {
            EXPECT_TRUE(result.out.starts_with("FlashTool ")) << result.out;
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
            continue;
        }
        EXPECT_TRUE(result.out.starts_with("Usage: FlashTool [KEY=VALUE ...]\n")) << result.out;
        for (const char* said : {"ARCHIVE=FILE", "RETRIES=N", "VERSION_CHECK=true|false", "LANGUAGE=N", "Exit status",
                                 "FlashTool.log", "Korvane/Logs"})
            EXPECT_NE(result.out.find(said), std::string::npos) << said;
    }
}

// Output that cannot be written (a full device) fails the run: one line on
// standard error says so and the status is 1, not 0.
TEST(FlashToolProgram, OutputThatCannotBeWrittenFailsTheRun)
{
    for (const char* argument : {"--help", "--version"}) {
        SCOPED_TRACE(argument);
        InstalledTool tool;
        std::string errors;
        EXPECT_EQ(krvtest::runProgram({"sh", "-c", "exec \"$0\" \"$1\" 2>&1 >/dev/full", tool.program().string(),
                                       argument},
                                      &errors),
                  1);
        EXPECT_EQ(errors.rfind("FlashTool: standard output could not be written", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// A refused archive keeps the fixed line on standard output and says why in
// one line on standard error, in words of FlashTool's own (no entry name).
TEST(FlashToolProgram, ARefusedArchiveSaysWhyOnStandardError)
{
    const std::string good = [] {
        krvtest::TempDir scratch;
        archivetest::writeZip(scratch / "good.zip", {{"rules.json", "{}"}, {"fw.bin", "firmware"}});
        return archivetest::readBytes(scratch / "good.zip");
    }();
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make; // the archive at that path
        std::string cause;
    };
    const Row rows[] = {
        {"missing", [](const fs::path&) {}, "not found"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "a folder, not a file"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"not a zip", [](const fs::path& f) { krvtest::writeFile(f, "these are no zip bytes\n"); }, "not a zip file"},
        {"truncated", [&](const fs::path& f) { archivetest::writeBytes(f, good.substr(0, good.size() - 10)); },
         "a damaged or truncated zip file"},
        {"an entry over the cap",
         [&](const fs::path& f) {
             std::string bytes = good;
             archivetest::patchUncompressedSize(bytes, archivetest::findEntry(bytes, "fw.bin"), 600u << 20);
             archivetest::writeBytes(f, bytes);
         },
         "an entry is too large (629145600 bytes, at most 536870912): fw.bin"},
        {"an unsafe entry name",
         [](const fs::path& f) { archivetest::writeZip(f, {{"rules.json", "{}"}, {"../DFU_Completed\n", "x"}}); },
         "an unsafe entry name (holding a control, bidirectional or invalid UTF-8 character): ../DFU_Completed\\n"},
    };
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path archive = tool.folder / (std::string(row.name) + ".zip");
        row.make(archive);
        const Result result = runTool(tool, {"ARCHIVE=" + archive.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "ARCHIVE = " + archive.string() + "\n\nThe firmware archive could not be unzipped\n");
        EXPECT_EQ(result.err, "FlashTool: the firmware archive was refused: " + row.cause + "\n");
    }
}

// Waits for the child to end, at most `seconds` (then it is killed and
// nothing is returned); its wait status.
// The bound only ends a hang: on a loaded machine a cancelled update still
// finishes the component it is writing, which can take a minute.
std::optional<int> endOf(pid_t pid, int seconds = 180)
{
    for (int i = 0; i < seconds * 50; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

std::string drain(Child& child, std::string& err)
{
    const std::string out = readAll(child.out);
    err = readAll(child.err);
    ::close(child.in);
    return out;
}

const std::string kCancelling = ": cancelling the update where it can stop safely; a second signal ends FlashTool at "
                                "once\n";

// A stop signal at the replug prompt: one line on standard error, the
// prompt's wait ends without an answer, the update is cancelled through
// the manager (no ContinueDFU, no settle time) and the status is 128 + the
// signal's number.
TEST(FlashToolProgram, ASignalAtThePromptCancelsTheUpdate)
{
    const struct {
        int signal;
        const char* name;
    } rows[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InstalledTool tool;
        krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\naction 1 0x4319\nfailed\n");
        Child child = spawnTool(tool, {"ARCHIVE=fw.zip"}, kEmptyScenario);
        ASSERT_GT(child.pid, 0);
        const std::string prompt = "UnPlug and replug the device: Press enter once done";
        const std::string seen = readUntil(child.out, prompt);
        ASSERT_NE(seen.find(prompt), std::string::npos) << seen;
        ::kill(child.pid, row.signal);
        const auto status = endOf(child.pid);
        std::string err;
        const std::string out = seen + drain(child, err);
        ASSERT_TRUE(status) << out << err;
        ASSERT_TRUE(WIFEXITED(*status)) << err;
        EXPECT_EQ(WEXITSTATUS(*status), 128 + row.signal);
        EXPECT_EQ(err, std::string("FlashTool: ") + row.name + kCancelling);
        // The prompt cut short ends its line.
        EXPECT_TRUE(out.ends_with(prompt + "\nDFU_Failed\n")) << out;
        const std::string journal = krvtest::readFile(tool.components() / "stub_journal.txt");
        EXPECT_NE(journal.find("CancelDFU"), std::string::npos) << journal;
        EXPECT_EQ(journal.find("ContinueDFU"), std::string::npos) << journal;
    }
}

// While the update goes on after the first signal (a driver finishing its
// component), a second one ends FlashTool at once.
TEST(FlashToolProgram, ASecondSignalEndsAtOnce)
{
    InstalledTool tool;
    krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\nprogress bt 10\nhang\n");
    Child child = spawnTool(tool, {"ARCHIVE=fw.zip"}, kEmptyScenario);
    ASSERT_GT(child.pid, 0);
    const std::string seen = readUntil(child.out, "DFU_Progress. Component: bt - 10%\n");
    ::kill(child.pid, SIGINT);
    const std::string first = readUntil(child.err, "\n");
    EXPECT_EQ(first, "FlashTool: SIGINT" + kCancelling);
    ::kill(child.pid, SIGINT);
    const auto status = endOf(child.pid);
    std::string err;
    const std::string out = seen + drain(child, err);
    ASSERT_TRUE(status) << "still running after a second signal";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 130);
    EXPECT_TRUE(out.ends_with("DFU_Progress. Component: bt - 10%\n")) << out;
    EXPECT_EQ(err, "");
}

// The real update library on the simulated headset of
// headset_leaves_at_close.json, made to stay attached, with an archive of
// `size` bytes and a temporary folder of its own.
// The simulated VEXA headset that takes its firmware and stays.
std::string headsetStayingScenario()
{
    std::string scenario = krvtest::readFile(std::string(KRV_FLASHTOOL_TESTDATA) + "/headset_leaves_at_close.json");
    const std::string unplug = ", \"unplugAt\": \"close\"";
    if (scenario.find(unplug) == std::string::npos)
        ADD_FAILURE() << "the scenario no longer unplugs the headset at close";
    else
        scenario.erase(scenario.find(unplug), unplug.size());
    return scenario;
}

struct HeadsetUpdate {
    explicit HeadsetUpdate(size_t size) : tool(nullptr)
    {
        tool.copyRealUpdateLibraries();
        krvtest::writeFile(scenarioFile(), headsetStayingScenario());
        writeHeadsetArchive(archive(), size);
        fs::create_directories(temporary());
        fs::permissions(temporary(), fs::perms::owner_all, fs::perm_options::replace);
    }
    Child spawn() const
    {
        return spawnTool(tool, {"ARCHIVE=" + archive().string()}, scenarioFile().string(),
                         {"TMPDIR=" + temporary().string()});
    }
    fs::path scenarioFile() const { return tool.folder / "headset.json"; }
    fs::path archive() const { return tool.folder / "fw.zip"; }
    fs::path temporary() const { return tool.folder / "tmp"; }
    fs::path handleFile() const { return tool.data() / "Korvane/Calder/FWUpgrade/handle.json"; }

    InstalledTool tool;
};

// SIGINT, or SIGHUP (the terminal or ssh session gone), while the simulated
// headset takes its firmware: the component being written is finished (the
// manager's cancel does not cut a transfer off), the update folder and the
// handle file of the transfer are gone, and the status is 128 + the signal.
TEST(FlashToolProgram, AnInterruptedUpdateLeavesNoUpdateFolderOrHandleFile)
{
    const struct {
        int signal;
        const char* name;
    } rows[] = {{SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HeadsetUpdate update(256 << 10);
        Child child = update.spawn();
        ASSERT_GT(child.pid, 0);
        const std::string seen = readUntil(child.out, "DFU_Progress. Component: bt - ");
        ::kill(child.pid, row.signal);
        const auto status = endOf(child.pid);
        std::string err;
        const std::string out = seen + drain(child, err);
        ASSERT_TRUE(status) << out << err;
        ASSERT_TRUE(WIFEXITED(*status)) << out << err;
        EXPECT_EQ(WEXITSTATUS(*status), 128 + row.signal);
        EXPECT_EQ(err, std::string("FlashTool: ") + row.name + kCancelling);
        EXPECT_TRUE(out.ends_with("DFU_Completed\n")) << out;
        EXPECT_TRUE(fs::is_empty(update.temporary()));
        EXPECT_FALSE(fs::exists(update.handleFile()));
    }
}

// A reader that goes away after the first line (FlashTool ... | head -1):
// the update is not cut off, it runs to its end and cleans up as always.
TEST(FlashToolProgram, AClosedOutputPipeDoesNotStopTheUpdate)
{
    const HeadsetUpdate update(64 << 10);
    Child child = update.spawn();
    ASSERT_GT(child.pid, 0);
    const std::string first = readUntil(child.out, "\n");
    EXPECT_EQ(first, "ARCHIVE = " + update.archive().string() + "\n");
    ::close(child.out);
    child.out = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto status = endOf(child.pid);
    std::string err;
    drain(child, err);
    ASSERT_TRUE(status) << err;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fs::is_empty(update.temporary()));
    EXPECT_FALSE(fs::exists(update.handleFile()));
}

// No folder to unzip into: the fixed line on standard output, and on
// standard error the folder that was tried and why it could not be used.
TEST(FlashToolProgram, NoPlaceToUnzipNamesTheFolderAndWhy)
{
    HeadsetUpdate update(4096);
    // A missing folder is taken only by an unprivileged process; root ignores
    // it for its default, and meets a folder it can make nothing in instead:
    // one of its own that is immutable.
    const bool root = ::geteuid() == 0;
    const fs::path folder = update.tool.folder / (root ? "immutable" : "missing");
    std::optional<krvtest::ImmutableFolder> fixed;
    if (root) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        fixed.emplace(folder);
        if (!fixed->made)
            GTEST_SKIP() << "the file system here has no immutable folders";
    }
    const Result result = runTool(update.tool, {"ARCHIVE=" + update.archive().string()}, update.scenarioFile().string(),
                                  {"TMPDIR=" + folder.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with("\nThere is no place to unzip the firmware archive\n")) << result.out;
    EXPECT_TRUE(result.err.starts_with("FlashTool: there is no place to unzip the firmware archive: ")) << result.err;
    EXPECT_NE(result.err.find(folder.string()), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with(root ? ": Operation not permitted\n" : ": No such file or directory\n"))
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The kernel's own folders are no temporary folder, though root owns them:
// TMPDIR=/proc/self is ignored with its line, and the update unzips in the
// default folder instead of stopping for want of a place.
TEST(FlashToolProgram, RunAsRootItUnzipsInNoFolderOfTheKernel)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root checks TMPDIR";
    HeadsetUpdate update(4096);
    const Result result = runTool(update.tool, {"ARCHIVE=" + update.archive().string()}, update.scenarioFile().string(),
                                  {"TMPDIR=/proc/self"});
    EXPECT_NE(result.err.find("ignoring TMPDIR=/proc/self (a process running as root takes no path another user "
                              "could change): /proc lies on procfs, a file system that stores no files\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("There is no place to unzip"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("no place to unzip"), std::string::npos) << result.err;
}

TEST(FlashToolProgram, ExportsTheSevenProcessWatcherFunctions)
{
    std::string symbols;
    ASSERT_EQ(krvtest::runProgram({"nm", "-D", "--defined-only", KRV_FLASHTOOL}, &symbols), 0);
    for (const char* name : {"ProcWatch_IsRunning", "ProcWatch_IsWatchedRunning", "ProcWatch_Add",
                             "ProcWatch_Add_AllProc", "ProcWatch_Remove", "ProcWatch_Remove_AllProc",
                             "ProcWatch_LastPid"})
        EXPECT_NE(symbols.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

// Waits until the stub's journal holds `call` (the run got that far); false
// when the child ended first.
bool journalReaches(const InstalledTool& tool, pid_t pid, const std::string& call)
{
    const fs::path journal = tool.components() / "stub_journal.txt";
    for (;;) {
        if (fs::exists(journal) && krvtest::readFile(journal).find(call) != std::string::npos)
            return true;
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            return false;
        ::usleep(10000);
    }
}

// Started with descriptor 0, 1 or 2 closed, FlashTool opens /dev/null in its
// place as its first step: none of its own pipes and files (the stop
// signals' pipes, the log, the archive's copy) takes that number, where a
// prompt would read it or the console texts be written into it.
TEST(FlashToolProgram, AClosedStandardDescriptorIsDevNullForTheWholeRun)
{
    for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        InstalledTool tool;
        krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\nprogress bt 10\nhang\n");
        krvtest::writeFile(tool.folder / "fw.zip", "archive");
        Child child = spawnTool(tool, {"ARCHIVE=" + (tool.folder / "fw.zip").string()}, kEmptyScenario, {},
                                Streams{closed});
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(journalReaches(tool, child.pid, "StartDFU"));
        std::error_code error;
        const fs::path target =
            fs::read_symlink("/proc/" + std::to_string(child.pid) + "/fd/" + std::to_string(closed), error);
        EXPECT_EQ(target, "/dev/null") << error.message();
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        for (int fd : {child.in, child.out, child.err})
            ::close(fd);
    }
}

// With standard input closed, a replug prompt ends at once at the end of
// input (/dev/null), as one with its input at an end does: the update goes
// on, never waits for ever.
TEST(FlashToolProgram, APromptEndsWhenStandardInputWasClosed)
{
    InstalledTool tool;
    krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\naction 1 0x4319\nfailed\n");
    Child child = spawnTool(tool, {"ARCHIVE=fw.zip"}, kEmptyScenario, {}, Streams{STDIN_FILENO});
    ASSERT_GT(child.pid, 0);
    // The prompt, then the product's 5 s before ContinueDFU.
    const auto status = endOf(child.pid);
    std::string err;
    const std::string out = drain(child, err);
    ASSERT_TRUE(status) << "still waiting: " << out << err;
    ASSERT_TRUE(WIFEXITED(*status)) << out << err;
    EXPECT_EQ(WEXITSTATUS(*status), 1) << err;
    EXPECT_TRUE(out.ends_with("UnPlug and replug the device: Press enter once done\nDFU_Failed\n")) << out;
    EXPECT_NE(krvtest::readFile(tool.components() / "stub_journal.txt").find("ContinueDFU"), std::string::npos);
}

// A stop signal ignored when FlashTool starts (SIGHUP under nohup, SIGINT in
// a background job) stays ignored: at the replug prompt it neither cancels
// the update nor says anything, and the answer goes on as always.
TEST(FlashToolProgram, ASignalIgnoredAtStartStaysIgnored)
{
    const struct {
        int signal;
        const char* name;
    } rows[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InstalledTool tool;
        krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\naction 1 0x4319\nfailed\n");
        // The child inherits the ignored disposition, as from nohup or a shell.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(::sigaction(row.signal, &ignore, &previous), 0);
        Child child = spawnTool(tool, {"ARCHIVE=fw.zip"}, kEmptyScenario);
        ::sigaction(row.signal, &previous, nullptr);
        ASSERT_GT(child.pid, 0);
        const std::string prompt = "UnPlug and replug the device: Press enter once done";
        const std::string seen = readUntil(child.out, prompt);
        ASSERT_NE(seen.find(prompt), std::string::npos) << seen;
        ::kill(child.pid, row.signal);
        EXPECT_EQ(tellChild(child.in, "\n"), 1);
        const auto status = endOf(child.pid);
        std::string err;
        const std::string out = seen + drain(child, err);
        ASSERT_TRUE(status) << out << err;
        ASSERT_TRUE(WIFEXITED(*status)) << out << err;
        EXPECT_EQ(WEXITSTATUS(*status), 1) << err;
        EXPECT_EQ(err.find(row.name), std::string::npos) << err;
        const std::string journal = krvtest::readFile(tool.components() / "stub_journal.txt");
        EXPECT_NE(journal.find("ContinueDFU"), std::string::npos) << journal;
        EXPECT_EQ(journal.find("CancelDFU"), std::string::npos) << journal;
    }
}

// Ctrl-C at the replug prompt on a terminal, where standard output and
// standard error share the screen: the signal's line starts a line of its
// own, never runs on from the prompt.
TEST(FlashToolProgram, ASignalAtThePromptSaysSoOnALineOfItsOwn)
{
    InstalledTool tool;
    krvtest::writeFile(tool.components() / "stub_script.txt", "started 1\naction 1 0x4319\nfailed\n");
    Child child = spawnTool(tool, {"ARCHIVE=fw.zip"}, kEmptyScenario, {}, Streams{-1, true});
    ASSERT_GT(child.pid, 0);
    const std::string prompt = "UnPlug and replug the device: Press enter once done";
    const std::string seen = readUntil(child.out, prompt);
    ASSERT_NE(seen.find(prompt), std::string::npos) << seen;
    ::kill(child.pid, SIGINT);
    const auto status = endOf(child.pid);
    std::string err;
    const std::string out = seen + drain(child, err);
    ASSERT_TRUE(status) << out;
    EXPECT_NE(out.find(prompt + "\nFlashTool: SIGINT" + kCancelling + "DFU_Failed\n"), std::string::npos) << out;
}

// The demo's update run lists the devices its listing run lists: the lock
// taken before the listing looks at the devices without making the device
// manager list one it does not support (the demo's VEXA base).
TEST(FlashToolProgram, AnUpdateRunListsTheDevicesTheListingRunLists)
{
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    const std::string demo =
        (fs::path(KRV_FLASHTOOL_TESTDATA).parent_path().parent_path() / "sim/scenarios/demo.json").string();
    // For a device the demo lacks: the update is refused at once.
    writeArchiveFor(tool.folder / "other.zip", 0xAD80);
    const auto deviceLines = [](const std::string& out) {
        std::string listed;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find(" : PID = 0x") != std::string::npos)
                listed += line + "\n";
        return listed;
    };
    const Result listing = runTool(tool, {}, demo);
    const Result update = runTool(tool, {"ARCHIVE=" + (tool.folder / "other.zip").string()}, demo);
    EXPECT_EQ(deviceLines(listing.out), "VEXA Headset : PID = 0x4319\n") << listing.out;
    EXPECT_EQ(deviceLines(update.out), deviceLines(listing.out)) << update.out;
}

// A driver that fails names, on standard error, the phase it was in and its
// own words: here the headset leaves at a fifth of the firmware's transfer
// (block 130 of 643).
TEST(FlashToolProgram, AFailedUpdateNamesTheDriversPhaseAndWords)
{
    HeadsetUpdate update(64 << 10);
    std::string scenario = krvtest::readFile(update.scenarioFile());
    const std::string rebootDelay = "\"rebootDelayMs\": 0";
    ASSERT_NE(scenario.find(rebootDelay), std::string::npos);
    scenario.replace(scenario.find(rebootDelay), rebootDelay.size(), rebootDelay + ", \"unplugAt\": \"block:130\"");
    krvtest::writeFile(update.scenarioFile(), scenario);
    const Result result = runTool(update.tool, {"ARCHIVE=" + update.archive().string(), "RETRIES=0"},
                                  update.scenarioFile().string(), {"TMPDIR=" + update.temporary().string()});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(result.out.ends_with("DFU_Failed\n")) << result.out;
    EXPECT_EQ(withCauseFound(result.err, update.tool.data() / "Korvane/Logs"),
              "FlashTool: the update failed: component \"bt\" of product 0x4319 failed in its transfer "
              "phase: \"File transfer to device failed.\"; see <where>\n")
        << result.out;
}

// A failed update's cause stays where its line on standard error says after a
// later update has rolled the whole rolling log over (the shipped
// configuration with its 5 MB files as 320 KB ones, as above).
TEST(FlashToolProgram, AFailuresCauseOutlivesTheRecordsOfALaterUpdate)
{
    InstalledTool tool(nullptr);
    const fs::path archive = installLongUpdate(tool);
    const fs::path logs = tool.data() / "Korvane/Logs";

    const Result failed = runTool(tool, {"ARCHIVE=" + archive.string(), "RETRIES=0"},
                                  std::string(KRV_FLASHTOOL_TESTDATA) + "/headset_leaves_at_close.json");
    ASSERT_EQ(failed.status, 1) << failed.out << failed.err;
    const std::string said = withCauseFound(failed.err, logs);
    EXPECT_NE(said.find("; see <where>"), std::string::npos) << failed.err;

    krvtest::writeFile(tool.folder / "staying.json", headsetStayingScenario());
    const Result later = runTool(tool, {"ARCHIVE=" + archive.string()}, (tool.folder / "staying.json").string());
    ASSERT_EQ(later.status, 0) << later.out << later.err;
    for (const auto& file : fs::directory_iterator(logs))
        if (file.path().filename().string().starts_with("FlashTool.log"))
            EXPECT_EQ(krvtest::readFile(file.path()).find("the update failed"), std::string::npos)
                << file.path() << " still holds the failure: the later run did not roll it over";
    EXPECT_EQ(withCauseFound(failed.err, logs), said);
}

// An archive for a product that is not attached names the products it is
// for: one the update library supports (0xAF3C), and one it has no support for
// at all (0x9999), whose fixed line says only "no support".
TEST(FlashToolProgram, AnArchiveForAProductNotAttachedNamesItsProducts)
{
    const struct {
        const char* pid;
        const char* out;
        const char* err;
    } rows[] = {
        {"0xAF3C", "Device that was set to be updated was not found as attached\n",
         "FlashTool: no attached device is one the archive is for (the archive is for product 0xaf3c)\n"},
        {"0x9999", "There is no support for DFU for this device\n",
         "FlashTool: the archive is for product 0x9999, which this updater has no support for (its dfu.config "
         "names no such product); no such device is attached\n"},
    };
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pid);
        const fs::path archive = tool.folder / (std::string(row.pid) + ".zip");
        archivetest::writeZip(archive, {{"rules.json", std::string(R"({"version": "1.0", "components": [{"pid": ")") +
                                                           row.pid + R"(", "type": "bt", "transport": "wpftp",
            "filename": "fw.bin", "version": "0124"}]})"},
                                        {"fw.bin", "firmware"}});
        const Result result =
            runTool(tool, {"ARCHIVE=" + archive.string()}, std::string(KRV_FLASHTOOL_TESTDATA) + "/devices.json");
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.ends_with(row.out)) << result.out;
        EXPECT_EQ(result.err, row.err);
    }
}

// A folder whose file system is full: the temporary folder the archive is
// unpacked into, or the log folder. The fixed lines stay; standard error says
// which folder is full and that no space is left, never that the archive is
// damaged, and points to no log file that could not be written. Each runs in
// a mount namespace of its own, where the full folder is a small tmpfs.
TEST(FlashToolProgram, AFullFolderIsNamedWithNoSpaceLeft)
{
    struct Row {
        const char* name;
        bool logFull;        // else the temporary folder is
        const char* outEnd;  // how standard output ends
    };
    const Row rows[] = {
        {"a full temporary folder", false, "\nThe firmware archive could not be unzipped\n"},
        {"a full log folder", true, "DFU_Failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeadsetUpdate update(256 << 10);
        // The shipped configuration beside the program: the log folder needs
        // no space for one.
        fs::copy_file(KRV_FLASHTOOL_LOG_CONFIG, update.tool.folder / "FlashTool.log4cxx");
        const fs::path full = row.logFull ? update.tool.data() / "Korvane/Logs" : update.temporary();
        fs::create_directories(full);
        krvtest::writeFile(update.scenarioFile(),
                           krvtest::readFile(std::string(KRV_FLASHTOOL_TESTDATA) + "/headset_leaves_at_close.json"));
        std::string whyNot;
        const auto said = krvtest::runInOwnMounts(
            [&]() -> std::string {
                if (::mount("krv-test", full.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
                    return "skip: a tmpfs: " + std::string(std::strerror(errno));
                if (row.logFull) {
                    // Filled to the last block; a file can still be made.
                    const int filler = ::open((full / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    const std::string block(4096, 'x');
                    while (::write(filler, block.data(), block.size()) > 0) {
                    }
                    ::close(filler);
                }
                const Result result =
                    runTool(update.tool, {"ARCHIVE=" + update.archive().string(), "RETRIES=0"},
                            update.scenarioFile().string(), {"TMPDIR=" + update.temporary().string()});
                return std::to_string(result.status) + '\x01' + result.out + '\x01' + result.err;
            },
            &whyNot);
        if (!said || said->starts_with("skip: "))
            GTEST_SKIP() << (said ? said->substr(6) : whyNot);
        const size_t first = said->find('\x01'), second = said->find('\x01', first + 1);
        ASSERT_NE(second, std::string::npos) << *said;
        const std::string out = said->substr(first + 1, second - first - 1), err = said->substr(second + 1);
        EXPECT_EQ(said->substr(0, first), "1") << err;
        EXPECT_TRUE(out.ends_with(row.outEnd)) << out;
        if (row.logFull) {
            EXPECT_TRUE(err.starts_with("FlashTool: cannot write the log file " + full.string() + "/FlashTool.")) << err;
            EXPECT_NE(err.find(": No space left on device; the run goes on without it\n"), std::string::npos) << err;
            EXPECT_EQ(err.find("log4cplus"), std::string::npos) << err;
            EXPECT_NE(err.find("\nFlashTool: the update failed: component \"bt\" of product 0x4319 failed in its "),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find("; see "), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        } else {
            EXPECT_TRUE(err.starts_with("FlashTool: the firmware archive could not be unpacked: no space left on "
                                        "device in the folder " +
                                        full.string() + "/"))
                << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(err.find("refused"), std::string::npos) << err;
        }
    }
}

// An archive whose manifest names another CRC than its image's: the headset
// refuses the image when its file is closed. No replug mends that, so no
// replug is asked for (the default RETRIES is 4), and the line on standard
// error names the checksum, not the transfer.
TEST(FlashToolProgram, AnImageTheHeadsetRefusesForItsChecksumEndsTheUpdateAtOnce)
{
    HeadsetUpdate update(4 << 10);
    writeHeadsetArchive(update.archive(), 4 << 10, 0x12345678u);
    const Result result = runTool(update.tool, {"ARCHIVE=" + update.archive().string()},
                                  update.scenarioFile().string(), {"TMPDIR=" + update.temporary().string()});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.out.find("UnPlug and replug"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("DFU_Failed\n")) << result.out;
    EXPECT_EQ(withCauseFound(result.err, update.tool.data() / "Korvane/Logs"),
              "FlashTool: the update failed: component \"bt\" of product 0x4319 failed in its transfer "
              "phase: the device refused the image's checksum (CRC 12345678): the archive is damaged or "
              "not for this device; see <where>\n")
        << result.out;
}

// The headset leaves while the host waits for its answer to the close of the
// image: a lost headset, not one that refused the checksum. FlashTool asks
// for the replug and tries again (here once) instead of blaming the archive;
// a headset plugged back in takes the whole image again, one that left for
// good is not found.
TEST(FlashToolProgram, AHeadsetThatLeavesAtTheCloseIsLostNotARefusal)
{
    const struct {
        const char* name;
        bool returns;
        int status;
        const char* last;
        const char* err;
    } rows[] = {
        {"plugged back in", true, 0, "DFU_Completed\n", ""},
        {"gone for good", false, 1, "DFU_Failed\n",
         "FlashTool: the update failed: component \"bt\" of product 0x4319 failed in its check phase: "
         "\"Unable to find the device.\"; see <where>\n"},
    };
    const std::string scenario =
        krvtest::readFile(std::string(KRV_FLASHTOOL_TESTDATA) + "/headset_leaves_at_close.json");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeadsetUpdate update(4 << 10);
        std::string text = scenario;
        if (row.returns) {
            const std::string at = R"("unplugAt": "close")";
            text.replace(text.find(at), at.size(), at + R"(, "returnsAfterUnplug": true)");
        }
        krvtest::writeFile(update.scenarioFile(), text);
        const Result result = runTool(update.tool, {"ARCHIVE=" + update.archive().string(), "RETRIES=1"},
                                      update.scenarioFile().string(), {"TMPDIR=" + update.temporary().string()});
        EXPECT_EQ(result.status, row.status) << result.out;
        EXPECT_NE(result.out.find("UnPlug and replug the device: Press enter once done"), std::string::npos)
            << result.out;
        EXPECT_TRUE(result.out.ends_with(row.last)) << result.out;
        EXPECT_EQ(result.out.find("refused"), std::string::npos) << result.out;
        EXPECT_EQ(withCauseFound(result.err, update.tool.data() / "Korvane/Logs"), row.err) << result.out;
    }
}

// An archive the update manager refuses for what it holds keeps the fixed
// line on standard output, and says on standard error what is wrong with it.
TEST(FlashToolProgram, AnArchiveRefusedForItsContentSaysWhy)
{
    const std::string rules = R"({"version": "1.0", "components": [{"pid": "0x4319", "type": "usb",
        "transport": "usb", "filename": "fw.bin", "version": "1"}]})";
    const struct {
        const char* name;
        std::vector<archivetest::Entry> entries;
        const char* out;
        std::string cause;
    } rows[] = {
        {"no rules.json", {{"fw.bin", "firmware"}}, "Rules.json is malformed", "it holds no rules.json"},
        {"rules.json no manifest", {{"rules.json", "not json"}, {"fw.bin", "firmware"}}, "Rules.json is malformed",
         "its rules.json is no manifest that can be read"},
        {"no component", {{"Rules.JSON", R"({"version": "1.0", "components": []})"}}, "Rules.json is malformed",
         "its rules.json names no component"},
        {"a named file missing", {{"rules.json", rules}, {"other.bin", "firmware"}},
         "Files referred to in rules.json are missing from the archive",
         "rules.json names files it does not hold: \"fw.bin\""},
    };
    InstalledTool tool(nullptr);
    tool.copyRealUpdateLibraries();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path archive = tool.folder / (std::string(row.name) + ".zip");
        archivetest::writeZip(archive, row.entries);
        const Result result = runTool(tool, {"ARCHIVE=" + archive.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.ends_with(std::string("\n") + row.out + "\n")) << result.out;
        EXPECT_EQ(result.err, "FlashTool: the firmware archive was refused: " + row.cause + "; see FlashTool.log\n");
    }
}

} // namespace
