// devlog_agent against the simulated VEXA device on the simulated bus,
// reached through platform::hid as the program reaches it.

#include "services/devlog_agent/devlog_agent.h"
#include "services/devlog_agent/virtual_waits.h"

#include "platform/hid/sim_backend.h"
#include "sim/scenario.h"
#include "sim/vexa/vexa_device.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sim::vexa::VexaDevice;
using sim::vexa::VexaSwitches;

// A sparse file of that size: a size without the writes.
void makeSparse(const fs::path& path, uint64_t size)
{
    // resize_file needs a file that exists, so an empty one is made first; growing it then fills
    // it with a hole that reads as zeros.
    std::ofstream(path).close();
    fs::resize_file(path, size);
}

std::vector<uint8_t> readFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector rather than an error, so callers compare
    // the result with a non-empty log or check that the file exists first. The stream-buffer
    // iterators take the bytes unformatted, blanks and line ends included.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Virtual time whose two-second wait after the log request (the only wait of
// that length) first runs `atRequest`, once.
class HookedWaits : public devlog::VirtualWaits {
public:
    // An empty function is allowed and makes this plain virtual time. The hook runs on whichever
    // thread the agent waits on.
    explicit HookedWaits(std::function<void()> atRequest) : atRequest_(std::move(atRequest)) {}
    bool sleepFor(std::chrono::microseconds duration) override
    {
        // The exchange empties atRequest_ before the hook runs, so a second two-second wait, or
        // one made from inside the hook, does not start it again.
        if (duration == std::chrono::seconds(2) && atRequest_)
            std::exchange(atRequest_, nullptr)();
        // The wait itself still takes place after the hook, so virtual time moves on as it would
        // without one.
        return VirtualWaits::sleepFor(duration);
    }

private:
    // Empty once it has run.
    std::function<void()> atRequest_;
};

// Gives each test its own bus, scratch folder, version record and output stream. A test plugs a
// device, prepares its answer through the returned pointer, runs an agent on hid_ with settings(),
// then checks the files, the output and the requests the device saw.
class DevlogAgentTest : public testing::Test {
protected:
    // The log folder is a sub-folder of the scratch folder, so tests can put files beside it and
    // see whether the agent reaches them.
    DevlogAgentTest()
    {
        folder_ = scratch_.path();
        fs::create_directories(folder_ / "log");
    }

    // Puts a device on the bus under the id "vexa", the name by which tests find and unplug it.
    // The returned object is the responder behind the model: set its version, body or log before
    // the agent runs, and read its requests afterwards, even once the model is unplugged.
    std::shared_ptr<VexaDevice> plug(VexaSwitches switches = {}, std::wstring serial = L"VX0001234",
                                     bool twoInterfaces = false)
    {
        auto device = std::make_shared<VexaDevice>(switches);
        auto model = bus_->create(sim::vexa::vexaConfig("vexa", std::move(serial), twoInterfaces));
        model->setResponder(device);
        bus_->plug(model);
        return device;
    }

    // Makes fresh settings at each call, with a new virtual clock, so the 60000 ms limit passes
    // without a real minute. The time is fixed: with the default serial a log is named
    // vexalog-1700000000-VX0001234.zip, which many tests rely on. Tests change their own copy
    // before they hand it to an agent.
    devlog::Settings settings()
    {
        devlog::Settings s;
        s.logFolder = folder_ / "log";
        s.responseLimit = std::chrono::milliseconds(60000);
        s.epochSeconds = [] { return int64_t(1700000000); };
        s.waits = std::make_shared<devlog::VirtualWaits>();
        // Captures the fixture, so the settings must not be used after the test has ended.
        s.storeVersion = [this](const std::string& version) {
            stored_.push_back(version);
            return true;
        };
        return s;
    }

    // Searches the whole scratch folder, not just the log folder, so a log written to a wrong
    // place in it is counted too. Links to directories are not entered.
    std::vector<fs::path> logFiles() const
    {
        std::vector<fs::path> files;
        for (auto& entry : fs::recursive_directory_iterator(folder_))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        return files;
    }

    // What the agent printed since the last call, the device's path read as
    // PATH.
    std::string takeOutput()
    {
        // Takes the text and leaves a new empty stream in the same object, so an agent that holds
        // a reference to out_ can go on printing.
        std::string output = std::exchange(out_, std::ostringstream()).str();
        const std::string opened = "opened path [";
        // The text between the brackets is cut out by position: with the phrase at 0 and the
        // closing bracket at 20, the 7 characters from 13 on become PATH. Only the first such line
        // is changed, which is enough for one agent run between two calls.
        const size_t path = output.find(opened);
        if (path != std::string::npos && output.find(']', path) != std::string::npos)
            output.replace(path + opened.size(), output.find(']', path) - path - opened.size(), "PATH");
        return output;
    }

    // Members are built in the order they stand and destroyed in reverse, so the simulated bus is
    // there before hid_ is made and is still there when hid_ goes.
    platform::hid::testhooks::ScopedSimBus bus_;
    std::unique_ptr<devlog::HidApi> hid_ = devlog::makePlatformHidApi();
    krvtest::TempDir scratch_;
    fs::path folder_;
    // The versions handed to storeVersion, in call order; empty means that nothing was stored.
    std::vector<std::string> stored_;
    std::ostringstream out_;
};

// Pins the request byte for byte, and the cleaning of a serial for use in a file name.
TEST(DevlogRequest, ReportBytesAndSafeNames)
{
    const auto r = devlog::buildRequest(devlog::kSystemLogRequest);
    ASSERT_EQ(r.size(), 2048u);
    const std::vector<uint8_t> head = {0x05, 0x38, 0x00, 0x38, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '{', '"'};
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 13), head);
    // The text starts at byte 11 and is 46 characters long, so it ends at byte 56; from 57 (11 +
    // 46) to the end of the 2048 bytes there must be zeros.
    EXPECT_EQ(std::string(r.begin() + 11, r.begin() + 11 + 46), devlog::kSystemLogRequest);
    EXPECT_TRUE(std::all_of(r.begin() + 57, r.end(), [](uint8_t b) { return b == 0; }));

    // Letters, digits, hyphen and underscore stay as they are. Dots, slashes, backslash, blank and
    // colon each turn into one underscore, so the length is kept: the six characters before the x
    // below become six underscores.
    EXPECT_EQ(devlog::safeFileNamePart(L"VX0001234"), "VX0001234");
    EXPECT_EQ(devlog::safeFileNamePart(L"a-b_c"), "a-b_c");
    EXPECT_EQ(devlog::safeFileNamePart(L"../..\\x y:z"), "______x_y_z");
    // Each wide character gives its low byte: U+0141 -> 0x41 'A'.
    EXPECT_EQ(devlog::safeFileNamePart(L"\u0141\u00e9"), "A_");
}

// Disturbs the device's answer in one way per case; the version must come through and the exit
// code stay 0. The output is compared whole, so a new or lost message fails the test: reports that
// are not ready pass silently, while a wrong id costs one line each time.
TEST_F(DevlogAgentTest, DevVersionThroughEachChunkSwitch)
{
    struct Case {
        const char* name;
        VexaSwitches switches;
        const char* output; // all the agent prints, the device's path read as PATH
    };
    const Case cases[] = {
        {"plain", {}, "opened path [PATH]\n"},
        {"not ready 3 times", {.notReady = 3}, "opened path [PATH]\n"},
        {"wrong id twice", {.wrongId = 2}, "opened path [PATH]\nIncorrect report\nIncorrect report\n"},
        {"surplus past the body", {.oversizedBody = true},
         "opened path [PATH]\nBody longer than announced: 1061 bytes dropped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = plug(c.switches);
        device->setVersion("2.7.1");
        // The record and the output stream are shared by the cases, so both are emptied before the
        // agent runs.
        stored_.clear();
        takeOutput();
        devlog::Agent agent(*hid_, settings(), out_);
        // The version line goes to a stream of its own, apart from the agent's messages in out_.
        std::ostringstream console;
        EXPECT_EQ(devlog::runDevVersion(agent, console), 0);
        EXPECT_EQ(console.str(), "==== sw version: [2.7.1]\n");
        EXPECT_EQ(stored_, std::vector<std::string>{"2.7.1"});
        EXPECT_EQ(takeOutput(), c.output);
        // One request even when the device was not ready three times: the agent reads again but
        // does not ask again.
        ASSERT_EQ(device->requests().size(), 1u);
        EXPECT_EQ(device->requests()[0], devlog::kDeviceInfoRequest);
        EXPECT_TRUE(device->requestErrors().empty());
        // Leaves one device at a time on the bus, so the next case's agent can only meet the
        // device with that case's switches.
        bus_->unplug(bus_->find("vexa"));
    }
}

// No version read is no version printed: a reader of the output would take
// "==== sw version: [0]" for version 0.
TEST_F(DevlogAgentTest, DevVersionWithoutAnswerPrintsNoVersionStoresNothingAndFails)
{
    struct Case {
        const char* name;
        VexaSwitches switches;
        std::string body;
        bool plugged;
        std::string console;
    };
    const Case cases[] = {
        {"never done", {.neverDone = true}, "", true, ""},
        {"not an object", {}, "[1,2,3]", true, ""},
        {"not JSON", {}, "version 2", true, ""},
        {"no device", {}, "", false, ""}, // the agent says so; there is no version
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plugged) {
            auto device = plug(c.switches);
            // Without a body in the case the device keeps its own answer, and only the switches
            // are at work.
            if (!c.body.empty())
                device->setDeviceInfoBody(c.body);
        }
        stored_.clear();
        devlog::Agent agent(*hid_, settings(), out_);
        std::ostringstream console;
        EXPECT_NE(devlog::runDevVersion(agent, console), 0);
        EXPECT_EQ(console.str(), c.console);
        EXPECT_TRUE(stored_.empty());
        // The case without a device has nothing to unplug, so the lookup may come back empty.
        if (auto model = bus_->find("vexa"))
            bus_->unplug(model);
    }
}

// A JSON object that lacks the software version still counts as an answer: "0" is printed and
// stored and the exit code is 0. This is the line drawn against the test above, where no object
// came and nothing is printed or stored.
TEST_F(DevlogAgentTest, AnswerWithoutVersionSwGivesZero)
{
    auto device = plug();
    device->setDeviceInfoBody(R"({"product":"TOVA VEXA","version_hw":"3"})");
    devlog::Agent agent(*hid_, settings(), out_);
    std::ostringstream console;
    EXPECT_EQ(devlog::runDevVersion(agent, console), 0);
    EXPECT_EQ(console.str(), "==== sw version: [0]\n");
    EXPECT_EQ(stored_, std::vector<std::string>{"0"});
}

// Collects logs longer than one report under each disturbance and compares the file with the
// device's log byte by byte. With reads of 2048 bytes, a log of 5000 takes at least three and one
// of 9000 at least five, so the joining of chunks is covered. A dropped report must leave no gap
// in the stored log.
TEST_F(DevlogAgentTest, CollectLogWritesTheWholeLogThroughEachChunkSwitch)
{
    struct Case {
        const char* name;
        VexaSwitches switches;
        size_t logBytes;
        std::string output; // all the agent prints, the device's path read as PATH
    };
    const std::string opened = "opened path [PATH]\n";
    const Case cases[] = {
        {"first chunk and a short last one", {}, 5000, opened},
        {"full middle chunk", {}, 9000, opened},
        {"not ready 2 times", {.notReady = 2}, 5000, opened},
        {"wrong id once", {.wrongId = 1}, 5000, opened + "Incorrect report\n"},
        {"a chunk without 0x10", {.chunkWithout10 = true}, 9000, opened},
        {"a length past the bytes read", {.overlongChunk = true}, 5000,
         opened + "Chunk length 3000 passes the 2048 bytes read, dropped\n"},
    };
    // Grows by one at each reading of the clock, so the first case gets 1700000001 and the cases
    // write differently named files into a folder that is not emptied between them.
    int64_t second = 1700000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = plug(c.switches);
        const auto log = VexaDevice::makeZipLog(c.logBytes);
        device->setSystemLog(log);
        auto s = settings();
        s.epochSeconds = [&] { return ++second; };
        devlog::Agent agent(*hid_, s, out_);
        std::string serial;
        EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
        EXPECT_EQ(serial, "VX0001234");
        // Built after the collection, because the clock lambda has by then moved `second` to the
        // value the agent used in the name.
        const fs::path file = folder_ / "log" / ("vexalog-" + std::to_string(second) + "-VX0001234.zip");
        // Stops here with the agent's output if the file is absent; reading it would only show an
        // empty vector.
        ASSERT_TRUE(fs::exists(file)) << out_.str();
        EXPECT_EQ(readFile(file), log);
        EXPECT_EQ(device->requests(), std::vector<std::string>{devlog::kSystemLogRequest});
        EXPECT_EQ(takeOutput(), c.output);
        bus_->unplug(bus_->find("vexa"));
    }
}

// Shows how collectLog reports: it returns 0 although no log was stored, and the cause stands in
// storeFailure. The value -1 is what the tests below expect for an absent device or a refused
// request, so a caller has to look at both. The minute that passes here is virtual.
TEST_F(DevlogAgentTest, CollectLogGivesUpOnADeviceThatNeverFinishes)
{
    auto device = plug({.neverDone = true});
    device->setSystemLog(VexaDevice::makeZipLog(5000));
    devlog::Agent agent(*hid_, settings(), out_);
    std::string serial;
    EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
    EXPECT_NE(out_.str().find("No complete answer from the device in 60000 ms"), std::string::npos);
    // What came is no whole log: nothing stays.
    EXPECT_EQ(agent.storeFailure(), "no complete answer from the device in 60000 ms");
    EXPECT_FALSE(agent.storedLog());
    EXPECT_TRUE(fs::is_empty(folder_ / "log"));
}

// A log is stored only whole: an answer that breaks off or is no whole zip
// archive leaves nothing in the log folder, not even the temporary file, and
// the verb fails naming the cause.
TEST_F(DevlogAgentTest, CollectLogStoresOnlyAWholeZipArchive)
{
    const auto zip = VexaDevice::makeZipLog(5000);
    // Flips the lowest bit of one byte in a copy. The length stays that of the whole archive, so a
    // check of the size alone would let it through.
    auto damaged = zip;
    damaged[30 + 10 + 100] ^= 0x01; // a byte of the entry's data: its CRC no longer holds
    // The cases break the log in different places. A zip keeps its directory at the end, so the
    // archive cut short loses it, while the last 2043 bytes still hold the end but lack the start
    // of the file.
    struct Case {
        const char* name;
        std::vector<uint8_t> log;
        bool unplugAtRequest;
        const char* cause; // how storeFailure begins
    } cases[] = {
        {"the device unplugged during the collect", zip, true, "the device's answer broke off: "},
        {"a plain text", VexaDevice::makeLog(5000), false, "the device's log is not a whole zip archive: "},
        {"a zip cut 2043 bytes short", std::vector<uint8_t>(zip.begin(), zip.end() - 2043), false,
         "the device's log is not a whole zip archive: "},
        {"only the last 2043 bytes of a zip", std::vector<uint8_t>(zip.end() - 2043, zip.end()), false,
         "the device's log is not a whole zip archive: "},
        {"an entry whose CRC fails", damaged, false, "the device's log is not a whole zip archive: "},
        {"an empty answer", {}, false, "the device's log is not a whole zip archive: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = plug();
        device->setSystemLog(c.log);
        auto s = settings();
        // Unplugs the device in the wait after the request, so the collection has begun and it is
        // the reading of the answer that fails.
        if (c.unplugAtRequest)
            s.waits = std::make_shared<HookedWaits>([this] { bus_->unplug(bus_->find("vexa")); });
        devlog::Agent agent(*hid_, s, out_);
        // The verb turns the cause into exit code 1, where collectLog itself would return 0.
        EXPECT_EQ(devlog::runCollectLog(agent), 1);
        // rfind from position 0 can match only at the very start, so this asks whether the text
        // begins with the cause; what follows it differs from case to case.
        EXPECT_EQ(agent.storeFailure().rfind(c.cause, 0), 0u) << agent.storeFailure();
        EXPECT_FALSE(agent.storedLog());
        EXPECT_TRUE(fs::is_empty(folder_ / "log")) << logFiles().size();
        // (A device unplugged right after the request may not have taken it in.)
        if (!c.unplugAtRequest)
            EXPECT_EQ(device->requests(), std::vector<std::string>{devlog::kSystemLogRequest});
        // Takes whatever is still plugged instead of looking for "vexa", because the unplugged
        // case has already emptied the bus.
        for (const auto& left : bus_->devices())
            bus_->unplug(left);
    }
}

// One program at a time on a device, under the lock an update of the device
// takes: while another collection or an update holds it, collect-log and
// dev-version leave the device alone and fail naming the holder (here this
// very process); once it is free the log is collected whole.
TEST_F(DevlogAgentTest, OneCollectionOfADeviceAtATime)
{
    auto device = plug();
    const auto log = VexaDevice::makeZipLog(5000);
    device->setSystemLog(log);
    // Only the beginning is compared: the process number is known here, the user's name that
    // follows is not.
    const std::string busy = "the device is busy: the device vexa is held by process " +
                             std::to_string(::getpid()) + ", user ";
    const fs::path stored = folder_ / "log" / "vexalog-1700000000-VX0001234.zip";
    // Tries both verbs while someone else holds the device. An API object of its own stands for a
    // second program. No "opened path" line may appear, so the refusal has to come before the
    // device is opened, and no version may reach the store.
    const auto refused = [&] {
        auto hid = devlog::makePlatformHidApi();
        std::ostringstream out;
        devlog::Agent agent(*hid, settings(), out);
        EXPECT_EQ(devlog::runCollectLog(agent), 1);
        EXPECT_EQ(agent.storeFailure().rfind(busy, 0), 0u) << agent.storeFailure();
        EXPECT_EQ(out.str().find("opened path"), std::string::npos) << out.str();
        std::ostringstream versionOut;
        devlog::Agent asking(*hid, settings(), versionOut);
        EXPECT_EQ(devlog::runDevVersion(asking, versionOut), 1);
        EXPECT_EQ(asking.failure().rfind(busy, 0), 0u) << asking.failure();
        EXPECT_EQ(versionOut.str().find("opened path"), std::string::npos) << versionOut.str();
        EXPECT_TRUE(stored_.empty());
    };

    {
        SCOPED_TRACE("another collect-log");
        // The first collection stops at its wait after the request until the
        // second has run.
        std::promise<void> atRequest;
        // Two promises make the order certain: atRequest tells this thread that the first
        // collection has sent its request, and goOn lets that collection continue.
        std::promise<void> goOn;
        std::shared_future<void> released = goOn.get_future().share();
        auto first = settings();
        // Runs on the first collection's thread. HookedWaits calls it once, which matters because
        // setting a promise a second time throws.
        first.waits = std::make_shared<HookedWaits>([&] {
            atRequest.set_value();
            released.wait();
        });
        // The first collection gets its own API object and stream, since it is alive on another
        // thread while refused() works on this one.
        auto firstHid = devlog::makePlatformHidApi();
        std::ostringstream firstOut;
        devlog::Agent firstAgent(*firstHid, first, firstOut);
        std::future<int> firstRun =
            std::async(std::launch::async, [&] { return devlog::runCollectLog(firstAgent); });
        // Release is called by hand below and again by the guard's destructor. Without the once
        // flag the second call would set goOn again and throw, and a throw out of a destructor
        // ends the program.
        std::once_flag once;
        const auto release = [&] { std::call_once(once, [&] { goOn.set_value(); }); };
        // Covers leaving the block early, for example by an exception in refused(). The future
        // from std::async waits for its thread when destroyed, and that thread waits for goOn, so
        // the test would hang. Declared after firstRun, the guard is destroyed before it and frees
        // the thread first.
        struct Release {
            std::function<void()> run;
            ~Release() { run(); }
        } releaseOnExit{release};
        atRequest.get_future().wait(); // the first holds the device now
        refused();
        release();
        // Waits for the first collection to end; only then is its file complete and fit to
        // compare.
        EXPECT_EQ(firstRun.get(), 0) << firstOut.str();
        EXPECT_EQ(readFile(stored), log);
        // Still one request: the refused attempts sent nothing to the device.
        EXPECT_EQ(device->requests(), std::vector<std::string>{devlog::kSystemLogRequest});
    }
    {
        SCOPED_TRACE("an update");
        // The fixed clock gives the next log the same name, and the check below wants an empty
        // folder after the refusals.
        fs::remove(stored);
        auto backend = platform::hid::activeBackend();
        const auto interfaces = backend->enumerate(platform::hid::kHidInterfaceClass);
        ASSERT_EQ(interfaces.size(), 1u);
        // Plays the update by taking the lock straight from the backend, on the path of the one
        // interface there is.
        auto held = backend->lockDevices({interfaces[0].path});
        ASSERT_EQ(held.status, platform::hid::DeviceLockResult::Status::Taken) << held.why;
        refused();
        EXPECT_TRUE(fs::is_empty(folder_ / "log"));
        // Letting go of the lock object frees the device, and the same verb now succeeds.
        held.lock.reset();
        devlog::Agent agent(*hid_, settings(), out_);
        EXPECT_EQ(devlog::runCollectLog(agent), 0) << out_.str();
        EXPECT_EQ(readFile(stored), log);
    }
}

// Both interfaces carry the vendor usage page 0xFFA0, so the page cannot decide between them: the
// last one listed, with "&col02" in its path, must be the one opened.
TEST_F(DevlogAgentTest, TheLastVendorInterfaceIsUsed)
{
    plug({}, L"VX0001234", true);
    auto api = devlog::makePlatformHidApi();
    ASSERT_TRUE(api->init());
    const auto interfaces = api->enumerate(devlog::kVexaVendorId, devlog::kVexaProductId);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].usagePage, 0xFFA0);
    EXPECT_EQ(interfaces[1].usagePage, 0xFFA0);
    EXPECT_NE(interfaces[1].path.find("&col02"), std::string::npos) << interfaces[1].path;
    devlog::Agent agent(*hid_, settings(), out_);
    ASSERT_TRUE(agent.devVersion().has_value());
    // Reads out_ directly, because takeOutput would replace the very path that is compared here.
    EXPECT_NE(out_.str().find("opened path [" + interfaces[1].path + "]"), std::string::npos) << out_.str();
}

// The serial comes from the device and ends up in a path. Its nine leading characters, three times
// "../", become nine underscores, and the later slash and blank one each, so nothing in the name
// can climb out of the folder. The serial handed back is the cleaned one too.
TEST_F(DevlogAgentTest, AHostileSerialStaysInTheLogFolder)
{
    plug({}, L"../../../escaped/x y");
    devlog::Agent agent(*hid_, settings(), out_);
    std::string serial;
    EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
    EXPECT_EQ(serial, "_________escaped_x_y");
    // The search starts one level above the log folder, so a log that landed beside it would show
    // up as a wrong path or a second file.
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], folder_ / "log" / "vexalog-1700000000-_________escaped_x_y.zip");
}

// Goes through three states in turn: no device gives -1, a folder open to others gives 0 with a
// cause and no log, a folder not there yet gives a stored log. The output of the three adds up in
// out_, hence the searches for single lines.
TEST_F(DevlogAgentTest, AbsentDeviceOrFolder)
{
    devlog::Agent agent(*hid_, settings(), out_);
    std::string serial;
    EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), -1);
    EXPECT_EQ(out_.str(), "no VEXA device found\n");

    plug();
    // A folder others can write takes no log; the cause is kept for the verb.
    auto s = settings();
    s.logFolder = folder_ / "shared";
    // The mode is set by chmod after the folder is made, since the umask would take write
    // permission from a mode given at creation.
    fs::create_directories(s.logFolder);
    ::chmod(s.logFolder.c_str(), 0777);
    devlog::Agent refused(*hid_, s, out_);
    EXPECT_EQ(refused.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
    EXPECT_NE(out_.str().find("write create failed: ["), std::string::npos);
    EXPECT_NE(refused.storeFailure().find("writable by group or others"), std::string::npos) << refused.storeFailure();
    EXPECT_FALSE(refused.storedLog());
    // Covers the refused folder as well as the unused log folder, as both lie in the scratch
    // folder.
    EXPECT_TRUE(logFiles().empty());

    // A folder not made yet is made, private, as the installer would have.
    s.logFolder = folder_ / "missing/log";
    devlog::Agent missing(*hid_, s, out_);
    EXPECT_EQ(missing.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
    EXPECT_EQ(missing.storeFailure(), "");
    EXPECT_TRUE(missing.storedLog());
    // Exactly 0700: full access for the owner and none for group or others.
    EXPECT_EQ(fs::status(s.logFolder).permissions(), fs::perms::owner_all);
    ASSERT_EQ(logFiles().size(), 1u);
    EXPECT_EQ(logFiles()[0].parent_path(), s.logFolder);
}

// Makes the sending of the request fail and checks what both verbs print. The two differ in the
// end of the text: device_info adds a line of its own, system_log stops after the device's error
// text.
TEST_F(DevlogAgentTest, ARefusedRequestIsNamedWithTheDevicesErrorText)
{
    struct Case {
        const char* name;
        bool deviceInfo;
        std::string tail; // after the device's error text
    };
    const Case cases[] = {
        {"device_info", true, "Failed to send device_info request\n"},
        {"system_log", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug();
        // Set on the model after plugging and before the agent runs. The request goes out as a
        // feature report, so failing SetFeature stops it before an answer is read.
        bus_->find("vexa")->failOperation(sim::Operation::SetFeature, 31);
        std::ostringstream out;
        devlog::Agent agent(*hid_, settings(), out);
        std::string serial;
        if (c.deviceInfo)
            EXPECT_FALSE(agent.devVersion());
        else
            EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), -1);
        const std::string text = out.str();
        const std::string head = "-> Unable to get a feature report.\n";
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        // The device's error text follows as it stands, with no line end of its own.
        const std::string rest = text.substr(at + head.size());
        EXPECT_FALSE(rest.empty());
        // For device_info the one line end is the last character, so the tail follows the error
        // text on the same line; for system_log there is no line end at all.
        EXPECT_EQ(rest.find('\n'), c.tail.empty() ? std::string::npos : rest.size() - 1) << rest;
        EXPECT_TRUE(rest.ends_with(c.tail)) << rest;
        EXPECT_TRUE(logFiles().empty());
        bus_->unplug(bus_->find("vexa"));
    }
}

// A killed collection leaves its unfinished log (".vexalog-....part"): the
// prune counts one whose writer is gone and removes it first, and the next
// collection removes it before it writes. One whose writer still holds it
// (its flock) is a collection at work and is left alone, as is any other name.
TEST_F(DevlogAgentTest, TheUnfinishedLogOfAnEndedCollectionIsCountedAndRemoved)
{
    const fs::path log = folder_ / "log";
    const auto make = makeSparse;
    // Of these four files two are counted: 30000000 for the part file nobody holds and 80000000
    // for the zip, together 110000000. The 7 bytes of the held part file and the 5 bytes of the
    // foreign name stay out of the sum. Once the first is removed, 80000000 is within the default
    // limit and the zip stays.
    make(log / ".vexalog-1-a.part", 30000000);
    make(log / ".vexalog-2-a-abcdefgh.part", 7);
    make(log / ".other.part", 5);
    make(log / "vexalog-3-a.zip", 80000000);
    // flock belongs to the open file, not to the process, so a lock taken through this descriptor
    // also stands against the agent's own attempt in the same process. The descriptor stays open
    // to the end of the test to keep the writer alive.
    const int writer = ::open((log / ".vexalog-2-a-abcdefgh.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    {
        devlog::Agent agent(*hid_, settings(), out_);
        agent.pruneLogFolder();
    }
    const std::string output = takeOutput();
    EXPECT_NE(output.find("folder size = [110000000]\n"), std::string::npos) << output;
    EXPECT_NE(output.find("remove filename: [" + (log / ".vexalog-1-a.part").string() + " : 30000000]\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("vexalog-3-a.zip : 80000000]\nremove"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(log / ".vexalog-1-a.part"));
    for (const char* kept : {".vexalog-2-a-abcdefgh.part", ".other.part", "vexalog-3-a.zip"})
        EXPECT_TRUE(fs::exists(log / kept)) << kept;

    // The next collection removes what an ended one left.
    make(log / ".vexalog-4-VX0001234.part", 3);
    auto device = plug();
    device->setSystemLog(VexaDevice::makeZipLog(5000));
    devlog::Agent agent(*hid_, settings(), out_);
    EXPECT_EQ(devlog::runCollectLog(agent), 0) << takeOutput();
    // Gone although it held 3 bytes and the folder was within its limit: a leftover is removed for
    // what it is, not for its size.
    EXPECT_FALSE(fs::exists(log / ".vexalog-4-VX0001234.part"));
    // The lock taken above is still held, so this one has now survived both the prune and a
    // collection.
    EXPECT_TRUE(fs::exists(log / ".vexalog-2-a-abcdefgh.part"));
    EXPECT_TRUE(fs::exists(log / "vexalog-1700000000-VX0001234.zip"));
    ::close(writer);
}

// Pins the default limit at 100000000 bytes, itself still allowed: 40000000 + 60000000 removes
// nothing. One byte more makes 100000001, and the first name goes, which leaves 60000001 and ends
// the pruning.
TEST_F(DevlogAgentTest, PruneKeepsExactlyTheLimitAndRemovesInNameOrderPastIt)
{
    // Sparse files: sizes without the writes.
    const fs::path log = folder_ / "log";
    const auto make = makeSparse;
    make(log / "vexalog-1-a.zip", 40000000);
    make(log / "vexalog-2-a.zip", 60000000);
    devlog::Agent agent(*hid_, settings(), out_);
    agent.pruneLogFolder();
    EXPECT_EQ(logFiles().size(), 2u);
    EXPECT_NE(out_.str().find("folder size = [100000000]\n"), std::string::npos);
    EXPECT_EQ(out_.str().find("remove filename"), std::string::npos);

    make(log / "vexalog-3-a.zip", 1);
    // Drops the first pruning's lines, so the searches below see the second one only.
    out_.str("");
    agent.pruneLogFolder();
    EXPECT_NE(out_.str().find("folder size = [100000001]\n"), std::string::npos);
    EXPECT_NE(out_.str().find("remove filename: [" + (log / "vexalog-1-a.zip").string() + " : 40000000]\n"),
              std::string::npos)
        << out_.str();
    EXPECT_FALSE(fs::exists(log / "vexalog-1-a.zip"));
    EXPECT_TRUE(fs::exists(log / "vexalog-2-a.zip"));
    EXPECT_TRUE(fs::exists(log / "vexalog-3-a.zip"));
}

// The whole output of a pruning, line by line in order: the total, each log,
// and each removal until the folder is within its limit.
TEST_F(DevlogAgentTest, PruneWritesExactlyItsLines)
{
    const fs::path log = folder_ / "log";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, uint64_t>> files; // written in this order
        uint64_t limit;
        std::vector<std::string> lines; // "%" stands for the log folder
    };
    const Case cases[] = {
        {"empty folder", {}, 100, {"folder size = [0]"}},
        {"at the limit",
         {{"vexalog-2-a.zip", 60}, {"vexalog-1-a.zip", 40}},
         100,
         {"folder size = [100]", "filename: [%/vexalog-1-a.zip : 40]", "filename: [%/vexalog-2-a.zip : 60]"}},
        {"one byte over",
         {{"vexalog-3-a.zip", 1}, {"vexalog-2-a.zip", 60}, {"vexalog-1-a.zip", 40}},
         100,
         {"folder size = [101]", "filename: [%/vexalog-1-a.zip : 40]", "filename: [%/vexalog-2-a.zip : 60]",
          "filename: [%/vexalog-3-a.zip : 1]", "remove filename: [%/vexalog-1-a.zip : 40]"}},
        {"two removed",
         {{"vexalog-1-a.zip", 50}, {"vexalog-2-a.zip", 50}, {"vexalog-3-a.zip", 50}, {"vexalog-4-a.zip", 10}},
         60,
         {"folder size = [160]", "filename: [%/vexalog-1-a.zip : 50]", "filename: [%/vexalog-2-a.zip : 50]",
          "filename: [%/vexalog-3-a.zip : 50]", "filename: [%/vexalog-4-a.zip : 10]",
          "remove filename: [%/vexalog-1-a.zip : 50]", "remove filename: [%/vexalog-2-a.zip : 50]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty folder, so files kept by the case before do not enter the
        // total.
        fs::remove_all(log);
        fs::create_directories(log);
        for (const auto& [name, size] : c.files) {
            std::ofstream(log / name).close();
            fs::resize_file(log / name, size);
        }
        auto s = settings();
        s.logFolderLimit = c.limit;
        std::ostringstream out;
        devlog::Agent agent(*hid_, s, out);
        agent.pruneLogFolder();
        std::string expected;
        // Taken by value, as the folder's real path is written into the copy in place of "%".
        for (std::string line : c.lines) {
            if (const size_t at = line.find('%'); at != std::string::npos)
                line.replace(at, 1, log.string());
            expected += line + "\n";
        }
        EXPECT_EQ(out.str(), expected);
    }
}

// Links and sub-folders of the log folder are neither followed nor counted,
// and a log replaced by a link between the listing and the removal loses
// nothing outside.
TEST_F(DevlogAgentTest, PruneNeverReachesOutsideTheLogFolder)
{
    const fs::path log = folder_ / "log";
    const fs::path outside = folder_ / "root-only";
    fs::create_directories(outside);
    ::chmod(outside.c_str(), 0700);
    const auto make = [](const fs::path& p, uint64_t size) {
        std::ofstream(p).close();
        fs::resize_file(p, size);
    };
    // The sizes are chosen to give a mistake away. The two plain logs make 20 bytes, within the
    // limit of 100 set below; counting the link's 150000000 or the sub-folder's 200 would go past
    // it and cause a removal.
    make(outside / "big", 150000000);
    make(outside / "x.zip", 7);
    make(log / "vexalog-1-a.zip", 10);
    make(log / "vexalog-2-a.zip", 10);
    fs::create_symlink(outside / "big", log / "vexalog-0-big.zip");
    fs::create_directory_symlink(outside, log / "linked");
    fs::create_directories(log / "sub");
    make(log / "sub" / "vexalog-0-a.zip", 200);
    auto s = settings();
    s.logFolderLimit = 100;
    {
        devlog::Agent agent(*hid_, s, out_);
        agent.pruneLogFolder();
    }
    EXPECT_NE(out_.str().find("folder size = [20]\n"), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("remove filename"), std::string::npos) << out_.str();
    EXPECT_TRUE(fs::exists(log / "vexalog-1-a.zip"));
    EXPECT_TRUE(fs::exists(log / "vexalog-2-a.zip"));
    EXPECT_TRUE(fs::exists(log / "sub" / "vexalog-0-a.zip"));

    // Brings the total to 220, over the limit, so this time the prune has to remove something and
    // starts with the first name, vexalog-1-a.zip.
    make(log / "vexalog-3-a.zip", 200);
    // Runs when the sizes are already listed and nothing is removed yet. It moves the listed log
    // away and puts a link to an outside file under its name, so the removal meets something other
    // than what was listed.
    s.betweenListingAndRemoval = [&] {
        fs::rename(log / "vexalog-1-a.zip", folder_ / "moved.zip");
        fs::create_symlink(outside / "x.zip", log / "vexalog-1-a.zip");
    };
    out_.str("");
    devlog::Agent agent(*hid_, s, out_);
    agent.pruneLogFolder();
    // The swapped name is reported as an error and left in place; neither the link nor the file it
    // points to is deleted.
    EXPECT_NE(out_.str().find("Error removing file: [" + (log / "vexalog-1-a.zip").string() + "]\n"),
              std::string::npos)
        << out_.str();
    EXPECT_TRUE(fs::exists(outside / "x.zip")) << "root deleted a file outside the log folder";
    EXPECT_TRUE(fs::is_symlink(log / "vexalog-1-a.zip"));
    EXPECT_EQ(fs::file_size(outside / "big"), 150000000u);
    EXPECT_TRUE(fs::exists(folder_ / "moved.zip"));
}

// The log folder may be any trusted folder: collect-log prunes only the logs
// it writes itself, and only after it stored one.
TEST_F(DevlogAgentTest, CollectLogPrunesOnlyItsOwnLogsAfterStoringOne)
{
    const fs::path log = folder_ / "log";
    const auto make = [](const fs::path& p, uint64_t size) {
        fs::create_directories(p.parent_path());
        std::ofstream(p).close();
        fs::resize_file(p, size);
    };
    // Near misses of the agent's own names: a further extension, a capital letter, no number, a
    // blank in the serial, a log in a sub-folder. At 60000000 bytes each they are far past the
    // default limit, so counting them would make the agent remove its own logs in the cases that
    // expect none gone.
    const std::vector<std::string> others = {"report.pdf", "vexalog-1-a.zip.bak", "Vexalog-1-a.zip",
                                             "vexalog--a.zip", "vexalog-1-a b.zip", "sub/vexalog-1-a.zip"};
    // Two own logs make 120000000 bytes. With a device, the new log is stored and the first old
    // one removed, which brings the rest back under 100000000; the name with an extra part after
    // the serial counts as an own log as well. Without a device nothing is stored, and the same
    // excess is left as it is.
    struct Case {
        const char* name;
        bool device;
        std::vector<std::string> ownLogs; // 60 MB each
        std::vector<std::string> removed;
    } cases[] = {
        {"only other files", true, {}, {}},
        {"own logs over the size", true, {"vexalog-1-a.zip", "vexalog-2-VX1-k3j9a0q2.zip"}, {"vexalog-1-a.zip"}},
        {"no log stored", false, {"vexalog-1-a.zip", "vexalog-2-a.zip"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(log);
        fs::create_directories(log);
        for (const auto& name : others)
            make(log / name, 60000000);
        for (const auto& name : c.ownLogs)
            make(log / name, 60000000);
        // The device of the case before is still plugged; the case without one needs an empty bus.
        for (const auto& device : bus_->devices())
            bus_->unplug(device);
        if (c.device)
            plug()->setSystemLog(VexaDevice::makeZipLog(100));
        devlog::Agent agent(*hid_, settings(), out_);
        devlog::collectAndPrune(agent);
        for (const auto& name : others)
            EXPECT_TRUE(fs::exists(log / name)) << name << " removed\n" << out_.str();
        for (const auto& name : c.ownLogs) {
            const bool gone = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
            EXPECT_EQ(fs::exists(log / name), !gone) << name << "\n" << out_.str();
        }
        // The new log is there exactly when a device was plugged, so the pruning did not take the
        // log just stored.
        EXPECT_EQ(fs::exists(log / "vexalog-1700000000-VX0001234.zip"), c.device);
    }
}

// With the clock and serial fixed, the log's name is known beforehand, and a link to another file
// is put there. The agent must leave the link's target unchanged and store the log under the same
// name with a further part before ".zip".
TEST_F(DevlogAgentTest, APlantedNameIsNeverWrittenThrough)
{
    auto device = plug();
    const auto log = VexaDevice::makeZipLog(5000);
    device->setSystemLog(log);
    const fs::path target = folder_ / "root-only";
    {
        // The inner block closes the stream, so the text is on file before the agent runs.
        std::ofstream(target) << "secret";
    }
    ::chmod(target.c_str(), 0600);
    fs::create_symlink(target, folder_ / "log" / "vexalog-1700000000-VX0001234.zip");
    devlog::Agent agent(*hid_, settings(), out_);
    std::string serial;
    EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
    EXPECT_EQ(readFile(target), (std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'}));
    // Leaves out the planted link, so what remains is what the agent wrote: exactly one file, with
    // no temporary one beside it.
    std::vector<fs::path> fresh;
    for (auto& entry : fs::directory_iterator(folder_ / "log"))
        if (!entry.is_symlink())
            fresh.push_back(entry.path());
    ASSERT_EQ(fresh.size(), 1u) << out_.str();
    const std::string name = fresh[0].filename().string();
    EXPECT_EQ(name.rfind("vexalog-1700000000-VX0001234-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".zip") << name;
    EXPECT_EQ(readFile(fresh[0]), log);
}

// A log folder that another user can change is neither written nor pruned.
TEST_F(DevlogAgentTest, AnUntrustedLogFolderIsLeftAlone)
{
    // Each case takes a good folder and spoils it in one way; `why` is the reason the agent has to
    // print. The sticky bit does not help: a shared folder of mode 1777 is refused like one of
    // 0777.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* why;
    } cases[] = {
        {"writable by others", [](const fs::path& p) { ::chmod(p.c_str(), 0777); }, "writable by group or others"},
        {"sticky shared", [](const fs::path& p) { ::chmod(p.c_str(), 01777); }, "writable by group or others"},
        {"another user's", [](const fs::path& p) { ::chown(p.c_str(), 65534, 65534); }, "is owned by user 65534"},
        {"another user's link to a good folder", [this](const fs::path& p) {
             fs::rename(p, folder_ / "real");
             fs::create_directory_symlink(folder_ / "real", p);
             ::lchown(p.c_str(), 65534, 65534);
         }, "link owned by user 65534"},
    };
    auto device = plug();
    // A plain text, which is no zip archive, and still the expected message is about the folder.
    device->setSystemLog(VexaDevice::makeLog(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder or link to another user takes root, so the two cases whose names begin
        // this way are passed over for an ordinary user.
        if (::geteuid() != 0 && std::string(c.name).starts_with("another user's"))
            continue;
        const fs::path log = folder_ / "log";
        // Clears what the link case leaves beside the log folder, so that the rename in it finds
        // its target name free.
        fs::remove_all(folder_ / "real");
        fs::remove(log);
        fs::create_directories(log);
        {
            std::ofstream(log / "vexalog-1-a.zip") << std::string(200, 'x');
        }
        c.spoil(log);
        auto s = settings();
        // The file above has 200 bytes, so a prune that accepted the folder would have to remove
        // it; its survival shows that the folder was refused and not merely within its limit.
        s.logFolderLimit = 100;
        out_.str("");
        devlog::Agent agent(*hid_, s, out_);
        std::string serial;
        EXPECT_EQ(agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial), 0);
        agent.pruneLogFolder();
        // The first message comes from the collection, the second from the prune: both check the
        // folder for themselves.
        EXPECT_NE(out_.str().find("write create failed: ["), std::string::npos) << out_.str();
        EXPECT_NE(out_.str().find("log folder refused: ["), std::string::npos) << out_.str();
        EXPECT_NE(out_.str().find(c.why), std::string::npos) << out_.str();
        std::vector<fs::path> files;
        for (auto& entry : fs::directory_iterator(log))
            files.push_back(entry.path());
        // The old log alone is left: nothing written, nothing removed, no temporary file.
        EXPECT_EQ(files, std::vector<fs::path>{log / "vexalog-1-a.zip"});
        // For a link this removes the link and not the folder behind it, which the next round
        // clears under "real".
        fs::remove_all(log);
    }
}

// Loads scenarios into a bus of its own, without an agent or platform::hid. A negative count for
// notReady is refused with ScenarioError.
TEST(VexaScenario, ScenarioNamesTheModelWithItsSwitches)
{
    sim::vexa::registerVexaModel();
    sim::Bus bus;
    EXPECT_THROW(sim::loadScenarioText(bus, R"({"devices":[{"id":"v","vendorId":"0x095D","productId":"0x9160",
        "descriptor":"06 a0 ff 09 01 a1 01 c0","model":"vexa","modelOptions":{"notReady":-1}}]})"),
                 sim::ScenarioError);
    sim::loadScenarioText(bus, R"({"devices":[{"id":"v","vendorId":"0x095D","productId":"0x9160","serial":"S1",
        "descriptor":"06 a0 ff 09 01 a1 01 c0","model":"vexa","modelOptions":{"twoInterfaces":true,"logBytes":10}}]})");
    // One device after two loads, so the refused scenario left none on the bus.
    ASSERT_EQ(bus.devices().size(), 1u);
    // The option decides over the descriptor written in the scenario: twoInterfaces gives the
    // device the model's descriptor for two interfaces.
    EXPECT_EQ(bus.devices()[0]->config().descriptor, sim::vexa::vexaDescriptor(true));
}

} // namespace
