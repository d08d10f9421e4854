// The form's dialogs in the tests: every box recorded, questions answered from a queue.
#pragma once

#include "wizard/Dialogs.h"

#include <deque>
#include <optional>
#include <vector>

namespace dbw::test {

// Message boxes over Base (wizard::Dialogs, or the window's own dialogs, which keep "repaint
// now" and "focus this box" for the real window): each box recorded in the order shown
// ("error: ...", "information: ...", "question: ...") and by kind, with each question's default
// button; each question answered by the next of `answers`, and once they are used up by
// `answer` ("No" unless a test says otherwise, as closing the box is); the open-file dialog
// answered with `fileToOpen` (its folder and filter recorded); a question's "Show script…" text
// recorded in `scripts` (pressing the button is the Qt dialogs' to test).
template <typename Base> class AnswerQueue : public Base {
public:
    std::vector<Text> shown;
    std::vector<Text> errors;
    std::vector<Text> informations;
    int questions = 0;
    std::vector<wizard::DefaultButton> presets; // each question's default button, in order
    std::deque<bool> answers;
    bool answer = false;
    std::vector<Text> scripts; // each "Show script…" text, in order
    std::optional<Text> fileToOpen;
    Text lastOpenFolder;
    Text lastOpenFilter; // "description (pattern)", as the dialog lists it

    void showError(TextView message) override {
        shown.push_back(u"error: " + Text(message));
        errors.emplace_back(message);
    }
    void showInformation(TextView message) override {
        shown.push_back(u"information: " + Text(message));
        informations.emplace_back(message);
    }
    bool confirm(TextView question, wizard::DefaultButton preset) override {
        shown.push_back(u"question: " + Text(question));
        presets.push_back(preset);
        ++questions;
        if (answers.empty()) {
            return answer;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    bool confirmScript(TextView question, TextView script, wizard::DefaultButton preset) override {
        scripts.emplace_back(script);
        return AnswerQueue::confirm(question, preset);
    }
    std::optional<Text> openFile(TextView folder, TextView description, TextView pattern) override {
        lastOpenFolder = Text(folder);
        lastOpenFilter = Text(description) + u" (" + Text(pattern) + u")";
        return fileToOpen;
    }
};

// The form's dialogs without a window: "repaint now" and "focus this box" recorded too.
class ScriptedDialogs : public AnswerQueue<wizard::Dialogs> {
public:
    std::vector<Text> focused;
    int repaints = 0;

    void repaintNow() override { ++repaints; }
    void focusAndOpenList(TextView control) override { focused.emplace_back(control); }
};

} // namespace dbw::test
