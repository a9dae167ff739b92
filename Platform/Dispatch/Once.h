#pragma once
// Once-only initialisation, safe against concurrent first calls.

#include <mutex>
#include <utility>

namespace dispatch {

using OnceFlag = std::once_flag;

template <class F>
void once(OnceFlag& flag, F&& block) {
    std::call_once(flag, std::forward<F>(block));
}

}  // namespace dispatch
