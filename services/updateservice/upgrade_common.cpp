#include "services/updateservice/upgrade_common.h"

#include "services/updateservice/package_check.h"

#include <dirent.h>

#include <utility>

namespace updateservice {

std::vector<std::string> listPackages(EventSource& source, const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        if (!packageVerified(folder + name)) {
            source.report(EventType::Error, "package not verified: " + name);
            continue;
        }
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string choosePackage(EventSource& source, const std::vector<std::string>& names, const std::string& special)
{
    if (names.empty())
        return {};
    std::string choice = names.front();
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (k + 1 == names.size())
            source.reportf(EventType::Information, "use file  %s ", name.c_str());
        const bool nameSpecial = name.find(special) != std::string::npos;
        const bool choiceSpecial = choice.find(special) != std::string::npos;
        if ((choiceSpecial && !nameSpecial) || (choiceSpecial == nameSpecial && name > choice))
            choice = name;
    }
    source.reportf(EventType::Information, "use file  %s", choice.c_str());
    return choice;
}

ChildOutput doCmd(EventSource& source, const std::string& startEvent, const ChildRun& run, ChildPipe pipe)
{
    if (!startEvent.empty())
        source.report(EventType::Information, startEvent);
    ChildOutput output = runChild(run, std::move(pipe));
    if (!output.refused.empty()) {
        source.report(EventType::Error, "program not verified, not run: " + output.refused);
        return output;
    }
    if (!output.started)
        source.report(EventType::Information, "CreateProcess Failed!");
    if (output.killed)
        source.reportf(EventType::Warning, "child did not end within %lld s and was killed: %s",
                       static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(run.limit).count()),
                       run.argv.front().c_str());
    return output;
}

} // namespace updateservice
