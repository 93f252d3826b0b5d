// Shard reports as merge-reports reads them (the report.json files that CI
// artifacts carry): the input is one report.json, or two (a two-byte length
// of the first, then both), each put into a shard folder that also holds a
// few images under the names the seeds' reports give. merge-reports then
// runs on them into a fresh output folder. A merge that succeeds must leave
// a report that reads back, with every item of the shards. A difference
// aborts. (Its messages go to /dev/null: a refusal is the common outcome.)
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/merge.h"
#include "fuzz_common.h"
#include "report/json.h"
#include "report/model.h"

namespace fs = std::filesystem;

namespace {

// The images the seeds' reports name, in each shard folder.
const char *const kImages[] = {"images/expected/a.png", "images/actual/a.png", "images/diff/a.png.png",
                               "images/expected/b.png", "images/actual/c.png"};

// A shard folder with its images, made once; each run writes its report.
const std::string &shard_folder(int index) {
    static std::string dirs[2];
    std::string &dir = dirs[index];
    if (dir.empty()) {
        dir = fuzz_path(("shard" + std::to_string(index + 1)).c_str());
        std::error_code ec;
        for (const char *side : {"/images/expected", "/images/actual", "/images/diff"})
            fs::create_directories(dir + side, ec);
        static const uint8_t png[] = {137, 80, 78, 71, 13, 10, 26, 10};
        for (const char *image : kImages) fuzz_write(dir + "/" + image, png, sizeof png);
    }
    return dir;
}

// Runs f with standard output and error sent to /dev/null.
template <typename F>
int quietly(F f) {
    fflush(stdout);
    fflush(stderr);
    static const int null = open("/dev/null", O_WRONLY);
    const int out = dup(1), err = dup(2);
    dup2(null, 1);
    dup2(null, 2);
    const int result = f();
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::pair<const uint8_t *, size_t>> reports;
    const size_t first = size >= 2 ? ((size_t)data[0] << 8 | data[1]) : 0;
    if (size >= 2 && first > 0 && first <= size - 2) {
        reports.push_back({data + 2, first});
        reports.push_back({data + 2 + first, size - 2 - first});
    } else {
        reports.push_back({data, size});
    }
    const std::string out = fuzz_path("out");
    std::vector<std::string> args = {out};
    for (size_t i = 0; i < reports.size(); i++) {
        args.push_back(shard_folder((int)i));
        if (!fuzz_write(args.back() + "/report.json", reports[i].first, reports[i].second)) return 0;
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    const int status = quietly([&] { return merge_reports_main(args); });
    if (status != 0 && status != 1 && status != 2) abort();
    if (status == 2) return 0;

    // The merged report reads back with the shards' items.
    size_t items = 0;
    for (size_t i = 1; i < args.size(); i++) {
        batch_report shard;
        std::string error;
        if (!read_report(args[i], &shard, &error)) abort();
        items += shard.items.size();
    }
    batch_report merged;
    std::string error;
    if (!read_report(out, &merged, &error)) {
        fprintf(stderr, "the merged report does not read back: %s\n", error.c_str());
        abort();
    }
    if (merged.items.size() != items || merged.shard_count != 1 || merged.shard_index != 1) abort();
    if ((status == 0) != report_ok(merged)) abort();
    return 0;
}
