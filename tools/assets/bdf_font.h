// Bitmap fonts for the firmware: BDF fonts (as pcf2bdf writes them from X11's PCF fonts) turned into
// the C++ source of an LVGL plain bitmap font (1 bit per pixel, no kerning).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace assets {

struct BdfGlyph {
    uint32_t code = 0;
    int advance = 0;        // DWIDTH x
    int w = 0, h = 0;       // BBX size
    int x_off = 0, y_off = 0;  // BBX offset: left edge from the pen, bottom edge from the base line
    std::vector<std::vector<bool>> rows;  // h rows of w pixels, top row first
};

struct BdfFont {
    std::string name;
    int ascent = 0;
    int descent = 0;
    std::map<uint32_t, BdfGlyph> glyphs;  // by code point (ENCODING)
};

// Parses BDF text; on a malformed file returns false with a message naming the line.
bool parse_bdf(const std::string& text, BdfFont& font, std::string& error);

// What goes into one generated font: glyphs of a font for a set of code points.
struct FontPart {
    const BdfFont* font;
    std::vector<uint32_t> codes;
    std::string origin;  // named in the generated file's header
};

struct FontSpec {
    std::string symbol;  // the C name of the lv_font_t, e.g. lv_font_tiny5_8
    int line_height = 0;
    int base_line = 0;
    std::vector<FontPart> parts;  // a code point comes from the first part that lists it
};

// The C++ source of the font. Each glyph keeps its rows where the source font's cell puts them:
// the line box is the first part's ascent + descent, its base line `base_line` from the bottom.
// Fails (with a message) when a code point is missing from its font or a glyph leaves the line.
bool write_font_source(const FontSpec& spec, std::string& source, std::string& error);

// "0x20-0x7E,0x221E,58" -> the code points, in order; false on a malformed list.
bool parse_code_list(const std::string& text, std::vector<uint32_t>& codes);

}  // namespace assets
