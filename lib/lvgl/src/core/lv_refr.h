// Refreshing displays: the layout pass, joining the invalid areas, drawing each area and handing
// it to the flush callback.
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_timer.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Refreshes the display now (NULL: every display), whatever its timer says.
void lv_refr_now(lv_display_t* disp);
// Marks an area of the display for redrawing (clipped to the screen). NULL area: forget every
// invalid area. Ignored while the display is drawing.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
// Draws the object and its children onto the layer, within the layer's clip area.
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj);
// The refresh timer's callback (user data: the display).
void lv_display_refr_timer(lv_timer_t* timer);
// The display being refreshed now (NULL outside a refresh).
lv_display_t* lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
}
#endif
