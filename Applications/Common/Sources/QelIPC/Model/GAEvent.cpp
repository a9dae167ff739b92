/*
 * Represents one tracked event: a category, an action, and an optional label, value, screen ID and
 * tracking period. Actions convert to and from fixed text through one table. Every field is
 * archived as a string, so decoding maps the text back to an Action and rebuilds the event through
 * make. Whether the class reports secure-coding support is a process-wide switch.
 */
#include "GAEvent.h"

#include <array>
#include <atomic>
#include <functional>
#include <utility>

using namespace foundation;

QEL_REGISTER_CLASS(GAEvent, "NSObject");

namespace {
using Action = GAEvent::Action;
// Lookups scan this table in order, in both directions. The text is not always the case name:
// emailEnteredInAlert is sent as "email_received". A new Action needs an entry here and a larger
// size. Without one, rawValue gives an empty view and such events cannot be decoded.
constexpr std::array<std::pair<Action, std::string_view>, 21> kActions{{
    {Action::firstLaunch, "firstLaunch"},
    {Action::firstScan, "firstScan"},
    {Action::firstScan_return, "firstScan_return"},
    {Action::firstClean, "firstClean"},
    {Action::firstClean_return, "firstClean_return"},
    {Action::emailEnteredInAlert, "email_received"},
    {Action::emailAlertClosed, "close_pop_up"},
    {Action::historyButton, "btn_History"},
    {Action::clickOnHelpCenter, "click_onHelpCenter"},
    {Action::clickOnButtonMemory, "cleanButton_memory"},
    {Action::alertCleanJunk, "alert_Clean_Junk"},
    {Action::alertCancel, "alert_Cancel"},
    {Action::alertRemoveSystemJunk, "alert_Remove_System_Junk"},
    {Action::alertRemoveLeftovers, "alert_Remove_Leftovers"},
    {Action::alertCleanRAM, "alert_Clean_RAM"},
    {Action::alertCheckDuplicates, "alert_Check_Duplicates"},
    {Action::alertManageFiles, "alert_Manage_Files"},
    {Action::alertUpdateZendroPro, "alert_Update_Zendro_pro"},
    {Action::notificationDiscount, "notification_discount"},
    {Action::notNowRemindTonight, "not_Now_Remind_Tonight"},
    {Action::notNowRemindTomorrow, "not_Now_Remind_Tomorrow"},
}};

// A function-local static that starts at true, so the switch exists on first use and is shared by
// all threads through atomic loads and stores.
std::atomic<bool>& secureCodingFlag() {
    static std::atomic<bool> flag{true};
    return flag;
}

std::size_t textHash(const std::string& text) { return std::hash<std::string>{}(text); }
}  // namespace

std::string_view GAEvent::rawValue(Action action) {
    for (const auto& [a, text] : kActions)
        if (a == action) return text;
    // Reached only for an Action missing from the table.
    return {};
}

std::optional<GAEvent::Action> GAEvent::actionWithRawValue(std::string_view text) {
    // Matching is exact and case-sensitive: "FirstScan" yields no action.
    for (const auto& [a, raw] : kActions)
        if (raw == text) return a;
    return std::nullopt;
}

// Every category maps to "app", whatever the argument.
std::string_view GAEvent::rawValue(Category) { return "app"; }

// Any state other than checked gives "unchecked".
std::string_view GAEvent::Value::rawValue(State state) { return state == State::checked ? "checked" : "unchecked"; }

std::optional<GAEvent::Value::State> GAEvent::Value::state() const {
    if (auto s = std::get_if<State>(&value_)) return *s;
    return std::nullopt;
}

std::optional<std::string> GAEvent::Value::customText() const {
    if (auto s = std::get_if<std::string>(&value_)) return *s;
    return std::nullopt;
}

std::string GAEvent::Value::stringRepresentation() const {
    if (auto s = std::get_if<State>(&value_)) return std::string(rawValue(*s));
    // The variant holds either a State or text; when it is not a State, the text is returned as
    // is.
    return std::get<std::string>(value_);
}

GAEvent::GAEvent(std::string category, Action action, std::optional<std::string> label, std::optional<Value> value,
                 std::optional<std::string> screenID, std::optional<std::string> trackingPeriod)
    : category_(std::move(category)),
      action_(action),
      label_(std::move(label)),
      value_(std::move(value)),
      screenID_(std::move(screenID)),
      trackingPeriod_(std::move(trackingPeriod)) {}

std::shared_ptr<GAEvent> GAEvent::make(std::string category, Action action, std::optional<std::string> label,
                                       std::optional<Value> value, std::optional<std::string> screenID,
                                       std::optional<std::string> trackingPeriod) {
    return std::make_shared<GAEvent>(std::move(category), action, std::move(label), std::move(value),
                                     std::move(screenID), std::move(trackingPeriod));
}

// The value and tracking period are left out, so events that differ only in those hash alike.
std::size_t GAEvent::hash() const {
    std::size_t h = textHash(category_) ^ textHash(std::string(rawValue(action_)));
    if (label_) h ^= textHash(*label_);
    if (screenID_) h ^= textHash(*screenID_);
    return h;
}

std::string GAEvent::description() const {
    std::string s = Object::description() + " category: " + category_ + ", action: " + std::string(rawValue(action_));
    if (label_) s += ", label: " + *label_;
    if (value_) s += ", value: " + value_->stringRepresentation();
    if (screenID_) s += ", screenID: " + *screenID_;
    if (trackingPeriod_) s += ", trackingPeriod: " + *trackingPeriod_;
    return s;
}

bool GAEvent::supportsSecureCoding() { return secureCodingFlag().load(); }
void GAEvent::setSupportsSecureCoding(bool supports) { secureCodingFlag().store(supports); }

// Keys come from NSCoderKeys, shared with initWithCoder; the action is stored as its table text,
// not as a number.
void GAEvent::encodeWithCoder(Coder& coder) const {
    coder.encodeString(category_, NSCoderKeys::category);
    coder.encodeString(std::string(rawValue(action_)), NSCoderKeys::action);
    // Absent optional members are left out of the archive, not written as "$null".
    if (label_) coder.encodeString(label_, NSCoderKeys::label);
    if (value_) coder.encodeString(value_->stringRepresentation(), NSCoderKeys::value);
    if (screenID_) coder.encodeString(screenID_, NSCoderKeys::screenID);
    if (trackingPeriod_) coder.encodeString(trackingPeriod_, NSCoderKeys::trackingPeriod);
}

ObjectPtr GAEvent::initWithCoder(Coder& coder) {
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        if (auto s = coder.decodeObjectOfClass<String>(key)) return s->value();
        return std::nullopt;
    };
    auto category = text(NSCoderKeys::category);
    // Category and action are required. A missing category, a missing action, or action text not
    // in the table gives null instead of an event.
    if (!category) return nullptr;
    auto actionText = text(NSCoderKeys::action);
    auto action = actionText ? actionWithRawValue(*actionText) : std::nullopt;
    if (!action) return nullptr;
    auto label = text(NSCoderKeys::label);
    auto screenID = text(NSCoderKeys::screenID);
    auto trackingPeriod = text(NSCoderKeys::trackingPeriod);
    std::optional<Value> value;
    // A custom value whose text is "checked" or "unchecked" comes back as a State, not as custom
    // text.
    if (auto v = text(NSCoderKeys::value)) {
        if (*v == Value::rawValue(Value::State::checked)) value = Value::checked(Value::State::checked);
        else if (*v == Value::rawValue(Value::State::unchecked)) value = Value::checked(Value::State::unchecked);
        else value = Value::custom(std::move(*v));
    }
    // Checked after all the reads, so a failure in any optional field also discards the event.
    if (coder.failed()) return nullptr;
    return make(std::move(*category), *action, std::move(label), std::move(value), std::move(screenID),
                std::move(trackingPeriod));
}
