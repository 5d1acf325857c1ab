// Our engine against the capability numbers that the Windows HID parser built
// for a set of public report descriptors (testdata/hid/windows-caps/), and
// against numbers derived by hand from its rules (testdata/hid/derived-caps/).

#include "platform/hid/hid_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace platform::hid {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each set's folder name is also the first part of its case names, so a case name plus ".json" is
// a path that capsDir can resolve.
constexpr const char* kMeasured = "windows-caps";
constexpr const char* kDerived = "derived-caps";

fs::path capsDir(const std::string& relative)
{
    return fs::path(KRV_TESTDATA_DIR) / "hid" / relative;
}

// Directory iteration has no defined order, so the names are sorted to keep the cases in the same
// order on every run and machine. Files with another extension are passed over, and a missing
// folder throws.
std::vector<std::string> caseNames(const char* set)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(capsDir(set))) {
        if (entry.path().extension() == ".json")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes must be separated by white space: "05 01" gives 0x05 and 0x01, while "0501" would be read
// as one number and narrowed to 0x01. Text that does not start as a hex number makes std::stoul
// throw.
std::vector<uint8_t> bytesOf(const std::string& hexText)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(hexText);
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return bytes;
}

// A record as (field name, value) pairs in the reference's own field names,
// so that one comparison covers every field and a failure names it.
using Fields = std::map<std::string, long long>;

// These are the same eight names that expectedFields builds from a NotRange object, so a single
// usage compares equal when our span has equal ends.
void addSpan(Fields& f, const UsageSpan& s)
{
    f.insert({{"UsageMin", s.usageMin},           {"UsageMax", s.usageMax},
              {"StringMin", s.stringMin},         {"StringMax", s.stringMax},
              {"DesignatorMin", s.designatorMin}, {"DesignatorMax", s.designatorMax},
              {"DataIndexMin", s.dataIndexMin},   {"DataIndexMax", s.dataIndexMax}});
}

// The maps are compared whole, so a field present on one side only is a mismatch too. A field
// added here must therefore also be in every reference entry of this kind.
Fields fieldsOf(const ButtonCaps& c)
{
    Fields f{{"UsagePage", c.usagePage},       {"ReportID", c.reportId},
             {"IsAlias", c.isAlias},           {"BitField", c.bitField},
             {"LinkCollection", c.linkCollection}, {"LinkUsage", c.linkUsage},
             {"LinkUsagePage", c.linkUsagePage}, {"IsRange", c.isRange},
             {"IsStringRange", c.isStringRange}, {"IsDesignatorRange", c.isDesignatorRange},
             {"IsAbsolute", c.isAbsolute},     {"ReportCount", c.reportCount}};
    addSpan(f, c.span);
    return f;
}

// Carries the button fields as well as those only a value has, such as the bit size, units and
// limits. IsRange is compared on its own because the span alone cannot tell a range of one from a
// single usage.
Fields fieldsOf(const ValueCaps& c)
{
    Fields f{{"UsagePage", c.usagePage},       {"ReportID", c.reportId},
             {"IsAlias", c.isAlias},           {"BitField", c.bitField},
             {"LinkCollection", c.linkCollection}, {"LinkUsage", c.linkUsage},
             {"LinkUsagePage", c.linkUsagePage}, {"IsRange", c.isRange},
             {"IsStringRange", c.isStringRange}, {"IsDesignatorRange", c.isDesignatorRange},
             {"IsAbsolute", c.isAbsolute},     {"HasNull", c.hasNull},
             {"BitSize", c.bitSize},           {"ReportCount", c.reportCount},
             {"UnitsExp", c.unitsExp},         {"Units", c.units},
             {"LogicalMin", c.logicalMin},     {"LogicalMax", c.logicalMax},
             {"PhysicalMin", c.physicalMin},   {"PhysicalMax", c.physicalMax}};
    addSpan(f, c.span);
    return f;
}

// A node has no usage span, so addSpan is not called here.
Fields fieldsOf(const LinkCollectionNode& n)
{
    return Fields{{"LinkUsage", n.linkUsage},         {"LinkUsagePage", n.linkUsagePage},
                  {"Parent", n.parent},               {"NumberOfChildren", n.numberOfChildren},
                  {"NextSibling", n.nextSibling},     {"FirstChild", n.firstChild},
                  {"CollectionType", n.collectionType}, {"IsAlias", n.isAlias}};
}

Fields fieldsOf(const Caps& c)
{
    return Fields{{"Usage", c.usage},
                  {"UsagePage", c.usagePage},
                  {"InputReportByteLength", c.inputReportByteLength},
                  {"OutputReportByteLength", c.outputReportByteLength},
                  {"FeatureReportByteLength", c.featureReportByteLength},
                  {"NumberLinkCollectionNodes", c.numberLinkCollectionNodes},
                  {"NumberInputButtonCaps", c.numberInputButtonCaps},
                  {"NumberInputValueCaps", c.numberInputValueCaps},
                  {"NumberInputDataIndices", c.numberInputDataIndices},
                  {"NumberOutputButtonCaps", c.numberOutputButtonCaps},
                  {"NumberOutputValueCaps", c.numberOutputValueCaps},
                  {"NumberOutputDataIndices", c.numberOutputDataIndices},
                  {"NumberFeatureButtonCaps", c.numberFeatureButtonCaps},
                  {"NumberFeatureValueCaps", c.numberFeatureValueCaps},
                  {"NumberFeatureDataIndices", c.numberFeatureDataIndices}};
}

// A reference entry as fields; the span comes from its Range object, or from
// its NotRange object as a span of one.
Fields expectedFields(const json& entry)
{
    // Pairs a NotRange name with the stem of its span fields: a StringIndex of 7 becomes StringMin
    // 7 and StringMax 7.
    static const std::pair<const char*, const char*> kSingle[] = {
        {"Usage", "Usage"}, {"StringIndex", "String"}, {"DesignatorIndex", "Designator"}, {"DataIndex", "DataIndex"}};
    Fields f;
    for (const auto& [key, value] : entry.items()) {
        if (key == "Range") {
            for (const auto& [field, number] : value.items())
                f[field] = number.get<long long>();
        } else if (key == "NotRange") {
            // at() throws when a name is missing, so an incomplete reference entry ends the test
            // instead of passing as zero.
            for (const auto& [single, span] : kSingle)
                f[std::string(span) + "Min"] = f[std::string(span) + "Max"] = value.at(single).get<long long>();
        } else {
            // Everything outside the two span objects must be a plain number under the name that
            // fieldsOf uses.
            f[key] = value.get<long long>();
        }
    }
    return f;
}

// A case is the set's folder name, '/', and the file's stem.
class WindowsCaps : public testing::TestWithParam<std::string> {};

// Parses the case's descriptor with our engine, then compares the overall caps, the button and
// value caps of each report type, and the link collections with the reference. Field mismatches
// are EXPECTs, so one run shows them all; what later steps index or rely on is an ASSERT.
TEST_P(WindowsCaps, EngineGivesTheWindowsNumbers)
{
    std::ifstream in(capsDir(GetParam() + ".json"));
    ASSERT_TRUE(in) << GetParam();
    const json ref = json::parse(in);
    const std::vector<uint8_t> descriptor = bytesOf(ref["descriptor_hex"]);

    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string error;
    ASSERT_EQ(parseReportDescriptor(descriptor, collections, &error), Status::Success) << error;
    // A descriptor can hold several top-level collections and the reference describes one of them,
    // so its index is checked before it is used.
    const size_t tlc = ref["tlc_index"];
    ASSERT_LT(tlc, collections.size());
    const PreparsedData& data = *collections[tlc];

    EXPECT_EQ(fieldsOf(capsOf(data)), expectedFields(ref["caps"]));

    // The names are the prefixes of the reference's keys: "input" leads to "input_button_caps" and
    // "input_value_caps".
    const std::pair<const char*, ReportType> types[] = {
        {"input", ReportType::Input}, {"output", ReportType::Output}, {"feature", ReportType::Feature}};
    for (const auto& [name, type] : types) {
        const json& buttons = ref[std::string(name) + "_button_caps"];
        const auto ourButtons = buttonCapsOf(data, type);
        // The loop below indexes our list by the reference's count, so a difference in size has to
        // stop the test here. The order of the entries counts as well, since they are compared
        // pairwise.
        ASSERT_EQ(ourButtons.size(), buttons.size()) << name << " button caps";
        for (size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(fieldsOf(ourButtons[i]), expectedFields(buttons[i])) << name << " button cap " << i;

        const json& values = ref[std::string(name) + "_value_caps"];
        const auto ourValues = valueCapsOf(data, type);
        ASSERT_EQ(ourValues.size(), values.size()) << name << " value caps";
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(fieldsOf(ourValues[i]), expectedFields(values[i])) << name << " value cap " << i;
    }

    // Position matters here: Parent, NextSibling and FirstChild, like LinkCollection in the caps
    // above, are indices into this list.
    const json& nodes = ref["link_collection_nodes"];
    const auto ourNodes = linkCollectionsOf(data);
    ASSERT_EQ(ourNodes.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(fieldsOf(ourNodes[i]), expectedFields(nodes[i])) << "link collection " << i;
}

// A file x.json in windows-caps becomes "windows-caps/x", from which the test rebuilds the path
// and stemOf takes the name to show.
std::vector<std::string> casesOf(const char* set)
{
    std::vector<std::string> cases;
    for (const std::string& name : caseNames(set))
        cases.push_back(std::string(set) + "/" + name);
    return cases;
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so the folder and
// slash are cut off. File stems have to keep to those characters too.
std::string stemOf(const testing::TestParamInfo<std::string>& info)
{
    return info.param.substr(info.param.find('/') + 1);
}

// The two prefixes keep the sets apart in test names, so the same stem may appear in both folders.
INSTANTIATE_TEST_SUITE_P(Reference, WindowsCaps, testing::ValuesIn(casesOf(kMeasured)), stemOf);
INSTANTIATE_TEST_SUITE_P(DerivedFromRule, WindowsCaps, testing::ValuesIn(casesOf(kDerived)), stemOf);

// Cases are made from whatever files are found, so a lost reference file would just mean one test
// fewer. This count catches that for the measured set and has to change whenever a file is added
// there or removed.
TEST(WindowsCapsSets, MeasuredSetIsComplete)
{
    EXPECT_EQ(caseNames(kMeasured).size(), 22u);
}

} // namespace
} // namespace platform::hid
