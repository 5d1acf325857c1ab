#pragma once

// The one check of both service programs' `install`: a copy of the program
// with its platform library in a folder of its own is installed only when no
// one else could change the folder, the program or the library; otherwise one
// line on standard error, exit status 255, an error event and no unit.

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace krvtest {

// `run(program, args, &errors)` runs a program and gives its exit status;
// `events()` the event log so far. Units go to `root`/units.
template <class Run, class Events>
void expectInstallRefusedWhereOthersCouldChange(const std::filesystem::path& built, const std::filesystem::path& root,
                                                const std::string& serviceName, Run run, Events events)
{
    namespace fs = std::filesystem;
    const fs::path folder = root / "user";
    const fs::path program = folder / built.filename();
    const fs::path library = folder / "libKrvPlatform.so";
    ::chmod(root.c_str(), 0755);
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* why; // empty: installed
    } cases[] = {
        {"folder of another user", [&] { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
         "user is owned by user 65534"},
        {"library of another user", [&] { ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0); }, "library refused: "},
        {"folder writable by others", [&] { ::chmod(folder.c_str(), 0777); }, "program refused: "},
        {"library writable by others", [&] { ::chmod(library.c_str(), 0757); }, "library refused: "},
        {"program writable by its group", [&] { ::chmod(program.c_str(), 0775); }, "program refused: "},
        {"all trusted", [] {}, ""},
    };
    const std::string refused = built.filename().string() + ": install failed: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos)
            continue;
        fs::remove_all(root / "units");
        fs::create_directories(root / "units");
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(built, program);
        fs::copy_file(built.parent_path() / "libKrvPlatform.so", library);
        ::chmod(folder.c_str(), 0755);
        ::chmod(program.c_str(), 0755);
        ::chmod(library.c_str(), 0755);
        c.spoil();
        std::string errors;
        const int status = run(program.string(), {"install"}, &errors);
        if (!*c.why) {
            EXPECT_EQ(status, 0) << errors;
            const std::string unit = readFile(root / "units" / (serviceName + ".service"));
            EXPECT_NE(unit.find("ExecStart=\"" + program.string() + "\"\n"), std::string::npos) << unit;
            continue;
        }
        EXPECT_EQ(status, 255);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(errors.rfind(refused, 0), 0u) << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root / "units"), {}), std::vector<fs::path>{});
        EXPECT_NE(events().find("\tservice install failed.\n"), std::string::npos);
    }
}

} // namespace krvtest
