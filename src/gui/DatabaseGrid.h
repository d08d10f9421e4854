// The grid of the database-list page: the table's columns with their captions and widths
// (n_order hidden), read-only, one row selected at a time. "Additional info" opens in a
// read-only pop-up memo (double-click, Enter, F2 or Alt+Down on the cell). The columns are sized
// to what they hold (never narrower than designed), "Additional info" taking the rest of the
// row; a cell too narrow for its text shows the whole text as its tooltip.
#pragma once

#include <QTableWidget>

class QPlainTextEdit;

namespace dbw::gui {

class DatabaseGrid : public QTableWidget {
public:
    static constexpr int kInfoColumn = 4;

    explicit DatabaseGrid(QWidget* parent = nullptr);

    // Opens the pop-up memo on the row's "Additional info" (objectName "GridDBInfoPopup").
    void openInfoPopup(int row);
    // Every column but "Additional info" (which stretches) as wide as its widest text, and at
    // least as wide as designed.
    void fitColumnsToContents();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // The columns' widths as designed (company, database, server, port, information).
    static constexpr int kDesignedWidths[] = {200, 100, 120, 45, 80};

    QPlainTextEdit* m_popup = nullptr;
};

} // namespace dbw::gui
