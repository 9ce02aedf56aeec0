// Text: UTF-8 decoding, line breaking and text sizes in a font. Lines break after a break
// character (LV_TEXT_BREAK_CHARS) where the next word would not fit, inside a word only when the
// word alone is wider than the line, and always at "\n" (or "\r\n").
#pragma once

#include "lv_area.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_TEXT_BREAK_CHARS " ,.;:-_)]}"
// Letters of a word that may go on the next line before a long word is broken instead of wrapped.
#define LV_TEXT_LINE_BREAK_LONG_LEN 0

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,     // no wrapping: lines break at "\n" only
    LV_TEXT_FLAG_FIT = 0x02,        // the width is the exact width of the text
    LV_TEXT_FLAG_BREAK_ALL = 0x04,  // break anywhere, not only after break characters
    LV_TEXT_FLAG_RECOLOR = 0x08,    // not supported here; ignored
} lv_text_flag_t;

// The next letter at *i (advancing *i past it); 0 at the end. Bytes that are not valid UTF-8 are
// taken one by one as their own value.
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
// Letters in the first `byte_len` bytes.
uint32_t lv_text_get_encoded_length(const char* txt);
// Byte offset of letter number `letter_id`.
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id);

// Width of `length` bytes of text on one line: the advances plus letter spaces between letters.
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
// Bytes of the next line of `txt` (at most `len` bytes) that fit into `max_width`, including the
// break character or line feed that ends it; the line's width (without trailing spaces and line
// feed) goes to `used_width` when given.
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag);
// The size of the text box: the widest line by the number of lines times the line height, plus
// line spaces between lines. An empty text is one line high and 0 wide.
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);

#ifdef __cplusplus
}
#endif
