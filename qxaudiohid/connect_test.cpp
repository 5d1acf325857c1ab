// The connection routine against simulated chips on the bus, and the
// wrappers' refusal of every pointer but the connected device.

#include "qxaudiohid/qxaudiohid_test_support.h"

#include "platform/hid/sim_backend.h"
#include "testsupport/forwarding_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

namespace {

using qxtest::QxAudioTest;
using sim::qxaudio::ChipOptions;

// A null text leaves string41 at the ChipOptions default, which the tables below use for a chip
// without that string. The fixture's valid EEPROM image goes in as well, so a test that is not
// about the EEPROM does not trip over it.
ChipOptions withString41(const wchar_t* text)
{
    ChipOptions options;
    if (text)
        options.string41 = text;
    options.eeprom = QxAudioTest::validEeprom();
    return options;
}

class ConnectTest : public QxAudioTest {};

// Plugs one chip per row, connects without a filter and compares DeviceGetInfo with the row. Some
// rows differ in string 41 alone: with product id 0x1B01, DUNMORE_V03_X must give type 6 and
// DUNMORE_V04 type 7, and with 0x1234 the type is 0 without a string and 3 with NOLU_V1.
TEST_F(ConnectTest, ChipTypeFollowsLengthsString41AndIds)
{
    const struct {
        const char* family;
        uint16_t productId;
        const wchar_t* string41;
        int32_t type;
        uint32_t options;
    } cases[] = {
        {"QX2076x", 0x1234, nullptr, 0, 0},              // 3 / 6 without a string: QX20562
        {"QX2076x", 0x1234, L"NOLU_V1", 3, 0},
        {"QX2098x", 0x1B01, L"DUNMORE_V03_X", 6, 0},     // row 6 comes before row 7
        {"QX2098x", 0x1B01, L"DUNMORE_V04", 7, 0},
        {"QX2070x-forced", 0x1410, nullptr, 1, 0x40},    // 0572:1410 with 20562 lengths
        {"QX2070x", 0x1410, L"DROM_1", 1, 0},
        {"QX2089x", 0x1A01, L"PELTOW_2", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.type));
        auto chip = plug(c.family, c.productId, withString41(c.string41));
        // Starts at a value that no expectation accepts, so a connect that does not write the
        // status is caught.
        int32_t status = -1;
        IQxAudioHidDev* device = QxAudioHidDevConnect(&status);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(status, 0);
        QxAudioHidDevInfo info{};
        ASSERT_EQ(device->DeviceGetInfo(&info), 0);
        EXPECT_EQ(info.deviceType, c.type);
        EXPECT_EQ(info.options, c.options);
        EXPECT_EQ(info.vendorId, 0x0572);
        EXPECT_EQ(info.productId, c.productId);
        EXPECT_EQ(info.usagePage, 0x000C);
        // The caller's reference goes first, then the library's through the disconnect, and then
        // the chip leaves the bus. A chip left plugged would be on the bus for the next row's
        // unfiltered connect.
        device->Release();
        QxAudioHidDevDisconnect();
        EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);
        bus_->unplug(chip.model);
    }
    // Belongs to the QX2070x-forced row: product id 0x1410 with the 20562 lengths gives type 1 and
    // option 0x40, whereas the plain QX2070x row gives type 1 with options 0.
    EXPECT_TRUE(logged("CON:    Device type forced to QX20562-like QX2070x"));
}

TEST_F(ConnectTest, FiltersByTypeAndIds)
{
    plug("QX2076x", 0x1234, withString41(nullptr));  // a QX20562
    int32_t status = -1;
    // The chip on the bus is type 0, so asking for type 3 gives a null device and status 3, the
    // same status as for ids that match nothing.
    EXPECT_EQ(QxAudioHidDevConnectToDevice(3, &status), nullptr);
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(logged("Requested Quorvex HID Audio device is not found"));
    EXPECT_EQ(QxAudioHidDevConnectByPnpId(0x0572, 0x9999, &status), nullptr);
    EXPECT_EQ(status, 3);
    // Product id 0 matches the chip's 0x1234 and so works as a wildcard. The null status pointer
    // shows that a caller may leave the status out.
    IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(0x0572, 0, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(QxAudioHidConnectedDevice(), device);
    device->Release();
}

TEST_F(ConnectTest, FurtherCollectionsOfTheDeviceAreAddedUpToFour)
{
    // The last argument is the number of collections beside the audio one. With 3 the device fills
    // places 0 to 3, so index 3 answers and index 4 gives 11. With 4 there are five records, one
    // more than DeviceAddInfo takes, and its status 5 reaches the caller.
    auto chip = plug("QX2076x", 0x1234, withString41(L"NOLU_"), 0x0572, 3);
    int32_t status = -1;
    IQxAudioHidDev* device = QxAudioHidDevConnect(&status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, 0);
    QxAudioHidDevInfo info{};
    EXPECT_EQ(device->DeviceGetInfoByIndex(3, &info), 0);
    // 0xFF00 is a vendor-defined usage page in HID, which tells an added collection from the audio
    // one on page 0x000C.
    EXPECT_EQ(info.usagePage, 0xFF00);
    EXPECT_EQ(device->DeviceGetInfoByIndex(4, &info), 11);
    // Index 0 is valid here, so the null output is what gives 7. An index out of range gives 11
    // first, whatever the pointer is.
    EXPECT_EQ(device->DeviceGetInfoByIndex(0, nullptr), 7);
    device->Release();
    bus_->unplug(chip.model);

    plug("QX2076x", 0x1234, withString41(L"NOLU_"), 0x0572, 4);
    device = QxAudioHidDevConnect(&status);
    ASSERT_NE(device, nullptr);  // still returned and connected
    EXPECT_EQ(status, 5);
    EXPECT_EQ(QxAudioHidConnectedDevice(), device);
    // A nonzero status does not mean a null device: the caller still holds a reference after
    // status 5 and has to release it.
    device->Release();
}

// Only the first collection carries the device's transfer mutex; an added
// one holds the invalid handle in its place (never null, which no handle
// check of the library refuses).
TEST_F(ConnectTest, AnAddedCollectionsMutexIsTheInvalidHandle)
{
    plug("QX2076x", 0x1234, withString41(L"NOLU_"), 0x0572, 3);
    int32_t status = -1;
    IQxAudioHidDev* device = QxAudioHidDevConnect(&status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, 0);
    QxAudioHidDevInfo info{};
    ASSERT_EQ(device->DeviceGetInfoByIndex(0, &info), 0);
    EXPECT_NE(info.mutex, INVALID_HANDLE_VALUE);
    EXPECT_NE(info.mutex, nullptr);
    for (int32_t index = 1; index <= 3; ++index) {
        // Cleared in each round, because from the second round on info still holds the invalid
        // handle of the round before, and a call that wrote nothing would pass.
        info.mutex = nullptr;
        ASSERT_EQ(device->DeviceGetInfoByIndex(index, &info), 0) << index;
        EXPECT_EQ(info.mutex, INVALID_HANDLE_VALUE) << index;
    }
    device->Release();
}

TEST_F(ConnectTest, SecondIdenticalDeviceDoesNotTakeTheFirstOnesPlace)
{
    auto first = plug("QX2076x", 0x1234, withString41(L"NOLU_"));
    auto second = plug("QX2076x", 0x1234, withString41(L"NOLU_"));
    // Both chips have the same ids and string, so a marker at EEPROM offset 100 tells them apart:
    // reading 0x11 means the first chip, 0x22 the second.
    first.chip->setEeprom(100, {0x11});
    second.chip->setEeprom(100, {0x22});
    int32_t status = -1;
    IQxAudioHidDev* device = QxAudioHidDevConnect(&status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, 0);
    QxAudioHidDevInfo info{};
    EXPECT_EQ(device->DeviceGetInfoByIndex(1, &info), 11);  // one collection: the first device's
    uint8_t byte = 0;
    EXPECT_EQ(device->EepromRead(100, 1, &byte, 1, nullptr), 0);
    EXPECT_EQ(byte, 0x11);
    // DeviceAddInfo returns 0 for the record it does not take, so the connect status stays 0 and
    // this log line is how a caller learns of the second device.
    EXPECT_TRUE(logged("second audio collection not taken"));
    device->Release();
}

// The simulated bus, whose interfaces fail one query of the walk.
class FailingQueryBackend : public platform::hid::SimBackend {
public:
    enum class Query { Attributes, PreparsedData };
    FailingQueryBackend(std::shared_ptr<sim::Bus> bus, Query query) : SimBackend(std::move(bus)), query_(query) {}

    // A failed open passes through as null, with the error as the base class left it. A connection
    // that did open is wrapped, and the wrapper takes ownership of it.
    std::unique_ptr<platform::hid::Connection> open(const std::wstring& path, uint32_t& error) override
    {
        auto inner = SimBackend::open(path, error);
        return inner ? std::make_unique<Failing>(std::move(inner), query_) : nullptr;
    }

private:
    // Overrides the two queries and leaves the rest to ForwardingConnection, so the interface
    // opens normally and breaks at the one chosen step.
    class Failing : public krvtest::ForwardingConnection {
    public:
        Failing(std::unique_ptr<platform::hid::Connection> inner, Query query)
            : ForwardingConnection(std::move(inner)), query_(query)
        {
        }
        uint32_t getAttributes(platform::hid::Attributes& out) override
        {
            // kGenFailure is Windows error 31, which the expected log lines show as 0000001F.
            return query_ == Query::Attributes ? platform::hid::WinError::kGenFailure
                                               : ForwardingConnection::getAttributes(out);
        }
        uint32_t getPreparsedData(std::shared_ptr<const platform::hid::PreparsedData>& out) override
        {
            return query_ == Query::PreparsedData ? platform::hid::WinError::kGenFailure
                                                  : ForwardingConnection::getPreparsedData(out);
        }

    private:
        Query query_;
    };
    Query query_;
};

TEST_F(ConnectTest, AnInterfaceWhoseQueryFailsIsSkippedAndTheFailedCallLogged)
{
    // The chip has a valid EEPROM and a known string 41, so the null device and status 3 come from
    // the failing query. The status is the same as for an empty bus; the logged name of the failed
    // call makes the difference.
    plug("QX2076x", 0x1234, withString41(L"NOLU_"));
    const struct {
        FailingQueryBackend::Query query;
        const char* line;
    } cases[] = {
        {FailingQueryBackend::Query::Attributes, "CON:  ERROR(0000001F): HidD_GetAttributes\r\n"},
        {FailingQueryBackend::Query::PreparsedData, "CON:  ERROR(0000001F): HidD_GetPreparsedData\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        platform::hid::testhooks::setBackend(std::make_shared<FailingQueryBackend>(bus_, c.query));
        // The log still holds the lines of earlier cases, so its length is noted and the
        // comparison starts from there.
        const size_t before = logLines().size();
        int32_t status = -1;
        EXPECT_EQ(QxAudioHidDevConnect(&status), nullptr);
        EXPECT_EQ(status, 3);
        const std::vector<std::string> lines = logLines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        // The whole sequence: a missing, extra or reordered line fails.
        EXPECT_EQ(added, (std::vector<std::string>{"CON:  Connect()\r\n", "CON:  Library version: 1.0.60.9\r\n", c.line,
                                                   "CON:  Requested Quorvex HID Audio device is not found\r\n"}));
    }
}

// The lines of a connect, whole and in order, for a chip found with its
// EEPROM and for no chip at all: a missing, extra or reordered line fails.
TEST_F(ConnectTest, ConnectLinesAsATable)
{
    const struct {
        const char* family; // null: nothing plugged
        std::vector<std::string> lines;
        bool silent = false;  // the chip answers no report
    } rows[] = {
        {"QX2076x",
         {"CON:  Connect()\r\n", "CON:  Library version: 1.0.60.9\r\n", "CON:  EEPROM is detected\r\n",
          "CON:  EEPROM is valid\r\n",
          // The settings string 50 is optional: a device without it writes no line.
          "CON:  Changing EEPROM payload size to 1 (device is unaware about EEPROM size)\r\n"}},
        {nullptr,
         {"CON:  Connect()\r\n", "CON:  Library version: 1.0.60.9\r\n",
          "CON:  Requested Quorvex HID Audio device is not found\r\n"}},
        // AutoConfigure's failure leaves the device as it is, without a line of its own.
        {"QX2076x", {"CON:  Connect()\r\n", "CON:  Library version: 1.0.60.9\r\n"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family ? row.family : "none");
        // Stays empty for the row without a family, which is why chip.chip and chip.model are
        // tested before use.
        qxtest::Chip chip;
        if (row.family)
            chip = plug(row.family, 0x1234, withString41(L"NOLU_V1"));
        // Set after the plug and before the connect, so the chip can be found on the bus but
        // answers no report. The expected log then ends after the version line, with neither an
        // EEPROM line nor the not-found line.
        if (chip.chip)
            chip.chip->setSilent(row.silent);
        const size_t before = logLines().size();
        int32_t status = -1;
        IQxAudioHidDev* device = QxAudioHidDevConnect(&status);
        if (device)
            device->Release();
        // Runs before the log is read, so a line written by the disconnect would count as an extra
        // one.
        QxAudioHidDevDisconnect();
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), row.lines);
        // The row without a family expects an empty bus, so the chip of the row before it has to
        // be gone.
        if (chip.model)
            bus_->unplug(chip.model);
    }
}

TEST_F(ConnectTest, WrappersReachTheConnectedDeviceAndRefuseOthers)
{
    plug("QX2076x", 0x1234, withString41(L"NOLU_"));
    IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
    ASSERT_NE(device, nullptr);
    // No object lives at this address. A wrapper that followed the pointer would most likely
    // crash, so it has to compare it with the connected device first.
    auto* stranger = reinterpret_cast<IQxAudioHidDev*>(0x10);

    QxAudioHidDevInfo info{};
    EXPECT_EQ(IQxAudioHidDev_DeviceGetInfo(device, &info), 0);
    EXPECT_EQ(IQxAudioHidDev_EepromGetSize(device), 8192);
    EXPECT_EQ(IQxAudioHidDev_PropertyGet(device, 8), 56);
    EXPECT_EQ(IQxAudioHidDev_IsMemoryWritable(device, 0), 1);
    EXPECT_NE(std::wcslen(IQxAudioHidDev_DeviceGetDevicePath(device)), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(IQxAudioHidDev_RegisterReadByte(device, 0x1005, &byte), 0);
    // The status wrappers give 9 for a refused pointer, so 6 shows that the call got through to
    // the device.
    EXPECT_EQ(IQxAudioHidDev_DeviceReset(device), 6);
    EXPECT_EQ(IQxAudioHidDev_MemoryPatch(device, 0, 0, nullptr, nullptr, 0, nullptr), 11);  // no source

    // The form of a refusal depends on the return type: status 9, size 0, property -1, an empty
    // string for the path, flag 0 or a null routine. PropertyGet on the device also gives -1 for
    // an index out of range, so that value alone does not prove a refusal.
    for (IQxAudioHidDev* other : {stranger, static_cast<IQxAudioHidDev*>(nullptr)}) {
        EXPECT_EQ(IQxAudioHidDev_DeviceGetInfo(other, &info), 9);
        EXPECT_EQ(IQxAudioHidDev_EepromGetSize(other), 0);
        EXPECT_EQ(IQxAudioHidDev_PropertyGet(other, 8), -1);
        EXPECT_STREQ(IQxAudioHidDev_DeviceGetDevicePath(other), L"");
        EXPECT_EQ(IQxAudioHidDev_IsSoftwareResetSupported(other), 0);
        EXPECT_EQ(IQxAudioHidDev_SetIOCallbackRoutine(other, nullptr, nullptr), nullptr);
        EXPECT_EQ(IQxAudioHidDev_ReadInputReport(other, 9, &byte, 1, nullptr), 9);
    }

    // The caller's own reference keeps the object, but the wrappers refuse it.
    QxAudioHidDevDisconnect();
    EXPECT_EQ(IQxAudioHidDev_EepromGetSize(device), 0);
    EXPECT_EQ(IQxAudioHidDev_RegisterReadByte(device, 0x1005, &byte), 9);
    EXPECT_EQ(device->EepromGetSize(), 8192);
    // Release returns the number of references left. The disconnect has dropped the library's, so
    // 0 means this was the last one and the object is deleted; device must not be used from here
    // on.
    EXPECT_EQ(device->Release(), 0);
}

TEST_F(ConnectTest, RawConnectionReadsAnInputReport)
{
    auto chip = plug("QX2076x", 0x1234, withString41(L"NOLU_"));
    // The first byte is the report id. The caller puts the same 9 into report[0] to name the
    // report it wants, and the data start at report[1].
    chip.model->setInputReport({9, 0x42, 0x43});
    EXPECT_EQ(QxAudioHidOpenConnection(0x0572, 0x9999), INVALID_HANDLE_VALUE);
    HANDLE h = QxAudioHidOpenConnection(0x0572, 0x1234);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t report[3] = {9, 0, 0};
    EXPECT_EQ(QxAudioHidGetInputReport(h, report, 3), 0);
    EXPECT_EQ(report[1], 0x42);
    EXPECT_EQ(QxAudioHidGetInputReport(h, nullptr, 3), 11);
    // Close answers in the manner of a Windows BOOL, 1 for success and 0 for failure, while the
    // status calls around it use 0 for success.
    EXPECT_EQ(QxAudioHidCloseConnection(h), 1);
    EXPECT_EQ(QxAudioHidCloseConnection(INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(QxAudioHidEnumerate(), 6);
}

// Handles that the library did not give out, or has closed, are refused
// with the usual failure and a log line: never dereferenced.
TEST_F(ConnectTest, ForeignAndClosedHandlesAreRefused)
{
    auto chip = plug("QX2076x", 0x1234, withString41(L"NOLU_"));
    IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
    ASSERT_NE(device, nullptr);
    device->Release();  // the library's reference stays
    HANDLE closed = QxAudioHidOpenConnection(0x0572, 0x1234);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_EQ(QxAudioHidCloseConnection(closed), 1);
    // Readable, zeroed memory, here on the stack and below on the heap. Following such a handle
    // need not crash, so the expected status has to show that it was refused.
    int64_t notAnObject[8] = {};
    auto heap = std::make_unique<int64_t[]>(4);
    QxAudioHidDevInfo info{};
    // Fetches the mutex handle for the last case. The library did create it, so knowing its own
    // handles is not enough: their kind has to be checked too.
    ASSERT_EQ(device->DeviceGetInfo(&info), 0);
    const struct {
        const char* name;
        HANDLE handle;
    } cases[] = {
        {"twice closed", closed},
        {"stack memory", reinterpret_cast<HANDLE>(notAnObject)},
        {"heap memory", reinterpret_cast<HANDLE>(heap.get())},
        {"null", nullptr},
        {"the device's lock", info.mutex},  // a handle of the library, but not a connection
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = logLines().size();
        EXPECT_EQ(QxAudioHidCloseConnection(c.handle), 0);
        // The log must grow in this round, because the search for CloseHandle could also be met by
        // a line of an earlier case.
        EXPECT_GT(logLines().size(), before) << "a failed close is logged";
        EXPECT_TRUE(logged("CloseHandle"));
        uint8_t report[3] = {9, 0, 0};
        // The same read by three routes: exported function, method and wrapper. The 24 is about
        // the handle, as opposed to the 9 for a refused device pointer.
        EXPECT_EQ(QxAudioHidGetInputReport(c.handle, report, 3), 24);
        EXPECT_EQ(device->GetInputReport(c.handle, report, 3), 24);  // slot 71
        EXPECT_EQ(IQxAudioHidDev_GetInputReport(device, c.handle, report, 3), 24);
    }
    // The last case tried to close this device's own lock. A write that still succeeds shows that
    // the refused close left the device working.
    EXPECT_EQ(device->RegisterWriteByte(0x1005, 1), 0) << "the device's own handles still work";
}

} // namespace

#include "sim/scenario.h"

namespace {

TEST_F(ConnectTest, ScenarioFilePlugsAChipByModelName)
{
    // The scenario names its chip by the model "qxaudio", so that name is registered before the
    // text is loaded.
    sim::qxaudio::registerQxAudioModel();
    const std::string descriptor = [] {
        std::string hex;
        char byte[4];
        // Writes a byte as two hex digits and a space, 0x05 as "05 " for example, which together
        // with the terminator fills the four chars exactly.
        for (uint8_t b : sim::qxaudio::chipDescriptor(sim::qxaudio::chipFamily("QX2076x"))) {
            std::snprintf(byte, sizeof byte, "%02x ", b);
            hex += byte;
        }
        return hex;
    }();
    sim::loadScenarioText(*bus_, R"({"devices": [{"vendorId": "0x047F", "productId": "0xAB12", "descriptor": ")" +
                                     descriptor + R"(", "model": "qxaudio", "modelOptions": {"family": "QX2076x",
        "string41": "NOLU_SIM", "string50": "X;reset", "eepromSize": 4096, "eeprom": "4c 04",
        "registers": {"0x1005": 2}}}]})");
    int32_t status = -1;
    // The scenario's vendor id is 0x047F and not the 0x0572 of the other tests, so the device is
    // asked for by its explicit ids.
    IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(0x047F, 0xAB12, &status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, 0);
    // Comes from the scenario's eepromSize. The chip in the wrapper test reports 8192, so 4096
    // shows that the option was applied.
    EXPECT_EQ(device->EepromGetSize(), 4096);
    EXPECT_EQ(device->IsSoftwareResetSupported(), 1);  // "reset" is a token of string 50
    uint32_t code = 0;
    EXPECT_EQ(device->DeviceGetChipCode(&code), 0);
    EXPECT_EQ(code, 20762u);
    device->Release();
}

} // namespace
