#pragma once

// QuorvexDFU: updates devices built on the audio-chip maker's HID audio chips
// through the audio-chip library (libQxAudioHid32.so, linked). ".ptc" patch
// files go into the chip's EEPROM, ".sfs" flash images into its SPI flash;
// the library's progress callback and status codes become the manager's
// reports.

#include <cstdint>
#include <string>
#include <vector>

#include "QxAudioHid.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class QuorvexDFU : public DFUBase {
public:
    QuorvexDFU(DFUComponent component, DFUConfiguration configuration, std::string folder);
    ~QuorvexDFU() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string version) override;

    bool update_device();
    // The progress the library reports while EepromPatch runs.
    void update_progress(uint32_t bytesDone);

    uint32_t total_bytes() const { return total_bytes_; }
    void set_total_bytes(uint32_t total) { total_bytes_ = total; }

private:
    void release(IQxAudioHidDev* device);

    uint32_t total_bytes_ = 0;
};

// The library's status text of `code`; "!?!?" for a code it does not know.
std::string QXHID2str(int32_t code);
// 1 for ".ptc", 2 for ".sfs" (any case), else 0.
int get_firmware_file_type(const std::wstring& path);
int32_t check_firmware_file(const std::wstring& path);
int32_t get_total_bytes(IQxAudioHidDev* device, const std::wstring& path, uint32_t* total);
int32_t get_total_bytes_in_ptc(const std::wstring& path, uint32_t* total);
int32_t get_total_bytes_in_sfs(IQxAudioHidDev* device, const std::wstring& path, uint32_t* total);
// The library's patch callback; `context` is the QuorvexDFU. Always 0 (go on).
int PatchCallbackAction(void* context, uint32_t bytesDone, const IOCallbackStatus* status);

} // namespace flashmanager
