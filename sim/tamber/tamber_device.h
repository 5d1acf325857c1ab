#pragma once

// A Tamber-platform device from its side. As a HID device (vendor 0x047F) it
// takes output report 0x1C; [0x1C, 0x20, ...] makes it leave the HID bus and
// show the serial port "MARWICK DFU (<tty>)", a pty pair it holds, where it
// answers the framed download protocol: hello 0xFF01 -> 0xFF02, header 0x000E
// -> 0x000F, data 0x0010 -> 0x0011 with "11 01 00", footer 0x0012 unanswered.
// It keeps every byte it received on the port and the image (header + data).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"
#include "sim/serial/pty_port.h"

namespace sim::tamber {

enum class Step { Hello, Header, Data, Footer };

// What the device does wrong at the named step (for Data: at block `block`, 0-based).
struct TamberFault {
    enum class Kind {
        None,
        Refuse,        // reply payload 11 01 01
        ShortPayload,  // reply payload 11 01
        Silent,        // no reply
        Late,          // the reply after `lateMs` of real time
        Unplug,        // the port goes away instead of replying
        WrongSync,     // the reply starts DA DA DA DB
        ShortHeader,   // the sync word and 4 header bytes, then nothing
        WrongCommand,  // the reply's command is one too high
    } kind = Kind::None;
    Step step = Step::Hello;
    int block = 0;
    int lateMs = 30;
};

struct TamberSwitches {
    uint8_t outputDataBytes = 63;           // output report 0x1C; 0: no output report at all
    std::vector<uint8_t> helloReply = {0x01, 0x03, 0x03, 0xFF, 0xFF};
    TamberFault fault;
};

class TamberDevice : public Responder, public std::enable_shared_from_this<TamberDevice> {
public:
    TamberDevice(std::shared_ptr<Bus> bus, TamberSwitches switches);
    ~TamberDevice() override;

    static DeviceConfig config(const TamberSwitches& switches, uint16_t productId);
    // Creates the HID model with this responder and plugs it in.
    std::shared_ptr<DeviceModel> plug(uint16_t productId);
    // Shows the serial port at once, as a device that already sits in download mode.
    void enterDownloadMode();

    void onReport(DeviceModel& device, const WriteRecord& report) override;

    std::vector<uint8_t> received() const;   // every byte the host wrote on the port
    std::vector<uint8_t> image() const;      // header and data blocks in order
    std::vector<size_t> blockSizes() const;  // payload sizes of the data packets
    bool footerSeen() const;
    // Waits (real time) until the host has written at least n bytes on the port.
    bool waitReceived(size_t n, int ms) const;
    void stop();

private:
    void serve();
    bool answer(Step step, int block, uint16_t command, std::vector<uint8_t> payload);
    static std::vector<uint8_t> packet(uint16_t command, const std::vector<uint8_t>& payload);

    const std::shared_ptr<Bus> bus_;
    const TamberSwitches sw_;
    std::weak_ptr<DeviceModel> hid_; // the model holds this responder
    std::unique_ptr<serial::PtyPort> port_;
    std::thread server_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> image_;
    std::vector<size_t> blocks_;
    bool footer_ = false;
};

} // namespace sim::tamber
