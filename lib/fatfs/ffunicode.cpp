// Character conversions: code page 437 <-> Unicode for short names, and the upper-case mapping used
// for name comparison, short names and exFAT name hashes. The mapping is the one of the standard
// exFAT up-case table, kept as ranges.
#include <stddef.h>
#include <stdint.h>

#include "fatfs/ff.h"

namespace {

// Unicode of CP437 bytes 0x80-0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct UpperRange {
    uint16_t first;  // first code point of the range
    uint8_t count;   // code points covered
    uint8_t pairs;   // 1: only every other code point (lower/upper pairs) maps
    int16_t delta;   // added to a mapped code point
};

// Must stay sorted by first and free of overlaps, because ff_wtoupper finds a range by binary
// search. Code points between ranges map to themselves. With pairs set, the lower-case letters are
// those at even offsets from first: {0x0101, 48, 1, -1} maps 0x0101 to 0x0100 and leaves 0x0102
// alone. count is a single byte, so a range longer than 255 has to be split.
constexpr UpperRange kUpper[] = {
    {0x0061, 26, 0, -32},
    {0x00E0, 23, 0, -32},
    {0x00F8, 7, 0, -32},
    {0x00FF, 1, 0, 121},
    {0x0101, 48, 1, -1},
    {0x0133, 6, 1, -1},
    {0x013A, 16, 1, -1},
    {0x014B, 46, 1, -1},
    {0x017A, 6, 1, -1},
    {0x0180, 1, 0, 195},
    {0x0183, 4, 1, -1},
    {0x0188, 1, 0, -1},
    {0x018C, 1, 0, -1},
    {0x0192, 1, 0, -1},
    {0x0195, 1, 0, 97},
    {0x0199, 1, 0, -1},
    {0x019A, 1, 0, 163},
    {0x019E, 1, 0, 130},
    {0x01A1, 6, 1, -1},
    {0x01A8, 1, 0, -1},
    {0x01AD, 1, 0, -1},
    {0x01B0, 1, 0, -1},
    {0x01B4, 4, 1, -1},
    {0x01B9, 1, 0, -1},
    {0x01BD, 1, 0, -1},
    {0x01BF, 1, 0, 56},
    {0x01C6, 1, 0, -2},
    {0x01C9, 1, 0, -2},
    {0x01CC, 1, 0, -2},
    {0x01CE, 15, 1, -1},
    {0x01DD, 1, 0, -79},
    {0x01DF, 18, 1, -1},
    {0x01F3, 1, 0, -2},
    {0x01F5, 1, 0, -1},
    {0x01F9, 40, 1, -1},
    {0x0223, 18, 1, -1},
    {0x023A, 1, 0, 10795},
    {0x023C, 1, 0, -1},
    {0x023E, 1, 0, 10792},
    {0x0242, 1, 0, -1},
    {0x0247, 10, 1, -1},
    {0x0253, 1, 0, -210},
    {0x0254, 1, 0, -206},
    {0x0256, 2, 0, -205},
    {0x0259, 1, 0, -202},
    {0x025B, 1, 0, -203},
    {0x0260, 1, 0, -205},
    {0x0263, 1, 0, -207},
    {0x0268, 1, 0, -209},
    {0x0269, 1, 0, -211},
    {0x026B, 1, 0, 10743},
    {0x026F, 1, 0, -211},
    {0x0272, 1, 0, -213},
    {0x0275, 1, 0, -214},
    {0x027D, 1, 0, 10727},
    {0x0280, 1, 0, -218},
    {0x0283, 1, 0, -218},
    {0x0288, 1, 0, -218},
    {0x0289, 1, 0, -69},
    {0x028A, 2, 0, -217},
    {0x028C, 1, 0, -71},
    {0x0292, 1, 0, -219},
    {0x037B, 3, 0, 130},
    {0x03AC, 1, 0, -38},
    {0x03AD, 3, 0, -37},
    {0x03B1, 17, 0, -32},
    {0x03C2, 1, 0, -31},
    {0x03C3, 9, 0, -32},
    {0x03CC, 1, 0, -64},
    {0x03CD, 2, 0, -63},
    {0x03D9, 24, 1, -1},
    {0x03F2, 1, 0, 7},
    {0x03F8, 1, 0, -1},
    {0x03FB, 1, 0, -1},
    {0x0430, 32, 0, -32},
    {0x0450, 16, 0, -80},
    {0x0461, 34, 1, -1},
    {0x048B, 54, 1, -1},
    {0x04C2, 13, 1, -1},
    {0x04CF, 1, 0, -15},
    {0x04D1, 68, 1, -1},
    {0x0561, 38, 0, -48},
    {0x1D7D, 1, 0, 3814},
    {0x1E01, 150, 1, -1},
    {0x1EA1, 90, 1, -1},
    {0x1F00, 8, 0, 8},
    {0x1F10, 6, 0, 8},
    {0x1F20, 8, 0, 8},
    {0x1F30, 8, 0, 8},
    {0x1F40, 6, 0, 8},
    {0x1F51, 8, 1, 8},
    {0x1F60, 8, 0, 8},
    {0x1F70, 2, 0, 74},
    {0x1F72, 4, 0, 86},
    {0x1F76, 2, 0, 100},
    {0x1F78, 2, 0, 128},
    {0x1F7A, 2, 0, 112},
    {0x1F7C, 2, 0, 126},
    {0x1F80, 8, 0, 8},
    {0x1F90, 8, 0, 8},
    {0x1FA0, 8, 0, 8},
    {0x1FB0, 2, 0, 8},
    {0x1FB3, 1, 0, 9},
    {0x1FCC, 1, 0, -9},
    {0x1FD0, 2, 0, 8},
    {0x1FE0, 2, 0, 8},
    {0x1FE5, 1, 0, 7},
    {0x1FFC, 1, 0, -9},
    {0x214E, 1, 0, -28},
    {0x2170, 16, 0, -16},
    {0x2184, 1, 0, -1},
    {0x24D0, 26, 0, -26},
    {0x2C30, 47, 0, -48},
    {0x2C61, 1, 0, -1},
    {0x2C68, 6, 1, -1},
    {0x2C76, 1, 0, -1},
    {0x2C81, 100, 1, -1},
    {0x2D00, 38, 0, -7264},
    {0xFF41, 26, 0, -32},
};

}  // namespace

// Returns 0 for another code page or a value above 0xFF, so 0 means no character except when oem
// itself is 0. Byte 0xE1 reads index 0x61 of the table and gives 0x00DF.
extern "C" WCHAR ff_oem2uni(WCHAR oem, WORD cp) {
    if (cp != 437) return 0;
    if (oem < 0x80) return oem;
    if (oem < 0x100) return kCp437High[oem - 0x80];
    return 0;
}

// Inverse of ff_oem2uni, by a linear search through the upper half: 0x00E9 is found at index 2 and
// becomes 0x82. A character outside the code page gives 0, which the caller has to tell apart from
// a real result.
extern "C" WCHAR ff_uni2oem(DWORD uni, WORD cp) {
    if (cp != 437) return 0;
    if (uni < 0x80) return static_cast<WCHAR>(uni);
    if (uni >= 0x10000) return 0;
    for (unsigned i = 0; i < 128; i++)
        if (kCp437High[i] == uni) return static_cast<WCHAR>(0x80 + i);
    return 0;
}

// Maps one code point and returns it unchanged when it has no upper-case form in kUpper. 0x00E9
// falls in the range at 0x00E0 and becomes 0x00C9.
extern "C" DWORD ff_wtoupper(DWORD uni) {
    // Also guarantees that the first range, at 0x0061, starts at or below uni, which the search
    // assumes without testing it.
    if (uni < 0x61) return uni;
    if (uni >= 0x10000) return uni;
    // Binary search for the last range starting at or below uni.
    size_t lo = 0, hi = sizeof(kUpper) / sizeof(kUpper[0]);
    // Range lo starts at or below uni, while hi is the end or a range starting above it. Both hold
    // on each round, so lo is the answer once the two are neighbours.
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (kUpper[mid].first <= uni) lo = mid; else hi = mid;
    }
    const UpperRange& r = kUpper[lo];
    // The range found may end before uni: 0x00F7 leads to the range at 0x00E0, whose 23 code
    // points stop at 0x00F6.
    if (uni < r.first || uni >= static_cast<DWORD>(r.first) + r.count) return uni;
    if (r.pairs && ((uni - r.first) & 1u)) return uni;
    // Computed signed because most deltas are negative; some lead upwards, as 0x00FF plus 121
    // gives 0x0178.
    return static_cast<DWORD>(static_cast<int32_t>(uni) + r.delta);
}
