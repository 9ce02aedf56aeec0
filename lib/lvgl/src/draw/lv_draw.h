// The drawing pipeline. Objects describe what to draw with draw descriptors (lv_draw_rect,
// lv_draw_label, lv_draw_image, lv_draw_layer); each becomes a draw task on a layer. Draw units take
// the tasks that do not depend on unfinished ones (an earlier task whose area overlaps) and
// render them, each on its own thread; the refresh waits until a layer has no task left.
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_BOX_SHADOW,
    LV_DRAW_TASK_TYPE_LETTER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
    LV_DRAW_TASK_TYPE_LAYER,
    LV_DRAW_TASK_TYPE_LINE,
    LV_DRAW_TASK_TYPE_ARC,
    LV_DRAW_TASK_TYPE_TRIANGLE,
    LV_DRAW_TASK_TYPE_MASK_RECTANGLE,
    LV_DRAW_TASK_TYPE_MASK_BITMAP,
} lv_draw_task_type_t;

typedef enum {
    LV_DRAW_TASK_STATE_WAITING,  // added, no unit has it
    LV_DRAW_TASK_STATE_QUEUED,
    LV_DRAW_TASK_STATE_IN_PROGRESS,
    LV_DRAW_TASK_STATE_READY,
} lv_draw_task_state_t;

// Returned by a unit's dispatch callback: it had nothing to do.
#define LV_DRAW_UNIT_IDLE -1
#define LV_DRAW_UNIT_NONE 0
// Ids of draw units (a task's preferred unit).
#define DRAW_UNIT_ID_ANY 0
#define DRAW_UNIT_ID_SW 1

// Start of every draw descriptor: where it comes from (object and part) and its size.
typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

// Sets up the draw units (part of lv_init).
void lv_draw_init(void);
// A zeroed draw unit of `size` bytes, registered with the pipeline.
void* lv_draw_create_unit(size_t size);
// A task of `type` on the layer, clipped to the layer's current clip area. The caller fills
// task's descriptor, then calls lv_draw_finalize_task_creation.
lv_draw_task_t* lv_draw_add_task(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type);
// Sends LV_EVENT_DRAW_TASK_ADDED to the object (when it asks with LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS),
// lets the units evaluate the task and dispatches.
void lv_draw_finalize_task_creation(lv_layer_t* layer, lv_draw_task_t* t);
// Removes finished tasks and hands waiting ones to idle units, on every layer of the display being
// refreshed.
void lv_draw_dispatch(void);
// The same for one layer (`disp` may be NULL for a layer of no display). A layer's owner drives it to
// the end with: while (layer->draw_task_head) { lv_draw_dispatch_wait_for_request();
// lv_draw_dispatch_layer(NULL, layer); }
bool lv_draw_dispatch_layer(lv_display_t* disp, lv_layer_t* layer);
// Waits until a unit finished a task (returns at once if one did since the last wait).
void lv_draw_dispatch_wait_for_request(void);
// Called by units when a task is done.
void lv_draw_dispatch_request(void);
// The first waiting task of the layer, after `t_prev`, that the unit can take.
lv_draw_task_t* lv_draw_get_next_available_task(lv_layer_t* layer, lv_draw_task_t* t_prev, uint8_t draw_unit_id);

void lv_layer_init(lv_layer_t* layer);
// A layer of its own for drawing part of the screen before blending it onto `parent_layer`
// (with lv_draw_layer). Its buffer is transparent at first and goes when it has been blended.
lv_layer_t* lv_draw_layer_create(lv_layer_t* parent_layer, lv_color_format_t color_format, const lv_area_t* area);
void* lv_draw_layer_go_to_xy(lv_layer_t* layer, int32_t x, int32_t y);

lv_draw_task_type_t lv_draw_task_get_type(const lv_draw_task_t* t);
void* lv_draw_task_get_draw_dsc(const lv_draw_task_t* t);
void lv_draw_task_get_area(const lv_draw_task_t* t, lv_area_t* area);

#ifdef __cplusplus
}
#endif

#include "lv_draw_buf.h"
#include "lv_draw_image.h"
#include "lv_draw_label.h"
#include "lv_draw_rect.h"
