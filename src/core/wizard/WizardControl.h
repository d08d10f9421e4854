// The wizard control: pages in a fixed order with their visibility, the active page, the
// Back/Next/Cancel/Help/Finish buttons, and the button and page events in the order the flow
// relies on. Pressing Next by program behaves exactly as the operator's click.
#pragma once

#include "text/Text.h"

#include <functional>
#include <vector>

namespace dbw::wizard {

enum class WizardButton { Back = 0, Next = 1, Cancel = 2, Help = 3, Finish = 4 };

struct WizardPage {
    Text name;
    Text title;
    Text description;
    bool visible = true;
};

class WizardControl {
public:
    explicit WizardControl(std::vector<WizardPage> pages);

    std::function<void(WizardButton)> OnButtonClick;
    std::function<void(int newPage)> OnPageChanging;
    std::function<void()> OnPageChanged;

    bool NextEnabled = true;
    bool BackEnabled = true;

    const std::vector<WizardPage>& pages() const { return m_pages; }
    int pageIndex(TextView name) const;
    void setPageVisible(TextView name, bool visible);
    void setPageDescription(TextView name, Text description);
    bool pageVisible(TextView name) const {
        return m_pages[static_cast<std::size_t>(pageIndex(name))].visible;
    }

    int activeIndex() const { return m_active; }
    const WizardPage& activePage() const { return m_pages[static_cast<std::size_t>(m_active)]; }

    // The nearest visible page after / before the active one, or -1.
    int nextVisible() const;
    int previousVisible() const;
    // Finish stands in Next's place when no visible page follows.
    bool finishShown() const { return nextVisible() < 0; }
    bool canGoNext() const { return NextEnabled && nextVisible() >= 0; }
    bool canGoBack() const { return BackEnabled && previousVisible() >= 0; }

    // Makes a page active: nothing when it is active already or hidden; otherwise the
    // page-changing event, the switch, the page-changed event.
    void setActivePage(int index);
    void setActivePage(TextView name) { setActivePage(pageIndex(name)); }
    // Makes the nearest visible page before the active one active, if there is one.
    void goToPreviousPage();

    // A press of a button: Back and Next act only when they can; the button event, then the
    // default move from the page active at that moment. Finish acts only where it is shown.
    void press(WizardButton button);
    // Called from the button event: the press makes no move (the page keeps what the operator
    // entered, to be put right).
    void stayOnPage() { m_stay = true; }

private:
    std::vector<WizardPage> m_pages;
    int m_active = 0;
    bool m_stay = false;
};

} // namespace dbw::wizard
