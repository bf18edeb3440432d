// Dialog 100, "Add Vardeo Port": a label, the port name's edit field (250)
// with the proposed name, OK (the default button) and Cancel. The controls
// sit where the dialog template puts them, in dialog units of the dialog's
// font, so the dialog keeps its proportions with any font.
#pragma once

#include <QDialog>

class QLineEdit;

class AddPortDlg : public QDialog {
public:
    explicit AddPortDlg(const QString& proposal, QWidget* parent = nullptr);

    // What the edit field holds, cut to kEnteredPortNameChars characters
    // (never in the middle of a character).
    QString PortName() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_pEdit;
};
