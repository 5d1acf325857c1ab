/*
 * Brings a USB device to the firmware in a local .dfu package by running the dfu-util command and
 * reading its text output. Control moves in steps over separate doUpgrade calls, steered by mode_:
 * 2 scans for devices, 0 detaches a device in its runtime state, and 1 writes the package. The
 * scan first picks the package and reads its version, then analyseBuffer hands matching device
 * lines to initDev, which fills in the mode, versions, configuration and serial that the later
 * calls depend on. The integers returned by initDfuDevList and doUpgrade are status codes for the
 * caller.
 */
#include "services/updateservice/vexa_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace updateservice {
namespace {

using namespace std::chrono_literals;

// Text made up only of whitespace comes back empty, which lets checkVersion treat a blank version
// as missing.
std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Without this exit, substr would be called with npos as its start and throw
    // std::out_of_range.
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Creation time (statx birth time), else the last change of contents; zero
// when the file cannot be read.
long long creationTime(const std::string& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return 0;
    // The kernel sets in stx_mask the fields it really filled, so a file system without birth
    // times falls through to the modification time.
    const auto& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    // Seconds and nanoseconds merge into one sortable number: 2 s and 5 ns give 2000000005.
    return static_cast<long long>(stamp.tv_sec) * 1000000000LL + stamp.tv_nsec;
}

} // namespace

// Reads the device version from the 16-byte suffix that ends a DFU file. The result is four
// lower-case hex digits, or empty when the file cannot be read or is shorter than the suffix.
std::string dfuSuffixVersion(const std::string& path)
{
    // Opening at the end makes tellg return the file size; a failed tellg gives -1, which the size
    // check also turns away.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto size = static_cast<long long>(in.tellg());
    if (size < 16)
        return {};
    unsigned char suffix[16];
    in.seekg(size - 16);
    if (!in.read(reinterpret_cast<char*>(suffix), sizeof suffix))
        return {};
    char text[8];
    // The version is stored low byte first, so bytes 05 01 become 0x0105 and print as "0105".
    std::snprintf(text, sizeof text, "%04x", suffix[0] | (suffix[1] << 8));
    return text;
}

// Accepts only a non-empty run of ASCII letters and digits: "AB12" passes, "AB-12" does not. The c
// < 0x80 test keeps out letters that a locale may add, and the unsigned char parameter keeps
// isalnum within its valid input range.
bool usableSerial(const std::string& serial)
{
    return !serial.empty() &&
           std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; });
}

// Sets package_ and targetVersion_; the version must be known before device lines are parsed,
// because checkVersion compares against it.
bool VexaUpgradeProcess::initUpgradeInfo(const std::string& folder)
{
    events_.reportf(EventType::Information, "initUpgradeInfo packageList= %s", (folder + "*.dfu").c_str());
    auto names = listPackages(events_, folder, ".dfu");
    if (names.empty()) {
        events_.reportf(EventType::Information, "initUpgradeInfo File not found %s!", (folder + "*.dfu").c_str());
        return false;
    }
    for (const auto& name : names)
        events_.reportf(EventType::Information, "adding %s to the unsorted list", name.c_str());
    std::vector<std::pair<long long, std::string>> timed;
    for (const auto& name : names)
        timed.emplace_back(creationTime(folder + name), name);
    // Oldest files come first. Files with equal times, including those whose time reads as zero,
    // keep the order in which listPackages gave them.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (const auto& entry : timed) {
        events_.reportf(EventType::Information, "adding %s to the sorted list", entry.second.c_str());
        names.push_back(entry.second);
    }
    package_ = choosePackage(events_, names, ".zip.dfu");
    targetVersion_ = dfuSuffixVersion(folder + package_);
    // Empty covers both a package that cannot be opened and one too short to hold a suffix.
    if (targetVersion_.empty()) {
        events_.report(EventType::Information, "_wfopen failed!!");
        return false;
    }
    events_.reportf(EventType::Information, "get targetVersion is %s!", targetVersion_.c_str());
    return true;
}

ChildPipe VexaUpgradeProcess::makePipe(bool onConsole)
{
    ChildPipe pipe = ChildPipe::make();
    if (!pipe && onConsole)
        console_ << "CreatePipe Failed!" << std::endl;
    else if (!pipe)
        events_.report(EventType::Information, "CreatePipe Failed!");
    return pipe;
}

// The line parameter serves the log only; the child is started from argv. An empty line is
// replaced by one built from argv.
ChildOutput VexaUpgradeProcess::run(const std::vector<std::string>& argv, std::chrono::milliseconds sleepBeforeRead,
                                    ChildPipe pipe, std::string line)
{
    ChildRun child;
    child.argv = argv;
    // The wait before reading is added to the limit so that it does not use up the child's own
    // allowance.
    child.limit = settings_.childTimeout + sleepBeforeRead;
    if (line.empty())
        line = commandLine(argv);
    events_.reportf(EventType::Information, "doCmd updev.mode %d cmdline is %s", mode_, line.c_str());
    if (mode_ == 1 && sleepBeforeRead.count() > 0) {
        events_.report(EventType::Information, "doCmd enter sleep");
        child.sleepBeforeRead = sleepBeforeRead;
    }
    ChildOutput output = doCmd(events_, "", child, std::move(pipe));
    if (mode_ == 1 && sleepBeforeRead.count() > 0)
        events_.report(EventType::Information, "doCmd end sleep");
    events_.reportf(EventType::Information, "handlePipeInfo updev.mode %d strOutput= %s", mode_, output.text.c_str());
    return output;
}

// Returns 1 without a usable package, 7 without a pipe, and 2 once the listing has been parsed,
// whether or not a device matched.
int VexaUpgradeProcess::initDfuDevList()
{
    if (!initUpgradeInfo(settings_.servicesFolder)) {
        events_.reportf(EventType::Information, "initUpgradeInfo Failed %s!", settings_.servicesFolder.c_str());
        return 1;
    }
    ChildPipe pipe = makePipe(false);
    if (!pipe)
        return 7;
    const ChildOutput output = run({settings_.dfuUtil, "-l"}, 0ms, std::move(pipe));
    analyseBuffer(output.text, 0);
    return 2;
}

std::string VexaUpgradeProcess::deviceFilter() const
{
    return std::string(kVendor) + ":" + kRuntimeProduct + "," + kVendor + ":" + kDfuProduct;
}

// Performs one step per call. A device found in its runtime state needs a scan call, a detach call
// that returns 3, and then a call that writes the package and returns 4 for success or 5 for
// failure.
int VexaUpgradeProcess::doUpgrade()
{
    if (mode_ == 2) {
        events_.reportf(EventType::Information, "updev.mode is  %d retry is %d", mode_, 0);
        initDfuDevList();
        return 7;
    }
    if (!upgradeNeeded_) {
        events_.report(EventType::Information, "return for latest build!");
        return 6;
    }
    events_.report(EventType::Information, "starting doUpgrade ");
    console_ << currentVersion_ << " " << std::flush;
    ChildPipe pipe = makePipe(true);
    if (!pipe)
        return 7;
    // Checked ahead of both branches below, since the detach and the write each pass serial_ as an
    // argument.
    if (!usableSerial(serial_)) {
        events_.reportf(EventType::Error, "serial number refused for a command line: %s", serial_.c_str());
        return 5;
    }
    if (mode_ == 0) {
        doDevDetach();
        // Set after doDevDetach because parsing its output can run initDev, which would put mode_
        // back to 0 on a runtime line.
        mode_ = 1;
        pauseUnlessStopped(events_, 5000ms, "the detach");
        return 3;
    }
    std::vector<std::string> argv = {settings_.dfuUtil, "-d", deviceFilter(), "-S", serial_};
    // The package is echoed in quotes whatever its path holds; the child gets
    // the plain argument.
    const std::string line = commandLine(argv) + " -D \"" + settings_.servicesFolder + package_ + "\"";
    argv.insert(argv.end(), {"-D", settings_.servicesFolder + package_});
    events_.reportf(EventType::Information, "cmdline is %s", line.c_str());
    // In mode 1 the 200000 ms is also the sleep before the output is read, and run extends the
    // child's limit by the same amount.
    const ChildOutput output = run(argv, 200000ms, std::move(pipe), line);
    analyseBuffer(output.text, 2);
    events_.reportf(EventType::Information, "VexaUpdateResult is %d", result_);
    return result_;
}

void VexaUpgradeProcess::doDevDetach()
{
    events_.report(EventType::Information, "enter doDevDetach ");
    ChildPipe pipe = makePipe(false);
    if (!pipe)
        return;
    const std::vector<std::string> argv = {settings_.dfuUtil, "-d", deviceFilter(), "-S", serial_,
                                           "-c", std::to_string(cfgId_), "-e", "-f"};
    events_.reportf(EventType::Information, "cmdline is %s", commandLine(argv).c_str());
    const ChildOutput output = run(argv, 0ms, std::move(pipe));
    // This pause is separate from the one doUpgrade makes afterwards, so a detach normally takes
    // two waits of 5000 ms.
    pauseUnlessStopped(events_, 5000ms, "the detach command");
    analyseBuffer(output.text, 1);
}

// The result is false only when no pipe could be made; the command's output is logged but does not
// affect it.
bool VexaUpgradeProcess::writeVersion()
{
    events_.report(EventType::Information, "store current device version to Windows Registry");
    console_ << "store current device version to Windows Registry " << std::endl;
    ChildPipe pipe = makePipe(false);
    if (!pipe)
        return false;
    const ChildOutput output = run({settings_.devlogAgent, "dev-version"}, 0ms, std::move(pipe));
    analyseBuffer(output.text, 3);
    return true;
}

// The mode argument names the command that produced the output and is unrelated to mode_: 0 is the
// listing, 1 the detach, 2 the write and 3 the version store. Modes 0 and 1 share the device-line
// branch.
void VexaUpgradeProcess::analyseBuffer(const std::string& output, int mode)
{
    for (const auto& line : splitLines(output)) {
        events_.reportf(EventType::Information, "analyseBuffer strTmp= %s", line.c_str());
        if (mode == 2) {
            if (line.find("Done!") != std::string::npos) {
                events_.reportf(EventType::Information, "analyseBuffer Upgrade check SUCCESS: strTmp=%s", line.c_str());
                result_ = 4;
                return;
            }
            // State 10 is the error state of the DFU standard; whichever of this and "Done!"
            // appears first settles the result.
            if (line.find("state(10)") != std::string::npos) {
                events_.reportf(EventType::Information, "analyseBuffer Upgrade check ERROR: strTmp=%s", line.c_str());
                result_ = 5;
                return;
            }
            console_ << "Can't find 'Done!' in " << line << std::endl;
            events_.reportf(EventType::Information, " Can't find 'Done!' in %s", line.c_str());
            // Provisional: two progress lines followed by "Done!" set 5, 5 and then 4, so output
            // that has lines but never reports success ends as 5.
            result_ = 5;
        } else if (mode == 3) {
            if (line.find("==== sw version:") != std::string::npos)
                events_.reportf(EventType::Information, " Wrote version to WindowsRegistry %s", line.c_str());
        } else if (line.find("095d:9160") != std::string::npos || line.find("095d:927b") != std::string::npos) {
            initDev(line);
        }
    }
    events_.reportf(EventType::Information, "analyseBuffer updev.mode %d", mode_);
}

void VexaUpgradeProcess::initDev(const std::string& line)
{
    events_.reportf(EventType::Information, "initDev devData= %s", line.c_str());
    events_.report(EventType::Information, "enter initDev 1");
    const std::string active = getFieldValue(line, "active=");
    // An inactive configuration leaves all device fields as they were.
    if (active == "0") {
        events_.reportf(EventType::Information, "current config is not active. Its value is  %s", active.c_str());
        return;
    }
    mode_ = line.find("Runtime") != std::string::npos ? 0 : 1;
    if (mode_ == 0)
        events_.reportf(EventType::Information, "updev.mode is  %d", mode_);
    else if (line.find("DFU") == std::string::npos)
        console_ << "The status of the device is unkown. Its value is " << line << std::endl;
    console_ << "updev.mode is " << mode_ << std::endl;
    currentVersion_ = trimmed(getFieldValue(line, "ver="));
    // On this exit mode_ and currentVersion_ are already updated, while upgradeNeeded_, cfgId_ and
    // serial_ keep their earlier values.
    if (!checkVersion(currentVersion_))
        return;
    upgradeNeeded_ = true;
    const long cfg = std::strtol(getFieldValue(line, "cfg=").c_str(), nullptr, 10);
    // Keeps the number within one byte, as USB configuration values are; "300" becomes 255 and
    // text without digits becomes 0.
    cfgId_ = static_cast<int>(std::clamp<long>(cfg, 0, 255));
    events_.reportf(EventType::Information, "initDev updev.cfgId= %d", cfgId_);
    std::string serial = getFieldValue(line, "serial=");
    // Quotes go before trimming so that blanks just inside them are removed too; a quote left in
    // would make usableSerial refuse the serial.
    std::erase(serial, '"');
    serial_ = trimmed(serial);
    events_.reportf(EventType::Information, "initDev updev.sn= %s", serial_.c_str());
    console_ << "updev.cfgId is " << cfgId_ << std::endl << "updev.sn is " << serial_ << std::endl;
    events_.report(EventType::Information, "leave initDev");
}

bool VexaUpgradeProcess::checkVersion(const std::string& current)
{
    if (current.empty()) {
        events_.report(EventType::Information, "curDev.version is null");
        return false;
    }
    events_.reportf(EventType::Information, "curDev.version is %s targetVersion is %s", current.c_str(),
                    targetVersion_.c_str());
    // This is a text comparison, which matches numeric order only while both sides are lower-case
    // hex of equal width: "0110" is above "0105", and "010a" is above "0109".
    if (targetVersion_ > current)
        return true;
    events_.report(EventType::Information, "The device is running same or newer version");
    return false;
}

} // namespace updateservice
