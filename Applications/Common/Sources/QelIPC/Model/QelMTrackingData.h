/*
 * Declares the attribution record: eleven optional texts and a retrieved flag, set only by
 * initWithClientID or initWithCoder and read through const getters.
 */
#pragma once
// Campaign attribution: a client identifier, the campaign and UTM fields, an advertising
// identifier and the referring document. Immutable; equal only to itself.

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Coder.h"
#include "Foundation/Values.h"

class QelMTrackingData : public foundation::Object {
    QEL_OBJECT_CLASS("QelMTrackingData")
public:
    using Text = std::optional<std::string>;
    // The stored name spells the second part "campaingID"; it sets campaignID.
    static std::shared_ptr<QelMTrackingData> initWithClientID(Text clientID, Text campaingID, Text campaignSource,
                                                              Text campaignMedium, Text campaignKeyword,
                                                              Text campaignContent, Text googleAdWordsID,
                                                              Text documentReferrer, Text utmDevice, Text utmMatchType,
                                                              Text utmAdGroup, bool retrieved);
    // A default-built record has every text absent and retrieved false.
    QelMTrackingData() = default;

    // Getters hand out references into the record, valid only while it lives.
    const Text& clientID() const { return clientID_; }
    const Text& campaignID() const { return campaignID_; }
    const Text& campaignSource() const { return campaignSource_; }
    const Text& campaignMedium() const { return campaignMedium_; }
    const Text& campaignKeyword() const { return campaignKeyword_; }
    const Text& campaignContent() const { return campaignContent_; }
    const Text& googleAdWordsID() const { return googleAdWordsID_; }
    const Text& documentReferrer() const { return documentReferrer_; }
    const Text& utmDevice() const { return utmDevice_; }
    const Text& utmMatchType() const { return utmMatchType_; }
    const Text& utmAdGroup() const { return utmAdGroup_; }
    // Archived under "retrieved"; false when never set.
    bool retrieved() const { return retrieved_; }

    static bool supportsSecureCoding() { return true; }
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

private:
    // Declared in the same order as kTextKeys and the initWithClientID parameters, which keeps the
    // three lists easy to check side by side.
    Text clientID_, campaignID_, campaignSource_, campaignMedium_, campaignKeyword_, campaignContent_, googleAdWordsID_,
        documentReferrer_, utmDevice_, utmMatchType_, utmAdGroup_;
    bool retrieved_ = false;
};
