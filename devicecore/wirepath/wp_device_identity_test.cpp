// Device identity and status queries against the simulated headset's own
// model: the GUID written and read back, and what the caller's buffers and
// counts hold after each outcome.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "sim/wirepath/headset_settings.h"
#include "testsupport/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;
using sim::wirepath::Bytes;
using sim::wirepath::HeadsetSettings;

// Fills buffers and outputs before a call. It differs from the GUID, string and status bytes used
// below, so a byte still holding 0x99 afterwards was not written by the engine.
constexpr uint8_t kUntouched = 0x99;

// Joins three numbers with spaces, so one comparison checks them all and a failure prints all
// three: 300, 12 and 100000 give "300 12 100000".
std::string text3(uint16_t a, uint16_t b, uint32_t c)
{
    return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
}

// Joins an engine to a simulated headset that the test can also reach directly, so a test can
// check a write in the device's stored bytes and prepare a read by storing them. googletest builds
// a new fixture for each test, so values stored by one test do not carry over to the next. The
// default rig uses the route 00 00 00 00, as the expected requests show.
class DeviceIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The metadata lists the ids that the headset model itself reports, and it has to be
        // complete before startWith because it is moved into the rig there.
        sim::wirepath::Metadata metadata;
        metadata.commands = HeadsetSettings::commandIds();
        metadata.settings = HeadsetSettings::settingIds();
        rig_.startWith(std::move(metadata), device_);
    }

    // Returns the concrete class, so a test can call its own methods or bind the result to
    // IWPCommands or IWPSettings when it wants a method through that interface.
    WPDeviceSettings& engine() { return rig_.engine(); }

    // A 16-byte GUID 00 01 .. 0F stored in the device, as its answer bytes.
    void storeGuid()
    {
        // The answer starts with a two-byte count, high byte first: 00 10 is 16, matching the 16
        // bytes the loop appends.
        Bytes value{0x00, 0x10};
        for (uint8_t i = 0; i < 16; ++i)
            value.push_back(i);
        device_->setValue(0x0A1E, value);
    }

    OperationsRig rig_;
    // Shared with the rig, so a value set here after SetUp is what the engine's next read is
    // answered with.
    std::shared_ptr<HeadsetSettings> device_ = std::make_shared<HeadsetSettings>();
};

TEST_F(DeviceIdentityTest, GuidWrittenIsReadBack)
{
    const uint8_t guid[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(engine().setGorselGUID(guid, 4), DM_RESULT_SUCCESS);
    // Checks the stored form, which has the two-byte count 00 04 before the data. The read below
    // must strip that count again.
    EXPECT_EQ(device_->value(0x0A1E), (Bytes{0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}));

    std::array<uint8_t, 8> buffer{};
    uint32_t size = 8;
    ASSERT_EQ(engine().getGorselGUID(buffer.data(), &size), DM_RESULT_SUCCESS);
    // The size goes in as the capacity, 8, and comes out as the length, 4. The last four bytes of
    // the buffer keep their initial zeros.
    EXPECT_EQ(size, 4u);
    EXPECT_THAT(buffer, ::testing::ElementsAre(0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0));
}

// The capacity is a signed count: it must hold the whole GUID, and
// 0xFFFFFFFF (-1) holds nothing.
TEST_F(DeviceIdentityTest, GuidCapacities)
{
    storeGuid();
    // One capacity and what must hold after the call. On success sizeAfter is the GUID's length;
    // on a refusal it is the caller's capacity unchanged, so the caller does not learn the needed
    // length from it.
    struct Case {
        uint32_t capacity;
        DMResult result;
        uint32_t sizeAfter;
        uint8_t lastByte; // buffer[15]
    };
    // 16 is the exact fit and 17 shows that the size shrinks to the real length. 15 is one short,
    // and 0xFFFFFFFF would pass an unsigned comparison with 16 but fails as -1.
    const Case cases[] = {
        {16, DM_RESULT_SUCCESS, 16, 0x0F},
        {17, DM_RESULT_SUCCESS, 16, 0x0F},
        {15, DM_RESULT_BUFFER_TOO_SMALL, 15, kUntouched},
        {0xFFFFFFFF, DM_RESULT_BUFFER_TOO_SMALL, 0xFFFFFFFF, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::array<uint8_t, 32> buffer;
        buffer.fill(kUntouched);
        uint32_t size = c.capacity;
        EXPECT_EQ(engine().getGorselGUIDX(buffer.data(), &size, nullptr), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        // The first byte of the GUID is 00, which differs from the fill, so this tells a copied
        // GUID from an untouched buffer. A refusal must not leave a partial copy.
        EXPECT_EQ(buffer[0], c.result == DM_RESULT_SUCCESS ? 0x00 : kUntouched);
        EXPECT_EQ(buffer[15], c.lastByte);
        // Index 16 lies just past the GUID. With capacity 17 there is room for one more byte, and
        // it must still not be written.
        EXPECT_EQ(buffer[16], kUntouched);
    }
}

// A null buffer is found only after the device has answered.
TEST_F(DeviceIdentityTest, NullGuidBufferAsksTheDeviceThenGivesTwo)
{
    storeGuid();
    // takeRequests returns the recorded requests and clears them, so the check further down sees
    // just the one sent by the read.
    rig_.takeRequests();
    uint32_t size = 16;
    EXPECT_EQ(engine().getGorselGUID(nullptr, &size), DM_RESULT_BUFFER_TOO_SMALL);
    // The second byte counts the bytes after it, here 06. The last two bytes are the id 0A 1E, and
    // the 02 before them marks a get, where a set carries 05.
    EXPECT_THAT(rig_.takeRequests(), ::testing::ElementsAre("10 06 00 00 00 02 0A 1E"));
    EXPECT_EQ(size, 16u);
}

// A length no packet can carry (a caller's negative length arrives as
// billions) cannot make a byte list: 1. Bytes that are not there: 3. Both
// before anything is read or sent.
TEST_F(DeviceIdentityTest, GuidWritesThatCannotBeSentAreRefused)
{
    rig_.takeRequests();
    const uint8_t guid[] = {1, 2};
    EXPECT_EQ(engine().setGorselGUID(nullptr, 2), DM_RESULT_INVALID_ARGUMENT);
    // The array holds two bytes, so the length has to be refused before any data is copied;
    // otherwise the call would read far past its end.
    EXPECT_EQ(engine().setGorselGUID(guid, 0xFFFFFFFF), DM_RESULT_ERROR);
    // One byte more than the longest list accepted below, which pins the limit from both sides.
    EXPECT_EQ(engine().setGorselGUID(guid, 4088), DM_RESULT_ERROR);
    EXPECT_THAT(rig_.takeRequests(), ::testing::IsEmpty());

    // The longest list one packet carries goes through whole.
    const std::vector<uint8_t> longest(4087, 0x5A);
    // By the layout seen in the requests, four bytes of route and kind, two of id, two of count
    // and 4087 of data make 4095 bytes after the length field; 4088 would make 4096.
    ASSERT_EQ(engine().setGorselGUID(longest.data(), 4087), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0A1E).size(), 2u + 4087u);
}

// One call of getConnectionStatus: the capacities passed in, then the result and the sizes
// expected back. Unlike the GUID read, a failed call still replaces both sizes with the lengths
// the answer needs, so a caller can enlarge its arrays and ask again.
struct StatusCase {
    const char* name;
    uint32_t firstCapacity;
    uint32_t secondCapacity;
    // Passes a null first array while its capacity still claims room, which separates the null
    // check from the length check.
    bool nullFirst;
    DMResult result;
    uint32_t firstSize;
    uint32_t secondSize;
    uint8_t firstCopied; // first[0] after the call
};

// The parameter comes from WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class ConnectionStatusTest : public DeviceIdentityTest, public ::testing::WithParamInterface<StatusCase> {};

// The device answers the lists 01 02 03 and 09 with status 07.
TEST_P(ConnectionStatusTest, CountsStatusAndCopies)
{
    const StatusCase& c = GetParam();
    // Reads as count 00 03, bytes 01 02 03, count 00 01, byte 09, then the status byte 07.
    device_->setValue(0x0C00, Bytes{0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x01, 0x09, 0x07});
    std::array<uint8_t, 8> first;
    std::array<uint8_t, 8> second;
    first.fill(kUntouched);
    second.fill(kUntouched);
    uint32_t firstSize = c.firstCapacity;
    uint32_t secondSize = c.secondCapacity;
    uint8_t status = kUntouched;

    EXPECT_EQ(engine().getConnectionStatus(c.nullFirst ? nullptr : first.data(), &firstSize, second.data(),
                                           &secondSize, &status),
              c.result);
    // Expected in every row, the failing ones included, because the engine stores the status
    // before it compares lengths or looks for null arrays.
    EXPECT_EQ(status, 0x07);
    EXPECT_EQ(firstSize, c.firstSize);
    EXPECT_EQ(secondSize, c.secondSize);
    EXPECT_EQ(first[0], c.firstCopied);
    // The copies are all or nothing. In FirstTooLong the second list has room for 8 bytes and
    // needs 1, yet its array stays untouched because the first list did not fit.
    EXPECT_EQ(second[0], c.result == DM_RESULT_SUCCESS ? 0x09 : kUntouched);
}

// BothFit uses the exact lengths 3 and 1. FirstTooLong has 3 > 2 and SecondTooLong 1 > 0, each
// giving 1. In NullArrayForAList both lengths fit, so the call passes the length check and the
// null array gives 2.
INSTANTIATE_TEST_SUITE_P(
    Wirepath, ConnectionStatusTest,
    ::testing::Values(StatusCase{"BothFit", 3, 1, false, DM_RESULT_SUCCESS, 3, 1, 0x01},
                      StatusCase{"FirstTooLong", 2, 8, false, DM_RESULT_ERROR, 3, 1, kUntouched},
                      StatusCase{"SecondTooLong", 8, 0, false, DM_RESULT_ERROR, 3, 1, kUntouched},
                      StatusCase{"NullArrayForAList", 8, 8, true, DM_RESULT_BUFFER_TOO_SMALL, 3, 1, kUntouched}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Nothing is stored for the connection status here, and the model's answer then yields two empty
// lists. With no bytes to copy, neither null array is an error. The status changing from 0x99 to 0
// shows that the answer was still processed.
TEST_F(DeviceIdentityTest, NullArrayForAnEmptyListIsFine)
{
    uint32_t firstSize = 0;
    uint32_t secondSize = 0;
    uint8_t status = kUntouched;
    EXPECT_EQ(engine().getConnectionStatus(nullptr, &firstSize, nullptr, &secondSize, &status), DM_RESULT_SUCCESS);
    EXPECT_EQ(status, 0);
}

TEST_F(DeviceIdentityTest, SignalStrengthConfigurationPerSelector)
{
    // In order: selector 03, six flags 1 1 0 0 0 0, the bytes 05 and 06, and the word 01 F4, which
    // is 1 * 256 + 244 = 500. The leading 3 in the call is the selector this answer is stored for.
    device_->setSignalConfigurationAnswer(3, Bytes{0x03, 1, 1, 0, 0, 0, 0, 0x05, 0x06, 0x01, 0xF4});
    SignalStrengthConfiguration c{};
    ASSERT_EQ(engine().getSignalStrengthConfiguration(3, &c), DM_RESULT_SUCCESS);
    EXPECT_EQ(c.selector, 3);
    EXPECT_TRUE(c.flag1);
    EXPECT_TRUE(c.flag2);
    EXPECT_FALSE(c.flag3);
    EXPECT_EQ(c.byte2, 6);
    EXPECT_EQ(c.word, 500);

    // No configuration for selector 4: a setting exception, nothing written.
    SignalStrengthConfiguration untouched{};
    // A marker value: the struct is filled from a successful answer, so after the exception the 77
    // must still be there.
    untouched.word = 77;
    EXPECT_EQ(engine().getSignalStrengthConfiguration(4, &untouched), DM_RESULT_ERROR);
    EXPECT_EQ(untouched.word, 77);
}

TEST_F(DeviceIdentityTest, ProductIdAndStatusFromTheDevice)
{
    device_->setValue(0x0A02, Bytes{0x02, 0x45});
    device_->setValue(0x0E1E, Bytes{4, 3, 2, 1});
    // The count 00 01 counts 16-bit words, not bytes: one word, 12 34, follows.
    device_->setValue(0x0E20, Bytes{0x00, 0x01, 0x12, 0x34});
    uint16_t pid = 0;
    ASSERT_EQ(engine().getUSBPIDX(&pid, nullptr), DM_RESULT_SUCCESS);
    EXPECT_EQ(pid, 0x0245);
    uint8_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(engine().getAudioStatus(&a, &b, &c, &d), DM_RESULT_SUCCESS);
    EXPECT_EQ((std::array<uint8_t, 4>{a, b, c, d}), (std::array<uint8_t, 4>{4, 3, 2, 1}));
    // Starts with three entries to show that the read replaces the vector rather than appending to
    // it or overwriting just its first element.
    std::vector<uint16_t> leds{1, 2, 3};
    ASSERT_EQ(engine().getLedStatus(leds), DM_RESULT_SUCCESS);
    EXPECT_THAT(leds, ::testing::ElementsAre(0x1234));
    // No tombstone is stored, so the answer carries no bytes. The read still succeeds and has to
    // clear the old 5, because an empty value is a valid result.
    std::vector<uint8_t> tombstone{5};
    ASSERT_EQ(engine().getTombstone(tombstone), DM_RESULT_SUCCESS);
    EXPECT_TRUE(tombstone.empty());
}

} // namespace

namespace {

// Headset features meet in the device: the wearing sensor and the VR call
// switch are written under one id and read under another.
TEST_F(DeviceIdentityTest, HeadsetFeaturesWrittenAreReadBack)
{
    bool value = false;
    ASSERT_EQ(engine().setSCOToneX(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0408), Bytes{0x01});
    ASSERT_EQ(engine().getSCOToneX(&value), DM_RESULT_SUCCESS);
    EXPECT_TRUE(value);

    bool sensor = true;
    ASSERT_EQ(engine().setWearingSensorEnabledX(sensor), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0214), Bytes{0x01});
    // Changes the setting behind the engine's back. The read must return false although the engine
    // last wrote true, so it has to ask the device and not repeat a remembered value.
    device_->setValue(0x0214, Bytes{0x00});
    ASSERT_EQ(engine().getWearingSensorEnabledX(&value), DM_RESULT_SUCCESS);
    EXPECT_FALSE(value);

    ASSERT_EQ(engine().setVRCallRejectAnswer(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getVRCallRejectAnswer(&value), DM_RESULT_SUCCESS);
    EXPECT_TRUE(value);

    ASSERT_EQ(engine().setFindHeadsetLEDAlert(true), DM_RESULT_SUCCESS);
    // The variable is still true from the read before. Without this reset the last check would
    // pass even if the getter wrote nothing.
    value = false;
    ASSERT_EQ(engine().getFindHeadsetLEDAlert(&value), DM_RESULT_SUCCESS);
    EXPECT_TRUE(value);
}

// User storage reads as the GUID does: a signed capacity that must hold it all.
TEST_F(DeviceIdentityTest, UserStorageCapacities)
{
    const uint8_t stored[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(engine().setUserDefinedStorage(stored, 10), DM_RESULT_SUCCESS);
    struct Case {
        uint32_t capacity;
        bool nullBuffer;
        DMResult result;
        uint32_t sizeAfter;
        uint8_t lastByte; // buffer[9]
    };
    // The rows fit exactly, fall one byte short, pass -1 as the capacity, and pass a null buffer
    // with enough capacity. The three refusals leave the size as the caller gave it.
    const Case cases[] = {
        {10, false, DM_RESULT_SUCCESS, 10, 9},
        {9, false, DM_RESULT_BUFFER_TOO_SMALL, 9, kUntouched},
        {0xFFFFFFFF, false, DM_RESULT_BUFFER_TOO_SMALL, 0xFFFFFFFF, kUntouched},
        {10, true, DM_RESULT_BUFFER_TOO_SMALL, 10, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::array<uint8_t, 16> buffer;
        buffer.fill(kUntouched);
        uint32_t size = c.capacity;
        EXPECT_EQ(engine().getUserDefinedStorage(c.nullBuffer ? nullptr : buffer.data(), &size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(buffer[9], c.lastByte);
    }
}

TEST_F(DeviceIdentityTest, DatesAndSpeakerVolumeReachTheDevice)
{
    ASSERT_EQ(engine().setLastDateUsed(300, 12, 100000), DM_RESULT_SUCCESS);
    // Two 16-bit fields and one 32-bit field, high byte first: 300 is 01 2C, 12 is 00 0C and
    // 100000 is 00 01 86 A0. Values wider than one byte would expose a swapped byte order or a
    // cut-off field.
    EXPECT_EQ(device_->value(0x0A09), (Bytes{0x01, 0x2C, 0x00, 0x0C, 0x00, 0x01, 0x86, 0xA0}));
    uint16_t a = 0, b = 0;
    uint32_t c = 0;
    ASSERT_EQ(engine().getLastDateUsed(&a, &b, &c), DM_RESULT_SUCCESS);
    EXPECT_EQ(text3(a, b, c), "300 12 100000");

    ASSERT_EQ(engine().setSpeakerVolume(true, 300), DM_RESULT_SUCCESS);
    // The flag comes first as 01, followed by the volume 300 as 01 2C.
    EXPECT_EQ(device_->speakerVolume(), (Bytes{0x01, 0x01, 0x2C}));
    EXPECT_EQ(device_->value(0x0808), Bytes{0x00}); // the LED alert is another thing
}

// Raw data goes to the device's host command. A device that cannot give its
// host command makes it 1 with the barrier's line; nothing escapes the face.
TEST(WirepathSetData, WithoutAHostCommandGivesOne)
{
    krvtest::LogCapture log;
    // Built with a null host command. It is declared before the engine that takes its address, so
    // it is destroyed after that engine.
    krvtest::hostcommand::FakeDevice device(nullptr);
    WPDeviceSettings engine(&device, nullptr);
    const uint8_t bytes[] = {1, 2};
    // Starts as success so that the check for 1 cannot pass unless the call really returned a
    // value.
    DMResult result = DM_RESULT_SUCCESS;
    EXPECT_NO_THROW(result = static_cast<IDeviceSettings&>(engine).setData(10, bytes, 2));
    EXPECT_EQ(result, DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("DM exception 1: Failed to get Host Command"));

    // An engine without any device must end in the same result 1, also without an exception
    // reaching the caller.
    WPDeviceSettings noDevice(static_cast<IDevice*>(nullptr), nullptr);
    EXPECT_EQ(noDevice.setData(10, bytes, 2), DM_RESULT_ERROR);
}

// On the engine of a device behind a base (route 12 00 00 00) the product id,
// GUID, SCO tone and wearing sensor reads address that device; the plain
// reads address 00 00 00 00, where nobody answers.
TEST(DeviceIdentityRoutes, ExplicitContextReadsAddressTheDeviceBehindTheBase)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto device = std::make_shared<HeadsetSettings>();
    sim::wirepath::Metadata metadata;
    metadata.commands = HeadsetSettings::commandIds();
    metadata.settings = HeadsetSettings::settingIds();
    rig.startWith(std::move(metadata), device);
    device->setValue(0x0A02, Bytes{0x01, 0x2C});
    WPDeviceSettings& engine = rig.engine();

    uint16_t pid = 0;
    // The cast selects the getUSBPID that IWPCommands declares. The stored bytes 01 2C make 300.
    EXPECT_EQ(static_cast<IWPCommands&>(engine).getUSBPID(&pid), DM_RESULT_SUCCESS);
    EXPECT_EQ(pid, 300);
    std::array<uint8_t, 4> guid{};
    uint32_t size = 4;
    EXPECT_EQ(engine.getGorselGUID(guid.data(), &size), DM_RESULT_SUCCESS);
    // No GUID was stored, so the device answers an empty one: success, with the size going from 4
    // to 0. A zero size is therefore not a failure.
    EXPECT_EQ(size, 0u);
    bool value = true;
    EXPECT_EQ(engine.getSCOToneX(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine.getWearingSensorEnabledX(&value), DM_RESULT_SUCCESS);
    // The fields after the length byte begin with the route, so 12 there shows each of the four
    // reads going to the device behind the base, in call order.
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("10 06 12 00 00 02 0A 02", "10 06 12 00 00 02 0A 1E", "10 06 12 00 00 02 04 08",
                                       "10 06 12 00 00 02 02 14"));

    std::vector<uint8_t> tombstone{7};
    // The failure comes from the route and not from the id, which the headset lists. With no
    // answer to read, the tombstone keeps its 7.
    EXPECT_EQ(engine.getFindHeadsetLEDAlert(&value), DM_RESULT_ERROR);
    EXPECT_EQ(engine.getTombstone(tombstone), DM_RESULT_ERROR);
    EXPECT_EQ(tombstone, std::vector<uint8_t>{7});
    EXPECT_THAT(rig.takeRequests(), ::testing::ElementsAre("10 06 00 00 00 02 08 08", "10 06 00 00 00 02 0A 38"));
}

} // namespace

namespace {

// --- headset identity and versions ---

// The headset's byte strings read as the GUID does: a signed capacity that
// must hold the whole string; a null buffer is found after the exchange.
TEST_F(DeviceIdentityTest, HeadsetStringCapacities)
{
    using Get = DMResult (IWPCommands::*)(uint8_t*, uint32_t*);
    struct String {
        const char* name;
        uint16_t id;
        Get get;
    };
    // Two getters share the id 0x0A15. Both are listed so that the earlier slot keeps the same
    // capacity rules as the later one.
    const String strings[] = {
        {"Gorsel serial number", 0x0A15, &IWPCommands::getHeadsetGorselSerialNumber},
        {"Gorsel serial number, earlier slot", 0x0A15, &IWPCommands::getGorselSerialNumber},
        {"Vellum serial number", 0x0A17, &IWPCommands::getHeadsetVellumSerialNumber},
        {"Vellum build code", 0x0A19, &IWPCommands::getHeadsetVellumBuildCode},
    };
    struct Case {
        uint32_t capacity;
        bool nullBuffer;
        DMResult result;
        uint32_t sizeAfter;
        uint8_t lastByte; // buffer[7]
    };
    const Case cases[] = {
        {8, false, DM_RESULT_SUCCESS, 8, 0x48},
        {7, false, DM_RESULT_BUFFER_TOO_SMALL, 7, kUntouched},
        {0xFFFFFFFF, false, DM_RESULT_BUFFER_TOO_SMALL, 0xFFFFFFFF, kUntouched},
        {8, true, DM_RESULT_BUFFER_TOO_SMALL, 8, kUntouched},
    };
    // The table holds pointers to members of IWPCommands, so they are called through that
    // interface.
    IWPCommands& face = engine();
    for (const String& s : strings) {
        // Count 00 08, then the letters A to H. The last one, 48, is what buffer[7] holds after a
        // full copy.
        device_->setValue(s.id, Bytes{0x00, 0x08, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ", capacity " + std::to_string(c.capacity));
            // Clears the requests of the previous row, so the count at the end of the loop body
            // belongs to this call alone.
            rig_.takeRequests();
            std::array<uint8_t, 12> buffer;
            buffer.fill(kUntouched);
            uint32_t size = c.capacity;
            EXPECT_EQ((face.*s.get)(c.nullBuffer ? nullptr : buffer.data(), &size), c.result);
            EXPECT_EQ(size, c.sizeAfter);
            EXPECT_EQ(buffer[7], c.lastByte);
            EXPECT_EQ(buffer[8], kUntouched) << "no terminator is added";
            EXPECT_EQ(rig_.takeRequests().size(), 1u) << "the device is asked in every case";
        }
    }
}

// Written strings reach the device; the Gorsel serial number may be empty,
// the Vellum strings may not.
TEST_F(DeviceIdentityTest, HeadsetStringsWrittenAreReadBack)
{
    IWPCommands& face = engine();
    const uint8_t serial[] = {'S', 'N', '1'};
    uint32_t length = 3;
    ASSERT_EQ(face.setHeadsetVellumSerialNumber(serial, length), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0A17), (Bytes{0x00, 0x03, 'S', 'N', '1'}));
    ASSERT_EQ(face.setHeadsetVellumBuildCode(serial, length), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0A19), (Bytes{0x00, 0x03, 'S', 'N', '1'}));
    ASSERT_EQ(face.setGorselSerialNumber(serial, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0A15), (Bytes{0x00, 0x03, 'S', 'N', '1'}));
    // The pointer is valid and just the length is zero. The serial written on the step before is
    // replaced by a bare count 00 00, which shows that the empty write really reached the device.
    length = 0;
    ASSERT_EQ(face.setHeadsetGorselSerialNumber(serial, length), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0A15), (Bytes{0x00, 0x00}));

    std::array<uint8_t, 4> buffer{};
    uint32_t size = 4;
    ASSERT_EQ(face.getHeadsetVellumSerialNumber(buffer.data(), &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_THAT(buffer, ::testing::ElementsAre('S', 'N', '1', 0));
}

// A caller's negative length, or one no packet carries, cannot make a byte
// list: 1; a length without bytes: 3. Nothing is read or sent.
TEST_F(DeviceIdentityTest, HeadsetStringWritesThatCannotBeSentAreRefused)
{
    IWPCommands& face = engine();
    using Set = DMResult (IWPCommands::*)(const uint8_t*, const uint32_t&);
    // The order matters: the empty-write check below treats sets[0], the Gorsel serial number, as
    // the one setter that accepts length 0.
    const Set sets[] = {&IWPCommands::setHeadsetGorselSerialNumber, &IWPCommands::setHeadsetVellumSerialNumber,
                        &IWPCommands::setHeadsetVellumBuildCode};
    const uint8_t bytes[] = {1, 2};
    rig_.takeRequests();
    for (const Set set : sets) {
        struct Refused {
            const uint8_t* data;
            uint32_t length;
            DMResult result;
        };
        for (const Refused& c : {Refused{nullptr, 2, DM_RESULT_INVALID_ARGUMENT}, Refused{bytes, 0xFFFFFFFF, DM_RESULT_ERROR},
                                 Refused{bytes, 4088, DM_RESULT_ERROR}}) {
            SCOPED_TRACE(c.length);
            EXPECT_EQ((face.*set)(c.data, c.length), c.result);
        }
        // The Vellum strings also refuse an empty write.
        const uint32_t none = 0;
        // Null data with length 0 is a valid empty string for the Gorsel setter, so a null pointer
        // is refused there only when the length is not zero. The Vellum setters give 3.
        EXPECT_EQ((face.*set)(nullptr, none),
                  set == sets[0] ? DM_RESULT_SUCCESS : DM_RESULT_INVALID_ARGUMENT);
    }
    EXPECT_EQ(face.setGorselSerialNumber(nullptr, 5), DM_RESULT_INVALID_ARGUMENT);
    // One request remains from all the calls above: the accepted empty Gorsel write, id 0A 15 with
    // count 00 00. Every refused call must end before sending.
    EXPECT_THAT(rig_.takeRequests(), ::testing::ElementsAre("10 08 00 00 00 05 0A 15 00 00"));
}

TEST_F(DeviceIdentityTest, VersionsAndLinkSettingsMeetInTheDevice)
{
    IWPSettings& face = engine();
    ASSERT_EQ(face.setBootloaderVersion(3, -1), DM_RESULT_SUCCESS);
    // The minor -1 is sent as FF FF and comes back through the unsigned output as 0xFFFF, so the
    // sign is lost on the way but the bits are kept.
    EXPECT_EQ(device_->value(0x0A23), (Bytes{0x00, 0x03, 0xFF, 0xFF}));
    uint16_t major = 0, minor = 0;
    ASSERT_EQ(face.getBootloaderVersion(&major, &minor), DM_RESULT_SUCCESS);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 0xFFFF);

    // Nine characters of text: the first four, 0012, give the major 12 and the next four, 0034,
    // the minor 34. The digits are read as decimal despite their leading zeros, and the trailing x
    // is ignored.
    device_->setValue(0x1202, Bytes{0x00, 0x09, '0', '0', '1', '2', '0', '0', '3', '4', 'x'});
    ASSERT_EQ(face.getLanguageVersion(&major, &minor), DM_RESULT_SUCCESS);
    EXPECT_EQ(major, 12);
    EXPECT_EQ(minor, 34);

    ASSERT_EQ(face.setANCTimeout(4), DM_RESULT_SUCCESS);
    // The stored byte is not the number itself: 4 is held as F0, so the value is converted on the
    // way out and converted back by the read below.
    EXPECT_EQ(device_->value(0x040F), Bytes{0xF0});
    uint32_t timeout = 99;
    ASSERT_EQ(face.getANCTimeout(&timeout), DM_RESULT_SUCCESS);
    EXPECT_EQ(timeout, 4u);

    IWPCommands& commands = engine();
    ASSERT_EQ(commands.setPortablePartLinkQualityPeriod(258), DM_RESULT_SUCCESS);
    // 258 is 1 * 256 + 2. Two different bytes show that the high one goes first.
    EXPECT_EQ(device_->value(0x0F52), (Bytes{0x01, 0x02}));
    ASSERT_EQ(commands.setFixedPartLinkQualityEnable(true), DM_RESULT_SUCCESS);
    bool enabled = false;
    ASSERT_EQ(commands.getFixedPartLinkQualityEnable(&enabled), DM_RESULT_SUCCESS);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(face.setVibrateOnCharge(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x040E), Bytes{0x01});
    // Vibration on ring is read under 0x040D and vibration on charge is stored under 0x040E.
    // Switching one on must leave the other off.
    EXPECT_EQ(device_->value(0x040D), Bytes{0x00});
}

// On the engine of a device behind a base (route 12 00 00 00), the guarded
// SetID write and the product id read address that device; the plain SetID
// read, the product id write, the byte-string writes and the link-quality,
// ANC and vibration settings address 00 00 00 00, where nobody answers.
TEST(HeadsetIdentityRoutes, GuardedOperationsAddressTheDeviceBehindTheBase)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto device = std::make_shared<HeadsetSettings>();
    sim::wirepath::Metadata metadata;
    metadata.commands = HeadsetSettings::commandIds();
    metadata.settings = HeadsetSettings::settingIds();
    rig.startWith(std::move(metadata), device);
    device->setValue(0x0A13, Bytes{0x01, 0x2C});
    WPDeviceSettings& engine = rig.engine();
    IWPSettings& settings = engine;
    IWPCommands& commands = engine;

    EXPECT_EQ(settings.setSetID(1, 2, 3, -1), DM_RESULT_SUCCESS);
    uint32_t pid = 0;
    EXPECT_EQ(commands.getHeadsetProductId(&pid), DM_RESULT_SUCCESS);
    EXPECT_EQ(pid, 300u);
    EXPECT_EQ(settings.setSetIDWriteMode(true), DM_RESULT_SUCCESS);
    // All three carry the route 12 00 00. The SetID write puts four 16-bit numbers after its id,
    // so its length byte is 4 + 2 + 8 = 14, or 0E.
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("10 0E 12 00 00 05 0A 1D 00 01 00 02 00 03 FF FF", "10 06 12 00 00 02 0A 13",
                                       "10 07 12 00 00 05 0A 21 01"));
    EXPECT_EQ(device->value(0x0A1D), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF}));

    // The markers show that a read nobody answers leaves the outputs alone.
    uint16_t a = 7, b = 7, c = 7, d = 7;
    EXPECT_EQ(settings.getSetID(&a, &b, &c, &d), DM_RESULT_ERROR);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(commands.setHeadsetProductId(5), DM_RESULT_ERROR);
    bool vibrate = true;
    EXPECT_EQ(settings.getVibrateOnRing(&vibrate), DM_RESULT_ERROR);
    EXPECT_TRUE(vibrate);
    const uint8_t serial[] = {'V'};
    // A connected device's context (route 12 00 00 00, nothing listed) does
    // not redirect the byte-string write, nor is its metadata consulted.
    auto address = std::make_shared<WPType1Address>();
    address->setRoute({0x12, 0x00, 0x00, 0x00});
    auto context = std::make_shared<WPConnectedDeviceData>(address, WPMetadataSets{});
    // The 1 comes from the silent route: the request is still sent, as the last entry below shows,
    // although the context's metadata lists nothing.
    EXPECT_EQ(engine.setHeadsetVellumSerialNumberX(serial, 1, context), DM_RESULT_ERROR);
    // In call order: the SetID read, the product id write with 5 as 00 05, the vibration read, and
    // the Vellum serial write with count 00 01 and 56 for 'V'. Each has the route 00 00 00.
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("10 06 00 00 00 02 0A 1D", "10 08 00 00 00 05 0A 13 00 05",
                                       "10 06 00 00 00 02 04 0D", "10 09 00 00 00 05 0A 17 00 01 56"));
}

} // namespace
