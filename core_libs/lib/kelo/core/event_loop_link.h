// What the blocking primitives share with the event loop: the link each subscribable object carries,
// the subscription directions, and the contract through which a loop reads an object's level.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloEventLoopItem KeloEventLoopItem;

// The items subscribed for an object's In and Out directions (null when none). An object may be
// freed only while both are null.
typedef struct {
    KeloEventLoopItem* item_in;
    KeloEventLoopItem* item_out;
} KeloEventLoopLink;

typedef enum : uint32_t {
    KeloEventLoopEventIn = 1,   // the object has something to take
    KeloEventLoopEventOut = 2,  // the object has room
    KeloEventLoopEventMask = 3,
    KeloEventLoopEventFlagEdge = 4,
    KeloEventLoopEventFlagOnce = 8,
    KeloEventLoopEventFlagMask = 0xFFFFFFFC,
} KeloEventLoopEvent;

// One constant per subscribable object type.
typedef struct {
    KeloEventLoopLink* (*get_link)(void* object);
    bool (*get_level)(void* object, KeloEventLoopEvent direction);
} KeloEventLoopContract;

// Called by the primitives after each successful operation (thread or interrupt context): notifies the
// item subscribed in that direction, if any.
void kelo_event_loop_link_notify(KeloEventLoopLink* link, KeloEventLoopEvent direction);

#ifdef __cplusplus
}
#endif
