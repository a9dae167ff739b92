#pragma once
// Copying: a copy that keeps the receiver's class, as the platform's copyWithZone: does.

#include <memory>

#include "Foundation/Object.h"

namespace foundation {

class Copying {
public:
    virtual ~Copying() = default;
    // The zone is accepted for the platform's signature and ignored.
    virtual ObjectPtr copyWithZone(void* zone = nullptr) const = 0;
};

// A copy of obj as a T; none when obj is none or cannot be copied as a T.
template <class T>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& obj) {
    auto copying = std::dynamic_pointer_cast<const Copying>(obj);
    if (!copying) return nullptr;
    return std::dynamic_pointer_cast<T>(copying->copyWithZone());
}

}  // namespace foundation
