#pragma once
// Keyed coding to and from one JSON object.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "KeyedCoding.h"

class JSONKeyedEncoder : public KeyedEncoder {
public:
    [[nodiscard]] foundation::ErrorPtr encode(std::int64_t value, const std::string& key) override;
    // The object written so far, keys in the order they were written.
    std::string text() const { return object_.dump(); }

private:
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

class JSONKeyedDecoder : public KeyedDecoder {
public:
    // Fails when the text is not a JSON object.
    static foundation::Result<std::shared_ptr<JSONKeyedDecoder>> make(const std::string& text);
    foundation::Result<std::int64_t> decodeInt64(const std::string& key) override;

private:
    nlohmann::json object_;
};
