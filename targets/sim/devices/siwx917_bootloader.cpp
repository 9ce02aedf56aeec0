/*
 * Simulates the device end of a UART bootloader. The boot-select level at reset release picks
 * firmware or bootloader; a 0x55 then sets the bit rate, a text menu picks a rate or an image
 * slot, and a Kermit receiver takes the image. Frames from the link pass through receiver_ to
 * on_byte(), which dispatches on state_ to on_command() or kermit_byte(). Answers gather in
 * outbox_ through emit() and leave together after the response time. Timers drive the delays, and
 * pulling reset low drops them all. Faults scripted in config_ bend bytes and packets on the way,
 * while transcript, packet, pin and image records keep what happened.
 */
#include "siwx917_bootloader.h"

#include <cmath>

namespace sim {

namespace {

constexpr std::string_view kPrompt = "\r\nSiWx917 bootloader\r\nEnter 'U' to detect the baud rate\r\n";
constexpr std::string_view kMenu =
    "\r\nBootloader menu\r\n"
    "B Burn NWP Firmware\r\n"
    "4 Burn M4 Firmware\r\n"
    "b Change UART Baud Rate\r\n"
    "\r\nEnter Next Command\r\n";
// The digits here must match the indexes of kRates, which is why 115200 stands last: '5' selects
// kRates[5].
constexpr std::string_view kRateList =
    "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\nEnter Baud Rate Choice\r\n";
constexpr std::string_view kRateUpdated = "\r\nBaud Rate was updated successfully!\r\n\r\nEnter Next Command\r\n";
constexpr std::string_view kWirelessSlotPrompt = "\r\nEnter Wireless Image No(0-f)\r\n";
constexpr std::string_view kM4SlotPrompt = "\r\nEnter M4 Image No(1-f)\r\n";
constexpr std::string_view kWirelessSendPrompt = "\r\nSend NWP firmware(*.rps) using Kermit\r\n";
constexpr std::string_view kM4SendPrompt = "\r\nSend MCU firmware(*.rps) using Kermit\r\n";
constexpr std::string_view kSuccess = "\r\nUpgradation Successful\r\n";
constexpr std::string_view kFailure = "\r\nUpgradation Failed\r\n";
constexpr std::string_view kAborted = "\r\nKermit transfer aborted\r\n";
constexpr std::string_view kNextCommand = "\r\nEnter Next Command\r\n";

// The rate list's choices, by menu digit.
constexpr uint32_t kRates[] = {9600, 38400, 230400, 460800, 921600, 115200};

// Turns a hex digit of either case into a slot, so 'B' and 'b' both give 11. Slot 0 exists for
// wireless images but is refused for M4, matching the two slot prompts; an empty result leaves the
// caller waiting for another character.
std::optional<uint8_t> slot_digit(uint8_t c, Si917Image kind) {
    int slot = -1;
    if (c >= '0' && c <= '9') slot = c - '0';
    if (c >= 'a' && c <= 'f') slot = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') slot = c - 'A' + 10;
    if (slot < 0 || (kind == Si917Image::M4 && slot == 0)) return std::nullopt;
    return static_cast<uint8_t>(slot);
}

}  // namespace

const char* si917_state_name(Si917State state) {
    switch (state) {
        case Si917State::Off: return "off";
        case Si917State::Firmware: return "firmware";
        case Si917State::Booting: return "booting";
        case Si917State::AutoBaud: return "auto-baud";
        case Si917State::Menu: return "menu";
        case Si917State::BaudList: return "baud list";
        case Si917State::BaudSwitch: return "baud switch";
        case Si917State::ImageSlot: return "image slot";
        case Si917State::Kermit: return "kermit";
        case Si917State::Installing: return "installing";
    }
    return "?";
}

// config is moved into config_, so the transmitter and receiver read initial_baud from config_;
// the member has to be initialised before them. The link keeps a pointer to this object until the
// destructor detaches it, so the link must outlive the bootloader.
Si917Bootloader::Si917Bootloader(UartLink& link, Si917BootloaderConfig config)
    : link_(link),
      config_(std::move(config)),
      transmitter_(link, UartSide::Device, config_.initial_baud),
      receiver_(config_.initial_baud, [this](const UartByte& byte) { on_byte(byte); }) {
    link_.attach(UartSide::Device, this);
}

Si917Bootloader::~Si917Bootloader() { link_.attach(UartSide::Device, nullptr); }

// Cancels everything scheduled, as a chip held in reset would. The outbox has to go too: bytes
// left there without a pending reply timer would be sent in front of the first text after the next
// boot.
void Si917Bootloader::forget_events() {
    for (DeviceTimer* timer :
         {&boot_timer_, &switch_timer_, &reply_timer_, &kermit_timer_, &install_timer_, &pin_timer_}) {
        timer->forget();
    }
    transmitter_.forget();
    receiver_.forget();
    outbox_.clear();
}

// ---- Pins ------------------------------------------------------------------------------------

void Si917Bootloader::set_boot_select_line(bool high) {
    if (high == boot_select_high_) return;
    boot_select_high_ = high;
    pins_.push_back({now(), Si917Pin::BootSelect, high});
}

// Acts on edges; repeating the present level does nothing. The falling edge kills the running
// session, the rising edge starts a new one and samples boot select at that moment.
void Si917Bootloader::set_reset_line(bool high) {
    if (high == reset_high_) return;
    reset_high_ = high;
    pins_.push_back({now(), Si917Pin::Reset, high});
    if (!high) {
        ++stats_.resets;
        // Recorded before state_ changes to Off, so that a transfer cut by reset still leaves its
        // partial image in images_, marked incomplete.
        if (state_ == Si917State::Kermit && file_open_) kermit_end_image(false);
        forget_events();
        parser_.reset();
        enter(Si917State::Off);
        return;
    }
    // Each release starts afresh: byte indexes for scripted faults count from 0 again, and a rate
    // found by auto-baud or picked in the menu is lost. Installed images are not touched.
    muted_ = false;
    received_count_ = 0;
    sent_count_ = 0;
    transmitter_.set_bit_rate(config_.initial_baud);
    receiver_.set_bit_rate(config_.initial_baud);
    if (boot_select_high_) {
        ++stats_.firmware_starts;
        enter(Si917State::Firmware);
    } else {
        start_bootloader();
    }
}

// Plays the pin sequence of a board reset: reset low with boot select at the wanted level, reset
// high after 20 ms, boot select back high at kBoardResetTime. Boot select has to hold until after
// the release, since that is when it is read.
void Si917Bootloader::play_board_reset(bool bootloader) {
    // Ensures the low level two lines on is a real edge even if reset was already low.
    set_reset_line(true);
    set_boot_select_line(!bootloader);
    set_reset_line(false);
    // Started after the falling edge, because that edge calls forget_events(), which would drop
    // this timer.
    pin_timer_.start_in(20 * kMilli, [this] {
        set_reset_line(true);
        pin_timer_.start_in(kBoardResetTime - 20 * kMilli, [this] { set_boot_select_line(true); });
    });
}

void Si917Bootloader::start_bootloader() {
    ++stats_.bootloader_starts;
    enter(Si917State::Booting);
    boot_timer_.start_in(config_.boot_time, [this] {
        enter(Si917State::AutoBaud);
        say(kPrompt);
    });
}

// Changes state and applies silent_from. Muting lasts until the next reset release, so whether a
// text is said before or after enter() decides if it still goes out: the auto-baud prompt comes
// after and is muted by silent_from AutoBaud, while the Kermit send prompt comes before and
// survives silent_from Kermit.
void Si917Bootloader::enter(Si917State state) {
    state_ = state;
    if (config_.silent_from && *config_.silent_from == state) muted_ = true;
}

// ---- Line ------------------------------------------------------------------------------------

void Si917Bootloader::uart_frame_begins(const UartFrame& frame) {
    if (state_ == Si917State::Off) return;
    // Auto-baud: the bit times of a 0x55 frame give the sender's rate.
    if (state_ == Si917State::AutoBaud && frame.value == 0x55) {
        transmitter_.set_bit_rate(frame.bit_rate);
        receiver_.set_bit_rate(frame.bit_rate);
    }
    receiver_.hear(frame);
}

void Si917Bootloader::on_byte(const UartByte& byte) {
    if (state_ == Si917State::Off) return;
    uint8_t value = byte.value;
    // Counts bytes since reset release, including one that a fault drops, so later fault indexes
    // do not shift. A dropped byte leaves no transcript entry; several corrupting faults on one
    // index are XORed together.
    const uint64_t index = received_count_++;
    for (const Si917ByteFault& fault : config_.byte_faults) {
        if (!fault.from_board || fault.index != index) continue;
        if (fault.drop) return;
        value ^= fault.corrupt;
    }
    transcript_.push_back({byte.time, true, value, byte.errors, byte.sender_rate});
    switch (state_) {
        case Si917State::AutoBaud:
            if (value == 'U') {
                enter(Si917State::Menu);
                say(kMenu);
            }
            return;
        case Si917State::Menu:
        case Si917State::BaudList:
        case Si917State::BaudSwitch:
        case Si917State::ImageSlot:
            on_command(value);
            return;
        case Si917State::Kermit:
            kermit_byte(value);
            return;
        default:
            return;  // the firmware, a booting or installing bootloader: input is not read
    }
}

void Si917Bootloader::on_command(uint8_t c) {
    switch (state_) {
        case Si917State::Menu:
            if (c == 'b') {
                enter(Si917State::BaudList);
                say(kRateList);
            } else if (c == 'B' || c == '4') {
                kind_ = c == 'B' ? Si917Image::Wireless : Si917Image::M4;
                enter(Si917State::ImageSlot);
                say(kind_ == Si917Image::Wireless ? kWirelessSlotPrompt : kM4SlotPrompt);
            }
            return;  // anything else (the extra leaders among it) is ignored
        case Si917State::BaudList:
            // The range check also guards the index into kRates. Another digit leaves the list
            // open for a new choice.
            if (c < '0' || c > '5') return;
            pending_rate_ = kRates[c - '0'];
            // Until switch_rate() sets this, a 'U' is ignored, so a host confirming too early has
            // to send it again.
            switched_ = false;
            enter(Si917State::BaudSwitch);
            switch_timer_.start_in(config_.baud_switch_delay, [this] { switch_rate(); });
            return;
        case Si917State::BaudSwitch:
            if (c != 'U' || !switched_) return;
            if (config_.echo_0x55) emit({0x55});
            say(kRateUpdated);
            enter(Si917State::Menu);
            return;
        case Si917State::ImageSlot: {
            const std::optional<uint8_t> slot = slot_digit(c, kind_);
            if (!slot) return;
            slot_ = *slot;
            say(kind_ == Si917Image::Wireless ? kWirelessSendPrompt : kM4SendPrompt);
            kermit_begin();
            return;
        }
        default:
            return;
    }
}

// The new rate takes effect once what it is still saying has left the wire.
void Si917Bootloader::switch_rate() {
    // The reply timer covers text still waiting in outbox_, busy() covers bytes already on the
    // wire. While either holds, the check repeats one frame time later, since changing the rate
    // earlier would garble the tail of the text.
    if (reply_timer_.pending() || transmitter_.busy()) {
        switch_timer_.start_in(uart_frame_time(transmitter_.bit_rate()), [this] { switch_rate(); });
        return;
    }
    const uint32_t rate = picked_rate(pending_rate_);
    transmitter_.set_bit_rate(rate);
    receiver_.set_bit_rate(rate);
    switched_ = true;
}

// Applies the simulated clock error: with 0.01, a nominal 921600 becomes 930816. A rate taken by
// auto-baud does not pass through here and follows the sender exactly.
uint32_t Si917Bootloader::picked_rate(uint32_t nominal) const {
    return static_cast<uint32_t>(std::lround(nominal * (1.0 + config_.clock_error)));
}

void Si917Bootloader::say(std::string_view text) { emit(std::vector<uint8_t>(text.begin(), text.end())); }

// Queues bytes for sending. Calls made while the reply timer runs add to the same batch, so an
// answer and the text after it leave in call order. While muted, nothing is queued and sent_count_
// stands still.
void Si917Bootloader::emit(std::vector<uint8_t> bytes) {
    if (muted_) return;
    for (uint8_t value : bytes) {
        // Sent bytes have their own index, counted before a drop is applied, so a fault at index 3
        // always means the fourth byte produced.
        const uint64_t index = sent_count_++;
        bool dropped = false;
        for (const Si917ByteFault& fault : config_.byte_faults) {
            if (fault.from_board || fault.index != index) continue;
            if (fault.drop) dropped = true;
            value ^= fault.drop ? 0 : fault.corrupt;
        }
        if (!dropped) outbox_.push_back(value);
    }
    if (reply_timer_.pending() || outbox_.empty()) return;
    reply_timer_.start_in(config_.response_time, [this] {
        // Transcript entries for a batch share the time and rate at which it is handed to the
        // transmitter, not the times of the single frames.
        for (uint8_t value : outbox_) transcript_.push_back({now(), false, value, 0, transmitter_.bit_rate()});
        transmitter_.send(outbox_.data(), outbox_.size());
        outbox_.clear();
    });
}

// ---- Kermit receiver -------------------------------------------------------------------------

void Si917Bootloader::kermit_begin() {
    enter(Si917State::Kermit);
    // Until the Send-Init is answered only normal packets of at most 94 are taken.
    parser_ = kermit::Parser({94, 0});
    sender_params_ = {};
    got_send_init_ = false;
    file_open_ = false;
    expected_seq_ = 0;
    last_reply_.clear();
    packet_count_ = 0;
    retries_ = 0;
    file_name_.clear();
    image_.clear();
    image_complete_ = false;
    kermit_arm_timeout();
}

// Every byte moves the deadline; the timer event only re-arms itself until the line has been silent for
// a whole time-out (one pending event, not one per byte).
void Si917Bootloader::kermit_arm_timeout() {
    Nanos timeout = config_.first_packet_timeout;
    if (got_send_init_) timeout = static_cast<Nanos>(sender_params_.time > 0 ? sender_params_.time : 5) * kSecond;
    kermit_deadline_ = now() + timeout;
    // A later deadline leaves the pending event alone; an earlier one must pull it forward. With a
    // first timeout of 10 s armed at 0, a Send-Init at 2 s asking for 5 s moves the deadline to 7
    // s, before the event due at 10 s.
    if (!kermit_timer_.pending() || kermit_timer_.due() > kermit_deadline_) {
        kermit_timer_.start_at(kermit_deadline_, [this] { kermit_timeout(); });
    }
}

// No byte for a whole time-out: a NAK for the packet expected, until the retries run out.
void Si917Bootloader::kermit_timeout() {
    if (now() < kermit_deadline_) {
        kermit_timer_.start_at(kermit_deadline_, [this] { kermit_timeout(); });
        return;
    }
    ++stats_.timeouts;
    // With retries at 3, three silent periods each bring a NAK and the fourth gives up. An
    // accepted packet sets the count back to 0; NAKs for bad checks do not add to it.
    if (++retries_ > config_.retries) {
        kermit_error("Too many retries", expected_seq_);
        kermit_abort();
        return;
    }
    // Drops a half-received packet, so the resent one is parsed from its start.
    parser_.reset();
    kermit_nak();
    kermit_arm_timeout();
}

void Si917Bootloader::kermit_byte(uint8_t c) {
    // Has to come before the feed: a packet that ends or aborts the transfer stops the timer, and
    // arming afterwards would revive it in the menu.
    kermit_arm_timeout();
    switch (parser_.feed(c)) {
        case kermit::Parser::Event::None:
            return;
        case kermit::Parser::Event::Interrupted:
            violation("an SOH inside a packet");
            return;
        case kermit::Parser::Event::Malformed:
            violation("a packet with an impossible length field");
            return;
        case kermit::Parser::Event::TooLong: {
            const kermit::Packet& p = parser_.packet();
            packets_.push_back({now(), true, p.type, p.seq, p.length_field, 0, false, p.extended});
            violation((p.extended ? "an extended packet of length " : "a packet of LEN ") +
                      std::to_string(p.length_field) + " beyond the announced limit " +
                      std::to_string(p.extended ? parser_.limits().max_ext_len : parser_.limits().max_len));
            // The error packet is queued before the abort text, so the sender sees the protocol
            // message first.
            kermit_error("Packet too long", expected_seq_);
            kermit_abort();
            return;
        }
        case kermit::Parser::Event::Packet:
            kermit_packet(parser_.packet());
            return;
    }
}

// Handles one parsed packet in fixed order: check, sequence, scripted fault, then type. Failing
// the check or the sequence test brings a NAK or a repeated answer and leaves expected_seq_ alone.
// A missing carriage return or raw control characters are noted as violations without refusing the
// packet.
void Si917Bootloader::kermit_packet(const kermit::Packet& p) {
    packets_.push_back({now(), true, p.type, p.seq, static_cast<uint32_t>(p.data.size()), p.check, p.check_ok,
                        p.extended});
    ++packet_count_;
    if (!p.eol_ok) violation("a packet not ended by a carriage return");
    if (p.raw_controls != 0) violation("control characters inside a packet");
    if (!p.check_ok) {
        kermit_nak();
        return;
    }
    if (p.seq != expected_seq_) {
        // Sequence numbers run modulo 64, so with 0 expected the previous packet is 63. The empty
        // test keeps a very first packet numbered 63 from counting as a repeat.
        if (!last_reply_.empty() && p.seq == (expected_seq_ + 63) % 64) {
            // The sender did not get our answer: the same answer again.
            packets_.push_back({now(), false, 'Y', p.seq, 0, 0, true, false});
            emit(last_reply_);
            return;
        }
        violation("packet " + std::to_string(p.seq) + " where " + std::to_string(expected_seq_) + " was expected");
        kermit_nak();
        return;
    }
    std::optional<Si917PacketFault> fault;
    // packet_count_ includes repeats and packets with a bad check, but faults apply just to those
    // that pass both tests. After a scripted NAK the resent packet therefore has a higher number
    // and is not refused by the same entry. If several entries name one packet, the last wins.
    for (const Si917PacketFaultAt& at : config_.packet_faults) {
        if (at.packet == packet_count_) fault = at.fault;
    }
    if (fault == Si917PacketFault::Nak) {
        kermit_reply('N', p.seq, {});
        ++stats_.naks_sent;
        return;
    }
    if (fault == Si917PacketFault::ErrorPacket) {
        kermit_error("Scripted error", p.seq);
        kermit_abort();
        return;
    }
    // Decoding depends on the control prefix from the Send-Init, so nothing else may come first.
    if (!got_send_init_ && p.type != 'S') {
        violation(std::string("a '") + p.type + "' packet before the Send-Init");
        kermit_error("Send-Init expected", p.seq);
        kermit_abort();
        return;
    }

    std::vector<uint8_t> ack;
    switch (p.type) {
        case 'S':
            sender_params_ = kermit::parse_send_init(p.data);
            got_send_init_ = true;
            ack = config_.send_init_answer;
            break;
        case 'F': {
            if (file_open_) violation("a second file header");
            const std::optional<std::vector<uint8_t>> name = kermit::decode_data(p.data, sender_params_.qctl);
            // If the name cannot be decoded, the raw packet data is kept as the name.
            file_name_.assign(name ? name->begin() : p.data.begin(), name ? name->end() : p.data.end());
            file_open_ = true;
            image_.clear();
            image_complete_ = false;
            break;
        }
        case 'D': {
            const std::optional<std::vector<uint8_t>> data = kermit::decode_data(p.data, sender_params_.qctl);
            if (!file_open_ || !data) {
                violation(file_open_ ? "data ending in a lone prefix" : "data without a file header");
                kermit_error("Bad data packet", p.seq);
                kermit_abort();
                return;
            }
            image_.insert(image_.end(), data->begin(), data->end());
            break;
        }
        case 'Z':
            if (!file_open_) violation("an end of file without a file header");
            // An end-of-file packet whose data is the single letter 'D' asks to discard the file,
            // so the image is recorded as incomplete and the end of the batch will not install it.
            kermit_end_image(!(p.data.size() == 1 && p.data[0] == 'D'));
            break;
        case 'B':
            break;
        case 'E':
            kermit_abort();
            return;
        default:
            violation(std::string("an unexpected '") + p.type + "' packet");
            kermit_error("Unexpected packet type", p.seq);
            kermit_abort();
            return;
    }

    // Saved before any fault is applied: when a spoiled ACK makes the sender repeat its packet, it
    // gets the correct answer.
    last_reply_ = kermit::build_packet('Y', p.seq, ack);
    expected_seq_ = static_cast<uint8_t>((p.seq + 1) % 64);
    retries_ = 0;
    // The limits come from our own answer, not from the sender's wishes. Extended packets are
    // taken if bit 2 of its capability field is set; otherwise their limit stays 0.
    if (p.type == 'S') {
        // From now on the limits it announced hold.
        const kermit::SendInit own = kermit::parse_send_init(config_.send_init_answer);
        parser_.set_limits({static_cast<uint32_t>(own.maxl), own.capas & 2 ? static_cast<uint32_t>(own.maxlx) : 0});
    }
    uint8_t seq = p.seq;
    // The offset wraps like the sequence itself: 62 becomes 3.
    if (fault == Si917PacketFault::WrongSequence) seq = static_cast<uint8_t>((seq + 5) % 64);
    if (fault == Si917PacketFault::CancelFile) ack = {'X'};
    if (fault == Si917PacketFault::CancelBatch) ack = {'Z'};
    std::vector<uint8_t> reply = kermit::build_packet('Y', seq, ack);
    if (fault == Si917PacketFault::BadCheck) {
        // The check character sits just before the packet's terminator. Raising it by one within
        // six bits keeps it printable but wrong: '#' (3) becomes '$' (4), and 63 wraps to 0.
        uint8_t& check = reply[reply.size() - 2];
        check = kermit::tochar((kermit::unchar(check) + 1) & 0x3F);
    }
    packets_.push_back({now(), false, 'Y', seq, static_cast<uint32_t>(ack.size()), reply[reply.size() - 2],
                        fault != Si917PacketFault::BadCheck, false});
    emit(reply);
    if (fault == Si917PacketFault::DuplicateAck) emit(reply);
    kermit_arm_timeout();  // the next packet is due within the sender's time-out from now

    if (p.type == 'B') {
        // Undoes the arming just above; no packet follows the end of the batch, and a timeout
        // would otherwise send a NAK into the menu or the install.
        kermit_timer_.stop();
        if (!image_complete_) {
            say(kAborted);
            say(kNextCommand);
            enter(Si917State::Menu);
            return;
        }
        enter(Si917State::Installing);
        install_timer_.start_in(config_.install_time, [this] { finish_install(); });
    }
}

// Records and queues a reply. The packet record is made even when the device is muted, so it shows
// what was answered, not what reached the wire. last_reply_ is left alone, so NAKs and errors are
// never repeated as an answer.
void Si917Bootloader::kermit_reply(char type, uint8_t seq, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = kermit::build_packet(type, seq, data);
    packets_.push_back({now(), false, type, seq, static_cast<uint32_t>(data.size()), bytes[bytes.size() - 2], true,
                        false});
    emit(std::move(bytes));
}

void Si917Bootloader::kermit_nak() {
    ++stats_.naks_sent;
    kermit_reply('N', expected_seq_, {});
}

void Si917Bootloader::kermit_error(const std::string& message, uint8_t seq) {
    kermit_reply('E', seq, std::vector<uint8_t>(message.begin(), message.end()));
}

// Stores the image in images_ whether complete or not. Closing file_open_ keeps a following abort
// from recording the same file twice.
void Si917Bootloader::kermit_end_image(bool complete) {
    images_.push_back({kind_, slot_, file_name_, image_, complete});
    image_complete_ = complete;
    file_open_ = false;
}

void Si917Bootloader::kermit_abort() {
    kermit_timer_.stop();
    if (file_open_) kermit_end_image(false);
    say(kAborted);
    say(kNextCommand);
    enter(Si917State::Menu);
}

void Si917Bootloader::finish_install() {
    // A missing verdict returns to the menu without a word, so the host has to run into its own
    // timeout.
    if (config_.verdict == Si917Verdict::Missing) {
        enter(Si917State::Menu);
        return;
    }
    // A success verdict alone is not enough: an empty image still fails and leaves what the slot
    // held before.
    const bool ok = config_.verdict == Si917Verdict::Success && image_complete_ && !image_.empty();
    if (ok) {
        installed_[{kind_, slot_}] = image_;
        ++stats_.installs;
    }
    // The verdict is said before entering the menu and the prompt after, so a device silent from
    // Menu still reports the result.
    say(ok ? kSuccess : kFailure);
    enter(Si917State::Menu);
    say(kNextCommand);
}

void Si917Bootloader::violation(std::string text) { violations_.push_back(std::move(text)); }

// ---- Records ---------------------------------------------------------------------------------

const std::vector<uint8_t>* Si917Bootloader::installed(Si917Image kind, uint8_t slot) const {
    auto it = installed_.find({kind, slot});
    return it == installed_.end() ? nullptr : &it->second;
}

// Joins one direction of the transcript as raw bytes, with corrupted values as they stood after
// the faults and dropped bytes absent. Kermit packets are part of it, not just menu text.
std::string Si917Bootloader::text(bool from_board) const {
    std::string out;
    for (const Si917TranscriptEntry& entry : transcript_) {
        if (entry.from_board == from_board) out.push_back(static_cast<char>(entry.value));
    }
    return out;
}

// Clears the history but not the device: installed images, state, pin levels, running timers and
// the byte and packet counts that faults refer to stay as they are.
void Si917Bootloader::clear_records() {
    pins_.clear();
    transcript_.clear();
    packets_.clear();
    images_.clear();
    violations_.clear();
    stats_ = {};
}

}  // namespace sim
