#include "NSData+Additions.h"

#include <openssl/evp.h>

namespace NSDataAdditions {

std::vector<std::uint8_t> sha256(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> digest(32);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        return {};
    }
    return digest;
}

std::shared_ptr<foundation::Data> sha256(const foundation::Data& data) {
    return foundation::Data::make(sha256(data.bytes()));
}

}  // namespace NSDataAdditions
