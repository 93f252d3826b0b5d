/*
 * Loads two images as one canvas pair, counts how they differ, and makes the difference image,
 * composite, overlay and thumbnail from the same state. measure has to succeed first, because it
 * fills the pair that the others read. Marks, labelled changes and the rendering are made on
 * demand and kept. Rendering replaces the first image's pixels, so whatever needs the originals
 * must be taken before it.
 */
#include "pair/judge.h"

#include <cerrno>
#include <cstring>

#include "engine.h"
#include "pair/image_header.h"

// The rendered and marked flags go from false to true and are not reset, so one object serves one
// measured pair.
struct pair_judgement::state {
    canvas_pair pair{};
    bool rendered = false, identical = false;
    engine_rule rule;
    std::vector<uint8_t> marks;  // one tolerance_mark per canvas pixel, once marked
    bool marked = false;
    uint64_t counted = 0;        // all counted pixels, masked or not
    uint64_t antialiased = 0;    // all anti-aliased ones
    std::optional<change_map> changes;
    std::vector<pixel_rect> masks;
    bool keep_first = false;
    std::vector<unsigned char> first;  // the first image's canvas pixels, kept for the composite

    ~state() { engine_release(&pair); }

    // Rendering overwrites the first image: the marks (for the regions and
    // the overlay), and the first image when the composite needs it, are
    // taken first. The library's own rendering unless the marks say more
    // than its rule does (a tolerance, or padding).
    void render() {
        // A difference image and a composite share one rendering; a second pass would take the
        // already rendered picture for the first image.
        if (rendered) return;
        mark();
        if (keep_first) first.assign(pair.a, pair.a + size_t(pair.width) * size_t(pair.height) * 4);
        if (rule.tolerance || pair.padded) {
            engine_render(&pair, marks.data());
        } else {
            engine_render(&pair, nullptr);
        }
        rendered = true;
    }

    // Fills marks and both totals over the whole canvas, masks ignored. It must see the original
    // pixels, which is why render calls it before drawing.
    void mark() {
        if (marked) return;
        marks.resize(size_t(pair.width) * size_t(pair.height));
        const engine_counts counts = engine_mark(pair, rule, marks.data());
        counted = counts.counted;
        antialiased = counts.antialiased;
        marked = true;
    }

    // The counted pixels outside the masks, labelled.
    void label() {
        if (changes) return;
        if (identical) {
            changes = change_map{};
            return;
        }
        mark();
        std::vector<uint8_t> counted_marks(marks.size());
        // The 0 or 1 flags go into a separate buffer because the masks are cleared from it, while
        // marks must keep the masked pixels for the rendering and the overlay.
        for (size_t i = 0; i < marks.size(); i++) counted_marks[i] = marks[i] == TOL_COUNTED;
        clear_masked(counted_marks.data(), pair.width, pair.height, masks);
        changes = label_changes(counted_marks.data(), pair.width, pair.height);
    }
};

pair_judgement::pair_judgement() : s_(new state) {}
pair_judgement::~pair_judgement() = default;

bool pair_judgement::measure(const std::string &a, const std::string &b, const pair_rule &rule,
                             const similarity_need &need, bool perceptual, const std::vector<pixel_rect> &masks,
                             pair_measure *out, std::string *error) {
    state &s = *s_;
    canvas_request request;
    request.pad = rule.pad;
    request.hashes = perceptual;
    if (!engine_load(a.c_str(), b.c_str(), request, &s.pair)) {
        *error = engine_error();
        return false;
    }
    // Giving a threshold is what turns tolerance on, even one of 0. Without it ignore_antialiasing
    // has no effect.
    s.rule.tolerance = rule.threshold.has_value();
    if (rule.threshold) s.rule.yiq = tolerance_rule{*rule.threshold, rule.ignore_antialiasing};
    // Masks can be clipped only now, since the canvas size is known only after loading.
    s.masks = clip_to_canvas(masks, s.pair.width, s.pair.height);

    pair_measure m;
    m.threshold = rule.threshold;
    m.ignore_antialiasing = rule.threshold && rule.ignore_antialiasing;
    m.total_pixels = uint64_t(s.pair.width) * uint64_t(s.pair.height);
    if (s.pair.padded) {
        // No similarity on a padded canvas; the library's rule still counts
        // its differing pixels, the padding among them.
        m.padded = true;
        m.similarity_known = false;
        engine_rule exact;
        s.marks.resize(size_t(m.total_pixels));
        m.different_pixels = engine_mark(s.pair, exact, s.marks.data()).counted;
        // Without a tolerance these marks already follow the run's own rule and are kept. With
        // one, marked stays false and mark() later overwrites the buffer.
        if (!s.rule.tolerance) {
            s.marked = true;
            s.counted = m.different_pixels;
        }
    } else {
        const image_metrics lib = engine_metrics(s.pair);
        m.identical = lib.identical != 0;
        m.different_pixels = lib.different_pixels;
        m.total_pixels = lib.total_pixels;
        m.similarity = lib.similarity;
        apply_similarity_need(need, &m);
    }
    s.identical = m.identical;
    if (perceptual) m.perceptual = m.identical ? 100.0f : engine_perceptual(s.pair);

    if (m.identical) {
        m.counted_pixels = 0;
    } else if (s.rule.tolerance) {
        s.mark();
        m.counted_pixels = s.counted;
        m.antialiased_pixels = s.antialiased;
        // The total from mark() covers the whole canvas, so with masks the anti-aliased pixels are
        // counted again outside them.
        if (!s.masks.empty()) {
            // The anti-aliased pixels left out, like the counted ones,
            // outside the masks.
            std::vector<uint8_t> aa(s.marks.size());
            for (size_t i = 0; i < aa.size(); i++) aa[i] = s.marks[i] == TOL_ANTIALIASED;
            clear_masked(aa.data(), s.pair.width, s.pair.height, s.masks);
            m.antialiased_pixels = 0;
            for (uint8_t v : aa) m.antialiased_pixels += v;
        }
    } else {
        m.counted_pixels = m.different_pixels;
    }
    if (!s.masks.empty()) {
        // With nothing counted there is nothing to label; storing an empty map also makes later
        // label() calls return at once.
        if (m.counted_pixels == 0) {
            s.changes = change_map{};
        } else {
            s.label();
        }
        // With 10 counted pixels, 4 of them under masks, both figures become 6, while
        // different_pixels keeps its unmasked value.
        m.different_pixels_outside_masks = s.changes->differing;
        m.counted_pixels = s.changes->differing;
    }
    *out = m;
    return true;
}

const std::vector<pixel_rect> &pair_judgement::masks() const { return s_->masks; }

// Without masks measure does no labelling, so the first call here pays for it. The reference
// points into this object and lasts no longer than it.
const change_map &pair_judgement::changes() {
    s_->label();
    return *s_->changes;
}

bool pair_judgement::write_diff(const std::string &path, std::string *error, int *saved_errno) {
    state &s = *s_;
    s.render();
    // Cleared so that a nonzero errno after a failure comes from this write and not from an
    // earlier call. It is saved before engine_error is asked for the message.
    errno = 0;
    if (engine_write(path.c_str(), s.pair)) return true;
    *saved_errno = errno;
    *error = engine_error();
    return false;
}

// Must be called before write_diff if a composite is to follow: after rendering, the first image's
// pixels are gone and can no longer be copied.
void pair_judgement::keep_first_image() { s_->keep_first = true; }

bool pair_judgement::write_composite(const std::string &path, bool vertical, std::string *error, int *saved_errno) {
    state &s = *s_;
    s.keep_first = true;
    s.render();
    const size_t w = size_t(s.pair.width), h = size_t(s.pair.height);
    const size_t row = w * 4;
    // The second image is the first one's pixels when both files held the
    // same bytes (decoded once, and so rendered over too).
    const unsigned char *panels[3] = {s.first.data(), s.pair.a, s.pair.r == s.pair.a ? s.first.data() : s.pair.r};
    std::vector<unsigned char> out(row * h * 3);
    if (vertical) {
        for (int i = 0; i < 3; i++) memcpy(out.data() + size_t(i) * row * h, panels[i], row * h);
    } else {
        // Row y of panel i starts at (y * 3 + i) * row: at 100 pixels wide a row is 400 bytes, so
        // row 2 of the middle panel starts at byte 2800.
        for (size_t y = 0; y < h; y++)
            for (int i = 0; i < 3; i++) memcpy(out.data() + (y * 3 + size_t(i)) * row, panels[i] + y * row, row);
    }
    // This pair only borrows the buffer of out, so it is not passed to engine_release.
    canvas_pair composite{};
    composite.a = out.data();
    composite.width = vertical ? s.pair.width : s.pair.width * 3;
    composite.height = vertical ? s.pair.height * 3 : s.pair.height;
    errno = 0;
    if (engine_write(path.c_str(), composite)) return true;
    *saved_errno = errno;
    *error = engine_error();
    return false;
}

// An empty string means no overlay: identical images, no counted pixel, or a failed encoding.
// Masked pixels are drawn too, since the marks ignore masks.
std::string pair_judgement::overlay_png() {
    state &s = *s_;
    if (s.identical) return "";
    s.mark();
    if (s.counted == 0) return "";
    const size_t n = s.marks.size();
    std::unique_ptr<unsigned char[]> rgba(new unsigned char[n * 4]);
    for (size_t i = 0; i < n; i++) {
        // A counted pixel becomes opaque red (255, 0, 0, 255) and any other becomes four zero
        // bytes, fully transparent.
        const unsigned char v = s.marks[i] == TOL_COUNTED ? 255 : 0;
        rgba[4 * i] = v;
        rgba[4 * i + 1] = rgba[4 * i + 2] = 0;
        rgba[4 * i + 3] = v;
    }
    std::string png;
    if (!encode_png_rgba(rgba.get(), s.pair.width, s.pair.height, &png)) return "";
    return png;
}

std::string pair_judgement::thumbnail(const std::optional<pixel_rect> &around) {
    state &s = *s_;
    // The picture is scaled from pair.a, which holds the difference image only after rendering, so
    // write_diff or write_composite has to come first.
    if (!s.rendered) return "";
    const pixel_rect crop = thumbnail_crop(s.pair.width, s.pair.height, around);
    return thumbnail_png(thumbnail_scale(s.pair.a, s.pair.width, s.pair.height, crop, s.marked ? s.marks.data() : nullptr,
                                         TOL_COUNTED));
}

std::string thumbnail_png(const thumbnail_pixels &t) {
    std::string png;
    // A width of 0 or less gives an empty string, the same result as a failed encoding.
    if (t.width <= 0 || !encode_png(t.data.data(), t.width, t.height, t.channels, &png)) return "";
    return png;
}
