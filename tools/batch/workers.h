// Running a batch's items in forked worker processes. The library keeps
// process-wide state and its calls must not overlap, so the work is spread
// over processes, not threads: each worker takes the next item from a
// counter in shared memory, compares it and sends the result back over its
// own pipe. Results are stored by item index, so they do not depend on the
// number of workers or on which worker took which item.
#ifndef OVIMAR_TOOLS_BATCH_WORKERS_H
#define OVIMAR_TOOLS_BATCH_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "report/model.h"

struct work_result {
    batch_item item;                        // path is left empty by the workers
    std::vector<std::string> write_errors;  // image copies or diff images that could not be written
};

// How long one item may take, and who hears of the slow ones.
struct worker_time {
    // Seconds an item may take (0: no limit). A worker still on its item
    // after that is killed, the item becomes an error reading "exceeded
    // --timeout N s", and a new worker goes on with the rest. A worker
    // that has taken no item for that long, and for at least 10 s (stopped
    // before it could), is replaced in the same way.
    double limit = 0;
    // Called about once a second with the item that has been running
    // longest, once it has run for more than slow_after seconds.
    double slow_after = 10;
    std::function<void(size_t index, double seconds)> slow;
};

// Runs work(i) for every i below count in up to jobs worker processes and
// stores each result in (*results)[i]. A worker that dies while on an item
// gives that item an error result, and a new worker takes its place.
// progress(done) is called in this process after each result. false with a
// message when no worker could be started.
bool run_workers(size_t count, int jobs, const std::function<work_result(size_t)> &work,
                 const std::function<void(size_t done, const work_result &)> &progress,
                 std::vector<work_result> *results, std::string *error, const worker_time &time = {});

// The number of processors this process may run on (sched_getaffinity).
int available_cpus();

#endif
