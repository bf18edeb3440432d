// The small window shown while a job is handled: bitmap 130 ("Printing in
// progress"), frameless, centred on the screen, above other windows and
// without taking the focus. The bitmap is loaded once, at construction;
// Create shows and paints the window at once, DestroyWindow takes it off the
// screen. Both may be called any number of times.
#pragma once

#include "platform/WinTypes.h"

#include <QImage>
#include <QWidget>

class CProgressWnd : public QWidget {
    Q_OBJECT

public:
    CProgressWnd();
    ~CProgressWnd() override;

    // Shows the window centred on the primary screen and paints it before
    // returning. TRUE when it is shown.
    BOOL Create();
    // Hides the window; TRUE when it was shown.
    BOOL DestroyWindow();

    const QImage& Bitmap() const { return m_bitmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_bitmap;
    int m_cx = 0;
    int m_cy = 0;
};
