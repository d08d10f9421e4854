#include "wizard/WizardControl.h"

#include <stdexcept>
#include <utility>

namespace dbw::wizard {

WizardControl::WizardControl(std::vector<WizardPage> pages) : m_pages(std::move(pages)) {}

int WizardControl::pageIndex(TextView name) const {
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        if (m_pages[i].name == name) {
            return static_cast<int>(i);
        }
    }
    // Setters and lookups by name therefore throw on an unknown name instead of changing nothing.
    throw std::out_of_range("no wizard page " + utf8FromText(name));
}

void WizardControl::setPageVisible(TextView name, bool visible) {
    m_pages[static_cast<std::size_t>(pageIndex(name))].visible = visible;
}

void WizardControl::setPageDescription(TextView name, Text description) {
    m_pages[static_cast<std::size_t>(pageIndex(name))].description = std::move(description);
}

// With page 2 active and page 3 hidden, this gives 4.
int WizardControl::nextVisible() const {
    for (int i = m_active + 1; i < static_cast<int>(m_pages.size()); ++i) {
        if (m_pages[static_cast<std::size_t>(i)].visible) {
            return i;
        }
    }
    return -1;
}

int WizardControl::previousVisible() const {
    for (int i = m_active - 1; i >= 0; --i) {
        if (m_pages[static_cast<std::size_t>(i)].visible) {
            return i;
        }
    }
    return -1;
}

void WizardControl::setActivePage(int index) {
    // A negative index, such as -1 from the searches above, means no move; other indexes must be
    // below the page count.
    if (index < 0 || index == m_active || !m_pages[static_cast<std::size_t>(index)].visible) {
        return;
    }
    if (OnPageChanging) {
        // The old page is still active here, and the handler has no return value to stop the move.
        OnPageChanging(index);
    }
    m_active = index;
    if (OnPageChanged) {
        OnPageChanged();
    }
}

void WizardControl::goToPreviousPage() {
    // Unlike press, this ignores BackEnabled and raises no button event.
    setActivePage(previousVisible());
}

void WizardControl::press(WizardButton button) {
    switch (button) {
    case WizardButton::Next:
        if (!canGoNext()) {
            return;
        }
        break;
    case WizardButton::Back:
        if (!canGoBack()) {
            return;
        }
        break;
    case WizardButton::Finish:
        if (!finishShown()) {
            return;
        }
        break;
    default:
        break;
    }
    m_stay = false;
    if (OnButtonClick) {
        OnButtonClick(button);
    }
    if (std::exchange(m_stay, false)) {
        return;
    }
    if (button == WizardButton::Next) {
        setActivePage(nextVisible());
    } else if (button == WizardButton::Back) {
        setActivePage(previousVisible());
    }
}

} // namespace dbw::wizard
