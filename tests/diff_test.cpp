// The difference image: colours, size, format by extension, and every way
// writing it can fail.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ovimar.h"

namespace {

std::string format_of(const std::string &path) {
    const std::vector<uint8_t> b = read_bytes(path);
    if (b.size() >= 8 && memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
    return b.empty() ? "missing or empty" : "unknown";
}

// Runs ovimar_diff on two images written as PNG; returns the decoded output.
Image diff_of(const Image &a, const Image &b, const TempDir &tmp, const std::string &out_name = "diff.png") {
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    const std::string out = tmp.path(out_name);
    EXPECT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), out.c_str()), 1)
        << ovimar_last_error();
    return decode(out);
}

// The documented grey of a matching pixel: l = 0.299 R + 0.587 G + 0.114 B
// in double precision, truncated, then trunc(l * 0.4 + 130.0), opaque.
Rgba expected_grey(Rgba p) {
    const int l = (int)(0.299 * p.r + 0.587 * p.g + 0.114 * p.b);
    const uint8_t g = (uint8_t)(int)(l * 0.4 + 130.0);
    return {g, g, g, 255};
}

void expect_pixel(const Image &img, int x, int y, Rgba want, const char *what) {
    const Rgba got = img.at(x, y);
    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
        << what << ": got (" << +got.r << "," << +got.g << "," << +got.b << "," << +got.a << ")";
}

}  // namespace

TEST(Diff, MatchingPixelsBecomeGreyFromTheFirstImagesLuma) {
    struct Case {
        Rgba a, b;
        uint8_t grey;
        const char *what;
    } cases[] = {
        {{0, 0, 0, 255}, {0, 0, 0, 255}, 130, "black"},
        {{255, 255, 255, 255}, {255, 255, 255, 255}, 232, "white"},
        // 0.299*128 + 0.587*128 + 0.114*128 is just under 128 in double precision.
        {{128, 128, 128, 255}, {128, 128, 128, 255}, 180, "mid grey"},
        {{1, 1, 1, 255}, {1, 1, 1, 255}, 130, "near black"},
        {{255, 0, 0, 255}, {255, 0, 0, 255}, 160, "red: luma 76.245"},
        {{10, 200, 30, 0}, {12, 198, 30, 2}, 179, "transparent, off by 2: alpha takes no part"},
    };
    TempDir tmp;
    Image a(6, 1, {0, 0, 0, 0});
    Image b = a;
    for (int i = 0; i < 6; i++) {
        a.set(i, 0, cases[i].a);
        b.set(i, 0, cases[i].b);
    }
    const Image out = diff_of(a, b, tmp);
    ASSERT_EQ(out.width, 6);
    for (int i = 0; i < 6; i++) {
        const uint8_t g = cases[i].grey;
        expect_pixel(out, i, 0, {g, g, g, 255}, cases[i].what);
    }
}

TEST(Diff, GreyLevelsFollowTheDoubleArithmeticForEveryGrey) {
    // Greys are where the luma's rounding shows: 0.299 v + 0.587 v + 0.114 v
    // is v exactly in real numbers, but below v for some v in double
    // precision, and truncation then gives v - 1. Row 1 adds other colours.
    TempDir tmp;
    Image a(256, 2, {0, 0, 0, 255});
    for (int v = 0; v < 256; v++) {
        a.set(v, 0, {(uint8_t)v, (uint8_t)v, (uint8_t)v, 255});
        a.set(v, 1, {(uint8_t)v, (uint8_t)(v * 7), (uint8_t)(255 - v), (uint8_t)(v * 3)});
    }
    const Image out = diff_of(a, a, tmp);
    ASSERT_EQ(out.width, 256);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 256; x++) {
            expect_pixel(out, x, y, expected_grey(a.at(x, y)), "grey level");
        }
    }
}

TEST(Diff, DifferingPixelsAreRed) {
    TempDir tmp;
    Image a(5, 1, {100, 100, 100, 255});
    Image b = a;
    b.set(0, 0, {103, 100, 100, 255});  // red channel off by 3
    b.set(1, 0, {100, 100, 100, 252});  // alpha only, off by 3
    b.set(2, 0, {100, 100, 100, 253});  // alpha only, off by 2: still matching
    b.set(3, 0, {0, 0, 0, 0});
    const Image out = diff_of(a, b, tmp);
    expect_pixel(out, 0, 0, {255, 0, 0, 255}, "colour difference");
    expect_pixel(out, 1, 0, {255, 0, 0, 255}, "alpha difference");
    expect_pixel(out, 2, 0, {170, 170, 170, 255}, "alpha off by 2");
    expect_pixel(out, 3, 0, {255, 0, 0, 255}, "everything different");
    expect_pixel(out, 4, 0, {170, 170, 170, 255}, "equal");
}

TEST(Diff, OutputHasTheFirstImagesSize) {
    TempDir tmp;
    const Image mid = noisy_image(30, 20, 5);
    for (auto &size : {std::pair<int, int>{60, 45}, std::pair<int, int>{7, 3}}) {
        const Image out = diff_of(mid, noisy_image(size.first, size.second, 6), tmp);
        EXPECT_EQ(out.width, 30);
        EXPECT_EQ(out.height, 20);
    }
}

TEST(Diff, SameFileGivesAnAllGreyPicture) {
    TempDir tmp;
    const Image img = noisy_image(40, 25, 9);
    write_png(tmp.path("a.png"), img);
    ASSERT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("a.png").c_str(), tmp.path("d.bmp").c_str()), 1);
    EXPECT_STREQ(ovimar_last_error(), "");
    const Image out = decode(tmp.path("d.bmp"));
    ASSERT_EQ(out.width, 40);
    for (int y = 0; y < out.height; y++) {
        for (int x = 0; x < out.width; x++) {
            const Rgba o = out.at(x, y);
            ASSERT_TRUE(o.r == o.g && o.g == o.b && o.a == 255 && o.r >= 130 && o.r <= 232) << x << "," << y;
        }
    }
}

TEST(Diff, ExtensionChoosesTheFormat) {
    TempDir tmp;
    write_png(tmp.path("a.png"), noisy_image(16, 16, 1));
    write_png(tmp.path("b.png"), noisy_image(16, 16, 2));
    const std::string a = tmp.path("a.png"), b = tmp.path("b.png");
    ASSERT_EQ(mkdir(tmp.path("dir.old").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.path("out").c_str(), 0700), 0);
    // Relative paths, so that a name can start with the dot.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(tmp.path("").c_str()), 0);
    struct Case {
        const char *path, *format;
    } cases[] = {
        {"d.JPG", "jpeg"}, {"d.Jpeg", "jpeg"}, {"d.jpeg", "jpeg"}, {"d.BMP", "bmp"},
        {"d.png", "png"},  {"d.tga", "png"},   {"plain", "png"},   {".jpg", "png"},
        {"dir.old/out", "png"}, {"out/.jpg", "jpeg"}, {"d.", "png"},
        {"d.jpegjpegjpegjpeg", "png"},  // cut to 15 bytes, matches nothing
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ovimar_diff(a.c_str(), b.c_str(), c.path), 1) << c.path << ": " << ovimar_last_error();
        EXPECT_EQ(format_of(c.path), c.format) << c.path;
        const Image out = decode(c.path);
        EXPECT_EQ(out.width, 16) << c.path;
        EXPECT_EQ(out.height, 16) << c.path;
    }
    ASSERT_EQ(chdir(previous), 0);
}

TEST(Diff, WrittenBytesEqualTheEncodersOwnFileOutput) {
    // The library writes through the encoders' callbacks; the file must be
    // byte for byte what the encoders' file functions write for the same
    // pixels. The expected pixels are made here from the documented rule.
    TempDir tmp;
    const Image a = noisy_image(45, 31, 3);
    Image b = a;
    for (int x = 5; x < 20; x++) b.set(x, 10, {0, 0, 0, 255});
    Image expected(45, 31, {0, 0, 0, 255});
    for (int y = 0; y < 31; y++) {
        for (int x = 0; x < 45; x++) {
            const bool differs = y == 10 && x >= 5 && x < 20;
            expected.set(x, y, differs ? Rgba{255, 0, 0, 255} : expected_grey(a.at(x, y)));
        }
    }
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    for (const char *name : {"d.png", "d.bmp", "d.jpg"}) {
        const std::string out = tmp.path(name), ref = tmp.path(std::string("ref-") + name);
        ASSERT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), out.c_str()), 1);
        write_with_stb(ref, expected, name + 2);
        EXPECT_EQ(read_bytes(out), read_bytes(ref)) << name;
    }
    const Image png = decode(tmp.path("d.png"));
    EXPECT_EQ(png.px, expected.px);
    EXPECT_EQ(decode(tmp.path("d.bmp")).px, expected.px);
}

TEST(Diff, ExistingFileIsReplaced) {
    TempDir tmp;
    write_bytes(tmp.path("d.png"), std::vector<uint8_t>(100000, 0xAB));
    const Image out = diff_of(Image(3, 2, {0, 0, 0, 255}), Image(3, 2, {0, 0, 0, 255}), tmp, "d.png");
    ASSERT_EQ(out.width, 3);
    EXPECT_LT(read_bytes(tmp.path("d.png")).size(), 1000u);
}

TEST(Diff, Failures) {
    TempDir tmp;
    write_png(tmp.path("a.png"), Image(2, 2, {0, 0, 0, 255}));
    const std::string a = tmp.path("a.png");
    const std::string out = tmp.path("d.png");
    const std::string missing = tmp.path("missing.png");
    const std::string no_dir = tmp.path("no/such/dir/d.png");
    struct Case {
        const char *a, *b, *out;
        std::string message;
    } cases[] = {
        {nullptr, nullptr, nullptr, "Null or empty output image path"},
        {a.c_str(), a.c_str(), "", "Null or empty output image path"},
        {nullptr, a.c_str(), out.c_str(), "Null image path or metrics pointer"},
        {a.c_str(), nullptr, out.c_str(), "Null image path or metrics pointer"},
        {a.c_str(), missing.c_str(), out.c_str(), "Failed to load '" + missing + "': Unable to open file"},
        {a.c_str(), a.c_str(), no_dir.c_str(), "Failed to write diff output file '" + no_dir + "'"},
        // Opens, but every write fails: no space left on the device.
        {a.c_str(), a.c_str(), "/dev/full", "Failed to write diff output file '/dev/full'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ovimar_diff(c.a, c.b, c.out), 0) << c.message;
        EXPECT_EQ(std::string(ovimar_last_error()), c.message);
    }
    EXPECT_EQ(format_of(out), "missing or empty") << "no file for a failed comparison";
}

// ---- the output file: what a failed write leaves, and what is replaced ----

namespace {

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Two different 64 x 64 images as a.png and b.png; their difference image
// takes a few kilobytes in every format.
struct DiffInputs {
    TempDir tmp;
    std::string a = tmp.path("a.png"), b = tmp.path("b.png");
    DiffInputs() {
        write_png(a, noisy_image(64, 64, 1));
        write_png(b, noisy_image(64, 64, 2));
    }
};

// Runs ovimar_diff with writes limited to `limit` bytes per file and
// SIGXFSZ ignored: a write past the limit fails with EFBIG, as on a full
// disk. Nothing is asserted while the limit holds.
int diff_with_file_size_limit(rlim_t limit, const std::string &a, const std::string &b, const std::string &out) {
    struct rlimit old;
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) return -1;
    struct rlimit small = old;
    small.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return -1;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    const int result = ovimar_diff(a.c_str(), b.c_str(), out.c_str());
    signal(SIGXFSZ, previous);
    setrlimit(RLIMIT_FSIZE, &old);
    return result;
}

}  // namespace

TEST(DiffOutput, AFailedWriteLeavesThePathAsItWas) {
    const std::vector<uint8_t> old_bytes(100000, 0xAB);
    for (const char *name : {"d.png", "d.jpg", "d.bmp"}) {
        DiffInputs in;
        const std::string out = in.tmp.path(name);
        write_bytes(out, old_bytes);
        const std::set<std::string> before = names_in(in.tmp.path(""));
        EXPECT_EQ(diff_with_file_size_limit(512, in.a, in.b, out), 0) << name;
        EXPECT_EQ(std::string(ovimar_last_error()), "Failed to write diff output file '" + out + "'");
        EXPECT_TRUE(read_bytes(out) == old_bytes) << name << ": the old content is gone";
        EXPECT_EQ(names_in(in.tmp.path("")), before) << name << ": a temporary file is left over";

        // A new path: nothing is left there.
        const std::string fresh = in.tmp.path(std::string("new-") + name);
        EXPECT_EQ(diff_with_file_size_limit(512, in.a, in.b, fresh), 0) << name;
        EXPECT_EQ(names_in(in.tmp.path("")), before) << name;
        // Without the limit the same call writes the file.
        EXPECT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), fresh.c_str()), 1) << ovimar_last_error();
        EXPECT_EQ(decode(fresh).width, 64) << name;
    }
}

TEST(DiffOutput, AFailedWriteOverTheFirstInputKeepsIt) {
    DiffInputs in;
    const std::vector<uint8_t> a_bytes = read_bytes(in.a);
    const std::set<std::string> before = names_in(in.tmp.path(""));
    EXPECT_EQ(diff_with_file_size_limit(512, in.a, in.b, in.a), 0);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to write diff output file '" + in.a + "'");
    EXPECT_TRUE(read_bytes(in.a) == a_bytes) << "the first input was destroyed";
    EXPECT_EQ(names_in(in.tmp.path("")), before);
    // Written for real, the difference image replaces the first input.
    EXPECT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), in.a.c_str()), 1) << ovimar_last_error();
    EXPECT_FALSE(read_bytes(in.a) == a_bytes);
    EXPECT_EQ(names_in(in.tmp.path("")), before);
}

TEST(DiffOutput, ALinkedOutputReplacesTheLinksTarget) {
    DiffInputs in;
    ASSERT_EQ(mkdir(in.tmp.path("links").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(in.tmp.path("files").c_str(), 0700), 0);
    const std::string target = in.tmp.path("files/target.png");
    write_bytes(target, std::vector<uint8_t>(5000, 0xCD));
    // A relative link to a relative link to the file, and a dangling link.
    ASSERT_EQ(symlink("../files/target.png", in.tmp.path("files/second").c_str()), 0);
    ASSERT_EQ(symlink("../files/second", in.tmp.path("links/out.png").c_str()), 0);
    ASSERT_EQ(symlink("../files/absent.png", in.tmp.path("links/dangling.png").c_str()), 0);
    const std::set<std::string> links = names_in(in.tmp.path("links")), files = names_in(in.tmp.path("files"));

    ASSERT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), in.tmp.path("links/out.png").c_str()), 1) << ovimar_last_error();
    struct stat st;
    ASSERT_EQ(lstat(in.tmp.path("links/out.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
    EXPECT_EQ(std::filesystem::read_symlink(in.tmp.path("links/out.png")), "../files/second");
    EXPECT_EQ(decode(target).width, 64);
    EXPECT_EQ(names_in(in.tmp.path("links")), links);
    EXPECT_EQ(names_in(in.tmp.path("files")), files);

    // A failed write through the link keeps the target's bytes.
    const std::vector<uint8_t> written = read_bytes(target);
    EXPECT_EQ(diff_with_file_size_limit(512, in.b, in.a, in.tmp.path("links/out.png")), 0);
    EXPECT_TRUE(read_bytes(target) == written);
    EXPECT_EQ(names_in(in.tmp.path("files")), files);

    // Through a dangling link, the link's target is created.
    ASSERT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), in.tmp.path("links/dangling.png").c_str()), 1);
    EXPECT_EQ(decode(in.tmp.path("files/absent.png")).width, 64);
}

TEST(DiffOutput, AReplacedFileKeepsItsModeOwnerAndGroup) {
    DiffInputs in;
    const std::string out = in.tmp.path("d.png");
    write_bytes(out, std::vector<uint8_t>(3000, 0xEE));
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
    }
    // A reader that has the old file open keeps reading the old bytes: the
    // file was replaced, not truncated.
    const int reader = open(out.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), out.c_str()), 1) << ovimar_last_error();
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    unsigned char first = 0;
    EXPECT_EQ(pread(reader, &first, 1, 0), 1);
    EXPECT_EQ(first, 0xEE);
    close(reader);
    EXPECT_EQ(decode(out).width, 64);

    // A new file gets the mode fopen would give it: 0666 less the umask.
    const mode_t previous = umask(027);
    ASSERT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), in.tmp.path("new.png").c_str()), 1);
    umask(previous);
    ASSERT_EQ(stat(in.tmp.path("new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(DiffOutput, FilesThatARenameWouldChangeAreWrittenInPlace) {
    DiffInputs in;
    const std::set<std::string> before = names_in(in.tmp.path(""));
    // A file with two links: both names show the new image.
    const std::string first = in.tmp.path("first.png"), second = in.tmp.path("second.png");
    write_bytes(first, std::vector<uint8_t>(3000, 0x11));
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    ASSERT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), first.c_str()), 1) << ovimar_last_error();
    EXPECT_EQ(decode(second).width, 64);
    EXPECT_TRUE(read_bytes(first) == read_bytes(second));

    // /proc/self/fd/N names an open file: that file is written.
    const std::string held = in.tmp.path("held.png");
    write_bytes(held, std::vector<uint8_t>(3000, 0x22));
    const int fd = open(held.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), proc_path.c_str()), 1) << ovimar_last_error();
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ((size_t)st.st_size, read_bytes(held).size());
    EXPECT_EQ(decode(held).width, 64);
    close(fd);

    // Devices: /dev/null takes everything and stays a device.
    EXPECT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), "/dev/null"), 1) << ovimar_last_error();
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A FIFO: the reader gets the whole image.
    const std::string fifo = in.tmp.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        alarm(30);  // never left waiting for a writer that does not come
        const std::vector<uint8_t> got = read_bytes(fifo);
        write_bytes(in.tmp.path("from-pipe.png"), got);
        _exit(0);
    }
    EXPECT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), fifo.c_str()), 1) << ovimar_last_error();
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(decode(in.tmp.path("from-pipe.png")).width, 64);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    std::set<std::string> expected = before;
    expected.insert({"first.png", "second.png", "held.png", "pipe", "from-pipe.png"});
    EXPECT_EQ(names_in(in.tmp.path("")), expected) << "a temporary file is left over";
}

TEST(DiffOutput, APathThatCannotBeWrittenFailsAndStaysAsItWas) {
    DiffInputs in;
    // A directory.
    ASSERT_EQ(mkdir(in.tmp.path("dir.png").c_str(), 0700), 0);
    EXPECT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), in.tmp.path("dir.png").c_str()), 0);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to write diff output file '" + in.tmp.path("dir.png") + "'");
    EXPECT_TRUE(std::filesystem::is_directory(in.tmp.path("dir.png")));
    // A read-only file (root may write any file, so only as another user).
    if (geteuid() != 0) {
        const std::string locked = in.tmp.path("locked.png");
        write_bytes(locked, std::vector<uint8_t>(300, 0x33));
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        EXPECT_EQ(ovimar_diff(in.a.c_str(), in.b.c_str(), locked.c_str()), 0);
        EXPECT_TRUE(read_bytes(locked) == std::vector<uint8_t>(300, 0x33));
    }
}

TEST(DiffOutput, AJpegSideAbove65535FailsAndLeavesThePath) {
    // A JPEG stores each side in 16 bits; the encoder would write the width
    // modulo 65536 (here 0) and report success.
    TempDir tmp;
    const Image wide = noisy_image(65536, 2, 4);
    write_png(tmp.path("wide.png"), wide);
    const std::string a = tmp.path("wide.png"), out = tmp.path("d.jpg");
    const std::vector<uint8_t> old_bytes(1000, 0x44);
    write_bytes(out, old_bytes);
    EXPECT_EQ(ovimar_diff(a.c_str(), a.c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to write diff output file '" + out + "'");
    EXPECT_TRUE(read_bytes(out) == old_bytes);
    EXPECT_EQ(names_in(tmp.path("")), (std::set<std::string>{"wide.png", "d.jpg"}));
    // PNG and BMP hold that size.
    for (const char *name : {"d.png", "d.bmp"}) {
        ASSERT_EQ(ovimar_diff(a.c_str(), a.c_str(), tmp.path(name).c_str()), 1) << name;
        const Image back = decode(tmp.path(name));
        EXPECT_EQ(back.width, 65536) << name;
        EXPECT_EQ(back.height, 2) << name;
    }
}
