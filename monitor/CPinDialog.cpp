/*
 * Builds the modal PIN or passphrase prompt from a PinRequest and runs it. The constructor picks
 * the question and composes the warning from the request's flags. It then stacks the question, the
 * warning, an edit with hidden echo and the buttons in one column. Ask runs the dialog, copies the
 * typed text out on acceptance and wipes the edit before the dialog is destroyed.
 */
#include "monitor/CPinDialog.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CPinDialog::CPinDialog(const PinRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString::fromLatin1(kCaption));
    setModal(true);

    const QString certificate = QString::fromStdString(request.certificate);
    const QString token = QString::fromStdString(request.token);
    // The two wordings take their arguments in opposite order: the passphrase text names the
    // certificate first, the PIN text names the token first.
    m_labelQuestion = new QLabel(
        request.passphrase
            ? tr("Enter the passphrase of the key of \"%1\" (%2) to sign the printed document.")
                  .arg(certificate, token)
            : tr("Enter the PIN of the token \"%1\" to sign the printed document with the "
                 "certificate \"%2\".")
                  .arg(token, certificate),
        this);
    m_labelQuestion->setWordWrap(true);

    QString warning;
    if (request.retry)
        warning = request.passphrase ? tr("The passphrase was wrong.") : tr("The PIN was wrong.");
    // A final try outranks a low count, so at most one of the two hints is added. For a retried
    // PIN with few tries left, the text reads "The PIN was wrong. Only a few tries are left."
    if (request.finalTry)
        warning += (warning.isEmpty() ? "" : " ") + tr("One more wrong PIN locks the token.");
    else if (request.countLow)
        warning += (warning.isEmpty() ? "" : " ") + tr("Only a few tries are left.");
    m_labelWarning = new QLabel(warning, this);
    m_labelWarning->setWordWrap(true);
    // An empty warning is hidden so that it takes no room in the layout.
    m_labelWarning->setVisible(!warning.isEmpty());
    m_labelWarning->setStyleSheet(QStringLiteral("color: #b00000;"));

    m_editPin = new QLineEdit(this);
    m_editPin->setEchoMode(QLineEdit::Password);
    m_editPin->setObjectName(QStringLiteral("pin"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("&Sign"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_labelQuestion);
    layout->addWidget(m_labelWarning);
    layout->addWidget(m_editPin);
    layout->addWidget(buttons);
    m_editPin->setFocus();
}

QString CPinDialog::Question() const {
    return m_labelQuestion->text();
}

QString CPinDialog::Warning() const {
    return m_labelWarning->text();
}

bool CPinDialog::Ask(const PinRequest& request, CSecret& pin, QWidget* parent) {
    CPinDialog dialog(request, parent);
    dialog.raise();
    dialog.activateWindow();
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (ok)
        pin.Text() = dialog.m_editPin->text().toStdString();
    // What the edit holds goes with the dialog; overwrite it first.
    dialog.m_editPin->setText(QString(dialog.m_editPin->text().size(), QLatin1Char(' ')));
    dialog.m_editPin->clear();
    // An accepted but empty entry also gives false, so an empty PIN is never handed on.
    return ok && !pin.Empty();
}
