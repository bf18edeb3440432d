// A PortDialogRunner that answers from a script and records what it was
// shown: the proposals of dialog 100 and every message ("title|text").
#pragma once

#include "portmon/PortDialogRunner.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct DialogStep {
    enum Kind { Name, OkCancel, Message } kind;
    DialogAnswer answer;
    std::optional<std::string> entered; // Name with Ok: typed over the proposal
};

// Script steps.
DialogStep Accept();                         // dialog 100: OK with the proposal
DialogStep Enter(const std::string& name);   // dialog 100: OK with `name`
DialogStep CancelDialog();                   // dialog 100: Cancel
DialogStep Confirm(DialogAnswer answer);     // the OK/Cancel message
DialogStep Acknowledge(DialogAnswer answer); // the OK message

class ScriptedDialogs : public PortDialogRunner {
public:
    explicit ScriptedDialogs(std::vector<DialogStep> steps = {}) : m_steps(std::move(steps)) {}

    DialogAnswer AskPortName(HWND parent, std::string& name) override;
    DialogAnswer AskOkCancel(HWND parent, const std::string& text,
                             const std::string& title) override;
    DialogAnswer ShowMessage(HWND parent, const std::string& text,
                             const std::string& title) override;

    // True when every step was taken and nothing else was asked.
    bool Finished() const { return m_next == m_steps.size() && !m_unexpected; }

    std::vector<std::string> proposals;
    std::vector<std::string> messages;

private:
    // The next step if it is of `kind`; else Cancel, marked unexpected.
    DialogStep Next(DialogStep::Kind kind);

    std::vector<DialogStep> m_steps;
    std::size_t m_next = 0;
    bool m_unexpected = false;
};
