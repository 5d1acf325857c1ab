/*
 * Checks the decorator against a fake device and a fake serial command, with no real waiting. The
 * fixture swaps the poll pause for a lambda that records each requested pause, so tests can
 * compare requests, polls and pauses. The cases cover a late answer, one that never comes,
 * unusable serials, a missing or basic host command, and a failing getter.
 */
#include "devicecore/manager/device_decorator.h"

#include "devicecore/manager/manager_test_support.h"
#include "devicecore/runtime/dev_mgr_exc.h"

#include <gtest/gtest.h>

namespace {

using KRVDeviceCore::DeviceDecorator;
using krvtest::manager::FakeDevice;
using krvtest::manager::FakeSerialCommand;

class DeviceDecoratorTest : public ::testing::Test {
protected:
    DeviceDecoratorTest()
    {
        KRVDeviceCore::decorator_testing::setPollSleep([this](std::chrono::milliseconds pause) {
            sleeps.push_back(pause);
        });
        device.hostCommand = &command;
    }
    // The seam outlives the fixture and its lambda holds this, so the real sleep is put back
    // before the members are destroyed.
    ~DeviceDecoratorTest() override { KRVDeviceCore::decorator_testing::setPollSleep(nullptr); }

    FakeSerialCommand command;
    FakeDevice device{L"\\\\?\\hid#vid_047f&pid_c056#7&1a2b3c4d&0&0000#{x}"};
    std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(DeviceDecoratorTest, SerialNumberIsItsSixteenBytesInLowerCaseHex)
{
    command.serial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Two pending answers, then success: one request, three polls, and a pause before the second
    // and third poll only.
    command.answers = {DM_RESULT_NO_RESPONSE, DM_RESULT_NO_RESPONSE, DM_RESULT_SUCCESS};
    EXPECT_EQ(L"0123456789abcdef0011223344556677", DeviceDecorator(&device).getHostCommandSerial());
    EXPECT_EQ(1, command.requests);
    EXPECT_EQ(3, command.polls);
    EXPECT_EQ(2u, sleeps.size());
}

TEST_F(DeviceDecoratorTest, PendingAnswerIsAskedThirtyOneTimesThenGivesEmpty)
{
    // The single listed answer has to serve every poll: the first read and 30 retries make 31,
    // with 30 pauses between them.
    command.answers = {DM_RESULT_NO_RESPONSE};
    EXPECT_EQ(L"", DeviceDecorator(&device).getHostCommandSerial());
    EXPECT_EQ(31, command.polls);
    ASSERT_EQ(30u, sleeps.size());
    EXPECT_EQ(std::chrono::milliseconds(10), sleeps.front());
}

TEST_F(DeviceDecoratorTest, SerialStartingWithFFOrAFailedAnswerGivesEmpty)
{
    command.serial[0] = 0xFF;
    EXPECT_EQ(L"", DeviceDecorator(&device).getHostCommandSerial());
    command.serial[0] = 0x01;
    command.answers = {DM_RESULT_NOT_SUPPORTED};
    // The first call has polled the same command already, so the counter restarts to show that a
    // failed answer is not retried.
    command.polls = 0;
    EXPECT_EQ(L"", DeviceDecorator(&device).getHostCommandSerial());
    EXPECT_EQ(1, command.polls);
}

TEST_F(DeviceDecoratorTest, NoHostCommandThrowsAndACommandWithoutSerialFaceGivesEmpty)
{
    device.hostCommandResult = DM_RESULT_NOT_SUPPORTED;
    try {
        DeviceDecorator(&device).getHostCommandSerial();
        // Reached only when nothing was thrown; otherwise the handler checks code and text.
        FAIL() << "expected DevMgrExc";
    } catch (const DevMgrExc& e) {
        EXPECT_EQ(1, e.code);
        EXPECT_STREQ("Failed to get Host Command", e.what());
    }
    // A host command that only has the basic face.
    device.hostCommandResult = DM_RESULT_SUCCESS;
    // Derives from IHostCommand alone, so the cast to the serial number face gives null and the
    // result is empty before any request.
    struct Plain : IHostCommand {
        IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
        DMResult setRing(bool) override { return DM_RESULT_SUCCESS; }
        DMResult getAudioState(int32_t*) override { return DM_RESULT_SUCCESS; }
        DMResult setAudioState(int32_t) override { return DM_RESULT_SUCCESS; }
        DMResult getMute(bool*) override { return DM_RESULT_SUCCESS; }
        DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
        DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_SUCCESS; }
        bool isSupported(int32_t) override { return false; }
    } plain;
    device.hostCommand = &plain;
    EXPECT_EQ(L"", DeviceDecorator(&device).getHostCommandSerial());
}

TEST_F(DeviceDecoratorTest, PathIsEmptyWhenTheGetterFailsEvenIfItWroteTheBuffer)
{
    EXPECT_EQ(device.path, DeviceDecorator(&device).getDevicePath());
    EXPECT_EQ(L"fake-id", DeviceDecorator(&device).getDeviceID());
    // Only the result changes here, so the empty text comes from the result check and not from a
    // missing path.
    device.pathResult = DM_RESULT_ERROR;
    EXPECT_EQ(L"", DeviceDecorator(&device).getDevicePath());
}

} // namespace
