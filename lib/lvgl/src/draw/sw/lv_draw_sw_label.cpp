// Text: lines laid out as lv_text_get_next_line breaks them inside the task's area, each letter's
// bitmap blended in the text colour. Letters a font lacks are drawn as an outlined box.
#include "../../font/lv_font.h"
#include "../../misc/lv_text.h"
#include "../../stdlib/lv_string.h"
#include "lv_draw_sw.h"
#include "lv_draw_sw_blend.h"

namespace {

// Coverage of pixel (x, y) of a glyph bitmap in `format`.
uint32_t glyph_px(const uint8_t* bitmap, lv_font_glyph_format_t format, uint32_t w, uint32_t x, uint32_t y) {
    // The format's value itself serves as the number of bits per pixel; draw_letter turns away
    // NONE and values above A8 before calling.
    const uint32_t bpp = format;
    // Bits run on from row to row without padding: in a 1-bit glyph 5 wide, pixel (2, 1) is bit 7,
    // the last of the first byte.
    const uint32_t bit = (y * w + x) * bpp;
    const uint32_t v = (bitmap[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
    switch (bpp) {
        case 1: return v ? 255u : 0u;
        case 2: return v * 85u;
        case 4: return v * 17u;
        default: return v;
    }
}

// What all letters of one label share. lv_draw_sw_label fills it once and the drawing only reads
// it.
struct Pen {
    lv_draw_task_t* t;
    lv_area_t clip;  // task clip, layer buffer
    lv_color_format_t cf;
    uint32_t px_size;
    lv_color_t color;
    uint32_t opa;
    lv_blend_mode_t mode;

    // Takes layer coordinates and a coverage of 0..255. The test is made per pixel because a
    // letter may lie across the edge of the clip, and the address below is valid only inside it.
    void dot(int32_t x, int32_t y, uint32_t a) const {
        if (x < clip.x1 || x > clip.x2 || y < clip.y1 || y > clip.y2) return;
        lv_layer_t* layer = t->target_layer;
        auto* p = static_cast<uint8_t*>(
            lv_draw_buf_goto_xy(layer->draw_buf, (uint32_t)(x - layer->buf_area.x1), (uint32_t)(y - layer->buf_area.y1)));
        lv_sw::blend_px(p, cf, color, lv_sw::scale(a, opa), mode);
    }
};

// Draws one letter with its pen position at (x, line_top).
void draw_letter(const Pen& pen, const lv_font_t* font, int32_t x, int32_t line_top, uint32_t letter, uint32_t next) {
    lv_font_glyph_dsc_t g;
    const bool found = lv_font_get_glyph_dsc(font, &g, letter, next);
    // A missing letter goes on only if the font offers a placeholder for it.
    if (!found && !g.is_placeholder) return;
    const int32_t gx = x + g.ofs_x;
    // The base line lies line_height - base_line below the top. With a height of 8, a base line of
    // 1, a box 6 high and ofs_y 0, the glyph starts one row down; a negative ofs_y lowers it
    // further.
    const int32_t gy = line_top + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    // Skips letters wholly outside before their bitmap is fetched. gx + box_w is one past the last
    // column, hence `<=`.
    if (gx > pen.clip.x2 || gy > pen.clip.y2 || gx + g.box_w <= pen.clip.x1 || gy + g.box_h <= pen.clip.y1) return;
    if (g.is_placeholder) {
        for (int32_t i = 0; i < g.box_w; i++) {
            pen.dot(gx + i, gy, 255);
            pen.dot(gx + i, gy + g.box_h - 1, 255);
        }
        // Leaves out the first and last row: the corners are already drawn, and blending them
        // twice would show at part opacity.
        for (int32_t j = 1; j + 1 < g.box_h; j++) {
            pen.dot(gx, gy + j, 255);
            pen.dot(gx + g.box_w - 1, gy + j, 255);
        }
        return;
    }
    const auto* bitmap = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&g, NULL));
    if (bitmap == NULL || g.format == LV_FONT_GLYPH_FORMAT_NONE || g.format > LV_FONT_GLYPH_FORMAT_A8) return;
    for (uint32_t y = 0; y < g.box_h; y++) {
        for (uint32_t xx = 0; xx < g.box_w; xx++) {
            const uint32_t a = glyph_px(bitmap, g.format, g.box_w, xx, y);
            if (a) pen.dot(gx + (int32_t)xx, gy + (int32_t)y, a);
        }
    }
    // Must stay after the last read of the bitmap, which the font may then reuse. The callback is
    // optional.
    if (g.resolved_font && g.resolved_font->release_glyph) g.resolved_font->release_glyph(g.resolved_font, &g);
}

}  // namespace

extern "C" {

// Walks the text line by line with `at` as byte offset, and letter by letter with `i`, stopping at
// the lower and right edges of the clip.
void lv_draw_sw_label(lv_draw_task_t* t, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    const lv_font_t* font = dsc->font;
    if (dsc->opa <= LV_OPA_MIN || dsc->text == NULL || font == NULL) return;
    Pen pen;
    pen.t = t;
    if (!lv_area_intersect(&pen.clip, coords, &t->clip_area) ||
        !lv_area_intersect(&pen.clip, &pen.clip, &t->target_layer->buf_area)) {
        return;
    }
    pen.cf = (lv_color_format_t)t->target_layer->draw_buf->header.cf;
    pen.px_size = lv_color_format_get_size(pen.cf);
    pen.color = dsc->color;
    pen.opa = dsc->opa >= LV_OPA_MAX ? 255u : dsc->opa;
    pen.mode = dsc->blend_mode;

    const char* text = dsc->text;
    // A length of 0 means the text runs to its terminator.
    const uint32_t len = dsc->text_length ? dsc->text_length : (uint32_t)lv_strlen(text);
    const int32_t w = lv_area_get_width(coords);
    const auto flag = (lv_text_flag_t)dsc->flag;
    const int32_t line_step = font->line_height + dsc->line_space;
    int32_t line_top = coords->y1 + dsc->ofs_y;
    uint32_t at = 0;
    while (at < len && line_top <= pen.clip.y2) {
        int32_t line_w;
        const uint32_t n = lv_text_get_next_line(&text[at], len - at, font, dsc->letter_space, w, &line_w, flag);
        // Without this a line that takes no bytes would repeat for ever.
        if (n == 0) break;
        // Lines above the clip are still measured, as the next line's start depends on them, but
        // not drawn.
        if (line_top + font->line_height > pen.clip.y1) {
            int32_t x = coords->x1 + dsc->ofs_x;
            if (dsc->align == LV_TEXT_ALIGN_CENTER) x += (w - line_w) / 2;
            else if (dsc->align == LV_TEXT_ALIGN_RIGHT) x += w - line_w;
            uint32_t i = at;
            while (i < at + n && x <= pen.clip.x2) {
                const uint32_t letter = lv_text_encoded_next(text, &i);
                // A copy of the position, so that looking at the following letter does not move
                // `i`. The last letter of a line gets 0, so it is not kerned against the next
                // line.
                uint32_t peek = i;
                const uint32_t next = i < at + n ? lv_text_encoded_next(text, &peek) : 0;
                // Ends the drawing of this line only; `at` still moves past the break by `n`.
                if (letter == '\n' || letter == '\r') break;
                draw_letter(pen, font, x, line_top, letter, next);
                const int32_t adv = lv_font_get_glyph_width(font, letter, next);
                // Letters without an advance add no letter space either, so they leave no gap.
                if (adv > 0) x += adv + dsc->letter_space;
            }
        }
        at += n;
        line_top += line_step;
    }
}

}  // extern "C"
