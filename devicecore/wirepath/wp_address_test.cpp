/*
 * Checks the two address kinds and the helpers that work on their routes. A route is a row of
 * four-bit ports, read from the high half of the first byte on, with zero meaning an unused place:
 * 13 20 00 00 is port 1, then 3, then 2. The first tests cover reading, comparing and hashing
 * addresses; the later ones cover shifting a route into normal form, adding a port to it, copying
 * an address and recognising the reserved routes.
 */
#include "krvdevicecore/wirepath/wp_route.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "krvdevicecore/wirepath/wp_type2_address.h"

#include "devicecore/wirepath/wp_test_bytes.h"

#include <gtest/gtest.h>

#include <unordered_map>

using wptest::hexOf;
using wptest::hexQueue;

namespace {

using Route = std::vector<unsigned char>;

Route route(const char* hex)
{
    const WPByteQueue q = hexQueue(hex);
    return Route(q.begin(), q.end());
}

std::string hexOf(const Route& r)
{
    // The prefix is needed: inside this namespace the plain name finds this overload, which takes
    // a Route and not a queue.
    return wptest::hexOf(WPByteQueue(r.begin(), r.end()));
}

// Returns the base type, so the tests reach equals, matches and hash as other callers would,
// through WPAddress.
std::shared_ptr<WPAddress> type1(const char* hex)
{
    auto a = std::make_shared<WPType1Address>();
    a->setRoute(route(hex));
    return a;
}

} // namespace

TEST(WPAddressTest, Type1ReadsThreeRouteBytesAndLeavesTheMessageTypeByte)
{
    WPType1Address address;
    EXPECT_EQ(hexOf(address.getRoute()), "00 00 00 00");
    EXPECT_EQ(address.size(), 4u);

    // The fourth byte is shared. Its high half, 7, becomes the route's last port, giving 70, while
    // the whole byte 7A stays in the queue for whoever reads the message type from its low half.
    WPByteQueue in = hexQueue("12 34 56 7A 99");
    EXPECT_EQ(address.deserialize(in), 0);
    EXPECT_EQ(hexOf(address.getRoute()), "12 34 56 70");
    EXPECT_EQ(hexOf(in), "7A 99");

    WPByteQueue out;
    ASSERT_EQ(address.serialize(out), 0);
    EXPECT_EQ(hexOf(out), "12 34 56 70");

    // Too few bytes: nothing consumed, route kept.
    WPByteQueue shortQueue = hexQueue("21 00 00");
    EXPECT_EQ(address.deserialize(shortQueue), 1);
    EXPECT_EQ(hexOf(shortQueue), "21 00 00");
    EXPECT_EQ(hexOf(address.getRoute()), "12 34 56 70");
}

TEST(WPAddressTest, Type2SkipsOneByteAndHasNoRoute)
{
    WPType2Address address;
    WPByteQueue in = hexQueue("77 0A");
    EXPECT_EQ(address.deserialize(in), 0);
    EXPECT_EQ(hexOf(in), "0A");
    WPByteQueue empty;
    // Unlike type 1, a missing byte is not an error here.
    EXPECT_EQ(address.deserialize(empty), 0);

    // Setting a route on this kind has no effect, so its size is 0 and it writes nothing.
    address.setRoute(route("12 00 00 00"));
    EXPECT_TRUE(address.getRoute().empty());
    EXPECT_EQ(address.size(), 0u);
    WPByteQueue out;
    ASSERT_EQ(address.serialize(out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(WPAddressTest, EqualityAndCloneKeepKindAndRoute)
{
    const auto a = type1("12 00 00 00");
    const auto clone = a->clone();
    EXPECT_NE(clone.get(), a.get());
    EXPECT_TRUE(a->equals(*clone));
    EXPECT_FALSE(a->equals(*type1("13 00 00 00")));

    // The kind counts as well as the route: a type 1 and a type 2 address differ in both
    // directions.
    const WPType2Address t2;
    EXPECT_FALSE(WPType1Address().equals(t2));
    EXPECT_FALSE(t2.equals(WPType1Address()));
    EXPECT_TRUE(t2.equals(WPType2Address()));
    EXPECT_TRUE(dynamic_cast<WPType2Address*>(t2.clone().get()));
}

TEST(WPAddressTest, MatchesTellsWhetherARouteLiesOnOrBelowThisOne)
{
    struct Case {
        const char* mine;
        const char* other;
        bool matches;
    };
    // A zero place in the first route accepts whatever follows, so 10 00 00 00 covers 13 20 00 00.
    // The relation goes one way: 13 20 00 00 does not cover its own parent 13 00 00 00.
    const Case cases[] = {
        {"10 00 00 00", "13 20 00 00", true},
        {"13 00 00 00", "12 00 00 00", false},
        {"13 00 00 00", "13 00 00 00", true},
        {"13 20 00 00", "13 00 00 00", false},
        {"00 00 00 00", "12 34 56 70", true},
        {"00 00 00 00", "12 34 56", false}, // different lengths
        {"12 34 56 70", "12 34 56 70", true},
        {"12 34 56 70", "12 34 56 80", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(type1(c.mine)->matches(*type1(c.other)), c.matches) << c.mine << " / " << c.other;

    EXPECT_FALSE(WPType1Address().matches(WPType2Address()));
    EXPECT_FALSE(WPType2Address().matches(WPType1Address()));
    EXPECT_TRUE(WPType2Address().matches(WPType2Address()));
}

TEST(WPAddressTest, HashIsAdler32OfTheRoute)
{
    // Four zero bytes leave the low sum at 1 and add it to the high sum four times, giving 0x0004
    // and 0x0001. An empty route leaves the starting values 0 and 1. For 12 34 56 70 the low sums
    // are 19, 71, 157 and 269 (0x010D), which add up to 516 (0x0204).
    EXPECT_EQ(WPType1Address().hash(), 0x00040001u);
    EXPECT_EQ(WPType2Address().hash(), 0x00000001u);
    EXPECT_EQ(type1("12 34 56 70")->hash(), 0x0204010Du);
}

TEST(WPAddressTest, HashTablesFindAnAddressByValue)
{
    std::unordered_map<std::shared_ptr<WPAddress>, int, WPAddressHash, WPAddressEqual> table;
    table[type1("12 00 00 00")] = 1;
    table[std::make_shared<WPType2Address>()] = 2;
    table[nullptr] = 3;

    // The lookups use newly made addresses, so they succeed only if the table compares contents
    // and not pointers. Null is a usable key of its own.
    EXPECT_EQ(table.at(type1("12 00 00 00")), 1);
    EXPECT_EQ(table.at(std::make_shared<WPType2Address>()), 2);
    EXPECT_EQ(table.at(nullptr), 3);
    EXPECT_EQ(table.count(type1("13 00 00 00")), 0u);
    EXPECT_EQ(table.size(), 3u);
}

TEST(WPRouteTest, NormalizeRouteMovesARouteWithAnEmptyFirstNibbleUp)
{
    // The route moves up by a single place, even if the first place is still empty afterwards: 00
    // 50 00 00 becomes 05 00 00 00. Only the first four bytes take part, and the fourth ends as
    // 00; a fifth byte such as 89 stays where it is.
    const std::pair<const char*, const char*> cases[] = {
        {"01 23 45 60", "12 34 56 00"},
        {"12 00 00 00", "12 00 00 00"},
        {"00 50 00 00", "05 00 00 00"},
        {"00 00 00 00", "00 00 00 00"},
        {"01 23 45 67 89", "12 34 56 00 89"},
        {"01 23", "01 23"}, // shorter than four bytes: unchanged
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        Route r = route(in);
        normalizeRoute(r);
        EXPECT_EQ(hexOf(r), out) << in;
    }
}

TEST(WPRouteTest, ExtendRouteWritesThePortIntoTheFirstFreeNibble)
{
    struct Case {
        const char* parent;
        unsigned char port;
        bool ok;
        const char* child;
    };
    const Case cases[] = {
        {"10 00 00 00", 3, true, "13 00 00 00"},
        {"13 00 00 00", 2, true, "13 20 00 00"},
        {"01 00 00 00", 5, true, "15 00 00 00"}, // normalised first
        {"00 00 00 00", 2, true, "20 00 00 00"},
        {"13 00 00 00", 0x42, true, "13 20 00 00"}, // only the port's low four bits
        {"12 34 56 70", 8, true, "12 34 56 78"},
        {"12 34 56 78", 1, false, ""}, // no free nibble
        {"00 50 00 00", 1, false, ""}, // 05 00 00 00 once normalised: a port after an empty nibble
        {"", 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        // Starts with other content, so that the failing rows show that the result is emptied and
        // not left as it was.
        Route child = route("AA BB");
        EXPECT_EQ(extendRoute(route(c.parent), c.port, child), c.ok);
        EXPECT_EQ(hexOf(child), c.child);
    }
}

TEST(WPRouteTest, CloneAddressGivesANewNormalisedAddressOfTheSameKind)
{
    // The copy's route is moved up one place, from 01 20 to 12 00, while the original keeps its
    // own.
    const auto original = type1("01 20 00 00");
    const auto copy = cloneAddress(original);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), original.get());
    EXPECT_TRUE(dynamic_cast<WPType1Address*>(copy.get()));
    EXPECT_EQ(hexOf(copy->getRoute()), "12 00 00 00");
    EXPECT_EQ(hexOf(original->getRoute()), "01 20 00 00");

    EXPECT_TRUE(dynamic_cast<WPType2Address*>(cloneAddress(std::make_shared<WPType2Address>()).get()));
    EXPECT_FALSE(cloneAddress(nullptr));
}

TEST(WPRouteTest, IgnoredChildRoutesAreExactlyTheFourReservedOnes)
{
    // The whole route must be equal, length included: 21 00 00 and 21 00 00 00 00 are refused, and
    // so is 22 00 00 00, the parent of the reserved 22 10 00 00.
    const std::pair<const char*, bool> cases[] = {
        {"21 00 00 00", true},  {"24 00 00 00", true},  {"23 10 00 00", true},  {"22 10 00 00", true},
        {"22 00 00 00", false}, {"21 00 00", false},    {"21 00 00 00 00", false}, {"00 00 00 00", false},
    };
    for (const auto& [r, expected] : cases) {
        EXPECT_EQ(isIgnoredChildRoute(route(r)), expected) << r;
        // Both functions have to give the same answer for these routes.
        EXPECT_EQ(isReservedRoute(route(r)), expected) << r;
    }
}
