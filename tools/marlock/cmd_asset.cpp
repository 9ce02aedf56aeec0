// marlock asset: the GUI's assets. PNG -> LVGL binary image, PNG frames -> animation file, BDF bitmap
// font -> LVGL font source, and binary images or animations back to PNG for review. The conversions
// live in tools/assets; this file only parses the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "bdf_font.h"
#include "command.h"
#include "image_assets.h"

namespace marlock {

namespace {

int failed(const std::string& text) { return fail(text); }

// decode_png is given bytes and no file name, so the path is put in front of its message here. A
// message from read_file is passed on unchanged.
bool read_png(const std::string& path, assets::Image& image, std::string& error) {
    std::vector<uint8_t> data;
    if (!assets::read_file(path, data, error)) return false;
    if (!assets::decode_png(data, image, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The && matters: when encoding fails, write_file isn't reached, so no file is touched and error
// holds the encoder's message.
bool write_png(const std::string& path, const assets::Image& image, std::string& error) {
    std::vector<uint8_t> png;
    return assets::encode_png(image, png, error) && assets::write_file(path, png, error);
}

// The format name is resolved before the picture is read, so a mistyped format fails at once and
// leaves the output file alone.
int run_image(const std::string& in, const std::string& out, const std::string& format_name) {
    assets::BinFormat format;
    if (!assets::parse_bin_format(format_name, format)) return failed("unknown colour format '" + format_name + "'");
    assets::Image image;
    std::string error;
    if (!read_png(in, image, error)) return failed(error);
    // Width, height and bytes per row each have to fit 16 bits. The row is taken at 4 bytes per
    // pixel whatever the format, so the widest picture accepted is 16383 pixels (65532 bytes);
    // 16384 would give 65536. Testing w first also keeps w * 4 from wrapping in 32 bits.
    if (image.w > 0xFFFF || image.h > 0xFFFF || image.w * 4 > 0xFFFF) return failed(in + ": too large for a binary image");
    if (!assets::write_file(out, assets::encode_bin(image, format), error)) return failed(error);
    std::printf("%s: %ux%u %s\n", out.c_str(), image.w, image.h, assets::bin_format_name(format));
    return 0;
}

int run_anim(const std::string& out, const std::vector<std::string>& frames_in, unsigned fps, const std::string& format) {
    if (format != "RGB888" && format != "L8") return failed("an animation is RGB888 or L8, not '" + format + "'");
    // One slot per path, filled in command-line order, which becomes the order of the frames in
    // the file.
    std::vector<assets::Image> frames(frames_in.size());
    std::string error;
    for (size_t i = 0; i < frames_in.size(); i++) {
        if (!read_png(frames_in[i], frames[i], error)) return failed(error);
    }
    std::vector<uint8_t> anim;
    // The format test at the top leaves two names, so anything that isn't L8 is RGB888 with 3
    // bytes per pixel. Frames of unequal size are refused inside encode_anim, before the output is
    // written.
    if (!assets::encode_anim(frames, fps, format == "L8" ? 1 : 3, anim, error)) return failed(out + ": " + error);
    if (!assets::write_file(out, anim, error)) return failed(error);
    // frames[0] exists because the FRAMES option is required.
    std::printf("%s: %zu frames of %ux%u %s at %u fps\n", out.c_str(), frames.size(), frames[0].w, frames[0].h,
                format.c_str(), fps);
    return 0;
}

int run_font(const std::string& out, const std::string& symbol, int line_height, int base_line,
             const std::vector<std::string>& parts_in) {
    // Sized once and never grown: each FontPart keeps a pointer to its element, and a reallocation
    // would leave those pointers dangling before write_font_source follows them.
    std::vector<assets::BdfFont> fonts(parts_in.size());
    assets::FontSpec spec{symbol, line_height, base_line, {}};
    std::string error;
    for (size_t i = 0; i < parts_in.size(); i++) {
        // The last colon separates the file from the codes, so a path may hold colons itself:
        // "a:b.bdf:0x20-0x7E" gives "a:b.bdf" and "0x20-0x7E".
        const size_t colon = parts_in[i].rfind(':');
        if (colon == std::string::npos) return failed("--font wants FILE.bdf:CODES, got '" + parts_in[i] + "'");
        const std::string path = parts_in[i].substr(0, colon);
        // The pointer is stored before parse_bdf fills fonts[i] below. The third value is the file
        // name without folders; with no slash, rfind gives npos, and npos + 1 wraps to 0, which
        // keeps the whole name.
        assets::FontPart part{&fonts[i], {}, path.substr(path.rfind('/') + 1)};
        if (!assets::parse_code_list(parts_in[i].substr(colon + 1), part.codes)) {
            return failed("bad code point list in '" + parts_in[i] + "'");
        }
        std::vector<uint8_t> data;
        if (!assets::read_file(path, data, error)) return failed(error);
        if (!assets::parse_bdf(std::string(data.begin(), data.end()), fonts[i], error)) {
            return failed(path + ": " + error);
        }
        spec.parts.push_back(part);
    }
    std::string source;
    if (!assets::write_font_source(spec, source, error)) return failed(symbol + ": " + error);
    if (!assets::write_file(out, std::vector<uint8_t>(source.begin(), source.end()), error)) return failed(error);
    return 0;
}

int run_to_png(const std::string& in, const std::string& out) {
    std::vector<uint8_t> data;
    std::string error;
    if (!assets::read_file(in, data, error)) return failed(error);
    // decode_bin needs one image to write into; decode_anim gets the whole vector instead and
    // returns its frames in it.
    std::vector<assets::Image> frames(1);
    // An animation starts with its magic 105 as a little-endian 32-bit field, hence 105 and three
    // zero bytes. Anything else, including a file shorter than four bytes, goes to decode_bin,
    // which reports what is wrong with it.
    const bool is_anim = data.size() >= 4 && data[0] == 105 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    if (is_anim) {
        assets::AnimHeader header;
        if (!assets::decode_anim(data, header, frames, error)) return failed(in + ": " + error);
    } else if (!assets::decode_bin(data, frames[0], error)) {
        return failed(in + ": " + error);
    }
    for (size_t i = 0; i < frames.size(); i++) {
        std::string path = out;
        if (is_anim) {
            char suffix[32];
            // At least three digits, so names sort in frame order up to 999: frame 7 gives
            // "-007.png", frame 1000 gives "-1000.png". The longest 64-bit index still fits the 32
            // bytes.
            std::snprintf(suffix, sizeof suffix, "-%03zu.png", i);
            // A ".png" ending is taken off before the number goes on: "walk.png" and "walk" both
            // give "walk-000.png". A name that is just ".png" is kept whole. A binary image is
            // written to OUT exactly as given.
            path = (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0 ? out.substr(0, out.size() - 4) : out) +
                   suffix;
        }
        // Stops at the first frame that can't be written; the PNGs already printed stay on disk.
        if (!write_png(path, frames[i], error)) return failed(error);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

// CLI11 keeps references to the option variables and the callbacks run after this function has
// returned, so the variables are static. That is also why the lambdas need no captures.
void add_asset_command(CLI::App& app) {
    CLI::App* asset = app.add_subcommand("asset", "GUI assets: images, animations, fonts");
    asset->require_subcommand(1);

    auto* image = asset->add_subcommand("image", "PNG -> LVGL binary image");
    static std::string image_in, image_out, image_format = "RGB888";
    image->add_option("PNG", image_in, "source picture")->required()->check(CLI::ExistingFile);
    image->add_option("OUT", image_out, "binary image to write (.bin)")->required();
    // Not checked by the parser: parse_bin_format in run_image refuses unknown names.
    image->add_option("--format", image_format, "L8, A8, RGB888, ARGB8888, XRGB8888 or RGB565")->capture_default_str();
    on_run(image, [] { return run_image(image_in, image_out, image_format); });

    auto* anim = asset->add_subcommand("anim", "PNG frames -> animation file (.anim)");
    static std::string anim_out, anim_format = "RGB888";
    static std::vector<std::string> anim_frames;
    static unsigned anim_fps = 10;
    anim->add_option("OUT", anim_out, "animation file to write")->required();
    anim->add_option("FRAMES", anim_frames, "the frames in order (PNG)")->required()->check(CLI::ExistingFile);
    // The same upper limit that decode_anim checks, so a file made here isn't refused for its
    // rate.
    anim->add_option("--fps", anim_fps, "frames per second (0 to 100)")->capture_default_str()->check(CLI::Range(0u, 100u));
    anim->add_option("--format", anim_format, "RGB888 (front display) or L8 (back display)")->capture_default_str();
    on_run(anim, [] { return run_anim(anim_out, anim_frames, anim_fps, anim_format); });

    auto* font = asset->add_subcommand("font", "BDF bitmap font -> LVGL font source (1 bit per pixel)");
    static std::string font_out, font_name;
    static int font_line_height = 0, font_base_line = 0;
    static std::vector<std::string> font_parts;
    font->add_option("OUT", font_out, "C++ source to write")->required();
    font->add_option("--name", font_name, "the lv_font_t's name")->required();
    font->add_option("--line-height", font_line_height, "line height in pixels (the font's cell)")->required();
    font->add_option("--base-line", font_base_line, "base line in pixels from the bottom of the line")->required();
    font->add_option("--font", font_parts,
                     "FILE.bdf:CODES, e.g. 6x10.bdf:0x20-0x7E; repeat to take more glyphs from other fonts")
        ->required();
    on_run(font, [] { return run_font(font_out, font_name, font_line_height, font_base_line, font_parts); });

    auto* to_png = asset->add_subcommand("topng", "binary image or animation -> PNG (animations: OUT-000.png, ...)");
    static std::string png_in, png_out;
    to_png->add_option("IN", png_in, "binary image (.bin) or animation (.anim)")->required()->check(CLI::ExistingFile);
    to_png->add_option("OUT", png_out, "PNG to write")->required();
    on_run(to_png, [] { return run_to_png(png_in, png_out); });
}

}  // namespace marlock
