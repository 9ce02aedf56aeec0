#include "sl_updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "FreeRTOS.h"
#include "kelo/core/check.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/thread.h"
#include "kelo_hal_power.h"
#include "kermit_test_support.h"
#include "package_board.h"
#include "task.h"

namespace sl_test {

namespace {

constexpr int kIrq = 62;  // USART2's line
constexpr uint32_t kClockHz = 160000000;
constexpr size_t kTxFifo = 8;
Usart2Board* g_board = nullptr;

Usart2Board& board() {
    kelo_check(g_board != nullptr);
    return *g_board;
}

}  // namespace

uint32_t actual_rate(uint32_t nominal) {
    const uint32_t brr = (kClockHz + nominal / 2) / nominal;
    return kClockHz / brr;
}

Usart2Board::Usart2Board(sim::UartLink& link, sim::Si917Bootloader* co_processor, Usart2Config config)
    : link_(link),
      co_processor_(co_processor),
      config_(config),
      transmitter_(link, sim::UartSide::Board, actual_rate(115200)),
      receiver_(actual_rate(115200), [this](const sim::UartByte& byte) { on_byte(byte); }) {
    link_.attach(sim::UartSide::Board, this);
    g_board = this;
}

Usart2Board::~Usart2Board() {
    link_.attach(sim::UartSide::Board, nullptr);
    if (g_board == this) g_board = nullptr;
}

void Usart2Board::attach() {
    g_board = this;
    link_.forget();
    transmitter_.forget();
    receiver_.forget();
    irq_timer_.forget();
    if (co_processor_ != nullptr) co_processor_->forget_events();
    in_use_ = initialised_ = rx_running_ = false;
    rx_fifo_.clear();
    burst_.clear();
    sim::nvic::set_handler(kIrq, irq_handler);
    sim::nvic::set_priority(kIrq, 6);
    sim::nvic::enable(kIrq);
}

void Usart2Board::uart_frame_begins(const sim::UartFrame& frame) {
    if (initialised_ && detection_ == Detection::Armed) {
        // The detection measures this frame; a 0x55 frame gives the sender's rate.
        if (frame.value == 0x55) {
            const uint32_t rate = actual_rate(frame.bit_rate);
            transmitter_.set_bit_rate(rate);
            receiver_.set_bit_rate(rate);
            rate_changes_.push_back({sim::now(), rate, true});
            detection_ = Detection::Done;
        } else {
            detection_ = Detection::Failed;
        }
    }
    receiver_.hear(frame);
}

void Usart2Board::on_byte(const sim::UartByte& byte) {
    if (!initialised_) return;
    if (rx_fifo_.size() >= config_.rx_fifo_depth) {
        ++overruns_;
        return;
    }
    rx_fifo_.push_back(byte.value);
    raise();
}

void Usart2Board::raise() {
    if (!rx_running_ || rx_fifo_.empty()) return;
    if (config_.irq_latency == 0) {
        sim::nvic::set_pending(kIrq);
        return;
    }
    if (!irq_timer_.pending()) irq_timer_.start_in(config_.irq_latency, [] { sim::nvic::set_pending(kIrq); });
}

void Usart2Board::irq_handler() {
    Usart2Board& self = board();
    if (!self.rx_running_ || self.rx_fifo_.empty()) return;
    self.burst_.clear();
    if (self.callback_ != nullptr) self.callback_(&self.handle_, KeloHalSerialRxEventData, self.context_);
    if (!self.burst_.empty()) self.bursts_.push_back(self.burst_);
    // The request stays while bytes are left.
    if (!self.rx_fifo_.empty()) self.raise();
}

void Usart2Board::check(KeloHalSerialHandle* handle, bool must_be_initialised) {
    if (handle == nullptr) kelo_crash("Serial: handle is NULL");
    kelo_check(handle == &handle_);
    if (must_be_initialised && !initialised_) kelo_crash("Serial: handle is not initialized");
    if (!in_use_) violation("port used while not acquired");
}

KeloHalSerialHandle* Usart2Board::acquire(KeloHalSerialId id) {
    kelo_check(id == KeloHalSerialIdUsart2);
    if (in_use_) return nullptr;
    in_use_ = handle_.in_use = true;
    ++acquisitions_;
    return &handle_;
}

void Usart2Board::release(KeloHalSerialHandle* handle) {
    check(handle, false);
    kelo_check(in_use_);
    deinit();
    in_use_ = handle_.in_use = false;
}

void Usart2Board::init(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    check(handle, false);
    kelo_check(!initialised_);
    initialised_ = true;
    callback_ = nullptr;
    rx_fifo_.clear();
    transmitter_.set_bit_rate(actual_rate(baud_rate));
    receiver_.set_bit_rate(actual_rate(baud_rate));
    rate_changes_.push_back({sim::now(), actual_rate(baud_rate), false});
}

void Usart2Board::deinit() {
    if (!initialised_) return;
    while (transmitter_.busy()) sim::busy_wait_for_next_event();
    rx_running_ = false;
    initialised_ = false;
    detection_ = Detection::Off;
    rx_fifo_.clear();
}

void Usart2Board::set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    check(handle, true);
    kelo_check(baud_rate >= 10 && baud_rate <= 20000000);
    // BRR is written with the port disabled, which would cut a frame: the transmitter drains first.
    while (transmitter_.busy()) sim::busy_wait_for_next_event();
    if (sim::now() < link_.busy_until(sim::UartSide::Board)) violation("rate changed while a frame was on the line");
    transmitter_.set_bit_rate(actual_rate(baud_rate));
    receiver_.set_bit_rate(actual_rate(baud_rate));
    rate_changes_.push_back({sim::now(), actual_rate(baud_rate), false});
}

bool Usart2Board::auto_baud(KeloHalSerialHandle* handle, uint32_t timeout_ms) {
    check(handle, true);
    const sim::Nanos deadline = sim::now() + static_cast<sim::Nanos>(timeout_ms) * sim::kMilli;
    detection_ = Detection::Armed;
    while (detection_ == Detection::Armed && sim::now() < deadline) vTaskDelay(1);
    const bool detected = detection_ == Detection::Done;
    detection_ = Detection::Off;
    return detected;
}

size_t Usart2Board::tx(KeloHalSerialHandle* handle, const uint8_t* data, size_t size) {
    check(handle, true);
    kelo_check(data != nullptr && size > 0);
    for (size_t i = 0; i < size; ++i) {
        while (transmitter_.queued() >= kTxFifo) sim::busy_wait_for_next_event();
        transmitter_.send(&data[i], 1);
    }
    return size;
}

void Usart2Board::set_callback(KeloHalSerialHandle* handle, KeloHalSerialRxCallback callback, void* context) {
    check(handle, true);
    callback_ = callback;
    context_ = context;
}

void Usart2Board::rx_start(KeloHalSerialHandle* handle) {
    check(handle, true);
    rx_running_ = true;
    raise();
}

void Usart2Board::rx_stop(KeloHalSerialHandle* handle) {
    check(handle, true);
    rx_running_ = false;
}

bool Usart2Board::rx_available(KeloHalSerialHandle* handle) {
    check(handle, true);
    return !rx_fifo_.empty();
}

uint8_t Usart2Board::rx(KeloHalSerialHandle* handle) {
    check(handle, true);
    if (rx_fifo_.empty()) return 0;
    const uint8_t value = rx_fifo_.front();
    rx_fifo_.erase(rx_fifo_.begin());
    burst_.push_back(static_cast<char>(value));
    return value;
}

void Usart2Board::reset_917(bool to_dfu) {
    resets_.push_back(to_dfu);
    if (co_processor_ != nullptr) co_processor_->play_board_reset(to_dfu);
    // Reset low for 20 ms, then 150 ms more with boot-select low into the bootloader.
    vTaskDelay(to_dfu ? 171 : 21);
}

// ---- Images and runs -------------------------------------------------------------------------

sim::SdCard* image_card(Images* images) {
    static std::unique_ptr<sim::SdCard> card;
    static Images made;
    if (!card) {
        std::string error;
        card = update_host::make_memory_card(320ull << 20, &error);
        EXPECT_NE(card, nullptr) << error;
        made.radio = kermit_test::random_bytes(10000, 7);
        made.firmware = kermit_test::random_bytes(5000, 8);
        made.large = kermit_test::random_bytes(70 * 2047 + 11, 9);
        made.control = kermit_test::all_prefixed_bytes(3 * 2047 + 5);
        put_file(card.get(), Images::kRadio, made.radio);
        put_file(card.get(), Images::kFirmware, made.firmware);
        put_file(card.get(), Images::kLarge, made.large);
        put_file(card.get(), Images::kEmpty, {});
        put_file(card.get(), Images::kControl, made.control);
    }
    if (images != nullptr) *images = made;
    return card.get();
}

void put_file(sim::SdCard* card, const std::string& path, const Bytes& data) {
    const update_host::BoardRun run = update_host::run_with_storage(card, [&](Storage* storage) {
        const bool ok = update_host::board_mkdirs(storage, path.substr(0, path.rfind('/'))) &&
                        update_host::board_write_file(storage, path, data.data(), data.size());
        return int32_t{ok ? 0 : 1};
    });
    EXPECT_TRUE(run.returned && run.result == 0) << path << "\n" << run.log;
}

namespace {

struct WorkerJob {
    const std::vector<AttemptSpec>* specs;
    std::vector<Attempt>* attempts;
    std::string* log;
};

int32_t worker(void* context) {
    auto* job = static_cast<WorkerJob*>(context);
    const size_t free_before = xPortGetFreeHeapSize();
    SlUpdater* sl = sl_updater_alloc();
    Attempt* current = nullptr;
    sl_updater_set_progress_callback(
        sl,
        [](SlUpdaterProgressPhase phase, uint8_t percent, void* c) {
            static_cast<Attempt*>(*static_cast<Attempt**>(c))->progress.push_back({phase, percent, sim::now()});
        },
        &current);
    for (size_t i = 0; i < job->specs->size(); ++i) {
        const AttemptSpec& spec = (*job->specs)[i];
        Attempt& attempt = (*job->attempts)[i];
        current = &attempt;
        if (spec.before) spec.before();
        // The first attempt's log begins with the dialog's allocation, the last one's ends with its release.
        const size_t log_from = i == 0 ? 0 : job->log->size();
        attempt.start = sim::now();
        attempt.result = sl_updater_run(sl, spec.path.c_str(), spec.stack, spec.install_timeout, spec.throttle);
        attempt.end = sim::now();
        attempt.log = job->log->substr(log_from);
        attempt.returned = true;
    }
    const size_t log_end = job->log->size();
    sl_updater_free(sl);
    if (!job->attempts->empty()) job->attempts->back().log += job->log->substr(log_end);
    const size_t leaked = free_before - xPortGetFreeHeapSize();
    for (Attempt& attempt : *job->attempts) attempt.heap_leaked = leaked;
    return 0;
}

}  // namespace

std::vector<Attempt> run_attempts(sim::SdCard* card, Usart2Board& board, sim::Si917Bootloader* model,
                                  const std::vector<AttemptSpec>& specs) {
    (void)model;
    std::vector<Attempt> attempts(specs.size());
    std::string log;
    WorkerJob job{&specs, &attempts, &log};
    const update_host::BoardRun run = update_host::run_with_storage(
        card,
        [&](Storage*) {
            board.attach();
            KeloThread* thread = kelo_thread_alloc_ex("UpdateWorker", 5120, worker, &job);
            kelo_thread_start(thread);
            kelo_thread_join(thread);
            kelo_thread_free(thread);
            return 0;
        },
        [&](std::string_view text) { log.append(text); });
    EXPECT_TRUE(run.returned) << run.run.reason << "\n" << run.log.substr(run.log.size() > 4000 ? run.log.size() - 4000 : 0);
    for (Attempt& attempt : attempts) {
        attempt.returned = attempt.returned && run.returned;
        attempt.lines = kermit_test::log_lines(attempt.log, "SlUpdater");
        if (!run.returned) attempt.log += "\n" + run.run.reason + "\n" + run.log;
    }
    return attempts;
}

}  // namespace sl_test

// ---- The board calls the dialog makes ---------------------------------------------------------

using sl_test::Usart2Board;

extern "C" {

KeloHalSerialHandle* kelo_hal_serial_control_acquire(KeloHalSerialId id) { return sl_test::g_board->acquire(id); }
void kelo_hal_serial_control_release(KeloHalSerialHandle* handle) { sl_test::g_board->release(handle); }
void kelo_hal_serial_init(KeloHalSerialHandle* handle, uint32_t baud_rate) { sl_test::g_board->init(handle, baud_rate); }
void kelo_hal_serial_set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    sl_test::g_board->set_baud_rate(handle, baud_rate);
}
uint32_t kelo_hal_serial_get_baud_rate(KeloHalSerialHandle* handle) {
    (void)handle;
    return sl_test::g_board->bit_rate();
}
bool kelo_hal_serial_set_auto_baud_rate(KeloHalSerialHandle* handle, KeloHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    kelo_check(mode == KeloHalSerialAutoBaudRateMode0x55Frame);
    return sl_test::g_board->auto_baud(handle, timeout_ms);
}
size_t kelo_hal_serial_tx(KeloHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    kelo_check(timeout_ms == KELO_HAL_SERIAL_TX_NO_LIMIT);
    return sl_test::g_board->tx(handle, buffer, size);
}
void kelo_hal_serial_set_callback(KeloHalSerialHandle* handle, KeloHalSerialTxCallback tx_callback,
                                  KeloHalSerialRxCallback rx_callback, void* context) {
    kelo_check(tx_callback == nullptr);
    sl_test::g_board->set_callback(handle, rx_callback, context);
}
void kelo_hal_serial_async_rx_start(KeloHalSerialHandle* handle, bool report_errors) {
    (void)report_errors;
    sl_test::g_board->rx_start(handle);
}
void kelo_hal_serial_async_rx_stop(KeloHalSerialHandle* handle) { sl_test::g_board->rx_stop(handle); }
bool kelo_hal_serial_rx_available(KeloHalSerialHandle* handle) { return sl_test::g_board->rx_available(handle); }
uint8_t kelo_hal_serial_rx(KeloHalSerialHandle* handle) { return sl_test::g_board->rx(handle); }
void kelo_hal_power_reset_917(bool to_dfu) { sl_test::g_board->reset_917(to_dfu); }

}  // extern "C"
