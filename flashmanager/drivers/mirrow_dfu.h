#pragma once

// MirrowDFU: switches a Mirrow device into its bootloader, streams the record
// file to it and waits for it to come back in normal mode.

#include <string>

#include "flashmanager/manager/dfu_base.h"

namespace flashmanager::drivers {

class MirrowDFU : public DFUBase {
public:
    static constexpr int kFindCorruptAttempts = 15;
    static constexpr int kFindCorruptSleepMs = 1000;
    static constexpr int kReadyTries = 5;
    static constexpr int kFindUpdatedAttempts = 15;
    static constexpr int kFindUpdatedSleepMs = 5000;
    // Between looks for the device manager's object of the updated device.
    static constexpr int kFindAttachedSleepMs = 1000;

    MirrowDFU(DFUComponent component, DFUConfiguration configuration, std::string folder);
    ~MirrowDFU() override;

    bool Start() override;
    bool corrupt_device() override;
    bool find_corrupt_device();
    bool update_device();
    bool find_updated_device();
    // Whether the device back in normal mode names the archive's version.
    bool check_release_number();
};

} // namespace flashmanager::drivers

using flashmanager::drivers::MirrowDFU;
flashmanager::IFWUpdate* make_MirrowDFU(flashmanager::DFUComponent component,
                                        flashmanager::DFUConfiguration configuration, std::string folder);
