// The SiWx917 co-processor as the updater meets it: a reset line, a boot-select line and a UART with a
// text-menu bootloader that takes images with Kermit.
//
// Pins (plain inputs; the board's pin model drives them): the boot-select level is sampled when the reset
// line rises. Low: the bootloader starts; high: the co-processor runs its firmware, which says nothing on
// the UART. While reset is low the chip is held in reset and silent.
//
// The bootloader's dialog (115200 baud at first; every text ends in CR LF):
//   after `boot_time`  "Enter 'U' ..."                     waits for 'U' (a 0x55 frame: it adopts the
//                                                           sender's rate as auto-baud hardware would)
//   'U'                the menu, ending "Change UART Baud Rate\r\n" and "Enter Next Command"
//   'b'                the rate list "0 9600" .. "5 115200\r\n"; a digit picks the rate, the bootloader
//                      switches `baud_switch_delay` later (once its text has left the wire), waits for 'U'
//                      at the new rate, echoes 0x55 and
//                      says "Baud Rate was updated successfully!" and "Enter Next Command"
//   'B' / '4'          "Enter Wireless Image No(0-f)" / "Enter M4 Image No(1-f)"; a slot digit, then
//                      "Send NWP firmware(*.rps) " / "Send MCU firmware(*.rps)" and the Kermit receiver
//   Kermit             a small embedded receiver: Send-Init answered with 13 parameter bytes (MAXL 94,
//                      extended length 4096, window 1), a NAK for a bad check or a time-out (the sender's
//                      TIMO), the previous ACK again for a duplicate, an error packet and an aborted
//                      transfer for a packet longer than it announced or too many retries
//   after "B"          `install_time` of silence, then "Upgradation Successful" (the image is kept in
//                      its slot) or "Upgradation Failed", then "Enter Next Command"
// Only the texts the updater looks for are fixed; the rest is this model's wording.
//
// Test hooks live in one config record (after littlefs's emulated block device): timings, a clock error,
// silence from a state on, packet faults at packet N, byte faults, the Send-Init answer, the verdict. The
// model records the pin changes, a transcript of every byte both ways, every packet both ways and every
// image received; what a correct sender must never do is recorded as a violation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_timer.h"
#include "kermit_wire.h"
#include "uart_link.h"

namespace sim {

enum class Si917Image : uint8_t { Wireless, M4 };  // the radio stack (NWP) and the M4 firmware

enum class Si917State : uint8_t {
    Off,         // held in reset
    Firmware,    // running its firmware: silent
    Booting,     // bootloader starting
    AutoBaud,    // prompt shown, waiting for 'U'
    Menu,        // waiting for a command
    BaudList,    // rate list shown, waiting for the choice
    BaudSwitch,  // waiting for 'U' at the new rate
    ImageSlot,   // waiting for the slot
    Kermit,      // receiving an image
    Installing,  // checking and installing it
};
const char* si917_state_name(Si917State state);

enum class Si917PacketFault : uint8_t {
    Nak,            // a NAK instead of the ACK (the packet is not taken)
    DuplicateAck,   // the ACK, then the same ACK again
    WrongSequence,  // the ACK carries a wrong sequence number
    BadCheck,       // the ACK carries a wrong block check
    ErrorPacket,    // an error packet; the transfer is aborted
    CancelFile,     // "X" in the ACK
    CancelBatch,    // "Z" in the ACK
};

enum class Si917Verdict : uint8_t { Success, Failed, Missing };

struct Si917ByteFault {
    bool from_board = true;  // bytes the bootloader receives (true) or sends (false)
    uint64_t index = 0;      // counted from 0 in that direction since the bootloader started
    bool drop = false;       // the byte is lost; else it is XORed with `corrupt`
    uint8_t corrupt = 0x01;
};

struct Si917PacketFaultAt {
    uint64_t packet = 0;  // the N-th packet of the transfer, from 1 (the Send-Init)
    Si917PacketFault fault = Si917PacketFault::Nak;
};

// The example answer of a small embedded receiver: MAXL 94, TIME 40, no padding, EOL CR, QCTL '#',
// QBIN 'N', check type 1, REPT '~', long packets, window 1, extended length 43 * 95 + 11 = 4096.
inline const std::vector<uint8_t> kSi917SendInitAnswer = {0x7E, 0x48, 0x20, 0x40, 0x2D, 0x23, 0x4E,
                                                          0x31, 0x7E, 0x22, 0x21, 0x4B, 0x2B};

struct Si917BootloaderConfig {
    uint32_t initial_baud = 115200;
    Nanos boot_time = 30 * kMilli;         // reset rising to the first prompt
    Nanos response_time = 50 * kMicro;     // a complete command or packet to the first byte of the answer
    Nanos baud_switch_delay = 100 * kMicro;  // the rate choice to the switch
    double clock_error = 0.0;              // relative error of the rates it picks itself (0.05: 5 % fast)
    bool echo_0x55 = true;                 // echo the 'U' that confirms the new rate
    std::optional<Si917State> silent_from;  // from entering this state on it sends nothing until reset

    // Kermit receiver.
    std::vector<uint8_t> send_init_answer = kSi917SendInitAnswer;  // its parameter bytes, any count
    Nanos first_packet_timeout = 10 * kSecond;  // waiting for the Send-Init; later the sender's TIMO
    int retries = 5;                             // time-outs in a row before it gives up
    std::vector<Si917PacketFaultAt> packet_faults;
    std::vector<Si917ByteFault> byte_faults;

    // Installation.
    Nanos install_time = 2 * kSecond;
    Si917Verdict verdict = Si917Verdict::Success;  // success also needs a whole, non-empty image
};

enum class Si917Pin : uint8_t { Reset, BootSelect };

struct Si917PinEvent {
    Nanos time;
    Si917Pin pin;
    bool high;
};

struct Si917TranscriptEntry {
    Nanos time;
    bool from_board;
    uint8_t value;
    uint8_t errors;  // UartError bits (bytes received)
    uint32_t rate;   // the sender's rate
};

struct Si917PacketRecord {
    Nanos time;
    bool from_board;
    char type;
    uint8_t seq;
    uint32_t length;  // data bytes on the wire
    uint8_t check;
    bool check_ok;
    bool extended;
};

struct Si917ReceivedImage {
    Si917Image kind;
    uint8_t slot;
    std::string name;
    std::vector<uint8_t> data;
    bool complete;  // ended by a "Z" without the discard mark
};

struct Si917Stats {
    uint64_t resets = 0;
    uint64_t bootloader_starts = 0;
    uint64_t firmware_starts = 0;
    uint64_t naks_sent = 0;
    uint64_t timeouts = 0;
    uint64_t installs = 0;
};

class Si917Bootloader : public UartEnd {
public:
    // Attaches to the Device side of the link. Starts powered, running its firmware.
    explicit Si917Bootloader(UartLink& link, Si917BootloaderConfig config = {});
    ~Si917Bootloader() override;
    Si917Bootloader(const Si917Bootloader&) = delete;
    Si917Bootloader& operator=(const Si917Bootloader&) = delete;

    // Pin inputs, true = high.
    void set_reset_line(bool high);
    void set_boot_select_line(bool high);
    // The board's co-processor reset, played on the event queue from now until the pin model drives the
    // lines: both high, boot-select low when `bootloader`, reset low for 20 ms, then 150 ms more, both
    // released (high) after kBoardResetTime.
    static constexpr Nanos kBoardResetTime = 170 * kMilli;
    void play_board_reset(bool bootloader);
    // A new boot of the board: the event queue starts empty; the co-processor keeps its state and images.
    void forget_events();

    Si917BootloaderConfig& config() { return config_; }
    Si917State state() const { return state_; }
    uint32_t bit_rate() const { return transmitter_.bit_rate(); }
    const Si917Stats& stats() const { return stats_; }
    const std::vector<Si917PinEvent>& pin_events() const { return pins_; }
    const std::vector<Si917TranscriptEntry>& transcript() const { return transcript_; }
    const std::vector<Si917PacketRecord>& packets() const { return packets_; }
    const std::vector<Si917ReceivedImage>& images() const { return images_; }
    const std::vector<std::string>& violations() const { return violations_; }
    // The image installed in a slot, if any (kept across resets).
    const std::vector<uint8_t>* installed(Si917Image kind, uint8_t slot) const;
    // The bytes of one direction of the transcript.
    std::string text(bool from_board) const;
    // The sender's Send-Init parameters of the last transfer.
    const kermit::SendInit& sender_params() const { return sender_params_; }
    void clear_records();

    void uart_frame_begins(const UartFrame& frame) override;

private:
    void enter(Si917State state);
    void start_bootloader();
    void on_byte(const UartByte& byte);
    void on_command(uint8_t c);
    void say(std::string_view text);
    void emit(std::vector<uint8_t> bytes);
    void switch_rate();
    uint32_t picked_rate(uint32_t nominal) const;

    void kermit_begin();
    void kermit_byte(uint8_t c);
    void kermit_packet(const kermit::Packet& packet);
    void kermit_reply(char type, uint8_t seq, const std::vector<uint8_t>& data);
    void kermit_nak();
    void kermit_error(const std::string& message, uint8_t seq);
    void kermit_arm_timeout();
    void kermit_timeout();
    void kermit_end_image(bool complete);
    void kermit_abort();
    void finish_install();
    void violation(std::string text);

    UartLink& link_;
    Si917BootloaderConfig config_;
    UartTransmitter transmitter_;
    UartReceiver receiver_;
    DeviceTimer boot_timer_;
    DeviceTimer switch_timer_;
    DeviceTimer reply_timer_;
    DeviceTimer kermit_timer_;
    DeviceTimer install_timer_;
    DeviceTimer pin_timer_;
    std::vector<uint8_t> outbox_;

    bool reset_high_ = true;
    bool boot_select_high_ = true;
    Si917State state_ = Si917State::Firmware;
    bool muted_ = false;
    uint64_t received_count_ = 0;
    uint64_t sent_count_ = 0;
    uint32_t pending_rate_ = 0;  // the rate picked, until the switch
    bool switched_ = false;

    // Kermit session.
    Si917Image kind_ = Si917Image::Wireless;
    uint8_t slot_ = 0;
    kermit::Parser parser_;
    kermit::SendInit sender_params_;
    bool got_send_init_ = false;
    bool file_open_ = false;
    uint8_t expected_seq_ = 0;
    std::vector<uint8_t> last_reply_;
    uint64_t packet_count_ = 0;
    Nanos kermit_deadline_ = 0;
    int retries_ = 0;
    std::string file_name_;
    std::vector<uint8_t> image_;
    bool image_complete_ = false;

    std::map<std::pair<Si917Image, uint8_t>, std::vector<uint8_t>> installed_;
    Si917Stats stats_;
    std::vector<Si917PinEvent> pins_;
    std::vector<Si917TranscriptEntry> transcript_;
    std::vector<Si917PacketRecord> packets_;
    std::vector<Si917ReceivedImage> images_;
    std::vector<std::string> violations_;
};

}  // namespace sim
