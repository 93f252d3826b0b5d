// The pixel match rule, shared by the comparison and the difference image:
// two RGBA pixels differ when their largest absolute channel difference
// exceeds kMatchTolerance (3 or more); otherwise they match.
#ifndef OVIMAR_MATCH_RULE_H
#define OVIMAR_MATCH_RULE_H

static const int kMatchTolerance = 2;

static inline int largest_channel_difference(const unsigned char *a, const unsigned char *b) {
    int largest = 0;
    for (int c = 0; c < 4; c++) {
        const int d = a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
        largest = d > largest ? d : largest;
    }
    return largest;
}

#endif
