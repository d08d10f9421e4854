// The turning progress indicator of a running server search: a ring of dots, one step every
// 190 ms while it is shown.
#pragma once

#include <QTimer>
#include <QWidget>

namespace dbw::gui {

class CircularProgress : public QWidget {
public:
    explicit CircularProgress(QWidget* parent = nullptr);

    bool turning() const { return m_timer.isActive(); }
    int step() const { return m_step; }
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int kDots = 12;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace dbw::gui
