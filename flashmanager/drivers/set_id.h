#pragma once

// SetID: stores the four-part identity value of an archive component of the
// type setid in the attached device. The value is the component's "version":
// four hexadecimal parts separated by dots. The write is framed by switching
// the device's SetID write mode on and off. No file is read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class SetID : public DFUBase {
public:
    SetID(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~SetID() override;

    bool Start() override;

    // The four fields of a version text; nothing unless it has exactly four
    // non-empty dot-separated parts. Each part is read as hexadecimal from its
    // start (leading blanks and a "0x" skipped, up to the first other
    // character) and cut to 16 bits; a part without a digit, or beyond 32
    // bits, gives 0.
    static std::optional<std::array<uint16_t, 4>> parseSetID(const std::string& version);

private:
    bool startSteps();
};

} // namespace flashmanager
