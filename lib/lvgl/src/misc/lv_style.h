// Styles: records of property values, and the parts, states and selectors that say where and when
// a style applies to an object. Every property is listed once in LV_STYLE_PROP_LIST; the setters
// of style records (lv_style_set_<name>) and of objects' local styles and their getters
// (core/lv_obj_style.h) come from that list.
#pragma once

#include "../layouts/flex/lv_flex.h"
#include "lv_area.h"
#include "lv_color.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sixteen bits, the low half of a selector: converting a selector to this type drops the part and
// keeps the states.
typedef uint16_t lv_state_t;
// Wide enough for the part numbers, which start at bit 16 above the states.
typedef uint32_t lv_part_t;

// States of an object and its parts, in one enumeration so that a part and states combine
// into a selector (LV_PART_INDICATOR | LV_STATE_FOCUSED).
enum {
    // No bit set, so a selector without a state means the default state.
    LV_STATE_DEFAULT = 0x0000,
    // Each state is one bit, so several can hold at once: checked and pressed together are 0x0001
    // | 0x0020 = 0x0021.
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    // The four user states take the top four bits of the state half.
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    // Every state bit set; it fills the low 16 bits without reaching into the part.
    LV_STATE_ANY = 0xFFFF,

    // Zero, so a bare state such as LV_STATE_PRESSED is a selector for the main part.
    LV_PART_MAIN = 0x000000,
    // Parts are numbers in bits 16 to 19, not flags: LV_PART_SCROLLBAR | LV_PART_INDICATOR would
    // give 0x030000, which is LV_PART_KNOB. Mask with LV_PART_ANY and compare for equality. For
    // example, indicator and focused make 0x020002, whose part is 0x020000 and whose state is
    // 0x0002.
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    // Custom parts count up from here in steps of 0x010000 and must stay below LV_PART_ANY.
    LV_PART_CUSTOM_FIRST = 0x080000,
    // All four part bits set, so it serves both as a wildcard and as the mask that cuts the part
    // out of a selector.
    LV_PART_ANY = 0x0F0000,
};

// A part ORed with a state.
typedef uint32_t lv_style_selector_t;

typedef enum {
    // Zero, and so what lv_style_prop_get_default gives for the blend mode.
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

// Sides are bits and can be combined: top and bottom together are 0x02 | 0x01 = 0x03.
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    // The four side bits together, 1 + 2 + 4 + 8; this is the default border side.
    LV_BORDER_SIDE_FULL = 0x0F,
    // A separate bit outside LV_BORDER_SIDE_FULL, so a full border does not include it.
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    // The default, so gradient color and stops have no direction to act on until one is set.
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
} lv_grad_dir_t;

typedef enum {
    // The default, being zero; left, center and right have to be asked for.
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    // The default, being zero; automatic direction has to be set explicitly.
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
} lv_base_dir_t;

// Values of the layout property.
enum {
    // The default, being zero; flex properties can be stored in a style without selecting the flex
    // layout, which is a property of its own.
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
};

// Scale factor meaning "unchanged" for image and transform scales.
#define LV_SCALE_NONE 256

// Carries no tag for the member in use. The field column of LV_STYLE_PROP_LIST decides it, and
// writer and reader must use the same member for a property.
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

// Property flags.
#define LV_STYLE_PROP_FLAG_NONE 0
// Flags are bits, so a property can carry both: text_font has 1 | 2 = 3.
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)     // children take it from their parent's main part
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 1)   // a change can move or resize objects

// P(name, NAME, C type, union field, flags) for every property.
#define LV_STYLE_PROP_LIST(P)                                                          \
    P(width, WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                    \
    P(min_width, MIN_WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)            \
    P(max_width, MAX_WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)            \
    P(height, HEIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                  \
    P(min_height, MIN_HEIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)          \
    P(max_height, MAX_HEIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)          \
    P(x, X, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                            \
    P(y, Y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                            \
    P(align, ALIGN, lv_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                 \
    P(translate_x, TRANSLATE_X, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)        \
    P(translate_y, TRANSLATE_Y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)        \
    P(radius, RADIUS, int32_t, num, LV_STYLE_PROP_FLAG_NONE)                           \
    P(pad_top, PAD_TOP, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                \
    P(pad_bottom, PAD_BOTTOM, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)          \
    P(pad_left, PAD_LEFT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)              \
    P(pad_right, PAD_RIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)            \
    P(pad_row, PAD_ROW, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                \
    P(pad_column, PAD_COLUMN, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)          \
    P(margin_top, MARGIN_TOP, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)          \
    P(margin_bottom, MARGIN_BOTTOM, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)    \
    P(margin_left, MARGIN_LEFT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)        \
    P(margin_right, MARGIN_RIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)      \
    P(bg_color, BG_COLOR, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)                  \
    P(bg_opa, BG_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                          \
    P(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)        \
    P(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num, LV_STYLE_PROP_FLAG_NONE)           \
    P(bg_main_stop, BG_MAIN_STOP, int32_t, num, LV_STYLE_PROP_FLAG_NONE)               \
    P(bg_grad_stop, BG_GRAD_STOP, int32_t, num, LV_STYLE_PROP_FLAG_NONE)               \
    P(bg_main_opa, BG_MAIN_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                \
    P(bg_grad_opa, BG_GRAD_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                \
    P(border_color, BORDER_COLOR, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)          \
    P(border_opa, BORDER_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                  \
    P(border_width, BORDER_WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)      \
    P(border_side, BORDER_SIDE, lv_border_side_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE) \
    P(border_post, BORDER_POST, bool, num, LV_STYLE_PROP_FLAG_NONE)                    \
    P(image_opa, IMAGE_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                    \
    P(image_recolor, IMAGE_RECOLOR, lv_color_t, color, LV_STYLE_PROP_FLAG_NONE)        \
    P(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)    \
    P(text_color, TEXT_COLOR, lv_color_t, color, LV_STYLE_PROP_FLAG_INHERITABLE)       \
    P(text_opa, TEXT_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)               \
    P(text_font, TEXT_FONT, const lv_font_t*, ptr,                                     \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    P(text_letter_space, TEXT_LETTER_SPACE, int32_t, num,                              \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    P(text_line_space, TEXT_LINE_SPACE, int32_t, num,                                  \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    P(text_align, TEXT_ALIGN, lv_text_align_t, num,                                    \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    P(opa, OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                                \
    P(opa_layered, OPA_LAYERED, lv_opa_t, num, LV_STYLE_PROP_FLAG_NONE)                \
    P(anim_duration, ANIM_DURATION, uint32_t, num, LV_STYLE_PROP_FLAG_NONE)            \
    P(blend_mode, BLEND_MODE, lv_blend_mode_t, num, LV_STYLE_PROP_FLAG_NONE)           \
    P(clip_corner, CLIP_CORNER, bool, num, LV_STYLE_PROP_FLAG_NONE)                    \
    P(base_dir, BASE_DIR, lv_base_dir_t, num,                                          \
      LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)               \
    P(layout, LAYOUT, uint16_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                 \
    P(flex_flow, FLEX_FLOW, lv_flex_flow_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)     \
    P(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE) \
    P(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE) \
    P(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE) \
    P(flex_grow, FLEX_GROW, uint8_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)

// Property ids (ours; LVGL's numeric ids differ between its versions, the names do not).
typedef uint8_t lv_style_prop_t;
// Turns each list entry into one enumerator, so the position in the list sets the id:
// LV_STYLE_WIDTH is 1, LV_STYLE_MIN_WIDTH 2, LV_STYLE_MAX_WIDTH 3. Inserting a property renumbers
// those after it, and the flag table follows because it is built from the same list.
#define LV_STYLE_PROP_ENUM_(name, NAME, type, field, flags) LV_STYLE_##NAME,
enum {
    // Zero is kept free for "no property", so the first real id is 1.
    LV_STYLE_PROP_INV = 0,
    // The macro leaves a comma after its last entry, so the count follows directly. It is one more
    // than the number of properties because id 0 is included, which makes it the size of a table
    // indexed by id.
    LV_STYLE_PROP_LIST(LV_STYLE_PROP_ENUM_) LV_STYLE_NUM_BUILT_IN_PROPS,
    // Largest value of the 8-bit id type; the list must stay short enough for the real ids to
    // remain below it.
    LV_STYLE_PROP_ANY = 0xFF,
};
#undef LV_STYLE_PROP_ENUM_

typedef enum {
    // Zero, so a result can be tested like a boolean.
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

// A style record: property values, grown one property at a time.
typedef struct {
    // values[i] belongs to props[i]. Both arrays are owned by the style, and both are NULL while
    // it is empty.
    lv_style_value_t* values;
    lv_style_prop_t* props;
    // Number of entries in use in both arrays.
    uint32_t prop_cnt;
} lv_style_t;

// Must come before any other call on a new record, since the others read its count and pointers,
// and lv_style_reset frees what they point to.
void lv_style_init(lv_style_t* style);
// Frees the values; the style is empty afterwards.
void lv_style_reset(lv_style_t* style);
// Replaces the value if the property is already set, otherwise adds an entry. It touches only the
// record and tells no object about the change.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// Writes value only when it returns LV_STYLE_RES_FOUND; there is no fallback to the default here.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
// Returns false when the property was not set. Removing the last property also frees the arrays.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
// LVGL's documented default of a property (width and height come from the object's class).
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
// One flag byte per property id, with an unused entry at 0; built from LV_STYLE_PROP_LIST in
// lv_style.cpp.
extern const uint8_t lv_style_builtin_prop_flag_lookup_table[LV_STYLE_NUM_BUILT_IN_PROPS];
static inline bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    // "Any property" may include one with the flag, so it counts as having it. The wildcard also
    // lies outside the table and must be answered before the lookup.
    if (prop == LV_STYLE_PROP_ANY) return true;
    // The range check comes first so that an unknown id gives false instead of reading past the
    // table.
    return prop < LV_STYLE_NUM_BUILT_IN_PROPS && (lv_style_builtin_prop_flag_lookup_table[prop] & flag) != 0;
}

// Conversions between C types and the value union, by union field.
#define LV_STYLE_VALUE_SET_num(v, x) ((v).num = (int32_t)(x))
// The cast lets any object pointer be stored; the matching getter casts back to the type given in
// the list.
#define LV_STYLE_VALUE_SET_ptr(v, x) ((v).ptr = (const void*)(x))
// Stored without a cast, so the argument must already be a lv_color_t.
#define LV_STYLE_VALUE_SET_color(v, x) ((v).color = (x))
// Casts back to the property's own type, undoing the conversion to int32_t: an opacity of 255 is
// stored as 255 and comes back as lv_opa_t 255.
#define LV_STYLE_VALUE_GET_num(type, v) ((type)(v).num)
#define LV_STYLE_VALUE_GET_ptr(type, v) ((type)(v).ptr)
// Takes type only so that all three getters are called alike; the member already has the right
// type.
#define LV_STYLE_VALUE_GET_color(type, v) ((v).color)

// Generates one typed setter per property. The field name is pasted onto LV_STYLE_VALUE_SET_ to
// pick the conversion: width uses num, so lv_style_set_width(&s, 50) stores num = 50 under
// LV_STYLE_WIDTH, while bg_color goes through the color member. The parameter has the type from
// the list, so the compiler checks the argument.
#define LV_STYLE_SETTER_(name, NAME, type, field, flags)                 \
    static inline void lv_style_set_##name(lv_style_t* style, type value) { \
        lv_style_value_t v;                                               \
        v.num = 0;                                                        \
        LV_STYLE_VALUE_SET_##field(v, value);                             \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                     \
    }
// Expands to the setters for the whole list; a property added there gets its setter without
// further code.
LV_STYLE_PROP_LIST(LV_STYLE_SETTER_)
#undef LV_STYLE_SETTER_

static inline void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    // The helpers from here on store ordinary single properties. No combined value is kept, so
    // each one can be read, replaced or removed by itself.
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
static inline void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    // A later lv_style_set_pad_left replaces just the left value, so set the pair first and the
    // exception after it.
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
static inline void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    // Sets the four sides only. The gaps between children, pad_row and pad_column, keep their
    // values and are set by lv_style_set_pad_gap.
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}
static inline void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    // Row and column gaps are separate properties from the side paddings, although they share the
    // pad_ prefix.
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
static inline void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
static inline void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
static inline void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    // Four properties in all, two through each helper; it overwrites any single margin set before.
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}

#ifdef __cplusplus
}
#endif
