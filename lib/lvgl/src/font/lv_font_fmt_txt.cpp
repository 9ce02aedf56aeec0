/*
 * Turns a code point into a glyph id through the font's character maps, then uses the id to index
 * the glyph table for metrics and, through it, the bitmap array. Id 0 means no glyph, so a miss in
 * one map moves on to the next. The metrics call leaves the id and the font in the descriptor, and
 * the bitmap call reads both back, so it has to come second.
 */
#include "lv_font_fmt_txt.h"

namespace {

uint32_t cmap_lookup(const lv_font_fmt_txt_cmap_t* cmap, uint32_t letter) {
    const uint32_t rcp = letter - cmap->range_start;
    if (letter < cmap->range_start || rcp >= cmap->range_length) return 0;
    switch (cmap->type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return cmap->glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
            const auto* ofs = static_cast<const uint8_t*>(cmap->glyph_id_ofs_list);
            return cmap->glyph_id_start + ofs[rcp];
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            // Binary search in the ascending offsets.
            uint32_t lo = 0, hi = cmap->list_length;
            // Finds the first offset not below rcp. With offsets 0, 3, 7 and rcp 3, lo ends at 1,
            // so the tiny form returns glyph_id_start + 1.
            while (lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                if (cmap->unicode_list[mid] < rcp) lo = mid + 1;
                else hi = mid;
            }
            if (lo >= cmap->list_length || cmap->unicode_list[lo] != rcp) return 0;
            if (cmap->type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cmap->glyph_id_start + lo;
            return cmap->glyph_id_start + static_cast<const uint16_t*>(cmap->glyph_id_ofs_list)[lo];
        }
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t lv_font_fmt_txt_get_glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for (uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const uint32_t id = cmap_lookup(&fdsc->cmaps[i], letter);
        if (id) return id;
    }
    return 0;
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    const uint32_t id = lv_font_fmt_txt_get_glyph_id(fdsc, letter);
    if (id == 0) return false;
    const lv_font_fmt_txt_glyph_dsc_t* g = &fdsc->glyph_dsc[id];
    // Rounds 1/16 pixels to the nearest pixel: 119 gives 7, 120 gives 8.
    dsc->adv_w = (uint16_t)((g->adv_w + 8) >> 4);
    dsc->box_w = g->box_w;
    dsc->box_h = g->box_h;
    dsc->ofs_x = g->ofs_x;
    dsc->ofs_y = g->ofs_y;
    dsc->format = (lv_font_glyph_format_t)fdsc->bpp;
    dsc->is_placeholder = 0;
    dsc->gid.index = id;
    dsc->resolved_font = font;
    return true;
}

const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t*) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(dsc->resolved_font->dsc);
    if (fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN) return NULL;
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[dsc->gid.index].bitmap_index];
}

}  // extern "C"
