#pragma once

// Base of the query objects that a handler object embeds: it holds the
// interface of the embedding object (not owned) that every query casts from.

template <typename Interface>
class InterfaceQueryBase {
public:
    explicit InterfaceQueryBase(Interface* owner) : owner_(owner) {}

protected:
    ~InterfaceQueryBase() = default;

    // A run-time cast of the owner to Target (null when it does not implement
    // it), stored in `out`; true when not null.
    template <typename Target>
    bool castOwner(Target** out) const
    {
        Target* found = owner_ ? dynamic_cast<Target*>(owner_) : nullptr;
        if (out)
            *out = found;
        return found != nullptr;
    }

    Interface* owner_;
};
