/*
 * Wraps one open connection and hands each call to it with the same arguments, returning its
 * result unchanged. Holding the wrapped connection by unique_ptr ties its lifetime to the wrapper.
 * The methods don't call one another, so an override changes just the call it replaces.
 */
#pragma once

// An open HID interface that passes every call on to another one: a test
// derives from it and overrides the calls it makes fail.

#include "platform/hid/hid_backend.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace krvtest {

class ForwardingConnection : public platform::hid::Connection {
public:
    // `inner` must not be null: the calls dereference it without a check.
    explicit ForwardingConnection(std::unique_ptr<platform::hid::Connection> inner) : inner_(std::move(inner)) {}

    uint32_t getAttributes(platform::hid::Attributes& out) override { return inner_->getAttributes(out); }
    uint32_t getString(platform::hid::StringKind kind, std::wstring& out) override
    {
        return inner_->getString(kind, out);
    }
    uint32_t getPreparsedData(std::shared_ptr<const platform::hid::PreparsedData>& out) override
    {
        return inner_->getPreparsedData(out);
    }
    uint32_t writeReport(std::span<const uint8_t> report) override { return inner_->writeReport(report); }
    uint32_t setOutputReport(std::span<const uint8_t> report) override { return inner_->setOutputReport(report); }
    uint32_t setFeature(std::span<const uint8_t> report) override { return inner_->setFeature(report); }
    uint32_t getFeature(std::span<uint8_t> buffer) override { return inner_->getFeature(buffer); }
    uint32_t getInputReport(std::span<uint8_t> buffer) override { return inner_->getInputReport(buffer); }
    uint32_t armRead() override { return inner_->armRead(); }
    platform::hid::ReadResult readReport(std::span<uint8_t> buffer) override { return inner_->readReport(buffer); }
    void waitForCancel() override { inner_->waitForCancel(); }
    void cancelRead() override { inner_->cancelRead(); }
    uint32_t getIndexedString(uint32_t index, std::wstring& out) override
    {
        return inner_->getIndexedString(index, out);
    }
    // Goes straight to the wrapped connection's own timed read, so an override of readReport
    // doesn't affect it; a test that makes reads fail on both paths overrides both.
    platform::hid::ReadResult readReportFor(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override
    {
        return inner_->readReportFor(buffer, timeout);
    }
    bool gone() override { return inner_->gone(); }

private:
    // Private, so an override that wants the real behaviour calls the ForwardingConnection version
    // of its method.
    std::unique_ptr<platform::hid::Connection> inner_;
};

} // namespace krvtest
