#pragma once

// Implemented by a usage object that can keep the bytes of the reports it
// writes out of the log: once marked, its writes log only the report id (a
// dialled digit, a password). The mark holds until it is taken off, so an
// object kept for many writes can mask one of them (SecretWritesScope).

namespace KRVDeviceCore {

class SecretReportWrites {
public:
    virtual void markWritesSecret() = 0;
    virtual void markWritesPlain() = 0;

protected:
    ~SecretReportWrites() = default;
};

// Marks the writes of one object secret for the scope's life. `masked()` is
// false when the object cannot keep its bytes out of the log: such an object
// must not be given a secret.
class SecretWritesScope {
public:
    explicit SecretWritesScope(SecretReportWrites* writes) : writes_(writes)
    {
        if (writes_)
            writes_->markWritesSecret();
    }
    ~SecretWritesScope()
    {
        if (writes_)
            writes_->markWritesPlain();
    }
    SecretWritesScope(const SecretWritesScope&) = delete;
    SecretWritesScope& operator=(const SecretWritesScope&) = delete;
    bool masked() const { return writes_ != nullptr; }

private:
    SecretReportWrites* writes_;
};

} // namespace KRVDeviceCore
