/*
 * Shows one diagnosis at a time and hands out its report. setDiagnosis keeps a copy in m_diagnosis
 * and rebuilds the labels, the command and the rows from it; setMessage goes through it with an
 * empty diagnosis and then puts its text in place. The report methods read that stored state and
 * not the widgets, so what is copied or saved does not depend on which rows are open. The two
 * buttons lead to copyReport and chooseAndSave, and the latter leaves the writing to saveReport.
 */
#include "DiagnosisLadder.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace dbw::gui {

namespace {

QString u(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Dark enough on white to read as a line; the shape, not the colour, says which verdict.
const QColor kPassed(0x1b, 0x7a, 0x2e);
const QColor kFailed(0xc6, 0x28, 0x28);
// Shared by skipped and not reached, which differ by a filled or a hollow disc.
const QColor kOther(0x6b, 0x6b, 0x6b);

// The session's row: what the server says of the connection, not a verdict of the wizard's.
const char* const kSessionStep = "session";
const char* const kSessionVerdict = "as the server sees it";

// The new item belongs to its parent row. The parent must already be in the tree, because spanning
// the first column has no effect on an item outside one. The tooltip repeats the text because the
// narrow ladder may elide it.
QTreeWidgetItem* factItem(QTreeWidgetItem* parent, const diagnosis::Fact& f) {
    auto* item = new QTreeWidgetItem(parent);
    const QString text = u(f.name) + QStringLiteral(": ") + u(f.value);
    item->setText(0, text);
    item->setToolTip(0, text);
    item->setData(0, Qt::AccessibleTextRole, text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setFirstColumnSpanned(true);
    return item;
}

} // namespace

DiagnosisLadder::DiagnosisLadder(const QString& namePrefix, QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Diagnosis"));
    // The parts are made without a parent; they get this widget as parent when their layouts are
    // joined to the one installed on it below.
    m_cause = new QLabel;
    m_cause->setObjectName(namePrefix + QStringLiteral("DiagnosisCause"));
    m_cause->setAccessibleName(QStringLiteral("Cause"));
    m_cause->setWordWrap(true);
    // Plain text, so that angle brackets in a cause are shown as they are and not read as markup.
    m_cause->setTextFormat(Qt::PlainText);
    m_cause->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont bold = m_cause->font();
    bold.setBold(true);
    m_cause->setFont(bold);
    m_fix = new QLabel;
    m_fix->setObjectName(namePrefix + QStringLiteral("DiagnosisFix"));
    m_fix->setAccessibleName(QStringLiteral("What to do"));
    m_fix->setWordWrap(true);
    m_fix->setTextFormat(Qt::PlainText);
    m_fix->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_command = new QLineEdit;
    m_command->setObjectName(namePrefix + QStringLiteral("DiagnosisCommand"));
    m_command->setAccessibleName(QStringLiteral("Command"));
    m_command->setReadOnly(true);
    m_command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_steps = new QTreeWidget;
    m_steps->setObjectName(namePrefix + QStringLiteral("DiagnosisSteps"));
    m_steps->setAccessibleName(QStringLiteral("Steps"));
    m_steps->setColumnCount(1);
    m_steps->setHeaderHidden(true);
    m_steps->setRootIsDecorated(true);
    m_steps->setUniformRowHeights(false);
    m_steps->setWordWrap(true);
    m_steps->setTextElideMode(Qt::ElideMiddle);
    m_steps->header()->setStretchLastSection(true);

    m_copy = new QPushButton(QStringLiteral("Cop&y"));
    m_copy->setObjectName(namePrefix + QStringLiteral("ButtonCopyDiagnosis"));
    m_copy->setAccessibleName(QStringLiteral("Copy the diagnosis"));
    m_copy->setToolTip(QStringLiteral("Put the report on the clipboard, as dbwizard --diagnose "
                                      "prints it (no password)"));
    // Inside a dialog, a push button is otherwise an auto-default one, which Enter can press.
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, [this] { copyReport(); });
    m_save = new QPushButton(QStringLiteral("Save re&port…"));
    m_save->setObjectName(namePrefix + QStringLiteral("ButtonSaveDiagnosis"));
    m_save->setAccessibleName(QStringLiteral("Save the diagnosis report"));
    m_save->setToolTip(QStringLiteral("Write the report as JSON, as dbwizard --diagnose --json "
                                      "prints it (no password)"));
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { chooseAndSave(); });

    // The cause across the top; under it the ladder, and beside it what to do and the command
    // (or, when every step passed, the server's account of the session): the column is wider
    // than it is high at the window's first size.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_copy);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    auto* advice = new QVBoxLayout;
    advice->addWidget(m_fix);
    advice->addWidget(m_command);
    advice->addStretch(1);
    advice->addLayout(buttons);
    auto* middle = new QHBoxLayout;
    // No stretch for the ladder, whose width setDiagnosis fixes; the advice column takes what is
    // left.
    middle->addWidget(m_steps, 0);
    middle->addLayout(advice, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No taller than it needs: the review above it keeps the rest of the column.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(m_cause);
    layout->addLayout(middle, 1);
}

QString DiagnosisLadder::rowName(const diagnosis::Step& step) {
    return u(step.name) + QStringLiteral(": ") + QString::fromLatin1(verdictName(step.verdict));
}

// Every length is a fraction of `size`, so the mark keeps its proportions at any font height. The
// disc is drawn first and the sign over it.
QPixmap DiagnosisLadder::mark(diagnosis::Verdict verdict, int size, qreal ratio) {
    using diagnosis::Verdict;
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before painting, so that the painter works in logical pixels: size 16 at ratio 1.5 gives
    // a 24 x 24 pixmap that is still drawn on from 0 to 16.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF disc(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    const QColor colour = verdict == Verdict::Passed   ? kPassed
                          : verdict == Verdict::Failed ? kFailed
                                                       : kOther;
    QPen line(Qt::white, s * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (verdict == Verdict::NotReached) {
        // Hollow: the step never ran.
        p.setPen(QPen(colour, s * 0.08));
        // The outline is 0.08 of the size wide and straddles its path; moving the path in by half
        // of that, 0.04, makes the ring's outer edge meet the edge of a filled disc.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(disc.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        // The dash takes the ring's colour, as there is no filled disc behind it for white to
        // stand out against.
        line.setColor(colour);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(disc);
    }
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    switch (verdict) {
    case Verdict::Passed: {
        QPainterPath check;
        check.moveTo(s * 0.28, s * 0.52);
        check.lineTo(s * 0.44, s * 0.68);
        check.lineTo(s * 0.73, s * 0.35);
        p.drawPath(check);
        break;
    }
    case Verdict::Failed:
        p.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
        p.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
        break;
    // The same dash for both: white on a filled disc for skipped, coloured within a ring for not
    // reached.
    case Verdict::Skipped:
    case Verdict::NotReached:
        p.drawLine(QPointF(s * 0.32, s * 0.5), QPointF(s * 0.68, s * 0.5));
        break;
    }
    return pixmap;
}

void DiagnosisLadder::setMessage(const QString& why) {
    // This must come first: setDiagnosis clears m_message and the cause, and would wipe out the
    // text if it ran after the two lines below.
    setDiagnosis({});
    m_message = why;
    m_cause->setText(why);
}

void DiagnosisLadder::setDiagnosis(const diagnosis::Diagnosis& d) {
    // Kept as a copy, so that the reports can be made later without the caller's object.
    m_diagnosis = d;
    m_message.clear();
    const diagnosis::Step* failed = d.failure();
    if (failed != nullptr) {
        m_cause->setText(u(failed->name) + QStringLiteral(": ") + u(failed->cause));
    } else {
        // No steps at all, as when setMessage calls, must not read as success, so the cause stays
        // blank.
        m_cause->setText(d.steps.empty() ? QString()
                                         : QStringLiteral("Every step passed or did not apply."));
    }
    QString beside = failed != nullptr ? u(failed->fix) : QString();
    // The session stands beside the ladder only when no step failed, since a failure needs this
    // place for its fix. Its row at the end of the ladder is added in both cases.
    if (failed == nullptr && !d.session.empty()) {
        beside = QStringLiteral("As the server sees the session:");
        for (const diagnosis::Fact& f : d.session) {
            beside += QStringLiteral("\n") + u(f.name) + QStringLiteral(": ") + u(f.value);
        }
    }
    m_fix->setText(beside);
    // Hidden when empty, so that the label takes no room in the layout; the same goes for the
    // command.
    m_fix->setVisible(!beside.isEmpty());
    m_command->setText(failed != nullptr ? u(failed->command) : QString());
    m_command->setVisible(failed != nullptr && !failed->command.empty());
    // Shows a long command from its beginning; setting the text leaves the cursor at the end.
    m_command->setCursorPosition(0);

    // Deletes the old rows with their facts, so no pointer to an item may be kept across calls.
    m_steps->clear();
    // The marks are as high as the text, and so follow the widget's font.
    const int size = fontMetrics().height();
    m_steps->setIconSize(QSize(size, size));
    const qreal ratio = devicePixelRatioF();
    for (const diagnosis::Step& s : d.steps) {
        auto* row = new QTreeWidgetItem(m_steps);
        row->setIcon(0, mark(s.verdict, size, ratio));
        row->setText(0, u(s.name));
        // The row itself shows just the name. The verdict is told by the mark, and in words by the
        // tooltip and the accessible text.
        row->setToolTip(0, rowName(s));
        row->setData(0, Qt::AccessibleTextRole, rowName(s));
        for (const diagnosis::Fact& f : s.facts) {
            factItem(row, f);
        }
        // Pointers, so that the strings are not copied into the list; the empty ones get no row.
        for (const auto& [label, value] : {std::pair{"cause", &s.cause}, std::pair{"fix", &s.fix},
                                           std::pair{"command", &s.command}}) {
            if (!value->empty()) {
                factItem(row, {label, *value});
            }
        }
        // Closed, so that the whole ladder shows: the failing step's cause, advice and
        // command stand above it, and every row's facts open when asked.
    }
    if (!d.session.empty()) {
        auto* row = new QTreeWidgetItem(m_steps);
        // Borrows the check mark, though no step stands behind it; the name below therefore says
        // whose account it is instead of giving a verdict.
        row->setIcon(0, mark(diagnosis::Verdict::Passed, size, ratio));
        row->setText(0, QString::fromLatin1(kSessionStep));
        const QString name = QString::fromLatin1(kSessionStep) + QStringLiteral(": ") +
                             QString::fromLatin1(kSessionVerdict);
        row->setToolTip(0, name);
        row->setData(0, Qt::AccessibleTextRole, name);
        for (const diagnosis::Fact& f : d.session) {
            factItem(row, f);
        }
    }
    // The ladder as wide as its marks and names, and as high as all its rows: what to do
    // takes the rest of the width.
    int widest = 0;
    // Only the steps' names count. Facts may be wider, and their tooltips hold the full text.
    for (int i = 0; i < m_steps->topLevelItemCount(); ++i) {
        widest =
            std::max(widest, fontMetrics().horizontalAdvance(m_steps->topLevelItem(i)->text(0)));
    }
    const int rows = m_steps->topLevelItemCount();
    // An estimate of a row's height: the text and 2 pixels. With a height of 16, 9 rows and a
    // frame of 2 in all, the minimum is 18 * 9 + 2 = 164 and the maximum 18 * 15 + 2 = 272. The 6
    // extra rows leave room for opened facts; beyond that the tree scrolls.
    const int rowHeight = std::max(size, fontMetrics().height()) + 2;
    const int frame = 2 * m_steps->frameWidth();
    m_steps->setMinimumHeight(rowHeight * rows + frame);
    m_steps->setMaximumHeight(rowHeight * (rows + 6) + frame);
    // Indentation, mark, widest name and frame, with six average characters to spare: 20 + 16 + 60
    // + 2 + 6 * 7 = 140 pixels.
    m_steps->setFixedWidth(m_steps->indentation() + size + widest + frame +
                           6 * fontMetrics().averageCharWidth());
}

QString DiagnosisLadder::plainReport() const {
    // A message, when there is one, stands in for the report, since the stored diagnosis is then
    // empty.
    if (!m_message.isEmpty()) {
        return m_message;
    }
    return u(diagnosis::reportText(m_diagnosis));
}

QString DiagnosisLadder::jsonReport() const {
    return u(diagnosis::reportJson(m_diagnosis));
}

void DiagnosisLadder::copyReport() const {
    QApplication::clipboard()->setText(plainReport());
}

// QSaveFile writes to a temporary file and puts it in place of `path` on commit, so a failure
// leaves an existing report as it was. An empty result means success.
QString DiagnosisLadder::saveReport(const QString& path) const {
    QSaveFile file(path);
    const std::string json = diagnosis::reportJson(m_diagnosis);
    // The order matters: each step runs only if the one before it succeeded. A short write counts
    // as a failure, and the file is then dropped without a commit.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(json.data(), qint64(json.size())) != qint64(json.size()) || !file.commit()) {
        // Both values go into one arg call, so that a "%2" within the path is not taken for a
        // placeholder.
        return QStringLiteral("The report could not be saved to %1: %2. Choose another folder "
                              "or file name.")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    }
    return {};
}

void DiagnosisLadder::chooseAndSave() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the diagnosis report"),
        QDir::home().filePath(QStringLiteral("dbwizard-diagnosis.json")),
        QStringLiteral("JSON report (*.json);;All files (*)"));
    // The path is empty when the file dialog was cancelled, which is no error.
    if (path.isEmpty()) {
        return;
    }
    if (const QString error = saveReport(path); !error.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Save report"), error);
    }
}

} // namespace dbw::gui
