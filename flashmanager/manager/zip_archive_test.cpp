#include "flashmanager/manager/zip_archive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

#include <zlib.h>

#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/entry_name.h"
#include "platform/text/control_escape.h"
#include "testsupport/isolated_run.h"
#include "testsupport/own_mounts_check.h"
#include "testsupport/silent_fuse.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

namespace {

namespace fs = std::filesystem;
using archivetest::Entry;
using archivetest::logged;

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { archivetest::captureModuleLog(); }

    fs::path makeZip(const std::vector<Entry>& entries, const std::string& name = "firmware.zip")
    {
        const fs::path file = dir / name;
        archivetest::writeZip(file, entries);
        return file;
    }

    krvtest::TempDir dir;
};

// Names as `unzip -l` prints them, keeping those with data.
std::vector<std::string> unzipListedFiles(const fs::path& archive)
{
    int status = 0;
    const std::string output = archivetest::runProgram({"unzip", "-l", archive.string()}, status);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> names;
    const std::regex row(R"(^\s*(\d+)\s+[0-9-]{8,10}\s+\d\d:\d\d\s+(.+)$)");
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row) && m[1] != "0" && !m[2].str().ends_with('/'))
            names.push_back(m[2]);
    }
    return names;
}

// The zip files of the fixture script (entries compressed with bzip2).
fs::path makeFixtures(const fs::path& folder)
{
    int status = 0;
    const std::string output = archivetest::runProgram({KRV_PYTHON, KRV_ZIP_FIXTURES, folder.string()}, status);
    EXPECT_EQ(status, 0) << output;
    return folder;
}

// The data of "fw.bin" in the fixture script's archives.
std::string fixtureFirmware()
{
    std::string data(30000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    return data;
}

TEST(EntryNameTest, RefusesNamesThatLeaveTheFolder)
{
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"rules.json", true},
        {"fw/base.bin", true},
        {"fw\\base.bin", true},
        {"a..b/..c", true},
        {"./x", true},
        {"", false},
        {"../x", false},
        {"a/../../x", false},
        {"..\\x", false},
        {"a\\..\\..\\x", false},
        {"/etc/x", false},
        {"\\x", false},
        {"C:x", false},
        {"c:/x", false},
        {"..", false},
        {"a/..", false},
        {"a/../b", false},
        {"a\\..", false},
        {std::string("a\0b", 3), false},
        {"notes\nid > /tmp/x #", false},
        {"a\rb", false},
        {"a\tb", false},
        {"\x1b[2Jx", false},
        {"a\x7f", false},
        {"x\x1f", false},
        {"caf\xc3\xa9 ~!", true},
        {std::string(1023, 'n'), true},
        {std::string(1024, 'n'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flashmanager::isSafeEntryName(c.name), c.safe) << '"' << c.name << '"';
}

// Names are shown in logs as they read: a name must be clean UTF-8 when the
// archive marks it so, and ASCII when it does not.
TEST(EntryNameTest, RefusesNamesThatAreNoCleanText)
{
    const struct {
        std::string name;
        bool marked;
        bool safe;
    } cases[] = {
        {"fw/base.bin", false, true},
        {"fw/base.bin", true, true},
        {"caf\xc3\xa9.bin", true, true},
        {"caf\xc3\xa9.bin", false, false},
        {"\xe2\x82\xac.bin", false, false},
        {"fw\x9b[2J.bin", true, false},
        {"fw\x85.bin", true, false},
        {"fw\xc2\x85.bin", true, false},
        {"fw\xc0\x8aid.bin", true, false},
        {"fw\xed\xa0\x80.bin", true, false},
        {"fw\xe2\x80.bin", true, false},
        {"fw\xe2\x80\xa8.bin", true, false},
        {"fw\xe2\x80\xaenib.exe", true, false},
        {"fw\xe2\x81\xa6.bin", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flashmanager::isSafeEntryName(c.name, c.marked), c.safe)
            << testing::PrintToString(c.name) << (c.marked ? " marked" : " unmarked");
}

TEST_F(ZipArchiveTest, ListsEntriesWithDataInArchiveOrderAsUnzipDoes)
{
    const auto archive = makeZip({{"docs/", ""},
                                  {"rules.json", "{}"},
                                  {"empty.txt", ""},
                                  {"fw/base.bin", archivetest::mixedData(3000, 1)},
                                  {"Tuning.DAT", "tuning", false}});
    const auto list = zip::GetFileList(archive.string());
    EXPECT_EQ(list, (std::vector<std::string>{"rules.json", "fw/base.bin", "Tuning.DAT"}));
    EXPECT_EQ(unzipListedFiles(archive), list);
    EXPECT_TRUE(logged("zip::GetFileList", "archive: " + archive.string()));
    EXPECT_TRUE(logged("zip::GetFileList", "file count: 5"));
    EXPECT_TRUE(logged("zip::GetFileList", "filename: docs/"));
    EXPECT_TRUE(logged("zip::GetFileList", "filename: empty.txt"));
    EXPECT_TRUE(logged("zip::GetFileList", "entry"));
    EXPECT_TRUE(logged("zip::GetFileList", "exit "));
}

TEST_F(ZipArchiveTest, ExtractsEveryEntryIntoANewFolderWithTheBytesUnzipGives)
{
    const std::string big = archivetest::mixedData(100000, 2);
    const std::string stored = archivetest::mixedData(25000, 3);
    const auto archive = makeZip({{"docs/", ""},
                                  {"rules.json", R"({"components":[]})"},
                                  {"empty.txt", ""},
                                  {"base.bin", big},
                                  {"stored.bin", stored, false}});
    const fs::path folder = dir / "tmp" / "KorvaneNexo" / "update";
    ASSERT_TRUE(zip::ExtractFiles(archive.string(), folder.string()));

    EXPECT_EQ(archivetest::filesBelow(folder), (std::vector<std::string>{"base.bin", "rules.json", "stored.bin"}));
    EXPECT_EQ(archivetest::readBytes(folder / "base.bin"), big);
    EXPECT_EQ(archivetest::readBytes(folder / "stored.bin"), stored);
    EXPECT_TRUE(logged("zip::ExtractFile", "uncompressed file length: 100000"));
    EXPECT_TRUE(logged("zip::ExtractFile", "filename: stored.bin"));
    EXPECT_TRUE(logged("zip::ExtractFiles", "archive: " + archive.string()));

    int status = 0;
    const fs::path byUnzip = dir / "unzip";
    archivetest::runProgram({"unzip", "-qo", archive.string(), "-d", byUnzip.string()}, status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"rules.json", "base.bin", "stored.bin"})
        EXPECT_EQ(archivetest::readBytes(folder / name), archivetest::readBytes(byUnzip / name)) << name;
}

TEST_F(ZipArchiveTest, Bzip2EntriesExtractAndTheirCrcIsChecked)
{
    const fs::path fixtures = makeFixtures(dir / "fixtures");
    const fs::path folder = dir / "out";
    ASSERT_TRUE(zip::ExtractFiles((fixtures / "bzip2.zip").string(), folder.string()));
    EXPECT_EQ(archivetest::filesBelow(folder), (std::vector<std::string>{"fw.bin", "rules.json", "stored.bin"}));
    EXPECT_EQ(archivetest::readBytes(folder / "fw.bin"), fixtureFirmware());
    EXPECT_EQ(archivetest::readBytes(folder / "stored.bin"), "stored entry\n");
    EXPECT_TRUE(logged("zip::ExtractFile", "uncompressed file length: 30000"));

    archivetest::clearLog();
    const fs::path damaged = dir / "damaged";
    EXPECT_FALSE(zip::ExtractFiles((fixtures / "bzip2-bad-crc.zip").string(), damaged.string()));
    EXPECT_TRUE(logged("zip::ExtractFile", "unzip error: -105"));
    EXPECT_FALSE(fs::exists(damaged / "stored.bin")); // extraction stopped at the damaged entry
    EXPECT_FALSE(zip::ExtractFile("FW.BIN", (fixtures / "bzip2-bad-crc.zip").string(), damaged.string()));
}

TEST_F(ZipArchiveTest, NothingIsWrittenThroughWhatAlreadyLiesInTheFolder)
{
    const auto archive = makeZip({{"rules.json", "{}"}, {"sub/fw.bin", "firmware"}});
    krvtest::writeFile(dir / "victim", "keep");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"link at a file's name", [&](const fs::path& f) { fs::create_symlink(dir / "victim", f / "rules.json"); }},
        {"dangling link at a file's name",
         [&](const fs::path& f) { fs::create_symlink(dir / "made-by-link", f / "rules.json"); }},
        {"file at a file's name", [&](const fs::path& f) { krvtest::writeFile(f / "rules.json", "old"); }},
        {"link at a sub-folder's name", [&](const fs::path& f) { fs::create_symlink(dir / "elsewhere", f / "sub"); }},
    };
    fs::create_directories(dir / "elsewhere");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / "out";
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.plant(folder);
        archivetest::clearLog();
        EXPECT_FALSE(zip::ExtractFiles(archive.string(), folder.string()));
        EXPECT_TRUE(logged("zip::ExtractFile", "unzip error: -1"));
        EXPECT_EQ(archivetest::readBytes(dir / "victim"), "keep");
        EXPECT_FALSE(fs::exists(dir / "made-by-link"));
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
}

// An archive named beneath or at a user's FUSE mount is refused in one line,
// and its daemon is asked nothing, not even a lookup. Real mounts in the
// test's own mount namespace, served by a daemon that never answers.
TEST_F(ZipArchiveTest, AnArchiveOnAUsersFuseMountIsRefusedUnasked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting FUSE needs root";
    fs::create_directories(dir / "mounted");
    fs::create_directories(dir / "out");
    archivetest::writeZip(dir / "mounted.zip", {});
    const auto run = krvtest::inOwnMounts([&]() -> std::string {
        krvtest::SilentFuse fuse({{dir / "mounted", true}, {dir / "mounted.zip", false}});
        if (!fuse.failed().empty())
            return "skip: " + fuse.failed();
        const int out = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string failed;
        for (const fs::path& archive : {dir / "mounted" / "firmware.zip", dir / "mounted.zip"}) {
            std::vector<std::string> extracted;
            std::string refusal;
            const bool extractedAny =
                zip::ExtractFilesInto(archive.string(), out, (dir / "out").string(), extracted, nullptr, &refusal);
            if (extractedAny || refusal.find(krvtest::kSilentFuseRefusal) == std::string::npos ||
                refusal.find('\n') != std::string::npos)
                failed += archive.string() + ": " + refusal + "\n";
            if (!zip::GetFileList(archive.string()).empty())
                failed += archive.string() + ": listed\n";
        }
        ::close(out);
        return failed + fuse.requestsHeard();
    });
    KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run);
}

TEST_F(ZipArchiveTest, AFifoOrAFolderAsArchiveFailsAtOnce)
{
    const fs::path fifo = dir / "archive.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer comes; none ever does.
    auto run = std::async(std::launch::async, [&] {
        return std::make_tuple(zip::ExtractFiles(fifo.string(), (dir / "out").string()),
                               zip::GetFileList(fifo.string()).empty(),
                               zip::ExtractFile("fw.bin", fifo.string(), (dir / "out").string()));
    });
    // Nothing opens the FIFO for writing meanwhile: a reader that blocked on
    // it would wait out the bound, which only ends such a hang.
    const bool quick = run.wait_for(krvtest::kHangBound) == std::future_status::ready;
    // A reader still blocked is let go, so that a failure ends the test.
    while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(quick);
    EXPECT_EQ(run.get(), std::make_tuple(false, true, false));
    EXPECT_TRUE(logged("zip::ExtractFiles", "error message: " + fifo.string() + " is not a regular file"));
    EXPECT_TRUE(logged("zip::ExtractFile", "unable to open archive: " + fifo.string() + " is not a regular file"));
    EXPECT_FALSE(zip::ExtractFiles(dir.path().string(), (dir / "out").string()));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(ZipArchiveTest, NamesDifferingInCaseEachGetTheirOwnBytes)
{
    const auto archive = makeZip({{"Readme.TXT", "upper"}, {"readme.txt", "lower"}});
    const fs::path folder = dir / "out";
    EXPECT_TRUE(zip::ExtractFile("readme.txt", archive.string(), folder.string()));
    EXPECT_EQ(archivetest::readBytes(folder / "readme.txt"), "lower");
    // No exact match: the entry found without regard to case, written under
    // the name as given.
    EXPECT_TRUE(zip::ExtractFile("README.txt", archive.string(), folder.string()));
    EXPECT_EQ(archivetest::readBytes(folder / "README.txt"), "upper");

    const fs::path all = dir / "all";
    ASSERT_TRUE(zip::ExtractFiles(archive.string(), all.string()));
    EXPECT_EQ(archivetest::readBytes(all / "Readme.TXT"), "upper");
    EXPECT_EQ(archivetest::readBytes(all / "readme.txt"), "lower");
}

TEST_F(ZipArchiveTest, ArchivesThatGiveNothingFail)
{
    const fs::path folder = dir / "out";
    // The bare 22-byte empty zip, and the same behind a stub: no entries.
    const auto empty = makeZip({}, "empty.zip");
    EXPECT_FALSE(zip::ExtractFiles(empty.string(), folder.string()));
    archivetest::writeBytes(dir / "stub.zip", "stub" + archivetest::readBytes(empty));
    archivetest::clearLog();
    EXPECT_FALSE(zip::ExtractFiles((dir / "stub.zip").string(), folder.string()));
    EXPECT_TRUE(logged("zip::GetFileList", "file count: 0"));
    EXPECT_TRUE(zip::GetFileList((dir / "stub.zip").string()).empty());
    EXPECT_FALSE(fs::exists(folder));

    archivetest::clearLog();
    EXPECT_FALSE(zip::ExtractFiles((dir / "missing.zip").string(), folder.string()));
    EXPECT_TRUE(logged("zip::ExtractFiles", "error message: No such file or directory"));

    krvtest::writeFile(dir / "notes.zip", "these are not the bytes of a zip file\n");
    archivetest::clearLog();
    EXPECT_FALSE(zip::ExtractFiles((dir / "notes.zip").string(), folder.string()));
    EXPECT_TRUE(zip::GetFileList((dir / "notes.zip").string()).empty());
    EXPECT_FALSE(zip::ExtractFile("rules.json", (dir / "notes.zip").string(), folder.string()));

    const auto archive = makeZip({{"rules.json", "{}"}});
    archivetest::clearLog();
    EXPECT_FALSE(zip::ExtractFile("base.bin", archive.string(), folder.string()));
    EXPECT_TRUE(logged("zip::ExtractFile", "unzip error: -100"));
    EXPECT_FALSE(fs::exists(folder / "base.bin"));
}

// How many lines of the module log hold the fragment.
size_t linesHolding(const std::string& fragment)
{
    const auto lines = archivetest::logLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const archivetest::LogLine& line) {
        return line.message.find(fragment) != std::string::npos;
    }));
}

// A regular file this process cannot open for reading. Root reads every file
// of its own whatever its mode, but not a write-only file of /proc/sys.
std::optional<fs::path> unreadableFile(const fs::path& folder)
{
    if (::geteuid() != 0) {
        const fs::path file = folder / "unreadable.zip";
        krvtest::writeFile(file, "PK");
        fs::permissions(file, fs::perms::none);
        return file;
    }
    const fs::path writeOnly = "/proc/sys/vm/drop_caches";
    struct stat st {};
    if (::stat(writeOnly.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(writeOnly.c_str(), R_OK) == 0)
        return std::nullopt;
    return writeOnly;
}

// Each refused archive logs why, once: the system's or the zip library's
// text, or the cap that was hit.
TEST_F(ZipArchiveTest, EveryRefusedArchiveLogsItsCauseOnce)
{
    const std::string good = archivetest::readBytes(makeZip({{"rules.json", "{}"}, {"fw.bin", "firmware"}}));
    const struct {
        const char* name;
        std::function<std::optional<fs::path>(const fs::path&)> make;
        const char* cause;
    } cases[] = {
        {"text file",
         [](const fs::path& f) {
             krvtest::writeFile(f, "these are not the bytes of a zip file\n");
             return f;
         },
         "Not a zip archive"},
        {"truncated zip",
         [&](const fs::path& f) {
             archivetest::writeBytes(f, good.substr(0, good.size() - 10));
             return f;
         },
         "Not a zip archive"},
        // Root reads every file of a file system that stores files: its
        // unreadable file is a kernel one, refused for where it lies.
        {"unreadable file", [&](const fs::path&) { return unreadableFile(dir.path()); },
         ::geteuid() == 0 ? "a file system that stores no files" : "Permission denied"},
        {"file over the cap",
         [](const fs::path& f) {
             krvtest::writeFile(f, "PK");
             fs::resize_file(f, uint64_t{3} << 30); // sparse: no disk space taken
             return f;
         },
         "archive file too large: 3221225472 bytes, at most 2147483648"},
        {"folder", [](const fs::path& f) {
             fs::create_directory(f);
             return f;
         },
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krvtest::TempDir scratch;
        const auto archive = c.make(scratch / "refused.zip");
        if (!archive) {
            ADD_FAILURE() << "no unreadable file can be made here";
            continue;
        }
        archivetest::clearLog();
        EXPECT_FALSE(zip::ExtractFiles(archive->string(), (scratch / "out").string()));
        EXPECT_EQ(linesHolding(c.cause), 1u);
        archivetest::clearLog();
        EXPECT_TRUE(zip::GetFileList(archive->string()).empty());
        if (std::string(c.name) != "folder") // the listing alone does not look at the path first
            EXPECT_EQ(linesHolding(c.cause), 1u);
    }
}

TEST_F(ZipArchiveTest, HostileNamesFailBeforeAnythingIsWritten)
{
    const std::string hostile[] = {"../x",  "a/../../x", "..\\x", "a\\..\\..\\x", "/etc/x", "\\x",
                                   "C:x",   "..",        "a/..",  std::string(1030, 'n')};
    for (const auto& name : hostile) {
        krvtest::TempDir scratch;
        const fs::path archive = scratch / "hostile.zip";
        archivetest::writeZip(archive, {{"rules.json", "{}"}, {name, "payload"}});
        const fs::path folder = scratch / "deep" / "a" / "b" / "out";
        EXPECT_FALSE(zip::ExtractFiles(archive.string(), folder.string())) << name;
        EXPECT_FALSE(zip::ExtractFile(name, archive.string(), folder.string())) << name;
        EXPECT_EQ(archivetest::filesBelow(scratch.path()), std::vector<std::string>{"hostile.zip"}) << name;
        EXPECT_FALSE(fs::exists("/etc/x"));
    }
}

// A name a terminal or a reader would take as control, or that is not the
// text it claims to be, is refused by both extractions before anything is
// written, and the log shows it escaped.
TEST_F(ZipArchiveTest, NamesThatAreNoCleanTextAreRefusedAndLoggedEscaped)
{
    const struct {
        std::string name;
        bool marked;
    } refused[] = {
        {"fw\x9b[2J.bin", false},
        {"fw\x9b[2J.bin", true},
        {"fw\x85.bin", false},
        {"fw\x85.bin", true},
        {"fw\xc0\x8aid.bin", false},
        {"fw\xc0\x8aid.bin", true},
        {"fw\xc2\x85.bin", true},
        {"one\xe2\x80\xa8two.bin", false},
        {"one\xe2\x80\xa8two.bin", true},
        {"fw\xe2\x80\xaenib.exe", false},
        {"fw\xe2\x80\xaenib.exe", true},
        {"caf\xc3\xa9.bin", false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.name) + (c.marked ? " marked" : " unmarked"));
        krvtest::TempDir scratch;
        const fs::path archive = scratch / "names.zip";
        archivetest::writeZip(archive, {{"rules.json", "{}"}, {c.name, "payload", true, c.marked}});
        archivetest::clearLog();
        const fs::path folder = scratch / "out";
        EXPECT_FALSE(zip::ExtractFiles(archive.string(), folder.string()));
        EXPECT_FALSE(zip::ExtractFile(c.name, archive.string(), folder.string()));
        EXPECT_EQ(archivetest::filesBelow(scratch.path()), std::vector<std::string>{"names.zip"});
        // The zip library itself may refuse to list a name marked UTF-8 that is not.
        const bool listed = !zip::GetFileList(archive.string()).empty();
        const auto lines = archivetest::logLines();
        if (!listed)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
                return line.message.starts_with("unable to open archive");
            }));
        else
            EXPECT_TRUE(logged("zip::ExtractFiles", "unsafe entry name: " + platform::text::escapeControls(c.name)));
        for (const auto& line : lines)
            EXPECT_FALSE(platform::text::hasControls(line.message)) << line.message;
    }

    // Clean UTF-8 that the archive marks as such is extracted.
    const auto archive = makeZip({{"rules.json", "{}"}, {"caf\xc3\xa9.bin", "payload", true, true}});
    EXPECT_TRUE(zip::ExtractFiles(archive.string(), (dir / "out").string()));
    EXPECT_EQ(archivetest::readBytes(dir / "out" / "caf\xc3\xa9.bin"), "payload");
}

// A name's bytes are the archive's: a NUL byte in it (which the zip library
// hands on as a blank) is refused with one line, never listed or written as
// a blank; a true blank is a name like any other. The archives are written
// byte by byte from the zip format.
TEST_F(ZipArchiveTest, ANameHoldingANulByteIsRefusedNotReadAsABlank)
{
    using namespace std::string_literals;
    const struct {
        std::string name;
        std::string logged; // the refusal's line; empty: listed and extracted
    } cases[] = {
        {"a\0b"s, "unsafe entry name: a\\x00b"},
        {"fw\0.bin"s, "unsafe entry name: fw\\x00.bin"},
        {"\0"s, "unsafe entry name: \\x00"},
        {"a b"s, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        krvtest::TempDir scratch;
        const fs::path archive = scratch / "names.zip";
        archivetest::writeStoredZip(archive, {{"rules.json", "{}", false}, {c.name, "payload", false}});
        const fs::path folder = scratch / "out";
        archivetest::clearLog();
        const auto listed = zip::GetFileList(archive.string());
        std::vector<std::string> extracted;
        std::string refusal;
        platform::safefs::Fd folderFd(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool done = zip::ExtractFilesInto(archive.string(), folderFd.get(), scratch.path().string(),
                                                extracted, nullptr, &refusal);
        if (c.logged.empty()) {
            EXPECT_EQ(listed, (std::vector<std::string>{"rules.json", c.name}));
            EXPECT_TRUE(done) << refusal;
            EXPECT_EQ(archivetest::readBytes(scratch / c.name), "payload");
            continue;
        }
        EXPECT_EQ(listed, std::vector<std::string>{});
        EXPECT_FALSE(done);
        EXPECT_EQ(refusal.rfind("an unsafe entry name", 0), 0u) << refusal;
        const auto lines = archivetest::logLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.message == c.logged; }),
                  2)
            << "once per listing";
        std::string blanked = c.name;
        std::replace(blanked.begin(), blanked.end(), '\0', ' ');
        for (const auto& line : lines)
            EXPECT_NE(line.message, "filename: " + blanked);
        // Nor is it found as the name it would read as.
        EXPECT_FALSE(zip::ExtractFile(blanked, archive.string(), folder.string()));
        EXPECT_EQ(archivetest::filesBelow(scratch.path()), std::vector<std::string>{"names.zip"});
    }
}

// A refusal says which rule the name breaks, the first in this order.
TEST(EntryNameTest, SaysWhichRuleANameBreaks)
{
    const struct {
        std::string name;
        bool marked;
        const char* reason;
    } cases[] = {
        {"", true, "empty"},
        {std::string(1024, 'n'), true, "1024 bytes or longer"},
        {"../a\nb", true, "holding a control, bidirectional or invalid UTF-8 character"},
        {"caf\xe9", true, "holding a control, bidirectional or invalid UTF-8 character"},
        {"caf\xc3\xa9", false, "not ASCII and not marked as UTF-8"},
        {"/etc/x", true, "absolute"},
        {"\\x", true, "absolute"},
        {"C:x", true, "naming a drive"},
        {"a\\..\\x", true, "climbing out with .."},
        {"fw/base.bin", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flashmanager::unsafeEntryNameReason(c.name, c.marked), c.reason) << '"' << c.name << '"';
}

// The names another zip reader gives an archive's entries, one a line, in a
// UTF-8 locale whatever the test's (in another, unzip shows "é" as "#U00e9");
// nothing when it refuses the archive. Every reader here takes the end record
// nearest the file's end as the archive's, finds the archive behind bytes in
// front of it (its offsets counted from its own start or from the file's), and
// keeps the name of an entry whose flag bit 11 marks it as UTF-8. They differ
// on a Unicode Path field of an entry without that bit: Info-ZIP's unzip takes
// a valid field's name, as our reader does; Python's zipfile (of Debian 12)
// and minizip keep the raw name.
std::vector<std::string> namesReadBy(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8"});
    int status = 0;
    const std::string output = archivetest::runProgram(argv, status);
    // unzip says 1 for a warning, as for bytes in front of the archive.
    if (status != 0 && status != 1)
        return {};
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    return names;
}

std::vector<std::string> unzipNames(const fs::path& archive)
{
    return namesReadBy({"unzip", "-Z1", archive.string()});
}

std::vector<std::string> pythonZipfileNames(const fs::path& archive)
{
    return namesReadBy({KRV_PYTHON, "-c",
                        "import sys, zipfile\n"
                        "try:\n"
                        "    names = zipfile.ZipFile(sys.argv[1]).namelist()\n"
                        "except zipfile.BadZipFile:\n"
                        "    sys.exit(3)\n"
                        "for name in names: print(name)",
                        archive.string()});
}

// A Unicode Path extra field as the zip format lays it out: id 0x7075, its
// length, version 1, the CRC-32 of the raw name it stands for, the name.
std::string unicodePathField(const std::string& raw, const std::string& name, uint32_t crcOf = 0)
{
    const uint32_t crc = crcOf ? crcOf
                               : static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(raw.data()),
                                                               static_cast<uInt>(raw.size())));
    const size_t length = 5 + name.size();
    std::string field = {'\x75', '\x70', static_cast<char>(length & 0xFF), static_cast<char>(length >> 8), '\x01'};
    for (int i = 0; i < 4; ++i)
        field += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return field + name;
}

// An archive is read as unzip, Python's zipfile and minizip read it (see
// namesReadBy): the archive of the last end record, also behind a stub that is
// an archive itself or an empty end record, its offsets counted from its own
// start or from the file's; an end record after the archive's that describes
// none leaves no archive to read. A bit-11 name is the entry's name; without
// the bit a valid Unicode Path field names the entry (unzip's reading), a field
// made for another raw name is passed over, and the name read is judged by the
// rule for names as any other. A refusal names the entry and the rule it
// breaks. Archives written byte by byte; each listing is checked against all
// three readers'.
TEST_F(ZipArchiveTest, ReadsTheNamesAndLayoutsOtherZipReadersRead)
{
    using namespace std::string_literals;
    using archivetest::storedZip;
    using Names = std::vector<std::string>;
    const std::string program = "\x7f" "ELF"s + std::string(200, '\0') + "PK not an archive";
    const Entry rules{"rules.json", "{}", false};
    const Entry fw{"fw.bin", "payload", false};
    const Entry outer{"outer.bin", "payload", false};
    // A stub that is an archive of its own, larger than the one behind it.
    const std::string inner = storedZip({rules, {"inner.bin", std::string(100, 'i'), false}});
    const std::string emptyEndRecord = "PK\x05\x06"s + std::string(18, '\0');
    const std::string noArchive = "PK\x05\x06"s + std::string(4, '\0') + "\x03\0\x03\0\xf4\x01\0\0\x0f\x27\0\0\0\0"s;
    const auto named = [&](const std::string& name, bool bit11, const std::string& unicodePath,
                           uint32_t crcOf = 0) -> std::vector<Entry> {
        return {rules, {name, "payload", false, bit11, unicodePathField(name, unicodePath, crcOf)}};
    };
    // What another reader lists where it differs from ours.
    struct Others {
        std::optional<Names> unzip = {}, zipfile = {}, minizip = {};
    };
    const struct {
        const char* what;
        std::string file;
        Names listed;        // by us
        std::string refusal; // empty: every listed entry is extracted under its name
        Others others = {};
    } rows[] = {
        {"a Unicode Path name with a blank", storedZip(named("fw_a.bin", false, "fw a.bin")),
         {"rules.json", "fw a.bin"}, "",
         {.zipfile = Names{"rules.json", "fw_a.bin"}, .minizip = Names{"rules.json", "fw_a.bin"}}},
        // zipfile reads the raw name in code page 437, where 0x82 is "é".
        {"a Unicode Path name in UTF-8 for a raw name in an old code page",
         storedZip(named("caf\x82.bin", false, "caf\xc3\xa9.bin")), {"rules.json", "caf\xc3\xa9.bin"}, "",
         {.minizip = Names{"rules.json", "caf\x82.bin"}}},
        {"a Unicode Path field made for another raw name", storedZip(named("fw.bin", false, "other.bin", 0x12345678)),
         {"rules.json", "fw.bin"}, ""},
        {"a Unicode Path name climbing out", storedZip(named("fw.bin", false, "../fw.bin")),
         {"rules.json", "../fw.bin"}, "an unsafe entry name (climbing out with ..): ../fw.bin",
         {.zipfile = Names{"rules.json", "fw.bin"}, .minizip = Names{"rules.json", "fw.bin"}}},
        {"bit 11 and a valid Unicode Path field", storedZip(named("fw_a.bin", true, "fw a.bin")),
         {"rules.json", "fw_a.bin"}, ""},
        {"bit 11 on a UTF-8 name and a valid Unicode Path field",
         storedZip(named("caf\xc3\xa9.bin", true, "cafe.bin")), {"rules.json", "caf\xc3\xa9.bin"}, ""},
        {"a program in front", program + storedZip({rules, fw}), {"rules.json", "fw.bin"}, ""},
        {"a program in front and a Unicode Path name with a blank",
         program + storedZip(named("fw_a.bin", false, "fw a.bin")), {"rules.json", "fw a.bin"}, "",
         {.zipfile = Names{"rules.json", "fw_a.bin"}, .minizip = Names{"rules.json", "fw_a.bin"}}},
        {"a program in front and a raw name holding a NUL byte",
         program + storedZip({rules, {"fw\0.bin"s, "payload", false}}), {},
         "an unsafe entry name (holding a NUL byte): fw\\x00.bin",
         {Names{"rules.json", "fw"}, Names{"rules.json", "fw"}, Names{"rules.json", "fw"}}},
        {"an archive in front", inner + storedZip({rules, outer}), {"rules.json", "outer.bin"}, ""},
        {"an empty end record in front", emptyEndRecord + storedZip({rules, outer}), {"rules.json", "outer.bin"}, ""},
        {"an archive in front, offsets counted from the file's start",
         inner + storedZip({rules, outer}, static_cast<uint32_t>(inner.size())), {"rules.json", "outer.bin"}, ""},
        {"an end record behind that describes no archive", storedZip({rules, outer}) + noArchive, {},
         "a damaged or truncated zip file"},
        {"zip64 end records", storedZip({rules, fw}, 0, true), {"rules.json", "fw.bin"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        krvtest::TempDir scratch;
        const fs::path archive = scratch / "names.zip";
        archivetest::writeBytes(archive, row.file);
        EXPECT_EQ(zip::GetFileList(archive.string()), row.listed);
        EXPECT_EQ(unzipNames(archive), row.others.unzip.value_or(row.listed));
        EXPECT_EQ(pythonZipfileNames(archive), row.others.zipfile.value_or(row.listed));
        EXPECT_EQ(archivetest::minizipNames(archive), row.others.minizip.value_or(row.listed));
        const fs::path folder = scratch / "out";
        ASSERT_TRUE(fs::create_directory(folder));
        platform::safefs::Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<std::string> extracted;
        std::string refusal;
        const bool done =
            zip::ExtractFilesInto(archive.string(), folderFd.get(), folder.string(), extracted, nullptr, &refusal);
        EXPECT_EQ(refusal, row.refusal);
        EXPECT_EQ(done, row.refusal.empty());
        if (!done) {
            EXPECT_EQ(archivetest::filesBelow(folder), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(extracted, row.listed);
        for (const auto& name : row.listed)
            EXPECT_EQ(archivetest::readBytes(folder / name), name == "rules.json" ? "{}" : "payload") << name;
    }
}

TEST_F(ZipArchiveTest, DamagedOrOversizedEntriesFail)
{
    const std::string data = archivetest::mixedData(60000, 4);
    const auto good = makeZip({{"rules.json", "{}"}, {"base.bin", data}}, "good.zip");
    const std::string bytes = archivetest::readBytes(good);
    const auto entry = archivetest::findEntry(bytes, "base.bin");

    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* logged; // expected "unzip error" line, or empty
    } cases[] = {
        {"flipped compressed byte", [&](std::string& b) { b[entry.data + entry.compressedSize / 2] ^= 0x5A; }, ""},
        {"wrong crc", [&](std::string& b) { archivetest::patchCrc(b, entry, 0x12345678); }, "unzip error: -105"},
        {"cut archive", [&](std::string& b) { b.resize(entry.data + entry.compressedSize / 2); }, ""},
        {"size larger than the data",
         [&](std::string& b) { archivetest::patchUncompressedSize(b, entry, 70000); }, "unzip error: -103"},
        {"size smaller than the data",
         [&](std::string& b) { archivetest::patchUncompressedSize(b, entry, 50000); }, "unzip error: -105"},
        {"entry over the cap",
         [&](std::string& b) { archivetest::patchUncompressedSize(b, entry, 600u << 20); }, ""},
    };
    for (const auto& c : cases) {
        std::string damaged = bytes;
        c.damage(damaged);
        const fs::path archive = dir / "damaged.zip";
        archivetest::writeBytes(archive, damaged);
        archivetest::clearLog();
        const fs::path folder = dir / c.name;
        EXPECT_FALSE(zip::ExtractFiles(archive.string(), folder.string())) << c.name;
        if (*c.logged) {
            EXPECT_TRUE(logged("zip::ExtractFile", c.logged)) << c.name;
        }
    }
}

TEST_F(ZipArchiveTest, DeclaredSizesOverTheLimitsFailBeforeWriting)
{
    // Three entries of 400 MiB each as declared: each under the entry cap,
    // together over the archive cap.
    const auto built = makeZip({{"a.bin", "aaaa"}, {"b.bin", "bbbb"}, {"c.bin", "cccc"}}, "built.zip");
    std::string bytes = archivetest::readBytes(built);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        archivetest::patchUncompressedSize(bytes, archivetest::findEntry(bytes, name), 400u << 20);
    const fs::path archive = dir / "large.zip";
    archivetest::writeBytes(archive, bytes);
    const fs::path folder = dir / "out";
    EXPECT_FALSE(zip::ExtractFiles(archive.string(), folder.string()));
    EXPECT_TRUE(logged("zip::ExtractFiles", "archive too large: 1258291200 bytes, at most 1073741824"));
    EXPECT_FALSE(fs::exists(folder));

    std::vector<Entry> many;
    for (size_t i = 0; i <= zip::kMaxEntries; ++i)
        many.push_back({"f" + std::to_string(i), "x", false});
    const auto crowded = makeZip(many, "crowded.zip");
    archivetest::clearLog();
    EXPECT_FALSE(zip::ExtractFiles(crowded.string(), folder.string()));
    EXPECT_TRUE(logged("zip::GetFileList", "too many entries: 4097, at most 4096"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ZipArchiveTest, OutputErrorsAndFolderErrors)
{
    const auto archive = makeZip({{"rules.json", "{}"}, {"sub/base.bin", "base"}});
    // A sub-folder that does not exist: the file cannot be made and still
    // counts as extracted; the manifest check finds it missing.
    const fs::path folder = dir / "out";
    EXPECT_TRUE(zip::ExtractFiles(archive.string(), folder.string()));
    EXPECT_EQ(archivetest::filesBelow(folder), std::vector<std::string>{"rules.json"});

    // A folder that cannot be made: false, no exception.
    krvtest::writeFile(dir / "plain", "a file");
    EXPECT_FALSE(zip::ExtractFiles(archive.string(), (dir / "plain" / "out").string()));

    // A name already taken in the folder (here by a link to a device that
    // fails every write): an error, and nothing is written through it.
    if (fs::exists("/dev/full")) {
        const fs::path full = dir / "full";
        fs::create_directories(full);
        fs::create_symlink("/dev/full", full / "rules.json");
        archivetest::clearLog();
        EXPECT_FALSE(zip::ExtractFile("rules.json", archive.string(), full.string()));
        EXPECT_TRUE(logged("zip::ExtractFile", "unzip error: -1"));
    }
}

} // namespace

// Every operation's whole sequence of lines, in order: the trace of each
// function, the information lines, and nothing else.
TEST_F(ZipArchiveTest, EachOperationWritesExactlyItsLines)
{
    using Line = std::string; // "level function: text"
    auto L = [](int level, const std::string& function, const std::string& text) {
        return std::to_string(level) + " " + function + ": " + text;
    };
    const std::string zipPath = makeZip({{"docs/", ""}, {"rules.json", "{}"}, {"fw.bin", "firmware"}}).string();
    const std::string notZip = (dir / "notes.txt").string();
    krvtest::writeFile(notZip, "these are not the bytes of a zip file\n");
    const std::string missing = (dir / "missing.zip").string();
    const std::string out = (dir / "out").string();
    const std::string ls = "zip::GetFileList", all = "zip::ExtractFiles", one = "zip::ExtractFile";
    auto listing = [&](const std::string& archive) {
        return std::vector<Line>{L(6, ls, "entry"),
                                 L(5, ls, "archive: " + archive),
                                 L(5, ls, "file count: 3"),
                                 L(5, ls, "filename: docs/"),
                                 L(5, ls, "filename: rules.json"),
                                 L(5, ls, "filename: fw.bin"),
                                 L(6, ls, "exit ")};
    };
    auto entry = [&](const std::string& name, size_t size) {
        return std::vector<Line>{L(6, one, "entry"),
                                 L(5, one, "archive: " + zipPath),
                                 L(5, one, "filename: " + name),
                                 L(5, one, "uncompressed file length: " + std::to_string(size)),
                                 L(6, one, "exit ")};
    };
    auto join = [](std::vector<std::vector<Line>> parts) {
        std::vector<Line> lines;
        for (auto& part : parts)
            lines.insert(lines.end(), part.begin(), part.end());
        return lines;
    };
    const struct {
        const char* name;
        std::function<bool()> run;
        bool result;
        std::vector<Line> lines;
    } cases[] = {
        {"listing", [&] { return zip::GetFileList(zipPath).size() == 2; }, true, listing(zipPath)},
        {"listing of no zip", [&] { return !zip::GetFileList(notZip).empty(); }, false,
         {L(6, ls, "entry"),
          L(5, ls, "archive: " + notZip),
          L(5, ls, "unable to open archive: " + notZip + ": Not a zip archive"),
          L(6, ls, "exit ")}},
        {"whole archive", [&] { return zip::ExtractFiles(zipPath, out); }, true,
         join({{L(6, all, "entry"), L(5, all, "archive: " + zipPath)},
               listing(zipPath),
               entry("rules.json", 2),
               entry("fw.bin", 8),
               {L(6, all, "exit ")}})},
        {"missing archive", [&] { return zip::ExtractFiles(missing, out); }, false,
         {L(6, all, "entry"),
          L(5, all, "archive: " + missing),
          L(5, all, "error message: No such file or directory"),
          L(6, all, "exit ")}},
        {"one entry", [&] { return zip::ExtractFile("fw.bin", zipPath, (dir / "one").string()); }, true, entry("fw.bin", 8)},
        {"entry not there", [&] { return zip::ExtractFile("absent.bin", zipPath, out); }, false,
         {L(6, one, "entry"),
          L(5, one, "archive: " + zipPath),
          L(5, one, "filename: absent.bin"),
          L(5, one, "unzip error: -100"),
          L(6, one, "exit ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        archivetest::clearLog();
        EXPECT_EQ(c.run(), c.result);
        std::vector<Line> seen;
        for (const auto& line : archivetest::logLines()) {
            EXPECT_EQ(line.logger, "FlashManager") << line.message;
            seen.push_back(L(line.level, line.function, line.message));
        }
        EXPECT_EQ(seen, c.lines);
    }
}
