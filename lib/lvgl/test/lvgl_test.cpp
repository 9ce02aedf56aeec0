#include "lvgl_test.h"

#include <memory>

#include "kelo/core/kernel.h"
#include "kelo/core/memmgr.h"

namespace lvgl_test {

namespace {

// The displays of the current run (host records; the previous run's go when a new one starts).
std::vector<std::unique_ptr<TestDisplay>> g_displays;

uint32_t tick() { return kelo_get_tick(); }

void delay(uint32_t ms) { kelo_delay_ms(ms); }

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* td = static_cast<TestDisplay*>(lv_display_get_user_data(disp));
    td->flushes.push_back({*area, kelo_get_tick(), std::vector<uint8_t>(px_map, px_map + td->size)});
    lv_display_flush_ready(disp);
}

}  // namespace

sim::TaskRun run(const std::function<int32_t()>& body, kelo_test::Options options) {
    g_displays.clear();
    return kelo_test::run(
        [&body] {
            lv_init();
            lv_tick_set_cb(tick);
            lv_delay_set_cb(delay);
            return body();
        },
        options);
}

uint32_t TestDisplay::bytes_per_pixel() const {
    return lv_color_format_get_size(lv_display_get_color_format(disp));
}

TestDisplay* make_display(int32_t w, int32_t h, lv_color_format_t cf) {
    g_displays.push_back(std::make_unique<TestDisplay>());
    TestDisplay* td = g_displays.back().get();
    td->stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    td->size = td->stride * (uint32_t)h;
    td->buf = static_cast<uint8_t*>(kelo_malloc(td->size));
    td->disp = lv_display_create(w, h);
    lv_display_set_user_data(td->disp, td);
    lv_display_set_flush_cb(td->disp, flush_cb);
    lv_display_set_color_format(td->disp, cf);
    lv_display_set_buffers(td->disp, td->buf, nullptr, td->size, LV_DISPLAY_RENDER_MODE_DIRECT);
    return td;
}

std::string area_str(const lv_area_t& a) {
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + "," + std::to_string(a.x2) + "," + std::to_string(a.y2);
}

std::string coords_str(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return area_str(a);
}

}  // namespace lvgl_test
