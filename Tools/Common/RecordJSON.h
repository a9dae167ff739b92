#pragma once
// The JSON form of the records that cross the notification link, for tools and tests:
//   {"class":"QelRemindNotification","identifier":"n1","type":1,"title":"T","inforamtiveText":"B",
//    "popUpActions":[{"identifier":"a1","title":"Tonight"}],"userInfo":{"k":"v"}}
//   {"class":"GAEvent","category":"app","action":"alert_Cancel","label":"n1","value":"checked"}
// Members use their names ("closeButtonTitle", "htmlStringContent"); a missing member is left
// out. A GAEvent "value" text reads as its archive does ("checked"/"unchecked" give a check-box
// state); {"custom":"text"} makes a custom value whatever its text.

#include <nlohmann/json.hpp>

#include "Foundation/Coder.h"

namespace recordjson {

// A record from its JSON form; an error names what is wrong.
foundation::Result<foundation::ObjectPtr> recordFromJSON(const nlohmann::json& json);
// The JSON form of a record (or of a plain value); null for none.
nlohmann::json jsonFromRecord(const foundation::ObjectPtr& record);

// Plain values: texts, numbers, Booleans, arrays and objects with text keys.
foundation::ObjectPtr objectFromJSON(const nlohmann::json& json);
nlohmann::json jsonFromObject(const foundation::ObjectPtr& obj);

}  // namespace recordjson
