// Running a piece of a test in a child process, so that what it does to the
// process (a memory limit, a crash) stays there.
#pragma once

#include <functional>
#include <string>

namespace tztest {

// Runs Body in a forked child process and returns its verdict: what Body
// returned (empty when all its checks held), what escaped it, or how the
// child died. With LimitSeconds above 0, a child still running after that
// long is killed and the verdict says it timed out: a call that blocks for
// ever fails the test instead of hanging it.
std::string RunInChild(const std::function<std::string()>& Body, int LimitSeconds = 0);

}  // namespace tztest
