// What the libraries of each program ask of the environment once the program
// runs as root: every name a library (anything but the product's own
// programs and libraries, which read through platform/env) asks getenv or
// secure_getenv for after main has started is one the program took out of
// its environment first (or, for TZ, checks). A library (getenv_spy.c) is preloaded as a hostile user would, and
// notes the names; the programs run in mount namespaces of their own, so the
// machine's folders are not written.

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env/environment.h"
#include "testsupport/isolated_run.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using krvtest::Isolation;

// True when the product takes the name out of a privileged process's
// environment (platform/env's list: exact names and "PREFIX*").
bool withheldName(const std::string& name)
{
    for (const char* const* entry = platform::env::kWithheldVariables; *entry; ++entry) {
        const std::string listed = *entry;
        if (listed.back() == '*' ? name.rfind(listed.substr(0, listed.size() - 1), 0) == 0 : name == listed)
            return true;
    }
    return name == "TZ";
}

struct ProgramRun {
    std::string title;
    std::vector<std::string> args;
    std::vector<std::string> env;  // beside the common ones
    Isolation isolation;
    std::string expect;  // text its output holds
};

class LibraryEnvReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the libraries read nothing unchecked only in a privileged process; its run needs root";
        ::chmod(dir.path().c_str(), 0755);
        const passwd* root = ::getpwuid(0);
        home = root && root->pw_dir ? root->pw_dir : "/root";
    }

    // The environment of a run: what a hostile user leaves to root (su
    // without "-") that a library would take up, with the spy preloaded.
    std::vector<std::string> environment(const ProgramRun& run, const fs::path& spyLog) const
    {
        std::string asan = "verify_asan_link_order=0";
        if (const char* own = std::getenv("ASAN_OPTIONS"))
            asan = std::string(own) + ":" + asan;
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "ASAN_OPTIONS=" + asan,
            "LD_PRELOAD=" KRV_GETENV_SPY,
            "KRV_GETENV_SPY_LOG=" + spyLog.string(),
            "LOG4CPLUS_LOGLOG_DEBUGENABLED=1",
        };
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        env.insert(env.end(), run.env.begin(), run.env.end());
        return env;
    }

    // The names libraries asked for in the spy's log, each with the objects
    // that asked.
    static std::map<std::string, std::set<std::string>> libraryReads(const fs::path& spyLog)
    {
        std::map<std::string, std::set<std::string>> reads;
        std::istringstream lines(krvtest::readFile(spyLog));
        std::string line;
        const std::string product = fs::path(KRV_BIN_DIR).string() + "/";
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            const std::string name = line.substr(0, tab);
            const std::string object = tab == std::string::npos ? "?" : line.substr(tab + 1);
            if (object.rfind(product, 0) != 0)
                reads[name].insert(object);
        }
        return reads;
    }

    krvtest::TempDir dir;
    std::string home;
};

TEST_F(LibraryEnvReads, EveryNameALibraryAsksForIsWithheldOrChecked)
{
    const std::string vexa = (dir / "vexa.json").string();
    krvtest::writeFile(vexa, R"json({"devices": [{"id": "vexa", "vendorId": "0x095D",
        "productId": "0x9160", "serial": "VX77", "interface": 2,
        "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0",
        "model": "vexa", "modelOptions": {"version": "3.1.4"}}]})json");
    const std::string demo = KRV_SOURCE_DIR "/sim/scenarios/demo.json";
    const std::string bin = KRV_BIN_DIR;
    // Root's home (its logs), the machine hive, the units and the log
    // folders: fresh ones of each run.
    const Isolation own{.emptyFolders = {home, "/var/lib", "/var/log", "/etc/systemd/system", "/opt"}};
    const std::vector<ProgramRun> runs = {
        {"an update", {bin + "/FlashTool", "ARCHIVE=" KRV_SOURCE_DIR "/testdata/firmware/vexa_headset_fw.zip"},
         {"KRV_SIM_SCENARIO=" + demo}, own, "DFU_Completed"},
        {"the device list", {bin + "/krvlist", "--scenario", demo}, {}, own, "device"},
        {"the library's paths", {bin + "/krvinfo"}, {}, own, "log.config"},
        {"a device's version", {bin + "/devlog_agent", "dev-version"}, {"KRV_SIM_SCENARIO=" + vexa}, own,
         "sw version"},
        {"a device's log", {bin + "/devlog_agent", "collect-log"}, {"KRV_SIM_SCENARIO=" + vexa}, own, ""},
        {"the log service's install", {bin + "/devlog_agent", "install"}, {}, own, ""},
        {"the update service's install", {bin + "/TovaVexaWindowsUpdateService", "install"}, {}, own, ""},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.title);
        const fs::path spyLog = dir / (run.title + ".reads");
        const auto env = environment(run, spyLog);
        std::string output;
        krvtest::runIsolated(run.args, run.isolation, &output, &env);
        EXPECT_NE(output.find(run.expect), std::string::npos) << output;
        EXPECT_EQ(output.find("log4cplus:"), std::string::npos) << "log4cplus's own lines\n" << output;
        ASSERT_TRUE(fs::exists(spyLog)) << "the spy was not preloaded\n" << output;
        for (const auto& [name, objects] : libraryReads(spyLog)) {
            if (withheldName(name))
                continue;
            std::string askers;
            for (const auto& object : objects)
                askers += " " + object;
            ADD_FAILURE() << run.args[0] << " " << (run.args.size() > 1 ? run.args[1] : "") << ": " << name
                          << " is read by" << askers << " but neither withheld nor checked";
        }
    }
}

// The bus daemon and its script tool, which talk over a socket of a run's
// own.
TEST_F(LibraryEnvReads, TheBusDaemonsLibrariesAskForNothingUnchecked)
{
    const fs::path socket = dir / "bus.sock";
    const std::string scenario = (dir / "daemon.json").string();
    std::string text = krvtest::readFile(KRV_SOURCE_DIR "/services/devlog_agent/testdata/vexa_daemon.json");
    text.replace(text.find("@SOCKET@"), 8, socket.string());
    krvtest::writeFile(scenario, text);
    const Isolation own{.emptyFolders = {home, "/var/lib", "/var/log"}};
    const fs::path daemonLog = dir / "daemon.reads";
    const ProgramRun daemon{"the daemon", {KRV_BIN_DIR "/krv-simbusd", scenario}, {}, own, ""};
    const auto daemonEnv = environment(daemon, daemonLog);
    const pid_t child = krvtest::spawnIsolated(daemon.args, own, &daemonEnv);
    ASSERT_GT(child, 0);
    // Waits for the daemon's start, not for a device: its socket appears.
    for (int tries = 0; tries < 600 && !fs::exists(socket); ++tries)
        ::usleep(50 * 1000);
    const fs::path toolLog = dir / "tool.reads";
    const ProgramRun tool{"the tool", {KRV_BIN_DIR "/krv-simbus", "--socket", socket.string(), "list"}, {}, own, "vexa"};
    const auto toolEnv = environment(tool, toolLog);
    std::string output;
    krvtest::runIsolated(tool.args, own, &output, &toolEnv);
    EXPECT_NE(output.find("vexa"), std::string::npos) << output;
    EXPECT_EQ(krvtest::stopIsolated(child), 0);
    for (const auto& log : {daemonLog, toolLog}) {
        ASSERT_TRUE(fs::exists(log)) << log;
        for (const auto& [name, objects] : libraryReads(log))
            EXPECT_TRUE(withheldName(name)) << log.filename() << ": " << name << " read by " << *objects.begin();
    }
}

} // namespace
