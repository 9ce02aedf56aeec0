// Assertions: a failed one logs the expression at Error and stops the system (LV_ASSERT_HANDLER).
#pragma once

#include "lv_log.h"

#ifdef LV_ASSERT_HANDLER_INCLUDE
#include LV_ASSERT_HANDLER_INCLUDE
#endif

// The do/while wrapper makes this one statement, usable in an unbraced if/else. LV_ASSERT_HANDLER
// is expanded without a semicolon, so its definition must be a complete statement.
#define LV_ASSERT(expr)                                          \
    do {                                                         \
        if (!(expr)) {                                           \
            LV_LOG_ERROR("Asserted at expression: %s", #expr);   \
            LV_ASSERT_HANDLER                                    \
        }                                                        \
    } while (0)

// `msg` is printed through %s, so it has to be a string and is evaluated only on failure.
#define LV_ASSERT_MSG(expr, msg)                                        \
    do {                                                                \
        if (!(expr)) {                                                  \
            LV_LOG_ERROR("Asserted at expression: %s (%s)", #expr, msg); \
            LV_ASSERT_HANDLER                                           \
        }                                                               \
    } while (0)

#if LV_USE_ASSERT_NULL
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG((p) != NULL, "NULL pointer")
#else
// Expands to nothing, so the argument is not evaluated and must not carry needed side effects.
#define LV_ASSERT_NULL(p)
#endif

#if LV_USE_ASSERT_MALLOC
#define LV_ASSERT_MALLOC(p) LV_ASSERT_MSG((p) != NULL, "Out of memory")
#else
// With this check off, a failed allocation passes here silently and the caller goes on with NULL.
#define LV_ASSERT_MALLOC(p)
#endif

// An object pointer must be given and of the class or one derived from it.
#if LV_USE_ASSERT_OBJ
#define LV_ASSERT_OBJ(obj_p, obj_class)                                              \
    do {                                                                             \
        LV_ASSERT_MSG((obj_p) != NULL, "The object is NULL");                        \
        LV_ASSERT_MSG(lv_obj_has_class(obj_p, obj_class), "Incompatible object type."); \
    } while (0)
#else
// Neither argument is evaluated, and the class is not checked at run time.
#define LV_ASSERT_OBJ(obj_p, obj_class)
#endif
