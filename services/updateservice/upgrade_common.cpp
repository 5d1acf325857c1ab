/*
 * Lists the package files of a folder, picks one of the names, and runs a child program while
 * turning its outcome into events. Names travel from the listing to the choice without their
 * folder. The functions report through the EventSource they are given, so an event appears under
 * the step that asked for the work. The two stop helpers read the shared service clock, which
 * holds both the sleeps and the stop request.
 */
#include "services/updateservice/upgrade_common.h"

#include "services/updateservice/package_check.h"
#include "services/updateservice/service_time.h"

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
        // A name made of the suffix alone is dropped, and the length test also keeps the
        // subtraction from wrapping: for ".deb", "a.deb" is compared from position 1.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // Some file systems leave d_type unknown, so that value passes. Links pass too and meet
        // the check below, so a refused one is reported and not silently skipped.
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        // The two are joined without a separator, so folder has to end in a slash.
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
        // An ordinary name beats a special one, and between equals the greater wins. Characters
        // are compared, not numbers: "fw_9" beats "fw_10".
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
    // A refused program ends here, before the messages below, which would read as a failed or
    // interrupted start.
    if (!output.refused.empty()) {
        source.report(EventType::Error, "program not verified, not run: " + output.refused);
        return output;
    }
    const char* program = run.argv.empty() ? "" : run.argv.front().c_str();
    if (!output.started && output.stopped) {
        source.reportf(EventType::Warning, "the service is stopping: %s not run", program);
        return output;
    }
    if (!output.started)
        source.report(EventType::Information, "CreateProcess Failed!");
    if (output.sleepCut)
        source.reportf(EventType::Warning, "the service is stopping: the wait of %lld s before the output of %s is "
                                           "read was cut short",
                       static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(run.sleepBeforeRead).count()),
                       program);
    // Both flags are tested together first; checked singly, a kill after a stop would be reported
    // as an ordinary end or as the run limit.
    if (output.stopped && output.killed)
        source.reportf(EventType::Warning, "the service is stopping: %s did not end within %lld s of the stop and "
                                           "was killed",
                       program, static_cast<long long>(kStopGrace.count()));
    else if (output.stopped)
        source.reportf(EventType::Warning, "the service is stopping: %s was still running and ended after the stop",
                       program);
    else if (output.killed)
        source.reportf(EventType::Warning, "child did not end within %lld s and was killed: %s",
                       static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(run.limit).count()),
                       program);
    return output;
}

bool pauseUnlessStopped(EventSource& source, std::chrono::milliseconds duration, const std::string& after)
{
    auto& time = serviceTime();
    if (time.stopRequested())
        return false;  // nothing to cut: the stop came before
    if (time.sleepFor(duration))
        return true;
    source.reportf(EventType::Warning, "the service is stopping: the wait of %lld s after %s was cut short",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count()),
                   after.c_str());
    return false;
}

bool leftForStop(EventSource& source, const std::string& left)
{
    if (!serviceTime().stopRequested())
        return false;
    source.reportf(EventType::Warning, "the service is stopping: %s left", left.c_str());
    return true;
}

} // namespace updateservice
