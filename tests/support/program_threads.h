#pragma once
// The threads of this test process that the program under test started and that end with the
// objects that own them (its X connections, key managers, grab back ends), by their names.
#include <string>
#include <vector>

namespace test_support {

// The names of this process's threads that the program started, apart from its shared pools
// (corvane-task-N, corvane-blocking, corvane-command), which live for the whole process.
std::vector<std::string> program_threads();

// Waits (up to 10 s each) until none of them is left, then until every thread of the application's
// task pool has finished the task it was running: an object released on one of its own threads, or
// in a task, is torn down there, after the test has let go of it. False when some are still running.
bool wait_for_program_threads_to_end();

} // namespace test_support
