// The software draw unit and its "swdraw" thread.
//
// Rendered here: fills and borders (lv_draw_sw_fill.cpp), text (lv_draw_sw_label.cpp), images and
// layer blends (lv_draw_sw_image.cpp). Other task types complete without pixels.
#include "lv_draw_sw.h"

#include "../../core/lv_global.h"
#include "../../misc/lv_assert.h"

namespace {

// The task type decides which descriptor type draw_dsc is cast to, so the two must agree when the
// task is created. Images and layers share one descriptor type.
void execute(lv_draw_task_t* t) {
    switch (t->type) {
        case LV_DRAW_TASK_TYPE_FILL:
            lv_draw_sw_fill(t, static_cast<const lv_draw_fill_dsc_t*>(t->draw_dsc), &t->area);
            break;
        case LV_DRAW_TASK_TYPE_BORDER:
            lv_draw_sw_border(t, static_cast<const lv_draw_border_dsc_t*>(t->draw_dsc), &t->area);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            lv_draw_sw_label(t, static_cast<const lv_draw_label_dsc_t*>(t->draw_dsc), &t->area);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            lv_draw_sw_image(t, static_cast<const lv_draw_image_dsc_t*>(t->draw_dsc), &t->area);
            break;
        case LV_DRAW_TASK_TYPE_LAYER:
            lv_draw_sw_layer(t, static_cast<const lv_draw_image_dsc_t*>(t->draw_dsc), &t->area);
            break;
        default: break;
    }
}

void render_thread(void* ptr) {
    auto* u = static_cast<lv_draw_sw_unit_t*>(ptr);
    u->inited = true;
    for (;;) {
        // The slot is tested before each wait, so a task stored before the thread got here is not
        // missed, and a wake-up without a task just waits again. The exit flag is read only when
        // the slot is empty, so a task already taken is finished first.
        while (u->task_act == NULL) {
            if (u->exit_status) return;
            lv_thread_sync_wait(&u->sync);
        }
        lv_draw_task_t* t = u->task_act;
        execute(t);
        // The task is not touched once marked ready. The slot is freed next, and the dispatch
        // request comes last so that the dispatcher finds this unit able to take more work.
        t->state = LV_DRAW_TASK_STATE_READY;
        u->task_act = NULL;
        lv_draw_dispatch_request();
    }
}

// Hands at most one task to the thread: 0 means still busy, LV_DRAW_UNIT_IDLE that the layer has
// nothing for this unit, 1 that a task was taken.
int32_t dispatch(lv_draw_unit_t* draw_unit, lv_layer_t* layer) {
    auto* u = reinterpret_cast<lv_draw_sw_unit_t*>(draw_unit);
    if (u->task_act) return 0;
    lv_draw_task_t* t = lv_draw_get_next_available_task(layer, NULL, DRAW_UNIT_ID_SW);
    if (t == NULL) return LV_DRAW_UNIT_IDLE;
    t->state = LV_DRAW_TASK_STATE_IN_PROGRESS;
    t->target_layer = layer;
    // Storing the pointer is what releases the task to the thread, so its state and target layer
    // are set before.
    u->task_act = t;
    lv_thread_sync_signal(&u->sync);
    return 1;
}

// Claims a task only if its score is 100 or more; one that another unit has already scored at 80
// keeps that unit.
int32_t evaluate(lv_draw_unit_t*, lv_draw_task_t* task) {
    if (task->preference_score >= 100) {
        task->preference_score = 100;
        task->preferred_draw_unit_id = DRAW_UNIT_ID_SW;
    }
    return 0;
}

}  // namespace

extern "C" {

void lv_draw_sw_init(void) {
    for (uint32_t i = 0; i < LV_DRAW_SW_DRAW_UNIT_CNT; i++) {
        auto* u = static_cast<lv_draw_sw_unit_t*>(lv_draw_create_unit(sizeof(lv_draw_sw_unit_t)));
        u->base_unit.name = "SW";
        u->base_unit.dispatch_cb = dispatch;
        u->base_unit.evaluate_cb = evaluate;
        // Must precede the thread's start, because render_thread may wait on it immediately.
        lv_thread_sync_init(&u->sync);
        LV_ASSERT(lv_thread_init(&u->thread, "swdraw", LV_DRAW_THREAD_PRIO, render_thread, LV_DRAW_THREAD_STACK_SIZE,
                                 u) == LV_RESULT_OK);
    }
}

}  // extern "C"
