// qel-archive encode: one record as JSON on standard input -> its keyed archive on standard output.
// qel-archive decode: a keyed archive on standard input -> the record as JSON (secure decoding
// with the classes of the notification link and GAEvent); an error goes to standard error as one
// line, "qel-archive: <reason>", exit 1.
// --help prints the usage (exit 0); any other command is a usage error (exit 2).

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "QelNotificationLinkClasses.h"
#include "RecordJSON.h"

namespace {
// The error's own sentence, and the reader's detail when it gives one, on one line.
std::string reason(const foundation::ErrorPtr& error) {
    std::string text = error->localizedDescription();
    if (const auto& info = error->userInfo())
        if (auto detail = foundation::stringValue(info->objectForKey(std::string("NSDebugDescription")));
            detail && *detail != text) {
            if (!text.empty() && text.back() == '.') text.pop_back();
            text += ": " + *detail;
        }
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

std::vector<std::uint8_t> readAll(std::FILE* in) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

int encode() {
    auto input = readAll(stdin);
    if (input.empty()) {
        std::cerr << "qel-archive: standard input is empty: no record to encode\n";
        return 1;
    }
    auto json = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
    if (json.is_discarded()) {
        std::cerr << "qel-archive: standard input is not JSON\n";
        return 1;
    }
    auto record = recordjson::recordFromJSON(json);
    if (!record) {
        std::cerr << "qel-archive: " << reason(record.error()) << "\n";
        return 1;
    }
    auto data = foundation::KeyedArchiver::archivedDataWithRootObject(record.value());
    if (!data) {
        std::cerr << "qel-archive: " << reason(data.error()) << "\n";
        return 1;
    }
    std::fwrite(data->data(), 1, data->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int decode() {
    auto input = readAll(stdin);
    if (input.empty()) {
        std::cerr << "qel-archive: standard input is empty: no archive to decode\n";
        return 1;
    }
    auto classes = qelNotificationLinkClasses();
    classes.insert("GAEvent");
    auto record = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(classes, input);
    if (!record) {
        std::cerr << "qel-archive: " << reason(record.error()) << "\n";
        return 1;
    }
    // A record whose initializer yields no object (no identifier) prints as null.
    std::cout
        << recordjson::jsonFromRecord(record.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
    return 0;
}
}  // namespace

constexpr const char* kUsage =
    "usage: qel-archive encode|decode\n"
    "  encode  one record as JSON on standard input -> its keyed archive on standard output\n"
    "  decode  a keyed archive on standard input -> the record as JSON on standard output\n";

int main(int argc, char** argv) {
    std::string command = argc == 2 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "encode") return encode();
    if (command == "decode") return decode();
    std::cerr << kUsage;
    return 2;
}
