// Test support for the LVGL subset: boots the virtual board with the core runtime, starts the
// library (tick and delay from the runtime) and runs the body as a task; displays whose flushes
// are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelo_test.h"
#include "lvgl_private.h"

namespace lvgl_test {

// lv_init, then the body, on a fresh device (the library's timers are not run unless the body does).
sim::TaskRun run(const std::function<int32_t()>& body, kelo_test::Options options = {});

struct Flush {
    lv_area_t area;
    uint32_t tick;
    std::vector<uint8_t> frame;  // the whole buffer as the flush callback saw it
};

// A display in direct mode with one whole-frame buffer on the firmware heap; every flush is
// recorded and reported ready at once.
struct TestDisplay {
    lv_display_t* disp = nullptr;
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    uint32_t stride = 0;
    std::vector<Flush> flushes;

    // Pixel bytes at (x, y) of the buffer or of a recorded frame.
    const uint8_t* px(int32_t x, int32_t y) const { return buf + y * stride + x * bytes_per_pixel(); }
    uint32_t bytes_per_pixel() const;
};

TestDisplay* make_display(int32_t w, int32_t h, lv_color_format_t cf);

// "x1,y1,x2,y2" of an area, for readable expectations.
std::string area_str(const lv_area_t& a);
std::string coords_str(const lv_obj_t* obj);

}  // namespace lvgl_test

#include <map>

namespace lvgl_test {

// Host files behind an LVGL drive letter (read only; the map must outlive the run): what image
// decoders read in tests without a card.
using Files = std::map<std::string, std::vector<uint8_t>>;
void mount_files(char letter, const Files* files);
// Files of the mounted drives open now.
int open_files();

// LVGL's log lines of the current run (lvgl_test::run records them); whether one contains `text`.
const std::vector<std::string>& log_lines();
bool log_has(const std::string& text);

// Host helpers: write a file, run a command and take its output and exit status.
void write_host_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_host_file(const std::string& path);
int run_command(const std::string& cmd, std::string* out = nullptr);

}  // namespace lvgl_test
