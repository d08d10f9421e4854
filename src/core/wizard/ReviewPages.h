// Filling the review and status templates: placeholders replaced one after another, letter
// case ignored, each value HTML-escaped so that it shows as written.
#pragma once

#include "text/Text.h"

namespace dbw::wizard {

// Every occurrence of the placeholder (case ignored) replaced by the value as it stands.
Text replacePlaceholder(TextView text, TextView placeholder, TextView value);

// "&", "<", ">", '"' and "#" as entities.
Text htmlEscape(TextView text);

struct ReviewValues {
    bool open = false;
    Text serverMessage;   // the connector's message of the server connect
    Text databaseMessage; // and of the database switch
    Text system;
    Text serverType; // provider name "(" caption ")"
    Text server;
    Text port;
    Text database;
    Text user;
    Text password; // "***" when the password field masks its characters
};

Text fillReview(TextView reviewTemplate, const ReviewValues& v);
Text fillStatus(TextView statusTemplate, TextView settingsPath);

} // namespace dbw::wizard
