#pragma once
// Autorelease pool scopes. Reference counting frees objects as their last owner lets go, so a
// pool is only a marked scope: code written around pools keeps its shape.

namespace foundation {

class AutoreleasePool {
public:
    AutoreleasePool() = default;
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};

// Runs the block inside a pool scope.
template <class F>
decltype(auto) autoreleasepool(F&& block) {
    [[maybe_unused]] AutoreleasePool pool;
    return block();
}

}  // namespace foundation
