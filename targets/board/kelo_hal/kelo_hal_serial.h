// Serial ports: the ids, and the port that carries the log.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KeloHalSerialIdUsart1 = 0,
    KeloHalSerialIdUsart2 = 1,
    KeloHalSerialIdUsart3 = 2,
    KeloHalSerialIdUart4 = 3,
    KeloHalSerialIdUart5 = 4,
    KeloHalSerialIdUsart6 = 5,
    KeloHalSerialIdMax = 6,  // also: no port
} KeloHalSerialId;

// Points the log at a serial port: from here on every log line goes out there.
void kelo_hal_serial_control_set_logging_config(KeloHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
