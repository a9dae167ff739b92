/*
 * Encodes a Message into one length-prefixed frame and parses a frame body back, checking each
 * field against the limits in Message.h. FrameReader buffers raw stream bytes and cuts them into
 * bodies. A reader calls feed() with what arrived, calls next() until NeedMore, and hands each
 * Body to Message::parse, whose `why` names the first rule the body broke. The size cap is one
 * process-wide atomic that next() reads at each header, so a change applies from the next frame of
 * every reader.
 */
#include "XPC/Message.h"

#include <atomic>
#include <cstring>

namespace xpc {
namespace {

// 4u << 20 is 4 MiB. It is atomic, so a change made on one thread is seen by readers on others
// without a lock.
std::atomic<std::size_t> gMaximumMessageSize{4u << 20};

// Appends the low `bytes` bytes of value, most significant first; e.g. value 0x0102 with bytes 2
// appends 01 02.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads a body front to back. Each take fails without moving when fewer bytes are left than asked
// for, so parse never reads past `size`.
struct Cursor {
    const std::uint8_t* p;
    std::size_t left;
    // Big-endian, the mirror of put: bytes 00 00 01 02 with bytes 4 give 258.
    bool take(std::uint64_t& value, int bytes) {
        if (left < static_cast<std::size_t>(bytes)) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
        p += bytes;
        left -= bytes;
        return true;
    }
    bool takeBytes(std::vector<std::uint8_t>& out, std::size_t n) {
        if (left < n) return false;
        out.assign(p, p + n);
        p += n;
        left -= n;
        return true;
    }
};

}  // namespace

std::size_t maximumMessageSize() { return gMaximumMessageSize.load(); }
void setMaximumMessageSize(std::size_t bytes) { gMaximumMessageSize.store(bytes); }

// The length prefix is written as zeros first and filled in once the body is complete. E.g. a call
// "ping" with no arguments is 4 + 1 + 8 + 2 + 4 + 1 = 20 bytes, with a body of 16.
std::vector<std::uint8_t> Message::frame() const {
    // Sized once: a frame grown byte by byte is reallocated about ten times.
    std::size_t size = kFrameHeaderSize + 1 + 8 + 1 + (kind == Kind::Call ? 2 + selector.size() : 0);
    // A missing argument (nullopt) still costs its 4-byte length, written as 0.
    for (const auto& a : arguments) size += 4 + (a ? a->size() : 0);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.resize(kFrameHeaderSize, 0);
    put(out, static_cast<std::uint8_t>(kind), 1);
    put(out, sequence, 8);
    if (kind == Kind::Call) {
        put(out, selector.size(), 2);
        out.insert(out.end(), selector.begin(), selector.end());
    }
    put(out, arguments.size(), 1);
    for (const auto& a : arguments) {
        put(out, a ? a->size() : 0, 4);
        if (a) out.insert(out.end(), a->begin(), a->end());
    }
    const std::uint64_t body = out.size() - kFrameHeaderSize;
    // The body length goes big-endian into the four zeros reserved at the front; the body of 16
    // above gives 00 00 00 10.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(body >> (8 * (3 - i)));
    return out;
}

// Fields are checked in wire order, and parsing stops at the first bad one. A message is returned
// only when every byte of the body was used.
std::optional<Message> Message::parse(const std::uint8_t* body, std::size_t size, std::string& why) {
    Cursor c{body, size};
    Message m;
    std::uint64_t v = 0;
    // Only 1 and 2 are accepted, so the cast below always yields a named Kind.
    if (!c.take(v, 1) || (v != 1 && v != 2)) {
        why = "unknown message kind";
        return std::nullopt;
    }
    m.kind = static_cast<Kind>(v);
    if (!c.take(m.sequence, 8)) {
        why = "truncated header";
        return std::nullopt;
    }
    if (m.kind == Kind::Call) {
        // An empty selector, one over kMaxSelectorLength, or one longer than what remains is
        // refused before anything is copied.
        if (!c.take(v, 2) || v == 0 || v > kMaxSelectorLength || c.left < v) {
            why = "bad selector";
            return std::nullopt;
        }
        m.selector.assign(reinterpret_cast<const char*>(c.p), v);
        c.p += v;
        c.left -= v;
        // Only printable ASCII without space (0x21 to 0x7e) is allowed, so a selector never holds
        // whitespace or control bytes.
        for (unsigned char ch : m.selector) {
            if (ch < 0x21 || ch > 0x7e) {
                why = "bad selector";
                return std::nullopt;
            }
        }
    } else if (m.sequence == 0) {
        // A reply must name the call it answers; sequence 0 marks a call that takes no reply.
        why = "reply without sequence";
        return std::nullopt;
    }
    if (!c.take(v, 1) || v > kMaxArguments) {
        why = "bad argument count";
        return std::nullopt;
    }
    m.arguments.resize(v);
    for (auto& a : m.arguments) {
        std::uint64_t len = 0;
        if (!c.take(len, 4)) {
            why = "truncated argument";
            return std::nullopt;
        }
        // Length 0 leaves the argument as none, so an empty archive and a missing one read back
        // the same.
        if (len == 0) continue;
        std::vector<std::uint8_t> bytes;
        if (!c.takeBytes(bytes, len)) {
            why = "truncated argument";
            return std::nullopt;
        }
        a = std::move(bytes);
    }
    // Bytes left after the last argument mean the counts and lengths disagree with the frame, so
    // the whole body is refused.
    if (c.left != 0) {
        why = "trailing bytes";
        return std::nullopt;
    }
    return m;
}

namespace {
// Room a reader keeps once it has handed on all it read; a large frame's room goes with it.
constexpr std::size_t kKeptReaderCapacity = 256u << 10;
}  // namespace

// When every buffered byte has already been handed on, the buffer restarts at zero before
// appending, so consumed bytes are not carried along.
void FrameReader::feed(const std::uint8_t* data, std::size_t size) {
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

// Returns NeedMore until first the 4-byte header and then the whole announced body are buffered.
// `announced` is set as soon as the header is there.
FrameReader::Status FrameReader::next(std::vector<std::uint8_t>& body, std::size_t& announced) {
    const std::size_t avail = buffer_.size() - offset_;
    if (avail < kFrameHeaderSize) return Status::NeedMore;
    const std::uint8_t* p = buffer_.data() + offset_;
    announced = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    // The cap is checked on the header alone, so an oversized frame is refused before its body
    // arrives; with 4 MiB, a header 00 50 00 00 (5 MiB) gives Oversized.
    if (announced > maximumMessageSize()) return Status::Oversized;
    if (avail < kFrameHeaderSize + announced) return Status::NeedMore;
    body.assign(p + kFrameHeaderSize, p + kFrameHeaderSize + announced);
    offset_ += kFrameHeaderSize + announced;
    // When everything is consumed, a buffer grown past 256 KiB by a large frame is freed, while a
    // smaller one keeps its room for the next frames.
    if (offset_ == buffer_.size()) {
        if (buffer_.capacity() > kKeptReaderCapacity) std::vector<std::uint8_t>().swap(buffer_);
        else buffer_.clear();
        offset_ = 0;
    } else if (offset_ > (1u << 16) && offset_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    return Status::Body;
}

}  // namespace xpc
