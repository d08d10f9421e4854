// What the form needs of the window beyond its controls: message boxes, the open-file dialog,
// "repaint now" and "focus this box and open its list". The Qt window implements it; tests
// use a scripted fake.
#pragma once

#include "text/Text.h"

#include <optional>

namespace dbw::wizard {

// The button of a question that Enter presses.
enum class DefaultButton { Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void showError(TextView message) = 0;
    virtual void showInformation(TextView message) = 0;
    // A Yes/No question; Yes counts as true, anything else as false. `preset` is the button
    // Enter presses: No for a question whose Yes changes something on a server.
    virtual bool confirm(TextView question, DefaultButton preset) = 0;
    // The same question with a third button, "Show script…", that shows `script` (the T-SQL a
    // Yes would run, its secrets hidden) and leaves the question open.
    virtual bool confirmScript(TextView question, TextView script, DefaultButton preset) = 0;
    // An existing file picked by the operator, or nothing when cancelled.
    virtual std::optional<Text> openFile(TextView initialFolder, TextView filterDescription,
                                         TextView filterPattern) = 0;
    virtual void repaintNow() = 0;
    virtual void focusAndOpenList(TextView controlName) = 0;
};

} // namespace dbw::wizard
