#pragma once
// Two generic helpers kept with the settings: an empty class, and the list of every case of a
// simple enumeration.

#include <cstddef>
#include <type_traits>
#include <vector>

class Utilities {};

// A simple enumeration with cases 0, 1, ... in declaration order adopts CaseIterable by giving
// its number of cases:
//   template <> inline constexpr std::size_t kCaseCount<Colour> = 3;
template <class E>
inline constexpr std::size_t kCaseCount = 0;

template <class E>
struct CaseIterable {
    static_assert(std::is_enum_v<E>, "CaseIterable lists the cases of an enumeration");

    static std::vector<E> allCases() {
        std::vector<E> cases;
        cases.reserve(kCaseCount<E>);
        for (std::size_t i = 0; i < kCaseCount<E>; ++i) {
            cases.push_back(static_cast<E>(static_cast<std::underlying_type_t<E>>(i)));
        }
        return cases;
    }
};
