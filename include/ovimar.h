/* ovimar - compare two raster image files.
 *
 * Every path is a NUL-terminated byte string handed to the system's file
 * functions as it is. Inputs may be JPEG, PNG, BMP, GIF, PSD, PIC, PNM, HDR
 * or TGA; each is decoded to 8-bit RGBA. The first image's size is the
 * canvas: a second image of another size is resized to it before pixels
 * are compared.
 *
 * Failures are reported in-band: -1.0f for percentages, 0 for integer
 * results, NULL for texts. The reason is then in ovimar_last_error().
 *
 * The library keeps two process-wide text buffers (the last error and the
 * last statistics text), so calls must not overlap: a host that calls from
 * several threads serialises its calls. A returned text stays at the same
 * address for the life of the library; copy it before the next call.
 */
#ifndef OVIMAR_H
#define OVIMAR_H

#ifdef __cplusplus
#define OVIMAR_NOEXCEPT noexcept
extern "C" {
#else
#define OVIMAR_NOEXCEPT
#endif

/* Empties the last-error text. Returns 1. Calling it is optional. */
int ovimar_init(void) OVIMAR_NOEXCEPT;

/* Empties the last-error text and the statistics text. */
void ovimar_cleanup(void) OVIMAR_NOEXCEPT;

/* The last failure's message (at most 1023 bytes), or "" when none has been
 * recorded since the buffer was last emptied. Never NULL; leaves the text
 * as it is. */
const char *ovimar_last_error(void) OVIMAR_NOEXCEPT;

/* Pixel similarity in percent, 0 to 100: 100 minus the mean absolute
 * channel difference on the first image's canvas. -1.0f on failure.
 * A NULL path fails with "Null image path or metrics pointer" (the
 * last-error text is otherwise left alone). With both paths given, the
 * call empties the last-error text first: after a success it is "", after
 * a failure it holds the reason. */
float ovimar_similarity(const char *path_a, const char *path_b) OVIMAR_NOEXCEPT;

/* The same comparison as one line of JSON:
 *   {"identical":false,"similarity":97.31,"different_pixels":12,"total_pixels":200}
 * "identical" is true only for equal sizes and equal decoded bytes;
 * "different_pixels" counts pixels whose largest channel difference is 3 or
 * more. Returns a process-wide buffer, or NULL on failure (the previous text
 * then stays in the buffer). NULL paths and the last-error text as for
 * ovimar_similarity. */
const char *ovimar_stats(const char *path_a, const char *path_b) OVIMAR_NOEXCEPT;

/* Writes a difference image of the first image's size to output_path:
 * pixels that differ (largest channel difference 3 or more) are opaque red,
 * the others an opaque grey from the first image's brightness (130 for
 * black to 232 for white). The extension picks the format, ignoring case:
 * .jpg/.jpeg give JPEG (quality 90), .bmp gives BMP, anything else PNG.
 * An existing file is replaced. Returns 1, or 0 on failure, including a
 * failed write (a full disk, for instance). A NULL or empty output_path is
 * checked first and fails with "Null or empty output image path"; NULL
 * input paths and the last-error text then go as for ovimar_similarity. */
int ovimar_diff(const char *path_a, const char *path_b, const char *output_path) OVIMAR_NOEXCEPT;

/* Perceptual similarity in percent: 100 - (100/64) * d, where d is the
 * number of differing bits of the two images' 64-bit DCT hashes. Each image
 * is hashed on its own, so sizes need not match. -1.0f on failure, with the
 * reason in the last-error text; a NULL path fails as a file that cannot be
 * opened ("Failed to load '(null)': Unable to open file"). Unlike the pixel
 * comparisons it leaves the last-error text alone on success. */
float ovimar_perceptual(const char *path_a, const char *path_b) OVIMAR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* OVIMAR_H */
