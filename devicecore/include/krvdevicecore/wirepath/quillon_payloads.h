#pragma once

// The payload classes that a received packet is read into, chosen by its packet
// and message type. Those keyed by an id read element 0 (the id, put there by
// the packet reader or by the constructor) and then the elements that the id's
// table row names.

#include "krvdevicecore/wirepath/quillon_payload.h"

// Protocol version answer: two 8-bit values.
class KRV_API DeviceProtocolPayload final : public QuillonPayload {
public:
    DeviceProtocolPayload();
    ~DeviceProtocolPayload() override;
};

// Metadata: the command, setting and event ids the device supports (three
// 16-bit lists) and a byte list.
class KRV_API MetadataPayload final : public QuillonPayload {
public:
    MetadataPayload();
    ~MetadataPayload() override;
};

// Get-setting request: the setting id only.
class KRV_API SettingFromHostPayload final : public QuillonPayload {
public:
    ~SettingFromHostPayload() override;
    int deserialize(WPByteQueue& in) override;
};

// Perform-command request: the command id only.
class KRV_API CommandFromHostPayload final : public QuillonPayload {
public:
    ~CommandFromHostPayload() override;
    int deserialize(WPByteQueue& in) override;
};

// Setting answer: the setting id and the elements of the setting table.
class KRV_API SettingSuccessPayload final : public QuillonPayload {
public:
    ~SettingSuccessPayload() override;
    int deserialize(WPByteQueue& in) override;
};

// Command answer: the command id and the elements of the command table.
class KRV_API CommandSuccessPayload final : public QuillonPayload {
public:
    ~CommandSuccessPayload() override;
    int deserialize(WPByteQueue& in) override;
};

// Setting or command exception: the exception id (made by the constructor) and
// the elements of the exception table.
class KRV_API ExceptionPayload final : public QuillonPayload {
public:
    ExceptionPayload();
    ~ExceptionPayload() override;
    int deserialize(WPByteQueue& in) override;
};

// Event: the event id and the elements of the event table.
class KRV_API EventPayload final : public QuillonPayload {
public:
    ~EventPayload() override;
    int deserialize(WPByteQueue& in) override;
};

// File-transfer answer: the answer id (wp_file_transfer_ids.h) and the elements
// of the file-transfer table.
class KRV_API FileTransferPayload final : public QuillonPayload {
public:
    ~FileTransferPayload() override;
    int deserialize(WPByteQueue& in) override;
};
