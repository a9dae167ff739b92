#pragma once
// One message on the link and its frame: a 4-byte big-endian body length, then the body:
//   u8 kind (1 call, 2 reply), u64 sequence (0: a call without reply),
//   calls only: u16 selector length and the selector,
//   u8 argument count, then per argument u32 length and its keyed archive (0: none).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xpc {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kMaxArguments = 16;
inline constexpr std::size_t kMaxSelectorLength = 1024;

struct Message {
    enum class Kind : std::uint8_t { Call = 1, Reply = 2 };
    Kind kind = Kind::Call;
    std::uint64_t sequence = 0;
    std::string selector;
    std::vector<std::optional<std::vector<std::uint8_t>>> arguments;

    // The whole frame, length prefix included.
    [[nodiscard]] std::vector<std::uint8_t> frame() const;
    // Parses a body; none when it is malformed (with the reason in `why`).
    [[nodiscard]] static std::optional<Message> parse(const std::uint8_t* body, std::size_t size, std::string& why);
};

// Largest body accepted or sent; a frame that announces more is refused unread.
std::size_t maximumMessageSize();
void setMaximumMessageSize(std::size_t bytes);  // tests

// Splits a byte stream into frame bodies.
class FrameReader {
public:
    enum class Status { NeedMore, Body, Oversized };
    void feed(const std::uint8_t* data, std::size_t size);
    // Body: `body` holds the next one; Oversized: the stream cannot go on.
    [[nodiscard]] Status next(std::vector<std::uint8_t>& body, std::size_t& announced);
    std::size_t buffered() const { return buffer_.size() - offset_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t offset_ = 0;
};

}  // namespace xpc
