/*
 * Sets up a read-only table and gives two ways to read text that its cells cut off. viewportEvent
 * answers tooltip requests itself for cut cells and leaves the rest to Qt, while a double-click
 * and the opening keys both lead to openInfoPopup, which makes one memo and refills it each time.
 * fitColumnsToContents measures the rows present when it is called, so it has to run again after
 * the rows change.
 */
#include "DatabaseGrid.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QToolTip>

namespace dbw::gui {

DatabaseGrid::DatabaseGrid(QWidget* parent) : QTableWidget(0, 6, parent) {
    setObjectName(QStringLiteral("GridDB"));
    setHorizontalHeaderLabels({QStringLiteral("Company"), QStringLiteral("Database"),
                               QStringLiteral("Server"), QStringLiteral("Port"),
                               QStringLiteral("Additional info"), QString()});
    setColumnHidden(5, true); // n_order
    for (int c = 0; c < 5; ++c) {
        setColumnWidth(c, kDesignedWidths[c]);
    }
    // With column 5 hidden, the last visible section is kInfoColumn, so that is the one that
    // stretches.
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(true); // the row indicator
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column == kInfoColumn) {
            openInfoPopup(row);
        }
    });
}

void DatabaseGrid::fitColumnsToContents() {
    for (int c = 0; c < kInfoColumn; ++c) {
        resizeColumnToContents(c);
        // The designed width is a floor: a port column that needs 30 pixels goes back to 45, one
        // that needs 60 keeps 60.
        if (columnWidth(c) < kDesignedWidths[c]) {
            setColumnWidth(c, kDesignedWidths[c]);
        }
    }
}

bool DatabaseGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            const QRect cell = visualRect(index);
            option.rect = cell;
            // Cut: the cell is narrower than its text needs (the column, or the view, is too
            // narrow for it).
            const bool cut =
                itemDelegateForIndex(index)->sizeHint(option, index).width() > cell.width();
            if (cut) {
                // Passing the cell's rectangle makes the tooltip go away once the mouse leaves
                // that cell.
                QToolTip::showText(help->globalPos(), index.data().toString(), viewport(), cell);
                return true;
            }
        }
    }
    return QTableWidget::viewportEvent(event);
}

void DatabaseGrid::keyPressEvent(QKeyEvent* event) {
    const bool opens = event->key() == Qt::Key_F2 || event->key() == Qt::Key_Return ||
                       event->key() == Qt::Key_Enter ||
                       (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier));
    // Without a current cell the row is -1. In other columns these keys keep their usual table
    // behaviour.
    if (opens && currentColumn() == kInfoColumn && currentRow() >= 0) {
        openInfoPopup(currentRow());
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void DatabaseGrid::openInfoPopup(int row) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    // Made on first use and owned by the grid; as a Qt::Popup it is a window of its own and closes
    // on a click outside it.
    if (m_popup == nullptr) {
        m_popup = new QPlainTextEdit(this);
        m_popup->setObjectName(QStringLiteral("GridDBInfoPopup"));
        m_popup->setWindowFlags(Qt::Popup);
        m_popup->setReadOnly(true);
        m_popup->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    // A cell that was never given an item yields null and opens an empty memo.
    const QTableWidgetItem* cell = item(row, kInfoColumn);
    m_popup->setPlainText(cell != nullptr ? cell->text() : QString());
    const QRect cellRect = visualRect(model()->index(row, kInfoColumn));
    // A pop-up window is placed in screen coordinates, so the cell's viewport position has to be
    // mapped first.
    const QPoint below = viewport()->mapToGlobal(cellRect.bottomLeft());
    m_popup->setGeometry(below.x(), below.y(), qMax(cellRect.width(), 260), 120);
    m_popup->show();
    m_popup->setFocus();
}

} // namespace dbw::gui
