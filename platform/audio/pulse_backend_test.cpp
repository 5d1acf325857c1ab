// The sound server backend against a private pulseaudio daemon with a null
// sink and a null source, checked from outside with pactl. Skipped, saying
// why, when the daemon cannot be started here.

#include "platform/audio/pulse_backend.h"
#include "testsupport/isolated_run.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unix_socket.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. PulseDaemon passes it to posix_spawnp after its
// own setenv calls, so the daemon starts with the changed folders.
extern char** environ;

namespace {

using krvtest::runProgram;

using namespace platform::audio;
namespace fs = std::filesystem;


// Owns one daemon for the length of a test. The constructor returns with whyNot() empty once the
// daemon has answered, else with the reason to skip. It changes HOME, the XDG folders and
// PULSE_SERVER of the test process itself, and the programs it starts later depend on that.
class PulseDaemon {
public:
    PulseDaemon()
    {
        dir_ = scratch_.path();
        socket_ = (dir_ / "native").string();
        // These come before the spawn so that the daemon's home, runtime and configuration folders
        // lie in the scratch folder and not in the user's.
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // No shell reads these strings, so the quotes reach the daemon's own module parser: the
        // single ones hold the property list, the double ones a description with spaces. With -n
        // no default script is loaded, which leaves just the three modules named here.
        // --daemonize=no keeps the daemon in the spawned process, the one that pid_ names for
        // waitpid and kill.
        std::vector<std::string> args = {
            "pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=false",
            "--disable-shm=true", "--log-target=file:" + (dir_ / "log").string(),
            "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
            "-L", "module-null-sink sink_name=krv_sink sink_properties='device.description=\"Headset Earphone (XY 123 Stereo)\"'",
            "-L", "module-null-source source_name=krv_source description=Headset_Microphone"};
        // The pointers lead into the strings of args, which must stay unchanged until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) {
            why_ = "pulseaudio is not installed";
            // After a failed spawn the value of pid_ is unspecified; 0 keeps the destructor from
            // signalling it.
            pid_ = 0;
            return;
        }
        // pactl is given no server on its command line and finds the daemon through this variable.
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        // The daemon takes a moment to open its socket.
        for (int i = 0; i < 100; ++i) {
            // The file alone may appear before the daemon serves anyone, so a complete pactl
            // exchange has to succeed too. The file test comes first and spares starting pactl in
            // vain. 100 rounds of 50 ms make the 5 s, with the time of the pactl runs on top.
            if (fs::exists(socket_) && runProgram({"pactl", "info"}) == 0)
                return;
            int status = 0;
            // With WNOHANG this gives 0 while the daemon runs and its pid once it has ended. The
            // child is reaped by then and its pid may be used again, so pid_ must be cleared
            // before the destructor sees it.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                why_ = "pulseaudio exited at start";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // pid_ stays set here, so the destructor still ends a daemon that runs but never answered.
        why_ = "pulseaudio did not answer within 5 s";
    }

    ~PulseDaemon()
    {
        // The daemon is ended and reaped in the body, before the members go, so scratch_ outlives
        // it. The test for 0 matters: kill with pid 0 would signal the test's own process group.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& whyNot() const { return why_; }
    const std::string& socket() const { return socket_; }

private:
    krvtest::TempDir scratch_;
    fs::path dir_;
    std::string socket_;
    pid_t pid_ = 0;
    std::string why_;
};

// Keeps what it is notified of until the test asks. mutex_ guards seen_, as a notification may
// come on another thread than the one waiting.
class Recorder : public ChangeSink {
public:
    void onNotify(const ChangeNotification* data) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy is stored because the object belongs to the caller and need not outlive the call.
        seen_.push_back(*data);
        changed_.notify_all();
    }
    // Waits for a notification that reports `muted`.
    bool waitMuted(bool muted, ChangeNotification& out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate searches everything kept so far, so a notification that came before the
        // wait counts as well. The oldest match is handed out; after kHangBound without one the
        // result is false and `out` is untouched.
        return changed_.wait_for(lock, krvtest::kHangBound, [&] {
            for (const auto& n : seen_)
                if (n.muted == muted) {
                    out = n;
                    return true;
                }
            return false;
        });
    }
    // Without this, a later waitMuted could be satisfied by a notification from an earlier step.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ChangeNotification> seen_;
};

// Gives the first endpoint of that exact name, or null when there is none. The EXPECTs here record
// a failure but do not stop the test, so the caller must check the pointer.
std::shared_ptr<EndpointVolume> activateNamed(AudioSystem& system, Flow flow, const std::wstring& name)
{
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    EXPECT_EQ(system.activeEndpoints(flow, endpoints), kOk);
    for (auto& e : endpoints) {
        std::wstring n;
        if (e->friendlyName(n) == kOk && n == name) {
            std::shared_ptr<EndpointVolume> volume;
            EXPECT_EQ(e->activate(volume), kOk);
            return volume;
        }
    }
    return nullptr;
}

TEST(PulseBackend, WithoutServerEnumerationFails)
{
    // The value is copied because setenv may invalidate what getenv returned. Afterwards `old`
    // only tells a variable that was unset from one that was set but empty.
    const char* old = std::getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/krv-no-server", 1);
    auto system = makePulseAudioSystem();
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    EXPECT_EQ(system->initializeThread(), kOk);
    EXPECT_EQ(system->activeEndpoints(Flow::Render, endpoints), kServerUnavailable);
    EXPECT_TRUE(endpoints.empty());
    if (old)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST(PulseBackend, NullSinkAndSourceAgainstPrivateDaemon)
{
    PulseDaemon daemon;
    if (!daemon.whyNot().empty())
        GTEST_SKIP() << "private pulseaudio daemon unavailable: " << daemon.whyNot();
    // Named by its socket: a test run as root takes no server from PULSE_SERVER.
    auto system = makePulseAudioSystem(daemon.socket());

    // Sinks by description; the sink's monitor is not a capture endpoint.
    std::vector<std::shared_ptr<Endpoint>> sources;
    ASSERT_EQ(system->activeEndpoints(Flow::Capture, sources), kOk);
    std::vector<std::wstring> names;
    for (auto& e : sources) {
        std::wstring n;
        ASSERT_EQ(e->friendlyName(n), kOk);
        names.push_back(n);
    }
    // The whole list is compared, so a monitor of the null sink listed as a second source would
    // fail here.
    EXPECT_EQ(names, std::vector<std::wstring>{L"Headset_Microphone"});

    auto speaker = activateNamed(*system, Flow::Render, L"Headset Earphone (XY 123 Stereo)");
    auto microphone = activateNamed(*system, Flow::Capture, L"Headset_Microphone");
    ASSERT_TRUE(speaker && microphone);

    // The limits start at 1, outside the expected range, so a call that leaves them unwritten is
    // noticed.
    float minDb = 1, maxDb = 1, inc = 0;
    ASSERT_EQ(speaker->getVolumeRange(&minDb, &maxDb, &inc), kOk);
    EXPECT_FLOAT_EQ(minDb, -60.0f);
    EXPECT_FLOAT_EQ(maxDb, 0.0f);

    // -20 dB is 10^(-20/60) of the software scale: 46 %.
    ASSERT_EQ(speaker->setMasterVolumeLevel(-20.0f, EventContext{}), kOk);
    std::string out;
    ASSERT_EQ(runProgram({"pactl", "get-sink-volume", "krv_sink"}, &out), 0);
    EXPECT_NE(out.find("46%"), std::string::npos) << out;
    float level = 0;
    ASSERT_EQ(speaker->getMasterVolumeLevel(&level), kOk);
    // The tolerance is finer than whole percents: 46 % exactly is 60 * log10(0.46) = -20.23 dB,
    // which would fail, so the level must not be rounded to the percent that pactl prints.
    EXPECT_NEAR(level, -20.0f, 0.05f);

    Recorder recorder;
    ASSERT_EQ(microphone->registerChangeNotify(&recorder), kOk);
    // Differs from EventContext{}, the context expected below for a change made by pactl.
    const EventContext ours = {0x4b, 0x52, 0x56, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ASSERT_EQ(microphone->setMute(true, ours), kOk);
    ASSERT_EQ(runProgram({"pactl", "get-source-mute", "krv_source"}, &out), 0);
    EXPECT_NE(out.find("yes"), std::string::npos) << out;
    ChangeNotification n;
    ASSERT_TRUE(recorder.waitMuted(true, n));
    EXPECT_EQ(n.context, ours);

    // A change by another program comes without our context.
    recorder.clear();
    ASSERT_EQ(runProgram({"pactl", "set-source-mute", "krv_source", "0"}), 0);
    ASSERT_TRUE(recorder.waitMuted(false, n));
    EXPECT_EQ(n.context, EventContext{});
    // Starts as the opposite of the expected answer, so an unwritten result fails.
    bool muted = true;
    ASSERT_EQ(microphone->getMute(&muted), kOk);
    EXPECT_FALSE(muted);
    EXPECT_EQ(microphone->unregisterChangeNotify(&recorder), kOk);
    EXPECT_EQ(microphone->unregisterChangeNotify(&recorder), kNotFound);
}

} // namespace

namespace {

// Every entry under `folder` with its size, mode and time of change.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Keyed by path, so comparing two snapshots also shows entries that were added or removed.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // The change time is included because it moves even when a program sets the modification
        // time back.
        entries[entry.path().string()] = std::to_string(info.st_size) + " " + std::to_string(info.st_mode) + " " +
                                         std::to_string(info.st_mtim.tv_sec) + "." +
                                         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_nsec);
    }
    return entries;
}

// A stand-in server: it listens and never answers. What a client sent is
// read once the client is gone.
class SilentServer {
public:
    explicit SilentServer(const fs::path& path) : fd_(krvtest::bindUnix(path.string()))
    {
        // Non-blocking, so that accept4 in received() fails at once when no connection is left,
        // which ends its loop.
        if (fd_ >= 0) {
            ::listen(fd_, 8);
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    // "" when no client connected; else what the clients (gone by then) sent.
    std::string received() const
    {
        // Connections and their bytes wait in the kernel until they are accepted here. The
        // accepted sockets do block, so read returns 0 only after the client has closed; with a
        // live client this would hang.
        std::string bytes;
        for (;;) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return bytes;
            // Marks a client that connected but sent nothing.
            bytes += "[connected]";
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(client, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, static_cast<size_t>(n));
            ::close(client);
        }
    }

private:
    int fd_ = -1;
};

} // namespace

// A program run as root with another user's environment: PULSE_SERVER, the
// client configuration's default server and the runtime folder's socket all
// lead to that user's stand-in servers, PULSE_COOKIE names a short file of
// theirs, and HOME and XDG_CONFIG_HOME hold a cookie of theirs. The audio
// path connects to none of them and reads, rewrites or makes no file there.
TEST(PulseBackendPrivileged, NoServerCookieOrConfigurationOfTheEnvironmentIsUsed)
{
    // For an unprivileged process withholdFromLibraries returns at once, and the probe would
    // rightly follow its environment.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process keeps libpulse from its environment";
    const krvtest::TempDir scratch;
    const fs::path base = scratch.path();
    fs::create_directories(base / "home/.config/pulse");
    fs::create_directories(base / "config/pulse");
    fs::create_directories(base / "run/pulse");
    // Five bytes where a cookie has 256: a client that replaced the unfit cookie would change the
    // content checked at the end.
    krvtest::writeFile(base / "cookie", "short");
    krvtest::writeFile(base / "home/.config/pulse/cookie", std::string(256, 'S'));
    // conf-cookie is named but not made, so its existence after the run would show that this
    // configuration was followed.
    krvtest::writeFile(base / "client.conf", "default-server = unix:" + (base / "conf-server").string() +
                                                 "\ncookie-file = " + (base / "conf-cookie").string() + "\n");
    krvtest::writeFile(base / "config/pulse/client.conf",
                       "default-server = unix:" + (base / "conf-server").string() + "\n");
    const SilentServer named(base / "server");
    const SilentServer configured(base / "conf-server");
    const SilentServer runtime(base / "run/pulse/native");
    ASSERT_TRUE(named.listening() && configured.listening() && runtime.listening());
    // Taken once the files and the bound sockets are all in place, else they would count as
    // changes made by the probe.
    const auto before = snapshot(base);

    const std::vector<std::string> env = {
        "PULSE_SERVER=unix:" + (base / "server").string(),
        "PULSE_COOKIE=" + (base / "cookie").string(),
        "PULSE_CLIENTCONFIG=" + (base / "client.conf").string(),
        "HOME=" + (base / "home").string(),
        "XDG_CONFIG_HOME=" + (base / "config").string(),
        "XDG_RUNTIME_DIR=" + (base / "run").string(),
        "PATH=/usr/bin:/bin",
    };
    std::string output;
    // The probe returns 0 whatever the enumeration answers, so this shows only that it ran to its
    // end. It must have ended before received() is called.
    ASSERT_EQ(krvtest::runIsolated({KRV_PULSE_PROBE}, {}, &output, &env), 0) << output;
    EXPECT_EQ(named.received(), "") << "PULSE_SERVER";
    EXPECT_EQ(configured.received(), "") << "the client configuration's server";
    EXPECT_EQ(runtime.received(), "") << "XDG_RUNTIME_DIR's server";
    EXPECT_EQ(snapshot(base), before);
    EXPECT_EQ(krvtest::readFile(base / "cookie"), "short");
    EXPECT_FALSE(fs::exists(base / "conf-cookie"));
}
