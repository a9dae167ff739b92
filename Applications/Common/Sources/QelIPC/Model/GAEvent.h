/*
 * Holds one analytics event: a free-text category, an action case, and an optional label, value,
 * screen id and tracking period. All of these are set at construction and only read afterwards. A
 * Value is either a check state or custom text, never both. Actions and categories travel as raw
 * text through rawValue and actionWithRawValue. The coder reads and writes each field under the
 * matching NSCoderKeys name, and the secure-coding flag is a static setting shared by every
 * GAEvent.
 */
#pragma once
// One analytics event, handed to the peer over the notification link. Its archive keys and the
// raw texts of its actions are a wire format shared with the peer.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Foundation/Coder.h"

class GAEvent : public foundation::Object {
    QEL_OBJECT_CLASS("GAEvent")
public:
    // The constructor takes the category as a plain string; rawValue(Category) gives the text for
    // this single case.
    enum class Category { app };

    // Each case maps to a raw text that the peer reads, so renaming a case's text breaks decoding
    // on the other side.
    enum class Action {
        firstLaunch,
        firstScan,
        firstScan_return,
        firstClean,
        firstClean_return,
        emailEnteredInAlert,
        emailAlertClosed,
        historyButton,
        clickOnHelpCenter,
        clickOnButtonMemory,
        alertCleanJunk,
        alertCancel,
        alertRemoveSystemJunk,
        alertRemoveLeftovers,
        alertCleanRAM,
        alertCheckDuplicates,
        alertManageFiles,
        alertUpdateZendroPro,
        notificationDiscount,
        notNowRemindTonight,
        notNowRemindTomorrow,
    };
    static std::string_view rawValue(Action action);
    // The case whose raw text equals the text exactly (case-sensitive), or none.
    static std::optional<Action> actionWithRawValue(std::string_view text);
    static std::string_view rawValue(Category category);

    // Holds exactly one alternative of the variant; the private constructors keep callers on the
    // two factories.
    class Value {
    public:
        enum class State { checked, unchecked };
        static std::string_view rawValue(State state);

        // Takes either state, so a Value made here may hold unchecked.
        static Value checked(State state) { return Value(state); }
        static Value custom(std::string text) { return Value(std::move(text)); }

        // True for any state, checked or unchecked; false only for custom text.
        bool isChecked() const { return std::holds_alternative<State>(value_); }
        std::optional<State> state() const;
        std::optional<std::string> customText() const;
        std::string stringRepresentation() const;
        // The defaulted comparison compares the alternative first, so a state never equals a
        // custom text.
        bool operator==(const Value&) const = default;

    private:
        explicit Value(State state) : value_(state) {}
        explicit Value(std::string text) : value_(std::move(text)) {}
        std::variant<State, std::string> value_;
    };

    // Every field after the action defaults to none, so an event can be built from a category and
    // action alone.
    GAEvent(std::string category, Action action, std::optional<std::string> label = std::nullopt,
            std::optional<Value> value = std::nullopt, std::optional<std::string> screenID = std::nullopt,
            std::optional<std::string> trackingPeriod = std::nullopt);
    static std::shared_ptr<GAEvent> make(std::string category, Action action,
                                         std::optional<std::string> label = std::nullopt,
                                         std::optional<Value> value = std::nullopt,
                                         std::optional<std::string> screenID = std::nullopt,
                                         std::optional<std::string> trackingPeriod = std::nullopt);

    const std::string& category() const { return category_; }
    Action action() const { return action_; }
    const std::optional<std::string>& label() const { return label_; }
    const std::optional<Value>& value() const { return value_; }
    const std::optional<std::string>& screenID() const { return screenID_; }
    const std::optional<std::string>& trackingPeriod() const { return trackingPeriod_; }

    // Category, action, label and screen id only: value and tracking period take no part.
    std::size_t hash() const override;
    std::string description() const override;

    static bool supportsSecureCoding();
    // Static, so changing it affects every GAEvent, not one instance.
    static void setSupportsSecureCoding(bool supports);
    // None when the category is missing or the action is missing or names no case.
    static foundation::ObjectPtr initWithCoder(foundation::Coder& coder);
    void encodeWithCoder(foundation::Coder& coder) const override;

private:
    // These key texts must match the peer's; renaming one makes that field read as missing there.
    struct NSCoderKeys {
        static constexpr std::string_view category = "category";
        static constexpr std::string_view action = "action";
        static constexpr std::string_view label = "label";
        static constexpr std::string_view value = "value";
        static constexpr std::string_view screenID = "screenID";
        static constexpr std::string_view trackingPeriod = "trackingPeriod";
    };

    std::string category_;
    Action action_;
    std::optional<std::string> label_;
    std::optional<Value> value_;
    std::optional<std::string> screenID_;
    std::optional<std::string> trackingPeriod_;
};
