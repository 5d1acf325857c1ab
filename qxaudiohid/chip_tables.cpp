/*
 * Holds what distinguishes the chip families as constant data, looked up by device type. The
 * connection walk compares a device's report lengths and string with the signatures in row order,
 * and each signature points to the memory descriptors its family starts with. Properties are
 * written with one row per property and turned round once, so that a device can take all of its
 * own by type. Row and column positions are the type numbers, so the order of entries here must
 * follow the DeviceType enumeration.
 */
#include "qxaudiohid/chip_tables.h"

namespace qxaudio {

namespace {

// type, access, lowest start, highest start, size, last address, write id,
// read id, reserved, maximum payload, write data offset, read data offset,
// write wait, read wait.
const QxMemoryDescriptor kTableA[kMemoryTypes] = {
    {0, 1, 0x0000, 0x1FFF, 0x2000, 0x1FFF, 8, 9, 1, 1, 4, 2, 0, 0},
    {1, 3, 0x0000, 0x1BFF, 0x1C00, 0x1FFF, 8, 9, 1, 1, 4, 2, 0, 0},
    {2, 1, 0x1C00, 0x7BFF, 0x6000, 0x1FFF, 8, 9, 1, 1, 4, 2, 0, 0},
    {3, 7, 0x0000, 0x27FF, 0x2800, 0x1FFF, 8, 9, 2, 2, 3, 1, 0, 0},
    {4, 5, 0x0000, 0x27FF, 0x2800, 0x1FFF, 8, 9, 2, 2, 3, 1, 0, 0},
    {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Size is highest start less lowest start plus one: 0x1FFFF gives 0x20000. A payload of 32 written
// at offset 5 fills a 37-byte output report, and read at offset 1 a 33-byte input report, the
// lengths in the signatures of types 1, 2 and 4.
const QxMemoryDescriptor kTableB[kMemoryTypes] = {
    {0, 3, 0x0000, 0x1FFFF, 0x20000, 0x1FFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {1, 3, 0x0000, 0x27FF, 0x2800, 0xFFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {2, 1, 0x0000, 0x27FF, 0x2800, 0xFFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {3, 7, 0x0000, 0x27FF, 0x2800, 0x0FFF, 4, 5, 2, 2, 4, 1, 0, 0},
    {4, 5, 0x0000, 0x27FF, 0x2800, 0x0FFF, 4, 5, 2, 2, 4, 1, 0, 0},
    {5, 3, 0x0000, 0x1FFF, 0x2000, 0x1FFFF, 4, 5, 1, 32, 5, 1, 0, 0},
};

// Differs from kTableB only in types 0 and 5, whose payload is 1 instead of 32. The chip classes
// raise type 0 to 32 when configuration permits.
const QxMemoryDescriptor kTableC[kMemoryTypes] = {
    {0, 3, 0x0000, 0x1FFFF, 0x20000, 0x1FFFF, 4, 5, 1, 1, 5, 1, 0, 0},
    {1, 3, 0x0000, 0x27FF, 0x2800, 0xFFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {2, 1, 0x0000, 0x27FF, 0x2800, 0xFFFF, 4, 5, 1, 32, 5, 1, 0, 0},
    {3, 7, 0x0000, 0x27FF, 0x2800, 0x0FFF, 4, 5, 2, 2, 4, 1, 0, 0},
    {4, 5, 0x0000, 0x27FF, 0x2800, 0x0FFF, 4, 5, 2, 2, 4, 1, 0, 0},
    {5, 3, 0x0000, 0x1FFF, 0x2000, 0x1FFFF, 4, 5, 1, 1, 5, 1, 0, 0},
};

// The name must be a literal, because its length comes from sizeof: L"DROM_" is six characters
// with the terminator, so the length is 5. A pointer would give the size of a pointer instead.
#define QX_SIGNATURE(type, flags, table, w, b3, b0, b5, in, out, name, needs) \
    {type, flags, table, w, b3, b0, b5, 0x000C, 0x0001, 0, in, out, 0, name, sizeof(name) / sizeof(wchar_t) - 1, needs}

// Row order matters for matching as well: the longer DUNMORE_V03 stands before DUNMORE_, which is
// a prefix of it. Swapped, a string starting with DUNMORE_V03 would be taken as type 7.
const QxDeviceSignature kSignatures[kDeviceTypes] = {
    QX_SIGNATURE(0, 0x30, kTableA, 0x80, 0x40, 0x20, 0x00, 3, 6, L"ZEB_V033", 0),
    QX_SIGNATURE(1, 0x01, kTableB, 0x40, 0x80, 0x20, 0x00, 33, 37, L"DROM_", 0),
    QX_SIGNATURE(2, 0x01, kTableC, 0x40, 0x80, 0x20, 0x00, 33, 37, L"ZEBP_", 1),
    QX_SIGNATURE(3, 0x30, kTableA, 0x80, 0x40, 0x20, 0x00, 3, 6, L"NOLU_", 1),
    QX_SIGNATURE(4, 0x01, kTableC, 0x40, 0x80, 0x20, 0x00, 33, 37, L"GALVERT_", 1),
    QX_SIGNATURE(5, 0x01, kTableC, 0x40, 0x80, 0x20, 0x00, 35, 39, L"PELTOW_", 1),
    QX_SIGNATURE(6, 0x01, kTableC, 0x40, 0x80, 0x20, 0x08, 35, 39, L"DUNMORE_V03", 0),
    QX_SIGNATURE(7, 0x01, kTableC, 0x40, 0x80, 0x20, 0x08, 35, 39, L"DUNMORE_", 1),
    QX_SIGNATURE(8, 0x00, nullptr, 0x00, 0x00, 0x00, 0x00, 62, 62, L"KESTA", 0),
};

// One row per property, one column per device type (0 to 8).
const int32_t kPropertyTable[kPropertyCount][kDeviceTypes] = {
    {4, 32, 32, 32, 32, 32, 32, 32, 0},
    {34, 34, 34, 34, 34, 34, 34, 34, 0},
    {3, 3, 3, 3, 3, 3, 3, 3, 0},
    {37, 37, 37, 37, 37, 37, 37, 37, 0},
    {4, 4, 4, 4, 4, 4, 4, 4, 0},
    {50, 50, 50, 50, 50, 50, 50, 50, 0},
    {52, 52, 52, 52, 52, 52, 52, 52, 0},
    {54, 54, 54, 54, 54, 54, 54, 54, 0},
    {56, 56, 56, 56, 56, 56, 56, 56, 0},
    {-1, 58, 58, 58, 58, 58, 58, 58, 0},
    {-1, -1, 60, -1, 60, 60, 60, 60, 0},
    {-1, -1, 62, -1, 62, 62, 62, 62, 0},
    {-1, 62, 64, 64, 64, 64, 64, 64, 0},
    {-1, 64, 66, 66, 66, 66, 66, 66, 0},
    {-1, 204, 300, 300, 300, 300, 300, 300, 0},
    {-1, 268, 366, 366, 366, 396, 396, 396, 0},
    {-1, 664, 594, 150, 594, 681, 681, 681, 0},
    {62, 932, 960, 516, 1038, 1077, 1077, 1077, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-1, 4755, 4667, 5275, 4739, 4747, 4747, 4747, 0},
    {5742, 5508, 5471, 5785, 5651, 5672, 5263, 5309, 0},
    {-1, 4097, 4097, 4097, 4097, 4097, 4097, 4097, 0},
    {76, 76, 76, 76, 76, 76, 76, 76, 0},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0},
    {-1, 1, 1, 1, 1, 1, 1, 1, 0},
    {-1, 2, 2, 2, 2, 2, 2, 2, 0},
    {-1, 3, 3, 3, 3, 3, 3, 3, 0},
    {-1, 4, 4, 4, 4, 4, 4, 4, 0},
    {-1, -1, 5, -1, 5, 5, 5, 5, 0},
    {-1, -1, 6, -1, 6, 6, 6, 6, 0},
    {-1, 33, 33, 33, 33, 33, 33, 33, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Turns the table from property by type into type by property: rows[2][20] is
// kPropertyTable[20][2], which is 5471.
std::array<std::array<int32_t, kPropertyCount>, kDeviceTypes> transpose()
{
    std::array<std::array<int32_t, kPropertyCount>, kDeviceTypes> rows{};
    for (int p = 0; p < kPropertyCount; ++p)
        for (int t = 0; t < kDeviceTypes; ++t)
            rows[t][p] = kPropertyTable[p][t];
    return rows;
}

} // namespace

// The index is not checked, so type must be 0 to 8; the -1 that means "any type" when connecting
// must not get here.
const QxDeviceSignature& signatureOf(int32_t type) { return kSignatures[type]; }

const std::array<int32_t, kPropertyCount>& propertiesOf(int32_t type)
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const auto rows = transpose();
    return rows[type];
}

} // namespace qxaudio
