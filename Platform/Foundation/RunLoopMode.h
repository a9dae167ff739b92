#pragma once
// Run loop modes. Timers and sources belong to a set of modes; a run in one mode serves only
// what belongs to that mode. The main queue is served in every mode.

namespace foundation {

enum class RunLoopMode { Default, ModalPanel, EventTracking };

using RunLoopModes = unsigned;  // bit set of modeBit(RunLoopMode)

constexpr RunLoopModes modeBit(RunLoopMode mode) { return 1u << static_cast<unsigned>(mode); }

// The platform's "common modes": default, modal panel and event tracking.
constexpr RunLoopModes kCommonModes =
    modeBit(RunLoopMode::Default) | modeBit(RunLoopMode::ModalPanel) | modeBit(RunLoopMode::EventTracking);

const char* modeName(RunLoopMode mode);

}  // namespace foundation
