#pragma once

// FwuTuningDFU: writes the bytes of a "SetNvs" tuning file (tuning_file.h)
// into a headset's settings memory, one byte at a time, through the HID pipe
// (HostCommand::setData, data kind 9), and reads each back. Pipe commands,
// five bytes each:
//   write datum  19 hi lo 01 value
//   read datum   1A hi lo 01 00   answered on the pipe's input report as
//                                 id 1A hi lo 01 value
//   reset        3F 00 00 00 00
// While it writes, the headset's audio link is held up with audio sensing
// off and VOIP bandwidth 1 (prepare_headset puts both back on every road).
// The version bytes (0x020B, 0x020C) go last, only as a pair.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/drivers/tuning_file.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

// Saves the headset's audio sensing and VOIP bandwidth, switches sensing off
// and the bandwidth to 1, and puts both back when it ends.
class prepare_headset {
public:
    explicit prepare_headset(HostCommand command);
    ~prepare_headset();
    prepare_headset(const prepare_headset&) = delete;
    prepare_headset& operator=(const prepare_headset&) = delete;

private:
    HostCommand command_;
    bool audio_sensing_ = false;
    int voip_bandwidth_ = 0;
};

class FwuTuningDFU : public DFUBase, public IReportDataCallback {
public:
    FwuTuningDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~FwuTuningDFU() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string text) override;
    void onReportData(std::vector<uint8_t> report, std::wstring device) override;

    // One pipe command: its code and the layout of its five bytes.
    struct PipeCommand {
        const char* name;
        uint8_t code;
        bool addressed; // address high, low, 0x01, value follow; else four zeros
    };
    static const PipeCommand kWriteDatum;
    static const PipeCommand kReadDatum;
    static const PipeCommand kReset;

private:
    struct Datum {
        uint16_t address = 0;
        uint8_t value = 0;
    };

    bool startSteps();
    bool attach_to_device();
    void detach_from_device();
    bool prepare_for_update();
    bool do_update();
    bool process_tuning_file();
    bool read_tuning_file(std::string& bytes);
    bool get_version();
    bool wait_for_audio_link(bool has_version);
    bool bring_up_audio_link();
    void tear_down_audio_link();
    bool write_tuning_data(bool write_version);
    bool write_version();
    bool reset_headset();
    bool write_and_verify_tuning_datum(uint16_t address, uint8_t value);
    bool write_tuning_datum(uint16_t address, uint8_t value);
    bool verify_tuning_datum(uint16_t address, uint8_t value);
    bool send(const PipeCommand& command, uint16_t address, uint8_t value);
    bool write_raw_output(const std::vector<uint8_t>& bytes);
    HostCommand hostCommand();

    std::mutex deviceMutex_;
    drivers::ReportSubscription events_;
    HostCommand host_command_;
    std::atomic<uint8_t> report_id_{0};
    std::vector<std::wstring> tuning_lines_;
    tuning::TuningData tuning_data_;
    Datum version_1_;
    Datum version_2_;
    drivers::ReplyWaiter replies_;
    uint32_t written_count_ = 0;
    uint32_t total_count_ = 0;
};

} // namespace flashmanager
