/*
 * Stands for an address that carries no route. Reading one only skips bytes, setRoute ignores its
 * argument, and getRoute returns an empty vector. Any two addresses of this type therefore match.
 */
#include "krvdevicecore/wirepath/wp_type2_address.h"

#include "devicecore/wirepath/wp_wire_format.h"

WPType2Address::WPType2Address() = default;

WPType2Address::~WPType2Address() = default;

// Stops early when the queue runs out and still returns 0.
int WPType2Address::deserialize(WPByteQueue& in)
{
    for (std::size_t i = 0; i < wpwire::kType2SkippedBytes && !in.empty(); ++i)
        in.pop_front();
    return 0;
}

std::size_t WPType2Address::size() const
{
    return 0;
}

void WPType2Address::setRoute(const std::vector<unsigned char>&) {}

std::vector<unsigned char> WPType2Address::getRoute() const
{
    return {};
}

std::shared_ptr<WPAddress> WPType2Address::clone() const
{
    return std::make_shared<WPType2Address>();
}

bool WPType2Address::equals(const WPAddress& other) const
{
    return dynamic_cast<const WPType2Address*>(&other) != nullptr && other.getRoute() == route;
}

bool WPType2Address::matches(const WPAddress& other) const
{
    return dynamic_cast<const WPType2Address*>(&other) != nullptr;
}
