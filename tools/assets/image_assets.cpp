/*
 * Converts pictures between PNG, LVGL's binary image format and a raw-frame animation format,
 * always through one in-memory form: an Image holding four bytes per pixel in R, G, B, A order.
 * Decoders check the input's header, then expand the pixels into that form; encoders pack it into
 * the target layout, dropping whatever the target cannot hold. The fallible functions return false
 * and leave a message in `error`, while encode_bin has no failure path. Both custom formats store
 * numbers low byte first and colour pixels blue first, so each encoder and its decoder must change
 * together.
 */
#include "image_assets.h"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace assets {

namespace {

// Appends the value low byte first, so the file layout does not depend on the host: 105 becomes 69
// 00 00 00 in hex.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

// Reads what put32 writes. The top byte is cast before the shift because as a promoted int a value
// of 0x80 or more would be shifted into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

uint32_t bytes_per_pixel(BinFormat f) {
    switch (f) {
        case BinFormat::L8:
        case BinFormat::A8: return 1;
        case BinFormat::RGB565: return 2;
        case BinFormat::RGB888: return 3;
        case BinFormat::ARGB8888:
        case BinFormat::XRGB8888: return 4;
    }
    // Reached for a value outside the cases above, which decode_bin can produce by casting a raw
    // file byte; it takes 0 to mean an unsupported format.
    return 0;
}

// Ties the context to a scope, so the early error returns in the PNG functions free it too.
struct SpngCtx {
    spng_ctx* ctx;
    explicit SpngCtx(int flags) : ctx(spng_ctx_new(flags)) {}
    ~SpngCtx() { spng_ctx_free(ctx); }
};

constexpr uint32_t kAnimMagic = 105;
// Seven 32-bit fields of 4 bytes each; it must grow with the field list in encode_anim.
constexpr uint32_t kAnimHeaderSize = 28;

}  // namespace

// The weights add up to 256, so the shift by 8 divides by their sum: white stays 255 and a grey
// keeps its value. Pure red gives 255 * 77 >> 8 = 76.
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) { return (uint8_t)((r * 77u + g * 150u + b * 29u) >> 8); }

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush pushes buffered bytes out while the result can still be checked; a failure in the
    // destructor's own flush would go unnoticed.
    if (!out || !out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size()) || !out.flush()) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool decode_png(const std::vector<uint8_t>& png, Image& image, std::string& error) {
    SpngCtx c(0);
    spng_set_png_buffer(c.ctx, png.data(), png.size());
    spng_ihdr ihdr;
    int r = spng_get_ihdr(c.ctx, &ihdr);
    size_t size = 0;
    // Each step runs only while r is 0, so the first failing call's code is the one reported
    // below.
    if (r == 0) r = spng_decoded_image_size(c.ctx, SPNG_FMT_RGBA8, &size);
    if (r == 0) {
        image.w = ihdr.width;
        image.h = ihdr.height;
        image.rgba.resize(size);
        // Whatever the PNG's own colour type, the output is 8-bit RGBA; the TRNS flag turns a
        // transparency chunk into alpha values.
        r = spng_decode_image(c.ctx, image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (r != 0) {
        error = std::string("not a readable PNG: ") + spng_strerror(r);
        return false;
    }
    return true;
}

bool encode_png(const Image& image, std::vector<uint8_t>& png, std::string& error) {
    SpngCtx c(SPNG_CTX_ENCODER);
    spng_set_option(c.ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {};
    ihdr.width = image.w;
    ihdr.height = image.h;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(c.ctx, &ihdr);
    // SPNG_FMT_PNG means the pixels are already laid out as the header describes, so rgba must
    // hold exactly width * height * 4 bytes.
    int r = spng_encode_image(c.ctx, image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (r == 0) {
        size_t len = 0;
        // Ownership of the buffer passes to the caller, hence the free. A failure here stores its
        // code in r, which the check below picks up.
        void* buf = spng_get_png_buffer(c.ctx, &len, &r);
        if (buf) {
            png.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
            std::free(buf);
        }
    }
    if (r != 0) {
        error = std::string("PNG encoding failed: ") + spng_strerror(r);
        return false;
    }
    return true;
}

// Matches against bin_format_name, so each spelling exists once; the match is case-sensitive and
// `format` keeps its value when nothing fits. A new format has to be added to this list as well as
// to the switches.
bool parse_bin_format(const std::string& name, BinFormat& format) {
    for (BinFormat f : {BinFormat::L8, BinFormat::A8, BinFormat::RGB888, BinFormat::ARGB8888, BinFormat::XRGB8888,
                        BinFormat::RGB565}) {
        if (name == bin_format_name(f)) {
            format = f;
            return true;
        }
    }
    return false;
}

const char* bin_format_name(BinFormat format) {
    switch (format) {
        case BinFormat::L8: return "L8";
        case BinFormat::A8: return "A8";
        case BinFormat::RGB888: return "RGB888";
        case BinFormat::ARGB8888: return "ARGB8888";
        case BinFormat::XRGB8888: return "XRGB8888";
        case BinFormat::RGB565: return "RGB565";
    }
    return "?";
}

std::vector<uint8_t> encode_bin(const Image& image, BinFormat format) {
    const uint32_t bpp = bytes_per_pixel(format);
    // Rows are written without padding: 10 RGB565 pixels give a stride of 20.
    const uint32_t stride = image.w * bpp;
    std::vector<uint8_t> out;
    // Header: magic, colour format, flags (16 bits); width, height; stride, reserved.
    out.push_back(0x19);
    // The enum's numeric value is itself the code stored in the file, and decode_bin casts it
    // back.
    out.push_back((uint8_t)format);
    out.push_back(0);
    out.push_back(0);
    out.push_back((uint8_t)image.w);
    out.push_back((uint8_t)(image.w >> 8));
    out.push_back((uint8_t)image.h);
    out.push_back((uint8_t)(image.h >> 8));
    out.push_back((uint8_t)stride);
    out.push_back((uint8_t)(stride >> 8));
    out.push_back(0);
    out.push_back(0);
    for (size_t i = 0; i < (size_t)image.w * image.h; i++) {
        const uint8_t* p = &image.rgba[i * 4];
        const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
        switch (format) {
            case BinFormat::L8: out.push_back(luminance(r, g, b)); break;
            case BinFormat::A8: out.push_back(a); break;
            case BinFormat::RGB565: {
                // Keeps the top 5, 6 and 5 bits. For (255, 128, 0) that is 31, 32 and 0, giving
                // 0xFC00, stored as 00 FC.
                const uint16_t v = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
                out.push_back((uint8_t)v);
                out.push_back((uint8_t)(v >> 8));
                break;
            }
            case BinFormat::RGB888: out.insert(out.end(), {b, g, r}); break;
            case BinFormat::ARGB8888: out.insert(out.end(), {b, g, r, a}); break;
            case BinFormat::XRGB8888: out.insert(out.end(), {b, g, r, 0xFF}); break;
        }
    }
    return out;
}

// The dimensions are stored in `image` before the later checks, so after a false return its
// contents must not be used.
bool decode_bin(const std::vector<uint8_t>& bin, Image& image, std::string& error) {
    if (bin.size() < 12 || bin[0] != 0x19) {
        error = "not an LVGL binary image (bad magic or shorter than the 12-byte header)";
        return false;
    }
    const auto format = (BinFormat)bin[1];
    const uint32_t bpp = bytes_per_pixel(format);
    const uint16_t flags = (uint16_t)(bin[2] | (bin[3] << 8));
    image.w = bin[4] | (bin[5] << 8);
    image.h = bin[6] | (bin[7] << 8);
    const uint32_t stride = bin[8] | (bin[9] << 8);
    // Has to come before the size check, which a pixel size of 0 would make meaningless.
    if (bpp == 0) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "colour format 0x%02X is not supported", bin[1]);
        error = msg;
        return false;
    }
    if (flags & 0x0008) {
        error = "compressed images are not supported";
        return false;
    }
    // The stride may exceed the pixel bytes, as rows can be padded: 2 rows of 10 RGB565 pixels
    // with stride 24 need 12 + 48 = 60 bytes. Bytes beyond that are ignored.
    if (stride < image.w * bpp || 12 + (size_t)stride * image.h > bin.size()) {
        error = "the pixel data is shorter than the header says";
        return false;
    }
    image.rgba.assign((size_t)image.w * image.h * 4, 0);
    for (uint32_t y = 0; y < image.h; y++) {
        for (uint32_t x = 0; x < image.w; x++) {
            const uint8_t* p = &bin[12 + (size_t)y * stride + (size_t)x * bpp];
            uint8_t* o = &image.rgba[((size_t)y * image.w + x) * 4];
            switch (format) {
                case BinFormat::L8: o[0] = o[1] = o[2] = p[0], o[3] = 0xFF; break;
                // An alpha-only image has no colour, so it is shown as white with the stored
                // alpha.
                case BinFormat::A8: o[0] = o[1] = o[2] = 0xFF, o[3] = p[0]; break;
                case BinFormat::RGB565: {
                    const uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
                    // Scales so that the largest field value reaches 255, which a plain shift
                    // would not do. A green of 128 was stored as 32 and comes back as 32 * 255 /
                    // 63 = 129.
                    o[0] = (uint8_t)(((v >> 11) & 0x1F) * 255 / 31);
                    o[1] = (uint8_t)(((v >> 5) & 0x3F) * 255 / 63);
                    o[2] = (uint8_t)((v & 0x1F) * 255 / 31);
                    o[3] = 0xFF;
                    break;
                }
                case BinFormat::RGB888: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 0xFF; break;
                case BinFormat::ARGB8888: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3]; break;
                case BinFormat::XRGB8888: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 0xFF; break;
            }
        }
    }
    return true;
}

bool encode_anim(const std::vector<Image>& frames, uint32_t fps, uint32_t bpp, std::vector<uint8_t>& anim,
                 std::string& error) {
    if (frames.empty()) {
        error = "no frames";
        return false;
    }
    if (bpp != 1 && bpp != 3) {
        error = "bytes per pixel must be 3 (RGB888) or 1 (L8)";
        return false;
    }
    if (fps > 100) {
        error = "fps must be at most 100";
        return false;
    }
    const uint32_t w = frames[0].w, h = frames[0].h;
    anim.clear();
    // The order fixes the offsets decode_anim reads, from the magic at 0 to the frame count at 24;
    // the 0 is the format version.
    for (uint32_t v : {kAnimMagic, 0u, fps, bpp, w, h, (uint32_t)frames.size()}) put32(anim, v);
    for (size_t n = 0; n < frames.size(); n++) {
        const Image& f = frames[n];
        // The header holds one size for all frames, and a frame's position is computed from it, so
        // a differing frame cannot be stored.
        if (f.w != w || f.h != h) {
            error = "frame " + std::to_string(n) + " is " + std::to_string(f.w) + "x" + std::to_string(f.h) +
                    ", the first is " + std::to_string(w) + "x" + std::to_string(h);
            return false;
        }
        for (size_t i = 0; i < (size_t)w * h; i++) {
            const uint8_t* p = &f.rgba[i * 4];
            if (bpp == 1) anim.push_back(luminance(p[0], p[1], p[2]));
            else anim.insert(anim.end(), {p[2], p[1], p[0]});
        }
    }
    return true;
}

// Fills `hd` before judging it, so the fields read are available even when the file is refused;
// `frames` is left alone until all checks have passed.
bool decode_anim(const std::vector<uint8_t>& anim, AnimHeader& hd, std::vector<Image>& frames, std::string& error) {
    if (anim.size() < kAnimHeaderSize) {
        error = "shorter than the 28-byte header";
        return false;
    }
    const uint8_t* p = anim.data();
    const uint32_t magic = get32(p), version = get32(p + 4);
    hd.fps = get32(p + 8);
    hd.bytes_per_pixel = get32(p + 12);
    hd.width = get32(p + 16);
    hd.height = get32(p + 20);
    hd.frame_count = get32(p + 24);
    char msg[160];
    // The first problem found wins, and an empty msg stands for none so far.
    if (magic != kAnimMagic) std::snprintf(msg, sizeof msg, "invalid magic %u (expected 105)", magic);
    else if (version != 0) std::snprintf(msg, sizeof msg, "invalid format version %u", version);
    else if (hd.fps > 100) std::snprintf(msg, sizeof msg, "unsupported fps %u (at most 100)", hd.fps);
    else if (hd.bytes_per_pixel != 1 && hd.bytes_per_pixel != 3)
        std::snprintf(msg, sizeof msg, "unsupported bytes per pixel %u (3 or 1)", hd.bytes_per_pixel);
    else msg[0] = '\0';
    // The firmware computes the size in 32-bit arithmetic; a file that wraps it is refused here.
    const uint64_t frame_size = (uint64_t)hd.width * hd.height * hd.bytes_per_pixel;
    // The match must be exact, so trailing bytes are refused too. Two RGB888 frames of 4x2 need 28
    // + 2 * 24 = 76 bytes; a frame count of 0 needs just the header and yields no frames.
    const uint64_t expected = kAnimHeaderSize + frame_size * hd.frame_count;
    if (msg[0] == '\0' && expected != anim.size())
        std::snprintf(msg, sizeof msg, "file size %zu, expected %llu", anim.size(), (unsigned long long)expected);
    if (msg[0] != '\0') {
        error = msg;
        return false;
    }
    frames.clear();
    for (uint32_t n = 0; n < hd.frame_count; n++) {
        Image img;
        img.w = hd.width;
        img.h = hd.height;
        img.rgba.resize((size_t)img.w * img.h * 4);
        const uint8_t* f = p + kAnimHeaderSize + n * frame_size;
        for (size_t i = 0; i < (size_t)img.w * img.h; i++) {
            uint8_t* o = &img.rgba[i * 4];
            // One byte is spread over all three channels as grey; three bytes are turned from
            // blue-first back to red-first. Alpha was not stored, so every pixel becomes opaque.
            if (hd.bytes_per_pixel == 1) o[0] = o[1] = o[2] = f[i];
            else o[0] = f[i * 3 + 2], o[1] = f[i * 3 + 1], o[2] = f[i * 3];
            o[3] = 0xFF;
        }
        frames.push_back(std::move(img));
    }
    return true;
}

}  // namespace assets
