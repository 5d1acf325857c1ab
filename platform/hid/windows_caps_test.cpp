// Our engine against the capability numbers that the Windows HID parser built
// for a set of public report descriptors (testdata/hid/windows-caps/).

#include "platform/hid/hid_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::hid {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path capsDir()
{
    return fs::path(KRV_TESTDATA_DIR) / "hid" / "windows-caps";
}

std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(capsDir())) {
        if (entry.path().extension() == ".json")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> bytesOf(const std::string& hexText)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(hexText);
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return bytes;
}

// The span fields of an entry, from its Range or NotRange object.
json spanOf(const json& entry)
{
    if (entry.contains("Range"))
        return entry["Range"];
    const json& single = entry["NotRange"];
    return json{{"UsageMin", single["Usage"]},           {"UsageMax", single["Usage"]},
                {"StringMin", single["StringIndex"]},    {"StringMax", single["StringIndex"]},
                {"DesignatorMin", single["DesignatorIndex"]}, {"DesignatorMax", single["DesignatorIndex"]},
                {"DataIndexMin", single["DataIndex"]},   {"DataIndexMax", single["DataIndex"]}};
}

json spanJson(const UsageSpan& s)
{
    return json{{"UsageMin", s.usageMin},           {"UsageMax", s.usageMax},
                {"StringMin", s.stringMin},         {"StringMax", s.stringMax},
                {"DesignatorMin", s.designatorMin}, {"DesignatorMax", s.designatorMax},
                {"DataIndexMin", s.dataIndexMin},   {"DataIndexMax", s.dataIndexMax}};
}

// Our records in the reference's own field names, so one comparison covers
// every field and a failure names it.
json toJson(const ButtonCaps& c)
{
    return json{{"UsagePage", c.usagePage},       {"ReportID", c.reportId},
                {"IsAlias", int(c.isAlias)},      {"BitField", c.bitField},
                {"LinkCollection", c.linkCollection}, {"LinkUsage", c.linkUsage},
                {"LinkUsagePage", c.linkUsagePage}, {"IsRange", int(c.isRange)},
                {"IsStringRange", int(c.isStringRange)}, {"IsDesignatorRange", int(c.isDesignatorRange)},
                {"IsAbsolute", int(c.isAbsolute)}, {"ReportCount", c.reportCount},
                {"Span", spanJson(c.span)}};
}

json toJson(const ValueCaps& c)
{
    return json{{"UsagePage", c.usagePage},       {"ReportID", c.reportId},
                {"IsAlias", int(c.isAlias)},      {"BitField", c.bitField},
                {"LinkCollection", c.linkCollection}, {"LinkUsage", c.linkUsage},
                {"LinkUsagePage", c.linkUsagePage}, {"IsRange", int(c.isRange)},
                {"IsStringRange", int(c.isStringRange)}, {"IsDesignatorRange", int(c.isDesignatorRange)},
                {"IsAbsolute", int(c.isAbsolute)}, {"HasNull", int(c.hasNull)},
                {"BitSize", c.bitSize},           {"ReportCount", c.reportCount},
                {"UnitsExp", c.unitsExp},         {"Units", c.units},
                {"LogicalMin", c.logicalMin},     {"LogicalMax", c.logicalMax},
                {"PhysicalMin", c.physicalMin},   {"PhysicalMax", c.physicalMax},
                {"Span", spanJson(c.span)}};
}

json toJson(const LinkCollectionNode& n)
{
    return json{{"LinkUsage", n.linkUsage},         {"LinkUsagePage", n.linkUsagePage},
                {"Parent", n.parent},               {"NumberOfChildren", n.numberOfChildren},
                {"NextSibling", n.nextSibling},     {"FirstChild", n.firstChild},
                {"CollectionType", n.collectionType}, {"IsAlias", int(n.isAlias)}};
}

json toJson(const Caps& c)
{
    return json{{"Usage", c.usage},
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

// The reference entry reshaped like toJson: the span in one object.
json expectedEntry(json entry)
{
    json span = spanOf(entry);
    entry.erase("Range");
    entry.erase("NotRange");
    entry["Span"] = span;
    return entry;
}

class WindowsCaps : public testing::TestWithParam<std::string> {};

TEST_P(WindowsCaps, EngineGivesTheWindowsNumbers)
{
    std::ifstream in(capsDir() / (GetParam() + ".json"));
    ASSERT_TRUE(in) << GetParam();
    const json ref = json::parse(in);
    const std::vector<uint8_t> descriptor = bytesOf(ref["descriptor_hex"]);

    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string error;
    ASSERT_EQ(parseReportDescriptor(descriptor, collections, &error), Status::Success) << error;
    const size_t tlc = ref["tlc_index"];
    ASSERT_LT(tlc, collections.size());
    const PreparsedData& data = *collections[tlc];

    EXPECT_EQ(toJson(capsOf(data)), ref["caps"]);

    const std::pair<const char*, ReportType> types[] = {
        {"input", ReportType::Input}, {"output", ReportType::Output}, {"feature", ReportType::Feature}};
    for (const auto& [name, type] : types) {
        const json& buttons = ref[std::string(name) + "_button_caps"];
        const auto ourButtons = buttonCapsOf(data, type);
        ASSERT_EQ(ourButtons.size(), buttons.size()) << name << " button caps";
        for (size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(toJson(ourButtons[i]), expectedEntry(buttons[i])) << name << " button cap " << i;

        const json& values = ref[std::string(name) + "_value_caps"];
        const auto ourValues = valueCapsOf(data, type);
        ASSERT_EQ(ourValues.size(), values.size()) << name << " value caps";
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(toJson(ourValues[i]), expectedEntry(values[i])) << name << " value cap " << i;
    }

    const json& nodes = ref["link_collection_nodes"];
    const auto ourNodes = linkCollectionsOf(data);
    ASSERT_EQ(ourNodes.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(toJson(ourNodes[i]), nodes[i]) << "link collection " << i;
}

INSTANTIATE_TEST_SUITE_P(Reference, WindowsCaps, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace platform::hid
