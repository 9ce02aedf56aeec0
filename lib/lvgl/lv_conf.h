// Configuration of our LVGL 9 subset for this firmware (the names of LVGL's lv_conf.h).
#pragma once

// Library selections (LVGL's values).
#define LV_STDLIB_BUILTIN 0
#define LV_STDLIB_CLIB 1
#define LV_STDLIB_CUSTOM 255

#define LV_OS_NONE 0
#define LV_OS_PTHREAD 1
#define LV_OS_FREERTOS 2
#define LV_OS_CUSTOM 255

// 24-bit colours in memory as blue, green, red.
#define LV_COLOR_DEPTH 24

// Memory through the custom hooks (lv_malloc_core & co.) onto the firmware heap; text formatting
// through the firmware's printf.
#define LV_USE_STDLIB_MALLOC LV_STDLIB_CUSTOM
#define LV_USE_STDLIB_STRING LV_STDLIB_BUILTIN
#define LV_USE_STDLIB_SPRINTF LV_STDLIB_CUSTOM

// Threads, mutexes and thread sync from the operating-system layer over the core runtime.
#define LV_USE_OS LV_OS_CUSTOM
#define LV_OS_CUSTOM_INCLUDE "lvgl_addons/osal/lv_os_custom.h"

// Every display refreshes every 16 ms; animations step at the same period.
#define LV_DEF_REFR_PERIOD 16
#define LV_DPI_DEF 130

// Invalid areas a display remembers before it redraws the whole screen.
#define LV_INV_BUF_SIZE 32

// One software draw unit on its own thread.
#define LV_USE_DRAW_SW 1
#define LV_DRAW_SW_DRAW_UNIT_CNT 1
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH
#define LV_DRAW_BUF_STRIDE_ALIGN 1
#define LV_GRADIENT_MAX_STOPS 2

// Log: lines go to the registered print callback only.
#define LV_USE_LOG 1
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#define LV_LOG_USE_TIMESTAMP 1
#define LV_LOG_USE_FILE_LINE 1

// Asserts stop the system with the crash report "LVGL Assert".
#define LV_USE_ASSERT_NULL 1
#define LV_USE_ASSERT_MALLOC 1
#define LV_USE_ASSERT_OBJ 1
#define LV_ASSERT_HANDLER_INCLUDE "kelo/core/check.h"
#define LV_ASSERT_HANDLER kelo_crash("LVGL Assert");

// Font of objects that no style gives one: one of the five fonts of lvgl_addons/fonts (declared by
// src/font/lv_font.h through LV_FONT_CUSTOM_DECLARE).
#define LV_FONT_CUSTOM_DECLARE LV_FONT_DECLARE(lv_font_ark_regular_10)
#define LV_FONT_DEFAULT (&lv_font_ark_regular_10)
// Paths without a drive letter go to this driver (the storage driver).
#define LV_FS_DEFAULT_DRIVER_LETTER 'C'
#define LV_FS_MAX_PATH_LENGTH 256

// Layouts and widgets of this subset.
#define LV_USE_FLEX 1
#define LV_USE_BAR 1
#define LV_USE_LABEL 1
#define LV_USE_IMAGE 1
#define LV_USE_CANVAS 1
#define LV_LABEL_LONG_TXT_HINT 0
// Label scrolling: the pause at each end and the gap of circular scrolling, in letters.
#define LV_LABEL_SCROLL_DELAY 300
#define LV_LABEL_WAIT_CHAR_COUNT 3
// Default scroll speed (pixels per second) when no animation duration is styled.
#define LV_LABEL_DEF_SCROLL_SPEED 40

// Debian's libspng (PNG files) and libqrencode (the QR code object) are built for the host only; a
// chip build compiles them for the chip and keeps these on.
#ifndef LV_USE_LIBSPNG
#define LV_USE_LIBSPNG 1
#endif
#ifndef LV_USE_QRCODE
#define LV_USE_QRCODE 1
#endif
