// Every export of libQxAudioHid32.so, and every slot of the interface classes
// it exports, has a row: the C entry points are compared with what the built
// library exports, the interfaces' rows with their virtual tables, so an
// export or a slot added without a row fails. The library writes no entry or
// exit lines: each entry point is called with neutral arguments (no device
// connected, on an empty simulated bus) and must return without writing one.

#include "QxAudioHid.h"
#include "qxaudiohid/qxaudiohid_test_support.h"
#include "testsupport/slot_sweep.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace krvtest::sweep;

const std::string kNoTrace =
    "the library traces nothing: its log front carries only the texts of failures and of the steps of a patch or "
    "an upgrade";

// What reaches the log and error callbacks, one record a line. A line that
// reads as a trace line ("entry", "exit ...") is taken as one.
std::mutex linesMutex;
krvtest::CapturedLines callbackLines;

void onLine(void* context, const char* line)
{
    std::string text = line ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::string message = text.size() > 6 ? text.substr(6) : text; // after the prefix ("INFO: ")
    const bool traced = message == "entry" || message.rfind("exit", 0) == 0;
    std::lock_guard<std::mutex> lock(linesMutex);
    callbackLines.push_back({traced ? log4cplus::TRACE_LOG_LEVEL : log4cplus::DEBUG_LOG_LEVEL,
                             context == &callbackLines ? "log" : "error", text});
}

// Before each call: the callbacks set again (a row may have cleared them)
// and what they received forgotten.
void listen()
{
    SetLogCallbackRoutine(&callbackLines, &onLine);
    SetErrorCallbackRoutine(nullptr, &onLine);
    std::lock_guard<std::mutex> lock(linesMutex);
    callbackLines.clear();
}

krvtest::CapturedLines linesOfCall()
{
    std::lock_guard<std::mutex> lock(linesMutex);
    return callbackLines;
}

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
    return rows;
}

// On the fixture's empty simulated bus, never the machine's devices.
class QxAudioHidExports : public qxtest::QxAudioTest {};

TEST_F(QxAudioHidExports, EveryExportHasARowAndWritesNoTrace)
{
    sweepExports(exports(), exportedFunctions(QX_LIBRARY_SO), listen, linesOfCall);
}

// The slots every interface begins with.
template <class I>
std::vector<Untraced<I>> baseSlots()
{
    return {
        untraced<I>("QueryInterface", &I::QueryInterface, kNoTrace),
        untraced<I>("AddRef", &I::AddRef, kNoTrace),
        untraced<I>("Release", &I::Release, kNoTrace),
    };
}

template <class I>
std::vector<Untraced<I>> withBase(std::vector<Untraced<I>> own)
{
    auto rows = baseSlots<I>();
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The interface classes whose type information the library exports: the
// tables below are one for each.
TEST(QxAudioHidInterfaces, TheTablesNameEveryExportedInterface)
{
    std::set<std::string> interfaces;
    for (const std::string& symbol : exportedSymbols(QX_LIBRARY_SO, "V"))
        if (symbol.rfind("_ZTS", 0) == 0)
            interfaces.insert(symbol.substr(symbol.find_first_not_of("0123456789", 4)));
    EXPECT_EQ(interfaces, (std::set<std::string>{"IQxAudioBase", "IQxAudioHidDev", "IQxAudioHidDevI2C", "IQxAudioHidDevIO",
                                                 "IQxAudioHidDevSendCmd", "IQxAudioHidDevSpimem", "IQxAudioHidDevSfs"}));
}

TEST(QxAudioHidInterfaces, EverySlotOfEveryExportedInterfaceHasARow)
{
    {
        using I = IQxAudioHidDev;
        EXPECT_EQ(unsweptSlots<I>({}, withBase<I>({
        untraced<I>("DeviceGetInfo", &I::DeviceGetInfo, kNoTrace),
        untraced<I>("DeviceGetInfoByIndex", &I::DeviceGetInfoByIndex, kNoTrace),
        untraced<I>("DeviceAddInfo", &I::DeviceAddInfo, kNoTrace),
        untraced<I>("DeviceGetEepromCustomInfo", &I::DeviceGetEepromCustomInfo, kNoTrace),
        untraced<I>("DeviceGetDevicePath", &I::DeviceGetDevicePath, kNoTrace),
        untraced<I>("DeviceReset", &I::DeviceReset, kNoTrace),
        untraced<I>("SetPatchCallbackRoutine", &I::SetPatchCallbackRoutine, kNoTrace),
        untraced<I>("SetIOCallbackRoutine", &I::SetIOCallbackRoutine, kNoTrace),
        untraced<I>("EepromRead", &I::EepromRead, kNoTrace),
        untraced<I>("EepromWrite", &I::EepromWrite, kNoTrace),
        untraced<I>("EepromGetSize", &I::EepromGetSize, kNoTrace),
        untraced<I>("EepromPrepareForPatch", &I::EepromPrepareForPatch, kNoTrace),
        untraced<I>("EepromReadPointer", &I::EepromReadPointer, kNoTrace),
        untraced<I>("EepromReadUnicodeString", &I::EepromReadUnicodeString, kNoTrace),
        untraced<I>("EepromReadAsciiString", &I::EepromReadAsciiString, kNoTrace),
        untraced<I>("EepromReadUnicodeStringViaPointer", &I::EepromReadUnicodeStringViaPointer, kNoTrace),
        untraced<I>("EepromWriteUnicodeStringViaPointer", &I::EepromWriteUnicodeStringViaPointer, kNoTrace),
        untraced<I>("EepromReadSerialNumber", &I::EepromReadSerialNumber, kNoTrace),
        untraced<I>("EepromWriteSerialNumber", &I::EepromWriteSerialNumber, kNoTrace),
        untraced<I>("EepromContentsOperation", &I::EepromContentsOperation, kNoTrace),
        untraced<I>("EepromGetStorageSize", &I::EepromGetStorageSize, kNoTrace),
        untraced<I>("EepromGetStorageAddress", &I::EepromGetStorageAddress, kNoTrace),
        untraced<I>("EepromStorageRead", &I::EepromStorageRead, kNoTrace),
        untraced<I>("EepromStorageWrite", &I::EepromStorageWrite, kNoTrace),
        untraced<I>("RegistersRead", &I::RegistersRead, kNoTrace),
        untraced<I>("RegistersWrite", &I::RegistersWrite, kNoTrace),
        untraced<I>("RegisterReadByte", &I::RegisterReadByte, kNoTrace),
        untraced<I>("RegisterWriteByte", &I::RegisterWriteByte, kNoTrace),
        untraced<I>("RegisterReadWord", &I::RegisterReadWord, kNoTrace),
        untraced<I>("RegisterWriteWord", &I::RegisterWriteWord, kNoTrace),
        untraced<I>("RegisterBitFieldOperation", &I::RegisterBitFieldOperation, kNoTrace),
        untraced<I>("RegisterReadBitFieldInByte", &I::RegisterReadBitFieldInByte, kNoTrace),
        untraced<I>("RegisterWriteBitFieldInByte", &I::RegisterWriteBitFieldInByte, kNoTrace),
        untraced<I>("RegisterReadBit", &I::RegisterReadBit, kNoTrace),
        untraced<I>("RegisterWriteBit", &I::RegisterWriteBit, kNoTrace),
        untraced<I>("RegisterSetBit", &I::RegisterSetBit, kNoTrace),
        untraced<I>("RegisterClearBit", &I::RegisterClearBit, kNoTrace),
        untraced<I>("MemoryRead", &I::MemoryRead, kNoTrace),
        untraced<I>("MemoryWrite", &I::MemoryWrite, kNoTrace),
        untraced<I>("MemoryFill", &I::MemoryFill, kNoTrace),
        untraced<I>("MemoryOperation", &I::MemoryOperation, kNoTrace),
        untraced<I>("MemoryPatch", &I::MemoryPatch, kNoTrace),
        untraced<I>("EepromPatch", &I::EepromPatch, kNoTrace),
        untraced<I>("I2cDeviceMemoryPatch", &I::I2cDeviceMemoryPatch, kNoTrace),
        untraced<I>("MemoryPatchCheckFile", &I::MemoryPatchCheckFile, kNoTrace),
        untraced<I>("DeviceGetManufacturerString", &I::DeviceGetManufacturerString, kNoTrace),
        untraced<I>("DeviceGetProductString", &I::DeviceGetProductString, kNoTrace),
        untraced<I>("DeviceGetSerialNumberString", &I::DeviceGetSerialNumberString, kNoTrace),
        untraced<I>("DeviceGetIndexedString", &I::DeviceGetIndexedString, kNoTrace),
        untraced<I>("DeviceGetRomVersionString", &I::DeviceGetRomVersionString, kNoTrace),
        untraced<I>("DeviceGetFirmwareVersionString", &I::DeviceGetFirmwareVersionString, kNoTrace),
        untraced<I>("DeviceGetPatchVersionString", &I::DeviceGetPatchVersionString, kNoTrace),
        untraced<I>("DeviceGetChipVersionString", &I::DeviceGetChipVersionString, kNoTrace),
        untraced<I>("DeviceGetChipCodeString", &I::DeviceGetChipCodeString, kNoTrace),
        untraced<I>("DeviceGetEepromAsciiString", &I::DeviceGetEepromAsciiString, kNoTrace),
        untraced<I>("DeviceGetDescriptionString", &I::DeviceGetDescriptionString, kNoTrace),
        untraced<I>("DeviceGetFirmwareVersion", &I::DeviceGetFirmwareVersion, kNoTrace),
        untraced<I>("DeviceGetPatchVersion", &I::DeviceGetPatchVersion, kNoTrace),
        untraced<I>("DeviceGetChipVersion", &I::DeviceGetChipVersion, kNoTrace),
        untraced<I>("DeviceGetChipCode", &I::DeviceGetChipCode, kNoTrace),
        untraced<I>("DeviceGetConfigurationVersion", &I::DeviceGetConfigurationVersion, kNoTrace),
        untraced<I>("IsMemoryWritable", &I::IsMemoryWritable, kNoTrace),
        untraced<I>("IsI2cDeviceAttached", &I::IsI2cDeviceAttached, kNoTrace),
        untraced<I>("IsSoftwareResetSupported", &I::IsSoftwareResetSupported, kNoTrace),
        untraced<I>("PropertyGet", &I::PropertyGet, kNoTrace),
        untraced<I>("WriteOutputReport", &I::WriteOutputReport, kNoTrace),
        untraced<I>("ReadCollectionInputReport", &I::ReadCollectionInputReport, kNoTrace),
        untraced<I>("ReadInputReport", &I::ReadInputReport, kNoTrace),
        untraced<I>("GetInputReport", &I::GetInputReport, kNoTrace),
        })), "");
    }
    {
        using I = IQxAudioHidDevI2C;
        EXPECT_EQ(unsweptSlots<I>({}, withBase<I>({
        untraced<I>("I2cSetup", &I::I2cSetup, kNoTrace),
        untraced<I>("I2cWrite", &I::I2cWrite, kNoTrace),
        untraced<I>("I2cRead", &I::I2cRead, kNoTrace),
        untraced<I>("I2cReadByte", &I::I2cReadByte, kNoTrace),
        untraced<I>("I2cWriteByte", &I::I2cWriteByte, kNoTrace),
        })), "");
    }
    {
        using I = IQxAudioHidDevIO;
        EXPECT_EQ(unsweptSlots<I>({}, withBase<I>({
        untraced<I>("Write", &I::Write, kNoTrace),
        untraced<I>("Read", &I::Read, kNoTrace),
        })), "");
    }
    {
        using I = IQxAudioHidDevSendCmd;
        EXPECT_EQ(unsweptSlots<I>({}, withBase<I>({
        untraced<I>("SendCommand", &I::SendCommand, kNoTrace),
        })), "");
    }
    {
        using I = IQxAudioHidDevSpimem;
        EXPECT_EQ(unsweptSlots<I>({}, withBase<I>({
        untraced<I>("SpimemOpen", &I::SpimemOpen, kNoTrace),
        untraced<I>("SpimemClose", &I::SpimemClose, kNoTrace),
        untraced<I>("SpimemRead", &I::SpimemRead, kNoTrace),
        untraced<I>("SpimemWrite", &I::SpimemWrite, kNoTrace),
        untraced<I>("SpimemWriteBlock", &I::SpimemWriteBlock, kNoTrace),
        untraced<I>("SpimemEraseBlock", &I::SpimemEraseBlock, kNoTrace),
        untraced<I>("SpimemProtect", &I::SpimemProtect, kNoTrace),
        untraced<I>("SpimemSize", &I::SpimemSize, kNoTrace),
        untraced<I>("SpimemInfo", &I::SpimemInfo, kNoTrace),
        })), "");
    }
    {
        using I = IQxAudioHidDevSfs;
        EXPECT_EQ(unsweptSlots<I>({}, withBase<I>({
        untraced<I>("SfsOpenFile", &I::SfsOpenFile, kNoTrace),
        untraced<I>("SfsReadFile", &I::SfsReadFile, kNoTrace),
        untraced<I>("SfsWriteFile", &I::SfsWriteFile, kNoTrace),
        untraced<I>("SfsCheckWrite", &I::SfsCheckWrite, kNoTrace),
        untraced<I>("SfsReserved7", &I::SfsReserved7, kNoTrace),
        untraced<I>("SfsCloseFile", &I::SfsCloseFile, kNoTrace),
        untraced<I>("SfsReserved9", &I::SfsReserved9, kNoTrace),
        untraced<I>("SfsReserved10", &I::SfsReserved10, kNoTrace),
        })), "");
    }
    {
        using I = IQxAudioBase;
        EXPECT_EQ(unsweptSlots<I>({}, baseSlots<I>()), "");
    }
}

} // namespace
