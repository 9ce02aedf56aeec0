/*
 * Resolves a letter to a glyph by trying a font and then its fallbacks in order. The descriptor
 * remembers the font that answered, and the bitmap request goes to that font, so the lookup has to
 * fill the descriptor first. Placeholders yield no bitmap.
 */
#include "lv_font.h"

#include "../stdlib/lv_string.h"

extern "C" {

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    lv_memzero(dsc, sizeof(*dsc));
    for (const lv_font_t* f = font; f != NULL; f = f->fallback) {
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, dsc, letter, letter_next)) {
            dsc->resolved_font = f;
            return true;
        }
    }
    if (font == NULL) return false;
    // Control characters take no space; other missing letters show as a box.
    if (letter < 0x20 || letter == 0x200B || letter == 0xFEFF) return false;
    dsc->resolved_font = font;
    dsc->is_placeholder = 1;
    // Integer halves: a line height of 25 gives a 12 x 12 box and, with 2 pixels added, an advance
    // of 14.
    dsc->box_h = (uint16_t)(font->line_height / 2);
    dsc->box_w = dsc->box_h;
    dsc->adv_w = (uint16_t)(dsc->box_w + 2);
    dsc->ofs_x = 1;
    dsc->ofs_y = 0;
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* f = dsc->resolved_font;
    if (f == NULL || dsc->is_placeholder || f->get_glyph_bitmap == NULL) return NULL;
    return f->get_glyph_bitmap(dsc, draw_buf);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t dsc;
    lv_font_get_glyph_dsc(font, &dsc, letter, letter_next);
    return dsc.adv_w;
}

const lv_font_t* lv_font_get_default(void) { return LV_FONT_DEFAULT; }

}  // extern "C"
