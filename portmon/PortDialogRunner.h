// The windows of the port monitor's user interface, behind one interface so
// that the add-port interaction runs the same whether a person answers the
// Qt windows (QtPortDialogs) or a test answers from a script.
#pragma once

#include "platform/WinTypes.h"

#include <string>

enum class DialogAnswer {
    Ok,
    Cancel,
    // No window could be shown (no display, or not on the GUI thread).
    Unavailable,
};

class PortDialogRunner {
public:
    virtual ~PortDialogRunner() = default;

    // Dialog 100 ("Add Vardeo Port") over `parent` with `name` in its edit
    // field. Ok leaves the entered name in `name`, at most
    // kEnteredPortNameChars characters.
    virtual DialogAnswer AskPortName(HWND parent, std::string& name) = 0;
    // A message with the buttons OK and Cancel.
    virtual DialogAnswer AskOkCancel(HWND parent, const std::string& text,
                                     const std::string& title) = 0;
    // A message with an OK button.
    virtual DialogAnswer ShowMessage(HWND parent, const std::string& text,
                                     const std::string& title) = 0;
};

// Dialog 100 keeps this many characters of what was entered; with the colon
// the name then fits a port record (63 characters).
constexpr int kEnteredPortNameChars = 62;
