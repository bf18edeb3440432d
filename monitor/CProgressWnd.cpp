#include "monitor/CProgressWnd.h"

#include "monitor/Resources.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

CProgressWnd::CProgressWnd()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_bitmap(LoadResourceBitmap(IDB_PROGRESS)), m_cx(m_bitmap.width()), m_cy(m_bitmap.height()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The bitmap covers every pixel: no background to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_cx, m_cy);
}

CProgressWnd::~CProgressWnd() = default;

BOOL CProgressWnd::Create() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        move(area.x() + (area.width() - m_cx) / 2, area.y() + (area.height() - m_cy) / 2);
    }
    show();
    repaint();
    // Let the window system map and draw the window now: the job that
    // follows keeps the event loop busy until it is done. Input and sockets
    // stay queued, so no other job can start meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
    return isVisible() ? TRUE : FALSE;
}

BOOL CProgressWnd::DestroyWindow() {
    if (!isVisible())
        return FALSE;
    hide();
    return TRUE;
}

void CProgressWnd::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_bitmap);
}
