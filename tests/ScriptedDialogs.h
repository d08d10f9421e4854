// Dialogs for unit tests: records what was shown and answers with preset answers.
#pragma once

#include "wizard/Dialogs.h"

#include <vector>

namespace dbw::test {

class ScriptedDialogs : public wizard::Dialogs {
public:
    std::vector<Text> errors;
    std::vector<Text> informations;
    std::vector<Text> focused;
    bool answerYes = false;
    std::optional<Text> fileToOpen;
    Text lastOpenFolder;
    int repaints = 0;

    void showError(TextView message) override { errors.emplace_back(message); }
    void showInformation(TextView message) override { informations.emplace_back(message); }
    bool confirm(TextView) override { return answerYes; }
    std::optional<Text> openFile(TextView folder, TextView, TextView) override {
        lastOpenFolder = Text(folder);
        return fileToOpen;
    }
    void repaintNow() override { ++repaints; }
    void focusAndOpenList(TextView control) override { focused.emplace_back(control); }
};

} // namespace dbw::test
