// libFuzzer target for the link's incoming side: the byte stream is split into frames (in
// chunks of a size the input picks, so every split is tried), each frame is parsed and, as the
// notification program does, checked against its exported interface and its arguments
// decoded with the allowed classes; replies are decoded with a Boolean's classes. Any input
// must give messages or refusals, never a crash, a leak or a hang; and a frame that parses
// must encode again to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "IQelNotificationCenter.h"
#include "QelNotificationLinkClasses.h"
#include "XPC/CallDecoder.h"
#include "XPC/Interface.h"
#include "XPC/Message.h"

namespace {

const std::shared_ptr<xpc::Interface>& exportedInterface() {
    static const std::shared_ptr<xpc::Interface> interface = [] {
        auto i = xpc::Interface::interfaceWithProtocol<IQelNotificationCenter>();
        for (const char* selector :
             {"deliverWithNotification:", "scheduleWithNotification:", "updateWithNotification:"})
            i->setClasses(qelNotificationLinkClasses(), selector, 0, false);
        return i;
    }();
    return interface;
}

void decode(const std::vector<std::uint8_t>& body) {
    std::string why;
    auto message = xpc::Message::parse(body.data(), body.size(), why);
    if (!message) {
        if (why.empty()) std::abort();
        return;
    }
    auto again = message->frame();
    if (again.size() != body.size() + xpc::kFrameHeaderSize ||
        !std::equal(body.begin(), body.end(), again.begin() + xpc::kFrameHeaderSize))
        std::abort();
    if (message->kind == xpc::Message::Kind::Call) {
        auto call = xpc::decodeCall(*message, *exportedInterface(), why);
        if (!call && why.empty()) std::abort();
        if (call && call->objects.size() != message->arguments.size()) std::abort();
    } else {
        auto values = xpc::decodeReplyValues(*message, {{"NSNumber"}}, why);
        if (!values && why.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xpc::setMaximumMessageSize(1u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t(data[0]) * 16 + 1;
    ++data;
    --size;
    xpc::FrameReader reader;
    std::vector<std::uint8_t> body;
    std::size_t announced = 0;
    for (std::size_t at = 0; at < size; at += chunk) {
        reader.feed(data + at, std::min(chunk, size - at));
        for (;;) {
            auto status = reader.next(body, announced);
            if (status == xpc::FrameReader::Status::NeedMore) break;
            if (status == xpc::FrameReader::Status::Oversized) {
                if (announced <= xpc::maximumMessageSize()) std::abort();
                return 0;  // the link refuses the stream here
            }
            decode(body);
        }
    }
    return 0;
}
