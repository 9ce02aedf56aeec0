#include "bdf_font.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace assets {

namespace {

bool parse_hex_row(const std::string& hex, int w, std::vector<bool>& row) {
    row.assign((size_t)w, false);
    if ((int)hex.size() * 4 < w) return false;
    for (int x = 0; x < w; x++) {
        const char c = hex[(size_t)x / 4];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return false;
        row[(size_t)x] = (v >> (3 - x % 4)) & 1;
    }
    return true;
}

}  // namespace

bool parse_bdf(const std::string& text, BdfFont& font, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    BdfGlyph g;
    bool in_char = false, in_bitmap = false, have_encoding = false;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(line_no) + ": " + what;
        return false;
    };
    bool started = false;
    while (std::getline(in, line)) {
        line_no++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (!started) {
            if (key != "STARTFONT") return fail("not a BDF font (no STARTFONT)");
            started = true;
            continue;
        }
        if (in_bitmap) {
            if (key == "ENDCHAR") {
                if ((int)g.rows.size() != g.h) return fail("bitmap has " + std::to_string(g.rows.size()) + " rows, BBX says " + std::to_string(g.h));
                if (have_encoding) font.glyphs[g.code] = g;
                in_bitmap = in_char = false;
                continue;
            }
            std::vector<bool> row;
            if ((int)g.rows.size() >= g.h || !parse_hex_row(key, g.w, row)) return fail("bad bitmap row '" + key + "'");
            g.rows.push_back(row);
            continue;
        }
        if (key == "FONT") {
            std::getline(words >> std::ws, font.name);
        } else if (key == "FONT_ASCENT") {
            words >> font.ascent;
        } else if (key == "FONT_DESCENT") {
            words >> font.descent;
        } else if (key == "STARTCHAR") {
            g = BdfGlyph{};
            in_char = true;
            have_encoding = false;
        } else if (in_char && key == "ENCODING") {
            long code = -1;
            words >> code;
            have_encoding = code >= 0;  // -1: a glyph without a code point
            g.code = (uint32_t)code;
        } else if (in_char && key == "DWIDTH") {
            if (!(words >> g.advance)) return fail("bad DWIDTH");
        } else if (in_char && key == "BBX") {
            if (!(words >> g.w >> g.h >> g.x_off >> g.y_off) || g.w < 0 || g.h < 0 || g.w > 255 || g.h > 255) {
                return fail("bad BBX");
            }
        } else if (in_char && key == "BITMAP") {
            in_bitmap = true;
        }
    }
    if (!started) {
        error = "not a BDF font (empty)";
        return false;
    }
    if (in_char) return fail("file ends inside a character");
    if (font.ascent + font.descent <= 0) return fail("no FONT_ASCENT/FONT_DESCENT");
    return true;
}

bool parse_code_list(const std::string& text, std::vector<uint32_t>& codes) {
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty()) return false;
        const size_t dash = item.find('-', 1);
        char* end = nullptr;
        const unsigned long a = std::strtoul(item.c_str(), &end, 0);
        if (dash == std::string::npos) {
            if (*end != '\0') return false;
            codes.push_back((uint32_t)a);
            continue;
        }
        if (end != item.c_str() + dash) return false;
        const unsigned long b = std::strtoul(item.c_str() + dash + 1, &end, 0);
        if (*end != '\0' || b < a || b - a > 0x10000) return false;
        for (unsigned long c = a; c <= b; c++) codes.push_back((uint32_t)c);
    }
    return !codes.empty();
}

namespace {

struct OutGlyph {
    uint32_t code;
    int advance, box_w, box_h, ofs_x, ofs_y;
    std::vector<uint8_t> bits;  // packed rows, MSB first
};

// Crops a glyph to its ink and places it against the target base line.
bool make_glyph(const BdfGlyph& g, int shift, int line_height, int base_line, OutGlyph& out, std::string& error) {
    int left = g.w, right = -1, top = g.h, bottom = -1;
    for (int y = 0; y < g.h; y++) {
        for (int x = 0; x < g.w; x++) {
            if (!g.rows[(size_t)y][(size_t)x]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    out.code = g.code;
    out.advance = g.advance;
    if (right < 0) {  // no ink
        out.box_w = out.box_h = out.ofs_x = out.ofs_y = 0;
        return true;
    }
    out.box_w = right - left + 1;
    out.box_h = bottom - top + 1;
    out.ofs_x = g.x_off + left;
    out.ofs_y = g.y_off + (g.h - 1 - bottom) - shift;
    const int top_row = (line_height - base_line) - out.box_h - out.ofs_y;
    if (top_row < 0 || top_row + out.box_h > line_height || out.ofs_x < -128 || out.ofs_x > 127) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "glyph U+%04X leaves the %d-pixel line", g.code, line_height);
        error = msg;
        return false;
    }
    int bit = 0;
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++, bit++) {
            if ((size_t)bit / 8 >= out.bits.size()) out.bits.push_back(0);
            if (g.rows[(size_t)y][(size_t)x]) out.bits[(size_t)bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
        }
    }
    return true;
}

std::string hex_byte(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", b);
    return s;
}

}  // namespace

bool write_font_source(const FontSpec& spec, std::string& source, std::string& error) {
    if (spec.parts.empty() || spec.parts[0].font == nullptr) {
        error = "no font given";
        return false;
    }
    const BdfFont& primary = *spec.parts[0].font;
    if (primary.ascent + primary.descent != spec.line_height) {
        error = "line height " + std::to_string(spec.line_height) + " differs from the font's cell of " +
                std::to_string(primary.ascent + primary.descent) + " pixels";
        return false;
    }
    // Rows keep their place in the cell: the base line moves by this much.
    const int shift = spec.base_line - primary.descent;
    std::map<uint32_t, OutGlyph> glyphs;
    for (const FontPart& part : spec.parts) {
        for (uint32_t code : part.codes) {
            if (glyphs.count(code)) continue;
            auto it = part.font->glyphs.find(code);
            if (it == part.font->glyphs.end()) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "%s has no glyph U+%04X", part.origin.c_str(), code);
                error = msg;
                return false;
            }
            OutGlyph out;
            if (!make_glyph(it->second, shift, spec.line_height, spec.base_line, out, error)) return false;
            glyphs[code] = out;
        }
    }

    std::ostringstream s;
    s << "// Font " << spec.symbol << ": line height " << spec.line_height << ", base line " << spec.base_line
      << ", 1 bit per pixel.\n// Generated by `marlock asset font` from";
    for (size_t i = 0; i < spec.parts.size(); i++) s << (i ? "," : "") << " " << spec.parts[i].origin;
    s << " (X11 misc-fixed fonts, public domain).\n// Do not edit: regenerate with lib/lvgl_addons/fonts/generate.sh.\n"
      << "#include \"lvgl.h\"\n\nnamespace {\n\n";
    // Bitmaps.
    s << "const uint8_t glyph_bitmap[] = {\n";
    std::vector<uint32_t> offsets;
    uint32_t offset = 0;
    for (const auto& [code, g] : glyphs) {
        offsets.push_back(offset);
        if (g.bits.empty()) continue;
        char comment[32];
        std::snprintf(comment, sizeof comment, "    // U+%04X\n    ", code);
        s << comment;
        for (size_t i = 0; i < g.bits.size(); i++) s << hex_byte(g.bits[i]) << (i + 1 < g.bits.size() ? ", " : ",\n");
        offset += (uint32_t)g.bits.size();
    }
    if (offset == 0) s << "    0x00,\n";
    s << "};\n\n";
    // Descriptors (id 0 reserved).
    s << "const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {\n    {0, 0, 0, 0, 0, 0},\n";
    size_t idx = 0;
    for (const auto& [code, g] : glyphs) {
        char line[128];
        std::snprintf(line, sizeof line, "    {%u, %d, %d, %d, %d, %d},  // U+%04X\n", offsets[idx++], g.advance * 16,
                      g.box_w, g.box_h, g.ofs_x, g.ofs_y, code);
        s << line;
    }
    s << "};\n\n";
    // Character maps: runs of consecutive code points, then the rest as one sparse map.
    std::vector<uint32_t> codes;
    for (const auto& [code, g] : glyphs) codes.push_back(code);
    struct Run {
        uint32_t start, length, first_id;
    };
    std::vector<Run> runs;
    std::vector<std::pair<uint32_t, uint32_t>> singles;  // code, id
    for (size_t i = 0; i < codes.size();) {
        size_t j = i + 1;
        while (j < codes.size() && codes[j] == codes[j - 1] + 1) j++;
        if (j - i >= 2) runs.push_back({codes[i], (uint32_t)(j - i), (uint32_t)i + 1});
        else singles.push_back({codes[i], (uint32_t)i + 1});
        i = j;
    }
    // Singles get ids in code order but not consecutively when runs lie between them: a full
    // sparse map names each id.
    if (!singles.empty()) {
        s << "const uint16_t unicode_list[] = {";
        for (size_t i = 0; i < singles.size(); i++) s << (i ? ", " : "") << (singles[i].first - singles[0].first);
        s << "};\nconst uint16_t glyph_id_ofs_list[] = {";
        for (size_t i = 0; i < singles.size(); i++) s << (i ? ", " : "") << (singles[i].second - singles[0].second);
        s << "};\n\n";
    }
    s << "const lv_font_fmt_txt_cmap_t cmaps[] = {\n";
    for (const Run& r : runs) {
        s << "    {" << r.start << ", " << r.length << ", " << r.first_id
          << ", NULL, NULL, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n";
    }
    if (!singles.empty()) {
        s << "    {" << singles[0].first << ", " << (singles.back().first - singles[0].first + 1) << ", "
          << singles[0].second << ", unicode_list, glyph_id_ofs_list, " << singles.size()
          << ", LV_FONT_FMT_TXT_CMAP_SPARSE_FULL},\n";
    }
    const size_t cmap_num = runs.size() + (singles.empty() ? 0 : 1);
    s << "};\n\n";
    s << "const lv_font_fmt_txt_dsc_t font_dsc = {\n"
      << "    glyph_bitmap, glyph_dsc, cmaps, NULL, 0, " << cmap_num << ", 1, 0, LV_FONT_FMT_TXT_PLAIN, 0,\n};\n\n"
      << "}  // namespace\n\n"
      << "extern \"C\" const lv_font_t " << spec.symbol << " = {\n"
      << "    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, NULL,\n"
      << "    " << spec.line_height << ", " << spec.base_line << ", 0, 0, 1, 0, 0, &font_dsc, NULL, NULL,\n};\n";
    source = s.str();
    return true;
}

}  // namespace assets
