/*
 * Decodes UTF-8, measures text in a font and splits it into lines. Text is stepped through with
 * lv_text_encoded_next, so positions are byte offsets while widths belong to decoded letters.
 * lv_text_get_size calls lv_text_get_next_line repeatedly, moves on by the byte count it returns
 * and keeps the widest line. No state is kept between calls.
 */
#include "lv_text.h"

#include "../font/lv_font.h"
#include "../stdlib/lv_string.h"
#include "lv_math.h"

namespace {

// The walk stops before the set's terminator, so letter 0 never matches.
bool is_break_char(uint32_t letter) {
    for (const char* p = LV_TEXT_BREAK_CHARS; *p; p++) {
        if ((uint32_t)(uint8_t)*p == letter) return true;
    }
    return false;
}

bool is_line_end(uint32_t letter) { return letter == '\n' || letter == '\r'; }

}  // namespace

extern "C" {

uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(txt);
    const uint32_t at = *i;
    const uint8_t c = s[at];
    // The index stays on the terminator, so asking again still gives 0.
    if (c == 0) return 0;
    uint32_t extra;
    uint32_t value;
    if (c < 0x80) {
        *i = at + 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        value = c & 0x07;
    } else {
        *i = at + 1;
        // Reached by a stray continuation byte or a lead byte from 0xF8 up.
        return c;
    }
    for (uint32_t k = 1; k <= extra; k++) {
        // The terminator is not a continuation byte either, so a sequence cut off by the end of
        // the text stops here instead of reading past it.
        if ((s[at + k] & 0xC0) != 0x80) {
            *i = at + 1;  // truncated sequence: the lead byte alone
            return c;
        }
        // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, then (3 << 6) | 0x29
        // = 0xE9.
        value = (value << 6) | (s[at + k] & 0x3F);
    }
    *i = at + 1 + extra;
    return value;
}

uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t i = 0, n = 0;
    while (txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        n++;
    }
    return n;
}

uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id) {
    uint32_t i = 0;
    // A letter_id past the end gives the byte length of the text.
    for (uint32_t n = 0; n < letter_id && txt[i] != '\0'; n++) lv_text_encoded_next(txt, &i);
    return i;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    if (txt == NULL || font == NULL) return 0;
    int32_t width = 0;
    uint32_t i = 0;
    bool any = false;
    while (i < length && txt[i] != '\0') {
        const uint32_t letter = lv_text_encoded_next(txt, &i);
        uint32_t peek = i;
        // The last letter of the range gets 0 as its follower, so text beyond it does not affect
        // the width.
        const uint32_t next = i < length ? lv_text_encoded_next(txt, &peek) : 0;
        const int32_t adv = lv_font_get_glyph_width(font, letter, next);
        if (adv > 0) {
            width += adv + letter_space;
            any = true;
        }
    }
    // Each letter with an advance added one space, so the last is taken off: three letters of 8
    // with spacing 2 give 30 - 2 = 28.
    return any ? width - letter_space : 0;
}

uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag) {
    if (used_width) *used_width = 0;
    if (txt == NULL || txt[0] == '\0' || font == NULL || len == 0) return 0;
    if (flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    int32_t width = 0;         // width of the letters so far on the line
    uint32_t i = 0;
    uint32_t break_at = 0;     // after the last break character
    int32_t break_width = 0;   // the line's width up to that break character, trailing spaces excluded
    int32_t trimmed = 0;       // width without trailing spaces
    while (i < len && txt[i] != '\0') {
        const uint32_t start = i;
        const uint32_t letter = lv_text_encoded_next(txt, &i);
        if (is_line_end(letter)) {
            if (letter == '\r' && txt[i] == '\n' && i < len) i++;
            if (used_width) *used_width = trimmed;
            return i;
        }
        uint32_t peek = i;
        const uint32_t next = lv_text_encoded_next(txt, &peek);
        const int32_t adv = lv_font_get_glyph_width(font, letter, next);
        const int32_t w = width + (width > 0 && adv > 0 ? letter_space : 0) + adv;
        // The first letter is accepted even if it is too wide, so a call on non-empty text
        // consumes something and lv_text_get_size moves on. Spaces may run past the edge.
        if (w > max_width && letter != ' ' && start > 0) {
            // This letter does not fit: end at the last break, else break the word here.
            if (break_at > 0 && !(flag & LV_TEXT_FLAG_BREAK_ALL)) {
                // With letters 10 wide, no spacing and max_width 50, "ab cdef" overflows at "e":
                // the result is 3 bytes and a width of 20.
                if (used_width) *used_width = break_width;
                return break_at;
            }
            if (used_width) *used_width = trimmed;
            return start;
        }
        width = w;
        if (letter != ' ') trimmed = width;
        if (is_break_char(letter) || (flag & LV_TEXT_FLAG_BREAK_ALL)) {
            break_at = i;
            break_width = trimmed;
        }
    }
    if (used_width) *used_width = trimmed;
    return i;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (text == NULL || font == NULL) return;
    const int32_t line_height = lv_font_get_line_height(font);
    if (flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    uint32_t at = 0;
    int32_t lines = 0;
    const uint32_t total = (uint32_t)lv_strlen(text);
    while (at < total) {
        int32_t w;
        const uint32_t n = lv_text_get_next_line(&text[at], total - at, font, letter_space, max_width, &w, flag);
        if (n == 0) break;
        size_res->x = LV_MAX(size_res->x, w);
        lines++;
        at += n;
    }
    // A text ending in a line feed has an empty last line.
    if (lines == 0 || (total > 0 && text[total - 1] == '\n')) lines++;
    // Three lines of height 20 with line space 4 give 60 + 8 = 68.
    size_res->y = lines * line_height + (lines - 1) * line_space;
}

}  // extern "C"
