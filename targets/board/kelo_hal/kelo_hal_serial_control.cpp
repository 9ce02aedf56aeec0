// The serial-control driver (kelo_hal_serial.h): one thread hands out the six port handles and moves
// the log on and off its port, so acquire and release from different threads never race.
#include "access/memory_map.h"
#include "kelo/core/check.h"
#include "kelo/core/event_flag.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/thread.h"
#include "kelo_hal_serial.h"

namespace {

// Serialises access to the serial ports and the log output through one driver thread. Public calls
// fill a message; exchange queues it with a pointer to an answer on the caller's stack and blocks
// until the thread has handled it. Once started, the thread alone changes in_use and the log
// state, so these need no lock. The log follows its configured port, leaving it on acquire and
// returning on release.
constexpr uint32_t kQueueLength = 8;
constexpr size_t kThreadStack = 768;
constexpr uint32_t kDoneFlag = 1;
constexpr uint32_t kLogMinBaudRate = 9600;
constexpr uint32_t kLogMaxBaudRate = 4000000;

typedef enum : uint8_t {
    KeloHalSerialControlMessageTypeStop = 0,
    KeloHalSerialControlMessageTypeAcquire = 1,
    KeloHalSerialControlMessageTypeRelease = 2,
    KeloHalSerialControlMessageTypeIsBusy = 3,
    KeloHalSerialControlMessageTypeLogging = 4,
} KeloHalSerialControlMessageType;

struct KeloHalSerialControlMessageInputLogging {
    KeloHalSerialId id;
    uint32_t baud_rate;
};

union KeloHalSerialControlMessageOutput {
    KeloHalSerialHandle* handle;
    bool busy;
};

// Copied into the queue; the output goes to the caller's variable, which lives until it is woken.
struct KeloHalSerialControlMessage {
    KeloHalSerialControlMessageType type;
    // Belongs to a single request, so concurrent callers are woken by their own answers; null
    // means nobody waits.
    KeloApiLock api_lock;
    union {
        KeloHalSerialId id;
        KeloHalSerialHandle* handle;
        KeloHalSerialControlMessageInputLogging logging;
    } input;
    KeloHalSerialControlMessageOutput* output;
};

struct KeloHalSerialControl {
    KeloHalSerialHandle handles[KeloHalSerialIdMax];
    KeloMessageQueue* queue;
    KeloThread* thread;
    // The port the log should use, remembered while someone else holds it; log_serial is the port
    // carrying it now, or null.
    KeloHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    KeloLogHandler log_handler;
    KeloHalSerialHandle* log_serial;
};

MEMORY_MAP_RESET_DATA KeloHalSerialControl* g_control;

void log_write(const uint8_t* data, size_t size, void* context) {
    auto* handle = static_cast<KeloHalSerialHandle*>(context);
    kelo_hal_serial_tx(handle, data, size, KELO_HAL_SERIAL_TX_NO_LIMIT);
    // Written with interrupts masked (a crash report): the system may halt or reset right after, so
    // the text leaves the line first.
    if (kelo_kernel_is_irq_or_masked()) kelo_hal_serial_wait_tx_complete(handle);
}

// Takes the log off the port that carries it, then puts it on `handle` (null: nowhere).
void kelo_hal_serial_control_log_set_handle(KeloHalSerialControl* control, KeloHalSerialHandle* handle) {
    if (control->log_serial != nullptr) {
        kelo_log_remove_handler(control->log_handler);
        kelo_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle != nullptr) {
        control->log_serial = handle;
        kelo_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = {log_write, handle};
        kelo_log_add_handler(control->log_handler);
    }
}

void handle_acquire(KeloHalSerialControl* control, KeloHalSerialControlMessage* message) {
    kelo_check(message->input.id < KeloHalSerialIdMax);
    KeloHalSerialHandle* handle = &control->handles[message->input.id];
    if (handle->in_use) {
        message->output->handle = nullptr;
        return;
    }
    // This de-initialises the port if the log was on it, so the new holder can call init, which
    // refuses a port already initialised.
    if (handle->id == control->log_config_serial_id) kelo_hal_serial_control_log_set_handle(control, nullptr);
    handle->in_use = true;
    message->output->handle = handle;
}

void handle_release(KeloHalSerialControl* control, KeloHalSerialControlMessage* message) {
    KeloHalSerialHandle* handle = message->input.handle;
    // Accepts just a pointer into the driver's own table, so a copied handle fails; a second
    // release fails the next check.
    kelo_check(handle != nullptr && handle->id < KeloHalSerialIdMax && handle == &control->handles[handle->id]);
    kelo_check(handle->in_use);
    // Comes before the log returns, since init needs the port free. It does nothing if the holder
    // never called init.
    kelo_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == control->log_config_serial_id) kelo_hal_serial_control_log_set_handle(control, handle);
}

void handle_logging(KeloHalSerialControl* control, KeloHalSerialControlMessage* message) {
    control->log_config_serial_id = message->input.logging.id;
    control->log_config_serial_baud_rate = message->input.logging.baud_rate;
    const KeloHalSerialId id = control->log_config_serial_id;
    // KeloHalSerialIdMax fails the first test before it could index the table. A held port also
    // gives null: the log stays off until the release puts it back at the stored rate.
    KeloHalSerialHandle* handle = id < KeloHalSerialIdMax && !control->handles[id].in_use ? &control->handles[id] : nullptr;
    // Runs even if the id is unchanged, so that a new baud rate takes effect through deinit and
    // init.
    kelo_hal_serial_control_log_set_handle(control, handle);
}

int32_t driver_thread(void* context) {
    auto* control = static_cast<KeloHalSerialControl*>(context);
    for (bool running = true; running;) {
        KeloHalSerialControlMessage message;
        kelo_check(kelo_message_queue_get(control->queue, &message, KeloWaitForever) == KeloStatusOk);
        switch (message.type) {
            case KeloHalSerialControlMessageTypeStop: running = kelo_message_queue_get_count(control->queue) != 0; break;
            case KeloHalSerialControlMessageTypeAcquire: handle_acquire(control, &message); break;
            case KeloHalSerialControlMessageTypeRelease: handle_release(control, &message); break;
            case KeloHalSerialControlMessageTypeIsBusy:
                kelo_check(message.input.id < KeloHalSerialIdMax);
                message.output->busy = control->handles[message.input.id].in_use;
                break;
            case KeloHalSerialControlMessageTypeLogging: handle_logging(control, &message); break;
            default: kelo_crash("Serial: Invalid control message");
        }
        // The last step of a request: once woken, the caller may leave exchange, and output would
        // point into a dead stack frame.
        if (message.api_lock != nullptr) kelo_event_flag_set(message.api_lock, kDoneFlag);
    }
    return 0;
}

// Posts a request and waits until the driver thread has handled it.
KeloHalSerialControlMessageOutput exchange(KeloHalSerialControlMessage message) {
    kelo_check(g_control != nullptr);
    KeloHalSerialControlMessageOutput answer{};
    message.output = &answer;
    message.api_lock = kelo_event_flag_alloc();
    kelo_check(kelo_message_queue_put(g_control->queue, &message, KeloWaitForever) == KeloStatusOk);
    kelo_event_flag_wait(message.api_lock, kDoneFlag, KeloFlagWaitAny, KeloWaitForever);
    kelo_event_flag_free(message.api_lock);
    return answer;
}

}  // namespace

extern "C" {

void kelo_hal_serial_control_init(void) {
    kelo_check(g_control == nullptr);
    auto* control = static_cast<KeloHalSerialControl*>(kelo_malloc(sizeof(KeloHalSerialControl)));
    for (uint8_t id = 0; id < KeloHalSerialIdMax; ++id) control->handles[id] = {static_cast<KeloHalSerialId>(id), false};
    // Sized from the message itself: pointers are 8 bytes on the host.
    control->queue = kelo_message_queue_alloc(kQueueLength, sizeof(KeloHalSerialControlMessage));
    // This id matches no handle, so acquire and release leave the log alone until a port is
    // configured.
    control->log_config_serial_id = KeloHalSerialIdMax;
    control->log_config_serial_baud_rate = 0;
    control->log_handler = {nullptr, nullptr};
    control->log_serial = nullptr;
    control->thread = kelo_thread_alloc_ex("SerialControlDriver", kThreadStack, driver_thread, control);
    kelo_thread_set_priority(control->thread, KeloThreadPriorityHighest);
    // Published once complete and before the thread starts; until then exchange fails its check.
    g_control = control;
    kelo_thread_start(control->thread);
}

KeloHalSerialHandle* kelo_hal_serial_control_acquire(KeloHalSerialId id) {
    KeloHalSerialControlMessage message{};
    message.type = KeloHalSerialControlMessageTypeAcquire;
    message.input.id = id;
    return exchange(message).handle;
}

void kelo_hal_serial_control_release(KeloHalSerialHandle* handle) {
    KeloHalSerialControlMessage message{};
    message.type = KeloHalSerialControlMessageTypeRelease;
    message.input.handle = handle;
    exchange(message);
}

// A snapshot: another thread may take the port right after it. To get a port, call acquire and
// test for null.
bool kelo_hal_serial_control_is_busy(KeloHalSerialId id) {
    KeloHalSerialControlMessage message{};
    message.type = KeloHalSerialControlMessageTypeIsBusy;
    message.input.id = id;
    return exchange(message).busy;
}

void kelo_hal_serial_control_set_logging_config(KeloHalSerialId id, uint32_t baud_rate) {
    if (g_control == nullptr) return;
    kelo_check(id <= KeloHalSerialIdMax);
    // The rate is checked even when the id is KeloHalSerialIdMax, so switching the log off still
    // needs a rate from the range, such as 9600.
    kelo_check(baud_rate >= kLogMinBaudRate && baud_rate <= kLogMaxBaudRate &&
               kelo_hal_serial_is_baud_rate_supported(nullptr, baud_rate));
    KeloHalSerialControlMessage message{};
    message.type = KeloHalSerialControlMessageTypeLogging;
    message.input.logging = {id, baud_rate};
    exchange(message);
}

}  // extern "C"
