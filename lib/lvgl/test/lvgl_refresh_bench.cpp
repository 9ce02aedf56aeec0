// Host time of the GUI's refresh work on the virtual board, with the updater's install scene on both
// displays (stand-in widgets, lvgl_scenes.h):
//   FullFrame/front|back  the whole screen invalid and a full layout pass, then one refresh: layout,
//                         invalidation, draw tasks through the "swdraw" thread, one flush; the scene
//                         of stand-in widgets (fills only)
//   RenderedFrame/front|back  the same with the real labels (themes' fonts), icon image, gradient and
//                         rounded translucent bars: the install scene's frames as the GUI renders them
//   LayoutPass/both       the layout pass of both screens alone
//   ProgressReport        what one progress report costs: new percentage texts and bar values,
//                         then a refresh of both displays
// One boot per benchmark; only the measured loop is timed.
#include <benchmark/benchmark.h>

#include "lvgl_scenes.h"

namespace {

using namespace lvgl_scenes;

void invalidate_all(lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_mark_layout_as_dirty(scr);
    lv_obj_invalidate(scr);
}

void full_frame(benchmark::State& state, bool front, bool real = false) {
    const auto run = lvgl_test::run([&] {
        const Containers c = containers();
        install_scene(c, real);
        lv_display_t* disp = front ? c.front_display->disp : c.back_display->disp;
        lv_refr_now(nullptr);
        for (auto _ : state) {
            invalidate_all(disp);
            lv_refr_now(disp);
        }
        auto* td = front ? c.front_display : c.back_display;
        state.counters["flushes"] = benchmark::Counter((double)td->flushes.size(), benchmark::Counter::kAvgIterations);
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
}

void BM_FullFrame_front(benchmark::State& state) { full_frame(state, true); }
void BM_FullFrame_back(benchmark::State& state) { full_frame(state, false); }
void BM_RenderedFrame_front(benchmark::State& state) { full_frame(state, true, true); }
void BM_RenderedFrame_back(benchmark::State& state) { full_frame(state, false, true); }

void BM_LayoutPass_both(benchmark::State& state) {
    const auto run = lvgl_test::run([&] {
        const Containers c = containers();
        install_scene(c);
        lv_refr_now(nullptr);
        lv_obj_t* screens[] = {lv_display_get_screen_active(c.front_display->disp),
                               lv_display_get_screen_active(c.back_display->disp)};
        for (auto _ : state) {
            for (lv_obj_t* scr : screens) {
                lv_obj_mark_layout_as_dirty(scr);
                lv_obj_update_layout(scr);
            }
        }
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
}

void progress_report(benchmark::State& state, bool real) {
    const auto run = lvgl_test::run([&] {
        const Containers c = containers();
        const InstallScene s = install_scene(c, real);
        lv_refr_now(nullptr);
        static const char* const back_texts[] = {"(1%)", "(10%)", "(100%)"};
        static const char* const front_texts[] = {"1%", "10%", "100%"};
        int i = 0;
        for (auto _ : state) {
            label_set_text(s.percent, back_texts[i % 3]);
            label_set_text(s.front_percent, front_texts[i % 3]);
            progress_bar_set_value(s.bar, i % 101);
            progress_bar_set_value(s.front_bar, i % 101);
            lv_refr_now(nullptr);
            i++;
        }
        return 0;
    });
    if (!run.returned) state.SkipWithError(run.run.reason.c_str());
}

void BM_ProgressReport(benchmark::State& state) { progress_report(state, false); }
void BM_ProgressReportRendered(benchmark::State& state) { progress_report(state, true); }

BENCHMARK(BM_FullFrame_front);
BENCHMARK(BM_FullFrame_back);
BENCHMARK(BM_RenderedFrame_front);
BENCHMARK(BM_RenderedFrame_back);
// Fixed counts, for instruction counts under callgrind: the difference of the two runs over 100
// frames is the cost of one frame without the boot and the scene's set-up.
BENCHMARK(BM_RenderedFrame_front)->Iterations(50);
BENCHMARK(BM_RenderedFrame_front)->Iterations(150);
BENCHMARK(BM_RenderedFrame_back)->Iterations(50);
BENCHMARK(BM_RenderedFrame_back)->Iterations(150);
BENCHMARK(BM_ProgressReportRendered);
BENCHMARK(BM_LayoutPass_both);
BENCHMARK(BM_ProgressReport);

}  // namespace

BENCHMARK_MAIN();
