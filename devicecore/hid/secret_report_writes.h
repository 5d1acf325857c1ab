#pragma once

// Implemented by a usage object that can keep the bytes of the reports it
// writes out of the log: once marked, its writes log only the report id (a
// dialled digit, a password). The mark holds for the object's life.

namespace KRVDeviceCore {

class SecretReportWrites {
public:
    virtual void markWritesSecret() = 0;

protected:
    ~SecretReportWrites() = default;
};

} // namespace KRVDeviceCore
