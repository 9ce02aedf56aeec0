// Adding a task with a copy of its descriptor (shared by the lv_draw_* functions).
#pragma once

#include "lv_draw_private.h"

// Adds a task of `type` with a copy of `dsc` (`size` bytes) and finalises it; returns the task.
lv_draw_task_t* lv_draw_add_task_with_dsc(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type,
                                          const void* dsc, size_t size);
