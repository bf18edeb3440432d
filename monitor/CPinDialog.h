// The monitor's PIN dialog: asks for the PIN of a token (or the passphrase of
// a key kept in Vardeo's own store) when a key needs one to sign a job. It
// names the certificate and the token, says when the last PIN was wrong and
// when the token warns that few tries are left or that the next wrong PIN
// locks it. The PIN is typed hidden; "Cancel" signs nothing (the job is then
// delivered unsigned).
#pragma once

#include "platform/crypto/CPinPrompt.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class CPinDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr char kCaption[] = "VardMonitor - PIN";

    CPinDialog(const PinRequest& request, QWidget* parent = nullptr);

    // Shows the dialog for `request` and waits for the user: true with the PIN
    // in `pin` after "OK", false after "Cancel" or Esc.
    static bool Ask(const PinRequest& request, CSecret& pin, QWidget* parent = nullptr);

    // The question and the warning shown (empty when none), for tests.
    QString Question() const;
    QString Warning() const;
    QLineEdit* PinEdit() const { return m_editPin; }

private:
    QLabel* m_labelQuestion = nullptr;
    QLabel* m_labelWarning = nullptr;
    QLineEdit* m_editPin = nullptr;
};
