// Images for the firmware's asset folders: PNG files to LVGL 9 binary images (the 12-byte header
// and the pixels in LVGL's byte order) and a series of PNG frames to an animation file (".anim":
// seven little-endian 32-bit fields, then the frames); and back to PNG for review.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assets {

// Straight (not premultiplied) RGBA, rows top to bottom.
struct Image {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error);
bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error);

bool decode_png(const std::vector<uint8_t>& png, Image& image, std::string& error);
bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error);

// Colour formats of binary images (LVGL's codes).
enum class BinFormat : uint8_t { L8 = 0x06, A8 = 0x0E, RGB888 = 0x0F, ARGB8888 = 0x10, XRGB8888 = 0x11, RGB565 = 0x12 };
// "L8", "A8", "RGB888", "ARGB8888", "XRGB8888", "RGB565".
bool parse_bin_format(const std::string& name, BinFormat& format);
const char* bin_format_name(BinFormat format);

// Grey of a colour as the firmware's L8 renderer takes it (weights 77, 150, 29 of 256).
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b);

// A binary image of `image` in `format` (rows without padding). Colour formats without alpha drop it.
std::vector<uint8_t> encode_bin(const Image& image, BinFormat format);
// Reads any of the formats above back (L8 as grey, A8 as white with the alpha).
bool decode_bin(const std::vector<uint8_t>& bin, Image& image, std::string& error);

// Animation files: frames of `bytes_per_pixel` 3 (RGB888, blue first) or 1 (L8).
struct AnimHeader {
    uint32_t fps = 0;
    uint32_t bytes_per_pixel = 0;
    uint32_t width = 0, height = 0, frame_count = 0;
};
// All frames must have the first frame's size; fails with a message otherwise.
bool encode_anim(const std::vector<Image>& frames, uint32_t fps, uint32_t bytes_per_pixel, std::vector<uint8_t>& anim,
                 std::string& error);
// Checks the header as the firmware does (magic 105, version 0, fps <= 100, 1 or 3 bytes, exact size).
bool decode_anim(const std::vector<uint8_t>& anim, AnimHeader& header, std::vector<Image>& frames, std::string& error);

}  // namespace assets
