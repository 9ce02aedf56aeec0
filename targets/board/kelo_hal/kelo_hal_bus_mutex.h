// The mutex behind a shared bus's Init, Deinit, Lock and Unlock events (the I2C and SPI buses number
// these events alike: 0 to 3). Other events are not its business and are ignored.
#pragma once

#include <stdint.h>

#include "kelo/core/check.h"
#include "kelo/core/mutex.h"

// Returns true when the event was one of the four.
inline bool kelo_hal_bus_mutex_event(KeloMutex** mutex, uint8_t event) {
    switch (event) {
        case 0: *mutex = kelo_mutex_alloc(KeloMutexTypeNormal); return true;
        case 1:
            kelo_mutex_free(*mutex);
            *mutex = nullptr;
            return true;
        case 2: kelo_check(kelo_mutex_acquire(*mutex, KeloWaitForever) == KeloStatusOk); return true;
        case 3: kelo_check(kelo_mutex_release(*mutex) == KeloStatusOk); return true;
        default: return false;
    }
}
