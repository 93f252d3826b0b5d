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

// Runs work(i) for every i below count in up to jobs worker processes and
// stores each result in (*results)[i]. A worker that dies while on an item
// gives that item an error result, and a new worker takes its place.
// progress(done) is called in this process after each result. false with a
// message when no worker could be started.
bool run_workers(size_t count, int jobs, const std::function<work_result(size_t)> &work,
                 const std::function<void(size_t done, const work_result &)> &progress,
                 std::vector<work_result> *results, std::string *error);

// The number of processors this process may run on (sched_getaffinity).
int available_cpus();

#endif
