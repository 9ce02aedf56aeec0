/*
 * Runs a test body in a kelo_test task with LVGL initialised, and gives it displays, read-only
 * file drives and a log record kept in host globals. run() clears those globals before it starts
 * rather than when it ends, so a test can still inspect flushes and log lines afterwards, but
 * pointers from an earlier run are then dead. make_display() and mount_files() belong inside the
 * body, since LVGL is set up there.
 */
#include "lvgl_test.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "kelo/core/kernel.h"
#include "kelo/core/memmgr.h"

namespace lvgl_test {

namespace {

// The displays of the current run (host records; the previous run's go when a new one starts).
std::vector<std::unique_ptr<TestDisplay>> g_displays;

std::vector<std::string> g_log;

uint32_t tick() { return kelo_get_tick(); }

void record_log(lv_log_level_t, const char* buf) { g_log.push_back(buf); }

// LVGL keeps the address of a registered driver, so each record is allocated on its own and does
// not move when g_drives grows. The files are borrowed and must outlive their use.
struct MountedDrive {
    lv_fs_drv_t drv;
    const Files* files;
};
std::vector<std::unique_ptr<MountedDrive>> g_drives;

// Successful opens minus closes; above 0 once the work is done means a handle was left open.
int g_open_files;

struct OpenFile {
    // Points into the mounted files, not at a copy.
    const std::vector<uint8_t>* data;
    uint32_t pos;
};

// LVGL strips the drive letter and colon first, so the keys in the files hold the rest of the
// path. A null return reports failure, here for an unknown path or a mode other than plain
// reading.
void* mem_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    if (mode != LV_FS_MODE_RD) return nullptr;
    const Files* files = static_cast<MountedDrive*>(drv->user_data)->files;
    auto it = files->find(path);
    if (it == files->end()) return nullptr;
    g_open_files++;
    return new OpenFile{&it->second, 0};
}

lv_fs_res_t mem_close(lv_fs_drv_t*, void* f) {
    g_open_files--;
    delete static_cast<OpenFile*>(f);
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_read(lv_fs_drv_t*, void* fp, void* buf, uint32_t btr, uint32_t* br) {
    auto* f = static_cast<OpenFile*>(fp);
    const uint32_t size = (uint32_t)f->data->size();
    // At or past the end this gives 0, and the test also keeps the unsigned subtraction from
    // wrapping. With 10 bytes and position 8, a request for 4 reads 2; a short read still returns
    // OK.
    const uint32_t n = f->pos >= size ? 0 : std::min(btr, size - f->pos);
    std::memcpy(buf, f->data->data() + f->pos, n);
    f->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_seek(lv_fs_drv_t*, void* fp, uint32_t pos, lv_fs_whence_t whence) {
    auto* f = static_cast<OpenFile*>(fp);
    const uint32_t size = (uint32_t)f->data->size();
    // A position past the end is accepted; mem_read() then delivers 0 bytes.
    if (whence == LV_FS_SEEK_SET) f->pos = pos;
    else if (whence == LV_FS_SEEK_CUR) f->pos += pos;
    else f->pos = pos > size ? 0 : size - pos;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_tell(lv_fs_drv_t*, void* fp, uint32_t* pos) {
    *pos = static_cast<OpenFile*>(fp)->pos;
    return LV_FS_RES_OK;
}

void delay(uint32_t ms) { kelo_delay_ms(ms); }

// Copies the whole frame, not just the area. That relies on direct mode with a full-screen buffer,
// where px_map is the start of the buffer. The copy comes before the ready call, which lets LVGL
// draw into the buffer again.
void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* td = static_cast<TestDisplay*>(lv_display_get_user_data(disp));
    td->flushes.push_back({*area, kelo_get_tick(), std::vector<uint8_t>(px_map, px_map + td->size)});
    lv_display_flush_ready(disp);
}

}  // namespace

sim::TaskRun run(const std::function<int32_t()>& body, kelo_test::Options options) {
    g_displays.clear();
    g_drives.clear();
    g_log.clear();
    g_open_files = 0;
    return kelo_test::run(
        [&body] {
            lv_init();
            lv_log_register_print_cb(record_log);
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
    // The stride can exceed the pixel bytes: 72 RGB888 pixels take 216 bytes, rounded up to LVGL's
    // stride alignment.
    td->stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    td->size = td->stride * (uint32_t)h;
    td->buf = static_cast<uint8_t*>(kelo_malloc(td->size));
    td->disp = lv_display_create(w, h);
    lv_display_set_user_data(td->disp, td);
    lv_display_set_flush_cb(td->disp, flush_cb);
    // Set before the buffers, because LVGL derives their row layout from the current format.
    lv_display_set_color_format(td->disp, cf);
    lv_display_set_buffers(td->disp, td->buf, nullptr, td->size, LV_DISPLAY_RENDER_MODE_DIRECT);
    return td;
}

void mount_files(char letter, const Files* files) {
    g_drives.push_back(std::make_unique<MountedDrive>());
    MountedDrive* d = g_drives.back().get();
    d->files = files;
    // Resets the record, so it has to come before the fields are filled in.
    lv_fs_drv_init(&d->drv);
    d->drv.letter = letter;
    d->drv.open_cb = mem_open;
    d->drv.close_cb = mem_close;
    d->drv.read_cb = mem_read;
    d->drv.seek_cb = mem_seek;
    d->drv.tell_cb = mem_tell;
    d->drv.user_data = d;
    lv_fs_drv_register(&d->drv);
}

int open_files() { return g_open_files; }

const std::vector<std::string>& log_lines() { return g_log; }

bool log_has(const std::string& text) {
    for (const std::string& l : g_log) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the exit code, or -1 when the command could not be started or did not exit normally. The
// redirection is appended to the text, so in a compound command it covers only the last part.
int run_command(const std::string& cmd, std::string* out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) text += buf;
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Corners are inclusive: a full 72 x 16 screen reads "0,0,71,15".
std::string area_str(const lv_area_t& a) {
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + "," + std::to_string(a.x2) + "," + std::to_string(a.y2);
}

std::string coords_str(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return area_str(a);
}

}  // namespace lvgl_test
