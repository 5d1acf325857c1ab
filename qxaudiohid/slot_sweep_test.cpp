// Every export of libQxAudioHid32.so, and every slot of the interface classes
// it exports, has a row: the C entry points are compared with what the built
// library exports, the interfaces' rows with their virtual tables, so an
// export or a slot added without a row fails. The library writes no entry or
// exit lines: each entry point is called with neutral arguments (no device
// connected, on an empty simulated bus), and each operation of every device
// class on its simulated chip, and none may write one.

#include "QxAudioHid.h"
#include "qxaudiohid/qxaudiohid_test_support.h"
#include "sim/qxaudio/zo20805_chip.h"
#include "testsupport/slot_sweep.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace krvtest::sweep;

// Goes with each export row and each interface sweep as the stated reason why no trace lines are
// expected there.
const std::string kNoTrace =
    "the library traces nothing: its log front carries only the texts its operations log (connection, patch, "
    "image and failure lines)";

// What reaches the log and error callbacks, one record a line. A line that
// reads as a trace line ("entry", "exit ...") is taken as one.
std::mutex linesMutex;
// Guarded by linesMutex. Its address has a second use: listen() passes it as the context of the
// log callback, and onLine compares against it to tell log lines from error lines.
krvtest::CapturedLines callbackLines;

// Serves both callbacks. The context decides the channel: the address of callbackLines gives
// "log", anything else, such as the null that listen() passes for errors, gives "error". A null
// line is recorded as an empty text instead of being dropped.
void onLine(void* context, const char* line)
{
    std::string text = line ? line : "";
    // Line ends go first, because the comparison with "entry" below is exact: "INFO: entry\n"
    // would otherwise not count as a trace line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // "INFO: entry" has 11 characters and becomes "entry". A text of 6 characters or fewer is kept
    // whole, so a bare "entry" with no prefix is recognised too.
    const std::string message = text.size() > 6 ? text.substr(6) : text; // after the prefix ("INFO: ")
    // rfind with position 0 can match only at the very start, so this is a prefix test: "exit 0"
    // counts as traced, "on exit" does not.
    const bool traced = message == "entry" || message.rfind("exit", 0) == 0;
    std::lock_guard<std::mutex> lock(linesMutex);
    // The level comes from the message alone, not from its prefix: trace-like lines get TRACE and
    // the rest DEBUG. The recorded text keeps the prefix, so a failure shows the line as it
    // arrived.
    callbackLines.push_back({traced ? log4cplus::TRACE_LOG_LEVEL : log4cplus::DEBUG_LOG_LEVEL,
                             context == &callbackLines ? "log" : "error", text});
}

// Before each call: the callbacks set again (a row may have cleared them)
// and what they received forgotten.
void listen()
{
    // The callbacks are set before the lock is taken: onLine locks the same mutex, which is not
    // recursive, so a line written from inside a setter would deadlock if the lock were already
    // held. Clearing comes last so that such a line is not counted against the call that follows.
    SetLogCallbackRoutine(&callbackLines, &onLine);
    SetErrorCallbackRoutine(nullptr, &onLine);
    std::lock_guard<std::mutex> lock(linesMutex);
    callbackLines.clear();
}

// Returns a copy made under the lock, so a line arriving later from another thread cannot change
// the list while the sweep reads it.
krvtest::CapturedLines linesOfCall()
{
    std::lock_guard<std::mutex> lock(linesMutex);
    return callbackLines;
}

// Rows come from two places: the ones written out here, and one for each QX_WRAPPER entry of
// QxAudioHidWrappers.def, where the entry's op is both pasted into the function name and turned
// into the row's string. Each string must equal the exported symbol, since the rows are matched
// with the library's own export list.
std::vector<Export> exports()
{
    std::vector<Export> rows = {
        exported("QxAudioHidDevConnect", &QxAudioHidDevConnect, kNoTrace),
        exported("QxAudioHidDevConnectToDevice", &QxAudioHidDevConnectToDevice, kNoTrace),
        exported("QxAudioHidDevConnectByPnpId", &QxAudioHidDevConnectByPnpId, kNoTrace),
        exported("QxAudioHidDevConnectByPatchFile", &QxAudioHidDevConnectByPatchFile, kNoTrace),
        exported("QxAudioHidDevDisconnect", &QxAudioHidDevDisconnect, kNoTrace),
        exported("QxAudioHidConnectedDevice", &QxAudioHidConnectedDevice, kNoTrace),
        exported("QxAudioHidIsDeviceConnected", &QxAudioHidIsDeviceConnected, kNoTrace),
        exported("QxAudioHidEnumerate", &QxAudioHidEnumerate, kNoTrace),
        exported("QxMemoryPatchCheckFile", &QxMemoryPatchCheckFile, kNoTrace),
        exported("HandleImageFile", &HandleImageFile, kNoTrace),
        exported("GenerateUpgradeInfo", &GenerateUpgradeInfo, kNoTrace),
        // A FILE is no neutral buffer: a null one is.
        exported("ReadImageFileBlock", [] { ReadImageFileBlock(nullptr, 0, nullptr, 0); }, kNoTrace),
        exported("QxAudioHidOpenConnection", &QxAudioHidOpenConnection, kNoTrace),
        exported("QxAudioHidCloseConnection", &QxAudioHidCloseConnection, kNoTrace),
        exported("QxAudioHidGetInputReport", &QxAudioHidGetInputReport, kNoTrace),
        exported("QxAudioHidGetStatusStringAscii", &QxAudioHidGetStatusStringAscii, kNoTrace),
        exported("QxAudioHidGetStatusStringUnicode", &QxAudioHidGetStatusStringUnicode, kNoTrace),
        exported("QxAudioHidGetLibVersionStringAscii", &QxAudioHidGetLibVersionStringAscii, kNoTrace),
        exported("QxAudioHidGetMutexNameAscii", &QxAudioHidGetMutexNameAscii, kNoTrace),
        exported("QxAudioHidGetMutexNameUnicode", &QxAudioHidGetMutexNameUnicode, kNoTrace),
        exported("SetLogCallbackRoutine", &SetLogCallbackRoutine, kNoTrace),
        exported("SetErrorCallbackRoutine", &SetErrorCallbackRoutine, kNoTrace),
        exported("LogMessage", &LogMessage, kNoTrace),
        exported("LogString", &LogString, kNoTrace),
        exported("LogUnicodeString", &LogUnicodeString, kNoTrace),
        exported("LogNumber", &LogNumber, kNoTrace),
        exported("LogNumber2", &LogNumber2, kNoTrace),
        exported("LogNumber3", &LogNumber3, kNoTrace),
        exported("GetLastSystemError", &GetLastSystemError, kNoTrace),
        exported("QxRegisterForHidNotifications", &QxRegisterForHidNotifications, kNoTrace),
        exported("QxUnregisterForHidNotifications", &QxUnregisterForHidNotifications, kNoTrace),
        exported("QxSetHidDeviceArrivalCallbackRoutine", &QxSetHidDeviceArrivalCallbackRoutine, kNoTrace),
        exported("QxSetHidDeviceRemovalCallbackRoutine", &QxSetHidDeviceRemovalCallbackRoutine, kNoTrace),
        exported("CheckAndZeroBuffer", &CheckAndZeroBuffer, kNoTrace),
        exported("DeviceCopyString", &DeviceCopyString, kNoTrace),
        exported("ConvertFirmwareVersionToString", &ConvertFirmwareVersionToString, kNoTrace),
        exported("ConvertPatchVersionToString", &ConvertPatchVersionToString, kNoTrace),
        exported("ConvertChipVersionToString", &ConvertChipVersionToString, kNoTrace),
        exported("ConvertChipCodeToString", &ConvertChipCodeToString, kNoTrace),
        exported("EepromSizeBytes2Code", &EepromSizeBytes2Code, kNoTrace),
        exported("EepromSizeCode2Bytes", &EepromSizeCode2Bytes, kNoTrace),
        exported("GetHexNumber", &GetHexNumber, kNoTrace),
        exported("IsValidSerialNumberAscii", &IsValidSerialNumberAscii, kNoTrace),
        exported("IsValidSerialNumberUnicode", &IsValidSerialNumberUnicode, kNoTrace),
        exported("IsWcharAsciiCode", &IsWcharAsciiCode, kNoTrace),
        exported("QxUtilsFileExists", &QxUtilsFileExists, kNoTrace),
        exported("QxUtilsFileSize", &QxUtilsFileSize, kNoTrace),
        exported("RunFunctionInASeparateThread", &RunFunctionInASeparateThread, kNoTrace),
    };
    // The device wrappers, from the list they are made from.
#define QX_WRAPPER(op, Result, params, args, refusal) \
    rows.push_back(exported("IQxAudioHidDev_" #op, &IQxAudioHidDev_##op, kNoTrace));
#include "QxAudioHidWrappers.def"
#undef QX_WRAPPER
    // A wrapper added to the .def file gets its row without a change here. Any other new export
    // needs a row in the list above by hand.
    return rows;
}

// On the fixture's empty simulated bus, never the machine's devices.
class QxAudioHidExports : public qxtest::QxAudioTest {};

TEST_F(QxAudioHidExports, EveryExportHasARowAndWritesNoTrace)
{
    // The two lists are compared by the sweep. listen and linesOfCall are handed over as
    // functions, not called here, so that the lines can be reset and fetched around each single
    // call.
    sweepExports(exports(), exportedFunctions(QX_LIBRARY_SO), listen, linesOfCall);
}

// The operations every interface begins with: a neutral name finds no
// interface, and the reference taken is given back at once.
template <class I>
std::vector<Operation<I>> withBase(std::vector<Operation<I>> own)
{
    std::vector<Operation<I>> rows = {
        operation<I>("QueryInterface", &I::QueryInterface),
        operation<I>("AddRef", &I::AddRef),
        operation<I>("Release", &I::Release),
    };
    // The interface's own rows follow the three base rows in the order given, so a row written
    // last in a table, such as DeviceReset, is still last in the result.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// One table for each interface. The device's reset comes last: the chip
// starts again and answers nothing more.
template <class I>
std::vector<Operation<I>> operations();

// The interface appears only in the return type, so callers must write operations<I>(). The
// general template has no body: sweeping an interface that has no specialization fails to link
// instead of passing with no rows. New tables belong here, ahead of the code that uses them.
template <>
std::vector<Operation<IQxAudioHidDev>> operations()
{
    using I = IQxAudioHidDev;
    return withBase<I>({
        operation<I>("DeviceGetInfo", &I::DeviceGetInfo),
        operation<I>("DeviceGetInfoByIndex", &I::DeviceGetInfoByIndex),
        operation<I>("DeviceAddInfo", &I::DeviceAddInfo),
        operation<I>("DeviceGetEepromCustomInfo", &I::DeviceGetEepromCustomInfo),
        operation<I>("DeviceGetDevicePath", &I::DeviceGetDevicePath),
        operation<I>("SetPatchCallbackRoutine", &I::SetPatchCallbackRoutine),
        operation<I>("SetIOCallbackRoutine", &I::SetIOCallbackRoutine),
        operation<I>("EepromRead", &I::EepromRead),
        operation<I>("EepromWrite", &I::EepromWrite),
        operation<I>("EepromGetSize", &I::EepromGetSize),
        operation<I>("EepromPrepareForPatch", &I::EepromPrepareForPatch),
        operation<I>("EepromReadPointer", &I::EepromReadPointer),
        operation<I>("EepromReadUnicodeString", &I::EepromReadUnicodeString),
        operation<I>("EepromReadAsciiString", &I::EepromReadAsciiString),
        operation<I>("EepromReadUnicodeStringViaPointer", &I::EepromReadUnicodeStringViaPointer),
        operation<I>("EepromWriteUnicodeStringViaPointer", &I::EepromWriteUnicodeStringViaPointer),
        operation<I>("EepromReadSerialNumber", &I::EepromReadSerialNumber),
        operation<I>("EepromWriteSerialNumber", &I::EepromWriteSerialNumber),
        operation<I>("EepromContentsOperation", &I::EepromContentsOperation),
        operation<I>("EepromGetStorageSize", &I::EepromGetStorageSize),
        operation<I>("EepromGetStorageAddress", &I::EepromGetStorageAddress),
        operation<I>("EepromStorageRead", &I::EepromStorageRead),
        operation<I>("EepromStorageWrite", &I::EepromStorageWrite),
        operation<I>("RegistersRead", &I::RegistersRead),
        operation<I>("RegistersWrite", &I::RegistersWrite),
        operation<I>("RegisterReadByte", &I::RegisterReadByte),
        operation<I>("RegisterWriteByte", &I::RegisterWriteByte),
        operation<I>("RegisterReadWord", &I::RegisterReadWord),
        operation<I>("RegisterWriteWord", &I::RegisterWriteWord),
        operation<I>("RegisterBitFieldOperation", &I::RegisterBitFieldOperation),
        operation<I>("RegisterReadBitFieldInByte", &I::RegisterReadBitFieldInByte),
        operation<I>("RegisterWriteBitFieldInByte", &I::RegisterWriteBitFieldInByte),
        operation<I>("RegisterReadBit", &I::RegisterReadBit),
        operation<I>("RegisterWriteBit", &I::RegisterWriteBit),
        operation<I>("RegisterSetBit", &I::RegisterSetBit),
        operation<I>("RegisterClearBit", &I::RegisterClearBit),
        operation<I>("MemoryRead", &I::MemoryRead),
        operation<I>("MemoryWrite", &I::MemoryWrite),
        operation<I>("MemoryFill", &I::MemoryFill),
        operation<I>("MemoryOperation", &I::MemoryOperation),
        operation<I>("MemoryPatch", &I::MemoryPatch),
        operation<I>("EepromPatch", &I::EepromPatch),
        operation<I>("I2cDeviceMemoryPatch", &I::I2cDeviceMemoryPatch),
        operation<I>("MemoryPatchCheckFile", &I::MemoryPatchCheckFile),
        operation<I>("DeviceGetManufacturerString", &I::DeviceGetManufacturerString),
        operation<I>("DeviceGetProductString", &I::DeviceGetProductString),
        operation<I>("DeviceGetSerialNumberString", &I::DeviceGetSerialNumberString),
        operation<I>("DeviceGetIndexedString", &I::DeviceGetIndexedString),
        operation<I>("DeviceGetRomVersionString", &I::DeviceGetRomVersionString),
        operation<I>("DeviceGetFirmwareVersionString", &I::DeviceGetFirmwareVersionString),
        operation<I>("DeviceGetPatchVersionString", &I::DeviceGetPatchVersionString),
        operation<I>("DeviceGetChipVersionString", &I::DeviceGetChipVersionString),
        operation<I>("DeviceGetChipCodeString", &I::DeviceGetChipCodeString),
        operation<I>("DeviceGetEepromAsciiString", &I::DeviceGetEepromAsciiString),
        operation<I>("DeviceGetDescriptionString", &I::DeviceGetDescriptionString),
        operation<I>("DeviceGetFirmwareVersion", &I::DeviceGetFirmwareVersion),
        operation<I>("DeviceGetPatchVersion", &I::DeviceGetPatchVersion),
        operation<I>("DeviceGetChipVersion", &I::DeviceGetChipVersion),
        operation<I>("DeviceGetChipCode", &I::DeviceGetChipCode),
        operation<I>("DeviceGetConfigurationVersion", &I::DeviceGetConfigurationVersion),
        operation<I>("IsMemoryWritable", &I::IsMemoryWritable),
        operation<I>("IsI2cDeviceAttached", &I::IsI2cDeviceAttached),
        operation<I>("IsSoftwareResetSupported", &I::IsSoftwareResetSupported),
        operation<I>("PropertyGet", &I::PropertyGet),
        operation<I>("WriteOutputReport", &I::WriteOutputReport),
        operation<I>("ReadCollectionInputReport", &I::ReadCollectionInputReport),
        operation<I>("ReadInputReport", &I::ReadInputReport),
        operation<I>("GetInputReport", &I::GetInputReport),
        operation<I>("DeviceReset", &I::DeviceReset),
    });
}

// With the three base rows this makes eight operations. The byte forms are slots of their own, so
// the rows for I2cRead and I2cWrite do not cover them.
template <>
std::vector<Operation<IQxAudioHidDevI2C>> operations()
{
    using I = IQxAudioHidDevI2C;
    return withBase<I>({
        operation<I>("I2cSetup", &I::I2cSetup),
        operation<I>("I2cWrite", &I::I2cWrite),
        operation<I>("I2cRead", &I::I2cRead),
        operation<I>("I2cReadByte", &I::I2cReadByte),
        operation<I>("I2cWriteByte", &I::I2cWriteByte),
    });
}

// Write and Read are the only operations beyond the base ones, five rows in all.
template <>
std::vector<Operation<IQxAudioHidDevIO>> operations()
{
    using I = IQxAudioHidDevIO;
    return withBase<I>({
        operation<I>("Write", &I::Write),
        operation<I>("Read", &I::Read),
    });
}

template <>
std::vector<Operation<IQxAudioHidDevSendCmd>> operations()
{
    using I = IQxAudioHidDevSendCmd;
    return withBase<I>({
        operation<I>("SendCommand", &I::SendCommand),
    });
}

// Nine operations of its own and the three base ones make twelve rows. SpimemOpen and SpimemClose
// stand at the head, so the rows below them do not rely on an open left behind by the table.
template <>
std::vector<Operation<IQxAudioHidDevSpimem>> operations()
{
    using I = IQxAudioHidDevSpimem;
    return withBase<I>({
        operation<I>("SpimemOpen", &I::SpimemOpen),
        operation<I>("SpimemClose", &I::SpimemClose),
        operation<I>("SpimemRead", &I::SpimemRead),
        operation<I>("SpimemWrite", &I::SpimemWrite),
        operation<I>("SpimemWriteBlock", &I::SpimemWriteBlock),
        operation<I>("SpimemEraseBlock", &I::SpimemEraseBlock),
        operation<I>("SpimemProtect", &I::SpimemProtect),
        operation<I>("SpimemSize", &I::SpimemSize),
        operation<I>("SpimemInfo", &I::SpimemInfo),
    });
}

// Reserved operations have rows as well, because they occupy slots of the virtual table and a slot
// without a row fails. Their numbers fit a count from 0: QueryInterface, AddRef and Release are 0
// to 2, SfsOpenFile is 3, SfsCheckWrite 6, SfsReserved7 7, SfsCloseFile 8.
template <>
std::vector<Operation<IQxAudioHidDevSfs>> operations()
{
    using I = IQxAudioHidDevSfs;
    return withBase<I>({
        operation<I>("SfsOpenFile", &I::SfsOpenFile),
        operation<I>("SfsReadFile", &I::SfsReadFile),
        operation<I>("SfsWriteFile", &I::SfsWriteFile),
        operation<I>("SfsCheckWrite", &I::SfsCheckWrite),
        operation<I>("SfsReserved7", &I::SfsReserved7),
        operation<I>("SfsCloseFile", &I::SfsCloseFile),
        operation<I>("SfsReserved9", &I::SfsReserved9),
        operation<I>("SfsReserved10", &I::SfsReserved10),
    });
}

// The interface classes whose type information the library exports: the
// tables above are one for each.
TEST(QxAudioHidInterfaceTables, NameEveryExportedInterface)
{
    // A set, so the order of the symbols and any repeats do not matter to the comparison.
    std::set<std::string> interfaces;
    // "V" selects weak objects, and _ZTS begins the symbol of a class's type name. The digits
    // after it give the length of the name: for "_ZTS12IQxAudioBase" the search from position 4
    // stops at 6, leaving "IQxAudioBase".
    for (const std::string& symbol : exportedSymbols(QX_LIBRARY_SO, "V"))
        if (symbol.rfind("_ZTS", 0) == 0)
            interfaces.insert(symbol.substr(symbol.find_first_not_of("0123456789", 4)));
    // Seven names: the base and the six interfaces with a table. A newly exported interface fails
    // here until it is named, and it then also needs its own table and a line in sweepDevice. The
    // parentheses around the set keep the macro from splitting it at its commas.
    EXPECT_EQ(interfaces, (std::set<std::string>{"IQxAudioBase", "IQxAudioHidDev", "IQxAudioHidDevI2C", "IQxAudioHidDevIO",
                                                 "IQxAudioHidDevSendCmd", "IQxAudioHidDevSpimem", "IQxAudioHidDevSfs"}));
    // IQxAudioBase's own operations begin every other table.
    EXPECT_EQ(unsweptSlots<IQxAudioBase>(withBase<IQxAudioBase>({}), {}), "");
}

// Every device class on its simulated chip, every operation of each
// interface it gives, with neutral arguments.
class QxAudioHidDeviceClasses : public qxtest::QxAudioTest {
protected:
    // The interface of that name the device gives, swept; none is no failure
    // (not every class has every interface).
    template <class I>
    void sweepInterface(IQxAudioHidDev& device, const char* name)
    {
        IQxAudioBase* found = device.QueryInterface(name);
        if (!found)
            return;
        SCOPED_TRACE(name);
        sweepUntraced<I>(*static_cast<I*>(found), operations<I>(), kNoTrace, listen, linesOfCall);
        // Gives back the reference that QueryInterface took. The sweep's own AddRef and Release
        // rows cancel each other and do not cover this one.
        found->Release();
    }
    // Takes over the reference that connect returned and ends the connection. If the device is
    // null, the ASSERT leaves only this function, so the calling test still goes on to unplug its
    // chip.
    void sweepDevice(IQxAudioHidDev* device)
    {
        ASSERT_NE(device, nullptr);
        sweepInterface<IQxAudioHidDevI2C>(*device, "IQxAudioHidDevI2C");
        sweepInterface<IQxAudioHidDevIO>(*device, "IQxAudioHidDevIO");
        sweepInterface<IQxAudioHidDevSendCmd>(*device, "IQxAudioHidDevSendCmd");
        sweepInterface<IQxAudioHidDevSpimem>(*device, "IQxAudioHidDevSpimem");
        sweepInterface<IQxAudioHidDevSfs>(*device, "IQxAudioHidDevSfs");
        // Must stay after the smaller interfaces: this table ends with DeviceReset, and after it
        // the chip would no longer answer their operations.
        sweepUntraced<IQxAudioHidDev>(*device, operations<IQxAudioHidDev>(), kNoTrace, listen, linesOfCall);
        // The reference is given back while the connection still stands, and only then is the
        // connection closed, which leaves the next chip to start from a new connect.
        device->Release();
        QxAudioHidDevDisconnect();
    }
};

TEST_F(QxAudioHidDeviceClasses, EveryOperationOfEveryChipClassWritesNoTrace)
{
    // Product ids repeat: QX2085x and QX2089x share 0x1A01, QX2198x and QX2098x share 0x1B01. The
    // string is therefore what sets such rows apart, and it has to be kept when a row is edited.
    const struct {
        const char* family;
        uint16_t productId;
        const wchar_t* string41; // picks the class
    } chips[] = {
        {"QX20562", 0x1234, nullptr},
        {"QX2070x", 0x1410, L"DROM_1"},
        {"QX2077x", 0x1430, L"ZEBP_"},
        {"QX2076x", 0x1234, L"NOLU_V1"},
        {"QX2085x", 0x1A01, L"GALVERT_"},
        {"QX2089x", 0x1A01, L"PELTOW_2"},
        {"QX2198x", 0x1B01, L"DUNMORE_V03_X"},
        {"QX2098x", 0x1B01, L"DUNMORE_V04"},
    };
    for (const auto& row : chips) {
        SCOPED_TRACE(row.family);
        sim::qxaudio::ChipOptions options;
        // The QX20562 row has a null string and keeps the default of ChipOptions; the null itself
        // is not assigned.
        if (row.string41)
            options.string41 = row.string41;
        options.eeprom = validEeprom();
        const auto chip = plug(row.family, row.productId, options);
        int32_t status = -1;
        // This connect names no device, so the row's chip should be the only one on the bus. The
        // status is not compared; a failed connect shows as the null device that sweepDevice
        // rejects.
        sweepDevice(QxAudioHidDevConnect(&status));
        // Without this the chip would stay on the bus and could be the one found when the next row
        // connects.
        bus_->unplug(chip.model);
    }
}

TEST_F(QxAudioHidDeviceClasses, EveryOperationOfTheZo20805WritesNoTrace)
{
    // Used both for the simulated device and for the connect call, which finds the chip only when
    // the two ids agree.
    constexpr uint16_t kPid = 0x0B20;
    sim::qxaudio::Zo20805Options options;
    options.flash = sim::qxaudio::sfsFlashLayout(1 << 20, 1);
    auto model = bus_->create(sim::qxaudio::zo20805Config(0x047F, kPid));
    // The responder is attached before the plug, so the chip can answer from the moment it is on
    // the bus. The options are moved because nothing below reads them again.
    model->setResponder(std::make_shared<sim::qxaudio::Zo20805Chip>(bus_, std::move(options)));
    bus_->plug(model);
    int32_t status = -1;
    // Unlike the test above, this one connects by vendor and product id, then goes through the
    // same sweep; interfaces the class does not give are skipped there.
    sweepDevice(QxAudioHidDevConnectByPnpId(0x047F, kPid, &status));
    bus_->unplug(model);
}

} // namespace
