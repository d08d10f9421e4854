// The diagnosis drawn as a ladder: the failing step's cause in bold at the top, what to do and
// the command to hand on (both selectable), then one row per step with a mark drawn here (a
// check for passed, a cross for failed, a dash for skipped and, hollow, for not reached: the
// shapes keep their meaning without their colours) and the step's name and verdict; each row's
// facts open under it. The server's own account of the session, when there is one, is the
// last row. "Copy" puts the plain report on the clipboard, "Save report..." writes the JSON
// report: both exactly as --diagnose prints them.
#pragma once

#include "diagnosis/Diagnosis.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace dbw::gui {

class DiagnosisLadder : public QWidget {
public:
    // Its parts are named DiagnosisCause, DiagnosisSteps, ButtonCopyDiagnosis, ..., each after
    // `namePrefix` (a page with a ladder of its own names them apart).
    explicit DiagnosisLadder(const QString& namePrefix = {}, QWidget* parent = nullptr);

    void setDiagnosis(const diagnosis::Diagnosis& d);
    // No ladder: a diagnosis that did not end (stopped, or given up), and why.
    void setMessage(const QString& why);
    const diagnosis::Diagnosis& diagnosis() const { return m_diagnosis; }

    // The report --diagnose prints (or the message of a diagnosis that did not end), and its
    // --json document.
    QString plainReport() const;
    QString jsonReport() const;
    // Writes the JSON report to `path`; on failure returns why, in the operator's words.
    QString saveReport(const QString& path) const;

    // The mark of a verdict, `size` pixels square at the device pixel ratio `ratio`.
    static QPixmap mark(diagnosis::Verdict verdict, int size, qreal ratio);
    // "tcp: passed": a row as assistive technology reads it.
    static QString rowName(const diagnosis::Step& step);

private:
    void copyReport() const;
    void chooseAndSave();

    diagnosis::Diagnosis m_diagnosis;
    QString m_message;
    QLabel* m_cause = nullptr;
    QLabel* m_fix = nullptr;
    QLineEdit* m_command = nullptr;
    QTreeWidget* m_steps = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace dbw::gui
