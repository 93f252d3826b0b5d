// The JSON text: failures keep the previous text, and the number is
// written with a decimal point whatever the host's locale.
#include <locale.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ovimar.h"

// The pointer from the first good call is kept across two failing calls, one for an unreadable
// file and one for a null path, and its text is checked only after both.
TEST(Stats, FailureLeavesThePreviousTextInPlace) {
    TempDir tmp;
    write_png(tmp.path("a.png"), Image(3, 3, {0, 0, 0, 255}));
    write_png(tmp.path("b.png"), Image(3, 3, {255, 255, 255, 255}));
    const char *json = ovimar_stats(tmp.path("a.png").c_str(), tmp.path("b.png").c_str());
    ASSERT_NE(json, nullptr);
    // A copy is needed because json points into the library's own buffer; comparing that buffer
    // with itself would prove nothing.
    const std::string before = json;

    EXPECT_EQ(ovimar_stats(tmp.path("a.png").c_str(), tmp.path("missing.png").c_str()), nullptr);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to load '" + tmp.path("missing.png") + "': Unable to open file");
    EXPECT_EQ(ovimar_stats(nullptr, tmp.path("b.png").c_str()), nullptr);
    EXPECT_STREQ(ovimar_last_error(), "Null image path or metrics pointer");
    EXPECT_EQ(std::string(json), before);
    // Both sides are plain char pointers, so this compares addresses, not text.
    EXPECT_EQ(ovimar_stats(tmp.path("a.png").c_str(), tmp.path("a.png").c_str()), json)
        << "every successful call returns the same buffer";
}

TEST(Stats, DecimalPointUnderADecimalCommaLocale) {
    const char *name = "de_DE.UTF-8";
    if (setlocale(LC_ALL, name) == nullptr) {
        // scripts/setup.sh compiles the locale into a private folder.
        setenv("LOCPATH", OVIMAR_TEST_LOCALE_DIR, 1);
        // The second try can succeed because glibc looks in LOCPATH when setlocale is called.
        if (setlocale(LC_ALL, name) == nullptr) {
            GTEST_SKIP() << "locale " << name << " is not available (run scripts/setup.sh to build it)";
        }
    }
    char probe[16];
    snprintf(probe, sizeof probe, "%.2f", 25.0);
    // Without a comma here the checks below would pass without testing anything.
    ASSERT_STREQ(probe, "25,00") << "the locale should use a decimal comma";

    TempDir tmp;
    write_png(tmp.path("a.png"), Image(2, 1, {0, 0, 0, 255}));
    write_png(tmp.path("b.png"), Image(2, 1, {255, 255, 255, 255}));
    const char *json = ovimar_stats(tmp.path("a.png").c_str(), tmp.path("b.png").c_str());
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(json, "{\"identical\":false,\"similarity\":25.00,\"different_pixels\":2,\"total_pixels\":2}");

    snprintf(probe, sizeof probe, "%.2f", 25.0);
    EXPECT_STREQ(probe, "25,00") << "the host's locale is restored";
    // The locale belongs to the whole process, so tests that run later would otherwise print
    // commas too.
    setlocale(LC_ALL, "C");
}
