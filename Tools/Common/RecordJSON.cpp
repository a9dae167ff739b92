/*
 * Converts records between JSON and objects both ways: recordFromJSON picks the record's class
 * from its "class" text and builds a GAEvent, a QelNotificationAction or one of the notification
 * classes, and jsonFromRecord writes them back under the same keys. The field readers share one
 * `problem` string; each bad field overwrites it, reading goes on, and the builder turns a
 * non-empty problem into an invalid-value error only after every field is read. Free-form values
 * such as userInfo pass through objectFromJSON and jsonFromObject, which map JSON texts, numbers,
 * booleans, arrays and objects to String, Number, Array and Dictionary and back.
 */
#include "RecordJSON.h"

#include "GAEvent.h"
#include "QelAlertNotification.h"
#include "QelCustomNotification.h"
#include "QelRemindNotification.h"

using namespace foundation;
using nlohmann::json;

namespace recordjson {

namespace {
ErrorPtr invalid(const std::string& what) { return Coder::invalidValueError(what); }

// An absent or null key gives nullopt with no problem; a key of any other non-text kind gives
// nullopt and records a problem, so callers must check `problem` to tell the two apart.
std::optional<std::string> text(const json& j, const char* key, std::string& problem) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        problem = std::string("\"") + key + "\" must be a text";
        return std::nullopt;
    }
    return it->get<std::string>();
}

// An absent value leaves the key out of the JSON instead of writing null.
void putText(json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

// An absent or null key gives nullopt, while [] gives an empty list that is present; each element
// must be an object, and its identifier and title may each be missing.
std::optional<QelNotificationActions> actions(const json& j, const char* key, std::string& problem) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) {
        problem = std::string("\"") + key + "\" must be an array of actions";
        return std::nullopt;
    }
    QelNotificationActions list;
    for (const auto& a : *it) {
        if (!a.is_object()) {
            problem = std::string("\"") + key + "\" must be an array of actions";
            return std::nullopt;
        }
        auto identifier = text(a, "identifier", problem);
        auto title = text(a, "title", problem);
        list.push_back(QelNotificationAction::initWithIdentifier(identifier, title));
    }
    return list;
}

// Expects a present list; both callers check before calling.
json jsonFromActions(const std::optional<QelNotificationActions>& list) {
    json out = json::array();
    for (const auto& a : *list) out.push_back(jsonFromRecord(a));
    return out;
}

template <class T>
std::shared_ptr<T> banner(const std::optional<std::string>& identifier, const json& j, QelNotificationType type,
                          std::string& problem) {
    auto title = text(j, "title", problem);
    // The key is read as spelled, the same spelling jsonFromRecord writes, so records round-trip.
    auto body = text(j, "inforamtiveText", problem);
    // Made whole first, then the missing members are taken away again: a record from an archive
    // may lack them.
    auto n = T::initWithIdentifier(identifier, title.value_or(""), body.value_or(""), type);
    // A null from the initializer is passed on; recordFromJSON reports it as a missing identifier.
    if (!n) return nullptr;
    // Putting back the optional title undoes the "" default above when the key was absent.
    n->setTitle(title);
    n->setInforamtiveText(body);
    return n;
}

Result<ObjectPtr> gaEventFromJSON(const json& j) {
    std::string problem;
    auto category = text(j, "category", problem);
    auto actionText = text(j, "action", problem);
    auto label = text(j, "label", problem);
    auto screenID = text(j, "screenID", problem);
    auto trackingPeriod = text(j, "trackingPeriod", problem);
    std::optional<GAEvent::Value> value;
    // Accepts {"custom": text}, "checked", "unchecked" or any other text, which becomes a custom
    // value; e.g. "unchecked" becomes checked(State::unchecked), while {"custom": 5} is a problem.
    if (auto it = j.find("value"); it != j.end() && !it->is_null()) {
        if (it->is_object() && it->contains("custom") && (*it)["custom"].is_string()) {
            value = GAEvent::Value::custom((*it)["custom"].get<std::string>());
        } else if (it->is_string()) {
            auto v = it->get<std::string>();
            if (v == "checked") value = GAEvent::Value::checked(GAEvent::Value::State::checked);
            else if (v == "unchecked") value = GAEvent::Value::checked(GAEvent::Value::State::unchecked);
            else value = GAEvent::Value::custom(v);
        } else {
            problem = "\"value\" must be a text or {\"custom\": text}";
        }
    }
    // A malformed field is reported before a missing required one.
    if (!problem.empty()) return invalid(problem);
    if (!category) return invalid("a GAEvent needs a \"category\"");
    if (!actionText) return invalid("a GAEvent needs an \"action\"");
    auto action = GAEvent::actionWithRawValue(*actionText);
    // An action text that actionWithRawValue does not know is refused with that text in the
    // message.
    if (!action) return invalid("\"" + *actionText + "\" is not a GAEvent action");
    return ObjectPtr(GAEvent::make(*category, *action, label, value, screenID, trackingPeriod));
}
}  // namespace

// Null and other unmapped kinds give nullptr, and such items are dropped from arrays and objects,
// so [1, null] becomes a one-item Array.
ObjectPtr objectFromJSON(const json& j) {
    switch (j.type()) {
        case json::value_t::string: return String::make(j.get<std::string>());
        case json::value_t::boolean: return Number::make(j.get<bool>());
        case json::value_t::number_integer: return Number::make(j.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            auto v = j.get<std::uint64_t>();
            // Unsigned values that fit are stored as signed, e.g. 5 stays int64 while 2^63 is kept
            // as uint64.
            if (v <= static_cast<std::uint64_t>(INT64_MAX)) return Number::make(static_cast<std::int64_t>(v));
            return Number::make(v);
        }
        case json::value_t::number_float: return Number::make(j.get<double>());
        case json::value_t::array: {
            std::vector<ObjectPtr> items;
            for (const auto& item : j)
                if (auto obj = objectFromJSON(item)) items.push_back(obj);
            return Array::make(std::move(items));
        }
        case json::value_t::object: {
            Dictionary::Map entries;
            for (const auto& [k, v] : j.items())
                if (auto obj = objectFromJSON(v)) entries[k] = obj;
            return Dictionary::make(std::move(entries));
        }
        default: return nullptr;
    }
}

// nullptr becomes JSON null; an object of any other class is written as its description text.
json jsonFromObject(const ObjectPtr& obj) {
    if (!obj) return nullptr;
    if (auto s = as<String>(obj)) return s->value();
    if (auto n = as<Number>(obj)) {
        // Each kind the Number holds converts straight to a JSON number or boolean.
        return std::visit([](auto v) -> json { return v; }, n->storage());
    }
    if (auto a = as<Array>(obj)) {
        json out = json::array();
        for (const auto& item : a->items()) out.push_back(jsonFromObject(item));
        return out;
    }
    if (auto d = as<Dictionary>(obj)) {
        json out = json::object();
        for (const auto& [k, v] : d->entries()) out[k] = jsonFromObject(v);
        return out;
    }
    return obj->description();
}

Result<ObjectPtr> recordFromJSON(const json& j) {
    if (!j.is_object()) return invalid("a record is a JSON object");
    std::string problem;
    auto cls = text(j, "class", problem);
    // A "class" that is absent, null or not text all give this error.
    if (!cls) return invalid("a record needs a \"class\"");
    if (*cls == "GAEvent") return gaEventFromJSON(j);
    if (*cls == "QelNotificationAction") {
        auto identifier = text(j, "identifier", problem);
        auto title = text(j, "title", problem);
        if (!problem.empty()) return invalid(problem);
        return ObjectPtr(QelNotificationAction::initWithIdentifier(identifier, title));
    }

    auto identifier = text(j, "identifier", problem);
    QelNotificationType type{0};
    // An absent "type" means 0; a null, negative, fractional or non-number "type" is refused.
    if (auto it = j.find("type"); it != j.end()) {
        if (!it->is_number_integer() ||
            (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0))
            return invalid("\"type\" must be an unsigned integer");
        type = static_cast<QelNotificationType>(it->get<std::uint64_t>());
    }
    std::shared_ptr<QelNotification> n;
    // Every class except the base and QelCustomNotification goes through banner, and each subclass
    // reads its own extra keys into the same `problem`.
    if (*cls == "QelNotification") {
        n = QelNotification::initWithIdentifier(identifier, type);
    } else if (*cls == "QelBannerNotification") {
        n = banner<QelBannerNotification>(identifier, j, type, problem);
    } else if (*cls == "QelDefaultNotification") {
        auto d = banner<QelDefaultNotification>(identifier, j, type, problem);
        // Extra fields are set only on a constructed object; a null one falls to the identifier
        // error below.
        if (d) d->setActionButtonTitle(text(j, "actionButtonTitle", problem));
        n = d;
    } else if (*cls == "QelRemindNotification") {
        auto r = banner<QelRemindNotification>(identifier, j, type, problem);
        if (r) {
            r->setActionButtonTitle(text(j, "actionButtonTitle", problem));
            r->setPopUpButtonTitle(text(j, "popUpButtonTitle", problem));
            r->setPopUpActions(actions(j, "popUpActions", problem));
        }
        n = r;
    } else if (*cls == "QelAlertNotification") {
        auto a = banner<QelAlertNotification>(identifier, j, type, problem);
        if (a) {
            a->setActionButtonTitle(text(j, "actionButtonTitle", problem));
            a->setCloseButtonTitle(text(j, "closeButtonTitle", problem));
            a->setAdditionalActions(actions(j, "additionalActions", problem));
        }
        n = a;
    } else if (*cls == "QelCustomNotification") {
        auto content = text(j, "htmlStringContent", problem);
        // As in banner, the initializer gets "" and the optional content is put back, so an absent
        // content stays absent.
        auto c = QelCustomNotification::initWithIdentifier(identifier, content.value_or(""), type);
        if (c) c->setHtmlStringContent(content);
        n = c;
    } else {
        return invalid("\"" + *cls + "\" is not a record class");
    }
    // Field problems take precedence over a missing identifier.
    if (!problem.empty()) return invalid(problem);
    if (!n) return invalid("a notification needs an \"identifier\"");
    // Unlike userInfo, a null "priority" is refused; the integer is cast straight to the priority
    // type.
    if (auto it = j.find("priority"); it != j.end()) {
        if (!it->is_number_integer()) return invalid("\"priority\" must be an integer");
        n->setPriority(static_cast<QelNotificationPriority>(it->get<std::int64_t>()));
    }
    if (auto it = j.find("userInfo"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return invalid("\"userInfo\" must be an object");
        // An object argument always yields a Dictionary from objectFromJSON, so the cast gives a
        // non-null userInfo.
        n->setUserInfo(as<Dictionary>(objectFromJSON(*it)));
    }
    return ObjectPtr(n);
}

json jsonFromRecord(const ObjectPtr& record) {
    // A null record prints as JSON null.
    if (!record) return nullptr;
    json j = json::object();
    j["class"] = std::string(record->className());
    if (auto e = as<GAEvent>(record)) {
        j["category"] = e->category();
        j["action"] = std::string(GAEvent::rawValue(e->action()));
        putText(j, "label", e->label());
        // The value is written as its text form, which recordFromJSON reads back through its text
        // branch.
        if (e->value()) j["value"] = e->value()->stringRepresentation();
        putText(j, "screenID", e->screenID());
        putText(j, "trackingPeriod", e->trackingPeriod());
        return j;
    }
    if (auto a = as<QelNotificationAction>(record)) {
        putText(j, "identifier", a->identifier());
        putText(j, "title", a->title());
        return j;
    }
    auto n = as<QelNotification>(record);
    // Objects that are no record are written in the generic form.
    if (!n) return jsonFromObject(record);
    // A notification always carries identifier, type and priority in its JSON; userInfo is written
    // only when set.
    j["identifier"] = n->identifier();
    j["type"] = static_cast<std::uint64_t>(n->type());
    j["priority"] = static_cast<std::int64_t>(n->priority());
    if (n->userInfo()) j["userInfo"] = jsonFromObject(n->userInfo());
    if (auto b = as<QelBannerNotification>(record)) {
        putText(j, "title", b->title());
        putText(j, "inforamtiveText", b->inforamtiveText());
    }
    if (auto d = as<QelDefaultNotification>(record)) putText(j, "actionButtonTitle", d->actionButtonTitle());
    if (auto r = as<QelRemindNotification>(record)) {
        putText(j, "popUpButtonTitle", r->popUpButtonTitle());
        if (r->popUpActions()) j["popUpActions"] = jsonFromActions(r->popUpActions());
    }
    if (auto a = as<QelAlertNotification>(record)) {
        putText(j, "closeButtonTitle", a->closeButtonTitle());
        // Only a present list is written, so an absent one stays absent while an empty one is
        // written as [].
        if (auto list = a->additionalActions()) j["additionalActions"] = jsonFromActions(list);
    }
    if (auto c = as<QelCustomNotification>(record)) putText(j, "htmlStringContent", c->htmlStringContent());
    return j;
}

}  // namespace recordjson
