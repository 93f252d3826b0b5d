// Runs a fuzz target's entry point over files and folders of inputs, so that
// seeds and past findings stay regression tests in every build, without
// libFuzzer. Usage: replay PATH...
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void replay(const std::filesystem::path &file, int &count) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    count++;
}

int main(int argc, char **argv) {
    int count = 0;
    for (int i = 1; i < argc; i++) {
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) replay(entry.path(), count);
            }
        } else if (std::filesystem::exists(path)) {
            replay(path, count);
        } else {
            fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 2;
        }
    }
    printf("replayed %d inputs\n", count);
    return 0;
}
