#pragma once

// Implemented by an events object whose device sends input reports that must
// not reach the log as they are (a base station's password, caller-id codes,
// dial-pad values): the device's "Rcv(<-): " line then shows only the report
// id of a report the object calls secret.

#include <cstdint>

namespace KRVDeviceCore {

class SecretInputReports {
public:
    virtual bool isSecretInputReport(const uint8_t* report, int32_t length) const = 0;

protected:
    ~SecretInputReports() = default;
};

} // namespace KRVDeviceCore
