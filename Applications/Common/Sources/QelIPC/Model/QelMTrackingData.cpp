/*
 * Builds tracking data from eleven optional texts and a retrieved flag, and archives the texts
 * under the keys in kTextKeys. Encoding and decoding both walk kTextKeys by index, so the field
 * pointers in encodeWithCoder and the argument positions in initWithCoder must keep the keys'
 * order.
 */
#include "QelMTrackingData.h"

#include <array>

using namespace foundation;

QEL_REGISTER_CLASS(QelMTrackingData, "NSObject");

namespace {

// The texts' archive keys, in the order they are written and read.
constexpr std::array<const char*, 11> kTextKeys{
    "clientID",        "campaignID",       "campaignSource", "campaignMedium", "campaignKeyword", "campaignContent",
    "googleAdWordsID", "documentReferrer", "utmDevice",      "utmMatchType",   "utmAdGroup"};

}  // namespace

std::shared_ptr<QelMTrackingData> QelMTrackingData::initWithClientID(Text clientID, Text campaingID,
                                                                     Text campaignSource, Text campaignMedium,
                                                                     Text campaignKeyword, Text campaignContent,
                                                                     Text googleAdWordsID, Text documentReferrer,
                                                                     Text utmDevice, Text utmMatchType, Text utmAdGroup,
                                                                     bool retrieved) {
    auto data = std::make_shared<QelMTrackingData>();
    data->clientID_ = std::move(clientID);
    data->campaignID_ = std::move(campaingID);
    data->campaignSource_ = std::move(campaignSource);
    data->campaignMedium_ = std::move(campaignMedium);
    data->campaignKeyword_ = std::move(campaignKeyword);
    data->campaignContent_ = std::move(campaignContent);
    data->googleAdWordsID_ = std::move(googleAdWordsID);
    data->documentReferrer_ = std::move(documentReferrer);
    data->utmDevice_ = std::move(utmDevice);
    data->utmMatchType_ = std::move(utmMatchType);
    data->utmAdGroup_ = std::move(utmAdGroup);
    data->retrieved_ = retrieved;
    return data;
}

ObjectPtr QelMTrackingData::initWithCoder(Coder& coder) {
    // Every slot starts absent; a key that decodes no String leaves its slot absent.
    std::array<Text, kTextKeys.size()> texts;
    for (std::size_t i = 0; i < kTextKeys.size(); ++i)
        if (auto text = coder.decodeObjectOfClass<String>(kTextKeys[i])) texts[i] = text->value();
    bool retrieved = coder.decodeBoolForKey("retrieved");
    // A failed coder discards everything read and returns null.
    if (coder.failed()) return nullptr;
    // Positions follow kTextKeys: e.g. texts[7] is read under "documentReferrer" and becomes
    // documentReferrer.
    return initWithClientID(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7], texts[8],
                            texts[9], texts[10], retrieved);
}

void QelMTrackingData::encodeWithCoder(Coder& coder) const {
    // Pointers into the fields, in kTextKeys order; reordering either list without the other swaps
    // fields in the archive.
    const std::array<const Text*, kTextKeys.size()> texts{
        &clientID_,        &campaignID_,       &campaignSource_, &campaignMedium_, &campaignKeyword_, &campaignContent_,
        &googleAdWordsID_, &documentReferrer_, &utmDevice_,      &utmMatchType_,   &utmAdGroup_};
    // An absent text goes to encodeString as an empty optional, so it is read back absent or as
    // whatever that call writes.
    for (std::size_t i = 0; i < kTextKeys.size(); ++i) coder.encodeString(*texts[i], kTextKeys[i]);
    coder.encodeBool(retrieved_, "retrieved");
}
