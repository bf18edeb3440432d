/*
 * Builds dialog 100 in code: a label, the name field pre-filled with the proposal, OK and Cancel,
 * placed by DialogUnits from the dialog's font. The caller runs it modally and, on acceptance,
 * reads PortName, which trims the entry; showEvent brings the window to the front each time it
 * appears.
 */
#include "portmon/AddPortDlg.h"

#include "portmon/PortDialogRunner.h"
#include "portmon/PortResources.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>

namespace {

// Dialog units: a quarter of the font's average character width across,
// an eighth of its height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& metrics)
        : m_baseX((metrics.horizontalAdvance(
                       QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                       26 +
                   1) /
                  2),
          m_baseY(metrics.height()) {}
    // Rounds to the nearest pixel: with an average width of 7, X(180) = (1260+2)/4 = 315.
    int X(int units) const { return (units * m_baseX + 2) / 4; }
    // With a font height of 16, Y(12) = (192+4)/8 = 24.
    int Y(int units) const { return (units * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int width, int height) const {
        return QRect(X(x), Y(y), X(width), Y(height));
    }

private:
    int m_baseX;
    int m_baseY;
};

} // namespace

AddPortDlg::AddPortDlg(const QString& proposal, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_pEdit(new QLineEdit(proposal, this)) {
    setObjectName(QStringLiteral("dialog%1").arg(IDD_ADD_PORT));
    setWindowTitle(QString::fromUtf8(kAddPortCaption));
    setModal(true);

    auto* label = new QLabel(QString::fromUtf8(kPortNameLabel), this);
    m_pEdit->setObjectName(QStringLiteral("edit%1").arg(IDC_PORT_NAME));
    // Typing replaces the proposal, as in any dialog that opens on an edit field.
    m_pEdit->selectAll();
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    DialogUnits units{QFontMetrics(font())};
    label->setGeometry(units.Rect(6, 6, 180, 10));
    m_pEdit->setGeometry(units.Rect(6, 18, 180, 12));
    ok->setGeometry(units.Rect(43, 52, 44, 14));
    cancel->setGeometry(units.Rect(103, 52, 44, 14));
    setFixedSize(units.X(192), units.Y(74));
}

QString AddPortDlg::PortName() const {
    QString name = m_pEdit->text();
    // A 70-character entry keeps 62, or 61 when the 62nd is the first half of a surrogate pair, so
    // the pair is not split.
    qsizetype keep = kEnteredPortNameChars;
    if (name.size() <= keep)
        return name;
    if (name.at(keep - 1).isHighSurrogate())
        --keep;
    return name.left(keep);
}

void AddPortDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}
