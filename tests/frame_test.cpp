// The last-error and statistics buffers: lifecycle, bounds, addresses.
#include <dlfcn.h>
#include <string.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ovimar.h"

TEST(Frame, FreshlyLoadedLibraryHasNoError) {
    // A copy of the library is a separate instance with its own, untouched
    // buffers, whatever this process has called before.
    TempDir tmp;
    // dlopen returns the existing instance when the same file is already loaded, so the test needs
    // a separate file.
    const std::string copy = tmp.path("libovimar-copy.so");
    std::filesystem::copy_file(OVIMAR_LIBRARY_FILE, copy);
    void *lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto last_error = (const char *(*)(void))dlsym(lib, "ovimar_last_error");
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error(), "");
    dlclose(lib);
}

TEST(Frame, InitEmptiesLastErrorAndReturnsOne) {
    // The pointer is taken before any failure, so the last check can show that neither an error
    // nor init moves the buffer.
    const char *before = ovimar_last_error();
    EXPECT_EQ(ovimar_similarity("/nonexistent/a.png", "/nonexistent/b.png"), -1.0f);
    EXPECT_STRNE(ovimar_last_error(), "");
    EXPECT_EQ(ovimar_init(), 1);
    EXPECT_STREQ(ovimar_last_error(), "");
    EXPECT_EQ(ovimar_last_error(), before) << "the buffer's address never changes";
}

TEST(Frame, InitKeepsStatisticsCleanupEmptiesBoth) {
    TempDir tmp;
    write_png(tmp.path("a.png"), Image(2, 2, {1, 2, 3, 255}));
    const char *json = ovimar_stats(tmp.path("a.png").c_str(), tmp.path("a.png").c_str());
    ASSERT_NE(json, nullptr);
    // json points into the library's own buffer, so the text is copied to have something to
    // compare with after later calls.
    const std::string text = json;
    ovimar_similarity(nullptr, nullptr);
    const char *error = ovimar_last_error();
    ASSERT_STRNE(error, "");

    ovimar_init();
    EXPECT_EQ(text, json) << "init leaves the statistics text alone";

    // init has just emptied the error, so a new failure is needed for cleanup to have something to
    // clear.
    ovimar_similarity(nullptr, nullptr);
    ovimar_cleanup();
    // The pointers fetched earlier are read again after cleanup, so both buffers must remain
    // readable at their old addresses.
    EXPECT_STREQ(error, "");
    EXPECT_STREQ(json, "");
    EXPECT_EQ(ovimar_last_error(), error);
}

TEST(Frame, SecondFailureReplacesTheFirst) {
    // The first message runs to over 300 characters and the second is short, so the exact match
    // shows that the new text replaces the old and isn't appended to it.
    const std::string long_path = "/nonexistent/" + std::string(300, 'x') + ".png";
    ovimar_similarity(long_path.c_str(), "b.png");
    ovimar_similarity(nullptr, "b.png");
    EXPECT_STREQ(ovimar_last_error(), "Null image path or metrics pointer");
}

TEST(Frame, ComparisonEmptiesLastErrorAtItsStart) {
    TempDir tmp;
    write_png(tmp.path("a.png"), Image(3, 1, {9, 9, 9, 255}));
    // Without an error in place first, the empty text after the successful comparison would prove
    // nothing.
    ovimar_similarity(nullptr, nullptr);
    ASSERT_STRNE(ovimar_last_error(), "");
    EXPECT_EQ(ovimar_similarity(tmp.path("a.png").c_str(), tmp.path("a.png").c_str()), 100.0f);
    EXPECT_STREQ(ovimar_last_error(), "");
}

TEST(Frame, LongMessageIsCutAt1023Bytes) {
    const std::string path(2000, 'p');
    EXPECT_EQ(ovimar_similarity(path.c_str(), "b.png"), -1.0f);
    const std::string full = "Failed to load '" + path + "': Unable to open file";
    EXPECT_EQ(strlen(ovimar_last_error()), 1023u);
    // The opening "Failed to load '" takes 16 bytes, so 1007 of the 2000 path characters fit and
    // the reason at the end is lost.
    EXPECT_EQ(std::string(ovimar_last_error()), full.substr(0, 1023));
}

TEST(Frame, PathMayPointIntoTheErrorBuffer) {
    // A host may pass the error text straight back; the comparison empties
    // the buffer first, so the path is "" and fails as unopenable.
    ovimar_similarity(nullptr, nullptr);
    // The buffer holds the null-path message when its address is passed. If the path were read
    // before the buffer is emptied, that text would appear between the quotes below.
    EXPECT_EQ(ovimar_similarity(ovimar_last_error(), "b.png"), -1.0f);
    EXPECT_STREQ(ovimar_last_error(), "Failed to load '': Unable to open file");
}
