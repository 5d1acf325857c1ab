#pragma once

// Ends an object that was released on one of its own threads, which its
// destruction would have to join: the ending runs on a thread of its own once
// it is handed over here. Those threads are joined by the next wait and,
// at the latest, when the library is unloaded (or the process exits), so none
// is left running library code that is gone.

#include <functional>

namespace flashmanager {

void endOnThreadOfItsOwn(std::function<void()> ending);

// Returns once every ending handed over so far has run.
void waitForReleasesForTests();

} // namespace flashmanager
