// The library exports the ovimar_* functions and nothing else.
#include <dlfcn.h>
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

// The sets are compared for equality, so a new public function must be added here, and a helper
// that becomes visible by accident fails the test.
static const std::set<std::string> kExpected = {
    "ovimar_init", "ovimar_cleanup", "ovimar_last_error", "ovimar_similarity", "ovimar_stats",
    "ovimar_diff",
    "ovimar_perceptual",
};

TEST(Exports, DynamicSymbolTableHoldsExactlyThePublicFunctions) {
    const std::string command = std::string("nm -D --defined-only '") + OVIMAR_LIBRARY_FILE + "'";
    FILE *nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[4096];
    while (fgets(line, sizeof line, nm)) {
        char address[64], type[8], name[2048];
        // Each width is one less than its buffer, leaving room for the terminating null. Lines
        // without three fields are skipped.
        if (sscanf(line, "%63s %7s %2047s", address, type, name) != 3) continue;
        if (std::string(type) == "A") continue;  // the version node itself
        std::string symbol = name;
        // nm may append a symbol version after '@' or '@@', so the name is cut at the first '@'.
        const size_t at = symbol.find('@');
        if (at != std::string::npos) symbol.resize(at);
        exported.insert(symbol);
    }
    ASSERT_EQ(pclose(nm), 0) << "nm failed";
    EXPECT_EQ(exported, kExpected);
}

TEST(Exports, HostResolvesEveryFunctionByName) {
    void *lib = dlopen(OVIMAR_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string &name : kExpected) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    // Internal names must stay hidden from a host that looks them up by name.
    EXPECT_EQ(dlsym(lib, "stbi_load"), nullptr);
    EXPECT_EQ(dlsym(lib, "s_last_error"), nullptr);
    dlclose(lib);
}
