// Refreshing displays.
#include "lv_refr.h"

#include "../display/lv_display_private.h"
#include "../draw/lv_draw_private.h"
#include "../stdlib/lv_string.h"
#include "lv_global.h"
#include "lv_obj_private.h"

namespace {

// Joins invalid areas that overlap or touch when the joined area is smaller than the two apart.
void join_areas(lv_display_t* disp) {
    // The joined area replaces the first one in place, so later candidates are compared with the
    // grown area. Two 10 by 10 areas overlapping by half join to 15 by 10, and 150 is below 200,
    // so they merge. Two that share only a corner pixel would join to 19 by 19, or 361, and stay
    // apart.
    for (uint32_t in = 0; in < disp->inv_p; in++) {
        if (disp->inv_area_joined[in]) continue;
        for (uint32_t from = 0; from < disp->inv_p; from++) {
            if (disp->inv_area_joined[from] || from == in) continue;
            if (!lv_area_is_on(&disp->inv_areas[in], &disp->inv_areas[from])) continue;
            lv_area_t joined;
            lv_area_join(&joined, &disp->inv_areas[in], &disp->inv_areas[from]);
            if (lv_area_get_size(&joined) < lv_area_get_size(&disp->inv_areas[in]) + lv_area_get_size(&disp->inv_areas[from])) {
                disp->inv_areas[in] = joined;
                // The absorbed area keeps its slot and is only flagged. Indices stay valid, and
                // the drawing loop skips it.
                disp->inv_area_joined[from] = 1;
            }
        }
    }
}

// The topmost object under `obj` that alone hides everything behind `area`.
lv_obj_t* top_obj(const lv_area_t* area, lv_obj_t* obj) {
    // An object that does not contain the whole area cannot hide all of it, and its children are
    // not searched either.
    if (!lv_area_is_in(area, &obj->coords, 0)) return NULL;
    // An object with its own layer is blended in afterwards, perhaps with transparency, so it
    // cannot count as a cover.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN) || lv_obj_get_layer_type(obj) != LV_LAYER_TYPE_NONE) return NULL;
    // The answer starts as covering, and handlers of the event lower it. MASKED also rules out the
    // children, while a plain refusal still lets a child cover the area.
    lv_cover_check_info_t info = {LV_COVER_RES_COVER, area};
    lv_obj_send_event(obj, LV_EVENT_COVER_CHECK, &info);
    if (info.res == LV_COVER_RES_MASKED) return NULL;
    // Later children are drawn over earlier ones, so the search starts from the last to find the
    // topmost cover.
    for (int32_t i = (int32_t)obj->child_cnt - 1; i >= 0; i--) {
        lv_obj_t* found = top_obj(area, obj->children[i]);
        if (found) return found;
    }
    return info.res == LV_COVER_RES_COVER ? obj : NULL;
}

// Draws an object with its subtree either straight into the given layer or, if its style needs
// that, into a temporary one. The temporary layer lets opacity and blend mode apply to the
// finished picture, so overlapping children do not show through each other.
void refr_obj(lv_layer_t* layer, lv_obj_t* obj) {
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if (lv_obj_get_layer_type(obj) == LV_LAYER_TYPE_NONE) {
        lv_obj_redraw(layer, obj);
        return;
    }
    lv_area_t area = obj->coords;
    // Includes what the object draws outside its coordinates, such as a shadow, which the layer
    // would otherwise cut off. Clipping to the parent layer keeps the new one as small as
    // possible.
    lv_area_increase(&area, obj->ext_draw_size, obj->ext_draw_size);
    if (!lv_area_intersect(&area, &area, &layer->_clip_area)) return;
    // The format has an alpha channel, so pixels the object does not touch can stay transparent
    // when the layer is blended.
    lv_layer_t* own = lv_draw_layer_create(layer, LV_COLOR_FORMAT_ARGB8888, &area);
    lv_obj_redraw(own, obj);
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.opa = lv_obj_get_style_opa_layered(obj, LV_PART_MAIN);
    dsc.blend_mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    dsc.src = own;
    lv_draw_layer(layer, &dsc, &area);
}

// Draws `top` and then whatever lies above it: its later siblings and those of its ancestors (each
// clipped to its own parent), closing each ancestor with its post-draw events.
void refr_obj_and_children(lv_layer_t* layer, lv_obj_t* top) {
    if (top == NULL) return;
    // This clip is put back after each ancestor, so a narrower clip from one level does not reach
    // the next.
    const lv_area_t clip_ori = layer->_clip_area;
    refr_obj(layer, top);
    // Marks the child whose subtree is done. Only siblings after it are drawn, and on the way up
    // each finished parent takes its place.
    lv_obj_t* border = top;
    for (lv_obj_t* parent = top->parent; parent != NULL; parent = parent->parent) {
        lv_area_t clip = clip_ori;
        const bool visible =
            lv_obj_has_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE) || lv_area_intersect(&clip, &clip_ori, &parent->coords);
        bool after = false;
        for (uint32_t i = 0; i < parent->child_cnt; i++) {
            lv_obj_t* child = parent->children[i];
            if (after && visible) {
                layer->_clip_area = clip;
                refr_obj(layer, child);
            }
            if (child == border) after = true;
        }
        // The ancestors' main drawing is hidden by the starting object, but their post drawing
        // lies above the children and is still needed.
        lv_area_t post = parent->coords;
        lv_area_increase(&post, parent->ext_draw_size, parent->ext_draw_size);
        if (lv_area_intersect(&layer->_clip_area, &clip_ori, &post)) {
            lv_obj_send_event(parent, LV_EVENT_DRAW_POST_BEGIN, layer);
            lv_obj_send_event(parent, LV_EVENT_DRAW_POST, layer);
            lv_obj_send_event(parent, LV_EVENT_DRAW_POST_END, layer);
        }
        layer->_clip_area = clip_ori;
        border = parent;
    }
}

// Holds back until the previous flush has released the buffer. With a wait callback, its return
// counts as the end and the flag is cleared here; otherwise the flag is polled every millisecond
// until it is cleared elsewhere.
void wait_for_flushing(lv_display_t* disp) {
    if (!disp->flushing) return;
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_START, NULL);
    if (disp->flush_wait_cb) {
        disp->flush_wait_cb(disp);
        disp->flushing = 0;
    } else {
        while (disp->flushing) lv_delay_ms(1);
    }
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_FINISH, NULL);
}

// Draws one area into the layer's buffer and waits until every task is done.
void render(lv_display_t* disp, lv_layer_t* layer, const lv_area_t* area) {
    // The last flush may still be reading this buffer, and drawing now would change pixels on
    // their way out.
    wait_for_flushing(disp);
    layer->_clip_area = *area;
    layer->phy_clip_area = *area;
    layer->all_tasks_added = false;
    // Starting from the topmost covering object skips everything below it. If none covers the
    // area, drawing begins with the bottom layer and then takes the screen from its root.
    lv_obj_t* top = disp->act_scr ? top_obj(area, disp->act_scr) : NULL;
    if (top == NULL) {
        // Nothing on the screen hides what lies below it.
        if (lv_color_format_has_alpha(layer->color_format)) lv_draw_buf_clear(layer->draw_buf, NULL);
        refr_obj_and_children(layer, disp->bottom_layer);
        top = disp->act_scr;
    }
    refr_obj_and_children(layer, top);
    refr_obj_and_children(layer, disp->top_layer);
    refr_obj_and_children(layer, disp->sys_layer);
    layer->all_tasks_added = true;
    lv_draw_dispatch();
    // Tasks may finish out of step with this loop, so it dispatches again on each request until
    // the list is empty. The caller flushes straight afterwards and relies on that.
    while (layer->draw_task_head) {
        lv_draw_dispatch_wait_for_request();
        lv_draw_dispatch();
    }
}

void flush(lv_display_t* disp, lv_layer_t* layer, const lv_area_t* area, bool last) {
    // Set before the callback runs, since the callback may finish the transfer and clear the flag
    // at once.
    disp->flushing = 1;
    disp->flushing_last = last;
    // Event handlers get a copy, so the area passed to the flush callback stays the one that was
    // drawn.
    lv_area_t a = *area;
    lv_display_send_event(disp, LV_EVENT_FLUSH_START, &a);
    // Without a callback the flush is reported ready immediately, or the next render would wait
    // for it.
    if (disp->flush_cb) disp->flush_cb(disp, area, layer->draw_buf->data);
    else lv_display_flush_ready(disp);
    lv_display_send_event(disp, LV_EVENT_FLUSH_FINISH, &a);
}

// Takes one invalid area from drawing to flushing, in one go or in stripes. The last flag lets the
// flush side know that the frame is complete.
void refr_area(lv_display_t* disp, const lv_area_t* area, bool last) {
    lv_layer_t* layer = disp->layer_head;
    layer->draw_buf = disp->buf_act;
    layer->color_format = disp->color_format;
    const lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    if (disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL) {
        const lv_area_t* drawn = disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL ? &screen : area;
        // Outside partial mode the buffer represents the whole screen, so its area is the screen
        // even when only a piece is drawn.
        layer->buf_area = screen;
        render(disp, layer, drawn);
        flush(disp, layer, drawn, last);
        return;
    }
    // Partial: stripes as tall as the buffer allows, each drawn at the buffer's start.
    const int32_t w = lv_area_get_width(area);
    // The stride follows the width of this area, so a narrow area gets taller stripes from the
    // same buffer.
    const uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, disp->color_format);
    const int32_t rows = (int32_t)(disp->buf_size / stride);
    LV_ASSERT_MSG(rows > 0, "the buffer is smaller than one row");
    // With a stride of 216 bytes and a buffer of 1080 there are 5 rows, so rows 0 to 15 are drawn
    // as 0-4, 5-9, 10-14 and 15 alone.
    for (int32_t y = area->y1; y <= area->y2; y += rows) {
        const lv_area_t part = {area->x1, y, area->x2, LV_MIN(y + rows - 1, area->y2)};
        // The buffer is described anew for each stripe, because the last one can be shorter. The
        // memory stays the same.
        lv_draw_buf_init(layer->draw_buf, (uint32_t)w, (uint32_t)lv_area_get_height(&part), disp->color_format, stride,
                         layer->draw_buf->unaligned_data, disp->buf_size);
        layer->buf_area = part;
        render(disp, layer, &part);
        // Only the bottom stripe of the last area counts as last, so a frame has one final flush.
        flush(disp, layer, &part, last && part.y2 == area->y2);
    }
}

// Runs one full frame for a display: layout, joining, drawing and flushing, and then forgetting
// the invalid areas.
void refresh(lv_display_t* disp) {
    lv_global.disp_refreshing = disp;
    lv_display_send_event(disp, LV_EVENT_REFR_START, NULL);
    // Layout comes first because it can move objects and add invalid areas, and these are refused
    // once drawing has begun.
    lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* root : roots) {
        if (root) lv_obj_update_layout(root);
    }
    if (disp->buf_act != NULL && disp->inv_p > 0) {
        join_areas(disp);
        // The area with the highest index may have been absorbed by another, so the final one is
        // searched for among those that will be drawn.
        uint32_t last = 0;
        for (uint32_t i = 0; i < disp->inv_p; i++) {
            if (!disp->inv_area_joined[i]) last = i;
        }
        lv_display_send_event(disp, LV_EVENT_RENDER_START, NULL);
        disp->rendering_in_progress = 1;
        if (disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
            // Full mode draws the whole screen whatever the area says, so one pass is enough.
            refr_area(disp, &disp->inv_areas[0], true);
        } else {
            for (uint32_t i = 0; i < disp->inv_p; i++) {
                if (!disp->inv_area_joined[i]) refr_area(disp, &disp->inv_areas[i], i == last);
            }
        }
        disp->rendering_in_progress = 0;
        lv_display_send_event(disp, LV_EVENT_RENDER_READY, NULL);
        disp->inv_p = 0;
        // The flags belong to slots and not to areas. Left set, they would make the next frame
        // skip new areas in the same slots.
        lv_memzero(disp->inv_area_joined, sizeof(disp->inv_area_joined));
    }
    lv_display_send_event(disp, LV_EVENT_REFR_READY, NULL);
    lv_global.disp_refreshing = NULL;
}

}  // namespace

extern "C" {

// Records an area to redraw in the next refresh. Without a display it uses the default one, and a
// NULL area drops everything recorded so far.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if (disp == NULL) disp = lv_global.disp_default;
    if (disp == NULL || !lv_display_is_invalidation_enabled(disp)) return;
    if (disp->rendering_in_progress) {
        LV_LOG_ERROR("an area was invalidated while the display was drawing");
        return;
    }
    if (area_p == NULL) {
        disp->inv_p = 0;
        return;
    }
    // Area ends are inclusive, so a 72 by 16 screen runs from 0 to 71 and 0 to 15. Anything
    // outside is cut off, and an area wholly outside is ignored.
    const lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t area;
    if (!lv_area_intersect(&area, area_p, &screen)) return;
    if (disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) area = screen;
    // Handlers get a pointer to the local area, so a change they make is what gets stored. Any
    // result other than OK drops the area.
    if (lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &area) != LV_RESULT_OK) return;
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        // Already covered by a recorded area, so a new slot would only cause the same pixels to be
        // drawn twice.
        if (lv_area_is_in(&area, &disp->inv_areas[i], 0)) return;
    }
    if (disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = area;
    } else {
        // Too many to track: redraw the whole screen.
        disp->inv_p = 1;
        disp->inv_areas[0] = screen;
    }
    // Wakes the refresh timer if it was paused, so that the new area gets drawn.
    if (disp->refr_timer) lv_timer_resume(disp->refr_timer);
}

// Draws one object in three steps: its main drawing, its children, and its post drawing on top of
// them. Each step sets the layer's clip for itself, and the caller's clip is back in place on
// return.
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    const lv_area_t clip_ori = layer->_clip_area;
    lv_area_t ext = obj->coords;
    lv_area_increase(&ext, obj->ext_draw_size, obj->ext_draw_size);
    lv_area_t clip_obj;
    // Wholly outside the clip, so the object gets no draw events and its children are not visited.
    if (!lv_area_intersect(&clip_obj, &clip_ori, &ext)) return;
    layer->_clip_area = clip_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    // Children are cut to the object's coordinates, without the extra draw size. With
    // OVERFLOW_VISIBLE they keep the caller's clip and may draw outside.
    lv_area_t clip_children = clip_ori;
    const bool visible =
        lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) || lv_area_intersect(&clip_children, &clip_ori, &obj->coords);
    for (uint32_t i = 0; visible && i < obj->child_cnt; i++) {
        layer->_clip_area = clip_children;
        refr_obj(layer, obj->children[i]);
    }
    // Back to the object's own clip, so post drawing can again use the extra size around it.
    layer->_clip_area = clip_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    layer->_clip_area = clip_ori;
}

// Works as a timer callback that finds its display in the timer's user data. Called with NULL, it
// refreshes the default display.
void lv_display_refr_timer(lv_timer_t* timer) {
    lv_display_t* disp = timer ? static_cast<lv_display_t*>(lv_timer_get_user_data(timer)) : lv_global.disp_default;
    if (disp) refresh(disp);
}

// Refreshes at once without waiting for the timer. NULL means every display in the list, one after
// another.
void lv_refr_now(lv_display_t* disp) {
    if (disp) {
        refresh(disp);
        return;
    }
    for (lv_display_t* d = lv_global.disp_head; d != NULL; d = d->next) refresh(d);
}

// Gives a display only while one is being refreshed, and NULL otherwise, because the pointer is
// cleared at the end of each frame.
lv_display_t* lv_refr_get_disp_refreshing(void) { return lv_global.disp_refreshing; }

}  // extern "C"
