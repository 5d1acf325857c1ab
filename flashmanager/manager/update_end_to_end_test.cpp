// An update end to end: the manager on the real device manager of
// libKRVDeviceCore.so (newer host command and event decoder) and a simulated
// newer headset. "ScriptedDFU" writes each component into the headset's file
// store through its host command; the plug-in request is answered by
// unplugging and plugging the headset on the simulated bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "flashmanager/manager/scripted_dfu.h"
#include "flashmanager/manager/update_end_to_end_fixture.h"

namespace {

using testing::ElementsAre;

// 0xAC41: a product reached over a Wirepath link only.
constexpr const char* kDfuConfig = R"({"devices": [
  {"PID": "0xAC40", "DFUHandlers": {"USB": "ScriptedDFU", "Tuning": "ScriptedDFU"}, "SupportedOS": ["linux"]},
  {"PID": "0xAC41", "DFUHandlers": {"USB": "ScriptedDFU"}, "SupportedOS": ["linux"]}
]})";

class UpdateEndToEnd : public krvtest::e2e::UpdateEndToEndFixture {
protected:
    std::string dfuConfig() const override { return kDfuConfig; }
    void prepare() override { krvtest::update::registerScriptedDFU(); }
};

TEST_F(UpdateEndToEnd, ComponentsReachTheHeadsetsFileStoreAcrossAReplug)
{
    const std::string usb = std::string("KRV\x00\x01\x02\x03\xFE\xFF usb image, forty bytes long....", 40);
    const std::string tuning = "tuning table \x10\x20\x30";
    krvtest::update::DriverScript writes;
    writes.writeToDevice = true;
    krvtest::update::setScript("usb.bin", writes);
    krvtest::update::setScript("tuning.bin", writes);
    const std::string path = archive(R"({"version": "3.1", "components": [
        {"pid": "AC40", "type": "usb", "transport": "usb", "filename": "usb.bin", "version": "121", "shouldReplug": true},
        {"pid": "AC40", "type": "tuning", "transport": "usb", "filename": "tuning.bin", "version": "4"}]})",
                                     {{"usb.bin", usb}, {"tuning.bin", tuning}});

    ASSERT_EQ(manager->StartDFU(path, "", 0), 9);
    ASSERT_TRUE(caller.waitRequest());
    // The user unplugs the headset and plugs it in again.
    (*bus)->unplug(model);
    (*bus)->plug(model);
    ASSERT_TRUE(arrivals.waitAdded(2));
    manager->ContinueDFU();
    ASSERT_TRUE(caller.waitEnd());

    const auto calls = caller.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Started 2");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ActionRequest 0 44096"), 1);
    EXPECT_EQ(calls.back(), "Completed");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Progress 44096 0 100"), 2);

    const auto usbFile = headset->fileStore().file("usb.bin");
    ASSERT_TRUE(usbFile.has_value());
    EXPECT_EQ(std::string(usbFile->data.begin(), usbFile->data.end()), usb);
    EXPECT_TRUE(usbFile->closed);
    const auto tuningFile = headset->fileStore().file("tuning.bin");
    ASSERT_TRUE(tuningFile.has_value());
    EXPECT_EQ(std::string(tuningFile->data.begin(), tuningFile->data.end()), tuning);
    EXPECT_FALSE(manager->IsDFUInProgress());
}

TEST_F(UpdateEndToEnd, EqualVersionsAreUpToDate)
{
    // The headset gives its firmware version over Wirepath: the second word of
    // setting 0x0A04, 120 for its release number 0x0120.
    const std::string path = archive(R"({"version": "3.1", "components": [
        {"pid": "AC40", "type": "usb", "transport": "usb", "filename": "usb.bin", "version": "120"}]})",
                                     {{"usb.bin", "image"}});
    EXPECT_EQ(manager->StartDFU(path, "", 0), 11);
    manager->SetVersionCheck(false);
    EXPECT_EQ(manager->StartDFU(path, "", 0), 9);
    ASSERT_TRUE(caller.waitEnd());
    EXPECT_EQ(caller.calls().back(), "Completed");
}

TEST_F(UpdateEndToEnd, AWirepathArchiveWakesTheLinksOfOtherDevices)
{
    // The archive's product is not attached: each walk over the devices asks
    // the headset for its Wirepath connection status, an archive for USB
    // asks nobody.
    const auto connectionStatusGets = [this] { return headset->wirepath().requestCount(2, 0x0C00); };
    const std::string overUsb = archive(R"({"components": [
        {"pid": "AC41", "type": "usb", "transport": "usb", "filename": "a.bin", "version": "1"}]})",
                                        {{"a.bin", "a"}});
    EXPECT_EQ(manager->StartDFU(overUsb, "", 0), 2);
    EXPECT_EQ(connectionStatusGets(), 0u);
    const std::string overWirepath = archive(R"({"components": [
        {"pid": "AC41", "type": "usb", "transport": "wpftp", "filename": "a.bin", "version": "1"}]})",
                                             {{"a.bin", "a"}});
    EXPECT_EQ(manager->StartDFU(overWirepath, "", 0), 2);
    EXPECT_EQ(connectionStatusGets(), 2u);
}

} // namespace
