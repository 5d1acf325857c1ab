#pragma once

// Reading the dynamic section of a built ELF file: its run path and the
// libraries it needs. Used by the run-path tests over the build tree and to
// copy a program with the libraries it needs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace krvtest {

struct DynamicSection {
    std::string runPath;  // DT_RUNPATH, else DT_RPATH; empty when neither
    std::vector<std::string> needed;
};

// The dynamic section of a 64-bit ELF program or shared library; nothing for
// any other file (not ELF, an object file, a file without one).
std::optional<DynamicSection> readDynamicSection(const std::filesystem::path& file);

// The elements of a run path that the loader could resolve against the
// current folder: empty, "." or relative ones. Only absolute folders and
// ones that start with $ORIGIN (or ${ORIGIN}) are sound.
std::vector<std::string> unsoundRunPathElements(const std::string& runPath);

} // namespace krvtest
